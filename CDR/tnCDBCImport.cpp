// The import of a previous session: the Joliet tree of a session on the disc
// in the selected drive is added to the image tree, its files keeping their
// place on the disc. Everything read from the disc is checked before use: a
// damaged or crafted disc ends in a message or in less being imported.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CDR/tnCDBC.h"
#include "CDR/tnISOLib.h"
#include "CDR/tnNames.h"
#include "CDR/tnTreeIndex.h"
#include "runtime/Exceptions.h"

namespace {

constexpr int kRecordFields = 33;     // bytes of a directory record before its identifier
constexpr int kRecordBuffer = 289;    // 33 + the longest identifier, 255, and a spare byte
constexpr size_t kMaxNameUnits = 64;  // the longest name the tree takes
// Subdirectories below the imported directory; a deeper tree is cut there.
constexpr int kMaxImportDepth = 128;
// Sectors of one directory's records: the tree's entries and the two that
// name the directory and its parent, in the longest records read (255
// bytes, eight to a sector).
constexpr int64_t kMaxRecord = 255;
constexpr int64_t kMaxDirSectors = (kMaxFileEntries + 2 + kSectorSize / kMaxRecord - 1) / (kSectorSize / kMaxRecord);
static_assert(kMaxDirSectors == 8193);

uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool IsDescriptor(const uint8_t* s, uint8_t type) {
    return s[0] == type && std::memcmp(s + 1, "CD001", 5) == 0;
}

// A supplementary descriptor is the Joliet one when its escape sequences
// name a UCS-2 level ("%/@", "%/C", "%/E").
bool IsJoliet(const uint8_t* s) {
    return IsDescriptor(s, 2) && s[88] == '%' && s[89] == '/' &&
           (s[90] == '@' || s[90] == 'C' || s[90] == 'E');
}

// The date of a record as a DOS date-time. All zeros is no date; any other
// value that is no date raises the date conversion's EConvertError.
int32_t RecordDosTime(const TImportRecord& R) {
    if (std::all_of(R.Date, R.Date + 6, [](uint8_t b) { return b == 0; })) return 0;
    const rt::TDateTime d = rt::EncodeDate(1900 + R.Date[0], R.Date[1], R.Date[2]) +
                            rt::EncodeTime(R.Date[3], R.Date[4], R.Date[5], 0);
    return rt::DateTimeToFileDate(d);
}

// A directory of the tree by its long names, "\\" for the root.
std::string LongPath(const TDEntry* D) {
    std::string path;
    for (; D && D->Parent != D; D = D->Parent) path = "\\" + D->LongName + path;
    return path.empty() ? "\\" : path;
}

}  // namespace

std::string JolietNameToAnsi(const uint8_t* Record, size_t* Units) {
    const int L = Record[32];
    std::u16string text;
    for (int i = 0; i + 1 < L; i += 2) {
        const char16_t u = static_cast<char16_t>(Record[33 + i] << 8 | Record[34 + i]);
        if (u == u';') break;  // the version
        text.push_back(ReadUnit(u));
    }
    if (Units) *Units = text.size();
    return EncodeLongName(text);
}

int ReadDirRecord(const uint8_t* Sector, int Offset, int Limit, TImportRecord& R) {
    R = TImportRecord();
    if (Offset < 0 || Limit > kSectorSize || Offset + kRecordFields + 1 > Limit) return 0;
    const int length = Sector[Offset];
    const int L = Sector[Offset + 32];
    if (length == 0 || length < kRecordFields + L || Offset + length > Limit) return 0;
    uint8_t record[kRecordBuffer] = {};
    std::memcpy(record, Sector + Offset, static_cast<size_t>(length));
    R.Extent = Le32(record + 2);
    R.Size = Le32(record + 10);
    std::memcpy(R.Date, record + 18, 6);
    R.Flags = record[25];
    // The identifiers 0 and 1 of one byte name the directory and its parent.
    if (L > 1) R.Name = JolietNameToAnsi(record, &R.Units);
    return Offset + length;
}

