#include "widgets/QtDispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace vt {
namespace {

const QEvent::Type kRunQueued = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

TQtDispatcher::TQtDispatcher(QObject* parent) : QObject(parent) { setObjectName("MainDispatcher"); }

// Refuses before the QObject side goes, so no caller posts to it any more.
TQtDispatcher::~TQtDispatcher() { Shutdown(); }

bool TQtDispatcher::Invoke(const std::function<void()>& fn) {
    if (QThread::currentThread() == thread()) {
        if (IsShutDown()) return false;
        fn();
        return true;
    }
    return TPumpedDispatcher::Invoke(fn);
}

// One posted event per call: each runs whatever is queued by then, so a late
// event finds the queue empty and does nothing.
void TQtDispatcher::Queued() { QCoreApplication::postEvent(this, new QEvent(kRunQueued)); }

void TQtDispatcher::customEvent(QEvent* event) {
    if (event->type() == kRunQueued) Pump();
}

}  // namespace vt
