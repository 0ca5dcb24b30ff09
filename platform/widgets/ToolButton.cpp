#include "widgets/ToolButton.h"

#include "widgets/Application.h"

namespace vt {

TToolbarButton97::TToolbarButton97(QWidget* parent, const QString& name, const QString& caption)
    : QToolButton(parent) {
    if (!name.isEmpty()) setObjectName(name);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFocusPolicy(Qt::NoFocus);
    setText(caption);
    connect(this, &QToolButton::clicked, this, [this] {
        // A copy, so that a handler may replace OnClick while it runs.
        if (std::function<void()> fn = OnClick) Guarded(fn);
    });
}

}  // namespace vt
