// The block cache against hand-made trees and header streams: the byte stream
// it hands over, its bound, its failures and its stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CDR/tnCDBC.h"
#include "CDR/tnCache.h"
#include "support/TempDir.h"

namespace {

using vt_test::PatternBytes;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kSmallCache = 2097152;  // bound 32, waits at 31 blocks

// A tree built straight into the program-wide tables, with real source files.
class CacheTree : public ::testing::Test {
protected:
    // The tables are program-wide and hold raw pointers to the entries owned by dirs_; they are
    // cleared here, before the members free those entries, so the next test starts with an empty
    // table.
    ~CacheTree() override {
        TImageTables& t = ImageTables();
        for (int i = 0; i < t.DirCount; ++i) t.DirEntries[i] = nullptr;
        t.DirCount = 0;
    }

    // Directories enter the table in the order they are made, and that is the order in which the
    // cache streams them.
    TDEntry* Dir() {
        dirs_.push_back(std::make_unique<TDEntry>());
        TImageTables& t = ImageTables();
        t.DirEntries[t.DirCount++] = dirs_.back().get();
        return dirs_.back().get();
    }

    // Walks Children to the tail, so files keep the order in which the test added them.
    TFEntry* Append(TDEntry* d) {
        entries_.push_back(std::make_unique<TFEntry>());
        TFEntry* f = entries_.back().get();
        TFEntry** at = &d->Children;
        while (*at) at = &(*at)->Next;
        *at = f;
        return f;
    }

    // A source file holding `content`, recorded in the tree with `size` bytes.
    void File(TDEntry* d, const Bytes& content, int32_t size) {
        TFEntry* f = Append(d);
        // Each source gets a unique name from the entry count, which also counts bad and data-less
        // entries.
        f->SourcePath = tmp_ / ("f" + std::to_string(entries_.size()));
        vt_test::WriteFile(f->SourcePath, content);
        f->Size = size;
        // Only up to the recorded size is expected; the rest of its sectors is zero. For example,
        // 100 bytes of content recorded as 5000 bytes expects those 100 bytes and then zeros to
        // the end of the recorded sectors.
        const auto take = std::min<size_t>(content.size(), static_cast<size_t>(size));
        expected_.insert(expected_.end(), content.begin(), content.begin() + take);
        expected_.resize(expected_.size() + (SectorCount(size) * 2048 - take), 0);
    }
    void File(TDEntry* d, size_t n, uint32_t seed) {
        File(d, PatternBytes(n, seed), static_cast<int32_t>(n));
    }
    // An entry whose path is given as is and is expected to fail.
    void BadFile(TDEntry* d, const std::string& path, int32_t size) {
        // Nothing is added to expected_, because data of a failing entry never reaches the reader.
        TFEntry* f = Append(d);
        f->SourcePath = path;
        f->Size = size;
    }

    void Header(int64_t sectors) {
        header_.Clear();
        // A header of sectors * 2048 pattern bytes, for example 19 sectors is 38912 bytes.
        const Bytes h = PatternBytes(static_cast<size_t>(sectors * 2048), 7);
        header_.Write(h.data(), h.size());
        // Inserted at the front, so it may be called after the files and the header still comes
        // first in expected_.
        expected_.insert(expected_.begin(), h.begin(), h.end());
        headerBytes_ = static_cast<int64_t>(h.size());
    }

    int64_t Total() const { return static_cast<int64_t>(expected_.size()); }

    // The cache gets a pointer to header_; the tests check that it empties that stream once the
    // header is queued.
    std::unique_ptr<TCacheThread> Start(int32_t cacheSize, int64_t total) {
        return std::make_unique<TCacheThread>(cacheSize, &header_, total);
    }

    // Takes every block until the cache answers 0; records the block lengths.
    static Bytes Drain(TCacheThread& c, std::vector<int32_t>* lengths = nullptr) {
        Bytes out;
        // 65536 bytes holds any block, since a block is at most kCacheBlockBytes.
        std::vector<uint8_t> buf(65536);
        for (;;) {
            const int32_t n = c.ReadBlock(buf.data());
            if (n == 0) break;
            if (n == -1) {
                c.WaitForBlock(20);
                continue;
            }
            out.insert(out.end(), buf.begin(), buf.begin() + n);
            if (lengths) lengths->push_back(n);
        }
        return out;
    }

    // Polls every 2 ms and returns false at the deadline, so a stuck cache fails an ASSERT instead
    // of hanging the run.
    static bool WaitFor(const std::function<bool()>& pred, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            rt::Sleep(2);
        }
        return true;
    }

