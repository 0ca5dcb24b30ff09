// Vantrel's drive panel: the device start, the drive and speed lists,
// "Device info" and "Erase CDRW", against simulated drives behind the
// in-process transport, with the message boxes scripted and the two
// dialogs answered through their controls.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>

#include <atomic>
#include <memory>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include "image_builder/DeviceCaps.h"
#include "image_builder/Main.h"
#include "image_builder/Unit3.h"
#include "shell/ScopedEnv.h"
#include "support/FakeSgKernel.h"
#include "support/TempDir.h"
#include "support/qt/TextFit.h"
#include "support/sim/InProcessAspi.h"
#include "support/sim/SimBus.h"
#include "vantrel/WindowHelpers.h"
#include "widgets/ScriptedDialogs.h"
#include "widgets/ToolButton.h"
#include "win32/Library.h"

using Kind = vt::TDialogCall::Kind;
using vt_test::OnNextModal;
using vt_test::PressKey;
using vt_test::WaitUntil;

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kBlank = 0xA1;
constexpr uint8_t kReadDiscInformation = 0x51;

const char* const kConfirm = "Are you sure you want erase CDRW. All data will be lose.";

// Page 2Ah of a drive whose maximum write speed is x times 176.46 KB/s.
void SetMaxWriteSpeed(sim::DriveModel& m, int x) {
    const int kbs = static_cast<int>(x * 176.46 + 0.5);
    m.capabilities[18] = static_cast<uint8_t>(kbs >> 8);
    m.capabilities[19] = static_cast<uint8_t>(kbs);
}

// What the drive field shows: its text, the cursor and the first character
// in view (a paint brings the scroll up to date first).
std::tuple<std::string, int, int> FieldView(QLineEdit* edit) {
    edit->grab();
    return {edit->text().toLatin1().toStdString(), edit->cursorPosition(),
            edit->cursorPositionAt(QPoint(1, edit->height() / 2))};
}

std::vector<std::string> Items(const QComboBox* box) {
    std::vector<std::string> items;
    for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toLatin1().toStdString());
    return items;
}

}  // namespace

class VantrelPanel : public ::testing::Test {
protected:
    void SetUp() override {
        // No layer beside the program, no optical drive in the system.
        w32::SetProgramFolderForTests(tmp.path());
        caps = std::make_unique<TForm2>();
        Form2 = caps.get();
    }
    // Whatever a test loaded goes with it: the window, then the transport.
    void TearDown() override {
        form.reset();
        Form2 = nullptr;
        caps.reset();
        aspi.reset();
        UnloadASPI();
        w32::SetProgramFolderForTests("");
    }

    // The bus behind the transport: a CD writer with a blank CD-RW at 0:1
    // and a DVD writer without a disc at 0:3, the system's D: and E:.
    void TwoDrives() {
        sim::MmcDrive& cd = bus.Attach(0, 1, sim::DriveModel::CdWriter());
        cd.Insert(sim::Disc::Blank(sim::profile::kCdRw), false);
        bus.Attach(0, 3, sim::DriveModel::DvdWriter());
        kernel.sr[0] = {.drive = &cd, .hctl = "4:0:1:0"};
        kernel.sr[1] = {.drive = bus.Mmc(0, 3), .hctl = "4:0:3:0"};
    }
    // A DVD writer at 0:5 whose vendor and product fill their whole fields
    // with wide letters.
    void WideDrive() {
        sim::DriveModel wide = sim::DriveModel::DvdWriter();
        wide.vendor = "WMWIDSIM";
        wide.product = "DVD-RAM WMSIM-41";
        wide.revision = "A106";
        bus.Attach(0, 5, wide);
    }
    void Start() {
        aspi.emplace(bus);
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The device layer's pauses are short ones of the test's.
        TTarnelBurner* device = form->tarnelb.get();
        form->tarnelb->Sleeper = [this, device](int32_t) { Pause(*device); };
    }
    virtual void Pause(TTarnelBurner&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

    sim::MmcDrive& Cd() { return *bus.Mmc(0, 1); }
    sim::MmcDrive& Dvd() { return *bus.Mmc(0, 3); }
    size_t Sent() { return Cd().Record().size() + Dvd().Record().size(); }
    std::vector<vt::TDialogCall> Boxes() const { return dialogs.CallsOf(Kind::MessageBox); }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& c : Boxes()) texts.push_back(c.text);
        return texts;
    }

    // "Device info", its dialog closed by Esc once it shows; answers whether it showed.
    bool DeviceInfo() {
        bool shown = false;
        auto modal = OnNextModal([&](QDialog* d) {
            shown = d == Form2;
            PressKey(d, Qt::Key_Escape);
        });
        QTest::mouseClick(form->ToolbarButton972, Qt::LeftButton);
        return shown;
    }
    // "Erase CDRW" with the erase dialog answered by answer.
    void Erase(const std::function<void(TForm3&)>& answer) {
        auto modal = OnNextModal([&](QDialog* d) {
            auto* f = qobject_cast<TForm3*>(d);
            ASSERT_NE(f, nullptr);
            answer(*f);
        });
        QTest::mouseClick(form->ToolbarButton971, Qt::LeftButton);
    }
    bool WaitEraseEnd() {
        return WaitUntil([&] { return !form->tarnelb->Erasing.load(); }, 60000);
    }
    void TypeDrive(const QString& text) {
        QLineEdit* edit = form->cbDrives->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    vt::TScriptedDialogs dialogs;
    vt_test::TempDir tmp;
    sim::SimBus bus{1};
    fake::Kernel kernel;
    fake::ScopedKernel kernelInPlace{kernel};
    std::optional<sim::InProcessAspi> aspi;
    std::unique_ptr<TForm2> caps;
    std::unique_ptr<TForm1> form;
};

