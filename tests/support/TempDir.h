#pragma once
// Temporary folders and files for fixtures.
#include <cstdint>
#include <string>
#include <vector>

namespace vt_test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + rel
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Writes bytes to a file, making its folders; raises on failure.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFile(const std::string& path, const std::string& text);
// Bytes 0..n-1 of a repeatable pseudo-random pattern seeded by seed.
std::vector<uint8_t> PatternBytes(size_t n, uint32_t seed);
std::vector<uint8_t> ReadFile(const std::string& path);
void MakeDirs(const std::string& path);

}  // namespace vt_test
