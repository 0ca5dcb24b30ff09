#pragma once
// Runs whole searches.
#include <cerrno>
#include <string>
#include <vector>

#include "win32/FileSearch.h"

namespace win32_test {

// Every entry a search yields, FindFirst to the end; rc gets FindFirst's result.
inline std::vector<w32::TSearchRec> Search(w32::IFileSystem& fs, const std::string& path,
                                           int32_t attr = w32::faAnyFile, int* rc = nullptr) {
    std::vector<w32::TSearchRec> out;
    w32::TSearchRec sr;
    int r = fs.FindFirst(path, attr, sr);
    if (rc) *rc = r;
    for (; r == 0; r = fs.FindNext(sr)) out.push_back(sr);
    fs.FindClose(sr);
    return out;
}

inline std::vector<std::string> Names(const std::vector<w32::TSearchRec>& recs) {
    std::vector<std::string> out;
    for (const auto& r : recs) out.push_back(r.Name);
    return out;
}

}  // namespace win32_test
