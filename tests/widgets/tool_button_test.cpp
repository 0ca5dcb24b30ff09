/*
 * Tests TToolbarButton97, a button with autoRaise set, an object name, a Caption and an OnClick
 * handler. Each test places buttons in a shown 300x60 window, and TScriptedDialogs records error
 * boxes instead of showing them. The tests cover clicks that run only while the button is enabled,
 * and an exception from OnClick shown under the application title. They also cover a handler that
 * replaces itself while running, and reaching and pressing the button from the keyboard.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <stdexcept>

#include "widgets/ScriptedDialogs.h"
#include "widgets/ToolButton.h"

using namespace vt;

class ToolButton : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(300, 60);
        window.show();
        // Mouse clicks and keyboard focus need a window that is actually exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    TScriptedDialogs dialogs;
};

TEST_F(ToolButton, IsAFlatButtonWithNameAndCaption) {
    TToolbarButton97 b(&window, "ToolbarButton973", "About");
    EXPECT_EQ(b.objectName(), "ToolbarButton973");
    EXPECT_EQ(b.Caption(), "About");
    EXPECT_TRUE(b.autoRaise());
    b.SetCaption("Device info");
    EXPECT_EQ(b.text(), "Device info");
}

TEST_F(ToolButton, ClickRunsOnClickOnlyWhileEnabled) {
    // Plain new: the window is the parent and owns the button.
    auto* b = new TToolbarButton97(&window, "startburn", "Start Burn");
    b->show();
    int clicks = 0;
    b->OnClick = [&] { ++clicks; };
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    b->SetEnabled(false);
    EXPECT_FALSE(b->Enabled());
    // A disabled button ignores the click, so the count stays 1.
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    b->SetEnabled(true);
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
}

TEST_F(ToolButton, ExceptionInOnClickIsShownAndTheButtonStaysUsable) {
    SetApplicationTitle("Kestrow");
    auto* b = new TToolbarButton97(&window, "ToolbarButton972", "Break copy");
    b->show();
    int clicks = 0;
    b->OnClick = [&] {
        if (++clicks == 1) throw std::runtime_error("The staging folder is missing");
    };
    QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].text, "The staging folder is missing");
    EXPECT_EQ(dialogs.Calls()[0].caption, "Kestrow");
    // After the exception the button is not left pressed, and the second click runs with no new
    // dialog.
    EXPECT_FALSE(b->isDown());
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(dialogs.Calls().size(), 1u);
}

TEST_F(ToolButton, HandlerMayReplaceItselfWhileItRuns) {
    auto* b = new TToolbarButton97(&window, "b", "b");
    b->show();
    std::vector<int> ran;
    // b is captured by value so the handler can reassign b->OnClick while it runs.
    b->OnClick = [&, b] {
        ran.push_back(1);
        b->OnClick = [&] { ran.push_back(2); };
        ran.push_back(3);  // still safe: the running handler is a copy
    };
    QTest::mouseClick(b, Qt::LeftButton);
    QTest::mouseClick(b, Qt::LeftButton);
    // The first click ran 1 and then 3 even after the replacement; the second click ran only the
    // new handler.
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 2}));
}

TEST_F(ToolButton, TabReachesItAndSpaceOrEnterPressesIt) {
    auto* before = new QLineEdit(&window);
    auto* b = new TToolbarButton97(&window, "ToolbarButton971", "About");
    auto* off = new TToolbarButton97(&window, "startburn", "Start Burn");
    auto* after = new QLineEdit(&window);
    // The disabled button sits between b and after in tab order, to show that Tab skips it.
    off->SetEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(before), static_cast<QWidget*>(b), static_cast<QWidget*>(off),
                       static_cast<QWidget*>(after)})
        w->show();
    int clicks = 0, offClicks = 0;
    b->OnClick = [&] { ++clicks; };
    off->OnClick = [&] { ++offClicks; };
    window.activateWindow();
    before->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return before->hasFocus(); }));
    // Tab from the line edit lands on b.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(b->hasFocus());
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Space, Return and keypad Enter each count as one press.
    for (const Key k : {Key{Qt::Key_Space, Qt::NoModifier}, Key{Qt::Key_Return, Qt::NoModifier},
                        Key{Qt::Key_Enter, Qt::KeypadModifier}}) {
        const int was = clicks;
        QTest::keyClick(b, k.key, k.modifiers);
        EXPECT_EQ(clicks, was + 1) << k.key;
    }
    // A disabled button is passed over.
    QTest::keyClick(b, Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    EXPECT_EQ(offClicks, 0);
    // A click with the mouse leaves the focus where it was.
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(after->hasFocus());
    // Three key presses and one mouse click make 4.
    EXPECT_EQ(clicks, 4);
}
