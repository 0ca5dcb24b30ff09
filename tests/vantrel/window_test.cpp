// Vantrel's main window, driven through its controls on the offscreen
// platform with scripted dialogs; images are checked by the image readers.
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "image_builder/Main.h"
#include "runtime/Threads.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"
#include "vantrel/WindowHelpers.h"
#include "widgets/Dialogs.h"
#include "widgets/ScriptedDialogs.h"
#include "widgets/ToolButton.h"

namespace fs = std::filesystem;
using vt::TDialogCall;
using Kind = vt::TDialogCall::Kind;

namespace {

// Whole log lines that the burner writes; the tests compare entire memo lines, so these must match
// exactly. A failed build ends with kDone followed by " WITH ERROR" and the quoted path, so that
// line never equals kDone.
const std::string kAdded = ">>> ADD FILES/DIRS TO .ISO DONE.";
const std::string kStart = ">>> START BUILDING .ISO FILE";
const std::string kDone = ">>> WRITE/BURNCD PROCESS DONE";

using vt_test::WaitUntil;

// A file: URL of a path of raw bytes, as the file manager puts it.
QByteArray UriOf(const std::string& path) {
    // Builds the URL one byte at a time. Unreserved ASCII bytes are kept and every other byte
    // becomes '%' plus two uppercase hex digits. For example, a space (0x20) gives "%20", a
    // newline gives "%0A" and the byte 0xFF gives "%FF".
    QByteArray uri = "file://";
    static const char* hex = "0123456789ABCDEF";
    // The bytes are read as unsigned char so that bytes of 0x80 and above shift correctly and
    // reach isalnum as non-negative values.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            // The high nibble comes first and the low nibble second, so 0xFF gives 'F' then 'F'.
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// Drags the paths onto the widget and drops them; answers whether the drop
// was taken.
bool DropOn(QWidget* widget, const std::vector<std::string>& paths) {
    // The mime data lives on this stack frame. This works because all three events are delivered
    // synchronously by sendEvent and are finished with it before it goes.
    QMimeData mime;
    QByteArray list;
    // Each URI is ended by CRLF, as the text/uri-list format separates entries.
    for (const std::string& p : paths) list += UriOf(p) + "\r\n";
    mime.setData("text/uri-list", list);
    // The centre of the widget's own rect is a position that always lies inside the target.
    const QPoint pos = widget->rect().center();
    // The events go in the order a real drag produces: enter, then move, then drop. A widget that
    // refuses the enter or move events would not be expected to take the drop.
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &enter);
    QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
    QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &drop);
    // The result is the drop event's accepted flag as it stands after the widget handled it.
    return drop.isAccepted();
}

// Tests call this again with the same size and seed to build the expected copy of a file inside
// the image.
void MakeFile(const std::string& path, size_t size, uint32_t seed = 1) {
    vt_test::WriteFile(path, vt_test::PatternBytes(size, seed));
}

// Copies a dropped folder into expected the way the image places it: under
// its own full path.
void MirrorFolder(const std::string& folder, const std::string& expected) {
    // relative_path drops the root. For example, a folder "/tmp/x/src/Data" lands at expected +
    // "/tmp/x/src/Data", which matches how the image stores a dropped folder under its full path.
    const fs::path dest = fs::path(expected) / fs::path(folder).relative_path();
    fs::create_directories(dest);
    // The destination is created first, so the recursive copy puts the folder's contents into it
    // rather than a second level named after the folder.
    fs::copy(folder, dest, fs::copy_options::recursive);
}

bool Exists(const std::string& path) {
    struct stat st{};
    // lstat does not follow symbolic links, so a link that points nowhere still counts as
    // existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// Keeps, in log order, every line equal to any wanted line, duplicates included. Comparing the
// result with the wanted list therefore checks that each line appears exactly once and in that
// order.
std::vector<std::string> Subsequence(const std::vector<std::string>& lines,
                                     const std::vector<std::string>& wanted) {
    std::vector<std::string> found;
    for (const std::string& l : lines)
        if (std::find(wanted.begin(), wanted.end(), l) != wanted.end()) found.push_back(l);
    return found;
}

}  // namespace

