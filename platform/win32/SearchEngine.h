#pragma once
// The search itself, shared by the real and the in-memory file systems: each
// supplies a folder's names and the entry behind a name; the engine sorts,
// names the 8.3 alternates, applies the masks and keeps the search's state.
#include <cstdint>
#include <memory>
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

// One folder being listed: the entries behind its names.
class FolderListing {
public:
    virtual ~FolderListing() = default;
    // As FolderSource::Stat, for a name in the listed folder.
    virtual int Stat(const std::string& name, Entry& e) = 0;
};

class FolderSource {
public:
    virtual ~FolderSource() = default;
    // The names in a folder other than "." and "..", in any order; 0 or an errno value.
    virtual int Names(const std::string& folder, std::vector<std::string>& names) = 0;
    // The entry folder/name after following links ("." and ".." included); 0 or
    // an errno value, also for entries that are neither a file nor a folder.
    virtual int Stat(const std::string& folder, const std::string& name, Entry& e) = 0;
    // Names, and the listing that finds the entries of that folder; nullptr
    // with rc set when the folder can't be read. By default Names and Stat.
    virtual std::unique_ptr<FolderListing> List(const std::string& folder,
                                                std::vector<std::string>& names, int& rc);
};

int FindFirstIn(FolderSource& src, const std::string& path, int32_t attr, TSearchRec& sr);
int FindNextIn(TSearchRec& sr);
void FindCloseIn(TSearchRec& sr);

}  // namespace w32::detail
