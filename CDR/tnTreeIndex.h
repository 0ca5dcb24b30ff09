#pragma once
// The lookup index of the image tree: directories by path, entries by long
// and by ISO name, and where each list ends, so that lookups and appends
// don't walk the tables or the lists. The index holds pointers to the
// records and reads the names from them: an indexed entry's names change
// only while it is out of the index.
//
// The lookups live in memory of their own: once the tree is laid out they
// are dropped, and that memory goes back to the system before the header is
// made. The next change of the tree makes them again from the tables.
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CDR/tnISOLib.h"

// A long name without its final dots: readers drop a final dot, so x and x.
// (or x..) can meet in them.
inline std::string_view WithoutFinalDots(std::string_view s) {
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return s;
}

// The Joliet identifier of a long name as a reader compares it: its UTF-16
// units once final dots are left out (case counts). A Latin-1 byte and its
// UTF-8 spelling are one character.
std::u16string JolietId(std::string_view name);
// True when a reader takes a and b for one Joliet identifier.
bool SameJolietId(std::string_view a, std::string_view b);

// The index's hashes: FNV-1a over bytes or UTF-16 units.
constexpr size_t kHashBasis = 14695981039346656037ull;
inline size_t HashStep(size_t h, unsigned v) noexcept { return (h ^ v) * 1099511628211ull; }
inline char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// The bytes of s, ASCII letters as capitals, after h.
inline size_t FoldedHash(std::string_view s, size_t h = kHashBasis) noexcept {
    for (char c : s) h = HashStep(h, static_cast<unsigned char>(AsciiUpper(c)));
    return h;
}

// The hash of a long name's Joliet identifier: its UTF-16 units once final
// dots are left out.
inline size_t IdHash(std::string_view name) noexcept {
    const std::string_view s = WithoutFinalDots(name);
    size_t h = kHashBasis;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            h = kHashBasis;
            for (char16_t u : DecodeLongName(std::string(s))) h = HashStep(h, u);
            return h;
        }
        h = HashStep(h, static_cast<unsigned char>(c));
    }
    return h;
}

// Entries, or names, by long name.
struct TByLongName {
    using is_transparent = void;
    static std::string_view Of(std::string_view s) { return s; }
    static std::string_view Of(const TFEntry* F) { return F->LongName; }
};

// Long names compared as FindEntry does: byte by byte, ASCII letters in
// either case one.
struct TFoldedName : TByLongName {
    template <class A>
    size_t operator()(const A& a) const noexcept { return FoldedHash(Of(a)); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        const std::string_view x = Of(a), y = Of(b);
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (AsciiUpper(x[i]) != AsciiUpper(y[i])) return false;
        return true;
    }
};

