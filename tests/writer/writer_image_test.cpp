// Whole images: a real tree laid out and written both ways, read back by the
// image readers and compared with the source folder byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "WriterFixture.h"
#include "support/ImageReaders.h"
#include "support/ScopedTimeZone.h"

namespace {

using vt_test::PatternBytes;
using vt_test::ReadFile;
using vt_test::WriteFile;

struct ImageCase {
    const char* name;
    int32_t cacheSize;
    void (*make)(const std::string& root);
    // Stored digests of the header and of the whole image (0: none). Any
    // change of the layout, the structures or the data placement shows here.
    uint64_t headerDigest = 0;
    uint64_t imageDigest = 0;
};

void SmallTree(const std::string& r) {
    uint32_t seed = 1;
    for (size_t n : {0, 1, 2047, 2048, 2049, 63488, 63489}) {
        WriteFile(r + "/size" + std::to_string(n) + ".bin", PatternBytes(n, seed++));
        WriteFile(r + "/deep/er/still/f" + std::to_string(n), PatternBytes(n, seed++));
    }
    WriteFile(r + "/caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "utf-8 name");
    vt_test::MakeDirs(r + "/empty folder");
}

// More data than a 2 MiB cache holds, so the bound and the priming matter.
void LargerThanTheCache(const std::string& r) {
    WriteFile(r + "/big1.dat", PatternBytes(3000000, 1));
    for (int i = 0; i < 40; ++i)
        WriteFile(r + "/many/file" + std::to_string(i) + ".dat", PatternBytes(40000 + 777 * i, 10 + i));
    WriteFile(r + "/z/big2.dat", PatternBytes(2500001, 2));
}

// A header beyond the queue's bound: ~600 folders of directory records.
void ManyEmptyFolders(const std::string& r) {
    for (int i = 0; i < 600; ++i) vt_test::MakeDirs(r + "/folder" + std::to_string(i));
    WriteFile(r + "/folder599/last.txt", PatternBytes(5000, 3));
}

void FoldersOnly(const std::string& r) {
    vt_test::MakeDirs(r + "/a/b/c");
    vt_test::MakeDirs(r + "/d");
}

// FNV-1a, 64 bits: enough to notice any change of the bytes.
uint64_t Digest(const uint8_t* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::string Hex(uint64_t v) {
    char b[20];
    std::snprintf(b, sizeof b, "%016" PRIx64, v);
    return b;
}

// A tree of many small files in two levels of folders, with names that need
// 8.3 alternates, UTF-8 and hidden names, sizes around the sector and block
// sizes and one file of several blocks; every name has an extension.
void GeneratedTree(const std::string& r) {
    uint32_t seed = 100;
    const size_t sizes[] = {1, 0, 2047, 2048, 2049, 63487, 63488, 63489, 200000, 7};
    for (int a = 0; a < 6; ++a) {
        const std::string top = r + "/Folder number " + std::to_string(a);
        for (int b = 0; b < 4; ++b) {
            const std::string sub = top + "/sub" + std::to_string(b) + (b % 2 ? ".d" : "");
            vt_test::MakeDirs(sub);
            for (int i = 0; i < 9; ++i) {
                const size_t n = sizes[(a + b + i) % 10];
                WriteFile(sub + "/file" + std::to_string(i) + ".dat", PatternBytes(n, seed++));
            }
            WriteFile(sub + "/a rather long file name " + std::to_string(b) + ".text", PatternBytes(3000, seed++));
        }
        WriteFile(top + "/caf\xc3\xa9 " + std::to_string(a) + ".txt", PatternBytes(a + 1, seed++));
        WriteFile(top + "/.hidden.cfg", PatternBytes(100, seed++));
    }
    vt_test::MakeDirs(r + "/empty.dir");
    WriteFile(r + "/top.bin", PatternBytes(70000, seed++));
    // One modification time for everything: the dates of the records.
    const timespec times[2] = {{1709642096, 0}, {1709642096, 0}};
    for (const auto& e : std::filesystem::recursive_directory_iterator(r))
        ASSERT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, 0), 0) << e.path();
}

class WriterImages : public vt_test::WriterFixture,
                     public ::testing::WithParamInterface<ImageCase> {};

TEST_P(WriterImages, ThreadedImageEqualsSynchronousAndReadsBackUnchanged) {
    const ImageCase& c = GetParam();
    vt_test::ScopedTimeZone utc("UTC0");  // the dates of the stored digests
    B().ClearAll();                       // the zone offset of the records
    c.make(src_.path());
    B().SetCacheSize(c.cacheSize);
    B().JolietFileSystem = true;
    B().AddDir(B().FRoot, src_.path() + "/", "*.*", 63, true, false);
    ASSERT_TRUE(B().PrepareImage(true, nullptr));
    const int64_t bytes = B().FSectorsToWrite * 2048;
    if (c.headerDigest) {
        EXPECT_EQ(Hex(Digest(B().FHeader.Memory(), static_cast<size_t>(B().FHeader.Size()))),
                  Hex(c.headerDigest));
    }

    ASSERT_EQ(B().WriteImage(Image("sync.iso"), true), 1);
    EXPECT_EQ(B().WriteImage(Image(), false), -1);
    ASSERT_TRUE(PumpUntilDone());
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteDone);

    const auto image = ReadFile(Image());
    EXPECT_EQ(static_cast<int64_t>(image.size()), bytes);
    EXPECT_EQ(B().FBytesWritten.load(), bytes);
    EXPECT_TRUE(image == ReadFile(Image("sync.iso"))) << "threaded and synchronous images differ";
    if (c.imageDigest) {
        EXPECT_EQ(Hex(Digest(image.data(), image.size())), Hex(c.imageDigest));
    }
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckImageWithAllReaders(Image(), src_.path(), true)), "");
}

INSTANTIATE_TEST_SUITE_P(Trees, WriterImages,
                         ::testing::Values(ImageCase{"Small", 4194304, SmallTree},
                                           ImageCase{"LargerThanTheCache", 2097152, LargerThanTheCache},
                                           ImageCase{"HeaderBeyondTheBound", 2097152, ManyEmptyFolders},
                                           ImageCase{"FoldersOnly", 4194304, FoldersOnly},
                                           ImageCase{"GeneratedWithStoredDigests", 2097152, GeneratedTree,
                                                     0x778da61a1d6057ddull, 0x85a296f790e93f4dull}),
                         [](const auto& info) { return std::string(info.param.name); });

class WriterImage : public vt_test::WriterFixture {};

TEST_F(WriterImage, ImageOfAShrunkFileReadsBackWithZerosInItsPlace) {
    WriteFile(src_ / "a.bin", PatternBytes(10000, 1));
    WriteFile(src_ / "b.bin", PatternBytes(5000, 2));
    B().JolietFileSystem = true;
    B().AddDir(B().FRoot, src_.path() + "/", "*.*", 63, true, false);
    ASSERT_TRUE(B().PrepareImage(true, nullptr));
    // a.bin shrinks after the layout: its 10000 bytes become 3000 and zeros.
    auto a = PatternBytes(3000, 1);
    WriteFile(src_ / "a.bin", a);
    EXPECT_EQ(B().WriteImage(Image(), false), -1);
    ASSERT_TRUE(PumpUntilDone());
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteDone);
    vt_test::TempDir expected;
    a.resize(10000, 0);
    WriteFile(expected / "a.bin", a);
    WriteFile(expected / "b.bin", PatternBytes(5000, 2));
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckImageWithAllReaders(Image(), expected.path(), true)), "");
}

}  // namespace
