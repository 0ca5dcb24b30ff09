// The CD-burning service layer: staging folder, recorder table, write check,
// folder walking and the shell's copy operation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/QtTestApp.h"
#include "shell/ScopedEnv.h"
#include "shell/ShellApi.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using vt_test::ReadFile;
using vt_test::ScopedEnv;
using vt_test::TempDir;
using vt_test::WriteFile;

namespace {

// A two-drive table in the layout of the kernel's cdrom info text. Each row has one column per
// name in the drive name row, so sr0, in the second column, writes CD-R and CD-RW while sr1 writes
// nothing.
const char* const kTwoDrives =
    "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n"
    "drive name:\t\tsr1\tsr0\n"
    "drive speed:\t\t24\t48\n"
    "Can write CD-R:\t\t0\t1\n"
    "Can write CD-RW:\t\t0\t1\n"
    "Can write DVD-R:\t\t0\t0\n"
    "Can write DVD-RAM:\t0\t0\n";

TEST(CdromTable, ListsDrivesThatWrite) {
    struct Case {
        std::string text;
        std::vector<std::string> recorders;
    };
    // ParseCdromInfo returns the /dev/ path of each drive with a 1 in any "Can write" row, in the
    // order of the name row. Empty text or an empty name row gives none.
    const std::vector<Case> cases = {
        {kTwoDrives, {"/dev/sr0"}},
        {"drive name:\tsr0\tsr1\nCan write CD-R:\t1\t0\nCan write DVD-RAM:\t0\t1\n", {"/dev/sr0", "/dev/sr1"}},
        {"drive name:\tsr0\nCan write DVD-R:\t1\n", {"/dev/sr0"}},
        {"drive name:\tsr0\nCan write CD-R:\t0\nCan write CD-RW:\t0\nCan write DVD-R:\t0\n", {}},
        {"CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive name:\t\n", {}},
        // A row shorter than the names counts as "cannot write".
        {"drive name:\tsr0\tsr1\nCan write CD-R:\t1\n", {"/dev/sr0"}},
        // Names that are not plain kernel names never become a path.
        {"drive name:\t../sda\tsr2\nCan write CD-R:\t1\t1\n", {"/dev/sr2"}},
        {"", {}},
    };
    // The case's text is printed on failure, so the failing case can be found.
    for (const auto& c : cases) EXPECT_EQ(shell::ParseCdromInfo(c.text), c.recorders) << c.text;

    TempDir dir;
    WriteFile(dir / "info", std::string(kTwoDrives));
    // ReadRecorders parses the table from a file. A missing file gives an empty list rather than
    // an error.
    EXPECT_EQ(shell::ReadRecorders(dir / "info"), std::vector<std::string>{"/dev/sr0"});
    EXPECT_TRUE(shell::ReadRecorders(dir / "missing").empty());
}

TEST(StagingFolder, MadePrivateAndKeptBetweenRuns) {
    TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir / "data");
    std::string path;
    // With XDG_DATA_HOME set, the staging folder is "CD Burning" inside it, created by the first
    // lookup.
    ASSERT_TRUE(shell::SHGetSpecialFolderPath(shell::CSIDL_CDBURN_AREA, path));
    EXPECT_EQ(path, dir / "data/CD Burning");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared. 0700 gives the owner alone read, write and enter
    // rights.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file staged now must survive the second lookup, so the folder is reused and neither
    // emptied nor made again.
    WriteFile(path + "/kept.txt", std::string("staged"));
    std::string again;
    ASSERT_TRUE(shell::SHGetSpecialFolderPath(shell::CSIDL_CDBURN_AREA, again));
    EXPECT_EQ(again, path);
    // 6 is the length of "staged".
    EXPECT_EQ(ReadFile(path + "/kept.txt").size(), 6u);
}

