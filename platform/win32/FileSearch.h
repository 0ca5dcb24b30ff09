#pragma once
// The file search of the platform (first, next, close), on POSIX file systems,
// behind an interface so tests can use an in-memory file system.
//
// A search path is a folder and a last component: with wildcards ('*', '?',
// matched case-insensitively as Windows does; "*.*" and "*" match every name)
// it lists the folder; without, it finds that one entry. Entries come in name
// order (byte order of the names), so images are reproducible. "." and ".."
// are reported for a listing of a folder, as Windows does.
//
// Symbolic links are followed; dangling links, FIFOs, sockets and device
// nodes are never reported.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace w32 {

constexpr int32_t faReadOnly = 0x01;
constexpr int32_t faHidden = 0x02;
constexpr int32_t faSysFile = 0x04;
constexpr int32_t faVolumeID = 0x08;
constexpr int32_t faDirectory = 0x10;
constexpr int32_t faArchive = 0x20;
constexpr int32_t faAnyFile = 0x3F;

struct TSearchRec {
    int32_t Time = 0;      // DOS date-time of the last write, local, clamped to 1980-2107
    int32_t Size = 0;      // low 32 bits of the size, as a signed count
    int64_t Size64 = 0;    // the true size
    int32_t Attr = 0;      // 16 folder, 2 name begins with '.', 1 owner can't write, 32 file
    std::string Name;      // the long name, raw bytes as the file system has them
    // The 8.3 alternate name, zero-filled; all zeros when Name is itself a
    // valid 8.3 name. "BASIS~N.EXT", unique within its folder.
    char AlternateFileName[14] = {};
    uint64_t Dev = 0;      // device and inode of the entry (after following links)
    uint64_t Ino = 0;

    std::string AlternateName() const;  // AlternateFileName up to its first zero
    std::shared_ptr<void> FindHandle;   // the search's own state
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    // 0 when an entry was found, else an errno value (ENOENT at the end).
    // Attr is the attribute mask: entries with attributes other than
    // faReadOnly and faArchive outside it are passed over.
    virtual int FindFirst(const std::string& path, int32_t attr, TSearchRec& sr) = 0;
    virtual int FindNext(TSearchRec& sr) = 0;
    virtual void FindClose(TSearchRec& sr) = 0;
};

// The file system the engine searches: the real one unless a test set another.
IFileSystem& FileSystem();
// nullptr restores the real file system.
void SetFileSystem(IFileSystem* fs);

// Windows-style wildcard match, case-insensitive in ASCII.
bool MatchesMask(const std::string& name, const std::string& mask);
// True when name is a valid 8.3 short name as it stands (no alternate needed).
bool IsValidShortName(const std::string& name);
// The alternate names of a folder's names, in the same order ("" where none is needed).
std::vector<std::string> AlternateNames(const std::vector<std::string>& sortedNames);
// DOS date-time of a POSIX time, in local time, clamped to 1980-01-01 .. 2107-12-31.
int32_t DosDateTime(int64_t unixTime);

// An in-memory file system. Paths are absolute with '/' separators.
class MemoryFileSystem : public IFileSystem {
public:
    MemoryFileSystem();
    ~MemoryFileSystem() override;
    // Makes the folders of the path as needed.
    void AddDir(const std::string& path, int64_t mtime = 315532800);
    void AddFile(const std::string& path, int64_t size, int64_t mtime = 315532800,
                 bool readOnly = false);
    int FindFirst(const std::string& path, int32_t attr, TSearchRec& sr) override;
    int FindNext(TSearchRec& sr) override;
    void FindClose(TSearchRec& sr) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct TIME_ZONE_INFORMATION {
    int32_t Bias = 0;          // minutes: UTC = local time + Bias
    int32_t StandardBias = 0;
    int32_t DaylightBias = 0;
};
constexpr uint32_t TIME_ZONE_ID_UNKNOWN = 0;
constexpr uint32_t TIME_ZONE_ID_STANDARD = 1;
constexpr uint32_t TIME_ZONE_ID_DAYLIGHT = 2;
// Bias of the local standard time (without daylight saving).
uint32_t GetTimeZoneInformation(TIME_ZONE_INFORMATION& tzi);

}  // namespace w32
