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
// loop; unless optional, a test fails when none shows within timeoutMs.
inline void OnNextModal(std::function<void(QDialog*)> fn, int timeoutMs = 10000,
                        bool optional = false) {
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, fn, clock, timeoutMs, optional] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            timer->stop();
            timer->deleteLater();
            fn(dialog);
        } else if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            if (!optional) ADD_FAILURE() << "no modal dialog showed";
        }
    });
    timer->start(10);
}

// A key as the user presses it: to the dialog's focused control.
inline void PressKey(QDialog* dialog, Qt::Key key) {
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key);
}

}  // namespace vt_test
