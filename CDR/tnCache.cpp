/*
 * Runs a background thread that copies the header stream and then the data of every source file,
 * in image order, into fixed-size sector blocks. The blocks wait in a deque guarded by FLock until
 * a writer thread takes them. Run checks the totals, queues the header and then the files, packing
 * data across file boundaries in FPartial. It then marks the cache primed and waits until the
 * writer has taken FRemaining bytes. The writer waits with WaitForPrimed or WaitForBlock and takes
 * blocks with ReadBlock or TakeBlock, and both sides signal each other through FChanged. Errors
 * are recorded once, by code, and Fail or StopSteps mark the cache finished.
 */
#include "CDR/tnCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "CDR/tnCDBC.h"
#include "CDR/tnISOLib.h"

std::atomic<bool> CacheWriting{false};
std::atomic<bool> CacheReading{false};

namespace {

constexpr auto kWait = std::chrono::milliseconds(10);
using TQueueLock = std::unique_lock<rt::TCriticalSection>;

// Maps levels 0 to 3 to thread priorities; any level above 3 also gives Normal.
rt::TThreadPriority PriorityOfLevel(uint8_t level) {
    switch (level) {
        case 0: return rt::TThreadPriority::Idle;
        case 1: return rt::TThreadPriority::Lowest;
        case 2: return rt::TThreadPriority::Lower;
        default: return rt::TThreadPriority::Normal;
    }
}

}  // namespace

bool CarriesSourceData(const TFEntry* E) {
    return !(E->Attr & 0x10) && !E->Imported && !E->SourcePath.empty() && E->Size > 0;
}

int OpenSourceFile(const std::string& Path, TFileId* Id) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // errno is set after close, so the caller sees EINVAL for a failed fstat or a non-regular
        // file whatever close did to it.
        errno = EINVAL;
        return -1;
    }
    if (Id) *Id = TFileId{st.st_dev, st.st_ino};
    return fd;
}

std::optional<TFileId> FileIdOf(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return TFileId{st.st_dev, st.st_ino};
}

std::optional<TFileId> FileIdOfPath(const std::string& Path) {
    struct stat st;
    if (::stat(Path.c_str(), &st) != 0) return std::nullopt;
    return TFileId{st.st_dev, st.st_ino};
}

// Loops over short reads and restarts on EINTR, so a count below n means end of file, never an
// interrupted read.
int64_t ReadFully(int fd, uint8_t* buf, int32_t n) {
    int64_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, static_cast<size_t>(n - got));
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += r;
    }
    return got;
}

int32_t ReadSectors(int fd, uint8_t* buf, int32_t n) {
    const int64_t got = ReadFully(fd, buf, n);
    if (got < 0) return -1;
    // The caller's buffer must hold span bytes: the padding past what was read is zeroed up to the
    // sector end, and so is all of a file that delivered nothing.
    const int32_t span = SectorCount(n) * 2048;
    std::memset(buf + got, 0, static_cast<size_t>(span - got));
    return span;
}

std::vector<TCacheSource> CacheSources() {
    std::vector<TCacheSource> out;
    const TImageTables& t = ImageTables();
    for (int d = 0; d < t.DirCount; ++d) {
        if (!t.DirEntries[d]) continue;
        for (const TFEntry* f = t.DirEntries[d]->Children; f; f = f->Next) {
            if (CarriesSourceData(f)) out.push_back({f->SourcePath, f->Size});
        }
    }
    return out;
}

int64_t CacheSourceBytes(const std::vector<TCacheSource>& Sources) {
    int64_t total = 0;
    // Widening to int64_t before the multiply keeps the sector count times 2048 from overflowing
    // int32.
    for (const auto& s : Sources) total += int64_t{SectorCount(s.Size)} * 2048;
    return total;
}

uint8_t CacheLevelOf(int32_t Queued, int32_t MaxBlocks) {
    // With MaxBlocks 16: Queued 0 to 3 gives 3, 4 to 7 gives 2, and 8 or more gives 1.
    return Queued < MaxBlocks / 4 ? 3 : Queued < MaxBlocks / 2 ? 2 : 1;
}

