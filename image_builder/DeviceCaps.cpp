#include "image_builder/DeviceCaps.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "widgets/Forms.h"

TForm2* Form2 = nullptr;

namespace {

// Where each box stands and which capability bit it shows.
struct BoxPlace {
    QCheckBox* TForm2::*box;
    const char* name;
    const char* caption;
    int column;  // 0 left, 1 right, 2 both
    int row;     // from 0
    int bit;
};

constexpr BoxPlace kBoxes[] = {
    {&TForm2::ReadCDR, "ReadCDR", "Read CDR", 0, 0, 0},
    {&TForm2::ReadCDRW, "ReadCDRW", "Read CDRW", 0, 1, 1},
    {&TForm2::ReadDVD, "ReadDVD", "Read DVD", 0, 2, 3},
    {&TForm2::ReadDVDR, "ReadDVDR", "Read DVDR", 0, 3, 4},
    {&TForm2::ReadDVDRAM, "ReadDVDRAM", "Read DVDRAM", 0, 4, 5},
    {&TForm2::UnderrunProtection, "UnderrunProtection", "Underrun Protection", 2, 5, 12},
    {&TForm2::WriteCDR, "WriteCDR", "Write CDR", 1, 0, 6},
    {&TForm2::WriteCDRW, "WriteCDRW", "Write CDRW", 1, 1, 7},
    {&TForm2::WriteDVDR, "WriteDVDR", "Write DVDR", 1, 2, 9},
    {&TForm2::WriteDVDRAM, "WriteDVDRAM", "Write DVDRAM", 1, 3, 10},
    {&TForm2::WriteTest, "WriteTest", "Write Test", 1, 4, 8},
};

constexpr int kColumnLeft[] = {8, 136, 8};
constexpr int kColumnWidth[] = {113, 113, 241};
constexpr int kRowTop = 3;
constexpr int kRowHeight = 16;

}  // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setObjectName("Form2");
    setWindowTitle(QStringLiteral("Device Capabilities"));
    vt::SetFormFont(this, QStringLiteral("Tahoma"), 11);
    setFixedSize(264, 140);
    vt::CentreOnScreen(this);

    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(0, 0, 264, 21);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    Panel2 = new QFrame(this);
    Panel2->setObjectName("Panel2");
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel2->setGeometry(0, 21, 264, 119);
    // Disabled, so that no box can be changed, yet drawn as it stands.
    Panel2->setEnabled(false);
    QPalette palette = Panel2->palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = static_cast<QPalette::ColorRole>(role);
        palette.setColor(QPalette::Disabled, r, palette.color(QPalette::Active, r));
    }
    Panel2->setPalette(palette);

    for (const BoxPlace& p : kBoxes) {
        auto* box = new QCheckBox(QString::fromLatin1(p.caption), Panel2);
        box->setObjectName(QString::fromLatin1(p.name));
        // The caption stands on the left of the box.
        box->setLayoutDirection(Qt::RightToLeft);
        box->setGeometry(kColumnLeft[p.column], kRowTop + p.row * kRowHeight,
                         kColumnWidth[p.column], kRowHeight);
        this->*p.box = box;
    }
    QFont bold = UnderrunProtection->font();
    bold.setBold(true);
    UnderrunProtection->setFont(bold);

    // The speeds under the two columns, with room between them: each text
    // is fitted into its own label.
    const int labelsTop = kRowTop + 6 * kRowHeight;
    Label2 = new QLabel(Panel2);
    Label2->setObjectName("Label2");
    Label2->setGeometry(4, labelsTop, 125, 16);
    Label3 = new QLabel(Panel2);
    Label3->setObjectName("Label3");
    Label3->setGeometry(kColumnLeft[1], labelsTop, 125, 16);

    // The cancel button: Esc presses it; it lies outside the client area
    // and out of the tab order, so it is never seen.
    Button1 = new QPushButton(QStringLiteral("Close"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(300, 160, 75, 25);
    Button1->setFocusPolicy(Qt::NoFocus);
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TForm2::ShowCapabilities(uint16_t capabilities) {
    for (const BoxPlace& p : kBoxes) (this->*p.box)->setChecked((capabilities >> p.bit) & 1);
}

void TForm2::Button1Click() { reject(); }

void TForm2::showEvent(QShowEvent* event) {
    vt::FitLabelFont(Label2);
    vt::FitLabelFont(Label3);
    QDialog::showEvent(event);
}
