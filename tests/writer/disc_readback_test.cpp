// What a disc write leaves on the simulated drive's medium: from the start
// sector on, the image of the same layout written synchronously, sector for
// sector; exported as an image file, read back by the image readers.
#include <gtest/gtest.h>

#include <algorithm>

#include "DiscFixture.h"
#include "support/ImageReaders.h"

namespace {

using vt_test::PatternBytes;
using vt_test::WriteFile;
using Bytes = std::vector<uint8_t>;
namespace profile = sim::profile;

// Each file gets its own pattern seed, so no two files share bytes. The sizes sit at 0, on both
// sides of one 2048-byte sector and on both sides of one 31-sector block (63488 = 31 * 2048), and
// 300000 spans several blocks.
void MakeTree(const std::string& r) {
    uint32_t seed = 1;
    for (size_t n : {0, 1, 2047, 2048, 2049, 63488, 63489, 300000})
        WriteFile(r + "/size" + std::to_string(n) + ".bin", PatternBytes(n, seed++));
    // The nested path makes the layout hold directories two levels deep. Its seed, 9, follows the
    // eight size files.
    WriteFile(r + "/deep/er/file.txt", PatternBytes(5000, seed++));
    // A name with multi-byte UTF-8 characters and a space, so the readers meet a non-ASCII name.
    WriteFile(r + "/caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "utf-8 name");
    // A directory with no files in it must still appear in what the readers see.
    vt_test::MakeDirs(r + "/empty folder");
}

struct ReadBackCase {
    const char* name;
    uint16_t profile;
    bool appendable;  // a first session on the disc already
};

class DiscReadBack : public vt_test::DiscFixture, public ::testing::WithParamInterface<ReadBackCase> {
protected:
    // A first session: an image of another tree made by the same engine.
    sim::Disc DiscWithASession(uint16_t p, const std::string& tree) {
        // first.txt exists only in the first tree, so reading session 0 against that tree tells
        // the two sessions apart.
        WriteFile(tree + "/first.txt", PatternBytes(7000, 99));
        B().JolietFileSystem = true;
        B().AddDir(B().FRoot, tree + "/", "*.*", 63, true, false);
        // The first session is only laid out and written to a file here, not burned, so the drive
        // sees just the test's own write.
        EXPECT_TRUE(B().PrepareImage(true, nullptr));
        EXPECT_EQ(B().WriteImage(out_ / "first.iso", true), 1);
        // ClearAll empties the layout, so the tree added later by the test is all the next image
        // holds.
        B().ClearAll();
        // The image file just written becomes the medium's existing session, under the case's
        // profile.
        return sim::Disc::FromImageFile(out_ / "first.iso", p, false);
    }
};

TEST_P(DiscReadBack, TheMediumHoldsTheLaidOutImageAndReadsBack) {
    const ReadBackCase& c = GetParam();
    vt_test::TempDir first;
    // A blank disc or one that already holds a session, as the case says.
    Insert(c.appendable ? DiscWithASession(c.profile, first.path()) : sim::Disc::Blank(c.profile));
    MakeTree(src_.path());
    AddSourceTree();
    B().FinalizeTrack = true;
    // The reference is laid out against the inserted disc, so FStartSector read right after it is
    // where the write will start on this medium.
    const Bytes reference = ReferenceImage(out_ / "reference.iso");
    const uint32_t start = B().FStartSector;
    // The start is past sector 0 exactly when the disc already holds a session.
    EXPECT_EQ(start > 0, c.appendable);

    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    ASSERT_EQ(done_[0].code, kWriteDone);

    const sim::Disc disc = drive_->CopyOfDisc();
    // The reference holds whole sectors, so dividing its size by 2048 counts them exactly.
    const size_t sectors = reference.size() / 2048;
    std::vector<uint8_t> sector(2048);
    size_t differing = 0;
    // Reference sector i is compared with medium sector start + i. Counting every differing sector
    // shows how much went wrong, instead of stopping at the first mismatch.
    for (size_t i = 0; i < sectors; ++i) {
        disc.ReadSector(static_cast<uint32_t>(start + i), sector.data());
        if (!std::equal(sector.begin(), sector.end(), reference.begin() + long(i * 2048))) ++differing;
    }
    EXPECT_EQ(differing, 0u) << "sectors of the medium that differ from the image";
    // For example, with start 0 and a 300-sector image the recorded end must be 300: the write
    // neither fell short nor ran past the image.
    EXPECT_EQ(disc.RecordedEnd(), start + sectors) << "nothing recorded past the image";

    const std::string medium = out_ / "medium.iso";
    drive_->ExportImage(medium);
    // A blank medium holds one session, so the exported file is checked as a whole by every reader
    // and the test ends there.
    if (start == 0) {
        EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckImageWithAllReaders(medium, src_.path(), true)), "");
        return;
    }
    // The new session, read from the whole medium and from the image laid
    // out for it; the first session is still what the medium shows first.
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckSessionWithReaders(medium, start, true, src_.path(), true)), "");
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckSessionWithReaders(out_ / "reference.iso", start, false,
                                                                      src_.path(), true)),
              "");
    // After the append, session 0 must still read back as the first tree.
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckSessionWithReaders(medium, 0, true, first.path(), true)), "");
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Media, DiscReadBack,
                         ::testing::Values(ReadBackCase{"BlankCdR", profile::kCdR, false},
                                           ReadBackCase{"BlankDvdR", profile::kDvdRSequential, false},
                                           ReadBackCase{"DvdRam", profile::kDvdRam, false},
                                           ReadBackCase{"CdRWithASession", profile::kCdR, true},
                                           ReadBackCase{"CdRwWithASession", profile::kCdRw, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class DiscSessions : public vt_test::DiscFixture {};

TEST_F(DiscSessions, ASecondSessionFollowsAFirstOneLeftOpenForIt) {
    Insert(sim::Disc::Blank(profile::kCdR));
    B().FinalizeTrack = true;  // close each session
    B().FinalizeDisc = false;  // and allow another
    vt_test::TempDir one, two;
    // 70000 bytes make the first session span several 31-sector blocks.
    WriteFile(one / "one.txt", PatternBytes(70000, 1));
    MakeTree(two.path());
    B().JolietFileSystem = true;
    B().AddDir(B().FRoot, one.path() + "/", "*.*", 63, true, false);
    // Unlike the read-back test, the first session here is burned through the drive.
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    ASSERT_EQ(done_[0].code, kWriteDone);
    // FEndSector is read now, before ClearAll and the second write can change it.
    const uint32_t firstEnd = B().FEndSector;

    // ClearAll drops the first tree from the layout, so the second session holds only the second
    // tree.
    B().ClearAll();
    B().AddDir(B().FRoot, two.path() + "/", "*.*", 63, true, false);
    WriteDiscAndWait();
    // done_ keeps the events of both writes, so the second write's event is at index 1.
    ASSERT_EQ(done_.size(), 2u);
    ASSERT_EQ(done_[1].code, kWriteDone);
    // FStartSector comes from the second layout, made against the disc the first write left.
    const uint32_t start = B().FStartSector;
    EXPECT_GT(start, firstEnd) << "after the first session's lead-out";

    const std::string medium = out_ / "medium.iso";
    drive_->ExportImage(medium);
    EXPECT_EQ(drive_->CopyOfDisc().SessionCount(), 3) << "two closed sessions and an open one";
    // Both sessions are read from the one exported medium: the first at sector 0, the second from
    // its own start.
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckSessionWithReaders(medium, 0, true, one.path(), true)), "");
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckSessionWithReaders(medium, start, true, two.path(), true)), "");
}

}  // namespace