// Each test gets a new main window that is shown and exposed, plus scripted dialogs and its own
// temporary folder.
class VantrelWindow : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        form->show();
        // A fatal failure here stops the setup, and the test body does not run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override {
        // form can already be null when a test destroyed the window itself.
        if (form) {
            // Waits up to 60 seconds for any build the test started to end before the window is
            // destroyed.
            EXPECT_TRUE(WaitUntil([&] { return !form->BuildRunning(); }, 60000));
        }
        form.reset();
    }

    // Copies the log memo's lines. A fresh memo holds one empty line, which is why idle tests
    // expect {""}.
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        for (const QString& l : form->Memo2->Lines()) lines.push_back(l.toStdString());
        return lines;
    }
    // Counts exact whole-line matches only; a line that merely contains the text does not count.
    int Count(const std::string& line) const {
        const auto log = Log();
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }
    // "Create ISO" with the prompt answered; waits until the build has ended.
    void Build(const std::string& image) {
        // The answer is queued before the click because the prompt opens inside the click's
        // handler.
        dialogs.AnswerInput(image);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        // The streamed text is shown only when the wait times out.
        ASSERT_TRUE(WaitUntil([&] { return !form->BuildRunning(); }, 60000)) << "build hangs";
    }
    void ExpectImageHolds(const std::string& image, const std::string& expected) {
        ASSERT_TRUE(Exists(image)) << image;
        // Every image reader compares the image with the expected folder tree; FailedReaders gives
        // an empty string when none of them failed.
        EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckImageWithAllReaders(image, expected, true)),
                  "");
    }
    std::string SizeText(int64_t done, int64_t total) const {
        // Builds the "done/total MB" text the timer shows. For example, 2048 and 4096 bytes give
        // "0.00/0.00 MB".
        return (FormatMegabytes(done) + "/" + FormatMegabytes(total) + " MB").toStdString();
    }

    // Members are destroyed in reverse order, so form goes before tmp and dialogs, which it may
    // still use while closing.
    vt::TScriptedDialogs dialogs;
    vt_test::TempDir tmp;
    std::unique_ptr<TForm1> form;
};

// ------------------------------------------------------------ without a build

TEST(VantrelFormat, MegabytesRoundHalfUpAndGroupDigits) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    // Rounding is to two decimals, half up: 131072 bytes is exactly 0.125 MB and gives 0.13. A
    // byte count of 1 << 62 is 2^42 MB, which needs 64-bit arithmetic throughout.
    const Case cases[] = {
        {0, "0.00"},
        {2048, "0.00"},
        {5242, "0.00"},                // 0.0049996
        {5243, "0.01"},                // 0.0050001
        {131072, "0.13"},              // exactly 0.125
        {1048575, "1.00"},             // carries into the whole megabytes
        {1048576, "1.00"},
        {1234LL * 1048576 + 524288, "1,234.50"},
        {int64_t{1} << 62, "4,398,046,511,104.00"},  // beyond 32 bits
        {-1, "0.00"},
    };
    // The byte count is streamed so that a failing case names its input.
    for (const Case& c : cases) EXPECT_EQ(FormatMegabytes(c.bytes).toStdString(), c.text) << c.bytes;

    // Holds the current default locale, the United States one set in main, so later tests again
    // see comma grouping. The EXPECT above is not fatal, so the restore always runs.
    const QLocale previous;
    // FormatMegabytes follows the default locale, so under German the separators swap: "1.234,50".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatMegabytes(1234LL * 1048576 + 524288).toStdString(), "1.234,50");
    QLocale::setDefault(previous);
}

TEST_F(VantrelWindow, StartsWithItsControlsAndStoredSettings) {
    // Each control must be reachable by its object name through findChild.
    for (const char* name : {"Panel1", "Label1", "Memo1", "Memo2", "Button2", "Button1",
                             "ToolbarButton972", "ToolbarButton973", "ToolbarButton971", "Panel2",
                             "pcd", "lsize", "lDrive", "cbDrives", "cbSpeed", "Timer1",
                             "DropFileTarget1"})
        EXPECT_NE(form->findChild<QObject*>(name), nullptr) << name;
    EXPECT_EQ(form->size(), QSize(447, 507));
    EXPECT_TRUE(form->windowTitle().startsWith("Vantrel 1.1"));
    EXPECT_EQ(form->Button2->text(), "Create ISO");
    EXPECT_EQ(form->Button1->text(), "&Close");
    EXPECT_EQ(form->ToolbarButton972->text(), "Device info");
    EXPECT_EQ(form->ToolbarButton973->text(), "About");
    EXPECT_EQ(form->ToolbarButton971->text(), "Erase CDRW");
    EXPECT_TRUE(form->Memo1->isReadOnly());
    EXPECT_TRUE(form->Memo2->isReadOnly());
    EXPECT_TRUE(form->Memo1->Lines().empty());
    EXPECT_EQ(Log(), std::vector<std::string>{""});
    EXPECT_FALSE(form->pcd->isVisible());
    EXPECT_EQ(form->lsize->text(), "");
    EXPECT_EQ(form->lDrive->text(), "Drive:");
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 1000);

    // Checks the burner's settings as they stand right after the window is constructed.
    const TTarnelBurner& b = *form->tarnelb;
    EXPECT_EQ(b.DebugWindow.get(), static_cast<rt::TMemo*>(form->Memo2));
    EXPECT_TRUE(b.DoDebug);
    EXPECT_TRUE(b.ReplaceFile);
    EXPECT_TRUE(b.JolietFileSystem);
    EXPECT_EQ(b.IdPublisher, "Vantrel");
    EXPECT_EQ(b.IdPreparer, "Prepared with  Vantrel");
    // 4194304 bytes is 4 × 1048576, that is 4 MB.
    EXPECT_EQ(b.CacheSize(), 4194304);
    // The default image name is IsoFile.iso in the user's home folder.
    EXPECT_EQ(b.ISOFileName, std::string(std::getenv("HOME")) + "/IsoFile.iso");
    EXPECT_TRUE(b.IdVolume.empty() && b.IdApplication.empty() && b.FileCopyright.empty());
}

