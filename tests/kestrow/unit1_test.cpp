// Kestrow's window on the offscreen platform, with a scripted burning service,
// scripted message boxes and a real staging folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWindow>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Unit1.h"
#include "kestrow/BurnDialogDriver.h"
#include "kestrow/FakeBurnService.h"
#include "runtime/Exceptions.h"
#include "support/ImageReaders.h"
#include "shell/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/qt/TextFit.h"
#include "widgets/Application.h"
#include "widgets/ScriptedDialogs.h"
#include "widgets/ShellViews.h"
#include "widgets/ToolButton.h"

namespace fs = std::filesystem;
using vt::TDialogCall;
using vt_test::PatternBytes;
using vt_test::ReadFile;
using vt_test::WriteFile;

namespace {

// One application for the whole test program, made on first use and never freed; argc and argv are
// static because Qt keeps referring to them for the application's life.
vt::TApplication& App() {
    static int argc = 1;
    static char name[] = "kestrow-test";
    static char* argv[] = {name, nullptr};
    static auto* app = new vt::TApplication(argc, argv, "kestrow");
    return *app;
}

// Pumps events until pred holds (at most ms).
bool WaitFor(const std::function<bool()>& pred, int ms = 10000) { return QTest::qWaitFor(pred, ms); }

// A synthetic drag and drop: enter, then drop if the enter was accepted.
bool DropOn(vt::TJamShellList* target, QMimeData* data) {
    // Events go to the viewport, where a scroll view receives drag and drop.
    QWidget* vp = target->viewport();
    const QPoint pos = vp->rect().center();
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &enter);
    // An enter that was not accepted ends a real drag here, so no drop is sent.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(pos), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &drop);
    // Only an accepted copy counts; a drop accepted as a move returns false.
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

std::string Text(QLabel* l) { return l->text().toStdString(); }


// Each test gets a fresh temporary data folder, a scripted service registered as burn factory and
// scripted dialogs; the form is made by Make, so a test can set up the service and files first.
class Unit1Test : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // Copying and BreakCopy outlive each test, so they are reset here.
        Copying = false;
        BreakCopy = false;
        // Termination is recorded instead of ending the process, so a form that gives up can still
        // be inspected.
        SetTerminateHook([this](int code) { exitCodes.push_back(code); });
        shell::TFileOperationUI ui;
        ui.confirmReplace = [this](const std::string& p) {
            asked.push_back(p);
            // Every replace question is answered Yes and its path recorded.
            return shell::TReplaceAnswer::Yes;
        };
        ui.reportError = [this](const std::string& m) { copyErrors.push_back(m); };
        ui.progress = [this](const shell::TCopyProgress& p) {
            // Only the progress call that reports nothing copied yet records the file's name and
            // runs onCopy, so copied lists each started file once.
            if (p.fileCopied == 0) {
                copied.push_back(fs::path(p.file).filename().string());
                if (onCopy) onCopy();
            }
            return false;
        };
        shell::SetFileOperationUI(ui);
        // Select points the middle list at src, so it must exist even when a test writes nothing
        // there.
        vt_test::MakeDirs(dir / "src");
    }
    void TearDown() override {
        // The form goes before the hook and the scripted UI are removed.
        form.reset();
        SetTerminateHook(nullptr);
        shell::ResetFileOperationUI();
    }

    // Construction alone may end the program through the hook, as it does without a recorder.
    TForm1& Make() {
        form = std::make_unique<TForm1>();
        return *form;
    }
    std::string Area() const { return dir / "data/CD Burning/"; }
    // The names in the staging folder, sorted.
    std::vector<std::string> StagedNames() const {
        std::vector<std::string> names;
        // directory_iterator lists hidden names and skips "." and "..".
        for (const auto& e : fs::directory_iterator(Area())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Shows src in the middle list and selects these names there.
    void Select(const std::vector<std::string>& names) {
        ASSERT_TRUE(form->JamShellList1->SetPath(dir / "src"));
        // SelectNames runs only once the list reports Loaded; the comparison after it fails when a
        // name could not be selected.
        ASSERT_TRUE(WaitFor([&] { return form->JamShellList1->Loaded(); }));
        form->JamShellList1->SelectNames(names);
        auto selected = form->JamShellList1->SelectedNames();
        std::sort(selected.begin(), selected.end());
        auto wanted = names;
        std::sort(wanted.begin(), wanted.end());
        ASSERT_EQ(selected, wanted);
    }
    bool DropFrom(vt::TJamShellList* source) {
        // The drag data comes from the source's own selection and is always dropped on the staging
        // list.
        std::unique_ptr<QMimeData> data(source->MakeDragData());
        return DropOn(form->JamShellList2, data.get());
    }
    std::vector<TDialogCall> Boxes() const { return dialogs.CallsOf(TDialogCall::Kind::MessageBox); }

    vt_test::TempDir dir;
    // Points the data folder at dir/data, so the staging folder is dir/data/CD Burning/ as Area
    // returns.
    vt_test::ScopedEnv xdg{"XDG_DATA_HOME", dir / "data"};
    // Declared before form, so the form is destroyed first and never outlives the registered
    // service.
    vt_test::FakeBurnService service;
    vt::TScriptedDialogs dialogs;
    std::vector<int> exitCodes;
    std::vector<std::string> asked, copyErrors, copied;
    // Run from the progress callback when a file starts; tests use it to act in the middle of a
    // copy.
    std::function<void()> onCopy;
    std::unique_ptr<TForm1> form;
};

TEST_F(Unit1Test, WithoutRecorderOnlyTheErrorBoxShowsAndTheProgramEnds) {
    struct Case {
        bool createFails;
        bool hasRecorder;
    };
    // No recorder, and a service that cannot be created, must end the same way.
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        dialogs.Clear();
        exitCodes.clear();
        service.createFails = c.createFails;
        service.hasRecorder = c.hasRecorder;
        Make();
        // Exit code 1 through the hook, with one error box owned by the form and the form never
        // shown.
        EXPECT_EQ(exitCodes, std::vector<int>{1});
        ASSERT_EQ(dialogs.Calls().size(), 1u);
        const TDialogCall& box = dialogs.Calls()[0];
        EXPECT_EQ(box.kind, TDialogCall::Kind::MessageBox);
        EXPECT_EQ(box.text, "Sorry this program required Windows XP");
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.flags, 0x10u);
        EXPECT_EQ(box.owner, form.get());
        EXPECT_FALSE(form->isVisible());
    }
}