TEST(StagingFolder, RefusesRootHomeAndNonFolders) {
    TempDir dir;
    ScopedEnv home("HOME", dir / "home");
    vt_test::MakeDirs(dir / "home");
    struct Case {
        const char* name;
        std::function<void(const std::string& area)> make;
    };
    // Each case puts something other than a plain folder at the staging path: a link to /, a link
    // to HOME, or a regular file. Each must be refused with an error and no path.
    const std::vector<Case> cases = {
        {"link to /", [](const std::string& a) { fs::create_directory_symlink("/", a); }},
        {"link to home", [&](const std::string& a) { fs::create_directory_symlink(dir / "home", a); }},
        {"a file", [](const std::string& a) { WriteFile(a, std::string("x")); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A separate data folder per case keeps one case's entry from affecting the next.
        const std::string data = dir / ("data" + std::to_string(n++));
        vt_test::MakeDirs(data);
        // Made before XDG_DATA_HOME points at the folder, so the lookup meets the entry already in
        // place.
        c.make(data + "/CD Burning");
        ScopedEnv xdg("XDG_DATA_HOME", data);
        std::string path, error;
        EXPECT_FALSE(shell::SHGetSpecialFolderPath(shell::CSIDL_CDBURN_AREA, path, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_TRUE(path.empty()) << c.name;
    }
    // Without XDG_DATA_HOME the folder sits in ~/.local/share.
    unsetenv("XDG_DATA_HOME");
    std::string path;
    ASSERT_TRUE(shell::SHGetSpecialFolderPath(shell::CSIDL_CDBURN_AREA, path));
    EXPECT_EQ(path, dir / "home/.local/share/CD Burning");
}

TEST(WriteCheck, SaysPlainlyWhyATargetCannotBeWritten) {
    TempDir dir;
    // CheckWritable returns an empty string when the target can be written and a message
    // otherwise. A stdio: target is a file path that may be new or existing, but needs an existing
    // parent folder and must be absolute.
    EXPECT_EQ(shell::CheckWritable("stdio:" + (dir / "new.iso")), "");
    WriteFile(dir / "old.iso", std::string("x"));
    EXPECT_EQ(shell::CheckWritable("stdio:" + (dir / "old.iso")), "");
    EXPECT_NE(shell::CheckWritable("stdio:" + (dir / "no/such/folder.iso")), "");
    EXPECT_NE(shell::CheckWritable("stdio:relative.iso"), "");
    // A device target that doesn't exist gets a message naming its path.
    const std::string missing = shell::CheckWritable(dir / "sr9");
    EXPECT_NE(missing.find(dir / "sr9"), std::string::npos) << missing;
}

TEST(BurnService, MissingProgramFailsCreation) {
    shell::TXorrisoConfig config;
    config.program = "/nonexistent/xorriso";
    std::string error;
    // CreateInstance returns null when the configured program is missing, and the error names the
    // program.
    EXPECT_EQ(shell::TXorrisoCDBurnFactory(config).CreateInstance(error), nullptr);
    EXPECT_NE(error.find("xorriso"), std::string::npos) << error;
}

TEST(BurnService, RecorderFromTableOrTestTarget) {
    TempDir dir;
    WriteFile(dir / "info", std::string(kTwoDrives));
    struct Case {
        std::string table;
        std::string target;
        bool has;
        std::string drive;
    };
    // The recorder comes from the table unless a target is set. With neither, creation still
    // succeeds but reports no recordable drive.
    const std::vector<Case> cases = {
        {dir / "info", "", true, "/dev/sr0"},
        {dir / "missing", "", false, ""},
        {dir / "missing", dir / "out.iso", true, dir / "out.iso"},
    };
    for (const auto& c : cases) {
        shell::TXorrisoConfig config;
        config.cdromTable = c.table;
        config.target = c.target;
        std::string error;
        auto burn = shell::TXorrisoCDBurnFactory(config).CreateInstance(error);
        ASSERT_NE(burn, nullptr) << error;
        // Starts from the opposite answer, so the test sees HasRecordableDrive write it.
        bool has = !c.has;
        EXPECT_EQ(burn->HasRecordableDrive(has), shell::S_OK);
        EXPECT_EQ(has, c.has) << c.table;
        std::string drive;
        // With no drive, GetRecorderDriveLetter fails and leaves drive empty.
        EXPECT_EQ(shell::SUCCEEDED(burn->GetRecorderDriveLetter(drive)), c.has);
        EXPECT_EQ(drive, c.drive);
    }
}

TEST(BurnService, TheProgramsServiceTakesNoRecorderFromTheEnvironment) {
    TempDir dir;
    // A variable that once made a file stand in as the recorder.
    ScopedEnv variable("KESTROW_TEST_RECORDER", dir / "out.iso");
    // Clearing the factory makes CoCreateCDBurn build the program's default service. That service
    // must not take its recorder from the variable set above.
    shell::SetCDBurnFactory(nullptr);
    std::string error;
    auto burn = shell::CoCreateCDBurn(error);
    ASSERT_NE(burn, nullptr) << error;
    std::string drive;
    burn->GetRecorderDriveLetter(drive);
    EXPECT_NE(drive, dir / "out.iso");
    EXPECT_EQ(drive.find("out.iso"), std::string::npos) << drive;
}

TEST(FolderWalk, CountsHiddenFilesAndFollowsNoLinks) {
    TempDir dir;
    WriteFile(dir / "t/a.bin", vt_test::PatternBytes(1000, 1));
    WriteFile(dir / "t/.hidden", vt_test::PatternBytes(24, 2));
    WriteFile(dir / "t/sub/deeper/b.bin", vt_test::PatternBytes(4096, 3));
    vt_test::MakeDirs(dir / "t/empty");
    WriteFile(dir / "outside/big.bin", vt_test::PatternBytes(100000, 4));
    fs::create_directory_symlink(dir / "outside", dir / "t/linkdir");
    fs::create_symlink(dir / "outside/big.bin", dir / "t/linkfile");
    // Counts every regular file, dotfiles included: 1000 + 24 + 4096 = 5120 bytes. The 100000
    // bytes behind the folder link and file link are not counted, and a missing root gives 0.
    EXPECT_EQ(shell::TreeSize(dir / "t"), 1000 + 24 + 4096);
    EXPECT_EQ(shell::TreeSize(dir / "missing"), 0);
}

// ---- The copy operation ----------------------------------------------------

struct ScriptedUI {
    // Handed out front first to replace questions. Once they run out, every further question gets
    // No.
    std::vector<shell::TReplaceAnswer> answers;
    // asked holds each path asked about, errors each reported message, and progress the file named
    // in each file's first report.
    std::vector<std::string> asked, errors, progress;
    // Every progress report, in order.
    std::vector<shell::TCopyProgress> reports;
    // True cancels the operation at that report.
    std::function<bool(const shell::TCopyProgress&)> cancelWhen;

    // Installs these callbacks as the file-operation UI, and the destructor resets it. So the
    // ScriptedUI made last is the one in effect.
    ScriptedUI() {
        // Makes sure the QApplication exists before the shell's UI is set.
        vt_test::QtTestApp();
        shell::TFileOperationUI ui;
        ui.confirmReplace = [this](const std::string& p) {
            asked.push_back(p);
            if (answers.empty()) return shell::TReplaceAnswer::No;
            const auto a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        ui.reportError = [this](const std::string& m) { errors.push_back(m); };
        ui.progress = [this](const shell::TCopyProgress& p) {
            // fileCopied 0 marks a file's first report, so progress gets one entry per file
            // started.
            if (p.fileCopied == 0) progress.push_back(p.file);
            reports.push_back(p);
            // Returning true cancels the operation. Without cancelWhen, every report lets it go
            // on.
            return cancelWhen && cancelWhen(p);
        };
        shell::SetFileOperationUI(ui);
    }
    ~ScriptedUI() { shell::ResetFileOperationUI(); }
};

// Runs one FO_COPY of every path in from into the folder to, with FOF_FILESONLY. It returns the
// SHFileOperation result, 0 on success, and passes fAnyOperationsAborted out through aborted when
// one is given.
int Copy(const std::vector<std::string>& from, const std::string& to, bool* aborted = nullptr) {
    shell::SHFILEOPSTRUCT op;
    op.wFunc = shell::FO_COPY;
    op.pFrom = from;
    op.pTo = to;
    op.fFlags = shell::FOF_FILESONLY;
    const int rc = shell::SHFileOperation(op);
    if (aborted) *aborted = op.fAnyOperationsAborted;
    return rc;
}

TEST(CopyOperation, CopiesFolderTreesAndFilesByteForByte) {
    ScriptedUI ui;
    TempDir dir;
    WriteFile(dir / "src/tree/a.bin", vt_test::PatternBytes(70000, 1));
    WriteFile(dir / "src/tree/.hidden", vt_test::PatternBytes(10, 2));
    WriteFile(dir / "src/tree/sub/b.bin", vt_test::PatternBytes(3, 3));
    vt_test::MakeDirs(dir / "src/tree/empty");
    fs::create_symlink("a.bin", dir / "src/tree/link");
    WriteFile(dir / "src/one.txt", std::string("one"));
    vt_test::MakeDirs(dir / "dst");

    // A folder tree and a loose file go into dst. Dotfiles, the empty folder and the relative
    // symlink come along, and the link is copied as a link with its text unchanged.
    EXPECT_EQ(Copy({dir / "src/tree", dir / "src/one.txt"}, dir / "dst"), 0);
    // front() is evaluated only on failure, so errors is never empty when it is called.
    EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
    for (const char* rel : {"tree/a.bin", "tree/.hidden", "tree/sub/b.bin", "one.txt"})
        EXPECT_EQ(ReadFile(dir / (std::string("dst/") + rel)), ReadFile(dir / (std::string("src/") + rel))) << rel;
    EXPECT_TRUE(fs::is_directory(dir / "dst/tree/empty"));
    EXPECT_TRUE(fs::is_symlink(dir / "dst/tree/link"));
    EXPECT_EQ(fs::read_symlink(dir / "dst/tree/link"), "a.bin");
    EXPECT_EQ(ui.progress.size(), 4u);
    EXPECT_TRUE(ui.asked.empty());
}

// Every entry of a folder, by name.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Sorted so comparisons don't depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CopyOperation, ReportsFilesAndBytesAndCancelsWithinOneBlock) {
    // 1 MiB, so cancelling after two 65536-byte blocks stops well before the end of the file.
    constexpr int64_t kBig = 1 << 20;
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        ScriptedUI ui;
        ui.answers = {shell::TReplaceAnswer::Yes};
        // Cancels at the first report where the copied count reaches two blocks.
        ui.cancelWhen = [](const shell::TCopyProgress& p) { return p.fileCopied >= 2 * 65536; };
        TempDir dir;
        WriteFile(dir / "src/big.bin", vt_test::PatternBytes(kBig, 1));
        WriteFile(dir / "src/small.txt", std::string("small"));
        vt_test::MakeDirs(dir / "dst");
        // In the replacing case the 3-byte old file is answered Yes, and it must survive the
        // cancel untouched.
        if (replacing) WriteFile(dir / "dst/big.bin", std::string("old"));
        bool aborted = false;
        EXPECT_NE(Copy({dir / "src/big.bin", dir / "src/small.txt"}, dir / "dst", &aborted), 0);
        EXPECT_TRUE(aborted);
        EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
        // Nothing of the cancelled file is left, and the next item never started.
        EXPECT_EQ(Entries(dir / "dst"), replacing ? std::vector<std::string>{"big.bin"} : std::vector<std::string>{});
        if (replacing) {
            EXPECT_EQ(ReadFile(dir / "dst/big.bin").size(), 3u);
        }
        // Three reports: the start at 0, then one after each of two blocks, the last of which
        // cancels.
        ASSERT_EQ(ui.reports.size(), 3u);
        EXPECT_EQ(ui.progress, std::vector<std::string>{dir / "src/big.bin"});
        const shell::TCopyProgress& last = ui.reports.back();
        EXPECT_EQ(last.fileCopied, 2 * 65536);
        EXPECT_EQ(last.fileBytes, kBig);
        EXPECT_EQ(last.filesDone, 0);
        // The totals cover both items before either finishes: 2 files and kBig + 5 bytes, the 5
        // being "small".
        EXPECT_EQ(last.files, 2);
        EXPECT_EQ(last.bytesDone, 2 * 65536);
        EXPECT_EQ(last.bytes, kBig + 5);
    }
}

TEST(CopyOperation, CountsTheWholeOperationAcrossFiles) {
    ScriptedUI ui;
    TempDir dir;
    WriteFile(dir / "src/tree/a.bin", vt_test::PatternBytes(70000, 1));
    WriteFile(dir / "src/tree/sub/b.bin", vt_test::PatternBytes(3, 3));
    fs::create_symlink("a.bin", dir / "src/tree/link");
    WriteFile(dir / "src/one.txt", std::string("one"));
    vt_test::MakeDirs(dir / "dst");
    EXPECT_EQ(Copy({dir / "src/tree", dir / "src/one.txt"}, dir / "dst"), 0);
    ASSERT_FALSE(ui.reports.empty());
    int64_t lastDone = 0;
    // Every report carries the whole operation's totals of 4 files and 70006 bytes. bytesDone
    // never falls, and filesDone stays below files because a report comes before its file is
    // counted done.
    for (const auto& r : ui.reports) {
        EXPECT_EQ(r.files, 4);
        EXPECT_EQ(r.bytes, 70000 + 3 + 3);
        EXPECT_GE(r.bytesDone, lastDone);
        EXPECT_LE(r.bytesDone, r.bytes);
        EXPECT_LT(r.filesDone, r.files);
        lastDone = r.bytesDone;
    }
    // The last report is for the last item and has counted every byte.
    EXPECT_EQ(ui.reports.back().file, dir / "src/one.txt");
    EXPECT_EQ(ui.reports.back().bytesDone, 70000 + 3 + 3);
}

TEST(CopyOperation, ProgressWindowCancelsALargeFileMidFileAndKeepsEventsFlowing) {
    vt_test::QtTestApp();
    shell::TFileOperationUI ui;
    std::vector<std::string> errors;
    ui.reportError = [&](const std::string& m) { errors.push_back(m); };
    shell::SetFileOperationUI(ui);  // the real progress window
    TempDir dir;
    // A 256 MiB sparse file is quick to make but long enough to copy that the timer can press
    // Cancel partway through.
    constexpr off_t kSparse = off_t{256} << 20;
    WriteFile(dir / "src/small.txt", std::string("small"));
    {
        const int fd = open((dir / "src/big.bin").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Extends the empty file to kSparse without writing any data.
        ASSERT_EQ(ftruncate(fd, kSparse), 0);
        close(fd);
    }
    vt_test::MakeDirs(dir / "dst");
    // Once part of the file is written, press Cancel in the window.
    QString counts;
    bool clicked = false;
    int ticks = 0;
    QTimer poll;
    // Runs on each event-loop pass during the copy. Once dst holds a non-empty entry whose name
    // starts with big.bin, it reads the window's counts label and clicks its Cancel button, once
    // only.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ++ticks;
        if (clicked) return;
        for (const auto& e : fs::directory_iterator(dir / "dst")) {
            // The prefix test also matches a temporary name for big.bin. Empty entries are skipped
            // until some data is written.
            if (e.path().filename().string().rfind("big.bin", 0) != 0 || fs::file_size(e.path()) == 0) continue;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() != "FileOperationProgress") continue;
                counts = w->findChild<QLabel*>("counts")->text();
                w->findChild<QPushButton*>("cancelButton")->click();
                clicked = true;
            }
        }
    });
    // Interval 0 fires on every event-loop pass, so ticks grows only if the copy keeps processing
    // events.
    poll.start(0);
    bool aborted = false;
    EXPECT_NE(Copy({dir / "src/big.bin", dir / "src/small.txt"}, dir / "dst", &aborted), 0);
    poll.stop();
    shell::ResetFileOperationUI();
    EXPECT_TRUE(clicked);
    EXPECT_GT(ticks, 1) << "the events were dispatched during the copy";
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(errors.empty()) << errors.front();
    // The label reads file 1 of 2 and ends with the total size formatted in MB.
    EXPECT_TRUE(counts.startsWith("File 1 of 2, ")) << counts.toStdString();
    EXPECT_TRUE(counts.endsWith(" of 256.0 MB")) << counts.toStdString();
    // After Cancel nothing is left in dst, not even small.txt, which came second.
    EXPECT_EQ(Entries(dir / "dst"), std::vector<std::string>{});
    // The window goes with the operation.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_NE(w->objectName(), "FileOperationProgress");
}

