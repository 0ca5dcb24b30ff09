#include "CDR/tnCDBC.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CDR/tnNames.h"
#include "CDR/tnTreeIndex.h"
#include "runtime/Exceptions.h"

TTarnelBurner::TTarnelBurner(rt::TComponent* owner) : TSCSIDevice(owner) {
    // The burner's own steps need nothing of the device part.
    InitTree();
    SetCacheSize(4194304);
}

TTarnelBurner::~TTarnelBurner() { StopErase(); }

void TTarnelBurner::SetCacheSize(int32_t Value) {
    if (Value < 2097152) Value = 2097152;
    FCacheSize = Value & ~int32_t{2047};
}

std::string TTarnelBurner::CurrentFile() const {
    std::lock_guard<std::mutex> lock(currentFileMutex_);
    return FCurrentFile;
}

void TTarnelBurner::SetCurrentFile(const std::string& s) {
    std::lock_guard<std::mutex> lock(currentFileMutex_);
    FCurrentFile = s;
}

// ---------------------------------------------------------------------------
// Image tree

namespace {

constexpr int64_t kMaxFileSize = int64_t{1} << 31;

std::string Upper(std::string s) {
    for (char& c : s) c = AsciiUpper(c);
    return s;
}

// The ISO name of an entry whose search record gives none: its cleaned long
// name upper-cased, a ';' (where a reader looks for the version) as '_'.
std::string ShortFromLong(const std::string& name) {
    std::string s = Upper(name);
    std::replace(s.begin(), s.end(), ';', '_');
    return s;
}

// Text followed by the decimal digits of n (built by appending: GCC 12
// warns falsely on operator+ of a literal and a temporary).
std::string WithNumber(const char* text, int n) {
    std::string s = text;
    s += std::to_string(n);
    return s;
}

// "README." and "README" are one identifier to a reader of the ISO tree.
std::string Folded(const std::string& name) {
    if (!name.empty() && name.back() == '.') return name.substr(0, name.size() - 1);
    return name;
}

// Name with Tail at the end of its base, inside the base's length (at least
// eight characters): MAKEFILE. -> MAKEFI~1., A.TXT -> A~1.TXT.
std::string FitShortName(const std::string& name, const std::string& tail) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) dot = name.size();
    const std::string base = name.substr(0, dot);
    const size_t len = std::max<size_t>(base.size(), 8);
    const size_t room = len > tail.size() ? len - tail.size() : 0;
    return base.substr(0, std::min(room, base.size())) + tail + name.substr(dot);
}

// True when a sibling's ISO name reads as name: the same, or the same but
// for a final '.'.
bool ShortNameTaken(const TDirIndex& x, const std::string& name) {
    const std::string f = Folded(name);
    return x.ByName.count(std::string_view(f)) || x.ByName.count(std::string_view(f + '.'));
}

// The first name Fit(~N) of Name, N from 1 on, that Taken leaves free. The
// tails of one length are tried from where the last search ended whose
// name around them was the same, kept under the name fitted with the tail
// as control characters (which no name holds); and from the fewest digits
// still free for Name. So many siblings of one name, or of names that only
// a longer tail cuts alike, cost no more than one each.
template <class Fit, class Taken>
std::string FirstFreeTail(TDirIndex::TClashes::TTails& tails, const std::string& name, Fit fit, Taken taken) {
    int& from = tails.Digits[name];
    from = std::max(from, 1);
    int first = 1;
    for (int d = 1; d < from; ++d) first *= 10;
    for (;; ++from, first *= 10) {
        int& n = tails.Next[fit(std::string(static_cast<size_t>(from) + 1, '\x01'))];
        n = std::max(n, first - 1);
        while (n < first * 10 - 1) {
            std::string c = fit(WithNumber("~", ++n));
            if (!taken(c)) return c;
        }
    }
}

std::string UniqueShortName(TDirIndex& x, const std::string& name) {
    if (!ShortNameTaken(x, name)) return name;
    return FirstFreeTail(
        x.Clash().ShortTails, name, [&](const std::string& tail) { return FitShortName(name, tail); },
        [&](const std::string& c) { return ShortNameTaken(x, c); });
}

// The sibling whose Joliet identifier a reader takes for name's, or nullptr.
TFEntry* LongNameHolder(const TDirIndex& x, const std::string& name) {
    const auto it = x.ById.find(std::string_view(name));
    return it == x.ById.end() ? nullptr : *it;
}

bool LongNameTaken(const TDirIndex& x, const std::string& name) {
    return LongNameHolder(x, name) != nullptr;
}

// Whether name is one that a unique-name search gives for wanted: wanted as
// fitted, or fitted with a tail ~N.
template <class Fit>
bool NamedAfter(const std::string& name, const std::string& wanted, Fit fit) {
    if (name == fit(wanted, std::string())) return true;
    bool named = false;
    ForEachCounter(name, [&](size_t at, size_t digits) {
        named = named || name == fit(wanted, name.substr(at, digits + 1));
    });
    return named;
}