TEST_F(VantrelWindow, BurnerLogLinkGoesNullWithTheMemo) {
    // A log call while the memo exists appends one line after the memo's initial empty line.
    form->tarnelb->DebugLog("first");
    EXPECT_EQ(Log(), (std::vector<std::string>{"", "first"}));
    // Deleting a QObject child removes it from its parent, so the window's own cleanup does not
    // delete it again. The member is then cleared so nothing reads the dead pointer.
    delete form->Memo2;
    form->Memo2 = nullptr;
    // The burner's link reads null as soon as the memo is gone, so it follows the memo's lifetime.
    EXPECT_EQ(form->tarnelb->DebugWindow.get(), nullptr);
    // Logging with no memo must simply do nothing; the test passes if this returns.
    form->tarnelb->DebugLog("reaches no memo");
}

TEST_F(VantrelWindow, TimerShowsZeroOfZeroFromTheFirstSecond) {
    // The timer fires every 1000 ms, so three seconds cover its first tick. With nothing written
    // it shows zero of zero.
    EXPECT_TRUE(WaitUntil([&] { return form->lsize->text() == "0.00/0.00 MB"; }, 3000))
        << form->lsize->text().toStdString();
}

TEST_F(VantrelWindow, DropsBecomeLinesFoldersWithOneSlash) {
    vt_test::MakeDirs(tmp / "Data/Photos");
    MakeFile(tmp / "Data/a.txt", 10);
    // The name holds the byte 0xFF and a newline. It checks both the percent-encoding in UriOf and
    // that the memo keeps such a name as one entry.
    const std::string odd = tmp / "raw\xFF name\nwith newline";
    MakeFile(odd, 3);

    // Existing folders gain exactly one trailing slash, the root stays "/", and files keep their
    // path unchanged.
    EXPECT_TRUE(DropOn(form->Memo1->viewport(), {tmp / "Data", tmp / "Data/a.txt", "/"}));
    // A missing path is still listed, unchanged and without a slash, because there is no folder to
    // mark.
    EXPECT_TRUE(DropOn(form->Memo1->viewport(), {tmp / "Data/Photos", odd, tmp / "missing"}));
    const std::vector<std::string> expected = {tmp / "Data/", tmp / "Data/a.txt", "/",
                                               tmp / "Data/Photos/", odd, tmp / "missing"};
    EXPECT_EQ(form->Memo1->Lines(), expected);
    // One shown line per path, the newline in a name included.
    EXPECT_EQ(form->Memo1->document()->blockCount(), static_cast<int>(expected.size()));

    // The log takes no drops, and nothing was built or logged.
    DropOn(form->Memo2->viewport(), {tmp / "Data"});
    EXPECT_EQ(form->Memo1->Lines(), expected);
    EXPECT_EQ(Log(), std::vector<std::string>{""});
    EXPECT_TRUE(dialogs.Calls().empty());
}

TEST_F(VantrelWindow, EscPressesCloseUnlessAMemoHasFocus) {
    struct Case {
        QWidget* focus;
        bool asks;
    };
    // Escape reaches the close question from buttons and combo boxes, but not while either memo
    // has focus.
    const Case cases[] = {{form->Button2, true}, {form->Memo1, false}, {form->Memo2, false},
                          {form->cbSpeed, true}, {form->cbDrives, true}};
    for (const Case& c : cases) {
        // Clearing between cases makes CallsOf count only this case's dialogs.
        dialogs.Clear();
        c.focus->setFocus();
        // Focus may need events processed before hasFocus reports it; without it the key would go
        // to another widget.
        ASSERT_TRUE(WaitUntil([&] { return c.focus->hasFocus(); }, 2000));
        // No is scripted before the key, so any exit question is refused and the window stays
        // open.
        dialogs.Answer(vt::mrNo);
        QTest::keyClick(c.focus, Qt::Key_Escape);
        const auto asked = dialogs.CallsOf(Kind::MessageDlg);
        // ASSERT here means asked[0] is read only when exactly one question was raised.
        ASSERT_EQ(asked.size(), c.asks ? 1u : 0u) << c.focus->objectName().toStdString();
        if (c.asks) {
            EXPECT_EQ(asked[0].text, "Are you sure, that you want to exit?");
            EXPECT_EQ(asked[0].type, vt::TMsgDlgType::mtInformation);
            EXPECT_EQ(vt::MessageDlgCaption(asked[0].type), "Information");
            EXPECT_EQ(asked[0].buttons, vt::mbYesNo);
        }
        EXPECT_TRUE(form->isVisible());
    }
    dialogs.Clear();
    // Yes is scripted now, so the "&Close" button's question ends with the window hidden.
    dialogs.Answer(vt::mrYes);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(VantrelWindow, TitleBarCloseAsksNothing) {
    // Closing through the window itself returns true at once and raises no question, unlike Escape
    // and "&Close".
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(dialogs.Calls().empty());
}

TEST_F(VantrelWindow, AboutShowsThreeLinesUnderTheTitle) {
    QTest::mouseClick(form->ToolbarButton973, Qt::LeftButton);
    const auto about = dialogs.CallsOf(Kind::MessageDlg);
    ASSERT_EQ(about.size(), 1u);
    EXPECT_EQ(about[0].text, kVantrelAboutText);
    // Two newlines mean the about text is exactly three lines.
    EXPECT_EQ(std::count(about[0].text.begin(), about[0].text.end(), '\n'), 2);
    EXPECT_EQ(vt::MessageDlgCaption(about[0].type), "Vantrel");
    EXPECT_EQ(about[0].buttons, vt::mbOK);
}

TEST_F(VantrelWindow, PromptCancelledChangesOnlyTheCreationDate) {
    dialogs.CancelInput();
    // before is taken before the click, so DateCreation being at least this shows the date is set
    // by the click even though the prompt is then cancelled.
    const rt::TDateTime before = rt::Now();
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    const auto prompts = dialogs.CallsOf(Kind::InputQuery);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].caption, "Build ISO");
    EXPECT_EQ(prompts[0].text, "Enter ISO File Name to build");
    // With no earlier build, the prompt offers the default image name.
    EXPECT_EQ(prompts[0].offered, DefaultImageFileName());
    EXPECT_GE(form->tarnelb->DateCreation, before);
    EXPECT_EQ(Log(), std::vector<std::string>{""});
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(form->Button2->isEnabled());
    // A cancelled prompt leaves the image name as it was.
    EXPECT_EQ(form->tarnelb->ISOFileName, DefaultImageFileName());
}

