// The image writer on a header stream made here: both paths of WriteImage,
// the completion event, failures of sources and of the image file, the
// one-write-at-a-time rule and the threads' ends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <thread>

#include "WriterFixture.h"
#include "runtime/Exceptions.h"

namespace {

using vt_test::PatternBytes;
using vt_test::ReadFile;
using Bytes = std::vector<uint8_t>;

// Two MiB, the smallest cache used here: the sources and headers of the cases that use it are
// larger, so the cache must refill while the writer drains it.
constexpr int32_t kSmallCache = 2097152;

// Adds to the fixture a hand-made layout, so the writer can be tested without PrepareImage; the
// tests call Layout after adding sources and before any WriteImage.
class Writer : public vt_test::WriterFixture {
protected:
    // Lays the tree out behind a header of `sectors` pattern sectors, as the
    // layout would for an image file; returns the image it describes.
    Bytes Layout(int sectors, bool expected = true) {
        TTarnelBurner& b = B();
        // Clear first: Layout runs again on the same burner in the repeated-build test, and old
        // header bytes would shift every file.
        b.FHeader.Clear();
        const Bytes h = PatternBytes(static_cast<size_t>(sectors) * 2048, 77);
        b.FHeader.Write(h.data(), h.size());
        // The expected image is the header followed by each source in the order of CacheSources,
        // padded with zeros to whole sectors.
        Bytes image = h;
        int32_t fileSectors = 0;
        for (const TCacheSource& s : CacheSources()) {
            fileSectors += SectorCount(s.Size);
            // Sparse sources of hundreds of MiB are never read into memory: with expected false
            // the sectors are still counted, but the returned bytes are only the header.
            if (!expected) continue;
            Bytes data = ReadFile(s.Path);
            // Padding with zeros reproduces the tail of the last sector of each file, which the
            // writer fills with zeros.
            data.resize(static_cast<size_t>(SectorCount(s.Size)) * 2048, 0);
            image.insert(image.end(), data.begin(), data.end());
        }
        // The image starts at sector 0, so the first file begins right after the header: 20 header
        // sectors give FFirstFilePos 40960.
        b.FStartSector = 0;
        b.FFirstFilePos = sectors * 2048;
        b.FFileSectors = fileSectors;
        b.FEndSector = sectors + b.FFileSectors;
        // The whole image is written: header sectors plus file sectors, nothing before or after.
        b.FSectorsToWrite = b.FEndSector;
        return image;
    }

    void WriteThreaded(const std::string& image) {
        // -1 is what the threaded path returns once the write has started; the result comes only
        // as the completion event, which PumpUntilDone delivers on this thread.
        EXPECT_EQ(B().WriteImage(image, false), -1);
        ASSERT_TRUE(PumpUntilDone());
    }

    static void Put(const std::string& path, const std::string& text) {
        vt_test::WriteFile(path, text);
    }

    // Adds a sparse source of n zero bytes to the root: much data on no disk.
    void SparseSource(const std::string& name, off_t n) {
        const std::string path = src_ / name;
        Put(path, "");
        // truncate extends the empty file to n bytes without writing any: the size is real but the
        // data takes no disk space.
        ASSERT_EQ(::truncate(path.c_str(), n), 0);
        // AddFile returns 1 when the file was added to the root folder.
        ASSERT_EQ(B().AddFile("\\", path, false), 1);
    }
};

struct TreeCase {
    const char* name;
    int32_t cacheSize;
    int headerSectors;
    // Each entry becomes a source named after its seed (f1, f2, ...) with pattern bytes of that
    // seed.
    std::vector<std::pair<std::string, size_t>> files;  // destination folder, size
};

class WriterTrees : public Writer, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(WriterTrees, ThreadedAndSynchronousWritesGiveTheLaidOutImage) {
    const TreeCase& c = GetParam();
    B().SetCacheSize(c.cacheSize);
    uint32_t seed = 1;
    for (const auto& [dest, size] : c.files)
        Source("f" + std::to_string(seed), size, seed, dest), ++seed;
    const Bytes image = Layout(c.headerSectors);

