/*
 * Tests LocalPathsFromUriList and TDropFileTarget, which takes file drops on a control it is
 * registered with. Drag builds enter, move and drop events and sends them straight to a viewport,
 * and the fixture binds the target to a read-only QPlainTextEdit and records each OnDrop call in
 * drops. The tests check which drags are accepted, that the action becomes a copy and that only
 * local paths arrive, as raw bytes. They also check that an OnDrop exception reaches the error
 * dialog and that Unregister or the control's destruction unbinds the target.
 */
#include <gtest/gtest.h>

#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QUrl>
#include <memory>

#include "support/TempDir.h"
#include "widgets/DropTarget.h"
#include "widgets/ScriptedDialogs.h"

using namespace vt;
using Paths = std::vector<std::string>;

// Each case is a text/uri-list body and the paths it must yield. Only file URLs count, with an
// empty host, localhost in any case, or the given host name. Escapes decode to raw bytes without a
// UTF-8 check, and broken escapes such as %G1 or a trailing % stay as written. A URL that decodes
// to NUL is dropped, a trailing slash is cut except for the root, a query or fragment is cut, and
// # lines are skipped.
TEST(LocalPathsFromUriList, TakesLocalFileUrlsOnlyDecodedToRawBytes) {
    struct Case {
        const char* list;
        Paths expected;
    };
    const Case cases[] = {
        {"file:///home/u/a.txt\r\n", {"/home/u/a.txt"}},
        {"file:///home/u/a.txt\r\nfile:///home/u/Photos\r\n", {"/home/u/a.txt", "/home/u/Photos"}},
        {"file:///home/u/a.txt", {"/home/u/a.txt"}},  // no line end
        {"file:///a\nfile:///b\n", {"/a", "/b"}},      // bare LF
        {"file://localhost/srv/x\r\n", {"/srv/x"}},
        {"file://LocalHost/srv/x\r\n", {"/srv/x"}},
        {"file://buildhost/srv/x\r\n", {"/srv/x"}},     // this machine
        {"file://otherhost/srv/x\r\n", {}},
        {"file:/srv/x\r\n", {"/srv/x"}},
        {"FILE:///srv/x\r\n", {"/srv/x"}},
        {"http://example.invalid/a.txt\r\nsmb://server/share/f\r\n", {}},
        {"# a comment\r\nfile:///a\r\n", {"/a"}},
        {"file:///my%20file%231.txt\r\n", {"/my file#1.txt"}},
        {"file:///caf%C3%A9\r\n", {"/caf\xC3\xA9"}},
        {"file:///caf%e9\r\n", {"/caf\xE9"}},            // not UTF-8: the raw byte
        {"file:///100%25\r\n", {"/100%"}},
        {"file:///50%\r\nfile:///x%G1\r\n", {"/50%", "/x%G1"}},
        {"file:///a%00b\r\nfile:///c\r\n", {"/c"}},       // a NUL would cut the path
        {"file:///home/u/Photos/\r\n", {"/home/u/Photos"}},
        {"file:///\r\n", {"/"}},
        {"file:///a?query#frag\r\n", {"/a"}},
        {"file:relative\r\nfile://\r\n", {}},
        {"", {}},
    };
    // The second argument is this machine's host name, compared against each URL's host.
    for (const Case& c : cases) EXPECT_EQ(LocalPathsFromUriList(c.list, "buildhost"), c.expected) << c.list;
}