TEST_F(VantrelWindow, EmptyListShowsTheMessageAndBuildsNothing) {
    // Nothing was dropped, so the list is empty when the name is entered.
    const std::string image = tmp / "empty.iso";
    dialogs.AnswerInput(image);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    const auto boxes = dialogs.CallsOf(Kind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "at least one directory should be selected");
    EXPECT_EQ(boxes[0].caption, "Vantrel");
    EXPECT_EQ(boxes[0].owner, form.get()) << "the box stands centred on the window";
    EXPECT_EQ(Log(), std::vector<std::string>{""});
    EXPECT_FALSE(Exists(image));
    // No beep: the message stops the click before any build starts.
    EXPECT_TRUE(dialogs.CallsOf(Kind::MessageBeep).empty());
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_FALSE(form->BuildRunning());
}

TEST_F(VantrelWindow, NothingEnteredTheTreeBuildsNothingAndSaysNothing) {
    // Both sources are missing, one written with a trailing slash. With nothing in the tree, the
    // build ends without a log line, box or beep.
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {tmp / "missing.txt", tmp / "gone/"}));
    const std::string image = tmp / "nothing.iso";
    dialogs.AnswerInput(image);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(Log(), std::vector<std::string>{""});
    EXPECT_FALSE(Exists(image));
    EXPECT_TRUE(dialogs.CallsOf(Kind::MessageBox).empty());
    EXPECT_TRUE(dialogs.CallsOf(Kind::MessageBeep).empty());
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_FALSE(form->BuildRunning());
    // The burner's file list is left empty.
    EXPECT_EQ(form->tarnelb->FileCount(), 0);
}