// The Joliet name of a source written as w says: its own name when free,
// else with the next free ~N tail of its written stem.
std::string UniqueLongName(TDirIndex& x, const TWritten& w) {
    if (!LongNameTaken(x, w.Own)) return w.Own;
    return FirstFreeTail(
        x.Clash().LongTails, w.Plain, [&](const std::string& tail) { return Counted(w, tail); },
        [&](const std::string& c) { return LongNameTaken(x, c); });
}
std::string UniqueLongName(TDirIndex& x, const std::string& came) { return UniqueLongName(x, WrittenAs(came)); }

// The name an entry came as: its stored long name unless that was cut,
// cleaned or given a tail.
const std::string& CameOf(const TFEntry* F) {
    const auto& came = TreeIndex().Came;
    const auto it = came.find(F);
    return it == came.end() ? F->LongName : it->second;
}

TDirIndex& DirIndex(const TDEntry* D) {
    TTreeLookups& look = TreeLookups();
    auto [it, made] = look.PerDir.try_emplace(D, *TreeIndex().Arena);
    if (made) look.Lists[&D->Children] = D;
    return it->second;
}

// F's long name joins (or leaves) the index of its directory; its ISO name
// stays as it is.
void IndexLongName(TDirIndex& x, TFEntry* F, const std::string& longAsCame) {
    x.ByStored.Insert(F);
    x.ById.insert(F);
    if (!F->SourcePath.empty()) x.BySource.emplace(SourceKey(F->SourcePath, longAsCame), F);
    if (longAsCame != F->LongName) {
        x.Clash().ByCame.emplace(longAsCame, F);
        TreeIndex().Came[F] = longAsCame;
    }
}

// F, now named, joins the index x of its directory.
void IndexEntry(TDirIndex& x, TFEntry* F, const std::string& longAsCame) {
    IndexLongName(x, F, longAsCame);
    x.ByName.insert(F);
    ++TreeLookups().Entries;
}

template <class Container, class Key>
void EraseFrom(Container& c, const Key& key, const TFEntry* F) {
    const auto range = c.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        TFEntry* e;
        if constexpr (requires { it->second; }) e = it->second; else e = *it;
        if (e == F) {
            c.erase(it);
            return;
        }
    }
}

void UnindexLongName(TDirIndex& x, TFEntry* F) {
    TTreeIndex& index = TreeIndex();
    x.ByStored.Erase(F);
    EraseFrom(x.ById, std::string_view(F->LongName), F);
    if (!F->SourcePath.empty()) EraseFrom(x.BySource, SourceKey(F->SourcePath, CameOf(F)), F);
    if (auto came = index.Came.find(F); came != index.Came.end()) {
        EraseFrom(x.Clash().ByCame, came->second, F);
        index.Came.erase(came);
    }
}

void UnindexEntry(TDirIndex& x, TFEntry* F) {
    auto named = x.ByName.find(F);
    if (named == x.ByName.end() || *named != F) return;
    x.ByName.erase(named);
    --TreeLookups().Entries;
    UnindexLongName(x, F);
}

// Records made straight through NewDirEntry and NewFileEntry, outside the
// tree's additions, are not in the index (until its lookups are made again
// from the tables): lookups then use the tables.
bool DirsIndexed() {
    return TreeLookups().Dirs.size() + 1 == static_cast<size_t>(ImageTables().DirCount);
}
bool EntriesIndexed() {
    return TreeLookups().Entries == static_cast<size_t>(ImageTables().FileCount);
}

// The file of D's index that came under the long name Name (before any
// cut or tail), or that came from Source under Name in another case.
TFEntry* CameAs(const TDirIndex& x, const std::string& name, const std::string& source) {
    const auto& came = TreeIndex().Came;
    for (auto [it, to] = x.ById.equal_range(std::string_view(name)); it != to; ++it)
        if (!(*it)->SubDir && (*it)->LongName == name && !came.count(*it)) return *it;
    if (x.Clashes)
        for (auto [it, to] = x.Clashes->ByCame.equal_range(name); it != to; ++it)
            if (!it->second->SubDir) return it->second;
    if (source.empty()) return nullptr;
    const std::string key = Upper(name);
    for (auto [it, to] = x.BySource.equal_range(SourceKey(source, name)); it != to; ++it) {
        TFEntry* F = it->second;
        if (!F->SubDir && F->SourcePath == source && Upper(CameOf(F)) == key) return F;
    }
    return nullptr;
}

// F, in the index x, has its data from Source (empty: none) from now on.
void SetSource(TDirIndex& x, TFEntry* F, const std::string& source) {
    if (!F->SourcePath.empty()) EraseFrom(x.BySource, SourceKey(F->SourcePath, CameOf(F)), F);
    F->SourcePath = source;
    if (!source.empty()) x.BySource.emplace(SourceKey(source, CameOf(F)), F);
}

