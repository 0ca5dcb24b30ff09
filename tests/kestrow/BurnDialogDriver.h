#pragma once
// Plays the user at the burn dialog from a timer of the event loop that the
// dialog runs.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <vector>

namespace vt_test {

enum class Drive { Burn, CancelAtOnce, BurnThenCancel };

// Plays the user at the burn dialog: types the label, presses the buttons.
class DialogDriver {
public:
    DialogDriver(Drive how, QString label) : how_(how), label_(std::move(label)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(30);
    }
    QString status;
    std::vector<QString> texts;  // every label of the dialog, at the last look
    bool seen = false;
    // True when a label of the dialog holds the text.
    bool Shows(const QString& text) const {
        for (const QString& t : texts)
            if (t.contains(text)) return true;
        return false;
    }

private:
    void Tick() {
        QWidget* dlg = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("BurnDialog") && w->isVisible()) dlg = w;
        if (!dlg) return;
        seen = true;
        auto* burn = dlg->findChild<QPushButton*>(QStringLiteral("burnButton"));
        auto* cancel = dlg->findChild<QPushButton*>(QStringLiteral("cancelButton"));
        status = dlg->findChild<QLabel*>(QStringLiteral("status"))->text();
        texts.clear();
        for (QLabel* l : dlg->findChildren<QLabel*>()) texts.push_back(l->text());
        if (how_ == Drive::CancelAtOnce) {
            cancel->click();
        } else if (!pressed_) {
            dlg->findChild<QLineEdit*>(QStringLiteral("volumeLabel"))->setText(label_);
            burn->click();
            pressed_ = true;
        } else if (cancel->text() == QLatin1String("Close") ||
                   (how_ == Drive::BurnThenCancel && burn->isEnabled())) {
            cancel->click();
        }
    }

    Drive how_;
    QString label_;
    bool pressed_ = false;
    QTimer timer_;
};

}  // namespace vt_test