// Without a transport: one message at the first use, silence afterwards.
TEST_F(VantrelPanel, NoTransportSaysSoOnceAndThenNothing) {
    form = std::make_unique<TForm1>();
    form->show();
    EXPECT_FALSE(form->DevicesInitialized);
    bool shown = false;
    auto modal = OnNextModal([&](QDialog* d) { shown = true; d->reject(); }, 500, true);
    QTest::mouseClick(form->ToolbarButton972, Qt::LeftButton);
    EXPECT_TRUE(form->DevicesInitialized);
    ASSERT_EQ(Boxes().size(), 1u);
    const vt::TDialogCall box = Boxes()[0];
    EXPECT_EQ(box.text, kNoTransportText);
    EXPECT_EQ(box.caption, "Vantrel");
    const QStringList lines = QString::fromStdString(box.text).split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], "Error initializing ASPI Layer, Please install:");
    EXPECT_TRUE(lines[1].startsWith("for NT/2000/XP: ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" -->Copy this in you system32 folder"));
    EXPECT_TRUE(lines[2].startsWith("or for all windows system a freeware aspi: "));
    EXPECT_TRUE(box.text.find("/dev/sr") != std::string::npos);
    EXPECT_TRUE(box.text.find("cdrom") != std::string::npos);
    EXPECT_TRUE(box.text.find("http") == std::string::npos) << "no download address";

    for (auto* button : {form->ToolbarButton972, form->ToolbarButton971, form->ToolbarButton972})
        QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(form->cbDrives->count(), 0);
    EXPECT_EQ(form->cbSpeed->count(), 0);
    EXPECT_EQ(form->lDrive->text(), "Drive:");
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown) << "the capabilities dialog stays hidden";
}