TEST(CopyOperation, AsksBeforeReplacing) {
    struct Case {
        shell::TReplaceAnswer answer;
        std::string expectFirst;
        bool secondCopied;
        bool aborted;
    };
    // Yes replaces the file. No keeps the old one and goes on. Cancel keeps it, stops before the
    // second item and sets aborted.
    const std::vector<Case> cases = {
        {shell::TReplaceAnswer::Yes, "new", true, false},
        {shell::TReplaceAnswer::No, "old", true, false},
        {shell::TReplaceAnswer::Cancel, "old", false, true},
    };
    for (const auto& c : cases) {
        ScriptedUI ui;
        ui.answers = {c.answer};
        TempDir dir;
        WriteFile(dir / "src/first.txt", std::string("new"));
        WriteFile(dir / "src/second.txt", std::string("2"));
        WriteFile(dir / "dst/first.txt", std::string("old"));
        bool aborted = false;
        // The first file exists in dst, so only it is asked about.
        Copy({dir / "src/first.txt", dir / "src/second.txt"}, dir / "dst", &aborted);
        ASSERT_EQ(ui.asked.size(), 1u);
        EXPECT_EQ(ui.asked[0], dir / "dst/first.txt");
        const auto first = ReadFile(dir / "dst/first.txt");
        EXPECT_EQ(std::string(first.begin(), first.end()), c.expectFirst);
        EXPECT_EQ(fs::exists(dir / "dst/second.txt"), c.secondCopied);
        EXPECT_EQ(aborted, c.aborted);
        // No temporary file is left behind.
        int entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "dst")) ++entries;
        // Any temporary copy left behind would raise this count.
        EXPECT_EQ(entries, c.secondCopied ? 2 : 1);
    }
}