TCacheThread::TCacheThread(int32_t CacheSize, rt::TMemoryStream* Header, int64_t TotalBytes,
                           std::optional<TFileId> Image)
    : rt::TThread(true),
      FMaxBlocks(CacheSize / 65536),
      FRemaining(TotalBytes),
      FHeader(Header),
      FTotalBytes(TotalBytes),
      FSources(CacheSources()),
      FImage(Image) {
    // Kept equal to the priority set next, so SetLevel(2) makes no redundant SetPriority call.
    FPriority.store(2);
    SetPriority(rt::TThreadPriority::Lower);
    Start();
}

TCacheThread::~TCacheThread() {
    Stop();
    WaitFor();
    FreeQueue();
    CloseSource();
}

void TCacheThread::Execute() {
    try {
        Run();
    } catch (...) {
        // An unexpected failure (no memory for a block): end as stopped so that
        // neither the writer nor WriteImage waits for a cache that is gone.
        Fail(kWriteStopped);
    }
}

void TCacheThread::Run() {
    // Everything queued must add up to the total the writer expects: the
    // writer and this thread would otherwise wait for each other forever.
    const int64_t headerBytes = FHeader ? FHeader->Size() : 0;
    // A header of whole sectors keeps every block length, and the start of file data, on a sector
    // boundary.
    if (headerBytes % 2048 != 0 || headerBytes + CacheSourceBytes(FSources) != FTotalBytes) {
        Fail(kWriteStopped);
        return;
    }
    // Waits for room before opening the first file, without dropping to idle priority.
    if (QueueHeader() == TRun::Stopped || FullWait(false) == TRun::Stopped) {
        StopSteps();
        return;
    }
    for (const TCacheSource& src : FSources) {
        const TRun r = QueueFile(src);
        if (r == TRun::Failed) return;
        if (r == TRun::Stopped) {
            StopSteps();
            return;
        }
    }
    // The last file's tail sits in a part-filled block; FFill 0 means nothing of it is in use.
    if (FPartial) {
        if (FFill > 0) {
            TCacheBlock* last = FPartial;
            FPartial = nullptr;
            Append(last, FFill);
        } else {
            delete FPartial;
            FPartial = nullptr;
        }
    }
    CloseSource();
    TQueueLock lk(FLock);
    // Set here as well so a small image that never fills the queue still counts as primed.
    FPrimed.store(true);
    FChanged.notify_all();
    while (FRemaining > 0 && !FStop.load()) FChanged.wait_for(lk, kWait);
    if (FStop.load()) {
        lk.unlock();
        StopSteps();
        return;
    }
    FFinished.store(true);
    FChanged.notify_all();
}

// The header goes out within the bound like the file data, so it is never
// held twice: once in the stream, once in blocks.
TCacheThread::TRun TCacheThread::QueueHeader() {
    if (!FHeader) return TRun::Going;
    const uint8_t* p = FHeader->Memory();
    int64_t left = FHeader->Size();
    while (left > 0) {
        if (FStop.load()) return TRun::Stopped;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kCacheBlockBytes));
        auto* b = new TCacheBlock;
        std::memcpy(b->Data, p, static_cast<size_t>(n));
        Append(b, n);
        p += n;
        left -= n;
        // No wait after the last chunk; Run's own FullWait follows.
        if (left > 0 && FullWait(false) == TRun::Stopped) return TRun::Stopped;
    }
    // Frees the stream's memory once all of it sits in blocks.
    FHeader->Clear();
    return TRun::Going;
}

size_t TCacheThread::Append(TCacheBlock* Block, int32_t Length) {
    Block->Length = Length;
    size_t count;
    {
        TQueueLock lk(FLock);
        CacheWriting.store(true);
        FBlocks.push_back(Block);
        count = FBlocks.size();
        CacheWriting.store(false);
    }
    FChanged.notify_all();
    return count;
}