namespace {

// Sends a drag over the control's viewport: enter, move, then drop.
struct DragResult {
    bool enterAccepted = false;
    Qt::DropAction enterAction = Qt::IgnoreAction;
    bool moveAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction dropAction = Qt::IgnoreAction;
};

// Sends the events with sendEvent rather than a platform drag, so each result is the accepted
// state and action the handler left on that event.
DragResult Drag(QWidget* viewport, const QMimeData* data,
                Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) {
    DragResult r;
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    // Proposes a move, so a test can see the target change it to a copy.
    enter.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(viewport, &enter);
    r.enterAccepted = enter.isAccepted();
    r.enterAction = enter.dropAction();
    QDragMoveEvent move(at + QPoint(3, 3), actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    r.moveAccepted = move.isAccepted();
    // QDropEvent takes a QPointF position, unlike the enter and move events.
    QDropEvent drop(QPointF(at + QPoint(3, 3)), actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    r.dropAccepted = drop.isAccepted();
    r.dropAction = drop.dropAction();
    return r;
}

std::unique_ptr<QMimeData> UrlData(const QList<QUrl>& urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

class DropTarget : public ::testing::Test {
protected:
    // Writes real files under tmp so the dropped paths exist; the memo is read-only, so on its own
    // it refuses drops.
    void SetUp() override {
        vt_test::WriteFile(tmp / "Data/a.txt", "a");
        vt_test::WriteFile(tmp / "Data/Photos/p.jpg", "p");
        memo = std::make_unique<QPlainTextEdit>();
        memo->setObjectName("Memo1");
        memo->setReadOnly(true);
        memo->resize(441, 305);
        target.Register(memo.get());
        // Records each delivered path list; tests can swap this handler.
        target.OnDrop = [this](const Paths& p) { drops.push_back(p); };
    }
    QWidget* Viewport() { return memo->viewport(); }

    vt_test::TempDir tmp;
    std::unique_ptr<QPlainTextEdit> memo;
    // Made with no parent and an object name, which the first test checks.
    TDropFileTarget target{nullptr, "DropFileTarget1"};
    std::vector<Paths> drops;
    // Records error boxes instead of showing them.
    TScriptedDialogs dialogs;
};

}  // namespace

TEST_F(DropTarget, ReadOnlyMemoTakesDroppedFilesAndFoldersAsACopy) {
    EXPECT_EQ(target.objectName(), "DropFileTarget1");
    // A folder and a file, in this order, which the drop must keep.
    const Paths paths = {tmp / "Data/Photos", tmp / "Data/a.txt"};
    auto data = UrlData({QUrl::fromLocalFile(QString::fromStdString(paths[0])),
                         QUrl::fromLocalFile(QString::fromStdString(paths[1]))});
    const DragResult r = Drag(Viewport(), data.get());
    EXPECT_TRUE(r.enterAccepted);
    // The proposed MoveAction was turned into CopyAction.
    EXPECT_EQ(r.enterAction, Qt::CopyAction);
    EXPECT_TRUE(r.moveAccepted);
    EXPECT_TRUE(r.dropAccepted);
    EXPECT_EQ(r.dropAction, Qt::CopyAction);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], paths);
    EXPECT_EQ(target.Files(), paths);
    // Unchanged memo text shows that the target took the drop and the edit inserted nothing.
    EXPECT_TRUE(memo->toPlainText().isEmpty()) << "the memo itself took no part in the drop";
}

TEST_F(DropTarget, WorksOnARichTextMemoToo) {
    QTextEdit edit;
    edit.setReadOnly(true);
    TDropFileTarget other;
    Paths got;
    other.OnDrop = [&](const Paths& p) { got = p; };
    other.Register(&edit);
    auto data = UrlData({QUrl::fromLocalFile(QString::fromStdString(tmp / "Data"))});
    EXPECT_TRUE(Drag(edit.viewport(), data.get()).dropAccepted);
    EXPECT_EQ(got, Paths{tmp / "Data"});
}

TEST_F(DropTarget, RefusesDragsWithoutALocalFileOrWithoutCopy) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QMimeData>()> make;
        Qt::DropActions actions;
    };
    const Case cases[] = {
        {"web urls", [] { return UrlData({QUrl("https://example.invalid/a.txt"), QUrl("ftp://h/x")}); },
         Qt::CopyAction},
        {"remote file url", [] { return UrlData({QUrl("file://otherhost.invalid/srv/a.txt")}); },
         Qt::CopyAction},
        {"plain text",
         [] {
             // A path as plain text only, with no URL list, is refused.
             auto d = std::make_unique<QMimeData>();
             d->setText("/etc/passwd");
             return d;
         },
         Qt::CopyAction},
        {"move only", [this] { return UrlData({QUrl::fromLocalFile(QString::fromStdString(tmp / "Data"))}); },
         Qt::MoveAction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto data = c.make();
        const DragResult r = Drag(Viewport(), data.get(), c.actions);
        EXPECT_FALSE(r.enterAccepted);
        EXPECT_FALSE(r.moveAccepted);
        EXPECT_FALSE(r.dropAccepted);
    }
    EXPECT_TRUE(drops.empty());
    EXPECT_TRUE(memo->toPlainText().isEmpty());
}

TEST_F(DropTarget, MixedDragDeliversOnlyItsLocalFiles) {
    // The web URL is left out and the drop is still accepted, because one local file remains.
    auto data = UrlData({QUrl("https://example.invalid/x"), QUrl::fromLocalFile(QString::fromStdString(tmp / "Data/a.txt"))});
    EXPECT_TRUE(Drag(Viewport(), data.get()).dropAccepted);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], Paths{tmp / "Data/a.txt"});
}

TEST_F(DropTarget, NonUtf8NamesArriveAsTheirRawBytes) {
    auto data = std::make_unique<QMimeData>();
    // Set as raw uri-list bytes, so the escape %E9, which is not UTF-8, reaches the target as
    // written and must come out as byte 0xE9.
    data->setData("text/uri-list", QByteArray::fromStdString("file://" + tmp.path() + "/caf%E9.txt\r\n"));
    EXPECT_TRUE(Drag(Viewport(), data.get()).dropAccepted);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], Paths{tmp.path() + "/caf\xE9.txt"});
}

TEST_F(DropTarget, ExceptionInOnDropIsShownAndTheDropStillCounts) {
    SetApplicationTitle("Vantrel");
    // The throw must not lose the drop: it stays accepted, and the message is shown with the
    // application title as caption.
    target.OnDrop = [](const Paths&) { throw std::runtime_error("Maximum files can be 65535"); };
    auto data = UrlData({QUrl::fromLocalFile(QString::fromStdString(tmp / "Data"))});
    EXPECT_TRUE(Drag(Viewport(), data.get()).dropAccepted);
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].text, "Maximum files can be 65535");
    EXPECT_EQ(dialogs.Calls()[0].caption, "Vantrel");
}

TEST_F(DropTarget, UnregisterHandsDropsBackToTheControl) {
    // After Unregister the memo handles drags itself, and as a read-only edit it refuses them.
    target.Unregister();
    EXPECT_EQ(target.Target(), nullptr);
    auto data = UrlData({QUrl::fromLocalFile(QString::fromStdString(tmp / "Data"))});
    const DragResult r = Drag(Viewport(), data.get());
    EXPECT_FALSE(r.dropAccepted) << "a read-only memo refuses drops by itself";
    EXPECT_TRUE(drops.empty());

    // Registering the same control again restores delivery.
    target.Register(memo.get());
    EXPECT_EQ(target.Target(), memo.get());
    EXPECT_TRUE(Drag(Viewport(), data.get()).dropAccepted);
    EXPECT_EQ(drops.size(), 1u);
}

TEST_F(DropTarget, ControlDestroyedBeforeTheTarget) {
    // Destroying the control clears Target on its own, so the later Unregister has nothing to
    // unbind and must not fail.
    memo.reset();
    EXPECT_EQ(target.Target(), nullptr);
    target.Unregister();  // nothing left to unbind
}