    vt_test::TempDir tmp_;
    rt::TMemoryStream header_;
    Bytes expected_;
    int64_t headerBytes_ = 0;
    std::vector<std::unique_ptr<TDEntry>> dirs_;
    std::vector<std::unique_ptr<TFEntry>> entries_;
};

// ---- the stream: header, then every file on its own sectors ----

struct StreamCase {
    const char* name;
    int headerSectors;
    std::vector<std::vector<int64_t>> dirs;  // per directory: file sizes; -1 a subdirectory entry,
                                             // -2 an entry without source, -3 an imported entry
};

class CacheStream : public CacheTree, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CacheStream, HandsOverTheImageInOrderInWholeSectors) {
    const StreamCase& c = GetParam();
    uint32_t seed = 100;
    for (const auto& sizes : c.dirs) {
        TDEntry* d = Dir();
        for (int64_t s : sizes) {
            if (s >= 0) {
                File(d, static_cast<size_t>(s), seed++);
                continue;
            }
            // Entries with a negative size record 4096 bytes but add nothing to expected_, so the
            // cache must skip them.
            TFEntry* f = Append(d);
            f->Size = 4096;
            if (s == -1) f->Attr = 0x10;
            if (s == -3) {
                f->Imported = true;
                // The imported entry points at a path that does not exist, so opening it would
                // fail the test.
                f->SourcePath = tmp_ / "imported-has-no-data";
            }
        }
    }
    Header(c.headerSectors);
    auto cache = Start(4194304, Total());
    std::vector<int32_t> lengths;
    const Bytes got = Drain(*cache, &lengths);
    ASSERT_EQ(got.size(), expected_.size());
    EXPECT_TRUE(got == expected_) << "stream differs from the image";
    EXPECT_EQ(cache->Error(), 0);
    EXPECT_TRUE(cache->Finished());
    EXPECT_TRUE(cache->Primed());
    EXPECT_EQ(header_.Size(), 0) << "the header is emptied once queued";