// A sibling that made way for a new entry's name: out of the index until
// the new entry is in, then named anew.
struct TDisplaced {
    TFEntry* F = nullptr;
    std::string Came;
};

// The Joliet name of a new entry. A source written under its very name has
// that name before one that was only cleaned or spelled onto it (a_1 before
// a;1, UTF-8 before Latin-1): such a sibling makes way and takes a tail, so
// each source is written under the same name whatever order the siblings
// came in.
std::string TakeLongName(TDirIndex& x, const std::string& came, TDisplaced& d) {
    if (Verbatim(came)) {
        TFEntry* holder = LongNameHolder(x, came);
        if (!holder) return came;
        if (CameOf(holder) != came && DiscName(holder->LongName) == came) {
            d.F = holder;
            d.Came = CameOf(holder);
            UnindexEntry(x, holder);
            return came;
        }
    }
    return UniqueLongName(x, came);
}

void NameDisplaced(TDirIndex& x, TDisplaced& d) {
    if (!d.F) return;
    d.F->LongName = UniqueLongName(x, d.Came);
    if (d.F->SubDir) d.F->SubDir->LongName = d.F->LongName;
    IndexEntry(x, d.F, d.Came);
    d.F = nullptr;
}

// Appends F at the end of D's list without walking it.
void AppendEntry(TDEntry* D, TFEntry* F) {
    TDirIndex& x = DirIndex(D);
    TFEntry* last = LastEntry(x.Tail ? x.Tail : D->Children);
    F->Next = nullptr;
    if (last) last->Next = F; else D->Children = F;
    const bool inOrder = x.Pending.empty() && x.SortedTail == last &&
                         (!last || last->Name < F->Name);
    if (inOrder) x.SortedTail = F; else x.Pending.push_back(F);
    x.Tail = F;
}

// A new entry at the end of Dir's list, under the ISO name Short (made
// unique) and the Joliet name of what it came as, in the index.
TFEntry* NewListedEntry(TTarnelBurner& b, TDEntry* Dir, const std::string& Short, const std::string& came) {
    TDirIndex& x = DirIndex(Dir);
    TFEntry* F = nullptr;
    b.NewFileEntry(F);
    TDisplaced displaced;
    F->Name = UniqueShortName(x, Short);
    F->LongName = TakeLongName(x, came, displaced);
    IndexEntry(x, F, came);
    AppendEntry(Dir, F);
    NameDisplaced(x, displaced);
    return F;
}

// Brings D's list into SortEntryList's order. The names of one list are
// unique, so that order is ascending: entries appended since the last sort
// are put in place one by one.
void SortDir(TDEntry* D) {
    TDirIndex& x = DirIndex(D);
    if (x.NeedFullSort || !EntriesIndexed()) {
        SortEntryList(D->Children);
        return;
    }
    if (x.Pending.empty()) return;
    if (x.SortedTail) x.SortedTail->Next = nullptr; else D->Children = nullptr;
    std::sort(x.Pending.begin(), x.Pending.end(),
              [](const TFEntry* a, const TFEntry* b) { return a->Name < b->Name; });
    for (TFEntry* F : x.Pending) {
        auto it = x.ByName.find(F);
        if (it == x.ByName.begin()) {
            F->Next = D->Children;
            D->Children = F;
        } else {
            TFEntry* prev = *std::prev(it);
            F->Next = prev->Next;
            prev->Next = F;
        }
    }
    x.Pending.clear();
    x.Tail = x.SortedTail = x.ByName.empty() ? nullptr : *x.ByName.rbegin();
}

rt::TDateTime DosToDateTime(int32_t dos) {
    try {
        return rt::FileDateToDateTime(dos);
    } catch (const rt::EConvertError&) {
        return 0;
    }
}

void CheckRoom(int dirs, int files) {
    const TImageTables& t = ImageTables();
    if (dirs && t.DirCount >= kMaxDirEntries)
        throw rt::Exception(WithNumber("Maximum Directories can be ", kMaxDirEntries));
    if (files && t.FileCount >= kMaxFileEntries)
        throw rt::Exception(WithNumber("Maximum files can be ", kMaxFileEntries));
}

// The plain lookup key of a cleaned folder name in Parent: its path
// upper-cased.
std::string PlainDirKey(const TDEntry* Parent, const std::string& name) {
    return Upper((Parent->Path == "\\" ? "" : Parent->Path) + "\\" + name);
}

// The key of a new folder whose plain key is path that no folder holds:
// path, or the first free one beside it, made apart by a control character,
// which no cleaned name holds. A number tried is not tried again.
std::string FreeDirKey(const TTarnelBurner& b, const std::string& path) {
    if (!b.FindDir(path)) return path;
    int& n = TreeIndex().NextDirKey[path];
    for (;;) {
        std::string key = WithNumber((path + '\x01').c_str(), ++n);
        if (!b.FindDir(key)) return key;
    }
}

