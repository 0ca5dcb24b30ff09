#pragma once
// The lookup index of the image tree: directories by path, entries by long
// and by ISO name, and where each list ends, so that lookups and appends
// don't walk the tables or the lists.
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CDR/tnISOLib.h"

struct TDirIndex {
    TFEntry* Tail = nullptr;        // last entry of the list
    TFEntry* SortedTail = nullptr;  // last entry of the list's sorted front
    std::vector<TFEntry*> Pending;  // appended after SortedTail, not yet in place
    bool NeedFullSort = false;      // an entry changed its ISO name in place

    // Upper-cased long name as it came (before any cut or tail) -> entries:
    // how a file added again is recognised.
    std::unordered_multimap<std::string, TFEntry*> ByLong;
    // Upper-cased stored long name -> entries: what FindEntry compares.
    std::unordered_multimap<std::string, TFEntry*> ByStored;
    std::unordered_set<std::string> LongNames;  // stored long names, exact bytes
    std::map<std::string, TFEntry*> ByName;     // ISO names, in sort order
    // Name that was taken -> the ~N tail to try next for it (ISO and long names).
    std::unordered_map<std::string, int> NextShortTail;
    std::unordered_map<std::string, int> NextLongTail;
};

struct TTreeIndex {
    struct EntryInfo {
        TDEntry* Owner;          // the directory whose list holds the entry
        std::string LongAsCame;  // its long name before any cut or tail
    };
    std::unordered_map<std::string, TDEntry*> Dirs;  // TDEntry.Path -> directory, root excluded
    // Directory made by the tree's additions -> its cleaned name as it came.
    std::unordered_map<const TDEntry*, std::string> DirNames;
    std::unordered_map<const TDEntry*, TDirIndex> PerDir;
    std::unordered_map<const TFEntry*, EntryInfo> Entries;
};

// The index of the program's tables, made on first use.
TTreeIndex& TreeIndex();
