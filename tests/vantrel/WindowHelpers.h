#pragma once
// Waiting and modal dialogs in the window tests.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace vt_test {

// Handles events until pred holds; false after timeoutMs.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs fn on the next modal dialog once it shows, from inside its event
// loop. The handler lives as long as the handle that this returns, so it
// never answers a dialog of a later test nor reaches a test's locals after
// they went; unless optional, a test fails when no dialog showed within
// timeoutMs or before the handle went.
class ModalHandler {
public:
    ModalHandler(std::function<void(QDialog*)> fn, int timeoutMs, bool optional)
        : fn_(std::move(fn)), timeoutMs_(timeoutMs), optional_(optional) {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(10);
    }
    ~ModalHandler() {
        if (!done_ && !optional_) ADD_FAILURE() << "no modal dialog showed";
    }
    ModalHandler(const ModalHandler&) = delete;
    ModalHandler& operator=(const ModalHandler&) = delete;

private:
    void Poll() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            timer_.stop();
            done_ = true;
            fn_(dialog);
        } else if (clock_.elapsed() > timeoutMs_) {
            timer_.stop();
            if (!optional_) ADD_FAILURE() << "no modal dialog showed";
            done_ = true;
        }
    }

    std::function<void(QDialog*)> fn_;
    int timeoutMs_;
    bool optional_;
    bool done_ = false;
    QElapsedTimer clock_;
    QTimer timer_;
};

[[nodiscard]] inline std::unique_ptr<ModalHandler> OnNextModal(std::function<void(QDialog*)> fn,
                                                               int timeoutMs = 10000,
                                                               bool optional = false) {
    return std::make_unique<ModalHandler>(std::move(fn), timeoutMs, optional);
}

// A key as the user presses it: to the dialog's focused control.
inline void PressKey(QDialog* dialog, Qt::Key key) {
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key);
}

}  // namespace vt_test
