// Whole images: a real tree laid out and written both ways, read back by the
// image readers and compared with the source folder byte for byte.
#include <gtest/gtest.h>

#include "WriterFixture.h"
#include "support/ImageReaders.h"

namespace {

using vt_test::PatternBytes;
using vt_test::ReadFile;
using vt_test::WriteFile;

struct ImageCase {
    const char* name;
    int32_t cacheSize;
    void (*make)(const std::string& root);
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

class WriterImages : public vt_test::WriterFixture,
                     public ::testing::WithParamInterface<ImageCase> {};

TEST_P(WriterImages, ThreadedImageEqualsSynchronousAndReadsBackUnchanged) {
    const ImageCase& c = GetParam();
    c.make(src_.path());
    B().SetCacheSize(c.cacheSize);
    B().JolietFileSystem = true;
    B().AddDir(B().FRoot, src_.path() + "/", "*.*", 63, true, false);
    ASSERT_TRUE(B().PrepareImage(true, nullptr));
    const int64_t bytes = B().FSectorsToWrite * 2048;

    ASSERT_EQ(B().WriteImage(Image("sync.iso"), true), 1);
    EXPECT_EQ(B().WriteImage(Image(), false), -1);
    ASSERT_TRUE(PumpUntilDone());
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteDone);

    const auto image = ReadFile(Image());
    EXPECT_EQ(static_cast<int64_t>(image.size()), bytes);
    EXPECT_EQ(B().FBytesWritten.load(), bytes);
    EXPECT_TRUE(image == ReadFile(Image("sync.iso"))) << "threaded and synchronous images differ";
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckImageWithAllReaders(Image(), src_.path(), true)), "");
}

INSTANTIATE_TEST_SUITE_P(Trees, WriterImages,
                         ::testing::Values(ImageCase{"Small", 4194304, SmallTree},
                                           ImageCase{"LargerThanTheCache", 2097152, LargerThanTheCache},
                                           ImageCase{"HeaderBeyondTheBound", 2097152, ManyEmptyFolders},
                                           ImageCase{"FoldersOnly", 4194304, FoldersOnly}),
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
