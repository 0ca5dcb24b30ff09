// The round trip on the simulated drive: a first session written by the disc
// writer and left open for another, a second written after it that imports
// the first, and the medium read back by the image readers.
#include <gtest/gtest.h>

#include "ImportDiscs.h"
#include "ImportFixtures.h"
#include "support/ImageReaders.h"
#include "writer/DiscFixture.h"

using namespace import_test;

namespace {

class ImportRoundTrip : public vt_test::DiscFixture {};

TEST_F(ImportRoundTrip, TheSecondSessionHoldsTheFirstsFilesWithTheirBytes) {
    Insert(sim::Disc::Blank(sim::profile::kCdR));
    B().FinalizeTrack = true;  // close each session
    B().FinalizeDisc = false;  // and allow another
    B().JolietFileSystem = true;
    vt_test::TempDir tmp;
    const std::vector<SourceFile> first = SmallTree();
    const std::vector<SourceFile> second{{"new.txt", vt_test::PatternBytes(700, 9)},
                                         {"Sub/added.bin", vt_test::PatternBytes(4100, 8)}};
    std::vector<SourceFile> both = first;
    both.insert(both.end(), second.begin(), second.end());
    WriteSourceTree(tmp / "s1", first);
    WriteSourceTree(tmp / "s2", second);
    WriteSourceTree(tmp / "both", both);

    B().AddDir(B().FRoot, tmp / "s1", "", 0, true, false);
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    ASSERT_EQ(done_[0].code, kWriteDone);

    B().ClearAll();
    B().AddDir(B().FRoot, tmp / "s2", "", 0, true, false);
    B().FImportSession = 1;
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 2u);
    ASSERT_EQ(done_[1].code, kWriteDone);
    const uint32_t start = B().FStartSector;
    EXPECT_EQ(drive_->CopyOfDisc().CompleteSessionCount(), 2);

    const std::string medium = out_ / "medium.iso";
    drive_->ExportImage(medium);
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckSessionWithReaders(medium, 0, true, tmp / "s1", true)), "");
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckSessionWithReaders(medium, start, true, tmp / "both", true)),
              "");

    // Imported again, the last session lists both trees' files, session 1's
    // at their first places on the disc.
    B().ClearAll();
    ASSERT_TRUE(B().ImportSession(255, nullptr));
    const std::vector<uint8_t> disc = vt_test::ReadFile(medium);
    for (const SourceFile& f : both) {
        SCOPED_TRACE(f.path);
        TDEntry* d = B().FRoot;
        std::string rest = f.path;
        for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest = rest.substr(slash + 1)) {
            TFEntry* sub = Entry(d, rest.substr(0, slash));
            ASSERT_NE(sub, nullptr);
            d = sub->SubDir;
        }
        TFEntry* e = Entry(d, rest);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Size, int32_t(f.bytes.size()));
        if (f.bytes.empty()) continue;
        EXPECT_EQ(uint32_t(e->Extent) < start, f.path != "new.txt" && f.path != "Sub/added.bin");
        ASSERT_LE((size_t(e->Extent) * kSector) + f.bytes.size(), disc.size());
        EXPECT_TRUE(std::equal(f.bytes.begin(), f.bytes.end(), disc.begin() + long(e->Extent) * kSector));
    }
}

}  // namespace
