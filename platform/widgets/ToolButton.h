#pragma once
// A flat push button with a caption, an enabled state and a click event. It
// takes focus by Tab and is pressed by Space or Enter.
#include <QToolButton>
#include <functional>
#include <string>

namespace vt {

class TToolbarButton97 : public QToolButton {
    Q_OBJECT
public:
    explicit TToolbarButton97(QWidget* parent = nullptr, const QString& name = {},
                              const QString& caption = {});

    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled) { setEnabled(enabled); }

    // Runs on a click of an enabled button; an exception that leaves it is
    // shown in the error box.
    std::function<void()> OnClick;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace vt