TEST_F(Unit1Test, StartsOnTheStagingFolderWithTheStoredLayout) {
    Make();
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_EQ(form->JamShellList2->Path(), Area());
    // Burn stays disabled and both value labels stay empty until the first timer tick.
    EXPECT_FALSE(form->startburn->isEnabled());
    EXPECT_EQ(Text(form->Label2), "");
    EXPECT_EQ(Text(form->Label3), "");
    EXPECT_EQ(Text(form->Label1), "Burning Size:");
    EXPECT_EQ(form->Timer1->interval(), 1000);
    EXPECT_TRUE(form->Timer1->isActive());
    struct Case {
        QWidget* w;
        QRect geometry;
        QString caption;
    };
    for (const auto& c : {Case{form->startburn, {448, 8, 81, 22}, "Start Burn"},
                          Case{form->ToolbarButton972, {264, 8, 73, 22}, "Break copy"},
                          Case{form->ToolbarButton973, {536, 464, 97, 22}, "Close"},
                          Case{form->ToolbarButton971, {672, 464, 49, 22}, "About"}}) {
        EXPECT_EQ(c.w->geometry(), c.geometry) << c.caption.toStdString();
        EXPECT_EQ(static_cast<QToolButton*>(c.w)->text(), c.caption);
    }
    EXPECT_EQ(form->ParentButton->toolTip(), "Parent Folder");

    // The size stands on the caption's line, clear of it.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QLabel* caption = form->Label1;
    // captionEnd is where the caption's text ends in pixels; the size label's text must start at
    // least 5 pixels after it, and the size label must end at or before the status label's start.
    const int captionEnd = caption->x() + caption->contentsMargins().left() +
                           caption->fontMetrics().horizontalAdvance(caption->text());
    EXPECT_GE(form->Label2->x() + form->Label2->contentsMargins().left() - captionEnd, 5);
    EXPECT_LE(form->Label2->x() + form->Label2->width(), form->Label3->x());
    for (QLabel* l : {form->Label2, form->Label3}) {
        EXPECT_EQ(l->y(), caption->y());
        EXPECT_EQ(l->height(), caption->height());
        EXPECT_EQ(l->alignment(), caption->alignment());
        EXPECT_EQ(l->font(), caption->font());
    }
    // The caption is at least as wide as its text needs.
    EXPECT_GE(caption->width(), caption->sizeHint().width());
}

TEST_F(Unit1Test, WithoutAStagingFolderTheStagingListTakesNothing) {
    fs::remove_all(dir / "data");
    // A 12-byte regular file stands where the staging folder belongs.
    WriteFile(dir / "data/CD Burning", std::string("not a folder"));
    WriteFile(dir / "src/a.txt", std::string("alpha"));
    Make();
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_FALSE(form->JamShellList2->isEnabled());
    Select({"a.txt"});
    bool accept = true;
    // accept starts true, so the handler must turn it false.
    form->JamShellList2DragOver(form->JamShellList1, accept);
    EXPECT_FALSE(accept);
    form->JamShellList2DragDrop(form->JamShellList1);
    // The drop handler, called directly, leaves the file untouched and starts no copy.
    EXPECT_EQ(ReadFile(dir / "data/CD Burning").size(), 12u);
    EXPECT_TRUE(copied.empty());
    form->Timer1Timer();
    // Even without a folder, the tick shows a size of 0 MB.
    EXPECT_EQ(Text(form->Label2), "0 MB");
}

