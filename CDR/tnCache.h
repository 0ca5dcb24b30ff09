#pragma once
// The read-ahead block cache between a laid-out image and its writer: a
// thread that queues the header stream and then the data of every source
// file of the tree, in image order, in blocks of 31 sectors.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "runtime/Classes.h"
#include "runtime/Threads.h"

constexpr int32_t kCacheBlockBytes = 63488;  // 31 sectors

struct TCacheBlock {
    uint8_t Data[kCacheBlockBytes];
    int32_t Length;  // bytes of Data in use from the start, whole sectors
};

// Busy flags of the block queue; each is set only while its side holds the
// queue lock (the cache appending, the writer taking).
extern std::atomic<bool> CacheWriting;
extern std::atomic<bool> CacheReading;

struct TFEntry;

// True for an entry whose data the image carries from a source file: not a
// subdirectory, not of a previous session, with a source and a size.
bool CarriesSourceData(const TFEntry* E);

// A file as the file system knows it: its device and inode.
struct TFileId {
    dev_t Dev = 0;
    ino_t Ino = 0;
    bool operator==(const TFileId&) const = default;
};

// Opens a source file for reading: non-blocking and regular files only, so a
// FIFO or a device cannot hang the copy. -1 with errno set otherwise. Id, if
// given, receives the file opened.
int OpenSourceFile(const std::string& Path, TFileId* Id = nullptr);

// The file an open descriptor or a path names; none when it can't be found.
std::optional<TFileId> FileIdOf(int fd);
std::optional<TFileId> FileIdOfPath(const std::string& Path);

// Reads up to n bytes; returns the count delivered (short at end of file) or
// -1 on a read error (errno set).
int64_t ReadFully(int fd, uint8_t* buf, int32_t n);
// Reads n bytes into buf and zeroes the rest of the sectors they take, and
// whatever a file that has shrunk no longer delivers. Returns the bytes
// taken (whole sectors) or -1 on a read error (errno set).
int32_t ReadSectors(int fd, uint8_t* buf, int32_t n);

// One source file whose data follows the header. Path is the tree's own
// string: the tree does not change while an image is written.
struct TCacheSource {
    const std::string& Path;
    int32_t Size = 0;
};

// The files whose data the image carries, in image order: directories in
// table order, entries in list order, skipping subdirectories, entries
// without a source and empty files.
std::vector<TCacheSource> CacheSources();
// Bytes the sources take in the image (each rounded up to whole sectors).
int64_t CacheSourceBytes(const std::vector<TCacheSource>& Sources);

// The cache thread's priority level for a queue of Queued blocks against its
// bound: normal (3) below a quarter of it, below normal (2) below half,
// lowest (1) above; idle (0) is for the full wait.
uint8_t CacheLevelOf(int32_t Queued, int32_t MaxBlocks);

class TCacheThread : public rt::TThread {
public:
    // Takes the list of source files from the tree on the calling thread and
    // starts the thread. Header is the burner's stream: not owned, emptied
    // once queued. Image is the image file as it exists now: a source that is
    // this file fails the write.
    TCacheThread(int32_t CacheSize, rt::TMemoryStream* Header, int64_t TotalBytes,
                 std::optional<TFileId> Image = std::nullopt);
    // Stops the thread if it still runs, joins it and frees the queue.
    ~TCacheThread() override;

    // Copies the oldest block to Buffer (at least 63488 bytes) and frees it.
    // Returns its length; 0 at the end of data or after a stop; -1 when no
    // block is ready yet.
    int32_t ReadBlock(uint8_t* Buffer);
    // ReadBlock without the copy: hands the oldest block over (nullptr with
    // Length 0 or -1 as ReadBlock answers).
    std::unique_ptr<TCacheBlock> TakeBlock(int32_t& Length);
    // Waits at most TimeoutMs for a block, the end or a stop (what makes
    // ReadBlock answer something other than -1).
    void WaitForBlock(int TimeoutMs);
    // Waits at most TimeoutMs until the cache is primed or has an error.
    void WaitForPrimed(int TimeoutMs);
    void Stop();
    // Opens the image file through Open while no source is being opened; from
    // then on a source that is this file fails the write. Returns Open's result.
    int OpenImageFile(const std::function<int()>& Open);
    void Lock() { FLock.Enter(); }
    void Unlock() { FLock.Leave(); }
    // Frees every block still queued. Only once the thread has ended and no
    // writer asks for blocks any more.
    void FreeQueue();

    // Sets the error code unless one is already set; true when this call set it.
    bool SetError(uint8_t Code);
    uint8_t Error() const { return FError.load(); }
    bool Primed() const { return FPrimed.load(); }
    bool Finished() const { return FFinished.load(); }
    bool Stopped() const { return FStop.load(); }
    std::string CurrentFile();
    int32_t MaxBlocks() const { return FMaxBlocks; }
    int32_t QueueCount();
    uint8_t PriorityLevel() const { return FPriority.load(); }

protected:
    void Execute() override;

private:
    enum class TRun { Going, Stopped, Failed };
    void Run();
    TRun QueueHeader();
    // The queue length at which the cache waits for the writer.
    size_t QueueBound() const;
    TRun FullWait(bool Idle);
    TRun QueueFile(const TCacheSource& Src);
    size_t Append(TCacheBlock* Block, int32_t Length);
    void SetLevel(uint8_t Level);
    void Fail(uint8_t Code);
    void StopSteps();
    void CloseSource();
    // Opens a source; -1 also for the image file itself.
    int OpenSource(const std::string& Path);

    std::deque<TCacheBlock*> FBlocks;
    rt::TCriticalSection FLock;
    std::condition_variable_any FChanged;  // signalled on append, take, stop and end
    int32_t FMaxBlocks = 0;
    std::atomic<uint8_t> FPriority{3};
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FPrimed{false};
    std::string FCurrentFile;
    std::atomic<uint8_t> FError{0};
    int64_t FRemaining = 0;
    rt::TMemoryStream* FHeader = nullptr;
    int64_t FTotalBytes = 0;
    std::vector<TCacheSource> FSources;
    int FSourceFd = -1;
    std::mutex FImageMutex;  // a source is opened, or the image file, not both at once
    std::optional<TFileId> FImage;
    TCacheBlock* FPartial = nullptr;  // the block being filled
    int32_t FFill = 0;                // bytes of FPartial in use
};
