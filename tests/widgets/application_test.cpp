/*
 * Checks that the application object catches exceptions escaping event handlers and shows each one
 * as an error box captioned with its title. It also checks that the event loop keeps running
 * afterwards, that Guarded reports whether its body finished, and that the application takes over
 * the main thread, the dispatcher and the message boxes of code with no window. The fixture sets
 * the title first, and a TScriptedDialogs member records every box instead of opening windows.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "runtime/Exceptions.h"
#include "runtime/MessageBox.h"
#include "runtime/Threads.h"
#include "widgets/Application.h"
#include "widgets/ScriptedDialogs.h"

using namespace vt;

namespace {

// One way to throw, paired with the text the error box must show. An int carries no message, so
// its case expects the generic fallback text.
struct ThrowCase {
    const char* name;
    std::function<void()> raise;
    std::string text;
};

// Shared by the click test and the Guarded test, so both paths are checked against the same four
// kinds of thrown value.
const ThrowCase kThrows[] = {
    {"engine limit", [] { throw rt::Exception("Maximum files can be 65535"); }, "Maximum files can be 65535"},
    {"conversion", [] { throw rt::EConvertError("'x' is not a valid integer value"); },
     "'x' is not a valid integer value"},
    {"standard", [] { throw std::runtime_error("disk full"); }, "disk full"},
    {"not an exception class", [] { throw 42; }, "An unexpected error occurred."},
};

class Application : public ::testing::Test {
protected:
    // The title is set here so that ExpectErrorBox can require the "Vantrel" caption.
    void SetUp() override {
        ASSERT_NE(App(), nullptr);
        App()->SetTitle("Vantrel");
    }
    // Every caught exception must produce an OK box with the error icon, captioned with the
    // application title.
    void ExpectErrorBox(const TDialogCall& c, const std::string& text) {
        EXPECT_EQ(c.kind, TDialogCall::Kind::MessageBox);
        EXPECT_EQ(c.caption, "Vantrel");
        EXPECT_EQ(c.text, text);
        EXPECT_EQ(c.flags, MB_OK | MB_ICONERROR);
    }
    // While this object lives, Dialogs() points at it, so boxes are recorded and answered without
    // showing a window.
    TScriptedDialogs dialogs;
};

}  // namespace

TEST_F(Application, ExceptionLeavingAClickHandlerIsShownAndTheLoopGoesOn) {
    QWidget window;
    window.setObjectName("Form1");
    auto* button = new QPushButton("Create ISO", &window);
    button->setObjectName("Button2");
    int clicks = 0;
    // The slot reads this pointer at click time, so each loop pass changes what is thrown without
    // reconnecting the signal.
    const ThrowCase* current = nullptr;
    QObject::connect(button, &QPushButton::clicked, [&] {
        ++clicks;
        current->raise();
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (const ThrowCase& c : kThrows) {
        SCOPED_TRACE(c.name);
        current = &c;
        dialogs.Clear();
        // The press and release are delivered within this call, so the box has already been
        // recorded when it returns. Exactly one box per click is required.
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(dialogs.Calls().size(), 1u);
        ExpectErrorBox(dialogs.Calls()[0], c.text);
        // Shows that the release was still processed although the clicked slot threw.
        EXPECT_FALSE(button->isDown()) << "the button is released after the error";
    }
    EXPECT_EQ(clicks, static_cast<int>(std::size(kThrows)));

    // The event loop still runs timers and ends as asked.
    bool later = false;
    QTimer::singleShot(0, [&] { later = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return later; }, 2000));
}

TEST_F(Application, ExceptionLeavingATimerHandlerInsideTheEventLoopIsShown) {
    int fired = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The first two timeouts throw and the third stops the timer, so exactly two boxes are
        // expected. If an exception ended the loop, fired would never reach 3 within the 5000 ms
        // wait.
        if (++fired <= 2) throw rt::Exception("Invalid Destination Path");
        timer.stop();
    });
    timer.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired >= 3; }, 5000));
    ASSERT_EQ(dialogs.Calls().size(), 2u);
    for (const TDialogCall& c : dialogs.Calls()) ExpectErrorBox(c, "Invalid Destination Path");
}

TEST_F(Application, GuardedShowsTheErrorAndSaysWhetherTheBodyEnded) {
    for (const ThrowCase& c : kThrows) {
        SCOPED_TRACE(c.name);
        dialogs.Clear();
        // Guarded shows the box and returns false when its body throws.
        EXPECT_FALSE(Guarded(c.raise));
        ASSERT_EQ(dialogs.Calls().size(), 1u);
        ExpectErrorBox(dialogs.Calls()[0], c.text);
    }
    dialogs.Clear();
    int ran = 0;
    // A body that returns normally gives true and shows nothing.
    EXPECT_TRUE(Guarded([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(dialogs.Calls().empty());
}

TEST_F(Application, MakesItsThreadTheMainThreadAndInstallsTheDispatcher) {
    EXPECT_TRUE(rt::IsMainThread());
    EXPECT_EQ(rt::MainDispatcher(), &App()->Dispatcher());
    EXPECT_EQ(App()->Title(), "Vantrel");
}

TEST_F(Application, BindsTheMessageBoxesOfWindowlessCodeToItsDialogs) {
    ASSERT_NE(rt::MessageBoxes(), nullptr);
    dialogs.Answer(IDOK);
    // Code with no window reaches the scripted dialogs through rt::MessageBox, so the queued IDOK
    // is returned. The call is marked scripted because an answer was waiting.
    EXPECT_EQ(rt::MessageBox("Example: 0:1:0", "Invalid Device ID", rt::MB_OK), IDOK);
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    const TDialogCall& c = dialogs.Calls()[0];
    EXPECT_EQ(c.kind, TDialogCall::Kind::MessageBox);
    EXPECT_EQ(c.text, "Example: 0:1:0");
    EXPECT_EQ(c.caption, "Invalid Device ID");
    EXPECT_EQ(c.flags, MB_OK);
    EXPECT_EQ(c.owner, nullptr);
    EXPECT_TRUE(c.scripted);
}