TEST_F(Unit1Test, DropCopiesTheMiddleSelectionFromEitherList) {
    WriteFile(dir / "src/a.txt", std::string("alpha"));
    WriteFile(dir / "src/b.txt", std::string("beta"));
    WriteFile(dir / "src/tree/x/y.bin", PatternBytes(3000, 1));
    WriteFile(dir / "src/tree/.hidden", PatternBytes(5, 2));
    Make();
    // Each pass drags from a different list, but Select always picks in the middle list; either
    // way the copied items are the middle selection.
    for (auto source : {&TForm1::JamShellList1, &TForm1::JamShellList2}) {
        // The staging folder is recreated empty for each pass.
        fs::remove_all(Area());
        fs::create_directory(Area());
        asked.clear();
        Select({"a.txt", "tree"});
        ASSERT_TRUE(DropFrom(form.get()->*source));
        EXPECT_EQ(ReadFile(Area() + "a.txt"), ReadFile(dir / "src/a.txt"));
        EXPECT_EQ(ReadFile(Area() + "tree/x/y.bin"), PatternBytes(3000, 1));
        EXPECT_EQ(ReadFile(Area() + "tree/.hidden"), PatternBytes(5, 2));
        EXPECT_FALSE(fs::exists(Area() + "b.txt"));
        // The originals stay where they were.
        EXPECT_TRUE(fs::exists(dir / "src/a.txt"));
        EXPECT_TRUE(fs::exists(dir / "src/tree/x/y.bin"));
        // Right after the drop the labels show the idle state and burn is enabled, before any
        // timer tick.
        EXPECT_EQ(Text(form->Label2), "0 MB");
        EXPECT_EQ(Text(form->Label3), "No burning activ..");
        EXPECT_TRUE(form->startburn->isEnabled());
        EXPECT_FALSE(Copying);
        // The same item again: the shell asks before replacing it.
        Select({"a.txt"});
        ASSERT_TRUE(DropFrom(form.get()->*source));
        // asked was cleared at the pass's start, so it holds only this second drop's question.
        EXPECT_EQ(asked, std::vector<std::string>{Area() + "a.txt"});
    }
}

TEST_F(Unit1Test, EveryNameIsListedAndCopiedByItsBytes) {
    // Not valid UTF-8, and hidden: listed like the others, as the size counts them.
    const std::string bad = "caf\xe9 notes.txt";
    WriteFile(dir / ("src/" + bad), std::string("latin-1 name"));
    WriteFile(dir / "src/.profile", std::string("hidden"));
    // Exactly 1048576 bytes staged, in a hidden file.
    WriteFile(Area() + ".staged", std::string(1048576, 's'));
    Make();
    Select({bad, ".profile"});
    ASSERT_TRUE(DropFrom(form->JamShellList1));
    EXPECT_TRUE(copyErrors.empty()) << copyErrors.front();
    EXPECT_EQ(ReadFile(Area() + bad), ReadFile(dir / ("src/" + bad)));
    EXPECT_EQ(ReadFile(Area() + ".profile"), ReadFile(dir / "src/.profile"));
    // 1048576 + 12 + 6 bytes truncate to 1 MB.
    EXPECT_EQ(Text(form->Label2), "1 MB");
    // Three rows once the list catches up: both copies and the staged file, hidden ones included.
    ASSERT_TRUE(WaitFor([&] { return form->JamShellList2->model()->rowCount(form->JamShellList2->rootIndex()) == 3; }));
    form->JamShellList2->SelectNames({bad, ".profile", ".staged"});
    EXPECT_EQ(form->JamShellList2->SelectedNames().size(), 3u);
}

TEST_F(Unit1Test, DropRefusesForeignDragsAndCopiesNothingWithoutSelection) {
    WriteFile(dir / "src/a.txt", std::string("alpha"));
    Make();
    Select({"a.txt"});
    QMimeData foreign;
    // Plain file URLs, not data made by a list's MakeDragData, must be refused by the staging
    // list.
    foreign.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir / "src/a.txt"))});
    EXPECT_FALSE(DropOn(form->JamShellList2, &foreign));
    EXPECT_FALSE(fs::exists(Area() + "a.txt"));
    EXPECT_TRUE(fs::exists(dir / "src/a.txt"));
    // The middle list takes no drops at all: nothing is moved into it.
    WriteFile(Area() + "staged.txt", std::string("s"));
    ASSERT_TRUE(form->JamShellList2->SetPath(Area()));
    std::unique_ptr<QMimeData> fromStaging(form->JamShellList2->MakeDragData());
    // The middle list refuses drops both from the staging list and from outside.
    EXPECT_FALSE(DropOn(form->JamShellList1, fromStaging.get()));
    EXPECT_FALSE(DropOn(form->JamShellList1, &foreign));
    EXPECT_TRUE(fs::exists(Area() + "staged.txt"));
    EXPECT_FALSE(fs::exists(dir / "src/staged.txt"));
    fs::remove(Area() + "staged.txt");

    // An empty selection: the drop is still accepted but copies nothing.
    Select({});
    ASSERT_TRUE(DropFrom(form->JamShellList1));
    EXPECT_TRUE(fs::is_empty(Area()));
    EXPECT_EQ(Text(form->Label2), "0 MB");
    EXPECT_EQ(Text(form->Label3), "No burning activ..");
    // Burn is enabled right after the drop; the timer tick then finds 0 bytes and disables it.
    EXPECT_TRUE(form->startburn->isEnabled());
    form->Timer1Timer();
    EXPECT_FALSE(form->startburn->isEnabled());
}

