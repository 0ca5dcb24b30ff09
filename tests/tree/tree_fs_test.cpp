// The image tree over a real folder tree: links, loops, special files,
// unreadable folders, names and times as Linux has them.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "TreeFixture.h"
#include "runtime/DateTime.h"
#include "support/TempDir.h"

namespace {

using Strings = std::vector<std::string>;

class RealTreeTest : public BurnerTest {
protected:
    // With no in-memory file system installed, the burner reads the real temporary folder.
    bool UseMemory() const override { return false; }
    std::string P(const std::string& rel) const { return tmp / rel; }
    vt_test::TempDir tmp;
};

void Link(const std::string& target, const std::string& at) {
    // An ASSERT in a void helper returns only from Link, so the calling test goes on after a
    // failed symlink; errno tells why it failed.
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at << ": " << std::strerror(errno);
}

TEST_F(RealTreeTest, LinksAreFollowedLoopsAndSpecialFilesSkipped) {
    vt_test::WriteFile(P("t/a/file.txt"), "x");
    vt_test::WriteFile(P("t/b/inner.txt"), "yy");
    // up and self lead back into the tree and are expected to be logged once each. link_to_b and
    // alias.txt are followed, while dangling points nowhere and is dropped silently.
    Link("..", P("t/a/up"));          // back to the folder given to AddDir
    Link(".", P("t/a/self"));
    Link(P("t/b"), P("t/link_to_b"));  // a sibling, not a loop
    Link(P("t/b/inner.txt"), P("t/b/alias.txt"));
    Link(P("t/nowhere"), P("t/dangling"));
    ASSERT_EQ(mkfifo(P("t/fifo").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = P("t/sock");
    // sun_path is a fixed-size array, so the path plus its terminator must fit or bind cannot name
    // it.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    burner->AddDir(Root(), P("t"), "", 0, true, false);
    // The socket stays open through AddDir so that its file exists during the scan.
    close(sock);

    EXPECT_EQ(LongNames(Root()), (Strings{"a", "b", "link_to_b"}));
    EXPECT_EQ(LongNames(Dir("\\a")), Strings{"file.txt"});
    EXPECT_EQ(LongNames(Dir("\\b")), (Strings{"alias.txt", "inner.txt"}));
    EXPECT_EQ(LongNames(Dir("\\link_to_b")), (Strings{"alias.txt", "inner.txt"}));
    EXPECT_EQ(burner->FindEntry(Dir("\\b"), "alias.txt")->Size, 2);
    EXPECT_EQ(burner->FindEntry(Dir("\\b"), "alias.txt")->SourcePath, P("t/b/alias.txt"));
    EXPECT_EQ(LogLinesWith(P("t/a/up")), 1);
    EXPECT_EQ(LogLinesWith(P("t/a/self")), 1);
    // Two lines only: the dangling link, the fifo and the socket are skipped without a log line.
    EXPECT_EQ(log.lines.size(), 2u);
    for (const auto& l : log.lines) EXPECT_EQ(l.rfind(">>> ", 0), 0u) << l;
}

TEST_F(RealTreeTest, LoopDeeperDownStopsAtTheFolderItLeadsTo) {
    vt_test::WriteFile(P("r/x/y/f.txt"), "f");
    // back leads to r/x, an ancestor of itself, so the scan stops there and y keeps only f.txt.
    Link(P("r/x"), P("r/x/y/back"));
    burner->AddDir(Root(), P("r"), "", 0, true, false);
    ASSERT_NE(Dir("\\x\\y"), nullptr);
    EXPECT_EQ(LongNames(Dir("\\x\\y")), Strings{"f.txt"});
    EXPECT_EQ(LogLinesWith(P("r/x/y/back")), 1);
}

// Runs fn where folder permissions hold: as root, in a child that has
// dropped to an unprivileged user. fn returns an empty text when all is well.
void WithoutPrivileges(const std::string& top, const std::function<std::string()>& fn) {
    // Without root, permissions already apply, so fn runs in this process and its text is checked
    // directly.
    if (geteuid() != 0) {
        const std::string err = fn();
        EXPECT_EQ(err, "");
        return;
    }
    // The top folder is opened so the child, once unprivileged, can reach the files below it.
    ASSERT_EQ(chmod(top.c_str(), 0755), 0);
    // Flushing before fork keeps buffered output from being written by both processes.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit code 3 marks a failed drop of privileges. _exit skips atexit handlers and static
        // destructors in the copied process.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const std::string err = fn();
        if (!err.empty()) std::fprintf(stderr, "%s\n", err.c_str());
        _exit(err.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Any nonzero exit, 3 included, fails the test.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RealTreeTest, UnreadableFolderIsLoggedAndTheRestAdded) {
    vt_test::WriteFile(P("u/ok.txt"), "ok");
    vt_test::WriteFile(P("u/locked/secret.txt"), "s");
    vt_test::WriteFile(P("u/z/last.txt"), "z");
    ASSERT_EQ(chmod(P("u/locked").c_str(), 0), 0);
    WithoutPrivileges(tmp.path(), [&]() -> std::string {
        burner->AddDir(Root(), P("u"), "", 0, true, false);
        if (LongNames(Root()) != Strings{"locked", "ok.txt", "z"}) return "root list";
        // The unreadable folder still gets an entry, but with no children.
        if (Dir("\\locked") == nullptr || Dir("\\locked")->Children) return "locked folder";
        if (LongNames(Dir("\\z")) != Strings{"last.txt"}) return "folder after it";
        if (LogLinesWith(P("u/locked")) != 1) return "no log line";
        return "";
    });
    // The mode is restored once the check is done, so the folder is readable again.
    chmod(P("u/locked").c_str(), 0755);
}

TEST_F(RealTreeTest, Utf8AndInvalidNamesKeepTheirBytes) {
    const Strings names = {"\xc3\xa9t\xc3\xa9.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt",
                           "bad\xff\xfe.txt", "Makefile", "makefile"};
    for (const auto& n : names) vt_test::WriteFile(P("n/" + n), n);
    burner->AddDir(Root(), P("n"), "", 0, true, false);
    // Five entries, including Makefile and makefile, which differ only in case.
    ASSERT_EQ(burner->FileCount(), 5);
    for (const auto& n : names) {
        TFEntry* f = Exact(Root(), n);
        ASSERT_NE(f, nullptr) << n;
        EXPECT_EQ(f->LongName, n) << "the long name is the file's own, without an added dot";
        EXPECT_EQ(f->SourcePath, P("n/" + n));
        EXPECT_EQ(vt_test::ReadFile(f->SourcePath).size(), n.size()) << "source readable";
        // Each ISO name must consist of printable ASCII characters other than space.
        for (unsigned char c : f->Name) EXPECT_TRUE(c > 32 && c < 127) << n << ": " << f->Name;
    }
    // Bytes that are not valid UTF-8 decode one-for-one to the code points of the same value.
    EXPECT_EQ(DecodeLongName(burner->FindEntry(Root(), "bad\xff\xfe.txt")->LongName),
              u"bad\u00ff\u00fe.txt");
    EXPECT_EQ(DecodeLongName(burner->FindEntry(Root(), "\xc3\xa9t\xc3\xa9.txt")->LongName),
              u"\u00e9t\u00e9.txt");
    std::set<std::string> iso;
    for (TFEntry* f = Root()->Children; f; f = f->Next) iso.insert(f->Name);
    // The five ISO names are all distinct.
    EXPECT_EQ(iso.size(), 5u);
}

TEST_F(RealTreeTest, TimesBefore1980AreClampedToItsStart) {
    struct Case {
        std::string name;
        time_t mtime;
    };
    // Both times lie before 1980; 0 is the start of the Unix epoch.
    const std::vector<Case> cases = {{"zero.txt", 0}, {"1979.txt", 299000000}};
    for (const auto& c : cases) {
        vt_test::WriteFile(P("m/" + c.name), "t");
        utimbuf times{c.mtime, c.mtime};
        ASSERT_EQ(utime(P("m/" + c.name).c_str(), &times), 0);
    }
    vt_test::WriteFile(P("m/now.txt"), "t");
    burner->AddDir(Root(), P("m"), "", 0, true, false);
    for (const auto& c : cases)
        EXPECT_EQ(burner->FindEntry(Root(), c.name)->Date, rt::EncodeDate(1980, 1, 1)) << c.name;
    const double now = rt::Now();
    // now.txt keeps its own recent time rather than the clamped date.
    EXPECT_NEAR(burner->FindEntry(Root(), "now.txt")->Date, now, 1.0 / 24);
}

}  // namespace
