#pragma once
// Dialogs for tests: every call is recorded and answered from a queue, so a
// test drives a window without a modal dialog ever showing.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "widgets/Dialogs.h"

namespace vt {

struct TDialogCall {
    enum class Kind { MessageBox, MessageDlg, InputQuery, MessageBeep, ShellAbout };
    Kind kind = Kind::MessageBox;
    std::string text;     // message, the prompt's label, or the about box's other text
    std::string caption;  // caption (a message dialog's follows its kind), the about app
    unsigned flags = 0;   // MessageBox flags, MessageBeep type
    TMsgDlgType type = TMsgDlgType::mtCustom;
    TMsgDlgButtons buttons = 0;
    std::string offered;  // the value the prompt offered
    QWidget* owner = nullptr;
    int result = 0;       // the answer given (InputQuery: 1 for OK, 0 for Cancel)
    std::string entered;  // the prompt's value after the call
    bool scripted = true; // false: no answer was queued and the refusal was given
};

// Installs itself as vt::Dialogs() while it lives and puts back what was
// there before.
class TScriptedDialogs : public IDialogs {
public:
    TScriptedDialogs();
    ~TScriptedDialogs() override;
    TScriptedDialogs(const TScriptedDialogs&) = delete;
    TScriptedDialogs& operator=(const TScriptedDialogs&) = delete;

    // Boxes and prompts have their own queues, each answered in order.
    // Queues the answer of the next MessageBox or MessageDlg (IDYES, mrNo...).
    void Answer(int result);
    // Queues the answer of the next InputQuery: OK with this value.
    void AnswerInput(const std::string& value);
    // Queues a Cancel for the next InputQuery.
    void CancelInput();
    // Runs before each dialog call is answered (e.g. to look at the window
    // while a prompt would be open); may queue answers.
    std::function<void(const TDialogCall&)> OnCall;

    // Without a queued answer a lone OK box answers OK; any other box answers
    // its refusal (Cancel, else No; mrCancel for dialogs), a prompt is
    // cancelled, and the call counts as unscripted.
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags,
                   QWidget* owner = nullptr) override;
    int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                   QWidget* owner = nullptr) override;
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value,
                    QWidget* owner = nullptr) override;
    void MessageBeep(unsigned type) override;
    void ShellAbout(const std::string& app, const std::string& other, QWidget* owner = nullptr) override;

    const std::vector<TDialogCall>& Calls() const { return calls_; }
    // The calls of one kind, in order.
    std::vector<TDialogCall> CallsOf(TDialogCall::Kind kind) const;
    // Calls answered without a queued answer.
    int Unscripted() const;
    // Answers queued but not used yet (boxes and prompts together).
    size_t Pending() const { return boxAnswers_.size() + inputAnswers_.size(); }
    void Clear();

private:
    struct Input {
        bool ok = false;
        std::string value;
    };
    bool TakeBoxAnswer(int& result);

    IDialogs* previous_;
    std::deque<int> boxAnswers_;
    std::deque<Input> inputAnswers_;
    std::vector<TDialogCall> calls_;
};

}  // namespace vt