TEST_F(Unit1Test, BreakCopyStopsAfterTheCurrentItemAndRefusesTheRestMeanwhile) {
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) WriteFile(dir / (std::string("src/") + n), std::string(n));
    WriteFile(Area() + "staged.txt", std::string("s"));
    Make();
    Select({"a.txt", "b.txt", "c.txt"});
    bool again = true;
    onCopy = [&] {
        // Cleared at once, so the nested drop below does not run this again.
        onCopy = nullptr;
        EXPECT_TRUE(Copying);
        EXPECT_EQ(Text(form->Label3), "Please wait i' copy the file's for burning");
        // While the copy runs: no second drop, no emptying, no burn.
        again = DropFrom(form->JamShellList1);
        form->Deleteallfiles1->trigger();
        // With the form's done handler removed a refused start shows nothing; IsBurning staying
        // false shows the start was ignored.
        form->CDBurner1->OnBurnDone = nullptr;
        form->startburnClick();
        EXPECT_FALSE(form->CDBurner1->IsBurning());
        // The timer leaves the status alone.
        form->Timer1Timer();
        EXPECT_EQ(Text(form->Label3), "Please wait i' copy the file's for burning");
        // Pressed mid-file: the current item finishes and the rest are skipped.
        QTest::mouseClick(form->ToolbarButton972, Qt::LeftButton);
    };
    ASSERT_TRUE(DropFrom(form->JamShellList1));
    EXPECT_FALSE(again);
    EXPECT_EQ(copied, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(fs::exists(Area() + "a.txt"));
    EXPECT_FALSE(fs::exists(Area() + "b.txt"));
    EXPECT_TRUE(fs::exists(Area() + "staged.txt"));
    EXPECT_EQ(service.burns(), 0);
    EXPECT_TRUE(BreakCopy);

    // Pressed while no copy runs, it does not stop the next drop.
    QTest::mouseClick(form->ToolbarButton972, Qt::LeftButton);
    // BreakCopy is still set from the break and set again by this click, yet the next drop copies
    // all three items.
    copied.clear();
    ASSERT_TRUE(DropFrom(form->JamShellList1));
    EXPECT_EQ(copied, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(fs::exists(Area() + "c.txt"));
}

TEST_F(Unit1Test, DuringACopyTheWindowAnswersAndBreakCopyStopsBeforeTheNextItem) {
    // A large sparse file first: the source takes no room.
    WriteFile(dir / "src/a.bin", std::string());
    // Large enough that the copy is still running when the poll timer next fires.
    fs::resize_file(dir / "src/a.bin", std::uintmax_t{256} << 20);
    WriteFile(dir / "src/b.txt", std::string("b"));
    WriteFile(dir / "src/c.txt", std::string("c"));
    Make();
    form->show();
    Select({"a.bin", "b.txt", "c.txt"});
    // Replaces the fixture's scripted UI, so onCopy and copied are not fed in this test.
    shell::TFileOperationUI real;  // the shell's own progress window
    real.reportError = [this](const std::string& m) { copyErrors.push_back(m); };
    shell::SetFileOperationUI(real);
    // Once part of the first file is written: About, "Break copy", the close
    // box, and Cancel in the copy's progress window.
    bool duringCopy = false, stayed = false, cancelled = false;
    QTimer poll;
    // The timer fires on events the copy lets through while it runs; until part of a.bin exists it
    // does nothing, and after the cancel it stays idle.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (cancelled) return;
        bool partial = false;
        // A prefix match finds the file under any name that starts with a.bin.
        for (const auto& e : fs::directory_iterator(Area()))
            partial |= e.path().filename().string().rfind("a.bin", 0) == 0 && fs::file_size(e.path()) > 0;
        if (!partial) return;
        duringCopy = Copying;
        QTest::mouseClick(form->ToolbarButton971, Qt::LeftButton);
        QTest::mouseClick(form->ToolbarButton972, Qt::LeftButton);
        // Closing during the copy leaves the window up; it goes after the drop returns, as the
        // wait at the end shows.
        form->close();
        stayed = form->isVisible();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "FileOperationProgress") {
                w->findChild<QPushButton*>("cancelButton")->click();
                cancelled = true;
            }
    });
    poll.start(0);
    ASSERT_TRUE(DropFrom(form->JamShellList1));
    poll.stop();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(duringCopy);
    // About was answered during the copy.
    EXPECT_EQ(dialogs.CallsOf(TDialogCall::Kind::ShellAbout).size(), 1u);
    EXPECT_TRUE(copyErrors.empty()) << copyErrors.front();
    // Nothing of the cancelled file, and no item after it.
    EXPECT_TRUE(fs::is_empty(Area()));
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(WaitFor([&] { return !form->isVisible(); }));
}

// The copy's progress window, once it shows, while the copy runs.
QWidget* ProgressWindow() {
    // topLevelWidgets also lists hidden windows, so a null result means the progress window no
    // longer exists, not that it is hidden.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "FileOperationProgress") return w;
    return nullptr;
}

