#include "widgets/Forms.h"

#include <QGuiApplication>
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

}  // namespace vt