TEST_F(VantrelWindow, LastLogLineStaysAboveTheHorizontalScrollBar) {
    // Enough short lines to scroll, then the first line too wide for the memo:
    // the scroll bar it brings must not cover it.
    for (int i = 0; i < 12; ++i) form->tarnelb->DebugLog(">>> line " + std::to_string(i));
    // Events are processed so the memo lays out and sets its scroll bars before they are checked.
    QCoreApplication::processEvents();
    // The bar must be hidden before the wide line, so that its appearance afterwards is caused by
    // that line alone.
    ASSERT_FALSE(form->Memo2->horizontalScrollBar()->isVisible());
    const std::string wide = ">>> " + std::string(200, 'w');
    form->tarnelb->DebugLog(wide);
    // Several rounds are needed because showing the bar shrinks the viewport, which can start
    // further layout and scrolling.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    TLogMemo& memo = *form->Memo2;
    ASSERT_TRUE(memo.horizontalScrollBar()->isVisible());
    const QTextBlock last = memo.document()->lastBlock();
    ASSERT_EQ(last.text().toStdString(), wide);
    // The bottom of the rect must lie within the viewport height, so the whole line is visible
    // above the bar.
    const QRect shown = memo.cursorRect(QTextCursor(last));  // in the view's coordinates
    EXPECT_LE(shown.bottom(), memo.viewport()->height()) << "the last line is cut or hidden";
    EXPECT_GE(shown.top(), 0);

    // Scrolled back by the user, the memo stays where it is until a new line.
    memo.verticalScrollBar()->setValue(0);
    // A resize after the user scrolled up must not pull the view back to the bottom.
    memo.resize(memo.width(), memo.height() - 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(memo.verticalScrollBar()->value(), 0);
    form->tarnelb->DebugLog("next");
    QCoreApplication::processEvents();
    // A new line scrolls to the end again.
    EXPECT_EQ(memo.verticalScrollBar()->value(), memo.verticalScrollBar()->maximum());
}

// ------------------------------------------------------------ real builds

TEST_F(VantrelWindow, BuildsAnImageOfEverythingDropped) {
    // The tree mixes sizes, including an empty folder. 100001 bytes is 48 full sectors of 2048
    // bytes plus 1697 bytes, so its last sector is partial.
    const std::string data = tmp / "src/Data";
    MakeFile(data + "/Photos/p1.jpg", 70000, 1);
    MakeFile(data + "/Photos/p2.jpg", 2048, 2);
    MakeFile(data + "/readme.txt", 5, 3);
    vt_test::MakeDirs(data + "/empty");
    MakeFile(tmp / "src/single.bin", 100001, 4);
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {data}));
    // gone.txt does not exist and must leave no trace in the image.
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {tmp / "src/single.bin", tmp / "src/gone.txt"}));

    // The end of the write is handled on the main thread.
    bool onMainThread = false;
    int doneCalls = 0;
    // The window's own handler is copied and called from the wrapper, so its handling still runs.
    TWriteDoneEvent handler = form->tarnelb->OnWriteDone;
    form->tarnelb->OnWriteDone = [&](rt::TObject* sender, uint8_t code) {
        // Both the runtime's main-thread check and Qt's own thread must agree.
        onMainThread = rt::IsMainThread() && QThread::currentThread() == qApp->thread();
        ++doneCalls;
        handler(sender, code);
    };

    const std::string image = tmp / "out/image.iso";
    vt_test::MakeDirs(tmp / "out");
    Build(image);

    const std::string expected = tmp / "expected";
    MirrorFolder(data, expected);
    // A file dropped on its own sits at the image's root, not under its path.
    MakeFile(expected + "/single.bin", 100001, 4);
    ExpectImageHolds(image, expected);

    EXPECT_EQ(doneCalls, 1);
    EXPECT_TRUE(onMainThread);
    const auto log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "");
    // Added, started and done must each appear once, in that order.
    EXPECT_EQ(Subsequence(log, {kAdded, kStart, kDone}),
              (std::vector<std::string>{kAdded, kStart, kDone}));
    EXPECT_EQ(log.back(), kDone);

    const int64_t size = static_cast<int64_t>(fs::file_size(image));
    // The atomic count of bytes written equals the image's size on disk.
    EXPECT_EQ(form->tarnelb->FBytesWritten.load(), size);
    EXPECT_EQ(form->lsize->text().toStdString(), SizeText(size, size));
    // The timer stops once a build has ended.
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_EQ(form->tarnelb->ISOFileName, image);
    // The burner's file list is emptied after the build.
    EXPECT_EQ(form->tarnelb->FileCount(), 0);
    const auto beeps = dialogs.CallsOf(Kind::MessageBeep);
    ASSERT_EQ(beeps.size(), 1u);
    EXPECT_EQ(beeps[0].flags, 0u);
    // No dialog was raised without a scripted answer.
    EXPECT_EQ(dialogs.Unscripted(), 0);
}

TEST_F(VantrelWindow, FoldersThatDifferInCaseReadBackApart) {
    // Docs and docs differ only in case, and their a.txt files differ in size, so mixing them up
    // would show in the readers.
    const std::string mix = tmp / "src/Mix";
    MakeFile(mix + "/Docs/a.txt", 3000, 1);
    MakeFile(mix + "/docs/a.txt", 5000, 2);
    MakeFile(mix + "/docs/only.txt", 10, 3);
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {mix}));
    Build(tmp / "mix.iso");
    const std::string expected = tmp / "expected";
    MirrorFolder(mix, expected);
    ExpectImageHolds(tmp / "mix.iso", expected);
}

// The memo keeps its lines, so the second build takes the first folder plus late.txt.
TEST_F(VantrelWindow, TwoBuildsInARowTakeTheWholeListAndOfferTheLastName) {
    const std::string data = tmp / "src/Data";
    MakeFile(data + "/one.txt", 3000, 5);
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {data}));
    const std::string first = tmp / "first.iso";
    Build(first);
    MakeFile(tmp / "src/late.txt", 4097, 6);
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {tmp / "src/late.txt"}));
    const std::string second = tmp / "second.iso";
    Build(second);

    const auto prompts = dialogs.CallsOf(Kind::InputQuery);
    ASSERT_EQ(prompts.size(), 2u);
    // The second prompt offers the name entered for the first build.
    EXPECT_EQ(prompts[1].offered, first);
    const std::string expected = tmp / "expected";
    MirrorFolder(data, expected);
    ExpectImageHolds(first, expected);
    MakeFile(expected + "/late.txt", 4097, 6);
    ExpectImageHolds(second, expected);
    EXPECT_EQ(Count(kDone), 2);

    // The timer stays off between builds, also over a cancelled prompt.
    EXPECT_FALSE(form->Timer1->isActive());
    // A cancelled prompt after the builds must not restart the timer.
    dialogs.CancelInput();
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(dialogs.CallsOf(Kind::InputQuery).back().offered, second);
}