    // Synchronous first: it leaves the header for the threaded write.
    EXPECT_EQ(B().WriteImage(Image("sync.iso"), true), 1);
    EXPECT_EQ(B().FHeader.Size(), c.headerSectors * 2048) << "the synchronous path keeps the header";
    EXPECT_TRUE(ReadFile(Image("sync.iso")) == image);
    EXPECT_TRUE(done_.empty());

    // A value that is not zero: the exact count checked below shows the threaded write restarts
    // the counter instead of adding to it.
    B().FBytesWritten = 12345;
    WriteThreaded(Image("threaded.iso"));
    const Bytes got = ReadFile(Image("threaded.iso"));
    EXPECT_EQ(got.size(), static_cast<size_t>(B().FSectorsToWrite) * 2048);
    EXPECT_TRUE(got == image) << "threaded image differs";
    EXPECT_EQ(B().FBytesWritten.load(), B().FSectorsToWrite * 2048);
    EXPECT_EQ(B().FHeader.Size(), 0) << "a threaded write empties the header";
    EXPECT_EQ(B().ISOFileName, Image("threaded.iso"));
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteDone);
    EXPECT_TRUE(done_[0].onMainThread);
    // The event comes from the writer thread's object, not from the burner, once the write has
    // started.
    EXPECT_NE(dynamic_cast<TThWrite*>(done_[0].sender), nullptr) << "the writer is the sender";
    EXPECT_EQ(B().CurrentFile(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Trees, WriterTrees,
    ::testing::Values(
        TreeCase{"OneByteFile", 4194304, 26, {{"\\", 1}}},
        TreeCase{"SectorEdgesInFolders", 4194304, 30,
                 {{"\\", 2047}, {"\\A", 2048}, {"\\A\\B", 2049}, {"\\", 63488}, {"\\C", 0}}},
        TreeCase{"LargerThanTheCache", kSmallCache, 18,
                 {{"\\", 3000000}, {"\\D", 2500001}, {"\\D", 1}, {"\\E", 1800000}}},
        TreeCase{"HeaderLargerThanTheBound", kSmallCache, 1300, {{"\\", 70000}, {"\\F", 5}}},
        TreeCase{"FoldersOnly", 4194304, 24, {{"\\G", 0}, {"\\H", 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Writer, ShrunkSourceGivesZerosAndLaterFilesKeepTheirSectors) {
    const std::string a = Source("a", 10000, 1);
    Source("b", 5000, 2);
    Bytes image = Layout(20);
    ::truncate(a.c_str(), 3000);
    // a begins at 20 * 2048 = 40960, so its bytes 3000 to 9999 (offsets 43960 to 50959) become
    // zeros while b keeps its place after a's 10000-byte span.
    std::fill(image.begin() + 20 * 2048 + 3000, image.begin() + 20 * 2048 + 10000, 0);
    EXPECT_EQ(B().WriteImage(Image("sync.iso"), true), 1);
    EXPECT_TRUE(ReadFile(Image("sync.iso")) == image);
    // Done after the synchronous write, which leaves the header that the threaded write needs.
    WriteThreaded(Image());
    EXPECT_TRUE(ReadFile(Image()) == image);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteDone);
}

// ---- the completion event ----

TEST_F(Writer, HandlerRunsWhileTheWriterWaitsAndMayClearTheTree) {
    Source("a", 100, 1);
    const std::string last = Source("b", 100, 2, "\\Z");
    Layout(20);
    bool checked = false;
    // The handler checks what the burner allows while the writer waits for it to return.
    onDone_ = [&](rt::TObject*, uint8_t) {
        // The pause gives the writer time to move on if it did not wait for the handler: it would
        // then clear CurrentFile before the check below.
        rt::Sleep(30);
        EXPECT_EQ(B().CurrentFile(), last) << "cleared only after the handler returned";
        EXPECT_TRUE(B().WriteRunning());
        EXPECT_THROW(B().PrepareImage(true, nullptr), rt::Exception);
        EXPECT_THROW(B().WriteImage(Image("second.iso"), false), rt::Exception);
        // Clearing the tree is allowed from inside the handler, though refused while the event has
        // not yet been dispatched.
        EXPECT_NO_THROW(B().ClearAll());
        checked = true;
    };
    WriteThreaded(Image());
    EXPECT_TRUE(checked);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].currentFile, last);
    EXPECT_EQ(B().CurrentFile(), "");
    EXPECT_FALSE(B().WriteRunning());
    // The ClearAll inside the handler took effect.
    EXPECT_EQ(B().FileCount(), 0);
}

TEST_F(Writer, NothingElseStartsWhileTheWriterWaitsForTheMainThread) {
    Source("a", 5000, 1);
    Layout(20);
    // The event is not pumped, so the writer waits for the main thread and still holds the tree
    // and the layout.
    EXPECT_EQ(B().WriteImage(Image(), false), -1);
    // Not pumped yet: the writer sits in its OnWriteDone hand-off.
    EXPECT_TRUE(B().WriteRunning());
    EXPECT_THROW(B().WriteImage(Image("second.iso"), true), rt::Exception);
    const int files = B().FileCount();
    EXPECT_THROW(B().ClearAll(), rt::Exception);
    EXPECT_EQ(B().FileCount(), files) << "the tree stays while the threads read it";
    const int64_t sectors = B().FSectorsToWrite;
    EXPECT_THROW(B().PrepareImage(true, nullptr), rt::Exception);
    EXPECT_EQ(B().FSectorsToWrite, sectors) << "the layout stays while the threads read it";
    ASSERT_TRUE(PumpUntilDone());
    EXPECT_EQ(done_.size(), 1u);
    // Once the event has been handled, a new layout is allowed again.
    EXPECT_NO_THROW(B().PrepareImage(true, nullptr));
}

TEST_F(Writer, ReportedEndLetsTheNextBuildStartAtOnce) {
    // Right after OnWriteDone has returned the writer still releases its
    // cache; a new build started in that moment waits for it, never refuses.
    Source("a", 5000, 1);
    // Twenty rounds make it likely that one lands in the moment after the event while the writer
    // still releases its cache.
    for (int round = 0; round < 20; ++round) {
        Layout(20);
        EXPECT_EQ(B().WriteImage(Image(), false), -1);
        const size_t before = done_.size();
        // Pumping stops at the first new event, so ClearAll runs as soon as possible after the end
        // is reported.
        ASSERT_TRUE(dispatcher_.PumpUntil([&] { return done_.size() > before; }, 60000));
        EXPECT_NO_THROW(B().ClearAll()) << round;
        EXPECT_FALSE(B().WriteRunning()) << round;
        // ClearAll removed the tree, so the source is added again for the next round.
        Source("a", 5000, 1);
    }
    EXPECT_EQ(done_.size(), 20u);
}

TEST_F(Writer, SecondWriteAfterOneLayoutIsRefused) {
    Source("a", 5000, 1);
    Layout(20);
    WriteThreaded(Image());
    const Bytes first = ReadFile(Image());
    // Both paths are refused: one layout allows one write.
    for (bool sync : {false, true}) {
        EXPECT_THROW(B().WriteImage(Image(), sync), rt::Exception) << sync;
    }
    EXPECT_TRUE(ReadFile(Image()) == first);
    EXPECT_EQ(done_.size(), 1u);
}

TEST_F(Writer, WriteWithoutALayoutIsRefused) {
    Source("a", 5000, 1);
    EXPECT_THROW(B().WriteImage(Image(), false), rt::Exception);
    EXPECT_THROW(B().WriteImage(Image(), true), rt::Exception);
    EXPECT_FALSE(B().WriteRunning());
    // No image file is created when the write is refused.
    EXPECT_EQ(access(Image().c_str(), F_OK), -1);
}

// ---- source failures ----

TEST_F(Writer, SourceGoneBeforePrimingFailsEarlyAndLeavesTheImageFile) {
    const std::string a = Source("a", 100, 1);
    Source("b", 100, 2);
    Layout(20);
    Put(Image(), "an older image");
    ::unlink(a.c_str());
    // A marker value: if it is unchanged afterwards, the failure came before any byte was written.
    B().FBytesWritten = 777;
    EXPECT_EQ(B().WriteImage(Image(), false), -1);
    // Raised inside WriteImage, by the burner, with no writer.
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].sender, &B());
    EXPECT_EQ(done_[0].code, kWriteSourceFailed);
    EXPECT_EQ(done_[0].currentFile, a);
    EXPECT_TRUE(done_[0].onMainThread);
    EXPECT_FALSE(B().WriteRunning());
    EXPECT_EQ(B().FBytesWritten.load(), 777);
    Bytes old = ReadFile(Image());
    // The old image keeps its content: the failure came before the image file was opened.
    EXPECT_EQ(std::string(old.begin(), old.end()), "an older image");
}

TEST_F(Writer, EarlyFailureHandlerMayClearTheTree) {
    const std::string a = Source("a", 100, 1);
    Layout(20);
    ::unlink(a.c_str());
    // Inside an early failure the handler may clear the tree as well.
    onDone_ = [&](rt::TObject*, uint8_t) { EXPECT_NO_THROW(B().ClearAll()); };
    EXPECT_EQ(B().WriteImage(Image(), false), -1);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(B().FileCount(), 0);
}

TEST_F(Writer, SourceGoneAfterPrimingIsReportedByTheWriterAndLeavesNoImage) {
    B().SetCacheSize(kSmallCache);
    // At the small cache, 3000000 bytes prime the cache before b is read, so the writer is already
    // running when b is missed.
    Source("a", 3000000, 1);  // fills the cache: primed before the next file
    const std::string gone = Source("b", 100, 2);
    Layout(18);
    ::unlink(gone.c_str());
    Put(Image(), "an older image");
    bool goneInHandler = false;
    // Checked inside the handler: the image must already be gone when the end is reported.
    onDone_ = [&](rt::TObject*, uint8_t) { goneInHandler = access(Image().c_str(), F_OK) != 0; };
    WriteThreaded(Image());
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteSourceFailed);
    EXPECT_NE(dynamic_cast<TThWrite*>(done_[0].sender), nullptr);
    EXPECT_EQ(done_[0].currentFile, gone);
    // The writer wrote the blocks queued before the failure: the header and
    // every whole block of the first file; then the broken image went.
    const size_t kept = 18 * 2048 + (3000000 / kCacheBlockBytes) * kCacheBlockBytes;
    // Only blocks queued before the failure reach the image; with 18 header sectors the header
    // alone is 36864 bytes.
    EXPECT_EQ(B().FBytesWritten.load(), static_cast<int64_t>(kept));
    EXPECT_TRUE(goneInHandler) << "removed before the end is reported";
    EXPECT_EQ(access(Image().c_str(), F_OK), -1);
}