// The first use lists both drives, selects the first and asks it alone.
TEST_F(VantrelPanel, FirstEraseListsTheDrivesAndChecksTheFirst) {
    TwoDrives();
    // A vendor field with a NUL and a byte above 127, kept as reported.
    sim::DriveModel odd = sim::DriveModel::CdWriter();
    odd.vendor = std::string("VT\xC9S\0M", 6);
    bus.Attach(0, 1, odd).Insert(sim::Disc::Blank(sim::profile::kCdRw), false);
    kernel.sr[0].drive = &Cd();
    Start();
    EXPECT_EQ(form->cbDrives->count(), 0) << "nothing before the first use";
    EXPECT_EQ(form->cbSpeed->count(), 0);
    Cd().ClearRecord();
    Erase([](TForm3& f) { QTest::mouseClick(f.ToolbarButton972, Qt::LeftButton); });

    const auto& list = form->tarnelb->DeviceList.Items();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].substr(0, 6), "0:1:0 ");
    EXPECT_EQ(list[1].substr(0, 6), "0:3:0 ");
    EXPECT_EQ(list[0].substr(6, 8), std::string("VT\xC9S\0M  ", 8));
    EXPECT_EQ(Items(form->cbDrives), list);
    EXPECT_EQ(form->cbDrives->currentIndex(), 0);
    EXPECT_EQ(form->tarnelb->DeviceID, list[0]);
    EXPECT_EQ(form->lDrive->text(), "Drive D:");
    EXPECT_EQ(Cd().Count(kReadDiscInformation), 1u);
    EXPECT_EQ(Dvd().Count(kReadDiscInformation), 0u);
    EXPECT_EQ(Cd().Count(kBlank), 0u);
    // The speed list is built before any drive is selected.
    EXPECT_EQ(Items(form->cbSpeed), (std::vector<std::string>{"Max", "1x"}));
    EXPECT_EQ(form->cbSpeed->currentText(), "Max");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(dialogs.Unscripted(), 0);
}

// Every keystroke in the drive list selects anew.
TEST_F(VantrelPanel, EachKeystrokeInTheDriveListSelectsAnew) {
    TwoDrives();
    Start();
    ASSERT_TRUE(DeviceInfo());
    dialogs.Clear();
    Dvd().ClearRecord();

    TypeDrive("0:3:0");
    // The emptied text deselects without a box; one to four characters
    // bring the example; the fifth selects the DVD writer.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(4, "Example: 0:1:0"));
    for (const auto& b : Boxes()) EXPECT_EQ(b.caption, "Invalid Device ID");
    EXPECT_EQ(form->tarnelb->DeviceID, "0:3:0");
    EXPECT_EQ(form->lDrive->text(), "Drive E:");
    EXPECT_EQ(Dvd().Count(kInquiry), 1u);

    // A text that names no drive of the list still selects by its address.
    dialogs.Clear();
    TypeDrive("0:2:0");
    EXPECT_EQ(BoxTexts().back(), "Not a CD/VD ROM/R/RW device");
    EXPECT_EQ(form->tarnelb->DeviceID, "");
    EXPECT_EQ(form->lDrive->text(), "  Drive :");

    // A letter where a digit belongs: the conversion error, nothing changes.
    TypeDrive("0:1:0");
    ASSERT_EQ(form->lDrive->text(), "Drive D:");
    dialogs.Clear();
    QLineEdit* edit = form->cbDrives->lineEdit();
    edit->setSelection(0, 1);
    QTest::keyClicks(edit, "x");
    EXPECT_EQ(form->cbDrives->currentText(), "x:1:0");
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back().text, "'x' is not a valid integer value");
    EXPECT_EQ(form->tarnelb->DeviceID, "0:1:0");
    EXPECT_EQ(form->lDrive->text(), "Drive D:");
}

// "Device info" shows what the last selection read and sends nothing.
TEST_F(VantrelPanel, DeviceInfoShowsTheSelectionTwiceWithoutACommand) {
    TwoDrives();
    Start();
    ASSERT_TRUE(DeviceInfo());
    const TTarnelBurner& b = *form->tarnelb;
    const std::string first = Form2->Label1->text().toStdString();
    EXPECT_EQ(first, "  " + b.DeviceID);
    EXPECT_EQ(Form2->Label2->text().toStdString(),
              "Max Write Speed   :  " + std::to_string(b.DeviceMaxWriteSpeed) + "x");
    EXPECT_EQ(Form2->Label3->text().toStdString(),
              "Max Read Speed    :  " + std::to_string(b.DeviceMaxReadSpeed) + "x");
    EXPECT_EQ(b.DeviceMaxWriteSpeed, 48);
    EXPECT_TRUE(Form2->WriteCDRW->isChecked());
    EXPECT_FALSE(Form2->ReadDVD->isChecked());
    EXPECT_TRUE(Form2->UnderrunProtection->isChecked());

    Cd().ClearRecord();
    Dvd().ClearRecord();
    ASSERT_TRUE(DeviceInfo());
    EXPECT_EQ(Sent(), 0u);
    EXPECT_EQ(Form2->Label1->text().toStdString(), first);
    EXPECT_TRUE(Form2->WriteCDRW->isChecked());

    // Another drive, and the dialog follows it.
    TypeDrive("0:3:0");
    ASSERT_TRUE(DeviceInfo());
    EXPECT_EQ(Form2->Label1->text(), "  0:3:0");
    EXPECT_TRUE(Form2->ReadDVD->isChecked());
    EXPECT_TRUE(Form2->WriteDVDRAM->isChecked());
    EXPECT_TRUE(Boxes().empty() || BoxTexts() == std::vector<std::string>(4, "Example: 0:1:0"));
}