bool SessionFromTOC(const uint8_t* Reply, int Length, uint8_t Track, int32_t& Start,
                    int32_t& DiscEnd) {
    Start = DiscEnd = 0;
    if (Length < 12) return false;
    const int n = std::min(Length, (Reply[0] << 8 | Reply[1]) + 2);
    if (n < 12 || Reply[6] != Track) return false;
    auto address = [&](int at) {
        return MSFToFrames(Reply[at + 5], Reply[at + 6], Reply[at + 7]) - 150;
    };
    Start = address(4);
    DiscEnd = kMaxImportSector;
    for (int at = 4; at + 8 <= n; at += 8)
        if (Reply[at + 2] == 0xAA) DiscEnd = std::min(address(at), kMaxImportSector);
    return Start >= 0 && Start < DiscEnd;
}

// ---------------------------------------------------------------------------

struct TTarnelBurner::TImportState {
    int64_t DiscEnd = kMaxImportSector;
    std::unordered_set<int64_t> ReadSectors;  // directory sectors read so far
};

bool TTarnelBurner::ImportSession(uint8_t Session, TDEntry* Dir) {
    if (!Dir) Dir = FRoot;
    if (Session == 255) Session = GetLastSessionNumber();
    if (Session == 0) return false;
    const std::string error = "Error importing session " + std::to_string(Session);

    uint8_t toc[254] = {};
    if (!ReadTOC(0, toc, sizeof toc, Session, true, 0)) throw rt::Exception(error);
    TImportState state;
    int32_t start = 0, end = 0;
    if (!SessionFromTOC(toc, sizeof toc, Session, start, end)) throw rt::Exception(error);
    state.DiscEnd = end;

    std::vector<uint8_t> sector(kSectorSize);
    for (int64_t s = int64_t{start} + 15; s <= int64_t{start} + 36 && s < end; ++s) {
        std::fill(sector.begin(), sector.end(), 0);
        if (!Read10(static_cast<int32_t>(s), 1, sector.data(), kSectorSize)) continue;
        if (IsJoliet(sector.data())) {
            const uint32_t extent = Le32(&sector[158]), size = Le32(&sector[166]);
            if (extent > static_cast<uint32_t>(INT32_MAX)) {
                DebugLog(">>> SKIPPED the root of session " + std::to_string(Session) +
                         ": its place is not on the disc");
                return true;
            }
            ImportDirectoryAt(state, static_cast<int32_t>(extent), size, Dir, 0);
            return true;
        }
        if (IsDescriptor(sector.data(), 255)) return false;
    }
    throw rt::Exception(error + " (ISO Image not found)");
}

bool TTarnelBurner::ImportDirectory(int32_t Extent, int32_t Size, TDEntry* Dir) {
    TImportState state;
    return ImportDirectoryAt(state, Extent, Size, Dir ? Dir : FRoot, 0);
}

bool TTarnelBurner::ImportDirectoryAt(TImportState& State, int32_t Extent, int64_t Size,
                                      TDEntry* Dir, int Depth) {
    // Sectors in the disc, at most what one directory of the tree can fill.
    const int64_t room = std::max<int64_t>(0, State.DiscEnd - Extent);
    const int64_t sectors = Extent <= 0 ? 0 : std::min({int64_t{SectorCount(Size)}, room, kMaxDirSectors});
    if (Extent > 0 && sectors < SectorCount(Size))
        DebugLog(">>> SKIPPED the records of " + LongPath(Dir) + " after " +
                 std::to_string(sectors) + " of their " + std::to_string(SectorCount(Size)) + " sectors: " +
                 (sectors == kMaxDirSectors ? "more than a folder can hold" : "the rest is not on the disc"));
    std::vector<TDiscEntry> entries;
    std::vector<TImportRecord> dirs;  // the record of each entry that is a directory
    // The entries read go into the tree together, then each directory's
    // contents; also when a record ends the import, with what came before it.
    auto carry = [&] {
        dirs.resize(entries.size());
        const std::vector<TDEntry*> subs = ImportEntries(Dir, entries);
        for (size_t i = 0; i < entries.size(); ++i) {
            const TImportRecord& r = dirs[i];
            // A size past the disc or past what a folder holds is cut
            // where the records are read.
            if (subs[i] && r.Extent < State.DiscEnd)
                ImportDirectoryAt(State, static_cast<int32_t>(r.Extent), r.Size, subs[i], Depth + 1);
        }
    };
    bool result = false;
    try {
        ReadDirectory(State, Extent, sectors, Size, Dir, Depth, entries, dirs, result);
    } catch (...) {
        carry();
        throw;
    }
    carry();
    return result;
}