TEST_F(Writer, EarlyEndGivesBackTheReservationPastWhatWasWritten) {
    // A link to the image keeps its blocks countable after the name goes.
    B().SetCacheSize(kSmallCache);
    Source("a", 3000000, 1);
    const std::string gone = Source("b", 100, 2);
    // A 96 MiB sparse source after the missing file makes the whole image much larger than what
    // can be written before the failure.
    SparseSource("sparse", 96 << 20);
    // false: the 96 MiB of the sparse source are not read into memory.
    Layout(18, false);
    ::unlink(gone.c_str());
    Put(Image(), "");
    const std::string link = out_ / "link";
    // The hard link keeps the file's inode after the writer removes the image name, so its size
    // and blocks can still be checked.
    ASSERT_EQ(::link(Image().c_str(), link.c_str()), 0);
    WriteThreaded(Image());
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteSourceFailed);
    struct stat st{};
    ASSERT_EQ(::stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, B().FBytesWritten.load());
    // The allocated blocks may exceed the written size by at most 1 MiB: the space reserved past
    // the failure was released.
    EXPECT_LE(int64_t{st.st_blocks} * 512, st.st_size + (1 << 20))
        << "the disk space reserved for the whole image is given back";
}

TEST_F(Writer, SynchronousFailuresRaiseAndLeaveNoEventAndNoImage) {
    const std::string a = Source("a", 100, 1);
    Layout(20);
    // Writing to /dev/full fails; the synchronous path raises instead of sending an event.
    EXPECT_THROW(B().WriteImage("/dev/full", true), rt::EStreamError);
    struct stat st{};
    EXPECT_TRUE(::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) << "a device is never removed";
    // The folder does not exist, so the image file can't be created.
    EXPECT_THROW(B().WriteImage(out_ / "no/such/folder/x.iso", true), rt::EStreamError);
    ::unlink(a.c_str());
    Put(Image(), "an older image");
    // a was removed after the layout: reading it fails and the partly written image is deleted.
    EXPECT_THROW(B().WriteImage(Image(), true), rt::EStreamError);
    EXPECT_EQ(access(Image().c_str(), F_OK), -1) << "the partial image is removed";
    // A FIFO at the source's path: a plain read would block with no writer at the other end.
    ASSERT_EQ(mkfifo(a.c_str(), 0600), 0);
    EXPECT_THROW(B().WriteImage(Image(), true), rt::EStreamError) << "a FIFO must not hang";
    EXPECT_EQ(access(Image().c_str(), F_OK), -1);
    EXPECT_TRUE(done_.empty());
    // The synchronous path keeps the header even when it fails.
    EXPECT_EQ(B().FHeader.Size(), 20 * 2048);
}