// A transport without drives: an empty list, clear boxes, nothing to erase.
TEST_F(VantrelPanel, TransportWithoutDrivesShowsClearBoxesAndNothingToErase) {
    Start();
    ASSERT_TRUE(DeviceInfo());
    EXPECT_EQ(form->cbDrives->count(), 0);
    EXPECT_EQ(form->lDrive->text(), "Drive:");
    EXPECT_EQ(Form2->Label1->text(), "  ");
    EXPECT_EQ(Form2->Label2->text(), "Max Write Speed   :  0x");
    EXPECT_EQ(Form2->Label3->text(), "Max Read Speed    :  0x");
    for (QCheckBox* box : Form2->Panel2->findChildren<QCheckBox*>())
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    QTest::mouseClick(form->ToolbarButton971, Qt::LeftButton);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Disc is not Eraseable"});
}

// The speed list counts down by two from the drive's maximum.
TEST_F(VantrelPanel, SpeedListCountsDownByTwoAndKeepsItsSelection) {
    struct Case {
        int max;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {8, {"Max", "8x", "6x", "4x", "2x", "1x"}},
        {7, {"Max", "7x", "5x", "3x", "1x"}},
        {1, {"Max", "1x"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        sim::DriveModel m = sim::DriveModel::CdWriter();
        SetMaxWriteSpeed(m, cases[i].max);
        bus.Attach(0, static_cast<int>(i + 1), m);
    }
    Start();
    ASSERT_TRUE(DeviceInfo());
    for (size_t i = 0; i < std::size(cases); ++i) {
        TypeDrive(QStringLiteral("0:%1:0").arg(i + 1));
        form->cbSpeedDropDown();
        EXPECT_EQ(Items(form->cbSpeed), cases[i].items) << cases[i].max;
    }
    // The earlier selection stays while it lies within the list.
    TypeDrive("0:1:0");
    form->cbSpeedDropDown();
    form->cbSpeed->setCurrentIndex(4);
    form->cbSpeedDropDown();
    EXPECT_EQ(form->cbSpeed->currentIndex(), 4);
    TypeDrive("0:2:0");
    form->cbSpeedDropDown();
    EXPECT_EQ(form->cbSpeed->currentIndex(), 4);
    TypeDrive("0:3:0");
    form->cbSpeedDropDown();
    EXPECT_EQ(form->cbSpeed->currentIndex(), 0);
}

// What the erase dialog and the confirmation send, one use after another.
TEST_F(VantrelPanel, EraseSendsTheChosenBlankTypeOnlyWhenConfirmed) {
    TwoDrives();
    Start();
    struct Case {
        const char* how;
        std::function<void(TForm3&)> answer;
        std::optional<int> confirmation;  // the answer to the box, when it comes
        int blankType;                    // -1: no BLANK
    };
    auto ok = [](TForm3& f) { QTest::mouseClick(f.ToolbarButton971, Qt::LeftButton); };
    const Case cases[] = {
        {"quick", ok, vt::IDYES, 1},
        {"complete",
         [&](TForm3& f) {
             f.ComboBox1->setCurrentIndex(1);
             ok(f);
         },
         vt::IDYES, 0},
        {"typed text",
         [&](TForm3& f) {
             f.ComboBox1->lineEdit()->selectAll();
             QTest::keyClicks(f.ComboBox1->lineEdit(), "Erase it all");
             ok(f);
         },
         vt::IDYES, 0},
        {"Cancel", [](TForm3& f) { QTest::mouseClick(f.ToolbarButton972, Qt::LeftButton); },
         std::nullopt, -1},
        {"No", ok, vt::IDNO, -1},
        {"Esc after an OK", [](TForm3& f) { PressKey(&f, Qt::Key_Escape); }, std::nullopt, -1},
        {"title bar after an OK", [](TForm3& f) { f.close(); }, std::nullopt, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        if (std::string(c.how).find("after an OK") != std::string::npos) {
            // The earlier use ended with OK, and No at the confirmation.
            dialogs.Answer(vt::IDNO);
            Erase(ok);
        }
        dialogs.Clear();
        Cd().ClearRecord();
        if (c.confirmation) dialogs.Answer(*c.confirmation);
        Erase(c.answer);
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), c.confirmation ? 1u : 0u);
        if (c.confirmation) {
            EXPECT_EQ(boxes[0].text, kConfirm);
            EXPECT_EQ(boxes[0].caption, "Information");
            EXPECT_EQ(boxes[0].flags, vt::MB_YESNO | vt::MB_ICONINFORMATION);
            EXPECT_EQ(boxes[0].owner, form.get());
        }
        std::vector<int> types;
        for (const sim::Exchange& e : Cd().Record())
            if (e.Opcode() == kBlank) types.push_back(e.cdb[1] & 0x07);
        EXPECT_EQ(types, c.blankType < 0 ? std::vector<int>{} : std::vector<int>{c.blankType});
        ASSERT_TRUE(WaitEraseEnd());
        // The disc was blanked: a fresh blank one for the next use.
        Cd().Insert(sim::Disc::Blank(sim::profile::kCdRw), false);
    }
    EXPECT_EQ(dialogs.Unscripted(), 0);
}

// A whole quick erase: the bar runs to its end while the window answers,
// and the drive panel refuses to disturb the drive.
class VantrelErase : public VantrelPanel {
protected:
    // Once the estimate has reached the end, the erase waits for the test.
    void Pause(TTarnelBurner& device) override {
        if (device.EraseProgress() >= 100) {
            reachedEnd = true;
            for (int i = 0; i < 30000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> reachedEnd{false};
    std::atomic<bool> release{false};
};

TEST_F(VantrelErase, QuickEraseRunsTheBarToItsEndWhileTheWindowAnswers) {
    // 150 seconds expected for a quick CD-RW erase: 76 polls pass the end.
    sim::DriveModel model = sim::DriveModel::CdWriter();
    model.blankPolls = 90;
    TwoDrives();
    bus.Attach(0, 1, model).Insert(sim::Disc::Blank(sim::profile::kCdRw), false);
    kernel.sr[0].drive = &Cd();
    Start();
    form->Timer1->stop();  // as after a build: the erase starts the timer itself
    dialogs.Answer(vt::IDYES);
    Erase([](TForm3& f) { QTest::mouseClick(f.ToolbarButton971, Qt::LeftButton); });
    ASSERT_EQ(Cd().Count(kBlank), 1u);
    ASSERT_TRUE(form->tarnelb->Erasing.load());
    EXPECT_TRUE(form->Timer1->isActive());
    const std::string drive = form->cbDrives->currentText().toStdString();
    const auto log = form->Memo2->Lines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& l) {
        return l.startsWith(">>> ERASING CD-RW AT ");
    }));

    ASSERT_TRUE(WaitUntil([&] { return reachedEnd.load(); }, 60000));
    ASSERT_TRUE(WaitUntil([&] { return form->pcd->value() == 100; }, 10000))
        << form->pcd->value();
    EXPECT_EQ(form->pcd->maximum(), 100);
    EXPECT_TRUE(form->pcd->isVisible());

    // The window answers; the drive is left to the erase.
    dialogs.Clear();
    const size_t inquiries = Cd().Count(kInquiry) + Dvd().Count(kInquiry);
    const size_t discInfo = Cd().Count(kReadDiscInformation);
    QTest::mouseClick(form->ToolbarButton973, Qt::LeftButton);
    EXPECT_EQ(dialogs.CallsOf(Kind::MessageDlg).size(), 1u);
    bool eraseDialog = false;
    auto modal = OnNextModal([&](QDialog* d) { eraseDialog = true; d->reject(); }, 300, true);
    // Each refusal stands over the drive in use, shown from its start.
    QLineEdit* edit = form->cbDrives->lineEdit();
    const std::tuple<std::string, int, int> fromStart{drive, 0, 0};
    std::vector<std::tuple<std::string, int, int>> behindRefusals;
    dialogs.OnCall = [&](const vt::TDialogCall& c) {
        if (c.text == kErasingText) behindRefusals.push_back(FieldView(edit));
    };
    QTest::mouseClick(form->ToolbarButton971, Qt::LeftButton);
    TypeDrive("0:3");
    EXPECT_EQ(FieldView(edit), fromStart) << "after typing";
    form->cbDrives->setCurrentIndex(1);  // as a pick from the list
    EXPECT_EQ(FieldView(edit), fromStart) << "after a pick";
    WaitUntil([] { return false; }, 400);
    modal.reset();
    dialogs.OnCall = nullptr;
    EXPECT_FALSE(eraseDialog);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>(1 + 1 + 3 + 1, kErasingText));
    EXPECT_EQ(behindRefusals, std::vector(1 + 1 + 3 + 1, fromStart));
    EXPECT_EQ(form->cbDrives->currentText().toStdString(), drive);
    EXPECT_EQ(form->cbDrives->currentIndex(), 0);
    EXPECT_EQ(form->tarnelb->DeviceID, drive);
    EXPECT_EQ(Cd().Count(kInquiry) + Dvd().Count(kInquiry), inquiries);
    EXPECT_EQ(Cd().Count(kReadDiscInformation), discInfo);
    // The window's own box: while it is open the field shows the drive in use.
    QString boxText;
    std::optional<std::tuple<std::string, int, int>> behindBox;
    vt::SetDialogs(nullptr);
    {
        auto box = OnNextModal([&](QDialog* d) {
            if (auto* m = qobject_cast<QMessageBox*>(d)) boxText = m->text();
            behindBox = FieldView(edit);
            d->accept();
        });
        form->cbDrives->setCurrentIndex(1);
    }
    vt::SetDialogs(&dialogs);
    EXPECT_EQ(boxText.toStdString(), kErasingText);
    EXPECT_EQ(behindBox, fromStart);
    EXPECT_EQ(FieldView(edit), fromStart);
    // "Device info" sends nothing, so it is still shown.
    ASSERT_TRUE(DeviceInfo());

    release = true;
    ASSERT_TRUE(WaitEraseEnd());
    EXPECT_EQ(form->tarnelb->EraseProgress(), 0);
    EXPECT_EQ(form->pcd->value(), 100);
    EXPECT_FALSE(Cd().Blanking());
    // Back to the sizes, and the drive list works again.
    EXPECT_TRUE(WaitUntil([&] { return form->lsize->text() == "0.00/0.00 MB"; }, 3000));
    EXPECT_FALSE(form->pcd->isVisible());
    TypeDrive("0:3:0");
    EXPECT_EQ(form->tarnelb->DeviceID, "0:3:0");
}