void TTarnelBurner::ReadDirectory(TImportState& State, int32_t Extent, int64_t sectors, int64_t left,
                                  TDEntry* Dir, int Depth, std::vector<TDiscEntry>& entries,
                                  std::vector<TImportRecord>& dirs, bool& result) {
    std::vector<uint8_t> sector(kSectorSize);
    for (int64_t i = 0; i < sectors; ++i, left -= kSectorSize) {
        // A sector read before belongs to another directory, or this one
        // names itself or a directory above it.
        if (!State.ReadSectors.insert(Extent + i).second) break;
        std::fill(sector.begin(), sector.end(), 0);
        if (!Read10(static_cast<int32_t>(Extent + i), 1, sector.data(), kSectorSize)) break;
        const int limit = static_cast<int>(std::min<int64_t>(left, kSectorSize));
        TImportRecord r;
        auto where = [&] { return (Dir == FRoot ? std::string() : LongPath(Dir)) + "\\" + r.Name; };
        for (int offset = 0; (offset = ReadDirRecord(sector.data(), offset, limit, r)) != 0;) {
            if (r.Self()) continue;
            if (r.Units > kMaxNameUnits)
                throw rt::Exception("Error importing session File Name length exceeds 64\n\r" + r.Name);
            result = true;
            TDiscEntry e;
            w32::TSearchRec& sr = e.SR;
            sr.Name = r.Name;
            sr.Size = static_cast<int32_t>(r.Size);
            sr.Size64 = r.Size;
            sr.Attr = (r.Hidden() ? w32::faHidden : 0) | (r.Directory() ? w32::faDirectory : 0);
            sr.Time = RecordDosTime(r);
            MakeShortName(r.Name, sr);
            const bool inDisc = r.Extent < State.DiscEnd &&
                                r.Extent + int64_t{SectorCount(r.Size)} <= State.DiscEnd;
            if (r.Directory()) {
                if (Depth >= kMaxImportDepth) {
                    DebugLog(">>> SKIPPED " + where() + ": folders nested too deep");
                    continue;
                }
                sr.Size = 0;
                sr.Size64 = 0;
                dirs.resize(entries.size() + 1);
                dirs.back() = r;
            } else if (r.Size > 0 && (r.Extent == 0 || !inDisc)) {
                DebugLog(">>> SKIPPED " + where() + ": its data is not on the disc");
                continue;
            } else {
                // An empty file keeps a stored extent only when it is on the disc.
                e.Extent = inDisc ? static_cast<int32_t>(r.Extent) : 0;
            }
            entries.push_back(std::move(e));
        }
    }
}

// ---------------------------------------------------------------------------
// Which disc entry is which tree entry

namespace {

class TMeeting {
public:
    TMeeting(const std::vector<TMeetName>& Disc, const std::vector<TMeetName>& Tree);
    std::vector<int> Run();

private:
    // A tree entry: how this system writes its name, and whether the disc
    // holds the entry that would have made it write a counter ~N instead.
    struct TTreeSide {
        TWritten W;
        std::string Own;  // W.Own as a disc reads it
        bool Dir = false;
        bool Sure = false;       // written as it came, or cut with its own tail
        bool HasReason = false;  // the disc holds a reason for a counter
        // The counters ~1 to ~Held of its stem that the disc holds: a
        // counter ~N is written only while all of ~1 to ~N-1 are taken.
        unsigned long Held = 0;
    };
    // Where a counter stands in a name: the counter's digits as control
    // characters, which no name read from a disc holds; without the final
    // dots where Read, as a reader compares names. For a disc name, and for
    // the counters of that many digits that the tree writes for w, as a disc
    // reads them.
    static std::string CounterPlace(const std::string& name, size_t at, size_t digits, bool Read);
    static std::string CounterPlace(const TWritten& w, size_t digits, bool Read);
    // How many of w's counters the disc holds in a row from ~1.
    unsigned long HeldCounters(const TWritten& w);
    // The open disc entries that tree entry t may be, at most Limit.
    std::vector<size_t> MayBe(size_t t, size_t Limit) const;
    // The open tree entries that disc entry d may be, at most Limit.
    std::vector<size_t> MayBeOf(size_t d, size_t Limit) const;
    void Meet(size_t t, size_t d);

