// An image file as a disc in the simulated drive: read back sector by
// sector, written onto a blank disc, exported and compared byte for byte.
#include <gtest/gtest.h>

#include "device/SimDriveHelpers.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"

namespace {

using namespace sim;
using namespace sim_test;

// Each test gets its own temporary directory with a small tree mastered into made.iso by xorriso;
// bytes_ keeps that image as the reference for every comparison.
class SimImage : public ::testing::Test {
protected:
    void SetUp() override {
        vt_test::WriteFile(dir_ / "tree/readme.txt", std::string("a disc in a simulated drive\n"));
        // 300000 bytes ends partway through a 2048-byte block, and empty.dat adds a file with no
        // data at all.
        vt_test::WriteFile(dir_ / "tree/data/big.bin", vt_test::PatternBytes(300000, 21));
        vt_test::WriteFile(dir_ / "tree/data/empty.dat", std::vector<uint8_t>{});
        const auto r = vt_test::RunCommand({"xorriso", "-as", "mkisofs", "-J", "-quiet", "-o", Image(),
                                            dir_ / "tree"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        bytes_ = vt_test::ReadFile(Image());
        // Sectors() drops any remainder, so a ragged image would leave its tail unread and
        // unexported; the test stops here instead.
        ASSERT_EQ(bytes_.size() % kSectorSize, 0u);
    }
    std::string Image() const { return dir_ / "made.iso"; }
    uint32_t Sectors() const { return uint32_t(bytes_.size() / kSectorSize); }

    vt_test::TempDir dir_;
    std::vector<uint8_t> bytes_;
};

TEST_F(SimImage, LoadedImageReadsBackAndExportsUnchanged) {
    MmcDrive d;
    d.Insert(Disc::FromImageFile(Image()), false);
    std::vector<uint8_t> read;
    // Chunks of 31 sectors, the last one trimmed by std::min: with 200 sectors the reads start at
    // 0, 31, …, 186 and the last asks for 14.
    for (uint32_t lba = 0; lba < Sectors(); lba += 31) {
        const Answer a = Read10(d, lba, std::min(31u, Sectors() - lba));
        ASSERT_EQ(Outcome(a.res), "good") << lba;
        read.insert(read.end(), a.data.begin(), a.data.end());
    }
    EXPECT_EQ(read, bytes_);
    // One sector past the end must fail with ILLEGAL REQUEST, logical block address out of range.
    EXPECT_EQ(Outcome(Read10(d, Sectors(), 1).res), "05/21/00");
    // In READ TOC format 0 the lead-out descriptor follows the 4-byte header and one 8-byte track
    // descriptor, so its address starts at byte 16.
    const Answer toc = Send(d, {0x43, 0, 0, 0, 0, 0, 0, 0, 254, 0}, Dir::In, 254);
    EXPECT_EQ(Be32(toc.data, 16), Sectors()) << "the lead-out follows the image";
    // READ CAPACITY gives the address of the last block, not the count.
    const Answer capacity = Send(d, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 8);
    EXPECT_EQ(Be32(capacity.data, 0), Sectors() - 1);

    d.ExportImage(dir_ / "out.iso");
    EXPECT_EQ(vt_test::ReadFile(dir_ / "out.iso"), bytes_);
}

TEST_F(SimImage, ImageWrittenOntoBlankCdRExportsAsAReadableImage) {
    MmcDrive d;
    d.Insert(Disc::Blank(profile::kCdR), false);
    for (uint32_t lba = 0; lba < Sectors(); lba += 31) {
        const uint32_t n = std::min(31u, Sectors() - lba);
        const std::vector<uint8_t> block(bytes_.begin() + long(lba) * kSectorSize,
                                         bytes_.begin() + long(lba + n) * kSectorSize);
        ASSERT_EQ(Outcome(Write10(d, lba, block).res), "good") << lba;
    }
    // SYNCHRONIZE CACHE, then CLOSE TRACK/SESSION, must both succeed to finish the disc before it
    // is exported.
    ASSERT_EQ(Outcome(Send(d, {0x35, 0, 2, 0, 0, 0, 0, 0, 0, 0}).res), "good");
    ASSERT_EQ(Outcome(Send(d, {0x5B, 1, 2, 0, 0, 0, 0, 0, 0, 0}).res), "good");
    d.ExportImage(dir_ / "written.iso");
    EXPECT_EQ(vt_test::ReadFile(dir_ / "written.iso"), bytes_);
    // No reader may be listed as failing on the written image when it is checked against the
    // source tree.
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckImageWithAllReaders(dir_ / "written.iso", dir_ / "tree", true)),
              "");
}

TEST(SimDisc, MissingImageFileIsNamed) {
    try {
        // FAIL() is reached only if no exception is thrown.
        Disc::FromImageFile("/nonexistent/disc.iso");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/disc.iso"), std::string::npos);
    }
}

}  // namespace
