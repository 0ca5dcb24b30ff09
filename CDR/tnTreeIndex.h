#pragma once
// The lookup index of the image tree: directories by path, entries by long
// and by ISO name, and where each list ends, so that lookups and appends
// don't walk the tables or the lists. The index holds pointers to the
// records and reads the names from them: an indexed entry's names change
// only while it is out of the index.
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CDR/tnISOLib.h"

// Long names compared as the tree's lookups do: ASCII letters in either case
// are one.
struct TFoldedName {
    using is_transparent = void;
    static std::string_view Of(std::string_view s) { return s; }
    static std::string_view Of(const TFEntry* F) { return F->LongName; }
    template <class A>
    size_t operator()(const A& a) const noexcept {
        size_t h = 14695981039346656037ull;
        for (char c : Of(a)) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        return h;
    }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        const std::string_view x = Of(a), y = Of(b);
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            char p = x[i], q = y[i];
            if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 'a' + 'A');
            if (q >= 'a' && q <= 'z') q = static_cast<char>(q - 'a' + 'A');
            if (p != q) return false;
        }
        return true;
    }
};

// ISO names in byte order.
struct TNameOrder {
    using is_transparent = void;
    static std::string_view Of(std::string_view s) { return s; }
    static std::string_view Of(const TFEntry* F) { return F->Name; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept { return Of(a) < Of(b); }
};

struct TDirIndex {
    TFEntry* Tail = nullptr;        // last entry of the list
    TFEntry* SortedTail = nullptr;  // last entry of the list's sorted front
    std::vector<TFEntry*> Pending;  // appended after SortedTail, not yet in place
    bool NeedFullSort = false;      // an entry changed its ISO name in place

    // Entries by stored long name (what FindEntry compares, and the exact
    // bytes that make a long name taken).
    std::unordered_multiset<TFEntry*, TFoldedName, TFoldedName> ByStored;
    std::set<TFEntry*, TNameOrder> ByName;  // ISO names, in sort order

    // What only names that clash need, made for the first of them.
    struct TClashes {
        // Upper-cased long name as it came -> entries, for the entries whose
        // stored name is not the one they came with (cut or given a tail):
        // with ByStored, how a file added again is recognised.
        std::unordered_multimap<std::string, TFEntry*> ByCame;
        // Name that was taken -> the ~N tail to try next for it (ISO and long names).
        std::unordered_map<std::string, int> NextShortTail;
        std::unordered_map<std::string, int> NextLongTail;
    };
    std::unique_ptr<TClashes> Clashes;
    TClashes& Clash() {
        if (!Clashes) Clashes = std::make_unique<TClashes>();
        return *Clashes;
    }
};

struct TTreeIndex {
    std::unordered_map<std::string_view, TDEntry*> Dirs;  // TDEntry.Path -> directory, root excluded
    // Directory made by the tree's additions -> its cleaned name as it came.
    std::unordered_map<const TDEntry*, std::string> DirNames;
    std::unordered_map<const TDEntry*, TDirIndex> PerDir;
    // Where a directory of PerDir keeps the head of its list -> the directory.
    std::unordered_map<TFEntry* const*, const TDEntry*> Lists;
    size_t Entries = 0;  // entries in the PerDir indexes
    // Long name before any cut or tail, of the entries whose stored name differs.
    std::unordered_map<const TFEntry*, std::string> Came;
};

// The index of the program's tables, made on first use.
TTreeIndex& TreeIndex();