// A folder of many files copied over an earlier copy of itself.
struct StagedAgain {
    // Enough files to show that one Yes to All answers every later question.
    static constexpr int kFiles = 300;
    TempDir dir;
    StagedAgain() {
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "/f" + std::to_string(i) + ".txt";
            WriteFile(dir / ("src/tree" + name), std::string("new"));
            WriteFile(dir / ("dst/tree" + name), std::string("old"));
        }
    }
    // How many files hold each text.
    int Holding(const std::string& text) const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir / "dst/tree")) {
            const auto bytes = ReadFile(e.path().string());
            // The comparison adds 0 or 1.
            n += std::string(bytes.begin(), bytes.end()) == text;
        }
        return n;
    }
};

TEST(CopyOperation, YesToAllAnswersTheRestOfThatOperationAndCancelStopsIt) {
    using A = shell::TReplaceAnswer;
    constexpr int kAll = StagedAgain::kFiles;
    struct Case {
        const char* how;
        std::vector<A> answers;  // then No for every further question
        size_t asked;
        int replaced;
        bool aborted;
    };
    // No then Yes to All replaces all but the first file. Yes then Cancel replaces one and stops.
    // With no answers, ScriptedUI answers No to all 300 questions.
    const Case cases[] = {
        {"Yes to All", {A::YesToAll}, 1, kAll, false},
        {"No, then Yes to All", {A::No, A::YesToAll}, 2, kAll - 1, false},
        {"Yes, then Cancel", {A::Yes, A::Cancel}, 2, 1, true},
        {"No to each", {}, kAll, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ScriptedUI ui;
        ui.answers = c.answers;
        StagedAgain staged;
        bool aborted = false;
        Copy({staged.dir / "src/tree"}, staged.dir / "dst", &aborted);
        EXPECT_EQ(ui.asked.size(), c.asked);
        EXPECT_EQ(staged.Holding("new"), c.replaced);
        EXPECT_EQ(staged.Holding("old"), kAll - c.replaced);
        EXPECT_EQ(aborted, c.aborted);
        EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
        // Yes to All is of one operation: the next one asks again for each.
        ui.asked.clear();
        // Every file still exists in both folders, so a new operation must ask about each one
        // again.
        Copy({staged.dir / "src/tree"}, staged.dir / "dst");
        EXPECT_EQ(ui.asked.size(), static_cast<size_t>(kAll));
    }
}

// With no confirmReplace given, the question is the shell's own message box, named
// ConfirmFileReplace. The timer finds it as the active modal widget, records it and clicks the
// case's button.
TEST(CopyOperation, ConfirmFileReplaceAsksWithFourButtonsOverTheOwner) {
    vt_test::QtTestApp();
    QWidget owner;
    owner.show();
    struct Case {
        QMessageBox::StandardButton click;
        int replaced;
        bool aborted;
    };
    for (const Case& c : {Case{QMessageBox::YesToAll, StagedAgain::kFiles, false}, Case{QMessageBox::Cancel, 0, true}}) {
        shell::TFileOperationUI ui;  // the shell's own question
        ui.progress = [](const shell::TCopyProgress&) { return false; };
        shell::SetFileOperationUI(ui);
        StagedAgain staged;
        int questions = 0;
        QString title;
        QList<QMessageBox::StandardButton> buttons;
        QWidget* over = nullptr;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Ignores passes when no visible box of that name is up.
            if (!box || !box->isVisible() || box->objectName() != "ConfirmFileReplace") return;
            ++questions;
            title = box->windowTitle();
            over = box->parentWidget();
            buttons.clear();
            for (QAbstractButton* b : box->buttons()) buttons.push_back(box->standardButton(b));
            box->button(c.click)->click();
        });
        poll.start(0);
        shell::SHFILEOPSTRUCT op;
        // The owner window, which the box must use as its parent.
        op.hwnd = &owner;
        op.pFrom = {staged.dir / "src/tree"};
        op.pTo = staged.dir / "dst";
        op.fFlags = shell::FOF_FILESONLY;
        shell::SHFileOperation(op);
        poll.stop();
        shell::ResetFileOperationUI();
        EXPECT_EQ(questions, 1);
        EXPECT_EQ(title, "Confirm File Replace");
        EXPECT_EQ(over, &owner);
        // Sorted so the buttons compare as a set, whatever their layout order.
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, (QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::YesToAll,
                                                              QMessageBox::No, QMessageBox::Cancel}));
        EXPECT_EQ(staged.Holding("new"), c.replaced);
        // Yes to All answers the first question for all 300 files. Cancel leaves every old file
        // and marks the operation aborted.
        EXPECT_EQ(op.fAnyOperationsAborted, c.aborted);
    }
}

