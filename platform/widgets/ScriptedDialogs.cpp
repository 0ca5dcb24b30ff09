/*
 * Records every dialog call as a TDialogCall and answers it from one of two first-in first-out
 * queues: boxes and message dialogs share the int queue, and prompts use the Input queue. Each
 * call fills in its record and runs OnCall, so a test can inspect the record or queue answers
 * first. It then takes an answer or gives the refusal, and appends the record to calls_. The
 * constructor and destructor swap the global dialogs in and back again, so nested instances
 * restore the right one only when they are destroyed in reverse order.
 */
#include "widgets/ScriptedDialogs.h"

#include <algorithm>
#include <iterator>

namespace vt {

// previous_ is read before SetDialogs(this), so it holds whatever implementation was current then.
TScriptedDialogs::TScriptedDialogs() : previous_(&Dialogs()) { SetDialogs(this); }

TScriptedDialogs::~TScriptedDialogs() { SetDialogs(previous_); }

void TScriptedDialogs::Answer(int result) { boxAnswers_.push_back(result); }

void TScriptedDialogs::AnswerInput(const std::string& value) { inputAnswers_.push_back({true, value}); }

void TScriptedDialogs::CancelInput() { inputAnswers_.push_back({false, {}}); }

bool TScriptedDialogs::TakeBoxAnswer(int& result) {
    if (boxAnswers_.empty()) return false;
    result = boxAnswers_.front();
    boxAnswers_.pop_front();
    return true;
}

int TScriptedDialogs::MessageBox(const std::string& text, const std::string& caption, unsigned flags,
                                 QWidget* owner) {
    TDialogCall call;
    call.kind = TDialogCall::Kind::MessageBox;
    call.text = text;
    call.caption = caption;
    call.flags = flags;
    call.owner = owner;
    if (OnCall) OnCall(call);
    if (!TakeBoxAnswer(call.result)) {
        // A box with no queued answer gets its refusal, so MB_YESNO answers IDNO. MB_OK and any
        // type value with no case here answer IDOK and still count as scripted.
        switch (flags & MB_TYPEMASK) {
            case MB_OKCANCEL:
            case MB_YESNOCANCEL:
            case MB_RETRYCANCEL: call.result = IDCANCEL; call.scripted = false; break;
            case MB_YESNO: call.result = IDNO; call.scripted = false; break;
            case MB_ABORTRETRYIGNORE: call.result = IDABORT; call.scripted = false; break;
            default: call.result = IDOK; break;
        }
    }
    calls_.push_back(call);
    return call.result;
}

int TScriptedDialogs::MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                                 QWidget* owner) {
    TDialogCall call;
    call.kind = TDialogCall::Kind::MessageDlg;
    call.text = text;
    call.caption = MessageDlgCaption(type);
    call.type = type;
    call.buttons = buttons;
    call.owner = owner;
    if (OnCall) OnCall(call);
    if (!TakeBoxAnswer(call.result)) {
        // An empty button set counts as a lone OK. A queued answer is returned as given, even one
        // that is not among the buttons.
        const bool loneOk = buttons == mbOK || buttons == 0;
        call.result = loneOk ? mrOk : mrCancel;
        call.scripted = loneOk;
    }
    calls_.push_back(call);
    return call.result;
}

bool TScriptedDialogs::InputQuery(const std::string& caption, const std::string& prompt, std::string& value,
                                  QWidget* owner) {
    TDialogCall call;
    call.kind = TDialogCall::Kind::InputQuery;
    call.caption = caption;
    call.text = prompt;
    call.offered = value;
    call.owner = owner;
    if (OnCall) OnCall(call);
    // With no queued answer, result stays 0 and value is untouched, just as a Cancel leaves it.
    call.scripted = !inputAnswers_.empty();
    if (call.scripted) {
        const Input answer = inputAnswers_.front();
        inputAnswers_.pop_front();
        if (answer.ok) value = answer.value;
        call.result = answer.ok ? 1 : 0;
    }
    // entered is read after any change, so after a Cancel it equals offered.
    call.entered = value;
    calls_.push_back(call);
    return call.result == 1;
}

void TScriptedDialogs::MessageBeep(unsigned type) {
    TDialogCall call;
    call.kind = TDialogCall::Kind::MessageBeep;
    call.flags = type;
    if (OnCall) OnCall(call);
    calls_.push_back(call);
}

void TScriptedDialogs::ShellAbout(const std::string& app, const std::string& other, QWidget* owner) {
    TDialogCall call;
    call.kind = TDialogCall::Kind::ShellAbout;
    call.caption = app;
    call.text = other;
    call.owner = owner;
    if (OnCall) OnCall(call);
    calls_.push_back(call);
}

std::vector<TDialogCall> TScriptedDialogs::CallsOf(TDialogCall::Kind kind) const {
    std::vector<TDialogCall> out;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                 [&](const TDialogCall& c) { return c.kind == kind; });
    return out;
}

int TScriptedDialogs::Unscripted() const {
    return static_cast<int>(
        std::count_if(calls_.begin(), calls_.end(), [](const TDialogCall& c) { return !c.scripted; }));
}

// Only the records and both queues are emptied; OnCall and the installed implementation stay as
// they were.
void TScriptedDialogs::Clear() {
    calls_.clear();
    boxAnswers_.clear();
    inputAnswers_.clear();
}

}  // namespace vt
