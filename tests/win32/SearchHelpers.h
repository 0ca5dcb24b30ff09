#pragma once
// Runs whole searches and sets the time zone for a test.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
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

// Sets TZ for the life of the object and puts the old value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (old_) setenv("TZ", old_->c_str(), 1); else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

}  // namespace win32_test
