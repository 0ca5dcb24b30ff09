#include "CDR/tnCDBC.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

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
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// '\' would split a tree path and control characters have no place in a
// directory record; "." and ".." would name the folder or its parent.
std::string CleanName(std::string s) {
    for (char& c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || u < 32 || u == 127) c = '_';
    }
    if (s == "." || s == "..") s.assign(s.size(), '_');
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

// The tails are tried from where the last search for the same name ended,
// so many siblings of one name cost no more than one each.
std::string UniqueShortName(TDirIndex& x, const std::string& name) {
    if (!ShortNameTaken(x, name)) return name;
    int& n = x.Clash().NextShortTail[name];
    for (;;) {
        std::string c = FitShortName(name, WithNumber("~", ++n));
        if (!ShortNameTaken(x, c)) return c;
    }
}

// The entry of D's index whose stored long name is exactly Name.
TFEntry* StoredAs(const TDirIndex& x, std::string_view name) {
    for (auto [it, to] = x.ByStored.equal_range(name); it != to; ++it)
        if ((*it)->LongName == name) return *it;
    return nullptr;
}

// True when a sibling's stored long name is name but for final dots (case
// counts): a reader could give both back under one name.
bool LongNameTaken(const TDirIndex& x, const std::string& name) {
    if (x.ByStored.empty()) return false;
    TFEntry probe;  // the index's hash leaves final dots out: one bucket holds them all
    probe.LongName = name;
    const size_t b = x.ByStored.bucket(&probe);
    const std::string_view stem = WithoutFinalDots(name);
    for (auto it = x.ByStored.begin(b); it != x.ByStored.end(b); ++it)
        if (WithoutFinalDots((*it)->LongName) == stem) return true;
    return false;
}

// A Joliet name of dots alone would name the folder or its parent to a
// reader, and a ';' ends a name where its version begins (a folder a;1 would
// meet the file a): such dots, and every ';', become '_'.
std::string Readable(std::string name) {
    std::replace(name.begin(), name.end(), ';', '_');
    if (!name.empty() && name.find_first_not_of('.') == std::string::npos) name.assign(name.size(), '_');
    return name;
}

// Whether name is one that a unique-name search gives for wanted: wanted as
// fitted, or fitted with a tail ~N.
template <class Fit>
bool NamedAfter(const std::string& name, const std::string& wanted, Fit fit) {
    if (name == fit(wanted, std::string())) return true;
    for (size_t at = name.find('~'); at != std::string::npos; at = name.find('~', at + 1)) {
        size_t end = at + 1;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
        if (end > at + 1 && name == fit(wanted, name.substr(at, end - at))) return true;
    }
    return false;
}

std::string UniqueLongName(TDirIndex& x, const std::string& name) {
    const std::string readable = Readable(name);
    std::string fit = FitLongName(readable);
    if (!LongNameTaken(x, fit)) return fit;
    int& n = x.Clash().NextLongTail[readable];
    for (;;) {
        std::string c = FitLongName(readable, WithNumber("~", ++n));
        if (!LongNameTaken(x, c)) return c;
    }
}

TDirIndex& DirIndex(const TDEntry* D) {
    TTreeLookups& look = TreeLookups();
    auto [it, made] = look.PerDir.try_emplace(D, *TreeIndex().Arena);
    if (made) look.Lists[&D->Children] = D;
    return it->second;
}

