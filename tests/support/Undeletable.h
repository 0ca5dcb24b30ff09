#pragma once
// Makes a file that its folder's owner cannot delete: immutable when the test
// runs as root (which ignores permissions), else its folder made read-only.
// The guard undoes it, so the temporary folder can be removed.
#include <string>

namespace vt_test {

class Undeletable {
public:
    explicit Undeletable(const std::string& file);
    ~Undeletable();
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;
    // False when the file system offers neither way (the test should skip).
    bool ok() const { return ok_; }

private:
    std::string file_;
    std::string folder_;
    bool immutable_ = false;
    bool ok_ = false;
};

}  // namespace vt_test