// The key under which a folder that came as came is listed by its parent's
// key.
std::string CameKey(const std::string& plain, const std::string& came) {
    std::string key = plain;
    key += '\0';
    key += came;
    return key;
}

// The folder names of a path, as they are: parts split at Separators; "."
// and empty parts go, ".." goes up (never above the root).
std::vector<std::string> TreeParts(const std::string& path, const char* separators) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find_first_of(separators, i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    return parts;
}

// A tree path of clean names: "\a\b", "" for the root.
std::string TreePath(const std::string& path, const char* separators) {
    std::string out;
    for (const std::string& p : TreeParts(path, separators)) out += "\\" + CleanName(p);
    return out;
}

// The folders under which a dropped path lands, by their names: the drive
// letter or the network server and share are dropped; an absolute or
// relative POSIX path keeps its folders. Folder: the path names the folder
// itself, else a file whose folder is wanted.
std::vector<std::string> DestinationOf(const std::string& path, bool folder) {
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        std::string p = path;
        if (!folder) p = p.substr(0, p.find_last_of("\\:") + 1);
        // \\server\share\rest -> \rest
        size_t server = p.find('\\', 2);
        size_t share = server == std::string::npos ? std::string::npos : p.find('\\', server + 1);
        return TreeParts(share == std::string::npos ? "" : p.substr(share), "\\");
    }
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
    if (drive) {
        std::string p = path;
        if (!folder) p = p.substr(0, p.find_last_of("\\:") + 1);
        return TreeParts(p.substr(2), "\\");
    }
    std::string p = path;
    if (!folder) {
        const size_t slash = p.rfind('/');
        p = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    }
    return TreeParts(p, "/");
}

// The directory named name in Parent, made now where missing; Parent's list
// sorted.
TDEntry* MakeNamedDir(TTarnelBurner& b, TDEntry* Parent, const std::string& name, int32_t Attr) {
    w32::TSearchRec SR;
    SR.Name = name;
    MakeShortName(name, SR);
    SR.Time = rt::DateTimeToFileDate(rt::Now());
    SR.Attr = Attr;
    SR.Size = 0;
    TDEntry* D = b.AddDirEntry(Parent, SR);
    SortDir(Parent);
    return D;
}

// The directory of a dropped path's folders, made level by level where
// missing. Each level is looked up under its name as given, so a folder
// whose name differs only in case, or only before cleaning, from one of the
// tree gets its own.
TDEntry* MakeDirs(TTarnelBurner& b, const std::vector<std::string>& folders) {
    TDEntry* D = b.FRoot;
    for (const std::string& name : folders) D = MakeNamedDir(b, D, name, w32::faDirectory);
    return D;
}

// Finds the entry that path names itself: on Linux '*' and '?' are
// characters of a name, not wildcards that could find some other file.
int FindExact(w32::IFileSystem& fs, const std::string& path, w32::TSearchRec& sr) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int rc = fs.FindFirst(path, w32::faAnyFile, sr);
    if (rc != 0 || name.find_first_of("*?") == std::string::npos) return rc;
    while (rc == 0 && sr.Name != name) rc = fs.FindNext(sr);
    if (rc != 0) fs.FindClose(sr);
    return rc;
}

}  // namespace

bool TTarnelBurner::InitTree() { return ClearAll(); }

bool TTarnelBurner::ClearAll() {
    CheckNoWriteRunning("ClearAll", true);
    w32::TIME_ZONE_INFORMATION tzi;
    w32::GetTimeZoneInformation(tzi);
    GMTOffset = static_cast<int16_t>(-tzi.Bias / 15);
    FHeader.Clear();
    ImageTables().Clear();
    FTotalFileBytes = 0;
    TDEntry* root = nullptr;
    NewDirEntry(root);
    root->Children = nullptr;
    root->Path = std::string(1, '\\');
    root->Name = std::string("CD_ROOT");
    root->LongName = std::string("CD Root Directory");
    root->Level = 1;
    root->Parent = root;
    FRoot = root;
    DirIndex(root);
    return true;
}

void TTarnelBurner::NewDirEntry(TDEntry*& D) {
    CheckRoom(1, 0);
    TImageTables& t = ImageTables();
    D = new TDEntry();
    t.DirEntries[t.DirCount] = t.ISODirOrder[t.DirCount] = t.JolietDirOrder[t.DirCount] = D;
    ++t.DirCount;
}

void TTarnelBurner::NewFileEntry(TFEntry*& F) {
    CheckRoom(0, 1);
    TImageTables& t = ImageTables();
    F = new TFEntry();
    F->Imported = false;
    t.FileEntries[t.FileCount++] = F;
}

int32_t TTarnelBurner::DirCount() const { return ImageTables().DirCount - 1; }

int32_t TTarnelBurner::FileCount() const { return ImageTables().FileCount; }

