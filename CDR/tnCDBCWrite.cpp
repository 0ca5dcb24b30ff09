// The image writer: the synchronous path, and the threaded path of the block
// cache and the writer thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "CDR/tnCDBC.h"
#include "CDR/tnCache.h"
#include "runtime/Exceptions.h"
#include "runtime/Threads.h"

namespace {

// The burner whose threaded write runs, and whether its OnWriteDone handler
// is running: one image at a time in the program.
std::atomic<const TTarnelBurner*> g_runningBurner{nullptr};
std::atomic<bool> g_inWriteDone{false};
// Set once the writer's OnWriteDone handler has returned: the writer only
// releases its cache then, and calls nothing on the main thread any more.
std::atomic<bool> g_writeFinishing{false};

struct TInWriteDone {
    TInWriteDone() { g_inWriteDone.store(true); }
    ~TInWriteDone() { g_inWriteDone.store(false); }
};

bool WriteAll(int fd, const uint8_t* buf, size_t n) {
    while (n > 0) {
        const ssize_t r = ::write(fd, buf, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

std::string ErrnoText() { return std::strerror(errno); }

// Closes a descriptor unless it was handed back.
struct TFd {
    int fd = -1;
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
    int Release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

int CreateImageFile(const std::string& FileName) {
    return ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool IsRegularFile(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// A write that ends early gives back the disk space reserved past what it wrote.
void ReleaseUnwritten(int fd, int64_t Written) {
    if (IsRegularFile(fd)) (void)::ftruncate(fd, static_cast<off_t>(Written));
}

// Removes a broken image while its name still names the file that was
// written: a device, or a file put in its place meanwhile, stays.
void RemoveImageFile(const std::string& FileName, const std::optional<TFileId>& Written) {
    struct stat st;
    if (!Written || ::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (TFileId{st.st_dev, st.st_ino} == *Written) (void)::unlink(FileName.c_str());
}

}  // namespace

// The synchronous path's output: the file data gathered into whole blocks,
// as the cache hands them over, so that small files share a write and large
// ones take a block per write.
struct TImageOut {
    explicit TImageOut(int Fd) : fd(Fd), block(new TCacheBlock) {}
    void Flush() {
        if (fill > 0 && !WriteAll(fd, block->Data, static_cast<size_t>(fill)))
            throw rt::EStreamError("Error writing the image file. " + ErrnoText());
        fill = 0;
    }
    int fd;
    std::unique_ptr<TCacheBlock> block;
    int32_t fill = 0;
};

TWriteThreads::TWriteThreads() = default;

TWriteThreads::~TWriteThreads() { End(); }

void TWriteThreads::End() {
    Destroying.store(true);
    if (Writer) {
        Writer->StopCache();
        Writer->WaitFor();
        Writer.reset();
    }
    Cache.reset();
}

bool TTarnelBurner::WriteRunning() const { return g_runningBurner.load() != nullptr; }

void TTarnelBurner::CheckNoWriteRunning(const char* What, bool AllowInWriteDone) const {
    if (!WriteRunning()) return;
    if (AllowInWriteDone && g_inWriteDone.load()) return;
    // A write whose end has been reported is over for its caller: wait for
    // its last steps instead of refusing (joining can't deadlock then).
    if (g_writeFinishing.load() && rt::IsMainThread()) {
        if (const TTarnelBurner* running = g_runningBurner.load(); running && running->FWrite.Writer)
            running->FWrite.Writer->WaitFor();
        if (!WriteRunning()) return;
    }
    throw rt::Exception(std::string(What) + " is not possible while an image is being written");
}

void TTarnelBurner::JoinWriter() {
    if (!FWrite.Writer) return;
    FWrite.Writer->WaitFor();
    FWrite.Writer.reset();
}

void TTarnelBurner::CheckHeader() const {
    // The header must be the one the layout made for the tree as it stands:
    // a threaded write empties it, so a second write needs a new layout.
    const int64_t headerBytes = FHeader.Size();
    const int64_t expectedHeader = int64_t{FFirstFilePos} - int64_t{FStartSector} * 2048;
    if (headerBytes == 0 || headerBytes != expectedHeader ||
        FSectorsToWrite * 2048 != headerBytes + CacheSourceBytes(CacheSources()))
        throw rt::Exception("The image header does not match the layout: lay the image out again");
}

int32_t TTarnelBurner::WriteImage(const std::string& FileName, bool Synchronous) {
    CheckNoWriteRunning("WriteImage");
    JoinWriter();
    CheckHeader();
    if (Synchronous) return WriteImageFile(FileName);
    ISOFileName = FileName;
    StartThreadedWrite(true);
    return -1;
}

int32_t TTarnelBurner::WriteDisc(TDEntry* ImportDir) {
    if (!ASPIInitialized())
        throw rt::Exception("No disc can be written: neither an ASPI layer nor the SCSI pass-through is loaded");
    if (HaId == 254) throw rt::Exception("No disc can be written: no drive is selected");
    if (Erasing.load()) throw rt::Exception("No disc can be written while the disc is being erased");
    CheckNoWriteRunning("Writing a disc");
    JoinWriter();
    PrepareImage(false, ImportDir);
    CheckHeader();
    StartThreadedWrite(false);
    return -1;
}

void TTarnelBurner::StartThreadedWrite(bool ToFile) {
    g_writeFinishing.store(false);
    g_runningBurner.store(this);
    struct TEnd {
        TTarnelBurner* b;
        bool writerStarted = false;
        ~TEnd() {
            if (writerStarted) return;
            b->FWrite.Cache.reset();
            g_runningBurner.store(nullptr);
        }
    } end{this};

    FWrite.Cache = std::make_unique<TCacheThread>(CacheSize(), &FHeader, FSectorsToWrite * 2048,
                                                  ToFile ? FileIdOfPath(ISOFileName) : std::nullopt);
    TCacheThread& cache = *FWrite.Cache;
    for (;;) {
        if (cache.Primed()) {
            StartWriter(ToFile);
            end.writerStarted = true;
            return;
        }
        if (cache.Error() != 0) {
            // Failed before it was primed: no writer, the output untouched.
            cache.WaitFor();
            SetCurrentFile(cache.CurrentFile());
            const uint8_t code = cache.Error();
            if (OnWriteDone) {
                TInWriteDone inHandler;
                OnWriteDone(this, code);
            }
            return;
        }
        cache.WaitForPrimed(100);
    }
}

bool TTarnelBurner::StartWriter(bool ToFile) {
    if (!FWrite.Cache) throw rt::Exception("StartWriter needs a running image cache");
    auto writer = std::make_unique<TThWrite>(this, std::move(FWrite.Cache), ToFile);
    writer->SetPriority(rt::TThreadPriority::TimeCritical);
    writer->FSectors = FEndSector - static_cast<int32_t>(FStartSector);
    writer->FToFile = ToFile;
    FWrite.Writer = std::move(writer);
    // No other thread sends to the drive until the writer is done with it.
    if (!ToFile) ReserveDevice();
    FWrite.Writer->Start();
    return true;
}

int32_t TTarnelBurner::WriteImageFile(const std::string& FileName) {
    TFd out;
    out.fd = CreateImageFile(FileName);
    if (out.fd < 0)
        throw rt::EStreamError("Cannot create file \"" + FileName + "\". " + ErrnoText());
    // A failure from here on leaves no partial image under the name.
    struct TRemoveUnlessDone {
        const std::string& name;
        std::optional<TFileId> id;
        bool done = false;
        ~TRemoveUnlessDone() {
            if (!done) RemoveImageFile(name, id);
        }
    } remove{FileName, FileIdOf(out.fd)};
    if (!WriteAll(out.fd, FHeader.Memory(), static_cast<size_t>(FHeader.Size())))
        throw rt::EStreamError("Error writing file \"" + FileName + "\". " + ErrnoText());
    AppendAllFiles(out.fd);
    if (::close(out.Release()) != 0)
        throw rt::EStreamError("Error closing file \"" + FileName + "\". " + ErrnoText());
    remove.done = true;
    return 1;
}

void TTarnelBurner::AppendAllFiles(int ImageFd) {
    const TImageTables& t = ImageTables();
    TImageOut out(ImageFd);
    for (int d = 0; d < t.DirCount; ++d)
        if (t.DirEntries[d]) AppendDirFiles(t.DirEntries[d]->Children, out);
    out.Flush();
}

void TTarnelBurner::AppendDirFiles(TFEntry* Head, TImageOut& Out) {
    const std::optional<TFileId> image = FileIdOf(Out.fd);
    for (TFEntry* f = Head; f; f = f->Next) {
        // Entries of a previous session hold no data here.
        if (!CarriesSourceData(f)) continue;
        TFd src;
        TFileId id;
        src.fd = OpenSourceFile(f->SourcePath, &id);
        if (src.fd < 0)
            throw rt::EStreamError("Cannot open file \"" + f->SourcePath + "\". " + ErrnoText());
        if (image && id == *image)
            throw rt::EStreamError("Cannot read file \"" + f->SourcePath +
                                   "\": it is the image file being written");
        int32_t left = f->Size;
        while (left > 0) {
            if (Out.fill == kCacheBlockBytes) Out.Flush();
            const int32_t want = std::min(left, kCacheBlockBytes - Out.fill);
            // A file that shrank since the layout leaves zeros in its sectors.
            const int32_t span = ReadSectors(src.fd, Out.block->Data + Out.fill, want);
            if (span < 0)
                throw rt::EStreamError("Error reading file \"" + f->SourcePath + "\". " + ErrnoText());
            Out.fill += span;
            left -= want;
        }
    }
}

// ---- the writer thread ----

TThWrite::TThWrite(TTarnelBurner* Burner, std::unique_ptr<TCacheThread> Cache, bool ToFile)
    : rt::TThread(true),
      FToFile(ToFile),
      FBurner(Burner),
      FFileName(Burner->ISOFileName),
      FCache(std::move(Cache)) {}

TThWrite::~TThWrite() {
    StopCache();
    WaitFor();
}

void TThWrite::StopCache() {
    std::lock_guard<std::mutex> lock(FCacheMutex);
    if (FCache) FCache->Stop();
}

bool TThWrite::FailImage() {
    const bool first = FCache->SetError(kWriteImageFailed);
    FCache->Stop();
    return first;
}

void TThWrite::Execute() {
    FBurner->FBytesWritten.store(0);
    bool imageFailed = false;
    int fd = -1;
    if (FToFile) {
        fd = FCache->OpenImageFile([this] { return CreateImageFile(FFileName); });
        if (fd < 0) imageFailed = FailImage();
        // Reserve the image's blocks up front (its size grows only as it is
        // written); a file system or device that can't is written as it comes.
        else if (FSectors > 0)
            (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(FSectors) * 2048);
    } else {
        struct TOwner {
            TSCSIDevice& d;
            explicit TOwner(TSCSIDevice& dev) : d(dev) { d.ClaimDevice(); }
            ~TOwner() { d.ReleaseDevice(); }
        } owner(*FBurner);
        try {
            PrepareDisc();
            WriteDiscBlocks();
            FinishDisc();
        } catch (...) {
            // Nothing expected throws here; the write still ends and reports.
            FCache->SetError(kWriteDiscFailed);
            FCache->Stop();
            if (!FHandlerError) FHandlerError = std::current_exception();
        }
    }
    if (fd >= 0) {
        const std::optional<TFileId> image = FileIdOf(fd);
        int64_t written = 0;
        WriteBlocks(fd, imageFailed, written);
        // The code is final once the cache has ended (a stop sets it then).
        FCache->WaitFor();
        bool endedEarly = FCache->Error() != 0;
        if (endedEarly) ReleaseUnwritten(fd, written);
        if (::close(fd) != 0 && !imageFailed) {
            imageFailed = FailImage();
            endedEarly = true;
        }
        if (endedEarly) RemoveImageFile(FFileName, image);
    }
    Complete(imageFailed);
}

void TThWrite::DrainCache(const std::function<bool(uint8_t* Data, int32_t n)>& Put) {
    TCacheThread& cache = *FCache;
    int32_t n;
    std::unique_ptr<TCacheBlock> block = cache.TakeBlock(n);
    while (n != 0) {
        FBurner->SetCurrentFile(cache.CurrentFile());
        if (n != -1 && !Put(block->Data, n)) return;
        block = cache.TakeBlock(n);
        while (n == -1) {
            cache.WaitForBlock(20);
            block = cache.TakeBlock(n);
        }
    }
}

void TThWrite::WriteBlocks(int Fd, bool& ImageFailed, int64_t& Written) {
    DrainCache([&](uint8_t* Data, int32_t n) {
        FBurner->FBytesWritten.fetch_add(n);
        if (!WriteAll(Fd, Data, static_cast<size_t>(n))) {
            ImageFailed = FailImage();
            return false;
        }
        Written += n;
        return true;
    });
}

void TThWrite::Complete(bool ImageFailed) {
    FCache->WaitFor();
    FBurner->SetCurrentFile(ImageFailed ? FFileName : FCache->CurrentFile());
    const uint8_t code = FCache->Error();
    std::exception_ptr handlerError;
    if (!FBurner->FWrite.Destroying.load()) {
        try {
            // Refused once the dispatcher has shut down: the write still ends.
            Synchronize([this, code] {
                // Marked on the main thread, before it can start anything new.
                struct TFinishing {
                    ~TFinishing() { g_writeFinishing.store(true); }
                } finishing;
                if (!FBurner->OnWriteDone) return;
                TInWriteDone inHandler;
                FBurner->OnWriteDone(this, code);
            });
        } catch (...) {
            handlerError = std::current_exception();
        }
    }
    g_writeFinishing.store(true);
    {
        std::lock_guard<std::mutex> lock(FCacheMutex);
        FCache.reset();
    }
    FBurner->SetCurrentFile("");
    g_runningBurner.store(nullptr);
    // The thread frame keeps the handler's message (FatalMessage).
    if (FHandlerError) std::rethrow_exception(FHandlerError);
    if (handlerError) std::rethrow_exception(handlerError);
}