// A file of the staging folder whose name starts so, with bytes in it: the
// copy of that file is under way.
bool PartlyWritten(const std::string& area, const std::string& name) {
    // Matches any name that starts with name and has more than zero bytes.
    for (const auto& e : fs::directory_iterator(area))
        if (e.path().filename().string().rfind(name, 0) == 0 && fs::file_size(e.path()) > 0) return true;
    return false;
}

TEST_F(Unit1Test, TheCopysProgressWindowStaysAboveTheWindowAndBlocksNothing) {
    WriteFile(dir / "src/a.bin", std::string());
    fs::resize_file(dir / "src/a.bin", std::uintmax_t{256} << 20);
    Make();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    Select({"a.bin"});
    shell::TFileOperationUI real;  // the shell's own progress window
    real.reportError = [this](const std::string& m) { copyErrors.push_back(m); };
    shell::SetFileOperationUI(real);
    // Mid-file: the user clicks Kestrow's window, which comes to the front.
    struct Seen {
        bool looked = false, ownedByTheWindow = false, transientForIt = false, ofItsOwn = false,
             modeless = false, shownAfterTheRaise = false, noModal = false, windowAnswered = false;
    } seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* w = ProgressWindow();
        // Acts once, and only after the copy has written part of a.bin.
        if (seen.looked || !w || !PartlyWritten(Area(), "a.bin")) return;
        seen.looked = true;
        // It shows itself once the copy has taken a moment; rather than wait
        // on the clock, show it now.
        if (!w->isVisible()) w->show();
        // Bringing the form to the front must neither hide the progress window nor block the click
        // that follows.
        form->raise();
        form->activateWindow();
        QTest::mouseClick(form->ToolbarButton972, Qt::LeftButton);
        // Lets the raise and the click take effect before the state is read.
        QCoreApplication::processEvents();
        seen.ownedByTheWindow = w->parentWidget() == form.get();
        seen.transientForIt = w->windowHandle() && w->windowHandle()->transientParent() == form->windowHandle();
        seen.ofItsOwn = w->isWindow();
        seen.modeless = !w->isModal() && w->windowModality() == Qt::NonModal;
        seen.shownAfterTheRaise = w->isVisible();
        seen.noModal = QApplication::activeModalWidget() == nullptr;
        // BreakCopy set here means the window handled the click while the copy ran.
        seen.windowAnswered = BreakCopy;
        // Cancel ends the copy, so the partly written file is removed and the drop returns.
        w->findChild<QPushButton*>("cancelButton")->click();
    });
    poll.start(0);
    ASSERT_TRUE(DropFrom(form->JamShellList1));
    poll.stop();
    ASSERT_TRUE(seen.looked);
    EXPECT_TRUE(seen.ownedByTheWindow);
    EXPECT_TRUE(seen.transientForIt);
    EXPECT_TRUE(seen.ofItsOwn);
    EXPECT_TRUE(seen.modeless);
    EXPECT_TRUE(seen.shownAfterTheRaise);
    EXPECT_TRUE(seen.noModal);
    EXPECT_TRUE(seen.windowAnswered) << "\"Break copy\" was not answered during the copy";
    EXPECT_TRUE(copyErrors.empty()) << copyErrors.front();
    EXPECT_TRUE(fs::is_empty(Area()));
    EXPECT_EQ(ProgressWindow(), nullptr) << "the window goes with the copy";
}

TEST_F(Unit1Test, ClosingDuringACopyCancelsItAtOnceAndThenCloses) {
    WriteFile(dir / "src/a.txt", std::string("whole"));
    WriteFile(dir / "src/b.bin", std::string());
    // b.bin is large and sparse, so the close lands while it is being written, after a.txt is
    // complete.
    fs::resize_file(dir / "src/b.bin", std::uintmax_t{256} << 20);
    WriteFile(dir / "src/c.txt", std::string("c"));
    Make();
    form->show();
    Select({"a.txt", "b.bin", "c.txt"});
    shell::TFileOperationUI real;
    real.reportError = [this](const std::string& m) { copyErrors.push_back(m); };
    shell::SetFileOperationUI(real);
    bool closed = false, stayed = false, copying = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Acts once, when b.bin has bytes on disk.
        if (closed || !PartlyWritten(Area(), "b.bin")) return;
        closed = true;
        copying = Copying;
        form->close();
        // The drop is still on the stack: the window goes once it returns.
        stayed = form->isVisible();
    });
    poll.start(0);
    ASSERT_TRUE(DropFrom(form->JamShellList1));
    poll.stop();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(copying);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(copyErrors.empty()) << copyErrors.front();
    // The file copied whole stays; the one being written and the rest don't.
    EXPECT_EQ(StagedNames(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ReadFile(Area() + "a.txt"), ReadFile(dir / "src/a.txt"));
    // Copying is false again after the cancelled drop.
    EXPECT_FALSE(Copying);
    EXPECT_TRUE(WaitFor([&] { return !form->isVisible(); }));
}