TDEntry* TTarnelBurner::FindDir(const std::string& Path) const {
    if (Path.empty() || Path == "\\") return FRoot;
    std::string key = Path;
    if (key.back() == '\\') key.pop_back();
    key = Upper(key);
    if (!DirsIndexed()) {
        const TImageTables& t = ImageTables();
        for (int i = 1; i < t.DirCount; ++i)
            if (t.DirEntries[i]->Path == key) return t.DirEntries[i];
        return nullptr;
    }
    const auto& dirs = TreeLookups().Dirs;
    auto it = dirs.find(key);
    return it == dirs.end() ? nullptr : it->second;
}

TFEntry* TTarnelBurner::FindEntry(TDEntry* Dir, const std::string& LongName) const {
    if (!Dir) return nullptr;
    if (!EntriesIndexed()) {
        const std::string key = Upper(LongName);
        for (TFEntry* F = Dir->Children; F; F = F->Next)
            if (Upper(F->LongName) == key) return F;
        return nullptr;
    }
    const TDirIndex& x = DirIndex(Dir);
    bool more = false;
    TFEntry* found = x.ByStored.Find(LongName, more);
    if (!more) return found;
    // Names that differ only in case: the first of them in list order.
    for (TFEntry* F = Dir->Children; F; F = F->Next)
        if (TFoldedName()(F, std::string_view(LongName))) return F;
    return found;
}

TDEntry* TTarnelBurner::AddDirEntry(TDEntry* Parent, const w32::TSearchRec& SR) {
    const std::string name = CleanName(SR.Name);
    // The same folder again, unless it came under another name that cleans
    // or folds to this one: on Linux Docs beside docs, or a\b beside a_b, are
    // two folders, and one record for both would let the files of one
    // replace the other's. A folder made outside the additions is the one
    // of its key.
    const TTreeIndex& index = TreeIndex();
    const std::string plain = PlainDirKey(Parent, name);
    if (TDEntry* found = FindDir(plain)) {
        const auto came = index.DirNames.find(found);
        if (came == index.DirNames.end() || came->second == SR.Name) return found;
        if (const auto same = index.DirsByName.find(CameKey(plain, SR.Name)); same != index.DirsByName.end())
            return same->second;
    }

    std::string shortName = SR.AlternateName();
    if (shortName.empty()) shortName = ShortFromLong(name);
    return NewSubDir(Parent, FreeDirKey(*this, plain), shortName, SR);
}

TDEntry* TTarnelBurner::NewSubDir(TDEntry* Parent, const std::string& Key, const std::string& ShortName,
                                  const w32::TSearchRec& SR) {
    CheckRoom(1, 1);  // both records or neither
    TDEntry* D = nullptr;
    TFEntry* F = nullptr;
    NewDirEntry(D);
    NewFileEntry(F);

    TDirIndex& x = DirIndex(Parent);
    TDisplaced displaced;
    const std::string shortName = UniqueShortName(x, ShortName);
    const std::string longName = TakeLongName(x, SR.Name, displaced);

    D->Parent = Parent;
    D->Children = nullptr;
    D->LongName = longName;
    D->Name = shortName;
    // The key holds the name as it came, so the same folder is found again
    // even when its stored name had to be cut or made unique.
    D->Path = Key;
    TreeLookups().Dirs[D->Path] = D;
    TTreeIndex& index = TreeIndex();
    index.DirNames[D] = SR.Name;
    index.DirsByName.try_emplace(CameKey(PlainDirKey(Parent, CleanName(SR.Name)), SR.Name), D);
    DirIndex(D);

    F->LongName = longName;
    F->Name = shortName;
    F->Attr = SR.Attr;
    F->Size = F->JolietSize = 0;
    F->SubDir = D;
    F->Date = DosToDateTime(SR.Time);
    IndexEntry(x, F, SR.Name);
    AppendEntry(Parent, F);
    NameDisplaced(x, displaced);
    return D;
}