TEST_F(VantrelWindow, SkipsLongNamesAndRecycleBinsButNeverTheDroppedFolder) {
    // The dropped folder is named like a recycle bin: only subfolders pass
    // through the folder rule.
    const std::string drop = tmp / "src/RECYCLED";
    const std::string e = "\xC3\xA9";  // one UTF-16 unit in two bytes
    std::string e59, e60;
    // e59 is 59 units in 118 bytes; adding ".txt" gives 63 units in 122 bytes. The limit counts
    // UTF-16 units, not bytes.
    for (int i = 0; i < 59; ++i) e59 += e;
    e60 = e59 + e;
    struct Entry {
        std::string rel;
        bool kept;
    };
    // File names of up to 63 characters are kept and those of 64 are skipped, while folder names
    // of up to 64 are kept and those of 65 are skipped.
    const std::vector<Entry> entries = {
        {std::string(59, 'a') + ".txt", true},            // 63 characters
        {std::string(60, 'b') + ".txt", false},           // 64 characters
        {e59 + ".txt", true},                             // 63 units in 122 bytes
        {e60 + ".txt", false},                            // 64 units
        {std::string(64, 'c') + "/in64.txt", true},        // a folder name of 64 is kept
        {std::string(65, 'd') + "/in65.txt", false},       // one of 65 is not
        {"Recycled/bin.txt", false},
        {std::string(64, 'c') + "/rEcYcLeD/deep.txt", false},
        {"plain.txt", true},
    };
    const std::string expected = tmp / "expected";
    const fs::path expectedDrop = fs::path(expected) / fs::path(drop).relative_path();
    fs::create_directories(expectedDrop);
    // Seeds from 10 give each file its own size (110 to 118 bytes) and its own content.
    uint32_t seed = 10;
    for (const Entry& en : entries) {
        // Every entry is created in the source, but only the kept ones are copied into the
        // expected tree.
        MakeFile(drop + "/" + en.rel, 100 + seed, seed);
        if (en.kept) MakeFile((expectedDrop / en.rel).string(), 100 + seed, seed);
        ++seed;
    }
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {drop}));
    Build(tmp / "skip.iso");
    ExpectImageHolds(tmp / "skip.iso", expected);

    EXPECT_EQ(Count(">>> SKIPING FILE NAME LENGTH > 64 " + drop + "/" + std::string(60, 'b') +
                    ".txt"), 1);
    EXPECT_EQ(Count(">>> SKIPING FILE NAME LENGTH > 64 " + drop + "/" + e60 + ".txt"), 1);
    // A skipped folder logs this general line, then a line of five spaces followed by the folder's
    // name.
    EXPECT_EQ(Count(">>> SKIPING INVALID FILE NAME (LENGTH OF FILE NAME MUST BE LESS THAN 64)"), 1);
    EXPECT_EQ(Count("     " + std::string(65, 'd')), 1);
    // Both "Recycled" and "rEcYcLeD" are skipped, so the match ignores case; the second one lies
    // inside a kept folder.
    EXPECT_EQ(Count(">>> SKIPING RECYCLE BIN"), 2);
    EXPECT_EQ(Count(kDone), 1);
}

TEST_F(VantrelWindow, SizeLabelCountsWholeSectorsDuringTheScan) {
    // 64 files of one byte take 64 sectors: 0.125 MB, shown rounded up.
    const std::string drop = tmp / "tiny";
    // Each one-byte file fills a whole 2048-byte sector, so 64 files count 131072 bytes.
    for (int i = 0; i < 64; ++i) MakeFile(drop + "/f" + std::to_string(i), 1, i);
    // This file is made now for the second window further down.
    MakeFile(tmp / "mega.bin", 1048576, 99);
    std::vector<std::string> shown;
    TAddFileEvent handler = form->tarnelb->OnAddFile;
    form->tarnelb->OnAddFile = [&](rt::TObject* s, const std::string& full, std::string& l,
                                   std::string& sn, rt::TDateTime& d, int32_t a, int64_t size,
                                   bool& skip) {
        handler(s, full, l, sn, d, a, size, skip);
        // The label is read after each add, so shown[i] is the running total after i + 1 files.
        // During the scan it shows only "X MB".
        shown.push_back(form->lsize->text().toStdString());
    };

    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {drop}));
    Build(tmp / "tiny.iso");
    ASSERT_EQ(shown.size(), 64u);
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], (FormatMegabytes(int64_t(i + 1) * 2048) + " MB").toStdString());
    EXPECT_EQ(shown.back(), "0.13 MB");

    // A file of one megabyte alone shows one megabyte: a new window, a new list.
    form.reset();
    // The new window's burner has its own handler, which is why it is read again below; the old
    // one went with the old window.
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    handler = form->tarnelb->OnAddFile;
    shown.clear();
    form->tarnelb->OnAddFile = [&](rt::TObject* s, const std::string& full, std::string& l,
                                   std::string& sn, rt::TDateTime& d, int32_t a, int64_t size,
                                   bool& skip) {
        handler(s, full, l, sn, d, a, size, skip);
        shown.push_back(form->lsize->text().toStdString());
    };
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {tmp / "mega.bin"}));
    Build(tmp / "mega.iso");
    // 1048576 bytes is exactly 512 sectors, so no rounding takes place.
    EXPECT_EQ(shown, std::vector<std::string>{"1.00 MB"});
}