// Closed while the shell asks before replacing a staged file: the close
// cancels the copy, and a Yes given to the open question afterwards
// replaces nothing. An empty file is copied without a single block.
TEST_F(Unit1Test, ClosingWhileAReplaceIsAskedCancelsTheCopyAndALateYesReplacesNothing) {
    for (const std::string& content : {std::string("new bytes"), std::string()}) {
        SCOPED_TRACE(content.empty() ? "an empty file" : "a file with bytes");
        // Each pass starts from a staging folder holding only a.txt with "staged", so dropping
        // a.txt must ask before replacing it.
        fs::remove_all(Area());
        WriteFile(Area() + "a.txt", std::string("staged"));
        WriteFile(dir / "src/a.txt", content);
        WriteFile(dir / "src/b.txt", std::string("b"));
        // Make replaces the previous pass's closed form.
        Make();
        form->show();
        Select({"a.txt", "b.txt"});
        shell::TFileOperationUI real;  // the shell's own question and progress window
        real.reportError = [this](const std::string& m) { copyErrors.push_back(m); };
        shell::SetFileOperationUI(real);
        // This asked shadows the fixture's list of the same name.
        bool asked = false, copying = false, stayed = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The replace question is a modal message box named ConfirmFileReplace; the poll finds
            // it as the active modal widget while the copy waits on it.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (asked || !box || !box->isVisible() || box->objectName() != "ConfirmFileReplace") return;
            asked = true;
            copying = Copying;
            form->close();
            stayed = form->isVisible();
            // Yes is given after the close, to a question the cancelled copy no longer acts on.
            box->button(QMessageBox::Yes)->click();
        });
        poll.start(0);
        ASSERT_TRUE(DropFrom(form->JamShellList1));
        poll.stop();
        ASSERT_TRUE(asked);
        EXPECT_TRUE(copying);
        EXPECT_TRUE(stayed);
        EXPECT_TRUE(copyErrors.empty()) << copyErrors.front();
        // Only the old a.txt with its old bytes; b.txt was never copied.
        EXPECT_EQ(StagedNames(), std::vector<std::string>{"a.txt"});
        const auto kept = ReadFile(Area() + "a.txt");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "staged");
        EXPECT_FALSE(Copying);
        EXPECT_TRUE(WaitFor([&] { return !form->isVisible(); }));
    }
}

TEST_F(Unit1Test, ACopyThatThrowsIsShownAndLeavesTheWindowIdle) {
    WriteFile(dir / "src/a.txt", std::string("a"));
    Make();
    Select({"a.txt"});
    // The exception leaves the progress callback mid-copy.
    onCopy = [] { throw rt::Exception("the disk went away"); };
    // The drop's result is not checked: only what the window shows afterwards matters.
    DropFrom(form->JamShellList1);
    // The exception's message is shown in exactly one box.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "the disk went away");
    EXPECT_FALSE(Copying);
    EXPECT_EQ(Text(form->Label3), "No burning activ..");
    // Delete all files is enabled again once the failed copy has unwound.
    EXPECT_TRUE(form->Deleteallfiles1->isEnabled());
    // The next drop works.
    onCopy = nullptr;
    ASSERT_TRUE(DropFrom(form->JamShellList1));
    EXPECT_TRUE(fs::exists(Area() + "a.txt"));
}

TEST_F(Unit1Test, SizeTextTruncatesToWholeMegabytes) {
    Make();
    struct Case {
        size_t bytes;
        std::string text;
        bool burnEnabled;
    };
    // Truncation, not rounding: 1048575 bytes still read 0 MB, and 3 * 1048576 - 1 = 3145727 bytes
    // read 2 MB. Any nonzero size enables burn.
    for (const auto& c : {Case{0, "0 MB", false}, Case{1048575, "0 MB", true}, Case{1048576, "1 MB", true},
                          Case{3 * 1048576 - 1, "2 MB", true}}) {
        fs::remove_all(Area());
        fs::create_directory(Area());
        // Split over a hidden file and a subfolder: every byte counts.
        if (c.bytes > 0) {
            WriteFile(Area() + ".hidden", std::vector<uint8_t>(1));
            WriteFile(Area() + "sub/data.bin", std::vector<uint8_t>(c.bytes - 1));
        }
        // The tick alone updates the size label and the burn button.
        form->Timer1Timer();
        EXPECT_EQ(Text(form->Label2), c.text) << c.bytes;
        EXPECT_EQ(form->startburn->isEnabled(), c.burnEnabled) << c.bytes;
        EXPECT_EQ(Text(form->Label3), "No burning activ..");
    }
    // 5 GiB + 1 = 5368709121 bytes, beyond 32 bits, reads 5120 MB.
    EXPECT_EQ(SizeText(int64_t{5} * 1024 * 1024 * 1024 + 1), "5120 MB");
}

