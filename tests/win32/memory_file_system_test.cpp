/*
 * Checks the in-memory file system that the search helpers list. It checks 64-bit sizes and their
 * signed low 32 bits, the listing order, wildcard matching, path normalisation, attributes, inode
 * identity of "." and "..", and the errno of failed searches. It also checks which paths AddFile
 * and AddDir refuse, and how short alternate names are made. AlternateNames depends on every name
 * in a folder, so numbering tails shifts when a plain short name already holds a tail.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "SearchHelpers.h"

namespace {

using win32_test::Names;
using win32_test::Search;

constexpr int64_t GiB = int64_t{1} << 30;

// Size keeps the low 32 bits as a signed value: 2 GiB becomes -2147483648, 3 GiB (0xC0000000)
// becomes -1073741824, and 4 GiB + 5 wraps to 5, while Size64 keeps the full value.
TEST(MemoryFileSystem, LargeSizesKeepLowBitsAndTrueSize) {
    w32::MemoryFileSystem fs;
    const struct {
        const char* name;
        int64_t size;
        int32_t low;
    } cases[] = {
        {"/big/a", 2 * GiB - 1, 2147483647},
        {"/big/b", 2 * GiB, -2147483647 - 1},
        {"/big/c", 3 * GiB, -1073741824},
        {"/big/d", 4 * GiB + 5, 5},
        {"/big/e", 0, 0},
    };
    for (const auto& c : cases) fs.AddFile(c.name, c.size);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto recs = Search(fs, c.name);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].Size, c.low);
        EXPECT_EQ(recs[0].Size64, c.size);
    }
    // A negative size is refused with an exception instead of being stored.
    EXPECT_THROW(fs.AddFile("/big/neg", -1), std::invalid_argument);
}

TEST(MemoryFileSystem, ListsLikeTheRealFileSystem) {
    w32::MemoryFileSystem fs;
    fs.AddFile("/r/b.txt", 3);
    // The trailing true gives A.TXT attribute 33 instead of the plain 32 that b.txt gets; its time
    // is checked through DosDateTime below.
    fs.AddFile("/r/A.TXT", 4, 315532800 + 3600, true);
    fs.AddFile("/r/.profile", 1);
    fs.AddDir("/r/sub/deeper");
    fs.AddFile("/r/Makefile", 1);
    fs.AddFile("/r/makefile", 1);

    // The listing starts with "." and "..", then sorts the remaining names by byte value, so upper
    // case comes before lower case. Names that differ only in case, like Makefile and makefile,
    // are separate entries.
    EXPECT_EQ(Names(Search(fs, "/r/*")),
              (std::vector<std::string>{".", "..", ".profile", "A.TXT", "Makefile", "b.txt",
                                        "makefile", "sub"}));
    // The pattern matches without regard to case, so *.txt also finds A.TXT.
    EXPECT_EQ(Names(Search(fs, "/r/*.txt")), (std::vector<std::string>{"A.TXT", "b.txt"}));
    // With attribute mask 0 the folders "." "..", "sub" and the hidden ".profile" drop out,
    // leaving only plain files.
    EXPECT_EQ(Names(Search(fs, "/r/*", 0)),
              (std::vector<std::string>{"A.TXT", "Makefile", "b.txt", "makefile"}));
    // Doubled slashes, "." and ".." are collapsed before the search, so this is the same folder as
    // /r.
    EXPECT_EQ(Names(Search(fs, "//r/./sub/../*.TXT")), (std::vector<std::string>{"A.TXT", "b.txt"}));

    const auto recs = Search(fs, "/r/*");
    const struct {
        size_t index;
        int32_t attr;
    } attrs[] = {{0, 16}, {1, 16}, {2, 34}, {3, 33}, {5, 32}, {7, 16}};
    for (const auto& a : attrs) {
        SCOPED_TRACE(recs[a.index].Name);
        EXPECT_EQ(recs[a.index].Attr, a.attr);
        // Only ".profile" needs an alternate name, because a leading dot is not valid in a short
        // name.
        EXPECT_EQ(recs[a.index].AlternateName(), recs[a.index].Name == ".profile" ? "PROFIL~1" : "");
    }
    EXPECT_EQ(static_cast<uint32_t>(recs[3].Time), static_cast<uint32_t>(w32::DosDateTime(315532800 + 3600)));
    // "." is the folder itself, ".." its parent.
    EXPECT_EQ(recs[0].Ino, Search(fs, "/r").at(0).Ino);
    EXPECT_EQ(recs[1].Ino, Search(fs, "/*").at(0).Ino);
    EXPECT_NE(recs[3].Ino, recs[5].Ino);

    const struct {
        const char* path;
        int rc;
    } failures[] = {{"/none/*", ENOENT}, {"/r/b.txt/*", ENOTDIR}, {"/r/none", ENOENT},
                    {"/r/*.none", ENOENT}, {"/r/", ENOENT}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.path);
        int rc = 0;
        EXPECT_TRUE(Search(fs, f.path, w32::faAnyFile, &rc).empty());
        EXPECT_EQ(rc, f.rc);
    }
}

TEST(MemoryFileSystem, ConflictingPathsAreRefused) {
    w32::MemoryFileSystem fs;
    fs.AddFile("/a/file", 1);
    fs.AddDir("/a/dir");
    EXPECT_THROW(fs.AddFile("/a/file/x", 1), std::invalid_argument);
    EXPECT_THROW(fs.AddDir("/a/file"), std::invalid_argument);
    EXPECT_THROW(fs.AddFile("/a/dir", 1), std::invalid_argument);
    // AddFile refuses ".." components even though Search accepts them and collapses them.
    EXPECT_THROW(fs.AddFile("/a/../b", 1), std::invalid_argument);
    EXPECT_THROW(fs.AddFile("/", 1), std::invalid_argument);
    // Nothing was changed by the refusals.
    EXPECT_EQ(Names(Search(fs, "/a/*")), (std::vector<std::string>{".", "..", "dir", "file"}));
    EXPECT_EQ(Search(fs, "/a/file").at(0).Size64, 1);
}

// All 120 long names share the basis LONGRE. The existing LONGRE~2.TXT holds tail 2, so the long
// names use tails 1 and 3 to 121. From tail 10 the basis drops to 5 characters and from 100 to 4,
// keeping the alternate at 8 characters: 1 + 7 + 90 + 22 = 120 names.
TEST(MemoryFileSystem, AlternateTailsGrowAndShortenTheBasis) {
    w32::MemoryFileSystem fs;
    std::vector<std::string> names;
    for (int i = 0; i < 120; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "Long Report %03d.txt", i);
        names.push_back(name);
        fs.AddFile(std::string("/d/") + name, 1);
    }
    fs.AddFile("/d/LONGRE~2.TXT", 1);  // a short name that takes tail 2
    const auto recs = Search(fs, "/d/*");
    // Three extra records: ".", ".." and LONGRE~2.TXT.
    ASSERT_EQ(recs.size(), names.size() + 3);
    // LONGRE~2.TXT sorts before the "Long Report" names because 'O' has a lower byte value than
    // 'o'.
    EXPECT_EQ(recs[2].Name, "LONGRE~2.TXT");
    EXPECT_EQ(recs[2].AlternateName(), "");
    std::vector<std::string> expected;
    expected.push_back("LONGRE~1.TXT");
    for (int n = 3; n <= 9; ++n) expected.push_back("LONGRE~" + std::to_string(n) + ".TXT");
    for (int n = 10; n <= 99; ++n) expected.push_back("LONGR~" + std::to_string(n) + ".TXT");
    for (int n = 100; n <= 121; ++n) expected.push_back("LONG~" + std::to_string(n) + ".TXT");
    ASSERT_EQ(expected.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(recs[i + 3].Name, names[i]);
        EXPECT_EQ(recs[i + 3].AlternateName(), expected[i]);
    }
    // An exact search names an entry as the listing did.
    for (size_t i : {size_t{0}, size_t{8}, size_t{119}})
        EXPECT_EQ(Search(fs, "/d/" + names[i]).at(0).AlternateName(), expected[i]);
}

// A valid short name has up to 8 characters, optionally one dot and up to 3 more, drawn from
// letters, digits and the listed punctuation. Spaces, '+', '[', ';', extra or edge dots, an empty
// name and non-ASCII bytes make a name invalid.
TEST(ShortNames, ValidShortNamesNeedNoAlternate) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"readme", true},       {"README.TXT", true},  {"Makefile", true},   {"a", true},
        {"12345678.123", true}, {"$%'-_@~`.!()", true}, {"}^#&", true},
        {"123456789", false},   {"a.1234", false},     {"a.", false},        {".a", false},
        {"a.b.c", false},       {"a b", false},        {"a+b", false},       {"", false},
        {"\xC3\xA9", false},    {"a[1]", false},       {"a;b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w32::IsValidShortName(c.name), c.valid);
        // AlternateNames leaves the entry empty exactly when the name is already a valid short
        // name.
        EXPECT_EQ(w32::AlternateNames({c.name})[0].empty(), c.valid);
    }
    // "..." is invalid and has no basis characters left, so it becomes just the tail.
    EXPECT_EQ(w32::AlternateNames({"..."}), std::vector<std::string>{"~1"});
    EXPECT_EQ(w32::AlternateNames({".", ".."}), (std::vector<std::string>{"", ""}));
}

}  // namespace