bool TTarnelBurner::AddFileEntry(TDEntry* Dir, const w32::TSearchRec& SR,
                                 const std::string& FullPath, int32_t Extent) {
    if (SR.Size64 >= kMaxFileSize || SR.Size < 0) {
        DebugLog(">>> SKIPPED " + FullPath + ": files of 2 GiB or more can't be placed");
        return false;
    }
    std::string Long = CleanName(SR.Name);
    std::string Short = SR.AlternateName();
    if (Short.empty()) Short = ShortFromLong(Long);
    // An ISO file identifier holds a dot; the Joliet name stays as the file
    // is named (a reader would give "README" back as "README.").
    if (!(SR.Attr & w32::faDirectory) && Short.find('.') == std::string::npos) Short += '.';

    // The entry this file stands for: a file that came under the same name
    // (as the file system gives it, before any cleaning, cut or tail), or
    // under another name from the same source. Names that differ only in
    // case (Makefile beside makefile), or that clean to one name (a\b beside
    // a_b), are other files and kept beside it; so is a folder of the same
    // name, whichever came first. A file whose name the OnAddFile handler
    // changed is not recognised: added again, it makes a second entry of the
    // same source.
    TDirIndex& x = DirIndex(Dir);
    TFEntry* Existing = nullptr;
    auto same = [&](TFEntry* F, const std::string& came) {
        return !F->SubDir && (came == SR.Name || (!FullPath.empty() && F->SourcePath == FullPath));
    };
    if (!EntriesIndexed()) {
        const std::string key = Upper(SR.Name);
        for (TFEntry* F = Dir->Children; F && !Existing; F = F->Next)
            if (Upper(CameOf(F)) == key && same(F, CameOf(F))) Existing = F;
    }
    if (!Existing) Existing = CameAs(x, SR.Name, FullPath);

    rt::TDateTime Date = DosToDateTime(SR.Time);
    bool Skip = false;
    const bool Replace = Existing && ReplaceFile;
    const std::string givenLong = Long, givenShort = Short;
    if (OnAddFile)
        OnAddFile(this, FullPath, Long, Short, Date, SR.Attr, SR.Size64 ? SR.Size64 : SR.Size,
                  Skip);
    if (Skip) return false;
    if (Existing && !Replace) return false;
    // The name the entry came as: the file's own, or what the handler gave.
    const std::string came = Long == givenLong ? SR.Name : Long;
    Long = CleanName(Long);

    TFEntry* F = Existing;
    if (Replace) {
        // The entry replaced keeps its names unless the handler gave others
        // that they are not made from.
        const std::string oldName = F->Name;
        const std::string oldLong = F->LongName;
        UnindexEntry(x, F);
        const std::string wantedShort = Upper(Short);
        const bool keepShort = (Short == givenShort || NamedAfter(oldName, wantedShort, FitShortName)) &&
                               !ShortNameTaken(x, oldName);
        F->Name = keepShort ? oldName : UniqueShortName(x, wantedShort);
        if (F->Name != oldName) x.NeedFullSort = true;
        auto fitLong = [](const std::string& n, const std::string& t) { return FitLongName(n, t); };
        const bool keepLong = (came == SR.Name || NamedAfter(oldLong, Readable(Long), fitLong)) &&
                              !LongNameTaken(x, oldLong);
        TDisplaced displaced;
        F->LongName = keepLong ? oldLong : TakeLongName(x, came, displaced);
        IndexEntry(x, F, came);
        NameDisplaced(x, displaced);
    } else {
        F = NewListedEntry(*this, Dir, Upper(Short), came);
    }
    F->Size = F->JolietSize = SR.Size;
    F->Attr = SR.Attr;
    F->Date = Date;
    SetSource(x, F, FullPath);

    FTotalFileBytes += int64_t{SectorCount(SR.Size)} * 2048;
    if (Extent != 0) {
        F->Extent = F->JolietExtent = Extent;
        F->Imported = true;
    } else {
        F->Imported = false;
    }
    return true;
}

void TTarnelBurner::SortList(TDEntry* Dir) { SortDir(Dir); }

TDEntry* TTarnelBurner::MakeDir(TDEntry* Parent, const std::string& Name, int32_t Attr) {
    std::string name = Name;
    if (!name.empty() && name.front() == '\\') name.erase(0, 1);
    if (!name.empty() && name.back() == '\\') name.pop_back();
    return MakeNamedDir(*this, Parent, name, Attr);
}

void TTarnelBurner::ForceDir(const std::string& Path) {
    const std::string path = TreePath(Path, "\\");
    if (FindDir(path)) return;
    const int32_t i = LastPos("\\", path);
    const std::string parentPath = i <= 1 ? "" : path.substr(0, static_cast<size_t>(i) - 1);
    if (!FindDir(parentPath)) ForceDir(parentPath);
    TDEntry* parent = FindDir(parentPath);
    if (!parent) return;
    MakeDir(parent, path.substr(static_cast<size_t>(i)), w32::faDirectory);
}

uint8_t TTarnelBurner::AddFile(const std::string& DestPath, const std::string& FileName,
                               bool CreatePath) {
    TDEntry* D;
    if (CreatePath) {
        D = MakeDirs(*this, DestinationOf(FileName, false));
    } else {
        D = FindDir(DestPath);
    }
    if (!D) throw rt::Exception("Invalid Destination Path");

    uint8_t result = 255;
    w32::TSearchRec SR;
    w32::IFileSystem& fs = w32::FileSystem();
    if (FindExact(fs, FileName, SR) == 0) {
        // A folder belongs to AddDir: as a file entry it would have no directory.
        if (!(SR.Attr & w32::faDirectory)) {
            AddFileEntry(D, SR, FileName, 0);
            result = 1;
        }
        fs.FindClose(SR);
    }
    SortDir(D);
    return result;
}

