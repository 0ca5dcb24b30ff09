#include "widgets/ToolButton.h"

#include <QKeyEvent>

#include "widgets/Application.h"

namespace vt {

TToolbarButton97::TToolbarButton97(QWidget* parent, const QString& name, const QString& caption)
    : QToolButton(parent) {
    if (!name.isEmpty()) setObjectName(name);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Reached with Tab, never taken from the view a click came from.
    setFocusPolicy(Qt::TabFocus);
    setText(caption);
    connect(this, &QToolButton::clicked, this, [this] {
        // A copy, so that a handler may replace OnClick while it runs.
        if (std::function<void()> fn = OnClick) Guarded(fn);
    });
}

void TToolbarButton97::keyPressEvent(QKeyEvent* event) {
    // Space is the button's own; Enter clicks it as well.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (!event->isAutoRepeat()) click();
        event->accept();
        return;
    }
    QToolButton::keyPressEvent(event);
}

}  // namespace vt
