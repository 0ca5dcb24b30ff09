/*
 * Font and placement helpers that work directly on the window or label they are given.
 */
#include "widgets/Forms.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace vt {

void SetFormFont(QWidget* form, const QString& family, int pixels) {
    QFont f = form->font();
    f.setFamilies({family, QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    f.setPixelSize(pixels);
    form->setFont(f);
}

void CentreOnScreen(QWidget* form) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        form->move(area.center() - form->rect().center());
    }
}

void FitLabelFont(QLabel* label) {
    QFont f = label->parentWidget() ? label->parentWidget()->font() : label->font();
    const int room = label->contentsRect().width();
    // Starts at the parent's pixel size and stops at the first size that fits, or else at 9. For
    // example, with 100 of room and text 110 wide at 12 and 98 wide at 11, the label gets 11. For
    // a font set in points, pixelSize() is -1, so the loop does not run.
    for (int pixels = f.pixelSize(); pixels > 8; --pixels) {
        f.setPixelSize(pixels);
        if (QFontMetrics(f).size(Qt::TextSingleLine, label->text()).width() <= room) break;
    }
    label->setFont(f);
}

}  // namespace vt