// Closing the window while the erase thread polls stops and joins it before
// the device goes; the stopped erase raises nothing.
TEST_F(VantrelPanel, ClosingDuringAnEraseStopsItsThreadFirst) {
    sim::DriveModel model = sim::DriveModel::CdWriter();
    model.blankPolls = 1000000;
    bus.Attach(0, 1, model).Insert(sim::Disc::Blank(sim::profile::kCdRw), false);
    Start();
    // Real pauses of two seconds: the stop has to cut one short.
    form->tarnelb->Sleeper = nullptr;
    std::atomic<int> done{0};
    form->tarnelb->OnEraseDone = [&](rt::TObject*, bool) { ++done; };
    dialogs.Answer(vt::IDYES);
    Erase([](TForm3& f) { QTest::mouseClick(f.ToolbarButton971, Qt::LeftButton); });
    ASSERT_TRUE(form->tarnelb->Erasing.load());
    ASSERT_TRUE(WaitUntil([&] { return Cd().Count(0x00) >= 5; }, 30000));
    EXPECT_TRUE(form->close());
    form.reset();
    const size_t polls = Cd().Count(0x00);
    EXPECT_EQ(done.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Cd().Count(0x00), polls);
    EXPECT_TRUE(Cd().Blanking());
}

// The drive field shows each entry from its start, the address, however
// it was chosen; the drop-down shows every entry whole, as the device list
// holds it.
TEST_F(VantrelPanel, DriveFieldShowsEntriesFromTheirStartAndTheDropDownShowsThemWhole) {
    TwoDrives();
    WideDrive();
    Start();
    ASSERT_TRUE(DeviceInfo());
    const auto& list = form->tarnelb->DeviceList.Items();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(Items(form->cbDrives), list);
    EXPECT_EQ(list[2], "0:5:0 WMWIDSIMDVD-RAM WMSIM-41A106");
    QLineEdit* edit = form->cbDrives->lineEdit();
    EXPECT_EQ(edit->text().toStdString(), list[0]);
    EXPECT_EQ(edit->cursorPosition(), 0) << "after the device start";

    // Picked by the keyboard, by the list and by the wheel's way (code).
    form->cbDrives->setFocus();
    QTest::keyClick(form->cbDrives, Qt::Key_Down);
    EXPECT_EQ(form->tarnelb->DeviceID, list[1]);
    EXPECT_EQ(edit->cursorPosition(), 0) << "after a pick by the keyboard";
    form->cbDrives->setCurrentIndex(2);
    EXPECT_EQ(form->tarnelb->DeviceID, list[2]);
    EXPECT_EQ(edit->cursorPosition(), 0) << "after a change of the selection";
    // Typing keeps the cursor where the user types.
    TypeDrive("0:3:0");
    EXPECT_EQ(edit->cursorPosition(), 5);
    // Picking the entry that was selected before the typing shows it anew.
    form->cbDrives->setCurrentIndex(2);
    emit form->cbDrives->activated(2);
    EXPECT_EQ(edit->text().toStdString(), list[2]);
    EXPECT_EQ(edit->cursorPosition(), 0) << "after picking the same entry again";

    form->cbDrives->showPopup();
    QAbstractItemView* view = form->cbDrives->view();
    ASSERT_TRUE(WaitUntil([&] { return view->isVisible(); }, 5000));
    for (int row = 0; row < form->cbDrives->count(); ++row) {
        const QModelIndex index = view->model()->index(row, 0);
        EXPECT_LE(view->sizeHintForIndex(index).width(), view->viewport()->width()) << list[row];
    }
    form->cbDrives->hidePopup();
    EXPECT_EQ(Items(form->cbDrives), list) << "the entries stay as the drives report them";
}