// AbortFileOperations(window) cancels only an operation whose hwnd is that window, as that
// window's own Cancel would. An abort for another window, or when nothing runs, has no effect.
TEST(CopyOperation, AbortCancelsOnlyTheOwnersRunningCopyAsItsCancelDoes) {
    constexpr int64_t kBig = 1 << 20;
    for (const bool ownerToo : {false, true}) {
        SCOPED_TRACE(ownerToo ? "another window's abort, then the owner's" : "another window's abort alone");
        ScriptedUI ui;
        QWidget owner, other;
        TempDir dir;
        WriteFile(dir / "src/whole.txt", std::string("whole"));
        WriteFile(dir / "src/big.bin", vt_test::PatternBytes(kBig, 1));
        WriteFile(dir / "src/after.txt", std::string("after"));
        vt_test::MakeDirs(dir / "dst");
        // Nothing runs: nothing to cancel.
        shell::AbortFileOperations(&owner);
        // In the second block of the big file another window closes, and
        // then perhaps the owner.
        ui.cancelWhen = [&](const shell::TCopyProgress& p) {
            // Fires once, at the report where the second block of big.bin is done.
            if (p.fileCopied == 2 * 65536) {
                shell::AbortFileOperations(&other);
                // The running copy has not removed or moved its source.
                EXPECT_TRUE(fs::exists(dir / "src/big.bin"));
                if (ownerToo) shell::AbortFileOperations(&owner);
            }
            return false;
        };
        shell::SHFILEOPSTRUCT op;
        op.hwnd = &owner;
        op.pFrom = {dir / "src/whole.txt", dir / "src/big.bin", dir / "src/after.txt"};
        op.pTo = dir / "dst";
        const int rc = shell::SHFileOperation(op);
        EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
        EXPECT_EQ(ReadFile(dir / "dst/whole.txt"), ReadFile(dir / "src/whole.txt"));
        if (ownerToo) {
            EXPECT_NE(rc, 0);
            EXPECT_TRUE(op.fAnyOperationsAborted);
            EXPECT_EQ(Entries(dir / "dst"), std::vector<std::string>{"whole.txt"});
            EXPECT_EQ(ui.reports.back().fileCopied, 2 * 65536) << "stopped within the block";
            EXPECT_EQ(ui.progress, (std::vector<std::string>{dir / "src/whole.txt", dir / "src/big.bin"}));
        } else {
            // The copy ran on past the abort and finished whole.
            EXPECT_EQ(rc, 0);
            EXPECT_FALSE(op.fAnyOperationsAborted);
            EXPECT_EQ(Entries(dir / "dst"), (std::vector<std::string>{"after.txt", "big.bin", "whole.txt"}));
            EXPECT_EQ(ReadFile(dir / "dst/big.bin"), vt_test::PatternBytes(kBig, 1));
            EXPECT_EQ(ReadFile(dir / "dst/after.txt"), ReadFile(dir / "src/after.txt"));
            EXPECT_EQ(ui.progress, (std::vector<std::string>{dir / "src/whole.txt", dir / "src/big.bin",
                                                             dir / "src/after.txt"}));
        }
        // The next operation of the owner runs.
        EXPECT_EQ(Copy({dir / "src/after.txt"}, dir / "dst"), 0);
    }
}

