#pragma once
// Checks that every text of a window fits its widget and keeps clear of its
// neighbours, with the fonts this machine has, at the window's own geometry.
#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <QWidget>

#include <string>
#include <vector>

namespace vt_test {

// The least room between the text of a widget and its neighbour beside it:
// more than the blank between two words, so that two texts never read as one.
constexpr int kTextGap = 6;

struct TextBox {
    QWidget* widget = nullptr;
    QString text;     // empty: a widget without a text (a list, a field...)
    QRect room;       // where the widget may draw its text, in its parent's coordinates
    QSize needs;      // what the text takes in the widget's font
    QRect drawn;      // where it is drawn; the geometry for a widget without a text
};

inline QRect Aligned(const QRect& room, const QSize& size, Qt::Alignment align) {
    return QStyle::alignedRect(Qt::LeftToRight, align, size, room);
}

// Where a label, a button or a check box draws its text.
inline TextBox BoxOf(QWidget* w) {
    TextBox b;
    b.widget = w;
    b.drawn = w->geometry();
    const QFontMetrics fm(w->font());
    QRect room;
    Qt::Alignment align = Qt::AlignCenter;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        b.text = label->text();
        const int m = label->margin();
        room = label->contentsRect().adjusted(m, m, -m, -m);
        align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        b.needs = fm.size(Qt::TextSingleLine, b.text);
    } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QPushButton*>(w)) {
        auto* button = static_cast<QAbstractButton*>(w);
        auto* push = qobject_cast<QPushButton*>(w);
        b.text = button->text();
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = b.text;
        if (push && push->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
        room = button->style()->subElementRect(push ? QStyle::SE_PushButtonContents : QStyle::SE_CheckBoxContents,
                                               &opt, button);
        // A check box's caption starts beside its box; a button's is centred.
        if (!push) align = QStyle::visualAlignment(button->layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter);
        b.needs = fm.size(Qt::TextShowMnemonic, b.text);
    } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
        b.text = tool->toolButtonStyle() == Qt::ToolButtonIconOnly ? QString() : tool->text();
        QStyleOptionToolButton opt;
        opt.initFrom(tool);
        const int fw = tool->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, tool);
        room = tool->rect().adjusted(fw, fw, -fw, -fw);
        b.needs = fm.size(Qt::TextShowMnemonic, b.text);
    }
    if (b.text.isEmpty()) return b;
    b.room = room.translated(w->pos());
    b.drawn = Aligned(b.room, b.needs, align);
    return b;
}

// What is wrong with the texts of the window's visible widgets: a text
// wider or higher than its room, siblings that overlap, or a text closer
// than kTextGap to a sibling on its row. Empty when all is well.
inline std::vector<std::string> TextFitFaults(QWidget* window) {
    std::vector<std::string> faults;
    auto name = [](QWidget* w) {
        return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName())
            .toStdString();
    };
    // The window and its panels; not the insides of lists, fields and the like.
    std::vector<QWidget*> parents{window};
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->metaObject() == &QWidget::staticMetaObject || w->metaObject() == &QFrame::staticMetaObject)
            parents.push_back(w);
    for (QWidget* parent : parents) {
        std::vector<TextBox> boxes;
        for (QObject* o : parent->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && !w->isWindow() && w->isVisibleTo(window)) boxes.push_back(BoxOf(w));
        }
        for (const TextBox& b : boxes) {
            if (b.text.isEmpty()) continue;
            if (b.needs.width() > b.room.width() || b.needs.height() > b.room.height())
                faults.push_back(name(b.widget) + " \"" + b.text.toStdString() + "\" needs " +
                                 std::to_string(b.needs.width()) + "x" + std::to_string(b.needs.height()) +
                                 " px, has " + std::to_string(b.room.width()) + "x" +
                                 std::to_string(b.room.height()));
        }
        for (size_t i = 0; i < boxes.size(); ++i) {
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                const TextBox& a = boxes[i];
                const TextBox& b = boxes[j];
                const std::string pair = name(a.widget) + " and " + name(b.widget);
                if (a.widget->geometry().intersects(b.widget->geometry())) {
                    faults.push_back(pair + " overlap");
                } else if ((!a.text.isEmpty() || !b.text.isEmpty()) &&
                           a.drawn.adjusted(-kTextGap, 0, kTextGap, 0).intersects(b.drawn)) {
                    faults.push_back(pair + " touch: \"" + a.text.toStdString() + "\" at " +
                                     std::to_string(a.drawn.left()) + ".." + std::to_string(a.drawn.right()) +
                                     ", \"" + b.text.toStdString() + "\" at " + std::to_string(b.drawn.left()) +
                                     ".." + std::to_string(b.drawn.right()));
                }
            }
        }
    }
    return faults;
}

}  // namespace vt_test