    const std::vector<TMeetName>& disc_;
    std::vector<TTreeSide> tree_;
    // Each by kind, [1] the folders: disc entries by name, tree entries by
    // own name and how many of those are sure.
    std::unordered_map<std::string, std::vector<size_t>> discByName_[2], treeByOwn_[2];
    std::unordered_map<std::string, size_t> sureByOwn_[2];
    // Counter places -> the disc entries there by number, and the tree
    // entries with a reason whose counters are written there, most held
    // first: the entries that one may be come first.
    std::unordered_map<std::string, std::vector<std::pair<unsigned long, size_t>>> discByCounter_[2];
    std::unordered_map<std::string, std::vector<size_t>> treeByCounter_[2];
    // Counter places as read -> the numbers that the disc's names of either
    // kind hold there, and the first of the place's digit count that none
    // holds (0: not yet looked for).
    struct TCounters {
        std::unordered_set<unsigned long> Numbers;
        unsigned long FirstFree = 0;
    };
    std::unordered_map<std::string, TCounters> counterPlaces_;
    bool counterDigits_[10] = {};  // digit counts that some disc counter has
    std::vector<int> discMet_;     // tree entry, -1 while open
    std::vector<bool> treeMet_;
};

TMeeting::TMeeting(const std::vector<TMeetName>& Disc, const std::vector<TMeetName>& Tree)
    : disc_(Disc), discMet_(Disc.size(), -1), treeMet_(Tree.size(), false) {
    std::unordered_map<std::u16string, std::vector<size_t>> byId;
    for (size_t d = 0; d < disc_.size(); ++d) {
        const std::string& name = disc_[d].Name;
        discByName_[disc_[d].Dir][name].push_back(d);
        byId[JolietId(name)].push_back(d);
        ForEachCounter(name, [&](size_t at, size_t digits) {
            const unsigned long n = std::stoul(name.substr(at + 1, digits));
            discByCounter_[disc_[d].Dir][CounterPlace(name, at, digits, false)].emplace_back(n, d);
            counterDigits_[digits] = true;
            counterPlaces_[CounterPlace(name, at, digits, true)].Numbers.insert(n);
        });
    }
    for (auto& places : discByCounter_)
        for (auto& [place, entries] : places) std::sort(entries.begin(), entries.end());
    tree_.resize(Tree.size());
    for (size_t t = 0; t < Tree.size(); ++t) {
        TTreeSide& s = tree_[t];
        s.W = WrittenAs(Tree[t].Name);
        s.Own = DiscName(s.W.Own);
        s.Dir = Tree[t].Dir;
        s.Sure = s.W.Verbatim || s.W.Cut();
        treeByOwn_[s.Dir][s.Own].push_back(t);
        if (s.Sure) ++sureByOwn_[s.Dir][s.Own];
        // The reason for a counter: another entry that reads as the own
        // name. A name written as it came takes a counter only beside
        // another spelling of it (x. beside x) or the same name of the
        // other kind: any other holder would have made way for it.
        const auto holders = byId.find(JolietId(s.Own));
        if (holders != byId.end())
            for (size_t r : holders->second)
                if ((s.HasReason = !s.W.Verbatim || disc_[r].Name != s.Own || disc_[r].Dir != s.Dir)) break;
        if (!s.HasReason) continue;
        s.Held = HeldCounters(s.W);
        for (size_t digits = 1; digits <= 9; ++digits) {
            if (!counterDigits_[digits]) continue;
            std::string place = CounterPlace(s.W, digits, false);
            if (discByCounter_[s.Dir].count(place)) treeByCounter_[s.Dir][std::move(place)].push_back(t);
        }
    }
    for (auto& places : treeByCounter_)
        for (auto& [place, entries] : places)
            std::stable_sort(entries.begin(), entries.end(),
                             [&](size_t a, size_t b) { return tree_[a].Held > tree_[b].Held; });
}

std::string TMeeting::CounterPlace(const std::string& name, size_t at, size_t digits, bool Read) {
    std::string place = name;
    place.replace(at + 1, digits, digits, '\x01');
    return Read ? std::string(WithoutFinalDots(place)) : place;
}

std::string TMeeting::CounterPlace(const TWritten& w, size_t digits, bool Read) {
    // The tail fitted as control characters too: the readable name holds none.
    const std::string fitted = Counted(w, std::string(digits + 1, '\x01'));
    const size_t at = fitted.find('\x01');
    std::string place = DiscName(fitted.substr(0, at));
    place += '~';
    place.append(digits, '\x01');
    place += DiscName(fitted.substr(at + digits + 1));
    return Read ? std::string(WithoutFinalDots(place)) : place;
}

unsigned long TMeeting::HeldCounters(const TWritten& w) {
    unsigned long first = 1;
    for (size_t digits = 1; digits <= 9; ++digits, first *= 10) {
        const auto it = counterPlaces_.find(CounterPlace(w, digits, true));
        if (it == counterPlaces_.end()) return first - 1;
        TCounters& c = it->second;
        if (c.FirstFree == 0)
            for (c.FirstFree = first; c.FirstFree < first * 10 && c.Numbers.count(c.FirstFree);) ++c.FirstFree;
        if (c.FirstFree < first * 10) return c.FirstFree - 1;
    }
    return first - 1;
}

std::vector<size_t> TMeeting::MayBe(size_t t, size_t Limit) const {
    const TTreeSide& s = tree_[t];
    std::vector<size_t> out;
    auto add = [&](size_t d) {
        if (discMet_[d] < 0 && std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
        return out.size() >= Limit;
    };
    if (const auto own = discByName_[s.Dir].find(s.Own); own != discByName_[s.Dir].end())
        for (size_t d : own->second)
            if (add(d)) return out;
    if (!s.HasReason) return out;
    for (size_t digits = 1; digits <= 9; ++digits) {
        if (!counterDigits_[digits]) continue;
        const auto it = discByCounter_[s.Dir].find(CounterPlace(s.W, digits, false));
        if (it == discByCounter_[s.Dir].end()) continue;
        for (const auto& [n, d] : it->second) {
            if (n - 1 > s.Held) break;
            if (add(d)) return out;
        }
    }
    return out;
}

std::vector<size_t> TMeeting::MayBeOf(size_t d, size_t Limit) const {
    const std::string& name = disc_[d].Name;
    const bool dir = disc_[d].Dir;
    std::vector<size_t> out;
    auto add = [&](size_t t) {
        if (!treeMet_[t] && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
        return out.size() >= Limit;
    };
    if (const auto own = treeByOwn_[dir].find(name); own != treeByOwn_[dir].end())
        for (size_t t : own->second)
            if (add(t)) return out;
    bool full = false;
    ForEachCounter(name, [&](size_t at, size_t digits) {
        const auto it = treeByCounter_[dir].find(CounterPlace(name, at, digits, false));
        if (full || it == treeByCounter_[dir].end()) return;
        const unsigned long n = std::stoul(name.substr(at + 1, digits));
        for (size_t t : it->second) {
            if (n - 1 > tree_[t].Held) break;
            if ((full = add(t))) return;
        }
    });
    return out;
}

void TMeeting::Meet(size_t t, size_t d) {
    discMet_[d] = static_cast<int>(t);
    treeMet_[t] = true;
}

std::vector<int> TMeeting::Run() {
    // First the names written as they came, and the cut names with their
    // own tails: each meets the disc entry of that very name when nothing
    // else on the disc could be it and no other such name is that one. A
    // name only cleaned or spelled onto one of them makes way, as when the
    // tree names them.
    std::vector<std::pair<size_t, size_t>> sure;
    for (size_t t = 0; t < tree_.size(); ++t) {
        if (!tree_[t].Sure) continue;
        const std::vector<size_t> may = MayBe(t, 2);
        if (may.size() != 1 || disc_[may[0]].Name != tree_[t].Own) continue;
        const size_t rivals = sureByOwn_[tree_[t].Dir].at(tree_[t].Own);
        if (rivals == 1) sure.emplace_back(t, may[0]);
    }
    for (const auto& [t, d] : sure) Meet(t, d);
    // Then every other: one disc entry it may be, which no other may be.
    for (size_t t = 0; t < tree_.size(); ++t) {
        if (treeMet_[t]) continue;
        const std::vector<size_t> may = MayBe(t, 2);
        if (may.size() != 1) continue;
        const std::vector<size_t> of = MayBeOf(may[0], 2);
        if (of.size() == 1 && of[0] == t) Meet(t, may[0]);
    }
    return discMet_;
}

}  // namespace

std::vector<int> MeetDiscEntries(const std::vector<TMeetName>& Disc, const std::vector<TMeetName>& Tree) {
    return TMeeting(Disc, Tree).Run();
}