// F, now named, joins the index x of its directory.
void IndexEntry(TDirIndex& x, TFEntry* F, const std::string& longAsCame) {
    TTreeIndex& index = TreeIndex();
    x.ByStored.insert(F);
    if (longAsCame != F->LongName) {
        x.Clash().ByCame.emplace(Upper(longAsCame), F);
        index.Came[F] = longAsCame;
    }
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

void UnindexEntry(TDirIndex& x, TFEntry* F) {
    TTreeIndex& index = TreeIndex();
    auto named = x.ByName.find(F);
    if (named == x.ByName.end() || *named != F) return;
    x.ByName.erase(named);
    --TreeLookups().Entries;
    EraseFrom(x.ByStored, std::string_view(F->LongName), F);
    if (auto came = index.Came.find(F); came != index.Came.end()) {
        EraseFrom(x.Clash().ByCame, Upper(came->second), F);
        index.Came.erase(came);
    }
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

// The entry of D's index that came under the upper-cased long name Key
// (before any cut or tail) and passes Same(entry, name it came with).
template <class Pred>
TFEntry* CameAs(const TDirIndex& x, const std::string& key, Pred same) {
    const auto& came = TreeIndex().Came;
    for (auto [it, to] = x.ByStored.equal_range(std::string_view(key)); it != to; ++it)
        if (!came.count(*it) && same(*it, (*it)->LongName)) return *it;
    if (!x.Clashes) return nullptr;
    for (auto [it, to] = x.Clashes->ByCame.equal_range(key); it != to; ++it)
        if (same(it->second, came.at(it->second))) return it->second;
    return nullptr;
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

// A tree path of clean names: "\a\b", "" for the root. Parts split at
// Separators; "." and empty parts go, ".." goes up (never above the root).
std::string TreePath(const std::string& path, const char* separators) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find_first_of(separators, i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(CleanName(part));
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "\\" + p;
    return out;
}

// The tree path under which a dropped path lands: the drive letter or the
// network server and share are dropped; an absolute or relative POSIX path
// keeps its folders. Folder: the path names the folder itself, else a file
// whose folder is wanted.
std::string DestinationOf(const std::string& path, bool folder) {
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        std::string p = path;
        if (!folder) p = p.substr(0, p.find_last_of("\\:") + 1);
        // \\server\share\rest -> \rest
        size_t server = p.find('\\', 2);
        size_t share = server == std::string::npos ? std::string::npos : p.find('\\', server + 1);
        return TreePath(share == std::string::npos ? "" : p.substr(share), "\\");
    }
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
    if (drive) {
        std::string p = path;
        if (!folder) p = p.substr(0, p.find_last_of("\\:") + 1);
        return TreePath(p.substr(2), "\\");
    }
    std::string p = path;
    if (!folder) {
        const size_t slash = p.rfind('/');
        p = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    }
    return TreePath(p, "/");
}

// The directory of a tree path ("\\a\\b", "" for the root), made level by
// level where missing. Each level is looked up under its name as given, so a
// folder whose name differs only in case from one of the tree gets its own.
TDEntry* MakeDirs(TTarnelBurner& b, const std::string& treePath) {
    TDEntry* D = b.FRoot;
    for (size_t i = 0; D && i < treePath.size();) {
        const size_t j = std::min(treePath.find('\\', i + 1), treePath.size());
        D = b.MakeDir(D, treePath.substr(i + 1, j - i - 1), w32::faDirectory);
        i = j;
    }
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
    auto [from, to] = x.ByStored.equal_range(std::string_view(LongName));
    if (from == to) return nullptr;
    if (std::next(from) == to) return *from;
    // Names that differ only in case: the first of them in list order.
    for (TFEntry* F = Dir->Children; F; F = F->Next)
        for (auto it = from; it != to; ++it)
            if (*it == F) return F;
    return *from;
}

TDEntry* TTarnelBurner::AddDirEntry(TDEntry* Parent, const w32::TSearchRec& SR) {
    const std::string name = CleanName(SR.Name);
    const std::string path = (Parent->Path == "\\" ? "" : Parent->Path) + "\\" + name;
    std::string key = Upper(path);
    // The same folder again, unless it came under a name that differs only
    // in case: on Linux Docs beside docs are two folders, and one record for
    // both would let the files of one replace the other's. Such a folder is
    // keyed apart by a control character, which no cleaned name holds.
    const auto& names = TreeIndex().DirNames;
    for (int n = 1;; ++n) {
        TDEntry* found = FindDir(key);
        if (!found) break;
        const auto came = names.find(found);
        if (came == names.end() || came->second == name) return found;
        key = WithNumber((Upper(path) + '\x01').c_str(), n);
    }

    CheckRoom(1, 1);  // both records or neither
    TDEntry* D = nullptr;
    TFEntry* F = nullptr;
    NewDirEntry(D);
    NewFileEntry(F);

    std::string shortName = SR.AlternateName();
    if (shortName.empty()) shortName = Upper(name);
    TDirIndex& x = DirIndex(Parent);
    shortName = UniqueShortName(x, shortName);
    const std::string longName = UniqueLongName(x, name);

    D->Parent = Parent;
    D->Children = nullptr;
    D->LongName = longName;
    D->Name = shortName;
    // The key holds the name as it came, so the same folder is found again
    // even when its stored name had to be cut or made unique.
    D->Path = key;
    TreeLookups().Dirs[D->Path] = D;
    TreeIndex().DirNames[D] = name;
    DirIndex(D);

    F->LongName = longName;
    F->Name = shortName;
    F->Attr = SR.Attr;
    F->Size = F->JolietSize = 0;
    F->SubDir = D;
    F->Date = DosToDateTime(SR.Time);
    IndexEntry(x, F, name);
    AppendEntry(Parent, F);
    return D;
}

bool TTarnelBurner::AddFileEntry(TDEntry* Dir, const w32::TSearchRec& SR,
                                 const std::string& FullPath, int32_t Extent) {
    return AddEntry(Dir, SR, FullPath, Extent, false);
}

void TTarnelBurner::SortList(TDEntry* Dir) { SortDir(Dir); }

bool TTarnelBurner::AddEntry(TDEntry* Dir, const w32::TSearchRec& SR,
                             const std::string& FullPath, int32_t Extent, bool FromDisc) {
    if (SR.Size64 >= kMaxFileSize || SR.Size < 0) {
        DebugLog(">>> SKIPPED " + (FromDisc ? SR.Name : FullPath) +
                 ": files of 2 GiB or more can't be placed");
        return false;
    }
    std::string Long = CleanName(SR.Name);
    std::string Short = SR.AlternateName();
    if (Short.empty()) Short = Upper(Long);
    // An ISO file identifier holds a dot; the Joliet name stays as the file
    // is named (a reader would give "README" back as "README.").
    if (!(SR.Attr & w32::faDirectory) && Short.find('.') == std::string::npos) Short += '.';

    // The entry this file stands for: a file that came under the same name
    // (before any cut or tail), or under a name that differs only in case
    // from the same source. A name that differs only in case is another file
    // (Makefile beside makefile) and is kept beside it; so is a folder of the
    // same name, whichever came first. A file whose name the OnAddFile
    // handler changed is not recognised: added again, it makes a second
    // entry of the same source.
    TDirIndex& x = DirIndex(Dir);
    TFEntry* Existing = nullptr;
    auto same = [&](TFEntry* F, const std::string& came) {
        return !F->SubDir && (came == Long || (!FullPath.empty() && F->SourcePath == FullPath));
    };
    const std::string key = Upper(Long);
    if (FromDisc) {
        // A previous session's name is looked up as the tree stores names;
        // readme from the disc (readme.;1) may stand for the tree's readme.
        auto stored = [&](const std::string& name) -> TFEntry* {
            TFEntry* found = nullptr;
            if (EntriesIndexed()) {
                found = StoredAs(x, name);
            } else {
                for (TFEntry* F = Dir->Children; F && !found; F = F->Next)
                    if (F->LongName == name) found = F;
            }
            return found && !found->SubDir ? found : nullptr;
        };
        Existing = stored(Long);
        if (!Existing && !(SR.Attr & w32::faDirectory) && Long.find('.') == std::string::npos)
            Existing = stored(Long + '.');
    } else if (!EntriesIndexed()) {
        for (TFEntry* F = Dir->Children; F && !Existing; F = F->Next)
            if (Upper(F->LongName) == key && same(F, F->LongName)) Existing = F;
    }
    if (!FromDisc && !Existing) Existing = CameAs(x, key, same);

    rt::TDateTime Date = DosToDateTime(SR.Time);
    bool Skip = false;
    const bool Replace = Existing && ReplaceFile;
    if (OnAddFile)
        OnAddFile(this, FullPath, Long, Short, Date, SR.Attr, SR.Size64 ? SR.Size64 : SR.Size,
                  Skip);
    if (Skip) return false;
    if (Existing && !Replace) return false;
    Long = CleanName(Long);

    TFEntry* F = Existing;
    if (Replace) {
        // The same file again keeps the names it has while they are still
        // names of what it came as, and free: a tail stays the same tail.
        const std::string oldName = F->Name;
        const std::string oldLong = F->LongName;
        UnindexEntry(x, F);
        const std::string wantedShort = Upper(Short);
        const bool keepShort = NamedAfter(oldName, wantedShort, FitShortName) && !ShortNameTaken(x, oldName);
        F->Name = keepShort ? oldName : UniqueShortName(x, wantedShort);
        if (F->Name != oldName) x.NeedFullSort = true;
        auto fitLong = [](const std::string& n, const std::string& t) { return FitLongName(n, t); };
        const bool keepLong = NamedAfter(oldLong, Readable(Long), fitLong) && !LongNameTaken(x, oldLong);
        F->LongName = keepLong ? oldLong : UniqueLongName(x, Long);
    } else {
        NewFileEntry(F);
        F->Name = UniqueShortName(x, Upper(Short));
        F->LongName = UniqueLongName(x, Long);
    }
    F->Size = F->JolietSize = SR.Size;
    F->Attr = SR.Attr;
    F->Date = Date;
    F->SourcePath = FullPath;
    IndexEntry(x, F, Long);
    if (!Replace) AppendEntry(Dir, F);

    FTotalFileBytes += int64_t{SectorCount(SR.Size)} * 2048;
    if (Extent != 0) {
        F->Extent = F->JolietExtent = Extent;
        F->Imported = true;
    } else {
        F->Imported = false;
    }
    return true;
}

TDEntry* TTarnelBurner::MakeDir(TDEntry* Parent, const std::string& Name, int32_t Attr) {
    std::string name = Name;
    if (!name.empty() && name.front() == '\\') name.erase(0, 1);
    if (!name.empty() && name.back() == '\\') name.pop_back();
    w32::TSearchRec SR;
    SR.Name = name;
    MakeShortName(name, SR);
    SR.Time = rt::DateTimeToFileDate(rt::Now());
    SR.Attr = Attr;
    SR.Size = 0;
    TDEntry* D = AddDirEntry(Parent, SR);
    SortDir(Parent);
    return D;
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

bool MakeShortName(const std::string& Name, w32::TSearchRec& SR) {
    std::memset(SR.AlternateFileName, 0, sizeof SR.AlternateFileName);
    const std::string upper = Upper(Name.substr(0, 13));
    for (size_t i = 0; i < upper.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(upper[i]);
        SR.AlternateFileName[i] = (c < 33 || c > 122) ? '_' : static_cast<char>(c);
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