// ---- the image as its own source ----

struct SelfSourceCase {
    const char* name;
    // With the 3 MB file first, the cache is primed and the writer has the image open before the
    // cache reaches the image as a source.
    bool bigFileFirst;   // the writer has started when the cache reaches the image
    // When false, the source is missing when the cache comes to it.
    bool imageExisted;   // else the source is gone and the writer creates the file
};

class WriterSelfSource : public Writer, public ::testing::WithParamInterface<SelfSourceCase> {};

TEST_P(WriterSelfSource, ThreadedWriteFailsWithCode2NamingTheImage) {
    const SelfSourceCase& c = GetParam();
    B().SetCacheSize(kSmallCache);
    if (c.bigFileFirst) Source("a", 3000000, 1);
    const std::string image = Source("image.iso", 50000, 2);  // a build before left it here
    Source("z", 100, 3);
    Layout(18);
    if (!c.imageExisted) ::unlink(image.c_str());
    WriteThreaded(image);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteSourceFailed);
    EXPECT_EQ(done_[0].currentFile, image);
    if (c.bigFileFirst) {
        // The writer had opened the image before the failure, so the partial file is removed.
        EXPECT_EQ(access(image.c_str(), F_OK), -1) << "no broken image is left";
    } else {
        // The failure came before the writer started, so the old file is not touched.
        EXPECT_TRUE(ReadFile(image) == PatternBytes(50000, 2)) << "the old image stays untouched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WriterSelfSource,
    ::testing::Values(SelfSourceCase{"BeforeTheWriterStarts", false, true},
                      SelfSourceCase{"WhileTheWriterWritesIt", true, true},
                      SelfSourceCase{"CreatedByTheWriter", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Writer, SynchronousWriteRefusesTheImageAsItsOwnSource) {
    Source("a", 3000, 1);
    const std::string image = Source("image.iso", 50000, 2);
    Layout(20);
    try {
        B().WriteImage(image, true);
        ADD_FAILURE() << "no exception";
    } catch (const rt::EStreamError& e) {
        // The message names the image path.
        EXPECT_NE(std::string(e.what()).find(image), std::string::npos) << e.what();
    }
    // The check shows the path no longer exists after the refused write.
    EXPECT_EQ(access(image.c_str(), F_OK), -1);
}

// ---- the image file ----

struct ImageFailCase {
    const char* name;
    // Builds the image path from the output folder.
    std::string (*path)(const std::string& out);
};

class WriterImageFailure : public Writer, public ::testing::WithParamInterface<ImageFailCase> {};

TEST_P(WriterImageFailure, IsCode3NamingTheImageFile) {
    // A 300000-byte source gives the writer data to write before it fails.
    Source("a", 300000, 1);
    Source("b", 100, 2);
    Layout(20);
    const std::string image = GetParam().path(out_.path());
    WriteThreaded(image);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteImageFailed);
    EXPECT_EQ(done_[0].currentFile, image);
    EXPECT_NE(dynamic_cast<TThWrite*>(done_[0].sender), nullptr);
    EXPECT_EQ(B().CurrentFile(), "");
    EXPECT_FALSE(B().WriteRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Files, WriterImageFailure,
    ::testing::Values(
        ImageFailCase{"DeviceFull", [](const std::string&) { return std::string("/dev/full"); }},
        ImageFailCase{"FolderMissing", [](const std::string& o) { return o + "/none/x.iso"; }},
        ImageFailCase{"NameIsAFolder", [](const std::string& o) { return o; }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the threads' ends ----

TEST_F(Writer, RefusedHandOffStillEndsTheWrite) {
    Source("a", 5000, 1);
    Layout(20);
    // With the dispatcher shut down, the writer's hand-off to the main thread is refused.
    dispatcher_.Shutdown();
    EXPECT_EQ(B().WriteImage(Image(), false), -1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (B().WriteRunning() && std::chrono::steady_clock::now() < end) rt::Sleep(5);
    EXPECT_FALSE(B().WriteRunning());
    EXPECT_TRUE(done_.empty());
    EXPECT_EQ(B().CurrentFile(), "");
    // The image is complete: only the event was lost.
    EXPECT_EQ(ReadFile(Image()).size(), static_cast<size_t>(B().FSectorsToWrite) * 2048);
}

TEST_F(Writer, ImageFileThatFillsUpIsCode3AndRemoved) {
    Source("a", 3000000, 1);
    Source("b", 100, 2);
    Layout(20);
    // The file may grow to 1 MB only: the write fails midway.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // The limit is 1 MiB, below the 3 MB source, so the write fails midway.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    WriteThreaded(Image());
    // The old limit is restored before any ASSERT below could return early and leave it lowered.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteImageFailed);
    EXPECT_EQ(done_[0].currentFile, Image());
    EXPECT_EQ(access(Image().c_str(), F_OK), -1);
}

TEST_F(Writer, StoppedWriteLeavesNoImage) {
    // 256 MiB of sparse data keeps the write going long enough to stop it midway.
    SparseSource("sparse", 1 << 28);
    B().SetCacheSize(kSmallCache);
    Layout(20, false);
    EXPECT_EQ(B().WriteImage(Image(), false), -1);
    // Waits until the writer has written bytes, so the image file exists when the burner is
    // destroyed.
    ASSERT_TRUE(dispatcher_.PumpUntil([&] { return B().FBytesWritten.load() > 0; }, 30000));
    dispatcher_.Shutdown();  // the hand-off is refused: the destruction can't wait for it
    // Destroying the burner stops the write and removes the partial image.
    burner_.reset();
    EXPECT_EQ(access(Image().c_str(), F_OK), -1);
}

TEST_F(Writer, BurnerDestroyedDuringAWriteStopsAndJoinsItsThreads) {
    // A sparse source of 1 GiB written to /dev/null keeps the threads busy
    // well past the destruction.
    SparseSource("sparse", 1 << 30);
    B().SetCacheSize(kSmallCache);
    Layout(20, false);
    // /dev/null accepts everything, so only the 1 GiB of sparse data limits how long the write
    // takes.
    EXPECT_EQ(B().WriteImage("/dev/null", false), -1);
    std::atomic<bool> finished{false};
    std::thread rescue([&] {
        // Never hang: release a writer stuck in its hand-off after a while.
        for (int i = 0; i < 1000 && !finished.load(); ++i) rt::Sleep(10);
        if (!finished.load()) dispatcher_.Shutdown();
    });
    // No pumping happens during the destruction, so no event reaches done_.
    burner_.reset();
    finished.store(true);
    rescue.join();
    EXPECT_TRUE(done_.empty());
    // If the destruction needed the rescue thread's shutdown to finish, the dispatcher is shut
    // down and this check fails.
    EXPECT_FALSE(dispatcher_.IsShutDown()) << "the writer waited for the main thread";
}

}  // namespace