TEST(CopyOperation, NeverCopiesAFolderIntoItselfOrAFileOntoItself) {
    ScriptedUI ui;
    ui.answers = {shell::TReplaceAnswer::Yes, shell::TReplaceAnswer::Yes};
    TempDir dir;
    WriteFile(dir / "top/stage/kept.txt", std::string("kept"));
    WriteFile(dir / "top/x.txt", std::string("x"));
    // Into itself, into a folder below itself, and a folder onto itself.
    EXPECT_NE(Copy({dir / "top"}, dir / "top/stage"), 0);
    EXPECT_NE(Copy({dir / "top/stage"}, dir / "top/stage"), 0);
    EXPECT_NE(Copy({dir / "top/stage"}, dir / "top"), 0);
    EXPECT_FALSE(fs::exists(dir / "top/stage/top"));
    EXPECT_FALSE(fs::exists(dir / "top/stage/stage"));
    const auto kept = ReadFile(dir / "top/stage/kept.txt");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
    // At least one error per refused copy.
    EXPECT_GE(ui.errors.size(), 3u);
}

TEST(CopyOperation, ReportsAMissingItemAndGoesOn) {
    ScriptedUI ui;
    TempDir dir;
    WriteFile(dir / "src/ok.txt", std::string("ok"));
    vt_test::MakeDirs(dir / "dst");
    // The missing item is reported once, by name, and the next item is still copied. The overall
    // result is non-zero.
    EXPECT_NE(Copy({dir / "src/gone.txt", dir / "src/ok.txt"}, dir / "dst"), 0);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_NE(ui.errors[0].find("gone.txt"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "dst/ok.txt"));
}

