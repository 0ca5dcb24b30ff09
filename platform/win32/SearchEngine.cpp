/*
 * Implements the Windows-style file search over any FolderSource. FindFirstIn splits a path into
 * folder and last part, then either stats one named entry or lists the folder. When listing, it
 * sorts the names and matches each against the mask. The records that pass the attribute mask go
 * into a SearchState, which FindNextIn hands out one at a time. Each record carries a DOS date and
 * time. A name that is not already a valid 8.3 name also gets a generated BASIS~N.EXT short name,
 * computed over the sorted names so that the same listing yields the same short names. FindCloseIn
 * drops the shared state.
 */
#include "win32/SearchEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace w32 {
namespace {

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Characters a short name may hold besides letters and digits.
bool IsShortNameChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // The '\0' test matters because strchr finds the terminator, which would otherwise let '\0'
    // pass.
    return c != '\0' && std::strchr("$%'-_@~`!(){}^#&", c) != nullptr;
}

bool AllShortNameChars(const std::string& s) {
    return std::all_of(s.begin(), s.end(), IsShortNameChar);
}

// The valid short-name characters of s, upper-cased, at most max of them:
// bytes outside ASCII become '_', spaces, dots and other characters are dropped.
std::string ShortChars(const std::string& s, size_t max) {
    std::string out;
    for (char c : s) {
        if (out.size() == max) break;
        if (static_cast<unsigned char>(c) >= 0x80) out += '_';
        else if (IsShortNameChar(c)) out += Fold(c);
    }
    return out;
}

std::string Upper(std::string s) {
    for (char& c : s) c = Fold(c);
    return s;
}

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

// The basis (up to 6) and extension (up to 3) characters of a generated
// short name. Leading dots don't start an extension (".profile" has none).
void ShortParts(const std::string& name, std::string& basis, std::string& ext) {
    const size_t first = name.find_first_not_of('.');
    const size_t dot = name.rfind('.');
    // dot > first means the extension needs a dot after some non-dot character. "a.b.txt" gives
    // basis "AB" and ext "TXT", while ".profile" keeps everything as basis "PROFIL".
    const bool hasExt = first != std::string::npos && dot != std::string::npos && dot > first;
    basis = ShortChars(hasExt ? name.substr(0, dot) : name, 6);
    ext = hasExt ? ShortChars(name.substr(dot + 1), 3) : std::string();
}

// Names of different classes never compete for a short name: every name a
// class can take starts with the class's first character and ends with its
// extension ('~' stands for an empty basis, whose names begin "~N").
struct ShortClassKey {
    char first = '~';
    char ext[3] = {};
    bool operator==(const ShortClassKey&) const = default;
};

ShortClassKey ShortClass(const std::string& name) {
    std::string basis, ext;
    ShortParts(name, basis, ext);
    ShortClassKey key;
    if (!basis.empty()) key.first = basis[0];
    ext.copy(key.ext, sizeof key.ext);
    return key;
}

// Only these four attributes can exclude an entry; read-only and archive never do.
constexpr int32_t kExcludable = faHidden | faSysFile | faVolumeID | faDirectory;

}  // namespace

std::string TSearchRec::AlternateName() const {
    return std::string(AlternateFileName, strnlen(AlternateFileName, sizeof AlternateFileName));
}