// Every label and button shows each of its texts whole, clear of its
// neighbours: idle, during a copy, during a burn, with much staged.
TEST_F(Unit1Test, EveryTextFitsItsWidgetWithRoomBetweenNeighbours) {
    WriteFile(dir / "src/a.txt", std::string("a"));
    WriteFile(Area() + "big.bin", std::string());
    // A sparse 5 GiB file, giving the widest size text the test checks, 5120 MB.
    fs::resize_file(Area() + "big.bin", std::uintmax_t{5} << 30);
    Make();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto expectFit = [this](const char* when) {
        std::string all;
        // All faults are gathered into one message, so a single failure lists every widget that
        // does not fit.
        for (const std::string& f : vt_test::TextFitFaults(form.get())) all += "\n  " + f;
        EXPECT_TRUE(all.empty()) << when << ":" << all;
    };
    form->Timer1Timer();
    EXPECT_EQ(Text(form->Label2), "5120 MB");
    expectFit("idle");
    Select({"a.txt"});
    bool copying = false;
    // onCopy runs mid-copy, while the status shows the copying text.
    onCopy = [&] {
        copying = true;
        expectFit("during a copy");
    };
    ASSERT_TRUE(DropFrom(form->JamShellList1));
    EXPECT_TRUE(copying);
    // Held so the burn is still running when the tick sets the burn status.
    service.Hold();
    form->startburnClick();
    form->Timer1Timer();
    EXPECT_EQ(Text(form->Label3), "Please wait. burn to: /dev/sr0");
    expectFit("during a burn");
    service.Release();
    // The run is let finish before the form is freed at teardown.
    ASSERT_TRUE(WaitFor([&] { return !form->CDBurner1->IsBurning(); }));
}

TEST_F(Unit1Test, DeleteAllFilesEmptiesTheStagingFolderFromItsMenu) {
    WriteFile(Area() + "a.txt", std::string("a"));
    WriteFile(Area() + ".hidden", std::string("h"));
    WriteFile(Area() + "sub/b.txt", std::string("b"));
    WriteFile(dir / "outside/keep.txt", std::string("k"));
    fs::create_directory_symlink(dir / "outside", Area() + "link");
    Make();
    // Waits until the list shows the staged entries, at least three rows.
    ASSERT_TRUE(WaitFor([&] { return form->JamShellList2->Loaded() && form->JamShellList2->model()->rowCount(form->JamShellList2->rootIndex()) >= 3; }));
    // An item's menu offers the entry; the empty background shows none.
    form->JamShellList2->resize(289, 393);
    const QModelIndex first = form->JamShellList2->model()->index(0, 0, form->JamShellList2->rootIndex());
    std::unique_ptr<QMenu> menu(form->JamShellList2->ContextMenuAt(form->JamShellList2->visualRect(first).center()));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->actions().contains(form->Deleteallfiles1));
    // A point away from the items gives no menu.
    EXPECT_EQ(form->JamShellList2->ContextMenuAt(QPoint(280, 385)), nullptr);

    form->Deleteallfiles1->trigger();
    EXPECT_TRUE(fs::is_empty(Area()));
    // The symlink went as a link; the folder it pointed to keeps its file.
    EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "ALL file delete");
    EXPECT_EQ(Boxes()[0].caption, "Information");
    EXPECT_EQ(Boxes()[0].flags, 0x40u);
    // The list follows the folder by itself.
    EXPECT_TRUE(WaitFor([&] { return form->JamShellList2->model()->rowCount(form->JamShellList2->rootIndex()) == 0; }));

    // A missing staging folder: the refusal is shown and the program goes on.
    dialogs.Clear();
    fs::remove(Area());
    // With the folder gone, the thrown message is shown in a box.
    form->Deleteallfiles1->trigger();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "ASSERT FAILED:  Folder not Found");
    EXPECT_EQ(Boxes()[0].flags, 0x10u);
}

TEST_F(Unit1Test, ParentFolderReturnsToTheStagingFolder) {
    vt_test::MakeDirs(Area() + "sub/deeper");
    Make();
    ASSERT_TRUE(form->JamShellList2->SetPath(Area() + "sub/deeper"));
    // Path reports folders with a trailing "/".
    EXPECT_EQ(form->JamShellList2->Path(), Area() + "sub/deeper/");
    // From two levels deep, one click on Parent goes straight back to the staging folder.
    QTest::mouseClick(form->ParentButton, Qt::LeftButton);
    EXPECT_EQ(form->JamShellList2->Path(), Area());
}

