// Sessions written by the peer writers and by this system, imported from
// the simulated drive; a second session laid out after an imported first,
// read back by the image readers.
#include <gtest/gtest.h>

#include <filesystem>

#include "ImportDiscs.h"
#include "ImportFixtures.h"
#include "support/ImageReaders.h"

using namespace import_test;

namespace {

// The tree entry at path ("Sub/inner.bin"), nullptr when missing.
TFEntry* At(TTarnelBurner& b, const std::string& path) {
    TDEntry* d = b.FRoot;
    TFEntry* e = nullptr;
    size_t i = 0;
    while (d) {
        const size_t j = std::min(path.find('/', i), path.size());
        e = Entry(d, path.substr(i, j - i));
        if (!e || j == path.size()) return e;
        d = e->SubDir;
        i = j + 1;
    }
    return nullptr;
}

// Every file of files is in the tree under its name with its size, date,
// hidden flag (when hidden counts) and, at its extent on the disc, its bytes.
void ExpectImported(TTarnelBurner& b, const std::vector<SourceFile>& files, const std::vector<uint8_t>& disc,
                    bool hiddenCounts, const std::string& what) {
    for (const SourceFile& f : files) {
        SCOPED_TRACE(what + ": " + f.path);
        TFEntry* e = At(b, f.path);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->SourcePath, "");
        EXPECT_EQ(e->Size, int32_t(f.bytes.size()));
        EXPECT_EQ(e->Date, SourceDate());
        EXPECT_EQ(e->Attr, hiddenCounts && f.hidden ? w32::faHidden : 0);
        EXPECT_EQ(e->Name.find('.') != std::string::npos, true) << e->Name;
        if (f.bytes.empty()) continue;
        ASSERT_TRUE(e->Imported);
        const size_t at = size_t(e->Extent) * kSector;
        ASSERT_LE(at + f.bytes.size(), disc.size());
        EXPECT_TRUE(std::equal(f.bytes.begin(), f.bytes.end(), disc.begin() + long(at)));
    }
    for (const char* dir : {"Sub", "Sub/Deeper"}) {
        TFEntry* e = At(b, dir);
        ASSERT_NE(e, nullptr) << dir;
        EXPECT_FALSE(e->Imported) << dir;
        EXPECT_EQ(e->Attr, w32::faDirectory) << dir;
        EXPECT_EQ(e->Date, SourceDate()) << dir;
    }
}

TEST(ImportDiscs, PeerImagesImportWithEveryFile) {
    vt_test::TempDir tmp;
    const std::vector<SourceFile> files = SmallTree();
    WriteSourceTree(tmp / "src", files);
    for (const std::string tool : {"xorriso", "genisoimage"}) {
        const std::string image = tmp / (tool + ".iso");
        PeerImage(tool, tmp / "src", files, image);
        BurnerOnSim s;
        s.Insert(sim::Disc::FromImageFile(image, sim::profile::kCdR, false));
        ASSERT_TRUE(s.burner->ImportSession(1, nullptr)) << tool;
        // xorriso has no way to mark a file hidden.
        ExpectImported(*s.burner, files, vt_test::ReadFile(image), tool == "genisoimage", tool);
        EXPECT_EQ(s.burner->FileCount(), int32_t(files.size()) + 2) << tool;
        EXPECT_EQ(At(*s.burner, "readme")->Name, "README.");
    }
}

// Session 1 by this system, imported into a new layout at the disc's next
// writable address, session 2 written after it: the readers see both
// sessions, and session 2's tree reads session 1's files where they are.
TEST(ImportDiscs, ASecondSessionCarriesTheFirstsFiles) {
    vt_test::TempDir tmp;
    std::vector<SourceFile> first = SmallTree();
    first.erase(first.begin() + 4);  // the hidden file: readers other than isoinfo show it anyway
    const std::vector<SourceFile> second{{"new.txt", vt_test::PatternBytes(700, 9)},
                                         {"Sub/added.bin", vt_test::PatternBytes(4100, 8)}};
    WriteSourceTree(tmp / "s1", first);
    WriteSourceTree(tmp / "s2", second);
    const TwoSessions discs = WriteTwoSessions(tmp, tmp / "s1", tmp / "s2");
    const uint32_t firstSectors = uint32_t(discs.first.size() / kSector);
    EXPECT_EQ(discs.secondStart, firstSectors + 6750 + 4500 + 150);

    BurnerOnSim s;
    s.Insert(sim::Disc::WithSessions(sim::profile::kCdR, {{0, discs.first}, {discs.secondStart, discs.second}}));
    const std::string medium = tmp / "medium.iso";
    s.drive.ExportImage(medium);
    const std::string start = std::to_string(discs.secondStart);

    // Session 2 in the drive: session 1's files with their extents, and the new ones.
    ASSERT_TRUE(s.burner->ImportSession(255, nullptr));
    ExpectImported(*s.burner, first, vt_test::ReadFile(medium), false, "session 1 through session 2");
    for (const SourceFile& f : second) {
        TFEntry* e = At(*s.burner, f.path);
        ASSERT_NE(e, nullptr) << f.path;
        EXPECT_GE(uint32_t(e->Extent), discs.secondStart) << f.path;
    }

    // The whole medium as xorriso reads it: session 1 at sector 0, and
    // session 2 with both trees' files loaded at its start.
    std::vector<SourceFile> both = first;
    both.insert(both.end(), second.begin(), second.end());
    WriteSourceTree(tmp / "both", both);
    const struct {
        std::vector<std::string> load;
        std::string expected;
    } sessions[] = {{{}, tmp / "s1"}, {{"-load", "sbsector", start}, tmp / "both"}};
    int n = 0;
    for (const auto& sess : sessions) {
        const std::string out = tmp / ("x" + std::to_string(++n));
        std::vector<std::string> argv{"xorriso", "-abort_on", "FAILURE", "-return_with", "SORRY", "32"};
        argv.insert(argv.end(), sess.load.begin(), sess.load.end());
        argv.insert(argv.end(), {"-indev", medium, "-osirrox", "on", "-extract", "/", out});
        const vt_test::CommandResult r = vt_test::RunCommand(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // xorriso drops a name's final dot, as in readme. of session 1.
        EXPECT_EQ(vt_test::CompareTrees(sess.expected, out, false), "") << sess.expected;
    }

    // isoinfo: the session at its start in the medium, and session 2's image alone.
    vt_test::WriteFile(tmp / "s2only.iso", discs.second);
    for (const std::vector<std::string>& where :
         {std::vector<std::string>{"-i", medium, "-T", start}, std::vector<std::string>{"-i", tmp / "s2only.iso", "-N", start}}) {
        std::vector<std::string> argv{"isoinfo", "-J", "-j", "iso8859-1", "-f"};
        argv.insert(argv.end(), where.begin(), where.end());
        const vt_test::CommandResult r = vt_test::RunCommand(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const char* path : {"/a.txt", "/readme", "/caf\xe9.txt", "/empty.dat", "/Sub/inner.bin",
                                 "/Sub/Deeper/leaf.txt", "/new.txt", "/Sub/added.bin"})
            EXPECT_NE(r.out.find(std::string(path) + ";1\n"), std::string::npos) << path << " in\n" << r.out;
    }
    const vt_test::CommandResult x =
        vt_test::RunCommand({"isoinfo", "-J", "-i", medium, "-T", start, "-x", "/Sub/inner.bin;1"});
    ASSERT_EQ(x.exitCode, 0) << x.err;
    EXPECT_EQ(std::vector<uint8_t>(x.out.begin(), x.out.end()), first[4].bytes) << first[4].path;
}

}  // namespace