bool MatchesMask(const std::string& name, const std::string& mask) {
    if (mask == "*" || mask == "*.*") return true;
    // A backtracking wildcard match, case-folded for ASCII. On a mismatch after a '*', the star
    // swallows one more name character and matching resumes. For example, "a*c" against "abbc"
    // retries past each b, then matches c.
    size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starM = m++;
            starN = n;
        } else if (m < mask.size() && (mask[m] == '?' || Fold(mask[m]) == Fold(name[n]))) {
            ++n;
            ++m;
        } else if (starM != std::string::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

bool IsValidShortName(const std::string& name) {
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    // A name with two dots fails, because its extension then holds a dot, which is not a
    // short-name character.
    if (base.empty() || base.size() > 8 || !AllShortNameChars(base)) return false;
    if (dot == std::string::npos) return true;
    const std::string ext = name.substr(dot + 1);
    return !ext.empty() && ext.size() <= 3 && AllShortNameChars(ext);
}

std::vector<std::string> AlternateNames(const std::vector<std::string>& sortedNames) {
    std::unordered_set<std::string> taken;
    // Names that are already valid 8.3 names reserve their upper-cased form first, so a generated
    // name never equals one of them.
    for (const auto& name : sortedNames)
        if (IsValidShortName(name)) taken.insert(Upper(name));

    // The last tail given to each basis and extension: every smaller one is
    // taken already, so the next search starts above it.
    std::unordered_map<std::string, unsigned> lastTail;
    std::vector<std::string> out(sortedNames.size());
    for (size_t i = 0; i < sortedNames.size(); ++i) {
        const std::string& name = sortedNames[i];
        if (IsDotName(name) || IsValidShortName(name)) continue;
        std::string basis, ext;
        ShortParts(name, basis, ext);
        unsigned& last = lastTail[basis + '.' + ext];
        // Tails count up from the last one given to this basis and extension, and the basis
        // shrinks as the tail grows. "Program Files" gives "PROGRA~1", and a tenth such name gives
        // "PROGR~10".
        for (unsigned n = last + 1;; ++n) {
            const std::string tail = "~" + std::to_string(n);
            if (tail.size() > 8) break;  // no free name left
            std::string candidate = basis.substr(0, 8 - tail.size()) + tail;
            if (!ext.empty()) candidate += "." + ext;
            if (taken.insert(candidate).second) {
                last = n;
                out[i] = std::move(candidate);
                break;
            }
        }
    }
    // Entries left empty have no alternate name: dot names, valid short names, and names whose
    // tails ran out.
    return out;
}

int32_t DosDateTime(int64_t unixTime) {
    constexpr uint32_t kFirst = (((0u << 9) | (1u << 5) | 1u) << 16);  // 1980-01-01 00:00:00
    constexpr uint32_t kLast = (((127u << 9) | (12u << 5) | 31u) << 16) |
                               ((23u << 11) | (59u << 5) | 29u);       // 2107-12-31 23:59:58
    const time_t t = static_cast<time_t>(unixTime);
    struct tm lt {};
    // When localtime_r fails, a negative time clamps to the first DOS time and any other time to
    // the last.
    if (!localtime_r(&t, &lt)) return static_cast<int32_t>(unixTime < 0 ? kFirst : kLast);
    const int year = lt.tm_year + 1900;
    if (year < 1980) return static_cast<int32_t>(kFirst);
    if (year > 2107) return static_cast<int32_t>(kLast);
    const int sec = std::min(lt.tm_sec, 59);  // a leap second
    const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                          (static_cast<uint32_t>(lt.tm_mon + 1) << 5) |
                          static_cast<uint32_t>(lt.tm_mday);
    const uint32_t time = (static_cast<uint32_t>(lt.tm_hour) << 11) |
                          (static_cast<uint32_t>(lt.tm_min) << 5) | static_cast<uint32_t>(sec / 2);
    // The date fills the high 16 bits and the time the low 16. The date holds years since 1980 in
    // 7 bits, the month in 4 and the day in 5. The time holds hours in 5 bits, minutes in 6 and
    // halved seconds in 5.
    return static_cast<int32_t>((date << 16) | time);
}

namespace detail {
namespace {

class StatListing : public FolderListing {
public:
    StatListing(FolderSource& src, const std::string& folder) : src_(src), folder_(folder) {}
    int Stat(const std::string& name, Entry& e) override { return src_.Stat(folder_, name, e); }

private:
    FolderSource& src_;
    std::string folder_;
};

struct SearchState {
    std::vector<TSearchRec> found;
    size_t next = 0;
};

void SplitPath(const std::string& path, std::string& folder, std::string& last) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        last = path;
    } else {
        // "/x" searches "/" for "x", and a path without a slash searches the current folder ".".
        folder = slash == 0 ? "/" : path.substr(0, slash);
        last = path.substr(slash + 1);
    }
}

TSearchRec MakeRecord(const std::string& name, const std::string& alternate, const Entry& e) {
    TSearchRec r;
    r.Name = name;
    std::memcpy(r.AlternateFileName, alternate.data(),
                std::min(alternate.size(), sizeof r.AlternateFileName - 1));
    r.Attr = e.dir ? faDirectory : faArchive;
    if (e.readOnly) r.Attr |= faReadOnly;
    // Dot names count as hidden, so a mask without faHidden leaves out ".profile" but keeps "."
    // and "..".
    if (name[0] == '.' && !IsDotName(name)) r.Attr |= faHidden;
    r.Size64 = e.dir ? 0 : e.size;
    // Size keeps the low 32 bits of Size64; folders report 0 in both.
    r.Size = static_cast<int32_t>(static_cast<uint32_t>(r.Size64));
    r.Time = DosDateTime(e.mtime);
    r.Dev = e.dev;
    r.Ino = e.ino;
    return r;
}

// An entry passes unless it has an excludable attribute that the mask lacks. A folder fails
// against mask faHidden, and a read-only file passes against mask 0.
bool Passes(int32_t entryAttr, int32_t mask) { return (entryAttr & ~mask & kExcludable) == 0; }

// The alternate name of one entry, as a listing of its folder gives it: only
// the names of its class take part.
std::string AlternateOf(FolderSource& src, const std::string& folder, const std::string& name) {
    if (IsDotName(name) || IsValidShortName(name)) return {};
    std::vector<std::string> names;
    if (src.Names(folder, names) == 0) {
        const ShortClassKey cls = ShortClass(name);
        // Only names of the same class can compete for this name's tail, so the shorter list gives
        // the tail the full folder would.
        std::erase_if(names, [&](const std::string& n) { return IsDotName(n) || ShortClass(n) != cls; });
        std::sort(names.begin(), names.end());
        const auto it = std::lower_bound(names.begin(), names.end(), name);
        if (it != names.end() && *it == name)
            return AlternateNames(names)[static_cast<size_t>(it - names.begin())];
    }
    // When the folder can't be listed or lacks the name, the name gets tail ~1 as though it stood
    // alone.
    return AlternateNames({name})[0];
}

}  // namespace

