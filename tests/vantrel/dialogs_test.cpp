// The capabilities dialog and the erase dialog on their own, shown modally
// on the offscreen platform and answered through their controls.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "image_builder/DeviceCaps.h"
#include "image_builder/Unit3.h"
#include "vantrel/WindowHelpers.h"
#include "widgets/ToolButton.h"

using vt_test::OnNextModal;
using vt_test::PressKey;

namespace {

// One row per capability box: its object name, its caption, the bit of the capability word it
// shows, and the column it sits in.
struct BoxCase {
    const char* name;
    const char* caption;
    int bit;
    bool left;  // the left column (the bold box spans both)
};

// Rows are not in bit order (Write Test, bit 8, follows bit 10), and bits 2, 11 and 13 to 15 have
// no row, which is why there are eleven rows.
const BoxCase kBoxes[] = {
    {"ReadCDR", "Read CDR", 0, true},         {"ReadCDRW", "Read CDRW", 1, true},
    {"ReadDVD", "Read DVD", 3, true},         {"ReadDVDR", "Read DVDR", 4, true},
    {"ReadDVDRAM", "Read DVDRAM", 5, true},   {"WriteCDR", "Write CDR", 6, false},
    {"WriteCDRW", "Write CDRW", 7, false},    {"WriteDVDR", "Write DVDR", 9, false},
    {"WriteDVDRAM", "Write DVDRAM", 10, false}, {"WriteTest", "Write Test", 8, false},
    {"UnderrunProtection", "Underrun Protection", 12, true},
};

// Looks boxes up by object name under Panel2 only; findChild gives null for a missing name, which
// the geometry test asserts against.
QCheckBox* Box(TForm2& f, const char* name) { return f.Panel2->findChild<QCheckBox*>(name); }

}  // namespace