    // Whole sectors, at most 31 of them; the file data starts a new block
    // after the header; blocks are filled, only the last of each part short.
    const int64_t data = Total() - headerBytes_;
    // Rounded-up division: a 70-sector header in blocks of at most 31 sectors takes 3 blocks (31,
    // 31, 8).
    const int64_t headerBlocks = (headerBytes_ + kCacheBlockBytes - 1) / kCacheBlockBytes;
    const int64_t dataBlocks = (data + kCacheBlockBytes - 1) / kCacheBlockBytes;
    // Only the fewest possible blocks are allowed, so every block except the last of the header
    // and the last of the data must be full.
    ASSERT_EQ(static_cast<int64_t>(lengths.size()), headerBlocks + dataBlocks);
    int64_t at = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        EXPECT_EQ(lengths[i] % 2048, 0);
        EXPECT_GT(lengths[i], 0);
        EXPECT_LE(lengths[i], kCacheBlockBytes);
        // The last header block ends exactly at the header's end, so file data never shares a
        // block with the header.
        if (static_cast<int64_t>(i) == headerBlocks - 1) {
            EXPECT_EQ(at + lengths[i], headerBytes_);
        }
        at += lengths[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, CacheStream,
    ::testing::Values(
        StreamCase{"OneByteFile", 26, {{1}}},
        StreamCase{"BlockSizedFileFillsItsBlock", 31, {{63488}}},
        StreamCase{"JustOverABlock", 17, {{63489, 1}}},
        StreamCase{"SectorEdges", 20, {{2047, 2048, 2049}}},
        StreamCase{"TwoSmallFilesShareABlock", 19, {{10, 20}}},
        StreamCase{"SkipsFoldersEmptyAndPreviousSession", 19, {{-1, 0, 5, -2, -3, 7}}},
        StreamCase{"DirectoriesInTableOrder", 21, {{3000}, {}, {1, 70000}, {-1, 2}}},
        StreamCase{"FoldersOnlyGiveTheHeaderAlone", 40, {{-1, -1}, {}, {0}}},
        StreamCase{"HeaderOverTwoBlocks", 70, {{100}}},
        StreamCase{"LargerThanTheCache", 18, {{3000000, 1, 2500000}, {123457}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Size is the recorded size, and the file on disk may differ from it; the cache follows the
// recorded size in both directions.
TEST_F(CacheTree, ShrunkFileIsPaddedWithZerosAndGrownFileCut) {
    TDEntry* d = Dir();
    const Bytes small = PatternBytes(100, 1);
    File(d, small, 5000);                      // shrank from 5000 to 100 bytes
    File(d, PatternBytes(10000, 2), 3000);     // grew from 3000 to 10000 bytes
    File(d, 2049, 3);
    Header(19);
    auto cache = Start(4194304, Total());
    EXPECT_TRUE(Drain(*cache) == expected_);
    EXPECT_EQ(cache->Error(), 0);
}

// ---- the bound ----

TEST_F(CacheTree, HeaderBeyondTheBoundIsQueuedWithinTheBoundBeforeAnyFile) {
    TDEntry* d = Dir();
    File(d, 5000, 9);
    // 40 * 31 sectors is 40 full blocks, more than the 31 that may be queued.
    Header(40 * 31);  // 40 blocks against a bound of 31
    auto cache = Start(kSmallCache, Total());
    ASSERT_TRUE(WaitFor([&] { return cache->Primed(); }));
    // Gives the cache time to go past its bound if it were going to.
    rt::Sleep(50);
    EXPECT_EQ(cache->QueueCount(), 31) << "the header is held once, in the stream, not again in blocks";
    EXPECT_EQ(header_.Size(), headerBytes_) << "emptied only once all of it is queued";
    EXPECT_EQ(cache->CurrentFile(), "") << "no file is read while the queue is at its bound";
    EXPECT_TRUE(Drain(*cache) == expected_);
    EXPECT_EQ(header_.Size(), 0);
    EXPECT_EQ(cache->Error(), 0);
}

TEST_F(CacheTree, PrimedWhenTheQueueReachesItsBound) {
    TDEntry* d = Dir();
    // A 6000000-byte file is far larger than the bound, so the queue stays full until the reader
    // takes blocks.
    File(d, 6000000, 4);
    Header(18);
    auto cache = Start(kSmallCache, Total());
    EXPECT_EQ(cache->MaxBlocks(), 32);
    ASSERT_TRUE(WaitFor([&] { return cache->Primed(); }));
    rt::Sleep(50);
    EXPECT_EQ(cache->QueueCount(), 31);
    EXPECT_FALSE(cache->Finished());
    EXPECT_EQ(cache->PriorityLevel(), 0) << "idle while the queue is full";
    EXPECT_TRUE(Drain(*cache) == expected_);
}

// A queue under a quarter of its bound gives level 3, under half gives 2, and otherwise 1. For
// example, 15 of 64 is 3, 16 is 2 and 32 is 1. For a bound of 1, both limits round to 0, so even
// an empty queue gives 1.
TEST(CachePriority, FollowsTheQueueAgainstItsBound) {
    const struct {
        int32_t queued, maxBlocks;
        uint8_t level;
    } cases[] = {
        {0, 64, 3}, {15, 64, 3}, {16, 64, 2}, {31, 64, 2}, {32, 64, 1}, {63, 64, 1},
        {7, 32, 3}, {8, 32, 2},  {15, 32, 2}, {16, 32, 1}, {0, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CacheLevelOf(c.queued, c.maxBlocks), c.level) << c.queued << " of " << c.maxBlocks;
}

// Holds the opening of every source back until released: the cache opens a
// source and the image file one at a time, and this opens the image file.
class SourcesHeldBack {
public:
    // OpenImageFile runs on a thread of its own, with a callback that blocks until Release. While
    // it blocks, the cache cannot open any source.
    explicit SourcesHeldBack(TCacheThread& cache)
        : thread_([this, &cache] {
              cache.OpenImageFile([this] {
                  holding_.count_down();
                  release_.wait();
                  return -1;
              });
          }) {
        // The constructor returns only once the hold is in place, so the test never races the
        // cache to the first source.
        holding_.wait();
    }
    ~SourcesHeldBack() { Release(); }
    // Safe to call twice. The destructor calls it, so a failed ASSERT still unblocks and joins the
    // thread instead of destroying a joinable std::thread.
    void Release() {
        if (!thread_.joinable()) return;
        release_.count_down();
        thread_.join();
    }

private:
    std::latch holding_{1};
    std::latch release_{1};
    std::thread thread_;
};

TEST_F(CacheTree, EmptyQueueAnswersMinusOneUntilFinishedAndZeroAfterwards) {
    TDEntry* d = Dir();
    File(d, 200000, 14);
    File(d, 3000, 15);
    // More header blocks than the bound: the cache waits for the reader before
    // it gets to the sources, which are held back by then.
    constexpr int kHeaderBlocks = 33;
    // 33 full blocks, more than the 31 the queue may hold, so the cache is still queueing header
    // when the reader starts.
    Header(kHeaderBlocks * 31);
    auto cache = Start(kSmallCache, Total());
    ASSERT_LT(cache->MaxBlocks() - 1, kHeaderBlocks);
    SourcesHeldBack held(*cache);
    std::vector<uint8_t> buf(65536);
    Bytes got;
    got.reserve(expected_.size());
    for (int taken = 0; taken < kHeaderBlocks;) {
        const int32_t n = cache->ReadBlock(buf.data());
        ASSERT_NE(n, 0) << "ended within the header";
        if (n == -1) {
            cache->WaitForBlock(1000);  // the rest of the header is still being queued
            continue;
        }
        got.insert(got.end(), buf.begin(), buf.begin() + n);
        ++taken;
    }
    ASSERT_EQ(static_cast<int64_t>(got.size()), headerBytes_);

    // The header is gone and no source can be read: the queue is empty.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(cache->Finished());
        EXPECT_EQ(cache->ReadBlock(buf.data()), -1);
    }
    EXPECT_EQ(cache->QueueCount(), 0);

    held.Release();
    for (;;) {
        // Read before ReadBlock, so a -1 that follows a finished state is caught; it would leave a
        // reader waiting forever.
        const bool finishedBefore = cache->Finished();
        const int32_t n = cache->ReadBlock(buf.data());
        if (n == 0) break;
        if (n == -1) {
            EXPECT_FALSE(finishedBefore) << "-1 after the cache had finished";
            cache->WaitForBlock(1000);
            continue;
        }
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    EXPECT_TRUE(cache->Finished());
    // Once ended, every later read keeps answering 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cache->ReadBlock(buf.data()), 0);
    EXPECT_EQ(cache->Error(), 0);
    EXPECT_TRUE(got == expected_);
}

// ---- failures ----

struct FailCase {
    const char* name;
    bool smallFileBefore;  // its data sits in the dropped partial block
    enum Kind { Missing, Fifo, Folder, ReadError } kind;
};

class CacheSourceFailure : public CacheTree, public ::testing::WithParamInterface<FailCase> {};

TEST_P(CacheSourceFailure, EndsWithCode2NamingTheFileAndDropsThePartialBlock) {
    const FailCase& c = GetParam();
    TDEntry* d = Dir();
    // The 3000 bytes of this file lie in a partial block that the failure must drop.
    if (c.smallFileBefore) File(d, 3000, 5);
    std::string bad = tmp_ / "bad";
    switch (c.kind) {
        case FailCase::Missing: break;
        case FailCase::Fifo: ASSERT_EQ(mkfifo(bad.c_str(), 0600), 0); break;
        case FailCase::Folder: vt_test::MakeDirs(bad); break;
        case FailCase::ReadError: bad = "/proc/self/mem"; break;  // regular, reads fail
    }
    BadFile(d, bad, 4096);
    File(d, 100, 6);
    Header(19);
    // The bad entry's 4096 recorded bytes count toward the total, so a size mismatch is not the
    // error that ends the run.
    const int64_t total = Total() + 4096;                 // with the bad file's sectors
    // Only the header reaches the reader: the partial block is dropped, and the file after the bad
    // one is never read.
    expected_.resize(static_cast<size_t>(headerBytes_));  // the header only reaches the writer
    auto cache = Start(4194304, total);
    ASSERT_TRUE(WaitFor([&] { return cache->Finished(); }));
    EXPECT_EQ(cache->Error(), kWriteSourceFailed);
    EXPECT_EQ(cache->CurrentFile(), bad);
    // The queue never reached its bound before the failure, so the cache never became primed.
    EXPECT_FALSE(cache->Primed());
    EXPECT_TRUE(Drain(*cache) == expected_);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CacheSourceFailure,
    ::testing::Values(FailCase{"MissingFirstFile", false, FailCase::Missing},
                      FailCase{"MissingAfterASmallFile", true, FailCase::Missing},
                      FailCase{"FifoDoesNotHang", false, FailCase::Fifo},
                      FailCase{"FolderInPlaceOfAFile", true, FailCase::Folder},
                      FailCase{"ReadErrorIsNotEndOfFile", true, FailCase::ReadError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CacheTree, FailureAfterPrimingLeavesTheQueuedBlocksForTheWriter) {
    TDEntry* d = Dir();
    // 3000000 bytes is 47 blocks of 63488 bytes plus 16064 bytes. With the header block that makes
    // 48, more than the 31 queued, so the cache is primed before it reaches "gone".
    File(d, 3000000, 8);  // 47 whole blocks and a partial one
    BadFile(d, tmp_ / "gone", 10);
    Header(18);
    // The 10 bytes of "gone" take one whole 2048-byte sector.
    const int64_t total = Total() + 2048;  // with the sector of "gone"
    // The whole blocks stay for the writer, and the partial block before the failure is dropped.
    expected_.resize(static_cast<size_t>(headerBytes_) + 47 * kCacheBlockBytes);
    auto cache = Start(kSmallCache, total);
    ASSERT_TRUE(WaitFor([&] { return cache->Primed(); }));
    EXPECT_TRUE(Drain(*cache) == expected_);
    EXPECT_EQ(cache->Error(), kWriteSourceFailed);
    EXPECT_EQ(cache->CurrentFile(), tmp_ / "gone");
}

TEST_F(CacheTree, TotalThatDiffersFromTheQueuedBytesIsAnErrorNotAHang) {
    // One sector too many, one sector too few and one stray byte must each end with an error and
    // hand over nothing.
    for (int64_t delta : {int64_t{2048}, int64_t{-2048}, int64_t{1}}) {
        SCOPED_TRACE(delta);
        TDEntry* d = Dir();
        File(d, 5000, 10);
        Header(19);
        auto cache = Start(4194304, Total() + delta);
        ASSERT_TRUE(WaitFor([&] { return cache->Finished(); }));
        EXPECT_NE(cache->Error(), 0);
        EXPECT_TRUE(Drain(*cache).empty());
        // The cache is destroyed before its directory entry leaves the table, so each round has a
        // one-directory tree.
        cache.reset();
        ImageTables().DirEntries[--ImageTables().DirCount] = nullptr;
        expected_.clear();
    }
}

// ---- stop ----

// The queue at its bound with file data, or still with the header.
class CacheStop : public CacheTree, public ::testing::WithParamInterface<int> {};

// With 18 sectors the queue fills with file data; with 40 * 31 sectors the header alone fills it.
// Either way Stop empties the queue, and reads answer 0.
TEST_P(CacheStop, DiscardsTheQueueWithCode1) {
    TDEntry* d = Dir();
    File(d, 6000000, 11);
    Header(GetParam());
    auto cache = Start(kSmallCache, Total());
    ASSERT_TRUE(WaitFor([&] { return cache->Primed(); }));
    cache->Stop();
    ASSERT_TRUE(WaitFor([&] { return cache->Finished(); }));
    // Waits for the cache thread itself to end, so QueueCount is read after the last change.
    cache->WaitFor();
    EXPECT_EQ(cache->Error(), kWriteStopped);
    EXPECT_EQ(cache->QueueCount(), 0);
    std::vector<uint8_t> buf(65536);
    EXPECT_EQ(cache->ReadBlock(buf.data()), 0);
}

INSTANTIATE_TEST_SUITE_P(QueueAtItsBound, CacheStop, ::testing::Values(18, 40 * 31),
                         [](const auto& info) { return info.param == 18 ? "WithFileData" : "WithTheHeader"; });

TEST_F(CacheTree, FirstErrorCodeWinsOverTheStop) {
    TDEntry* d = Dir();
    File(d, 6000000, 12);
    Header(18);
    auto cache = Start(kSmallCache, Total());
    ASSERT_TRUE(WaitFor([&] { return cache->Primed(); }));
    // Only the first error is kept: SetError returns false for later codes, and the stop does not
    // replace it either.
    EXPECT_TRUE(cache->SetError(kWriteDiscFailed));
    EXPECT_FALSE(cache->SetError(kWriteImageFailed));
    cache->Stop();
    cache->WaitFor();
    EXPECT_EQ(cache->Error(), kWriteDiscFailed);
}

TEST_F(CacheTree, StopAfterEverythingIsQueuedIsNotReportedAsDone) {
    TDEntry* d = Dir();
    File(d, 5000, 13);
    Header(19);
    auto cache = Start(4194304, Total());
    // The whole 5000-byte tree and header fit under the bound, so priming here means everything is
    // queued.
    ASSERT_TRUE(WaitFor([&] { return cache->Primed(); }));  // all queued, waiting for the writer
    cache->Stop();
    cache->WaitFor();
    // Stopping after everything is queued still reports kWriteStopped rather than success.
    EXPECT_EQ(cache->Error(), kWriteStopped);
    EXPECT_TRUE(cache->Finished());
}

}  // namespace
