#pragma once
// The main-thread dispatcher bound to the Qt event loop: a worker's call is
// queued to the thread that owns the dispatcher (the GUI thread), the event
// loop runs it there and the worker waits until it has run.
#include <QObject>
#include <functional>

#include "runtime/Threads.h"

namespace vt {

class TQtDispatcher : public QObject, public rt::TPumpedDispatcher {
    Q_OBJECT
public:
    // Create on the GUI thread.
    explicit TQtDispatcher(QObject* parent = nullptr);
    ~TQtDispatcher() override;

    // From a worker: queues fn, waits until the event loop has run it and
    // raises its exception again. On the GUI thread fn runs at once. Returns
    // false without running fn once Shutdown() has been called; Shutdown()
    // also releases the callers still waiting, so call it before joining
    // workers that may be waiting here.
    bool Invoke(const std::function<void()>& fn) override;

protected:
    void Queued() override;
    void customEvent(QEvent* event) override;
};

}  // namespace vt