// With FMaxBlocks 128 the bound is 127; it is never below 1.
size_t TCacheThread::QueueBound() const { return static_cast<size_t>(std::max(1, FMaxBlocks - 1)); }

TCacheThread::TRun TCacheThread::FullWait(bool Idle) {
    const size_t bound = QueueBound();
    TQueueLock lk(FLock);
    bool idleSet = !Idle;
    // With Idle, the first pass drops to level 0 with the lock released, then loops; a full queue
    // also counts as primed.
    while (FBlocks.size() >= bound) {
        if (FStop.load()) return TRun::Stopped;
        if (!idleSet) {
            idleSet = true;
            lk.unlock();
            SetLevel(0);
            lk.lock();
            continue;
        }
        FPrimed.store(true);
        FChanged.notify_all();
        FChanged.wait_for(lk, kWait);
    }
    return FStop.load() ? TRun::Stopped : TRun::Going;
}

TCacheThread::TRun TCacheThread::QueueFile(const TCacheSource& Src) {
    {
        TQueueLock lk(FLock);
        // Under the lock because CurrentFile reads it from other threads.
        FCurrentFile = Src.Path;
    }
    CloseSource();
    FSourceFd = OpenSource(Src.Path);
    if (FSourceFd < 0) {
        Fail(kWriteSourceFailed);
        return TRun::Failed;
    }
    // Worth a call only for a file that is read in more than one piece.
    if (Src.Size > kCacheBlockBytes) (void)::posix_fadvise(FSourceFd, 0, 0, POSIX_FADV_SEQUENTIAL);
    int32_t remaining = Src.Size;
    while (remaining > 0) {
        if (!FPartial) {
            FPartial = new TCacheBlock;
            FFill = 0;
        }
        // n is limited to the room left in the block, so a file spans blocks and the next file
        // continues in the same one. Example: FFill 61440 and 10000 bytes remaining give n 2048.
        // Since every span is whole sectors and the block is 31 sectors, FFill stays a multiple of
        // 2048 and never passes the block.
        const int32_t n = std::min(remaining, kCacheBlockBytes - FFill);
        // A file that shrank since the layout still fills its sectors: zeros.
        const int32_t span = ReadSectors(FSourceFd, FPartial->Data + FFill, n);
        if (span < 0) {
            Fail(kWriteSourceFailed);
            return TRun::Failed;
        }
        FFill += span;
        remaining -= n;
        if (FStop.load()) return TRun::Stopped;
        if (FFill == kCacheBlockBytes) {
            TCacheBlock* full = FPartial;
            FPartial = nullptr;
            const auto c = static_cast<int32_t>(Append(full, FFill));
            FFill = 0;
            // The level follows the queue length right after this append.
            SetLevel(CacheLevelOf(c, FMaxBlocks));
            if (FullWait(true) == TRun::Stopped) return TRun::Stopped;
        }
    }
    return TRun::Going;
}

void TCacheThread::SetLevel(uint8_t Level) {
    // Skips the SetPriority call when the level has not changed.
    if (FPriority.load() == Level) return;
    FPriority.store(Level);
    SetPriority(PriorityOfLevel(Level));
}

void TCacheThread::Fail(uint8_t Code) {
    {
        TQueueLock lk(FLock);
        // Only the first error code sticks; the later FFinished still wakes waiters.
        SetError(Code);
        delete FPartial;  // the data in it is not queued
        FPartial = nullptr;
        FFinished.store(true);
    }
    FChanged.notify_all();
    CloseSource();
}

void TCacheThread::StopSteps() {
    // Drops every queued block and the partial one before the stop is recorded.
    FreeQueue();
    {
        TQueueLock lk(FLock);
        SetError(kWriteStopped);
        FFinished.store(true);
    }
    FChanged.notify_all();
    CloseSource();
}

