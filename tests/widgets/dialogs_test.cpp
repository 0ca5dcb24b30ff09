/*
 * Tests the dialog layer in three parts. TScriptedDialogs records each call and answers from its
 * queues while it replaces Dialogs(). MessageDlgCaption and ShowMessage derive captions and flags.
 * TQtDialogs opens real Qt boxes. Each Qt call blocks in a modal loop, so a test must call
 * WhenModal before opening the dialog. WhenModal's timer then finds the box, checks it and presses
 * a key or button, which ends the modal loop and lets the call return its answer.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "widgets/Dialogs.h"
#include "widgets/ScriptedDialogs.h"

using namespace vt;

namespace {

// Runs act on the next modal dialog once it shows (the caller then opens it).
void WhenModal(std::function<void(QWidget*)> act) {
    // The timer has no parent. It is deleted by deleteLater on both the found path and the give-up
    // path, and deleteLater is used because the deletion happens inside the timer's own timeout
    // slot.
    auto* timer = new QTimer;
    // The lambda holds its captures by value and is not mutable, so a shared counter lets the try
    // count grow across timeouts.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        // Polled every 10 ms. The timer is stopped before act runs so that closing the box cannot
        // trigger a second act.
        if (QWidget* w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        } else if (++*tries > 500) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog showed";
        }
    });
    timer->start(10);
}

// Removing '&' mnemonic markers lets "&Yes" match "Yes". Returns null when no button matches.
QAbstractButton* ButtonWithText(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text().remove('&') == text) return b;
    return nullptr;
}

}  // namespace

// Answer feeds the queue for boxes and MessageDlg, while AnswerInput and CancelInput feed a
// separate queue for prompts.
TEST(ScriptedDialogs, RecordsEveryCallAndAnswersFromItsQueues) {
    TScriptedDialogs d;
    ASSERT_EQ(&Dialogs(), &d);
    d.Answer(IDYES);
    d.Answer(mrNo);
    d.AnswerInput("/tmp/out.iso");
    d.CancelInput();

    // Prompts and boxes keep their own order, whichever comes first.
    std::string name = "IsoFile.iso";
    EXPECT_TRUE(Dialogs().InputQuery("Build ISO", "Enter ISO File Name to build", name));
    EXPECT_EQ(name, "/tmp/out.iso");
    // Gets IDYES from the box queue even though a prompt was answered first.
    EXPECT_EQ(Dialogs().MessageBox("Sure?", "Information", MB_YESNO | MB_ICONINFORMATION), IDYES);
    EXPECT_EQ(Dialogs().MessageDlg("Exit?", TMsgDlgType::mtInformation, mbYesNo), mrNo);
    // Takes the queued cancel, so the prompt returns false.
    EXPECT_FALSE(Dialogs().InputQuery("Build ISO", "Enter ISO File Name to build", name));
    EXPECT_EQ(name, "/tmp/out.iso") << "a cancelled prompt keeps the value";
    // Beeps and about boxes need no answer but are still recorded.
    Dialogs().MessageBeep(0);
    Dialogs().ShellAbout("Kestrow#Kestrow 1.0", "Freeware");

    const auto& c = d.Calls();
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[0].kind, TDialogCall::Kind::InputQuery);
    EXPECT_EQ(c[0].caption, "Build ISO");
    EXPECT_EQ(c[0].text, "Enter ISO File Name to build");
    EXPECT_EQ(c[0].offered, "IsoFile.iso");
    EXPECT_EQ(c[0].entered, "/tmp/out.iso");
    EXPECT_EQ(c[1].kind, TDialogCall::Kind::MessageBox);
    EXPECT_EQ(c[1].text, "Sure?");
    EXPECT_EQ(c[1].caption, "Information");
    EXPECT_EQ(c[1].flags, MB_YESNO | MB_ICONINFORMATION);
    EXPECT_EQ(c[2].kind, TDialogCall::Kind::MessageDlg);
    // The caption comes from the kind: mtInformation gives "Information".
    EXPECT_EQ(c[2].caption, "Information");
    EXPECT_EQ(c[2].buttons, mbYesNo);
    // The second prompt is offered what the first one entered, and a cancelled prompt records
    // result 0.
    EXPECT_EQ(c[3].offered, "/tmp/out.iso");
    EXPECT_EQ(c[3].result, 0);
    EXPECT_EQ(c[4].kind, TDialogCall::Kind::MessageBeep);
    EXPECT_EQ(c[4].flags, 0u);
    EXPECT_EQ(c[5].kind, TDialogCall::Kind::ShellAbout);
    EXPECT_EQ(c[5].caption, "Kestrow#Kestrow 1.0");
    // Nothing went unscripted because each call that needed an answer found one. Pending is 0
    // because every queued answer was used.
    EXPECT_EQ(d.Unscripted(), 0);
    EXPECT_EQ(d.Pending(), 0u);
    EXPECT_EQ(d.CallsOf(TDialogCall::Kind::InputQuery).size(), 2u);
}

// With empty queues each call gets a refusal. Boxes or dialogs with a single OK button still count
// as scripted, while any choice left unanswered is counted as unscripted.
TEST(ScriptedDialogs, UnansweredCallsGetTheirRefusalAndAreCounted) {
    TScriptedDialogs d;
    struct Case {
        std::function<int()> call;
        int expected;
        bool scripted;
    };
    std::string value = "kept";
    const Case cases[] = {
        {[] { return Dialogs().MessageBox("t", "c", MB_OK | MB_ICONERROR); }, IDOK, true},
        {[] { return Dialogs().MessageBox("t", "c", MB_YESNO); }, IDNO, false},
        {[] { return Dialogs().MessageBox("t", "c", MB_OKCANCEL); }, IDCANCEL, false},
        {[] { return Dialogs().MessageBox("t", "c", MB_YESNOCANCEL); }, IDCANCEL, false},
        {[] { return Dialogs().MessageDlg("t", TMsgDlgType::mtCustom, mbOK); }, mrOk, true},
        {[] { return Dialogs().MessageDlg("t", TMsgDlgType::mtWarning, mbYesNo); }, mrCancel, false},
        {[&] { return int(Dialogs().InputQuery("c", "p", value)); }, 0, false},
    };
    int unscripted = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].call(), cases[i].expected) << "case " << i;
        EXPECT_EQ(d.Calls().back().scripted, cases[i].scripted) << "case " << i;
        if (!cases[i].scripted) ++unscripted;
    }
    EXPECT_EQ(d.Unscripted(), unscripted);
    EXPECT_EQ(value, "kept");
}

// OnCall runs before the answer is taken, so queueing IDYES inside it turns this call's IDNO
// refusal into IDYES.
TEST(ScriptedDialogs, OnCallSeesTheCallBeforeItIsAnswered) {
    TScriptedDialogs d;
    std::vector<std::string> seen;
    d.OnCall = [&](const TDialogCall& c) {
        seen.push_back(c.text);
        if (c.kind == TDialogCall::Kind::MessageBox) d.Answer(IDYES);
    };
    EXPECT_EQ(Dialogs().MessageBox("Erase?", "Information", MB_YESNO), IDYES);
    EXPECT_EQ(seen, std::vector<std::string>{"Erase?"});
}

// Each destructor restores whatever Dialogs() returned when that object was built, so nested
// scopes unwind in order.
TEST(ScriptedDialogs, PutsBackTheDialogsItReplaced) {
    IDialogs* before = &Dialogs();
    {
        TScriptedDialogs outer;
        {
            TScriptedDialogs inner;
            EXPECT_EQ(&Dialogs(), &inner);
        }
        EXPECT_EQ(&Dialogs(), &outer);
    }
    EXPECT_EQ(&Dialogs(), before);
}

// mtCustom has no caption of its own and falls back to the application title.
TEST(MessageDlgCaption, FollowsTheKind) {
    SetApplicationTitle("Vantrel");
    const std::pair<TMsgDlgType, const char*> cases[] = {
        {TMsgDlgType::mtWarning, "Warning"},         {TMsgDlgType::mtError, "Error"},
        {TMsgDlgType::mtInformation, "Information"}, {TMsgDlgType::mtConfirmation, "Confirm"},
        {TMsgDlgType::mtCustom, "Vantrel"},
    };
    for (const auto& [type, caption] : cases) EXPECT_EQ(MessageDlgCaption(type), caption);
}

// No owner is given here, and the caption comes from the title set just before.
TEST(ShowMessage, IsAPlainOkBoxCaptionedWithTheTitle) {
    TScriptedDialogs d;
    SetApplicationTitle("Vantrel");
    ShowMessage("at least one directory should be selected");
    ASSERT_EQ(d.Calls().size(), 1u);
    EXPECT_EQ(d.Calls()[0].caption, "Vantrel");
    EXPECT_EQ(d.Calls()[0].text, "at least one directory should be selected");
    EXPECT_EQ(d.Calls()[0].flags, MB_OK);
}

TEST(ShowMessage, StandsCentredOnItsOwner) {
    // An owner far from the screen's centre, so that a box centred on the
    // screen would be seen.
    QWidget owner;
    // The frame centre is near (170, 190). The 2-pixel Manhattan tolerance allows for rounding.
    owner.setGeometry(20, 30, 300, 320);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    QPoint boxCentre;
    // Armed before ShowMessage because ShowMessage blocks until the box is closed with Escape. No
    // scripted dialogs exist in this test, so a real box opens.
    WhenModal([&](QWidget* w) {
        boxCentre = w->frameGeometry().center();
        QTest::keyClick(w, Qt::Key_Escape);
    });
    ShowMessage("at least one directory should be selected", &owner);
    EXPECT_LE((boxCentre - owner.frameGeometry().center()).manhattanLength(), 2)
        << boxCentre.x() << "," << boxCentre.y();
}

// The Qt dialogs, answered by clicks and keys while they are open.
struct BoxCase {
    // These fields hold the MB_ style flags, the icon shown for them and the number of buttons
    // they give.
    unsigned flags;
    const char* press;  // button text, or "Esc"
    int expected;
    QMessageBox::Icon icon;
    int buttons;
};

// Escape answers with the refusal: IDOK for a lone OK, IDNO for Yes/No and IDCANCEL when Cancel is
// present.
TEST(QtDialogs, MessageBoxShowsItsButtonsAndAnswersThePressedOne) {
    const BoxCase cases[] = {
        {MB_OK | MB_ICONINFORMATION, "OK", IDOK, QMessageBox::Information, 1},
        {MB_OK, "Esc", IDOK, QMessageBox::NoIcon, 1},
        {MB_YESNO | MB_ICONQUESTION, "Yes", IDYES, QMessageBox::Question, 2},
        {MB_YESNO | MB_ICONINFORMATION, "Esc", IDNO, QMessageBox::Information, 2},
        {MB_OKCANCEL | MB_ICONERROR, "Esc", IDCANCEL, QMessageBox::Critical, 2},
        {MB_YESNOCANCEL | MB_ICONWARNING, "No", IDNO, QMessageBox::Warning, 3},
        {MB_RETRYCANCEL, "Retry", IDRETRY, QMessageBox::NoIcon, 2},
        {MB_ABORTRETRYIGNORE, "Ignore", IDIGNORE, QMessageBox::NoIcon, 3},
    };
    TQtDialogs qt;
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.press);
        // Capturing c by reference is valid because the lambda runs while the MessageBox call
        // below is still blocked inside this loop pass.
        WhenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->objectName(), "MessageBox");
            EXPECT_EQ(box->windowTitle(), "Caption");
            EXPECT_EQ(box->text(), "Some <b>text</b>");
            // Plain text means "<b>" shows literally rather than as bold.
            EXPECT_EQ(box->textFormat(), Qt::PlainText) << "a message is never markup";
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(box->buttons().size(), c.buttons);
            if (QString(c.press) == "Esc") {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                QAbstractButton* b = ButtonWithText(box, c.press);
                ASSERT_NE(b, nullptr);
                b->click();
            }
        });
        EXPECT_EQ(qt.MessageBox("Some <b>text</b>", "Caption", c.flags), c.expected);
    }
}

TEST(QtDialogs, MessageBoxDefaultButtonFollowsTheFlags) {
    TQtDialogs qt;
    const std::pair<unsigned, const char*> cases[] = {
        {MB_YESNO, "Yes"}, {MB_YESNO | MB_DEFBUTTON2, "No"}, {MB_YESNOCANCEL | MB_DEFBUTTON3, "Cancel"}};
    for (const auto& [flags, text] : cases) {
        const char* const expected = text;  // a lambda captures variables, not bindings
        // Return presses the default button. MB_DEFBUTTON2 picks the second button, so Yes/No
        // returns IDNO.
        WhenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            ASSERT_NE(box->defaultButton(), nullptr);
            EXPECT_EQ(box->defaultButton()->text().remove('&'), expected);
            QTest::keyClick(box, Qt::Key_Return);
        });
        const int answer = qt.MessageBox("t", "c", flags);
        EXPECT_EQ(answer, QString(expected) == "Yes" ? IDYES : QString(expected) == "No" ? IDNO : IDCANCEL);
    }
}

TEST(QtDialogs, BoxesAreWideEnoughForTheirWholeTitle) {
    TQtDialogs qt;
    struct Case {
        std::string text, caption;
        bool dlg;
    };
    for (const Case& c : {Case{"ALL file delete", "Information", false}, Case{"OK", "Information", true},
                          Case{"x", "Invalid Device ID", false}}) {
        SCOPED_TRACE(c.caption);
        WhenModal([&](QWidget* w) {
            // Measuring with the dialog's font made bold gives a larger required width than the
            // regular weight would.
            QFont bold = w->font();
            bold.setBold(true);
            // The title, the window manager's icon and three buttons.
            const int needed = QFontMetrics(bold).horizontalAdvance(w->windowTitle()) + 150;
            EXPECT_GE(w->width(), needed);
            QTest::keyClick(w, Qt::Key_Escape);
        });
        // The MessageDlg case gets its "Information" caption from its kind, so the caption field
        // only names the trace there. The "x" case has almost no text, so the title alone must set
        // the width.
        if (c.dlg)
            qt.MessageDlg(c.text, TMsgDlgType::mtInformation, mbOKCancel);
        else
            qt.MessageBox(c.text, c.caption, MB_OK | MB_ICONINFORMATION);
    }
}

// Escape on Yes/No gives mrNo, Return on a lone OK takes the default mrOk, and mtCustom is
// captioned with the title set above.
TEST(QtDialogs, MessageDlgCaptionAndAnswers) {
    SetApplicationTitle("Vantrel");
    TQtDialogs qt;
    struct Case {
        TMsgDlgType type;
        TMsgDlgButtons buttons;
        const char* caption;
        const char* press;
        int expected;
    };
    const Case cases[] = {
        {TMsgDlgType::mtInformation, mbYesNo, "Information", "Yes", mrYes},
        {TMsgDlgType::mtInformation, mbYesNo, "Information", "Esc", mrNo},
        {TMsgDlgType::mtCustom, mbOK, "Vantrel", "Return", mrOk},
        {TMsgDlgType::mtConfirmation, mbOKCancel, "Confirm", "Esc", mrCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        WhenModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->objectName(), "MessageDlg");
            EXPECT_EQ(box->windowTitle(), c.caption);
            const QString press = c.press;
            if (press == "Esc") QTest::keyClick(box, Qt::Key_Escape);
            else if (press == "Return") QTest::keyClick(box, Qt::Key_Return);
            else ButtonWithText(box, press)->click();
        });
        EXPECT_EQ(qt.MessageDlg("Are you sure, that you want to exit?", c.type, c.buttons), c.expected);
    }
}

TEST(QtDialogs, InputQueryOffersTheValueSelectedAndReturnsWhatWasTyped) {
    TQtDialogs qt;
    std::string value = "/home/user/IsoFile.iso";
    // The offered value starts selected, so typed keys replace it rather than being appended.
    WhenModal([](QWidget* w) {
        EXPECT_EQ(w->objectName(), "InputQuery");
        EXPECT_EQ(w->windowTitle(), "Build ISO");
        auto* label = w->findChild<QLabel*>("Prompt");
        auto* edit = w->findChild<QLineEdit*>("Edit");
        ASSERT_NE(label, nullptr);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(label->text(), "Enter ISO File Name to build");
        EXPECT_EQ(edit->selectedText(), "/home/user/IsoFile.iso");
        EXPECT_EQ(edit->maxLength(), kInputQueryMaxLength);
        QTest::keyClicks(edit, "/tmp/new.iso");  // replaces the selection
        QTest::keyClick(edit, Qt::Key_Return);   // OK is the default
    });
    EXPECT_TRUE(qt.InputQuery("Build ISO", "Enter ISO File Name to build", value));
    EXPECT_EQ(value, "/tmp/new.iso");

    // Text typed before Cancel is thrown away, and value keeps what the first prompt returned.
    WhenModal([](QWidget* w) {
        QTest::keyClicks(w->findChild<QLineEdit*>("Edit"), "/tmp/other.iso");
        w->findChild<QPushButton*>("Cancel")->click();
    });
    EXPECT_FALSE(qt.InputQuery("Build ISO", "Enter ISO File Name to build", value));
    EXPECT_EQ(value, "/tmp/new.iso");
}

TEST(QtDialogs, InputQueryKeepsAnOfferedValueLongerThanTheLimitWhole) {
    TQtDialogs qt;
    // 308 bytes, ending in two non-ASCII bytes. Pressing OK unedited must return it byte for byte,
    // not cut to the edit's maximum length.
    const std::string offered = "/" + std::string(300, 'x') + "/\xC3\xA9.iso";
    std::string value = offered;
    WhenModal([](QWidget* w) { w->findChild<QPushButton*>("OK")->click(); });
    EXPECT_TRUE(qt.InputQuery("Build ISO", "Enter ISO File Name to build", value));
    EXPECT_EQ(value, offered);
}

TEST(QtDialogs, ShellAboutSplitsTheTitleFromTheFirstLine) {
    TQtDialogs qt;
    // The argument is split at '#'. The part before it gives the title "About Kestrow", and the
    // part after becomes the first text line, with the second argument on the next line.
    WhenModal([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName(), "ShellAbout");
        EXPECT_EQ(box->windowTitle(), "About Kestrow");
        EXPECT_EQ(box->text(), "Kestrow 1.0\nFreeware");
        QTest::keyClick(box, Qt::Key_Escape);
    });
    qt.ShellAbout("Kestrow#Kestrow 1.0", "Freeware");
}