TEST_F(VantrelWindow, ImageFileIsNeverOneOfItsOwnSources) {
    const std::string src = tmp / "src";
    MakeFile(src + "/keep.txt", 777, 7);
    // The image's own name already exists in the source folder and is also dropped alone.
    MakeFile(src + "/out.iso", 5000, 8);  // an earlier image of the same name
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {src, src + "/out.iso"}));
    // The name as entered need not be the canonical one.
    Build(src + "/./out.iso");

    // Two skips: one from the folder scan and one from the direct drop, both reported under the
    // plain path although the name was entered with "/./".
    EXPECT_EQ(Count(">>> SKIPING THE IMAGE FILE ITSELF " + src + "/out.iso"), 2);
    const std::string expected = tmp / "expected";
    const fs::path expectedSrc = fs::path(expected) / fs::path(src).relative_path();
    fs::create_directories(expectedSrc);
    MakeFile((expectedSrc / "keep.txt").string(), 777, 7);
    // Only keep.txt is expected; the image is read at its plain path.
    ExpectImageHolds(src + "/out.iso", expected);
}

TEST_F(VantrelWindow, FirstSourceUnreadableEndsTheBuildAtOnce) {
    MakeFile(tmp / "src/first.bin", 5000, 1);
    MakeFile(tmp / "src/second.bin", 6000, 2);
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {tmp / "src/first.bin", tmp / "src/second.bin"}));
    // The first source goes once the tree holds it: the cache fails before
    // any writer starts.
    TAddFileEvent handler = form->tarnelb->OnAddFile;
    form->tarnelb->OnAddFile = [&](rt::TObject* s, const std::string& full, std::string& l,
                                   std::string& sn, rt::TDateTime& d, int32_t a, int64_t size,
                                   bool& skip) {
        handler(s, full, l, sn, d, a, size, skip);
        // The file is removed after the window's handler has added it, so the tree lists it but
        // reading it fails.
        if (full == tmp / "src/first.bin") ::unlink(full.c_str());
    };
    const std::string image = tmp / "early.iso";
    Build(image);
    // The error line quotes the source that could not be read.
    EXPECT_EQ(Log().back(),
              ">>> WRITE/BURNCD PROCESS DONE WITH ERROR \"" + tmp / "src/first.bin" + "\"");
    // The build had started before it failed.
    EXPECT_EQ(Count(kStart), 1);
    EXPECT_EQ(dialogs.CallsOf(Kind::MessageBeep).size(), 1u);
    EXPECT_TRUE(dialogs.CallsOf(Kind::MessageBox).empty());
    EXPECT_FALSE(Exists(image));
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->tarnelb->FileCount(), 0);
    // No writer is left running after the failure.
    EXPECT_FALSE(form->tarnelb->WriteRunning());
}

TEST_F(VantrelWindow, UnwritableImageLogsTheErrorAndTheWindowGoesOn) {
    MakeFile(tmp / "a.txt", 10, 1);
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {tmp / "a.txt"}));
    // The folder does not exist, so the image cannot be created.
    const std::string bad = tmp / "no/such/folder/x.iso";
    Build(bad);
    EXPECT_EQ(Log().back(), ">>> WRITE/BURNCD PROCESS DONE WITH ERROR \"" + bad + "\"");
    EXPECT_EQ(dialogs.CallsOf(Kind::MessageBeep).size(), 1u);
    EXPECT_TRUE(dialogs.CallsOf(Kind::MessageBox).empty());
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_FALSE(form->Timer1->isActive());

    // The same list builds again once a good name is entered, showing the window still works.
    Build(tmp / "good.iso");
    const std::string expected = tmp / "expected";
    MakeFile(expected + "/a.txt", 10, 1);
    ExpectImageHolds(tmp / "good.iso", expected);
    EXPECT_EQ(Log().back(), kDone);
}

TEST_F(VantrelWindow, LimitExceptionIsShownAndTheWindowGoesOn) {
    const std::string big = tmp / "big";
    // 8192 folders is one more than the limit the message names.
    for (int i = 0; i < 8192; ++i) fs::create_directories(big + "/d" + std::to_string(i));
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {big}));
    dialogs.AnswerInput(tmp / "big.iso");
    QTest::mouseClick(form->Button2, Qt::LeftButton);

    const auto boxes = dialogs.CallsOf(Kind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Maximum Directories can be 8191");
    EXPECT_EQ(boxes[0].caption, "Vantrel");
    EXPECT_EQ(boxes[0].flags & vt::MB_ICONMASK, vt::MB_ICONERROR);
    // The limit stops the build before the add step completes.
    EXPECT_EQ(Count(kAdded), 0);
    EXPECT_FALSE(Exists(tmp / "big.iso"));
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_FALSE(form->BuildRunning());

    // The About dialog still opens, so the window still responds after the error.
    QTest::mouseClick(form->ToolbarButton973, Qt::LeftButton);
    EXPECT_EQ(dialogs.CallsOf(Kind::MessageDlg).size(), 1u);
}