std::unique_ptr<FolderListing> FolderSource::List(const std::string& folder,
                                                  std::vector<std::string>& names, int& rc) {
    rc = Names(folder, names);
    if (rc != 0) return nullptr;
    return std::make_unique<StatListing>(*this, folder);
}

int FindFirstIn(FolderSource& src, const std::string& path, int32_t attr, TSearchRec& sr) {
    // Any earlier search in sr is dropped first, so a failing call leaves sr with no search.
    FindCloseIn(sr);
    std::string folder, last;
    SplitPath(path, folder, last);
    if (last.empty()) return ENOENT;

    auto state = std::make_shared<SearchState>();
    Entry e;
    if (last.find_first_of("*?") == std::string::npos) {
        const int rc = src.Stat(folder, last, e);
        if (rc != 0) return rc;
        TSearchRec r = MakeRecord(last, AlternateOf(src, folder, last), e);
        if (Passes(r.Attr, attr)) state->found.push_back(std::move(r));
    } else {
        std::vector<std::string> names;
        int rc = 0;
        const std::unique_ptr<FolderListing> listing = src.List(folder, names, rc);
        if (!listing) return rc;
        std::sort(names.begin(), names.end());
        // Alternates are computed before "." and ".." go in front, so alternates[i - 2] lines up
        // with names[i].
        const std::vector<std::string> alternates = AlternateNames(names);
        names.insert(names.begin(), {".", ".."});
        state->found.reserve(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            if (!MatchesMask(names[i], last)) continue;
            if (listing->Stat(names[i], e) != 0) continue;  // vanished, dangling or special
            TSearchRec r = MakeRecord(names[i], i < 2 ? std::string() : alternates[i - 2], e);
            if (Passes(r.Attr, attr)) state->found.push_back(std::move(r));
        }
    }
    if (state->found.empty()) return ENOENT;
    sr.FindHandle = state;
    return FindNextIn(sr);
}

int FindNextIn(TSearchRec& sr) {
    // A record never filled by FindFirstIn, or already closed, has no state and yields EBADF.
    auto state = std::static_pointer_cast<SearchState>(sr.FindHandle);
    if (!state) return EBADF;
    if (state->next >= state->found.size()) return ENOENT;
    // Each record is handed out once.
    sr = std::move(state->found[state->next++]);
    // The move replaced sr, handle included, so the state is put back for the next call.
    sr.FindHandle = std::move(state);
    return 0;
}

void FindCloseIn(TSearchRec& sr) { sr.FindHandle.reset(); }

}  // namespace detail
}  // namespace w32