int TCacheThread::OpenSource(const std::string& Path) {
    // Holding FImageMutex keeps OpenImageFile from recording the image between this open and the
    // comparison.
    std::lock_guard<std::mutex> lock(FImageMutex);
    TFileId id;
    const int fd = OpenSourceFile(Path, &id);
    // Reading the file being written would put the image into itself.
    if (fd >= 0 && FImage && id == *FImage) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int TCacheThread::OpenImageFile(const std::function<int()>& Open) {
    std::lock_guard<std::mutex> lock(FImageMutex);
    const int fd = Open();
    // From here on OpenSource rejects any source with this device and inode.
    if (fd >= 0) FImage = FileIdOf(fd);
    return fd;
}

void TCacheThread::CloseSource() {
    if (FSourceFd >= 0) ::close(FSourceFd);
    FSourceFd = -1;
}

int32_t TCacheThread::ReadBlock(uint8_t* Buffer) {
    int32_t n;
    std::unique_ptr<TCacheBlock> b = TakeBlock(n);
    // Copies only the used length; the block is freed when b leaves scope.
    if (b) std::memcpy(Buffer, b->Data, static_cast<size_t>(n));
    return n;
}

std::unique_ptr<TCacheBlock> TCacheThread::TakeBlock(int32_t& Length) {
    std::unique_ptr<TCacheBlock> b;
    bool wake;
    {
        // Looking for a block and taking it happen under one lock.
        TQueueLock lk(FLock);
        if (FStop.load() || FBlocks.empty()) {
            // 0 tells the writer no more data will come; -1 tells it to wait and ask again.
            Length = FStop.load() || FFinished.load() ? 0 : -1;
            return nullptr;
        }
        CacheReading.store(true);
        b.reset(FBlocks.front());
        FBlocks.pop_front();
        FRemaining -= b->Length;
        CacheReading.store(false);
        // A full cache is woken once a quarter of the queue has gone, not for
        // every block: it then reads ahead several blocks in one go. It looks
        // again on its own every 10 ms, so it never waits longer than that.
        const size_t bound = QueueBound();
        // With bound 127 the cache is woken once at most 96 blocks remain; it is also woken when
        // the last bytes are taken, so Run's end wait returns.
        wake = FBlocks.size() + std::max<size_t>(1, bound / 4) <= bound || FRemaining <= 0;
    }
    if (wake) FChanged.notify_all();
    Length = b->Length;
    return b;
}

void TCacheThread::WaitForBlock(int TimeoutMs) {
    TQueueLock lk(FLock);
    // Returns on the condition or the timeout without a result; the caller asks ReadBlock again.
    FChanged.wait_for(lk, std::chrono::milliseconds(TimeoutMs),
                      [&] { return !FBlocks.empty() || FFinished.load() || FStop.load(); });
}

void TCacheThread::WaitForPrimed(int TimeoutMs) {
    TQueueLock lk(FLock);
    FChanged.wait_for(lk, std::chrono::milliseconds(TimeoutMs),
                      [&] { return FPrimed.load() || FError.load() != 0 || FFinished.load(); });
}

void TCacheThread::Stop() {
    {
        TQueueLock lk(FLock);
        // Stored under the lock so a waiter cannot miss it between its check and its wait.
        FStop.store(true);
    }
    FChanged.notify_all();
}

void TCacheThread::FreeQueue() {
    TQueueLock lk(FLock);
    for (TCacheBlock* b : FBlocks) delete b;
    FBlocks.clear();
    delete FPartial;
    FPartial = nullptr;
}

bool TCacheThread::SetError(uint8_t Code) {
    uint8_t none = 0;
    // Exchanges only from 0, so the first code set wins and later calls return false.
    return FError.compare_exchange_strong(none, Code);
}

std::string TCacheThread::CurrentFile() {
    TQueueLock lk(FLock);
    return FCurrentFile;
}

int32_t TCacheThread::QueueCount() {
    TQueueLock lk(FLock);
    return static_cast<int32_t>(FBlocks.size());
}