// Every label and button of the window and of both device dialogs shows
// each of its texts whole, clear of its neighbours.
TEST_F(VantrelPanel, EveryTextFitsItsWidgetWithRoomBetweenNeighbours) {
    TwoDrives();
    Start();
    auto expectFit = [](QWidget* window, const char* when) {
        std::string all;
        for (const std::string& f : vt_test::TextFitFaults(window)) all += "\n  " + f;
        EXPECT_TRUE(all.empty()) << when << ":" << all;
    };
    form->Timer1Timer();
    expectFit(form.get(), "at the start");
    // The largest image there can be: just under 2 GiB.
    form->tarnelb->FSectorsToWrite = ((int64_t{1} << 31) - 1) / 2048;
    form->tarnelb->FBytesWritten.store(form->tarnelb->FSectorsToWrite * 2048);
    form->Timer1Timer();
    EXPECT_EQ(form->lsize->text(), "2,048.00/2,048.00 MB");
    expectFit(form.get(), "the largest image");

    for (const char* drive : {"0:1:0", "0:3:0"}) {
        if (form->DevicesInitialized) TypeDrive(drive);
        bool shown = false;
        auto modal = OnNextModal([&](QDialog* d) {
            shown = true;
            expectFit(d, drive);
            PressKey(d, Qt::Key_Escape);
        });
        QTest::mouseClick(form->ToolbarButton972, Qt::LeftButton);
        ASSERT_TRUE(shown);
        EXPECT_TRUE(Form2->Label2->text().endsWith("x"));
        expectFit(form.get(), drive);
    }
    EXPECT_EQ(form->lDrive->text(), "Drive E:");
    TypeDrive("0:1:0");
    bool offered = false;
    Erase([&](TForm3& f) {
        offered = true;
        expectFit(&f, "Erase CDRW");
        QTest::mouseClick(f.ToolbarButton972, Qt::LeftButton);
    });
    EXPECT_TRUE(offered);
    // No drive at the address: the label without a letter.
    TypeDrive("0:2:0");
    EXPECT_EQ(form->lDrive->text(), "  Drive :");
    expectFit(form.get(), "no drive selected");
}