int32_t TTarnelBurner::AddDir(TDEntry* Dir, const std::string& SourcePath,
                              const std::string& Mask, int32_t Attr, bool Recursive,
                              bool CreatePath) {
    if (CreatePath) {
        Dir = MakeDirs(*this, DestinationOf(SourcePath, true));
    }
    if (!Dir) throw rt::Exception("Invalid Destination Path");
    // The folders on the way down, by device and inode, to stop at a link
    // that leads back into one of them.
    std::vector<std::pair<uint64_t, uint64_t>> way;
    std::string self = SourcePath;
    while (self.size() > 1 && self.back() == '/') self.pop_back();
    w32::TSearchRec top;
    w32::IFileSystem& fs = w32::FileSystem();
    if (FindExact(fs, self, top) == 0) {
        if ((top.Attr & w32::faDirectory) && (top.Dev || top.Ino)) way.emplace_back(top.Dev, top.Ino);
        fs.FindClose(top);
    }
    return ScanFolder(Dir, SourcePath, Mask, Attr, Recursive, way);
}

int32_t TTarnelBurner::ScanFolder(TDEntry* Dir, const std::string& SourcePath,
                                  const std::string& Mask, int32_t Attr, bool Recursive,
                                  std::vector<std::pair<uint64_t, uint64_t>>& way) {
    std::string folder = SourcePath;
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::string mask = Mask.empty() ? "*.*" : Mask;
    int32_t result = 0;

    w32::IFileSystem& fs = w32::FileSystem();
    w32::TSearchRec SR;
    const int err = fs.FindFirst(folder + mask, w32::faAnyFile, SR);
    if (err != 0) {
        if (err != ENOENT && err != ENOTDIR)
            DebugLog(">>> SKIPPED " + folder + ": " + std::strerror(err));
        SortDir(Dir);
        return result;
    }
    do {
        if (SR.Name == "." || SR.Name == "..") continue;
        const std::string path = folder + SR.Name;
        if (!(SR.Attr & w32::faDirectory)) {
            result = AddFileEntry(Dir, SR, path, 0) ? 1 : 0;
            continue;
        }
        if (!Recursive) continue;
        const std::pair<uint64_t, uint64_t> id{SR.Dev, SR.Ino};
        if ((SR.Dev || SR.Ino) && std::find(way.begin(), way.end(), id) != way.end()) {
            DebugLog(">>> SKIPPED " + path + ": a link back into a folder above it");
            continue;
        }
        std::string LongName = SR.Name;
        std::string ShortName = SR.AlternateName();
        if (ShortName.empty()) ShortName = Upper(SR.Name);
        bool Skip = false;
        if (OnAddDir) OnAddDir(this, LongName, ShortName, Skip);
        if (Skip) continue;
        TDEntry* Sub = AddDirEntry(Dir, SR);
        way.push_back(id);
        result = ScanFolder(Sub, path, Mask, Attr, Recursive, way);
        way.pop_back();
    } while (fs.FindNext(SR) == 0);
    fs.FindClose(SR);
    SortDir(Dir);
    return result;
}

// ---------------------------------------------------------------------------
// A previous session's entries

namespace {

// What a disc file comes as: OnAddFile may skip it or give it other names.
struct TComing {
    std::string Long, Short;
    rt::TDateTime Date = 0;
    bool Skip = false;
};

}  // namespace