TEST_F(VantrelWindow, OneBuildAtATimeAndACloseDuringItWaitsForItsEnd) {
    // 300000 bytes keeps the write going long enough for the clicks and closes below.
    MakeFile(tmp / "src/a.bin", 300000, 3);
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {tmp / "src"}));
    // A second click arrives while the window handles its messages between
    // the two log lines.
    bool secondClickSeen = false;
    bool disabledThen = false;
    // On the first prompt, a click is posted as a queued call, so it runs when the window next
    // processes events during the build. secondClickSeen keeps it to one click.
    dialogs.OnCall = [&](const TDialogCall& call) {
        if (call.kind != Kind::InputQuery || secondClickSeen) return;
        QMetaObject::invokeMethod(
            form->Button2,
            [&] {
                secondClickSeen = true;
                // Records whether the button was disabled when the second click arrived.
                disabledThen = !form->Button2->isEnabled();
                QTest::mouseClick(form->Button2, Qt::LeftButton);
            },
            Qt::QueuedConnection);
    };
    dialogs.AnswerInput(tmp / "one.iso");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_TRUE(secondClickSeen);
    EXPECT_TRUE(disabledThen);
    // The write's end is handled by the event loop, so the build still runs.
    ASSERT_TRUE(form->BuildRunning());
    EXPECT_FALSE(form->Button2->isEnabled());
    // The title bar's close and "&Close" answered Yes: both are kept for the
    // build's end, and the log says so once.
    EXPECT_FALSE(form->close());
    dialogs.Answer(vt::mrYes);
    // Escape on the button raises the exit question, and Yes is scripted for it.
    QTest::keyClick(form->Button1, Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Count(">>> THE WINDOW CLOSES WHEN THE BUILD HAS ENDED"), 1);

    // The window hides itself once the build has ended.
    ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }, 60000)) << "the window stays open";
    EXPECT_FALSE(form->BuildRunning());
    // Only one prompt was raised, so the second click started nothing.
    EXPECT_EQ(dialogs.CallsOf(Kind::InputQuery).size(), 1u);
    EXPECT_EQ(Count(kAdded), 1);
    EXPECT_EQ(Count(kDone), 1);
    EXPECT_EQ(dialogs.CallsOf(Kind::MessageBeep).size(), 1u);
    const std::string expected = tmp / "expected";
    MirrorFolder(tmp / "src", expected);
    ExpectImageHolds(tmp / "one.iso", expected);
}

TEST_F(VantrelWindow, WindowDestroyedDuringAWriteLetsItFinishFirst) {
    // 600000 bytes keeps the write running when the window is destroyed.
    MakeFile(tmp / "src/a.bin", 600000, 4);
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {tmp / "src"}));
    dialogs.AnswerInput(tmp / "late.iso");
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    ASSERT_TRUE(form->BuildRunning());
    // Destroying the window waits for the write to finish, so the beep and a complete image
    // follow.
    form.reset();
    EXPECT_EQ(dialogs.CallsOf(Kind::MessageBeep).size(), 1u);
    const std::string expected = tmp / "expected";
    MirrorFolder(tmp / "src", expected);
    ExpectImageHolds(tmp / "late.iso", expected);
}

// Saves the window after a real build as a PNG; VT_SCREENSHOT names where.
TEST_F(VantrelWindow, ScreenshotAfterABuild) {
    const std::string data = tmp / "Pictures/Holiday";
    // Twelve files, each of a slightly different size.
    for (int i = 0; i < 12; ++i) MakeFile(data + "/photo" + std::to_string(i) + ".jpg", 180000 + i, i);
    MakeFile(tmp / "Documents/letter.txt", 4000, 50);
    ASSERT_TRUE(DropOn(form->Memo1->viewport(), {data, tmp / "Documents/letter.txt"}));
    Build(tmp / "holiday.iso");
    ASSERT_EQ(Log().back(), kDone);

    const char* target = std::getenv("VT_SCREENSHOT");
    // VT_SCREENSHOT is used when set and non-empty; otherwise the file goes into the temporary
    // folder.
    const std::string png = target && *target ? std::string(target) : tmp / "window.png";
    ASSERT_TRUE(form->grab().save(QString::fromStdString(png), "PNG")) << png;
    const QImage read(QString::fromStdString(png));
    ASSERT_FALSE(read.isNull());
    // grab yields the window's size scaled by its device pixel ratio.
    EXPECT_EQ(read.size(), form->size() * form->devicePixelRatio());
}