TEST_F(Unit1Test, CloseAsksAndIsRefusedWhileBurning) {
    Make();
    form->show();
    // The next box is answered No, so the window stays.
    dialogs.Answer(vt::IDNO);
    QTest::mouseClick(form->ToolbarButton973, Qt::LeftButton);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Are you sure you want to exit this program");
    EXPECT_EQ(Boxes()[0].caption, "Information");
    EXPECT_EQ(Boxes()[0].flags, 0x44u);
    EXPECT_TRUE(form->isVisible());

    // While a burn is held running, neither a Yes to the exit button nor close() closes the
    // window.
    service.Hold();
    form->startburnClick();
    ASSERT_TRUE(form->CDBurner1->IsBurning());
    dialogs.Answer(vt::IDYES);
    QTest::mouseClick(form->ToolbarButton973, Qt::LeftButton);
    EXPECT_TRUE(form->isVisible());
    form->close();
    EXPECT_TRUE(form->isVisible());
    service.Release();
    // Waits for the run to end and the box count to reach three.
    ASSERT_TRUE(WaitFor([&] { return !form->CDBurner1->IsBurning() && Boxes().size() == 3; }));

    // Once idle, a Yes closes the window.
    dialogs.Answer(vt::IDYES);
    QTest::mouseClick(form->ToolbarButton973, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(Unit1Test, BurnRunEndsWithItsMessage) {
    struct Case {
        shell::HRESULT hr;
        std::string message;
        std::string box;
    };
    for (const auto& c : {Case{shell::S_OK, "", "No Error: Burning OK"},
                          Case{shell::E_FAIL, "xorriso failed: no disc", "xorriso failed: no disc"}}) {
        dialogs.Clear();
        service.burnResult = c.hr;
        service.burnMessage = c.message;
        WriteFile(Area() + "a.txt", std::string("a"));
        Make();
        // A tick is needed first: it sees the staged byte and enables burn.
        form->Timer1Timer();
        ASSERT_TRUE(form->startburn->isEnabled());
        service.Hold();
        QTest::mouseClick(form->startburn, Qt::LeftButton);
        form->Timer1Timer();
        EXPECT_EQ(Text(form->Label3), "Please wait. burn to: /dev/sr0");
        // A second start while the run goes on is refused with its reason.
        QTest::mouseClick(form->startburn, Qt::LeftButton);
        // That refusal is the first box.
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, "A burn is running already.");
        service.Release();
        ASSERT_TRUE(WaitFor([&] { return Boxes().size() == 2; }));
        EXPECT_EQ(Boxes()[1].text, c.box);
        EXPECT_EQ(Boxes()[1].caption, "Information");
        EXPECT_EQ(Boxes()[1].flags, 0x40u);
        // The end box shows the fixed success text for S_OK and the service's message for E_FAIL.
        EXPECT_EQ(Boxes()[1].owner, form.get());
        form->Timer1Timer();
        EXPECT_EQ(Text(form->Label3), "No burning activ..");
        // The form is freed inside the pass, after its run ended, before the next pass makes
        // another.
        form.reset();
    }
}

TEST_F(Unit1Test, StartBurnRunsTheBurnDialogAndWritesTheImage) {
    const std::string image = dir / "out.iso";
    shell::TXorrisoConfig config;
    config.cdromTable = dir / "no-table";
    config.target = image;
    // A real xorriso burn to an image file replaces the fixture's service for this test.
    shell::TXorrisoCDBurnFactory xorriso(config);
    shell::SetCDBurnFactory(&xorriso);
    WriteFile(Area() + "a.txt", std::string("alpha"));
    Make();
    form->show();
    form->Timer1Timer();
    // The driver's timer starts now and acts once the burn dialog is visible, from within the
    // dialog's own event loop.
    vt_test::DialogDriver driver(vt_test::Drive::Burn, QStringLiteral("FROM WINDOW"));
    QTest::mouseClick(form->startburn, Qt::LeftButton);
    // Up to 60000 ms for the real burn.
    const bool done = WaitFor([&] { return Boxes().size() == 1; }, 60000);
    // The service is put back before any assertion can return early, so the registered factory
    // never points at xorriso after it is destroyed.
    shell::SetCDBurnFactory(&service);
    ASSERT_TRUE(done);
    EXPECT_TRUE(driver.seen);
    EXPECT_EQ(Boxes()[0].text, "No Error: Burning OK");
    // The label typed by the driver is the volume id read from the image.
    EXPECT_EQ(vt_test::ReadIsoInfoDescriptor(image).volumeId, "FROM WINDOW");
}

TEST_F(Unit1Test, AboutShowsTheAboutBox) {
    Make();
    QTest::mouseClick(form->ToolbarButton971, Qt::LeftButton);
    const auto about = dialogs.CallsOf(TDialogCall::Kind::ShellAbout);
    ASSERT_EQ(about.size(), 1u);
    // The about box's caption carries the program's name.
    EXPECT_NE(about[0].caption.find("Kestrow"), std::string::npos);
}

TEST_F(Unit1Test, TabReachesEveryButtonAndSpaceOrEnterPressesIt) {
    WriteFile(Area() + "a.txt", std::string("a"));
    Make();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The tick enables burn; a disabled button would not take focus and would drop out of the
    // order below.
    form->Timer1Timer();
    ASSERT_TRUE(form->startburn->isEnabled());
    form->JamShellTree1->setFocus();
    ASSERT_TRUE(WaitFor([&] { return form->JamShellTree1->hasFocus(); }));
    std::vector<QString> order;
    // Eight Tab presses from the tree visit the seven other widgets and wrap back to the tree.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(order, (std::vector<QString>{"JamShellList1", "JamShellList2", "ToolbarButton972", "startburn",
                                           "ParentButton", "ToolbarButton973", "ToolbarButton971",
                                           "JamShellTree1"}));
    form->ToolbarButton971->setFocus();
    // Return, Space and keypad Enter each press the focused button.
    QTest::keyClick(form->ToolbarButton971, Qt::Key_Return);
    EXPECT_EQ(dialogs.CallsOf(TDialogCall::Kind::ShellAbout).size(), 1u);
    form->ToolbarButton972->setFocus();
    QTest::keyClick(form->ToolbarButton972, Qt::Key_Space);
    // Space on Break copy while idle sets BreakCopy.
    EXPECT_TRUE(BreakCopy);
    dialogs.Answer(vt::IDNO);
    form->ToolbarButton973->setFocus();
    QTest::keyClick(form->ToolbarButton973, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "Are you sure you want to exit this program");
}

}  // namespace
