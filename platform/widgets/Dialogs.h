#pragma once
// Message boxes, message dialogs, the one-line prompt, the beep and the about
// box, behind one interface so that tests can script the answers.
//
// Code asks vt::Dialogs() for the current implementation; a program uses the
// Qt one (the default), a test installs a TScriptedDialogs.
#include <string>

#include "widgets/MessageFlags.h"

class QWidget;

namespace vt {

class IDialogs {
public:
    virtual ~IDialogs() = default;

    // A message box: flags combine MB_ buttons, icon and default button.
    // Answers IDOK, IDYES, ...; closing the box gives its cancel answer.
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags,
                           QWidget* owner = nullptr) = 0;
    // A message dialog whose caption follows its kind. Answers mrOk, mrYes, ...;
    // closing it gives mrCancel.
    virtual int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                           QWidget* owner = nullptr) = 0;
    // The one-line prompt: value is offered (selected) and, on OK, replaced
    // by what was entered; Cancel leaves it as it was and answers false.
    virtual bool InputQuery(const std::string& caption, const std::string& prompt,
                            std::string& value, QWidget* owner = nullptr) = 0;
    // The system's message beep of the given type (0: the default beep).
    virtual void MessageBeep(unsigned type) = 0;
    // The about box: app is "title" or "title#first line"; other follows below.
    virtual void ShellAbout(const std::string& app, const std::string& other,
                            QWidget* owner = nullptr) = 0;
};

// The implementation in use (never null).
IDialogs& Dialogs();
// Installs d (not owned); nullptr goes back to the Qt implementation.
void SetDialogs(IDialogs* d);

// The caption a message dialog of this kind carries.
std::string MessageDlgCaption(TMsgDlgType type);

// The application title: caption of plain message boxes and error boxes.
std::string ApplicationTitle();
void SetApplicationTitle(const std::string& title);

// A plain message with the application title as caption and an OK button,
// centred on its owner.
void ShowMessage(const std::string& text, QWidget* owner = nullptr);

// Longest text the one-line prompt takes.
constexpr int kInputQueryMaxLength = 255;

// The dialogs shown with Qt Widgets. Every dialog is modal and carries an
// objectName ("MessageBox", "MessageDlg", "InputQuery", "ShellAbout").
class TQtDialogs : public IDialogs {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags,
                   QWidget* owner = nullptr) override;
    int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                   QWidget* owner = nullptr) override;
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value,
                    QWidget* owner = nullptr) override;
    void MessageBeep(unsigned type) override;
    void ShellAbout(const std::string& app, const std::string& other,
                    QWidget* owner = nullptr) override;
};

}  // namespace vt
