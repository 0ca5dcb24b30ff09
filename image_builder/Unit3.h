#pragma once
// The "Erase CDRW" dialog: the kind of erase, OK and Cancel. Made for each
// use and freed after it.
#include <QDialog>

class QComboBox;

namespace vt {
class TToolbarButton97;
}

// The last answer of the erase dialog: OK sets it, every other way out of
// the dialog (Cancel, Esc, the title bar) clears it.
extern bool EraseConfirmed;

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    // ---- controls ----
    QComboBox* ComboBox1 = nullptr;
    vt::TToolbarButton97* ToolbarButton971 = nullptr;
    vt::TToolbarButton97* ToolbarButton972 = nullptr;

    // The item whose text the box shows, or -1 for a typed text that is no item.
    int ItemIndex() const;

    // ---- handlers ----
    void ToolbarButton971Click();
    void ToolbarButton972Click();

    void reject() override;
};
