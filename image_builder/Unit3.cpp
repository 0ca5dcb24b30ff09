/*
 * Builds the erase dialog in code: an editable box offering the two erase kinds, and OK and Cancel
 * buttons wired to the handlers below. OK sets EraseConfirmed before accepting. Cancel, Esc and
 * the title bar all end in reject, which clears it, so the caller reads the flag once the dialog
 * has closed.
 */
#include "image_builder/Unit3.h"

#include <QComboBox>

#include "widgets/Forms.h"
#include "widgets/ToolButton.h"

bool EraseConfirmed = false;

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
    setObjectName("Form3");
    setWindowTitle(QStringLiteral("Erase CDRW"));
    vt::SetFormFont(this, QStringLiteral("MS Sans Serif"), 11);
    resize(197, 133);

    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->addItems({QStringLiteral("Quick Erase CDRW"), QStringLiteral("Complete Erase CDRW")});
    ComboBox1->setCurrentIndex(0);
    ComboBox1->setGeometry(12, 20, 173, 21);

    ToolbarButton971 = new vt::TToolbarButton97(this, QStringLiteral("ToolbarButton971"),
                                                QStringLiteral("OK"));
    ToolbarButton971->setGeometry(16, 72, 75, 25);
    ToolbarButton971->OnClick = [this] { ToolbarButton971Click(); };
    ToolbarButton972 = new vt::TToolbarButton97(this, QStringLiteral("ToolbarButton972"),
                                                QStringLiteral("Cancel"));
    ToolbarButton972->setGeometry(106, 72, 75, 25);
    ToolbarButton972->OnClick = [this] { ToolbarButton972Click(); };
}

// An exact, case-sensitive lookup of the shown text. The box is editable and never inserts, so a
// typed 'quick erase cdrw' matches no item and gives -1.
int TForm3::ItemIndex() const { return ComboBox1->findText(ComboBox1->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive); }

void TForm3::ToolbarButton971Click() {
    EraseConfirmed = true;
    accept();
}

void TForm3::ToolbarButton972Click() { reject(); }

void TForm3::reject() {
    EraseConfirmed = false;
    QDialog::reject();
}