TEST(FileCopy, FailIfExistsNeverReplaces) {
    TempDir dir;
    WriteFile(dir / "a.bin", vt_test::PatternBytes(200000, 7));
    WriteFile(dir / "exists.bin", std::string("old"));
    std::string why;
    // CopyFileEx returns false on failure with a reason in why. COPY_FILE_FAIL_IF_EXISTS leaves an
    // existing target untouched.
    EXPECT_TRUE(shell::CopyFileEx(dir / "a.bin", dir / "b.bin", nullptr, nullptr, shell::COPY_FILE_FAIL_IF_EXISTS, &why)) << why;
    EXPECT_EQ(ReadFile(dir / "b.bin"), ReadFile(dir / "a.bin"));
    EXPECT_FALSE(shell::CopyFileEx(dir / "a.bin", dir / "exists.bin", nullptr, nullptr, shell::COPY_FILE_FAIL_IF_EXISTS, &why));
    EXPECT_EQ(ReadFile(dir / "exists.bin").size(), 3u);
    EXPECT_FALSE(shell::CopyFileEx(dir / "missing", dir / "c.bin", nullptr, nullptr, shell::COPY_FILE_FAIL_IF_EXISTS, &why));
    EXPECT_FALSE(fs::exists(dir / "c.bin"));
    // A cancelled copy leaves nothing behind.
    std::atomic<int32_t> cancel{1};
    // A cancel flag that is already nonzero stops the copy before any target is left.
    EXPECT_FALSE(shell::CopyFileEx(dir / "a.bin", dir / "d.bin", nullptr, &cancel, shell::COPY_FILE_FAIL_IF_EXISTS, &why));
    EXPECT_FALSE(fs::exists(dir / "d.bin"));
    // The progress routine sees the size and the running count, and can stop the copy.
    std::vector<int64_t> seen;
    // Gets the total size and the bytes done so far. It is first called after one 65536-byte
    // block, where PROGRESS_CANCEL stops the copy.
    auto stopAfterFirst = [&](int64_t total, int64_t done) {
        EXPECT_EQ(total, 200000);
        seen.push_back(done);
        return shell::PROGRESS_CANCEL;
    };
    EXPECT_FALSE(shell::CopyFileEx(dir / "a.bin", dir / "e.bin", stopAfterFirst, nullptr, 0, &why));
    EXPECT_EQ(seen, std::vector<int64_t>{65536});
    EXPECT_FALSE(fs::exists(dir / "e.bin"));
    // No temporary file with .part- in its name is left in the folder.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
    seen.clear();
    auto goOn = [&](int64_t, int64_t done) {
        seen.push_back(done);
        return shell::PROGRESS_CONTINUE;
    };
    // Flags 0 allow replacing the existing b.bin, and the last report counts all 200000 bytes.
    EXPECT_TRUE(shell::CopyFileEx(dir / "a.bin", dir / "b.bin", goOn, nullptr, 0, &why)) << why;
    EXPECT_EQ(seen.back(), 200000);
}

}  // namespace