// Saves the capabilities dialog and the erase dialog over the simulated
// drives as PNGs, and the window with the drive list's drop-down open;
// VT_SCREENSHOT_CAPS, VT_SCREENSHOT_ERASE and VT_SCREENSHOT_DRIVES name where.
TEST_F(VantrelPanel, ScreenshotOfTheDeviceDialogs) {
    TwoDrives();
    WideDrive();
    Start();
    auto target = [&](const char* var, const char* name) {
        const char* path = std::getenv(var);
        return path && *path ? std::string(path) : tmp / name;
    };
    const std::string capsPng = target("VT_SCREENSHOT_CAPS", "caps.png");
    const std::string erasePng = target("VT_SCREENSHOT_ERASE", "erase.png");
    bool saved = false;
    auto modal = OnNextModal([&](QDialog* d) {
        saved = d->grab().save(QString::fromStdString(capsPng), "PNG");
        PressKey(d, Qt::Key_Escape);
    });
    QTest::mouseClick(form->ToolbarButton972, Qt::LeftButton);
    EXPECT_TRUE(saved) << capsPng;
    saved = false;
    Erase([&](TForm3& f) {
        saved = f.grab().save(QString::fromStdString(erasePng), "PNG");
        QTest::mouseClick(f.ToolbarButton972, Qt::LeftButton);
    });
    EXPECT_TRUE(saved) << erasePng;

    // The drop-down is a window of its own: drawn over the window's picture
    // where it stands, on a canvas that holds both.
    const std::string drivesPng = target("VT_SCREENSHOT_DRIVES", "drives.png");
    const QPixmap window = form->grab();
    form->cbDrives->showPopup();
    QWidget* popup = form->cbDrives->view()->window();
    ASSERT_TRUE(WaitUntil([&] { return popup->isVisible(); }, 5000));
    const QRect frame(form->mapToGlobal(QPoint(0, 0)), form->size());
    const QRect all = frame.united(popup->geometry());
    QPixmap canvas(all.size());
    canvas.fill(form->palette().color(QPalette::Window));
    {
        QPainter painter(&canvas);
        painter.drawPixmap(frame.topLeft() - all.topLeft(), window);
        painter.drawPixmap(popup->geometry().topLeft() - all.topLeft(), popup->grab());
    }
    form->cbDrives->hidePopup();
    EXPECT_TRUE(canvas.save(QString::fromStdString(drivesPng), "PNG")) << drivesPng;
    for (const std::string& png : {capsPng, erasePng, drivesPng})
        EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull()) << png;
}

