#pragma once
// The application object: the Qt application with a title, the main-thread
// dispatcher installed, and a last catch for exceptions that leave a handler.
#include <QApplication>
#include <exception>
#include <string>
#include <utility>

#include "runtime/MessageBox.h"
#include "widgets/QtDispatcher.h"

namespace vt {

// Shows the text of the exception in an error message box captioned with
// the application title. Never throws.
void ShowException(std::exception_ptr error);

// Runs body; an exception that leaves it is shown by ShowException.
// Answers true when body ended normally.
template <class F>
bool Guarded(F&& body) noexcept {
    try {
        std::forward<F>(body)();
        return true;
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

class TApplication : public QApplication {
    Q_OBJECT
public:
    // Sets the application name (not the display name, which Qt would add to
    // every window title), makes this thread the main thread, installs the
    // Qt dispatcher for rt::Synchronize and binds rt::MessageBox to
    // Dialogs(). The dispatcher is shut down when the event loop quits.
    TApplication(int& argc, char** argv, const std::string& name);
    ~TApplication() override;

    // Caption of plain message boxes and of the error box.
    std::string Title() const;
    void SetTitle(const std::string& title);

    // Runs the event loop until the last window closes.
    int Run() { return exec(); }

    TQtDispatcher& Dispatcher() { return dispatcher_; }

    // Delivers the event; an exception that leaves a handler is shown in the
    // error box and the event counts as not handled.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    // rt::MessageBox shown as Dialogs().MessageBox, without an owner window.
    class TBoundMessageBoxes : public rt::IMessageBoxes {
    public:
        int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    };

    TQtDispatcher dispatcher_;
    TBoundMessageBoxes messageBoxes_;
    rt::IMessageBoxes* previousMessageBoxes_ = nullptr;
};

// The running application object, or nullptr.
TApplication* App();

}  // namespace vt
