#pragma once
// The search itself, shared by the real and the in-memory file systems: each
// supplies a folder's names and the entry behind a name; the engine sorts,
// names the 8.3 alternates, applies the masks and keeps the search's state.
#include <cstdint>
#include <string>
#include <vector>

#include "win32/FileSearch.h"

namespace w32::detail {

struct Entry {
    bool dir = false;
    bool readOnly = false;  // the owner can't write
    int64_t size = 0;
    int64_t mtime = 0;      // POSIX time of the last write
    uint64_t dev = 0;
    uint64_t ino = 0;
};

class FolderSource {
public:
    virtual ~FolderSource() = default;
    // The names in a folder other than "." and "..", in any order; 0 or an errno value.
    virtual int Names(const std::string& folder, std::vector<std::string>& names) = 0;
    // The entry folder/name after following links ("." and ".." included); 0 or
    // an errno value, also for entries that are neither a file nor a folder.
    virtual int Stat(const std::string& folder, const std::string& name, Entry& e) = 0;
};

int FindFirstIn(FolderSource& src, const std::string& path, int32_t attr, TSearchRec& sr);
int FindNextIn(TSearchRec& sr);
void FindCloseIn(TSearchRec& sr);

}  // namespace w32::detail