// The disabled panel must be sunken and hold exactly the eleven boxes of kBoxes, so a box added to
// the form without a table row fails the count.
TEST(DeviceCapsDialog, ElevenReadOnlyBoxesInTwoColumnsAndTheBoldRowAcrossBoth) {
    TForm2 f;
    EXPECT_EQ(f.windowTitle(), "Device Capabilities");
    EXPECT_EQ(f.size(), QSize(264, 140));
    EXPECT_EQ(f.font().families().value(0), "Tahoma");
    EXPECT_EQ(f.Label1->height(), 21);
    EXPECT_TRUE(f.Label1->alignment() & Qt::AlignVCenter);
    EXPECT_FALSE(f.Panel2->isEnabled());
    EXPECT_EQ(f.Panel2->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(f.Panel2->findChildren<QCheckBox*>().size(), 11);

    // A box lies in the left column when its right edge is left of the panel's midpoint: with a
    // panel 240 wide, middle is 120, so a box ending at 100 is left and one ending at 200 is not.
    const int middle = f.Panel2->width() / 2;
    for (const BoxCase& c : kBoxes) {
        QCheckBox* box = Box(f, c.name);
        ASSERT_NE(box, nullptr) << c.name;
        EXPECT_EQ(box->text(), c.caption);
        // Right-to-left direction puts the caption on the box's left side.
        EXPECT_EQ(box->layoutDirection(), Qt::RightToLeft) << c.name << ": caption left of the box";
        const QRect g = box->geometry();
        if (std::string(c.name) == "UnderrunProtection") {
            EXPECT_TRUE(box->font().bold());
            EXPECT_TRUE(g.left() < middle && g.right() > middle) << "spans both columns";
        } else {
            EXPECT_FALSE(box->font().bold()) << c.name;
            EXPECT_EQ(g.right() < middle, c.left) << c.name;
        }
    }
    // The bold row lies below both columns, the speed labels below it.
    const int lastRow = std::max(Box(f, "ReadDVDRAM")->geometry().bottom(),
                                 Box(f, "WriteTest")->geometry().bottom());
    EXPECT_GT(f.UnderrunProtection->geometry().top(), lastRow);
    EXPECT_GT(f.Label2->geometry().top(), f.UnderrunProtection->geometry().bottom());
    EXPECT_LT(f.Label2->geometry().right(), middle);
    EXPECT_GE(f.Label3->geometry().left(), middle);
    EXPECT_EQ(f.Label2->geometry().top(), f.Label3->geometry().top());
    // The cancel button is never seen and never focused.
    EXPECT_FALSE(f.rect().intersects(f.Button1->geometry()));
    EXPECT_EQ(f.Button1->focusPolicy(), Qt::NoFocus);
}

TEST(DeviceCapsDialog, EachBitChecksItsBoxAndNoOther) {
    TForm2 f;
    for (const BoxCase& c : kBoxes) {
        // One bit at a time: bit 12 gives 0x1000, which must check Underrun Protection and clear
        // the ten others left from the previous pass.
        f.ShowCapabilities(static_cast<uint16_t>(1u << c.bit));
        for (const BoxCase& other : kBoxes)
            EXPECT_EQ(Box(f, other.name)->isChecked(), other.bit == c.bit) << "bit " << c.bit;
    }
    // Bits that no box shows: method 2, and 11, 13 to 15.
    f.ShowCapabilities(0x0004 | 0x0800 | 0xE000);
    for (const BoxCase& c : kBoxes) EXPECT_FALSE(Box(f, c.name)->isChecked()) << c.name;
    f.ShowCapabilities(0xFFFF);
    for (const BoxCase& c : kBoxes) EXPECT_TRUE(Box(f, c.name)->isChecked()) << c.name;
}

TEST(DeviceCapsDialog, BoxesTakeNoClickAndEscCloses) {
    TForm2 f;
    f.ShowCapabilities(0x0001);
    bool clicked = false;
    // The handle must outlive exec(): the handler runs inside the dialog's event loop. Clicks on
    // the disabled panel change nothing, so the state from 0x0001 survives.
    auto escape = OnNextModal([&](QDialog* d) {
        QTest::mouseClick(Box(f, "ReadCDR"), Qt::LeftButton);
        QTest::mouseClick(Box(f, "WriteCDR"), Qt::LeftButton);
        clicked = true;
        PressKey(d, Qt::Key_Escape);
    });
    EXPECT_EQ(f.exec(), QDialog::Rejected);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(Box(f, "ReadCDR")->isChecked());
    EXPECT_FALSE(Box(f, "WriteCDR")->isChecked());

    // Shown again as often as asked; the title bar's close box closes it too.
    auto titleBar = OnNextModal([](QDialog* d) { d->close(); });
    EXPECT_EQ(f.exec(), QDialog::Rejected);
    EXPECT_TRUE(Box(f, "ReadCDR")->isChecked());
}

TEST(EraseDialog, StartsWithTheQuickEraseSelected) {
    TForm3 f;
    EXPECT_EQ(f.windowTitle(), "Erase CDRW");
    EXPECT_EQ(f.size(), QSize(197, 133));
    EXPECT_TRUE(f.ComboBox1->isEditable());
    ASSERT_EQ(f.ComboBox1->count(), 2);
    EXPECT_EQ(f.ComboBox1->itemText(0), "Quick Erase CDRW");
    EXPECT_EQ(f.ComboBox1->itemText(1), "Complete Erase CDRW");
    // ItemIndex is the form's own lookup, checked before any typing.
    EXPECT_EQ(f.ItemIndex(), 0);
    EXPECT_EQ(f.ToolbarButton971->text(), "OK");
    EXPECT_EQ(f.ToolbarButton972->text(), "Cancel");
}

TEST(EraseDialog, TypedTextSelectsOnlyAnItemOfThatExactText) {
    TForm3 f;
    struct Case {
        const char* text;
        int index;
    };
    // Matching is exact and case-sensitive: lowercase text, a prefix and the empty text all give
    // -1.
    const Case cases[] = {{"Complete Erase CDRW", 1}, {"Quick Erase CDRW", 0},
                          {"quick erase cdrw", -1}, {"Quick", -1}, {"", -1}};
    for (const Case& c : cases) {
        f.ComboBox1->setEditText(c.text);
        EXPECT_EQ(f.ItemIndex(), c.index) << c.text;
    }
    // Enter in the text adds no item.
    f.ComboBox1->setEditText("typed");
    // An editable combo box's default insert policy would append the text on Return; a count of
    // two shows the form stops that.
    QTest::keyClick(f.ComboBox1, Qt::Key_Return);
    EXPECT_EQ(f.ComboBox1->count(), 2);
}

// Only OK confirms; Cancel, Esc and the title bar all clear an earlier OK.
TEST(EraseDialog, OnlyOkConfirmsEveryOtherWayOutCancels) {
    struct Case {
        const char* how;
        std::function<void(TForm3&, QDialog*)> close;
        bool confirmed;
    };
    // OK comes before each other way out, so every cancel runs after EraseConfirmed was set and
    // must reset it.
    const Case cases[] = {
        {"OK", [](TForm3& f, QDialog*) { QTest::mouseClick(f.ToolbarButton971, Qt::LeftButton); }, true},
        {"Cancel", [](TForm3& f, QDialog*) { QTest::mouseClick(f.ToolbarButton972, Qt::LeftButton); }, false},
        {"OK", [](TForm3& f, QDialog*) { QTest::mouseClick(f.ToolbarButton971, Qt::LeftButton); }, true},
        {"Esc", [](TForm3&, QDialog* d) { PressKey(d, Qt::Key_Escape); }, false},
        {"OK", [](TForm3& f, QDialog*) { QTest::mouseClick(f.ToolbarButton971, Qt::LeftButton); }, true},
        {"title bar", [](TForm3&, QDialog* d) { d->close(); }, false},
    };
    for (const Case& c : cases) {
        // A fresh form per case, while EraseConfirmed persists across forms, which is what the
        // alternation relies on.
        TForm3 f;
        // Captures c and f by reference; the handle dies at the end of the iteration, after exec()
        // has returned.
        auto modal = OnNextModal([&](QDialog* d) { c.close(f, d); });
        f.exec();
        EXPECT_EQ(EraseConfirmed, c.confirmed) << c.how;
        // Every way out must hide the dialog, not just set the flag.
        EXPECT_FALSE(f.isVisible()) << c.how;
    }
}