// The simulated drives' layer beside the program, as the README tells a
// user to try the panel: the loader finds it, the layer reads its bus.
TEST_F(VantrelPanel, LayerBesideTheProgramListsItsBus) {
    const std::string layer = VT_SIM_ASPI_MODULE;
    w32::SetProgramFolderForTests(layer.substr(0, layer.rfind('/')));
    const vt_test::ScopedEnv busOfTheLayer("VT_SIM_ASPI_BUS", "drive 0:1 cd-writer cdrw;drive 0:2 cd-rom");
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(DeviceInfo());
    EXPECT_EQ(ASPILayerName, "WNASPI32.DLL");
    ASSERT_EQ(form->cbDrives->count(), 2);
    EXPECT_EQ(form->cbDrives->itemText(0), "0:1:0 VTSIM   CD-RW SIM-52    2.10");
    EXPECT_EQ(form->cbDrives->itemText(1).left(6), "0:2:0 ");
    EXPECT_EQ(Form2->Label1->text(), "  0:1:0 VTSIM   CD-RW SIM-52    2.10");
    EXPECT_TRUE(Form2->WriteCDRW->isChecked());
    // No /dev/srN stands for a simulated drive.
    EXPECT_EQ(form->lDrive->text(), "  Drive :");
    bool offered = false;
    Erase([&](TForm3& f) {
        offered = true;
        QTest::mouseClick(f.ToolbarButton972, Qt::LeftButton);
    });
    EXPECT_TRUE(offered) << "the CD-RW is erasable";
    EXPECT_TRUE(Boxes().empty());
}
