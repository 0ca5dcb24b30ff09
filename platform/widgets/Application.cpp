/*
 * Implements the application object and the last-chance error display. ShowException turns any
 * exception into text and shows it through Dialogs(). The constructor registers this thread, the
 * dispatcher and the message-box binding with the runtime. The destructor undoes each of these
 * only where the runtime still holds this object's own. notify wraps every event delivery in
 * Guarded, so a throwing handler reaches the error box instead of leaving the event loop.
 */
#include "widgets/Application.h"

#include <cstdio>

#include "runtime/Threads.h"
#include "widgets/Dialogs.h"

namespace vt {

void ShowException(std::exception_ptr error) {
    std::string text;
    // Rethrowing is the only way to get at the exception's type. A std::exception gives its what()
    // text; anything else gets a fixed text.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "An unexpected error occurred.";
    }
    // Showing the box can itself throw, for example with no usable display. The text then goes to
    // stderr, so ShowException never throws, which Guarded's noexcept needs.
    try {
        Dialogs().MessageBox(text, ApplicationTitle(), MB_OK | MB_ICONERROR);
    } catch (...) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

TApplication::TApplication(int& argc, char** argv, const std::string& name) : QApplication(argc, argv) {
    setApplicationName(QString::fromStdString(name));
    SetApplicationTitle(name);
    rt::SetMainThread();
    rt::SetMainDispatcher(&dispatcher_);
    // The previous binding is kept so the destructor can put it back.
    previousMessageBoxes_ = rt::SetMessageBoxes(&messageBoxes_);
    // Once the loop has ended nothing would run a worker's call: refuse them,
    // so that owners joining their threads afterwards cannot hang.
    connect(this, &QCoreApplication::aboutToQuit, this, [this] { dispatcher_.Shutdown(); });
}

TApplication::~TApplication() {
    // Restores only while the binding is still this object's, so a binding installed later is not
    // undone.
    if (rt::MessageBoxes() == &messageBoxes_) rt::SetMessageBoxes(previousMessageBoxes_);
    // Shuts down again for the case where the loop never ran or never quit, so aboutToQuit never
    // fired.
    dispatcher_.Shutdown();
    if (rt::MainDispatcher() == &dispatcher_) rt::SetMainDispatcher(nullptr);
}

static_assert(rt::MB_OK == MB_OK && rt::IDOK == IDOK);

int TApplication::TBoundMessageBoxes::MessageBox(const std::string& text, const std::string& caption,
                                                 unsigned flags) {
    return Dialogs().MessageBox(text, caption, flags);
}

std::string TApplication::Title() const { return ApplicationTitle(); }

void TApplication::SetTitle(const std::string& title) { SetApplicationTitle(title); }

bool TApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    // When the handler throws, handled stays false.
    Guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

TApplication* App() { return qobject_cast<TApplication*>(QCoreApplication::instance()); }

}  // namespace vt