// The entries of one disc folder go into Dir in four steps: which tree entry
// each disc entry is; what each disc entry comes as; which tree entries make
// way for a disc's name; then, in the disc's order, each disc entry takes
// its place under its name as written. A tree entry that a disc entry is
// takes that name, and keeps its data or takes the disc's by ReplaceFile;
// the second of two names that read as one takes a tail. Only Joliet names
// move: each entry keeps its ISO name.
std::vector<TDEntry*> TTarnelBurner::ImportEntries(TDEntry* Dir, const std::vector<TDiscEntry>& Disc) {
    TDirIndex& x = DirIndex(Dir);
    const size_t n = Disc.size();
    auto isDir = [&](size_t i) { return (Disc[i].SR.Attr & w32::faDirectory) != 0; };
    auto nameOf = [&](size_t i) -> const std::string& { return Disc[i].SR.Name; };

    // 1. Which tree entry each disc entry is.
    std::vector<TFEntry*> tree;
    std::vector<TMeetName> treeNames, discNames;
    for (TFEntry* F = Dir->Children; F; F = F->Next) {
        tree.push_back(F);
        treeNames.push_back({CameOf(F), F->SubDir != nullptr});
    }
    for (size_t i = 0; i < n; ++i) discNames.push_back({nameOf(i), isDir(i)});
    const std::vector<int> meets = MeetDiscEntries(discNames, treeNames);
    std::vector<TFEntry*> met(n, nullptr);
    for (size_t i = 0; i < n; ++i)
        if (meets[i] >= 0) met[i] = tree[static_cast<size_t>(meets[i])];

    // 2. What each disc entry comes as.
    std::vector<TComing> coming(n);
    for (size_t i = 0; i < n; ++i) {
        const w32::TSearchRec& SR = Disc[i].SR;
        TComing& c = coming[i];
        c.Long = nameOf(i);
        c.Short = SR.AlternateName();
        if (c.Short.empty()) c.Short = ShortFromLong(c.Long);
        c.Date = DosToDateTime(SR.Time);
        if (isDir(i)) continue;
        if (c.Short.find('.') == std::string::npos) c.Short += '.';
        if (OnAddFile) OnAddFile(this, "", c.Long, c.Short, c.Date, SR.Attr, SR.Size64, c.Skip);
    }

    // 3. The tree entries that take a disc's name, and those that hold a
    // name that a disc entry comes under, leave the index until the disc's
    // entries are in.
    std::unordered_set<std::u16string> wanted;
    std::unordered_set<const TFEntry*> taking;
    for (size_t i = 0; i < n; ++i) {
        if (coming[i].Skip) continue;
        if (met[i]) taking.insert(met[i]);
        wanted.insert(JolietId(met[i] ? nameOf(i) : CleanName(coming[i].Long)));
    }
    std::vector<std::pair<TFEntry*, std::string>> away;  // entry, the name it came as
    std::unordered_map<const TFEntry*, size_t> awayAt;
    for (TFEntry* F : tree)
        if (taking.count(F) || wanted.count(JolietId(F->LongName))) {
            awayAt[F] = away.size();
            away.emplace_back(F, CameOf(F));
            UnindexLongName(x, F);
        }
    std::vector<bool> placed(away.size(), false);
    auto place = [&](TFEntry* F, const std::string& name) {
        const size_t at = awayAt.at(F);
        F->LongName = name;
        if (F->SubDir) F->SubDir->LongName = name;
        IndexLongName(x, F, away[at].second);
        placed[at] = true;
    };
    // The entries that made way take names of their own, also when the
    // tree's limit ends the carrying early.
    auto settle = [&] {
        for (size_t at = 0; at < away.size(); ++at)
            if (!placed[at]) place(away[at].first, UniqueLongName(x, away[at].second));
        SortDir(Dir);
    };

    // 4. Each disc entry in its place.
    std::vector<TDEntry*> subs(n, nullptr);
    try {
        for (size_t i = 0; i < n; ++i) {
            const TDiscEntry& e = Disc[i];
            TComing& c = coming[i];
            if (c.Skip) continue;
            TFEntry* F = met[i];
            if (F) {
                const std::string& came = away[awayAt.at(F)].second;
                place(F, LongNameTaken(x, nameOf(i)) ? UniqueLongName(x, came) : nameOf(i));
            }
            if (isDir(i)) {
                subs[i] = F ? F->SubDir : NewSubDir(Dir, FreeDirKey(*this, PlainDirKey(Dir, CleanName(c.Long))), c.Short, e.SR);
                continue;
            }
            if (F && !ReplaceFile) continue;
            if (!F) {
                F = NewListedEntry(*this, Dir, Upper(c.Short), c.Long);
            } else if (c.Long != nameOf(i)) {
                // The entry takes the name that the handler gave the disc's file.
                UnindexLongName(x, F);
                F->LongName = UniqueLongName(x, c.Long);
                IndexLongName(x, F, c.Long);
            }
            F->Size = F->JolietSize = e.SR.Size;
            F->Attr = e.SR.Attr;
            F->Date = c.Date;
            SetSource(x, F, std::string());
            F->Extent = F->JolietExtent = e.Extent;
            F->Imported = e.Extent != 0;
            FTotalFileBytes += int64_t{SectorCount(e.SR.Size)} * 2048;
        }
    } catch (...) {
        settle();
        throw;
    }
    settle();
    return subs;
}

// ---- plain routines ----

std::string DirFullPath(const TDEntry* D) {
    std::string path = "\\";
    while (D && D != D->Parent) {
        path = "\\" + D->LongName + path;
        D = D->Parent;
    }
    path.pop_back();
    return Upper(path);
}

// ';' would end the identifier where a reader looks for its version, and
// '\\' would split a path: neither is a character of an ISO name.
bool MakeShortName(const std::string& Name, w32::TSearchRec& SR) {
    std::memset(SR.AlternateFileName, 0, sizeof SR.AlternateFileName);
    const std::string upper = Upper(Name.substr(0, 13));
    for (size_t i = 0; i < upper.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(upper[i]);
        const bool bad = c < 33 || c > 122 || c == ';' || c == '\\';
        SR.AlternateFileName[i] = bad ? '_' : static_cast<char>(c);
    }
    return true;
}

TFEntry* LastEntry(TFEntry* F) {
    if (!F) return nullptr;
    while (F->Next) F = F->Next;
    return F;
}

int32_t LastPos(const std::string& Sub, const std::string& S) {
    if (Sub.size() > S.size()) return 0;
    for (size_t i = S.size() - Sub.size() + 1; i >= 1; --i)
        if (S.compare(i - 1, Sub.size(), Sub) == 0) return static_cast<int32_t>(i);
    return 0;
}