// Long names as a reader compares their Joliet identifiers (case counts).
struct TJolietName : TByLongName {
    template <class A>
    size_t operator()(const A& a) const noexcept { return IdHash(Of(a)); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept { return SameJolietId(Of(a), Of(b)); }
};

// The key of a file by the source of its data and the name it came as,
// ASCII letters in either case one.
inline size_t SourceKey(std::string_view source, std::string_view came) noexcept {
    size_t h = kHashBasis;
    for (char c : source) h = HashStep(h, static_cast<unsigned char>(c));
    return FoldedHash(came, HashStep(h, 0x100));  // 0x100: no byte, between the two
}

// ISO names in byte order.
struct TNameOrder {
    using is_transparent = void;
    static std::string_view Of(std::string_view s) { return s; }
    static std::string_view Of(const TFEntry* F) { return F->Name; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept { return Of(a) < Of(b); }
};

// Memory for the lookups: small blocks from chunks of its own, kept in free
// lists by size while the arena lives, the chunks unmapped with it. Larger
// blocks come from the heap. Used by the tree's thread only.
class TIndexArena {
public:
    TIndexArena() = default;
    ~TIndexArena();
    TIndexArena(const TIndexArena&) = delete;
    TIndexArena& operator=(const TIndexArena&) = delete;
    void* Allocate(size_t Bytes);
    void Free(void* P, size_t Bytes);

private:
    static constexpr size_t kGrain = 16, kLargest = 1024, kChunk = size_t{1} << 20;
    struct TFree { TFree* Next; };
    TFree* free_[kLargest / kGrain + 1] = {};
    std::vector<void*> chunks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

template <class T>
struct TArenaAlloc {
    using value_type = T;
    TIndexArena* Arena;
    explicit TArenaAlloc(TIndexArena& A) : Arena(&A) {}
    template <class U>
    TArenaAlloc(const TArenaAlloc<U>& O) : Arena(O.Arena) {}
    T* allocate(size_t n) { return static_cast<T*>(Arena->Allocate(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { Arena->Free(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const TArenaAlloc<U>& O) const { return Arena == O.Arena; }
};

template <class K, class V>
using TArenaMap = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>,
                                     TArenaAlloc<std::pair<const K, V>>>;

// Entries by long name as FindEntry compares them. Names that differ only
// in case make one group: its first entry keys it and the others sit in a
// set of their own, so an entry joins or leaves at the same cost however
// many spellings its name has.
class TFoldedIndex {
public:
    explicit TFoldedIndex(TIndexArena& A) : groups_(0, TFoldedName(), TFoldedName(), TArenaAlloc<TGroup>(A)) {}
    void Insert(TFEntry* F);
    void Erase(TFEntry* F);
    // An entry of that name, or nullptr; More: it has others.
    TFEntry* Find(std::string_view Name, bool& More) const;

private:
    using TOthers = std::unordered_set<TFEntry*>;
    using TGroup = std::pair<TFEntry* const, std::unique_ptr<TOthers>>;
    std::unordered_map<TFEntry*, std::unique_ptr<TOthers>, TFoldedName, TFoldedName, TArenaAlloc<TGroup>> groups_;
};

struct TDirIndex {
    explicit TDirIndex(TIndexArena& A) : Pending(TArenaAlloc<TFEntry*>(A)),
        ByStored(A), ById(0, TJolietName(), TJolietName(), TArenaAlloc<TFEntry*>(A)),
        BySource(TArenaAlloc<std::pair<const size_t, TFEntry*>>(A)),
        ByName(TNameOrder(), TArenaAlloc<TFEntry*>(A)) {}

    TFEntry* Tail = nullptr;        // last entry of the list
    TFEntry* SortedTail = nullptr;  // last entry of the list's sorted front
    std::vector<TFEntry*, TArenaAlloc<TFEntry*>> Pending;  // appended after SortedTail, not yet in place
    bool NeedFullSort = false;      // an entry changed its ISO name in place

    // Entries by stored long name: as FindEntry compares it, and by the
    // Joliet identifier that makes a long name taken.
    TFoldedIndex ByStored;
    std::unordered_multiset<TFEntry*, TJolietName, TJolietName, TArenaAlloc<TFEntry*>> ById;
    // Files that have a source by SourceKey of it and the name they came as.
    std::unordered_multimap<size_t, TFEntry*, std::hash<size_t>, std::equal_to<size_t>,
                            TArenaAlloc<std::pair<const size_t, TFEntry*>>>
        BySource;
    std::set<TFEntry*, TNameOrder, TArenaAlloc<TFEntry*>> ByName;  // ISO names, in sort order

    // What only names that clash need, made for the first of them; kept
    // while the lookups are dropped.
    struct TClashes {
        // Long name as it came -> entries, for the entries whose stored
        // name is not the one they came with (cut or given a tail): with
        // ById, how a file added again is recognised.
        std::unordered_multimap<std::string, TFEntry*> ByCame;
        // Where the search for a free ~N tail goes on (ISO and long names):
        // the name fitted with a tail's place -> the last N tried there; a
        // name that was taken -> the fewest digits that may be free for it.
        struct TTails {
            std::unordered_map<std::string, int> Next;
            std::unordered_map<std::string, int> Digits;
        };
        TTails ShortTails, LongTails;
    };
    std::unique_ptr<TClashes> Clashes;
    TClashes& Clash() {
        if (!Clashes) Clashes = std::make_unique<TClashes>();
        return *Clashes;
    }
};

struct TTreeLookups {
    explicit TTreeLookups(TIndexArena& A)
        : Dirs(TArenaAlloc<int>(A)), PerDir(TArenaAlloc<int>(A)), Lists(TArenaAlloc<int>(A)) {}
    TArenaMap<std::string_view, TDEntry*> Dirs;  // TDEntry.Path -> directory, root excluded
    TArenaMap<const TDEntry*, TDirIndex> PerDir;
    // Where a directory of PerDir keeps the head of its list -> the directory.
    TArenaMap<TFEntry* const*, const TDEntry*> Lists;
    size_t Entries = 0;  // entries in the PerDir indexes
};

struct TTreeIndex {
    // Directory made by the tree's additions -> its name as it came.
    std::unordered_map<const TDEntry*, std::string> DirNames;
    // The same by its parent's key: plain key, '\0', name as it came ->
    // the first directory made so.
    std::unordered_map<std::string, TDEntry*> DirsByName;
    // Plain key of a folder name that was taken -> the last number tried
    // beside it.
    std::unordered_map<std::string, int> NextDirKey;
    // Long name before any cut or tail, of the entries whose stored name differs.
    std::unordered_map<const TFEntry*, std::string> Came;
    // The clashes of each directory while the lookups are dropped.
    std::unordered_map<const TDEntry*, std::unique_ptr<TDirIndex::TClashes>> Clashes;
    std::unique_ptr<TIndexArena> Arena;   // declared before the lookups: freed after them
    std::unique_ptr<TTreeLookups> Lookups;
};

// The index of the program's tables, made on first use; its lookups are made
// (again) from the tables when they are missing.
TTreeIndex& TreeIndex();
TTreeLookups& TreeLookups();
// Drops the lookups and gives their memory back (the tree is laid out).
void DropTreeLookups();
