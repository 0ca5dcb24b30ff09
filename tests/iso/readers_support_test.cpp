// The reader harness itself: command runner, tree comparison, and readers
// refusing what is not an image.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/ImageReaders.h"
#include "support/TempDir.h"

using vt_test::CompareTrees;
using vt_test::RunCommand;

// Arguments reach the program without a shell: printf gets the quotes, $( ), backquotes and * as
// plain text. A nonzero exit comes back as is, death by signal 9 as 128 + 9, and a program that
// cannot start as 127. Stdout and stderr are kept apart.
TEST(RunCommand, PassesArgumentsVerbatimAndSeparatesTheStreams) {
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        std::string out, err;
    } cases[] = {
        {{"printf", "%s|", "a b", "$(x);`y`", "*"}, 0, "a b|$(x);`y`|*|", ""},
        {{"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\n", "err\n"},
        {{"sh", "-c", "kill -9 $$"}, 128 + 9, "", ""},
        {{"/nonexistent/program"}, 127, "", ""},
    };
    for (const auto& c : cases) {
        auto r = RunCommand(c.argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.argv[0];
        EXPECT_EQ(r.out, c.out) << c.argv[0];
        EXPECT_EQ(r.err, c.err) << c.argv[0];
        EXPECT_FALSE(r.timedOut);
    }
}

// A sleep far past the limit of 1 must be cut short and reported as timed out, not as a success.
TEST(RunCommand, KillsACommandThatOutlivesItsTimeout) {
    auto r = RunCommand({"sh", "-c", "sleep 30"}, 1);
    EXPECT_TRUE(r.timedOut);
    EXPECT_NE(r.exitCode, 0);
}

// Hundreds of kilobytes go out on both streams at once, so a harness that read one stream to its
// end before the other could stall. Both must arrive whole.
TEST(RunCommand, ReadsLargeOutputOnBothStreams) {
    auto r = RunCommand({"sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"});
    EXPECT_EQ(r.out.size(), 300000u);
    EXPECT_EQ(r.err.size(), 200000u);
}

// Each case builds the same four entries in an expected and an actual folder, changes the actual
// one, and looks for one fragment in the report. An empty fragment demands an empty report.
TEST(CompareTrees, FindsEveryKindOfDifference) {
    struct Case {
        const char* what;
        void (*change)(const std::string& actual);
        bool dotless;
        const char* expect;  // a fragment of the report, "" for equal trees
    } cases[] = {
        {"equal", [](const std::string&) {}, false, ""},
        {"one byte", [](const std::string& a) { vt_test::WriteFile(a + "/d/b.bin", std::string(4095, 'b') + "c"); },
         false, "bytes differ: d/b.bin"},
        {"shorter", [](const std::string& a) { vt_test::WriteFile(a + "/d/b.bin", std::string(4095, 'b')); }, false,
         "bytes differ: d/b.bin"},
        {"missing", [](const std::string& a) { std::filesystem::remove(a + "/a.txt"); }, false, "missing: a.txt"},
        {"extra", [](const std::string& a) { vt_test::WriteFile(a + "/d/extra", ""); }, false,
         "unexpected file: d/extra"},
        {"empty folder missing", [](const std::string& a) { std::filesystem::remove(a + "/empty"); }, false,
         "missing: empty"},
        {"kind", [](const std::string& a) {
             // Swapping the empty folder for a file of the same name keeps the name but changes
             // its kind.
             std::filesystem::remove(a + "/empty");
             vt_test::WriteFile(a + "/empty", "");
         }, false, "kind differs: empty"},
        {"dot expected", [](const std::string&) {}, true, "missing: d/noext."},
        {"dot present", [](const std::string& a) { std::filesystem::rename(a + "/d/noext", a + "/d/noext."); }, true,
         ""},
    };
    for (const auto& c : cases) {
        vt_test::TempDir e, a;
        for (const std::string& root : {e.path(), a.path()}) {
            vt_test::WriteFile(root + "/a.txt", "alpha");
            vt_test::WriteFile(root + "/d/b.bin", std::string(4096, 'b'));
            vt_test::WriteFile(root + "/d/noext", "n");
            vt_test::MakeDirs(root + "/empty");
        }
        c.change(a.path());
        // With dotless set, an expected name without a dot is looked for with a trailing dot. So
        // d/noext is reported missing as d/noext. until the actual file is renamed.
        std::string report = CompareTrees(e.path(), a.path(), c.dotless);
        if (*c.expect == 0) EXPECT_EQ(report, "") << c.what;
        else EXPECT_NE(report.find(c.expect), std::string::npos) << c.what << ":\n" << report;
    }
}

// Two expected entries that a reader gives back under one name can't both be
// found in one extracted file.
TEST(CompareTrees, ReportsTwoEntriesThatReadAsOne) {
    // With dotless set, x and x. both look for x., which holds only one file. The report must name
    // the pair and the name they share.
    vt_test::TempDir e, a;
    vt_test::WriteFile(e.path() + "/x", "one");
    vt_test::WriteFile(e.path() + "/x.", "two");
    vt_test::WriteFile(a.path() + "/x.", "two");
    const std::string report = CompareTrees(e.path(), a.path(), true);
    EXPECT_NE(report.find("read as one name: x and x. (x.)"), std::string::npos) << report;
}

// Every reader must refuse what is no image; bsdtar's exit code alone would pass it.
TEST(CheckImageWithAllReaders, EveryReaderRefusesBytesThatAreNoImage) {
    // Pseudo-random bytes and all zeros are each checked with and without Joliet. All five readers
    // must report failure, and FailedReaders must name at least one of them.
    vt_test::TempDir dir;
    vt_test::WriteFile(dir / "src/file.txt", "content");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"random bytes", vt_test::PatternBytes(40 * 2048, 7)},
        {"zeros", std::vector<uint8_t>(40 * 2048, 0)},
    };
    for (const auto& c : cases) {
        vt_test::WriteFile(dir / "bad.iso", c.bytes);
        for (bool joliet : {false, true}) {
            auto results = vt_test::CheckImageWithAllReaders(dir / "bad.iso", dir / "src", joliet);
            ASSERT_EQ(results.size(), 5u);
            for (const auto& r : results) EXPECT_FALSE(r.ok) << c.what << ": " << r.reader << " accepted it";
            EXPECT_NE(vt_test::FailedReaders(results), "");
        }
    }
}
