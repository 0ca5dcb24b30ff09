/*
 * Tests w32::IFileSystem's FindFirst, FindNext and FindClose over real POSIX folders. Search from
 * SearchHelpers.h runs a whole search and can report FindFirst's code, which is 0 or an errno
 * value such as ENOENT, ENOTDIR or EACCES. The tests cover mask matching and byte order, attribute
 * bits and the attribute mask, sizes, DOS timestamps in local time, and how links and special
 * files are handled. They also cover short alternate names, closing the folder, and searching a
 * MemoryFileSystem put in place of the real one.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "SearchHelpers.h"
#include "support/ScopedTimeZone.h"
#include "support/TempDir.h"

namespace {

using win32_test::Names;
using win32_test::Search;
using vt_test::TempDir;
using vt_test::WriteFile;

// Returns whatever file system is current, which SetFileSystem can replace.
w32::IFileSystem& Fs() { return w32::FileSystem(); }

// Sets both access and modification time to t; the ASSERT in this void helper only returns from
// the helper.
void SetMtime(const std::string& path, time_t t) {
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
}

// Uses EXPECT, so a failure is recorded but a zeroed stat is still returned.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

class FileSearchTree : public ::testing::Test {
protected:
    void SetUp() override {
        // Each file holds its own name, so its size is the name's length: A.TXT is 5 bytes.
        // Makefile and makefile differ only in case.
        for (const char* f : {"b.txt", "A.TXT", "c", "Makefile", "makefile", ".hidden"})
            WriteFile(dir / f, std::string(f));
        vt_test::MakeDirs(dir / "sub");
    }
    TempDir dir;
};

// Names are sorted by raw bytes: '.' first, then uppercase, then lowercase. Letters in a mask
// match either case. "*.*" matches every name, even c with no dot, while "?.*" needs a dot after
// one character, so c is left out and .. is kept.
TEST_F(FileSearchTree, MasksListInByteOrderOfName) {
    const std::vector<std::string> all = {".",        "..",    ".hidden", "A.TXT",   "Makefile",
                                          "b.txt",    "c",     "makefile", "sub"};
    const struct {
        const char* mask;
        std::vector<std::string> names;
    } cases[] = {
        {"*", all},
        {"*.*", all},
        {"*.txt", {"A.TXT", "b.txt"}},
        {"*.TxT", {"A.TXT", "b.txt"}},
        {"?", {".", "c"}},
        {"?.*", {"..", "A.TXT", "b.txt"}},
        {"MAKE*", {"Makefile", "makefile"}},
        {"*e", {"Makefile", "makefile"}},
        {"s?b", {"sub"}},
        {"*x*t", {"A.TXT", "b.txt"}},
        {"??", {".."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(Names(Search(Fs(), dir / c.mask)), c.names);
    }
    int rc = 0;
    EXPECT_TRUE(Search(Fs(), dir / "*.none", w32::faAnyFile, &rc).empty());
    // A mask that matches nothing makes FindFirst return ENOENT.
    EXPECT_EQ(rc, ENOENT);
}

TEST_F(FileSearchTree, AttributesSizesAndAttributeMask) {
    // A 1000-byte file made read-only by chmod, and a hidden folder .git.
    WriteFile(dir / "ro", std::string(1000, 'x'));
    ASSERT_EQ(chmod((dir / "ro").c_str(), 0444), 0);
    vt_test::MakeDirs(dir / ".git");
    const struct {
        const char* name;
        int32_t attr;
        int64_t size;
    } cases[] = {
        {".", 16, 0},     {"..", 16, 0},       {".git", 18, 0},   {".hidden", 34, 7},
        {"A.TXT", 32, 5}, {"ro", 33, 1000},    {"sub", 16, 0},
    };
    const auto recs = Search(Fs(), dir / "*");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = std::find_if(recs.begin(), recs.end(),
                               [&](const w32::TSearchRec& r) { return r.Name == c.name; });
        ASSERT_NE(it, recs.end());
        EXPECT_EQ(it->Attr, c.attr);
        // Folders report size 0, and Size and Size64 agree for each file.
        EXPECT_EQ(it->Size, c.size);
        EXPECT_EQ(it->Size64, c.size);
    }
    // Read-only and archive never keep an entry out; hidden and folder do.
    const struct {
        int32_t mask;
        std::vector<std::string> names;
    } masks[] = {
        {0, {"A.TXT", "Makefile", "b.txt", "c", "makefile", "ro"}},
        {w32::faReadOnly, {"A.TXT", "Makefile", "b.txt", "c", "makefile", "ro"}},
        {w32::faHidden, {".hidden", "A.TXT", "Makefile", "b.txt", "c", "makefile", "ro"}},
        {w32::faDirectory, {".", "..", "A.TXT", "Makefile", "b.txt", "c", "makefile", "ro", "sub"}},
    };
    for (const auto& m : masks) {
        SCOPED_TRACE(m.mask);
        EXPECT_EQ(Names(Search(Fs(), dir / "*", m.mask)), m.names);
    }
}

// A path without wildcards yields only that entry, and every FindNext after it returns ENOENT.
TEST_F(FileSearchTree, ExactPathFindsOneEntry) {
    w32::TSearchRec sr;
    ASSERT_EQ(Fs().FindFirst(dir / "b.txt", w32::faAnyFile, sr), 0);
    EXPECT_EQ(sr.Name, "b.txt");
    EXPECT_EQ(sr.Attr, w32::faArchive);
    EXPECT_EQ(sr.Size, 5);
    EXPECT_EQ(Fs().FindNext(sr), ENOENT);
    EXPECT_EQ(Fs().FindNext(sr), ENOENT);
    Fs().FindClose(sr);

    EXPECT_EQ(Names(Search(Fs(), dir / "sub")), std::vector<std::string>{"sub"});
    EXPECT_EQ(Search(Fs(), dir / "sub").at(0).Attr, w32::faDirectory);

    const struct {
        std::string path;
        int32_t attr;
        int rc;
    } failures[] = {
        {dir / "missing", w32::faAnyFile, ENOENT},
        {dir / "B.TXT", w32::faAnyFile, ENOENT},  // names are matched exactly
        {dir / "c/x", w32::faAnyFile, ENOTDIR},
        {dir / "missing/*", w32::faAnyFile, ENOENT},
        {dir / "c/*", w32::faAnyFile, ENOTDIR},
        {dir.path() + "/", w32::faAnyFile, ENOENT},
        {"", w32::faAnyFile, ENOENT},
        {dir / ".hidden", 0, ENOENT},  // kept out by the attribute mask
        {dir / "sub", 0, ENOENT},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.path);
        int rc = 0;
        EXPECT_TRUE(Search(Fs(), f.path, f.attr, &rc).empty());
        EXPECT_EQ(rc, f.rc);
    }
}

// FindNext on a record that never went through FindFirst must fail, and FindClose on it must still
// be allowed.
TEST(FileSearch, FindNextWithoutSearchFails) {
    w32::TSearchRec sr;
    EXPECT_NE(w32::FileSystem().FindNext(sr), 0);
    w32::FileSystem().FindClose(sr);
}

TEST(FileSearch, LastWriteTimeIsClampedDosDateTime) {
    // UTC makes the DOS fields equal the UTC time. Times before 1980 clamp to the first DOS value,
    // and times after 2107 to the last. Seconds are stored in two-second steps, so "odd", 12:34:57
    // on 2020-06-15, stores 57/2 = 28 and year 2020 - 1980 = 40.
    vt_test::ScopedTimeZone zone("UTC");
    TempDir dir;
    const struct {
        const char* name;
        time_t mtime;
        uint32_t dos;
    } cases[] = {
        {"zero", 0, 0x00210000u},                       // 1980-01-01 00:00:00
        {"before", 315532799, 0x00210000u},             // 1979-12-31 23:59:59
        {"first", 315532800, 0x00210000u},              // 1980-01-01 00:00:00
        {"odd", 1592224497, (40u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (34u << 5) | 28u},
        {"last", 4354819199, 0xFF9FBF7Du},              // 2107-12-31 23:59:59 -> :58
        {"later", 4354819200, 0xFF9FBF7Du},             // 2108-01-01
        {"far", 253402300799, 0xFF9FBF7Du},             // 9999-12-31
        {"negative", -86400 * 365, 0x00210000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / c.name, std::string("x"));
        SetMtime(dir / c.name, c.mtime);
        const auto recs = Search(Fs(), dir / c.name);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(static_cast<uint32_t>(recs[0].Time), c.dos);
        // DosDateTime on its own must give the same value as the record's Time.
        EXPECT_EQ(static_cast<uint32_t>(w32::DosDateTime(c.mtime)), c.dos);
    }
}

TEST(FileSearch, DosDateTimeIsLocalTime) {
    // In the second case, 315518400 is 01:30 on 1980-01-01 local time, so it is encoded as is, not
    // clamped: hour 1, minute 30, seconds 0.
    vt_test::ScopedTimeZone zone("Asia/Kolkata");  // UTC+05:30, no daylight saving
    // 2020-06-15 12:34:56 UTC is 18:04:56 local.
    EXPECT_EQ(static_cast<uint32_t>(w32::DosDateTime(1592224496)),
              (40u << 25) | (6u << 21) | (15u << 16) | (18u << 11) | (4u << 5) | 28u);
    // 1979-12-31 20:00:00 UTC is already 1980 here.
    EXPECT_EQ(static_cast<uint32_t>(w32::DosDateTime(315518400)),
              (0u << 25) | (1u << 21) | (1u << 16) | (1u << 11) | (30u << 5));
}

// Links are followed: each reports its target's attributes, size, device and inode. Dangling
// links, FIFOs and sockets are left out of listings and fail even an exact search.
TEST(FileSearch, LinksAreFollowedAndSpecialFilesSkipped) {
    TempDir dir;
    WriteFile(dir / "target.bin", std::string(300, 'a'));
    vt_test::MakeDirs(dir / "folder");
    WriteFile(dir / "folder/inner", std::string("i"));
    ASSERT_EQ(symlink((dir / "target.bin").c_str(), (dir / "file-link").c_str()), 0);
    ASSERT_EQ(symlink("folder", (dir / "folder-link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // Binding a Unix socket to a path creates a socket file in the folder.
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = dir / "sock";
    // sun_path has a fixed size and must hold the path plus its NUL.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);

    const auto recs = Search(Fs(), dir / "*.*");
    EXPECT_EQ(Names(recs),
              (std::vector<std::string>{".", "..", "file-link", "folder", "folder-link", "target.bin"}));
    const struct stat target = StatOf(dir / "target.bin"), folder = StatOf(dir / "folder");
    for (const auto& r : recs) {
        SCOPED_TRACE(r.Name);
        if (r.Name == "file-link" || r.Name == "target.bin") {
            EXPECT_EQ(r.Attr, w32::faArchive);
            EXPECT_EQ(r.Size64, 300);
            EXPECT_EQ(r.Dev, static_cast<uint64_t>(target.st_dev));
            EXPECT_EQ(r.Ino, static_cast<uint64_t>(target.st_ino));
        } else if (r.Name == "folder" || r.Name == "folder-link") {
            EXPECT_EQ(r.Attr, w32::faDirectory);
            EXPECT_EQ(r.Ino, static_cast<uint64_t>(folder.st_ino));
        }
    }
    EXPECT_EQ(Names(Search(Fs(), dir / "folder-link/*")),
              (std::vector<std::string>{".", "..", "inner"}));
    for (const char* special : {"dangling", "fifo", "sock"}) {
        SCOPED_TRACE(special);
        int rc = 0;
        EXPECT_TRUE(Search(Fs(), dir / special, w32::faAnyFile, &rc).empty());
        EXPECT_NE(rc, 0);
    }
    // Closing the socket does not remove its file.
    close(s);
}

// FindFirst's result for a folder search, run as an unprivileged user when
// this process is root (root reads every folder).
int SearchAsUser(const std::string& path) {
    // Without root, permissions already apply, so search directly.
    if (geteuid() != 0) {
        int rc = 0;
        Search(Fs(), path, w32::faAnyFile, &rc);
        return rc;
    }
    // As root, a child process drops to another user and returns FindFirst's code as its exit
    // status. It exits with 255 if changing its ids fails, and -1 reports a failed fork, a failed
    // wait or an abnormal exit.
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
        int rc = 0;
        Search(Fs(), path, w32::faAnyFile, &rc);
        _exit(rc);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Counts open descriptors through /proc/self/fd; the iterator's own descriptor shows up in every
// count, so two counts compare equally.
int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// More names than one read of the folder returns: each is listed once, in
// order, and the folder is not left open.
TEST(FileSearch, LargeFolderListsEveryNameOnceAndLeavesNothingOpen) {
    TempDir dir;
    std::vector<std::string> expected = {".", ".."};
    // 3000 long names need several reads of the folder; the zero-padded numbers make byte order
    // match i.
    for (int i = 0; i < 3000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "a name long enough to fill the buffer %04d.txt", i);
        WriteFile(dir / name, std::string(1, 'x'));
        expected.push_back(name);
    }
    const int before = OpenDescriptors();
    const auto recs = Search(Fs(), dir / "*");
    // An unchanged count shows the search closed the folder.
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(Names(recs), expected);
    // Each file holds one byte; the loop skips "." and "..".
    for (size_t i = 2; i < recs.size(); ++i) EXPECT_EQ(recs[i].Size, 1) << recs[i].Name;
}

TEST(FileSearch, UnreadableFolderFailsWithEacces) {
    TempDir dir;
    WriteFile(dir / "open/file", std::string("x"));
    WriteFile(dir / "locked/file", std::string("x"));
    for (const char* p : {"", "/open", "/open/file"})
        ASSERT_EQ(chmod((dir.path() + p).c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0311), 0);  // can be entered, not listed
    ASSERT_EQ(SearchAsUser(dir / "open/*"), 0);
    EXPECT_EQ(SearchAsUser(dir / "locked/*"), EACCES);
}

// The cases are listed in byte order, as Search returns them, so recs[i + 2] lines up after "."
// and "..". A name already in short form gets an empty alternate. Others get an uppercase short
// name with ~N, counted per basis and extension: "LONGFI~1.TXT" exists, so "Long File Name.txt"
// gets ~2 and "longfilename.txt" gets ~3, while "longfile.text" has extension TEX and gets ~1.
// Each byte that is not ASCII becomes an underscore.
TEST(FileSearch, AlternateNamesUniqueAndSameForExactSearch) {
    TempDir dir;
    const struct {
        const char* name;
        const char* alternate;
    } cases[] = {
        {"+ +.txt", "~2.TXT"},                 // no basis; "~1.txt" takes ~1
        {"LONGFI~1.TXT", ""},                  // already a short name: takes ~1
        {"Long File Name.txt", "LONGFI~2.TXT"},
        {"Makefile", ""},
        {"a+b.txt", "AB~1.TXT"},
        {"a.b.c", "AB~1.C"},
        {"longfile.text", "LONGFI~1.TEX"},
        {"longfilename.txt", "LONGFI~3.TXT"},
        {"makefile", ""},
        {"readme", ""},
        {"readme.txt", ""},
        {"x y", "XY~1"},
        {"~1.txt", ""},
        {"\xC3\xBCn\xC3\xAF.txt", "__N__~1.TXT"},  // UTF-8 bytes
        {"\xFF.txt", "_~1.TXT"},                   // not UTF-8 at all
    };
    for (const auto& c : cases) WriteFile(dir / c.name, std::string("x"));
    const auto recs = Search(Fs(), dir / "*");
    ASSERT_EQ(recs.size(), std::size(cases) + 2);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recs[i + 2].Name, c.name);
        EXPECT_EQ(recs[i + 2].AlternateName(), c.alternate);
        // An exact search must give the same alternate name as the listing.
        const auto one = Search(Fs(), dir / c.name);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].AlternateName(), c.alternate);
        // The field is zero-filled after the name.
        for (size_t k = std::strlen(c.alternate); k < sizeof one[0].AlternateFileName; ++k)
            EXPECT_EQ(one[0].AlternateFileName[k], '\0');
    }
}

TEST(FileSearch, ReplacedFileSystemIsSearched) {
    w32::MemoryFileSystem mem;
    mem.AddFile("/only/here.txt", 1);
    // Searches now go to the in-memory file system.
    w32::SetFileSystem(&mem);
    EXPECT_EQ(Names(Search(w32::FileSystem(), "/only/*.txt")), std::vector<std::string>{"here.txt"});
    // nullptr restores the real file system, where the same search reports ENOENT.
    w32::SetFileSystem(nullptr);
    int rc = 0;
    EXPECT_TRUE(Search(w32::FileSystem(), "/only/*.txt", w32::faAnyFile, &rc).empty());
    EXPECT_EQ(rc, ENOENT);
}

}  // namespace
