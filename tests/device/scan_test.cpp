// Bus scan and device selection against simulated drives on several adapters
// and targets, through the in-process ASPI transport and through the
// pass-through over the fake kernel.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CDR/tnDrvLib.h"
#include "CDR/tnSPTI.h"
#include "runtime/Exceptions.h"
#include "runtime/MessageBox.h"
#include "support/FakeSgKernel.h"
#include "support/sim/InProcessAspi.h"
#include "support/sim/SimBus.h"

using sim::Disc;
using sim::DriveModel;
namespace profile = sim::profile;

namespace {

// Records every box shown through rt::MessageBox while it lives.
class RecordedBoxes : public rt::IMessageBoxes {
public:
    // Installs itself as the box handler and keeps the previous one, which the destructor puts
    // back.
    RecordedBoxes() : previous_(rt::SetMessageBoxes(this)) {}
    ~RecordedBoxes() override { rt::SetMessageBoxes(previous_); }
    // Records "caption: text", with " (flags)" added when anything other than MB_OK was asked for,
    // and answers IDOK to every box.
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
        shown.push_back(caption + ": " + text + (flags == rt::MB_OK ? "" : " (flags)"));
        return rt::IDOK;
    }
    std::vector<std::string> shown;

private:
    rt::IMessageBoxes* previous_;
};

// Takes a model by value and replaces only its vendor, product and revision.
DriveModel Model(DriveModel m, std::string vendor, std::string product, std::string revision) {
    m.vendor = std::move(vendor);
    m.product = std::move(product);
    m.revision = std::move(revision);
    return m;
}

enum class Transport { Aspi, PassThrough };

// A bus of simulated drives behind one of the two transports. A drive at
// adapter A, target T is /dev/srN at A:0:T:0 for the pass-through.
class Rig {
public:
    explicit Rig(Transport t) : transport_(t) {}
    // The body runs before any member is destroyed. The in-process layer, and for the pass-through
    // the loaded layer, are released while the bus and fake kernel still exist.
    ~Rig() {
        aspi_.reset();
        if (transport_ == Transport::PassThrough) UnloadASPI();
    }

    sim::MmcDrive& Attach(int adapter, int target, DriveModel model) {
        sim::MmcDrive& d = bus.Attach(adapter, target, std::move(model));
        // Takes the next free sr number, so drives become sr0, sr1 and so on in attach order, each
        // at channel 0 and unit 0.
        const int n = static_cast<int>(kernel.sr.size());
        kernel.sr[n].drive = &d;
        kernel.sr[n].hctl = std::to_string(adapter) + ":0:" + std::to_string(target) + ":0";
        return d;
    }
    // Attaches the bus that most tests scan.
    void AttachStandardBus() {
        // Scanning this bus gives kStandardList: the disk, the qualified type and target 9 are
        // left out.
        Attach(0, 1, Model(DriveModel::CdWriter(), "VANTEST", "CD WRITER 9000", "1.00"));
        Attach(0, 3, Model(DriveModel::DvdWriter(), "VANTEST", "DVD WRITER 16X", "2.01"));
        Attach(1, 0, Model(DriveModel::WriteOnce(), "OLDCO", "WORM 650", "0.1"));
        Attach(1, 2, DriveModel::Disk());
        DriveModel qualified = DriveModel::CdRom();
        qualified.peripheralType = 0x25;  // a CD/DVD type with a qualifier
        Attach(1, 4, qualified);
        // The vendor's eight bytes contain a NUL, and the listing keeps it.
        Attach(2, 5, Model(DriveModel::CdRom(), std::string("NUL\0VEND", 8), "READER", "9"));
        Attach(2, 9, DriveModel::CdRom());  // beyond the targets scanned
    }
    void Load() {
        // ASPI installs the in-process layer over the bus. The pass-through goes through LoadASPI,
        // which finds the fake kernel that scoped installed.
        if (transport_ == Transport::Aspi)
            aspi_ = std::make_unique<sim::InProcessAspi>(bus);
        else
            ASSERT_TRUE(LoadASPI());
        ASSERT_TRUE(ASPILoaded);
    }

    // The first line a scan logs for each transport; AdapterLine gives the line logged for each
    // adapter.
    std::string LayerLine() const {
        return transport_ == Transport::Aspi ? ">>> WNASPI32.DLL" : ">>> ASPI32  ";
    }
    std::string AdapterLine(int ha) const {
        return transport_ == Transport::Aspi ? ">>> VTSIM ASPI32 (SIM ADAPTER " + std::to_string(ha) + ")"
                                             : ">>> System ASPI32   (ASPI " + std::to_string(ha) + ")";
    }

    fake::Kernel kernel;
    // Declared after kernel, so the kernel is built first and destroyed last.
    fake::ScopedKernel scoped{kernel};
    sim::SimBus bus{3};

private:
    Transport transport_;
    std::unique_ptr<sim::InProcessAspi> aspi_;
};

class Scan : public ::testing::TestWithParam<Transport> {
protected:
    Rig rig{GetParam()};
    rt::TLinesMemo memo;
    RecordedBoxes boxes;
};

// Each entry is "H:T:L " followed by vendor (8), product (16) and revision (4) as sent: 6 + 8 + 16
// + 4 = 34 characters. The write-once drive is listed with "(not supported)" appended.
const std::vector<std::string> kStandardList = {
    "0:1:0 VANTEST CD WRITER 9000  1.00",
    "0:3:0 VANTEST DVD WRITER 16X  2.01",
    "1:0:0 OLDCO   WORM 650        0.1  (not supported)",
    std::string("2:5:0 NUL\0VENDREADER          9   ", 34),
};

TEST_P(Scan, ListsEveryCdDvdAndWriteOnceDeviceAndKeepsTheSelection) {
    rig.AttachStandardBus();
    rig.Load();
    TSCSIDevice dev(nullptr);
    // The DVD writer refuses its next INQUIRY (0x12) once, with unit attention.
    rig.bus.Mmc(0, 3)->InjectSense(0x06, 0x29, 0x00, 1, 0x12);  // one refused INQUIRY: no trace
    dev.DebugWindow = &memo;
    ASSERT_TRUE(dev.HAInquiry(0));
    EXPECT_EQ(dev.AdapterCount, 3);
    // This selection, set before the scan, must survive it.
    dev.HaId = 2;
    dev.Target = 5;
    dev.Lun = 3;

    dev.ScanBus();
    std::vector<std::string> expected = kStandardList;
    // Over in-process ASPI the refused INQUIRY drops 0:3:0 from the list; over the pass-through it
    // is still listed.
    if (GetParam() == Transport::Aspi) expected.erase(expected.begin() + 1);  // its INQUIRY failed
    EXPECT_EQ(dev.DeviceList.Items(), expected);
    EXPECT_EQ(dev.DeviceList[0].size(), 34u);
    // The scan logs only the layer line and one line per adapter, with no command trace.
    EXPECT_EQ(memo.lines, (std::vector<std::string>{rig.LayerLine(), rig.AdapterLine(0), rig.AdapterLine(1),
                                                     rig.AdapterLine(2)}));
    EXPECT_EQ(dev.HaId, 2);
    EXPECT_EQ(dev.Target, 5);
    EXPECT_EQ(dev.Lun, 3);
    EXPECT_EQ(dev.LastError, "") << "targets without a device failed their INQUIRY";

    // A second scan empties the list first.
    dev.ScanBus();
    // The refusal was used up, and the list was emptied rather than added to, so the second scan
    // counts four.
    EXPECT_EQ(dev.DeviceList.Count(), 4);
}

// Made after Load, the device fills AdapterCount and the list by itself and selects nothing.
TEST_P(Scan, DeviceMadeWhileATransportIsLoadedScansAtOnce) {
    rig.AttachStandardBus();
    rig.Load();
    TSCSIDevice dev(nullptr);
    EXPECT_EQ(dev.AdapterCount, 3);
    EXPECT_EQ(dev.DeviceList.Items(), kStandardList);
    EXPECT_EQ(dev.HaId, 254);
}

TEST_P(Scan, InitializeAspiLoadsAndScans) {
    rig.AttachStandardBus();
    if (GetParam() == Transport::Aspi) rig.Load();  // the pass-through is what LoadASPI finds itself
    TSCSIDevice dev(nullptr);
    dev.DebugWindow = &memo;
    // InitializeASPI loads a transport when none is loaded and then scans; the first logged line
    // names the layer found.
    EXPECT_TRUE(dev.InitializeASPI());
    EXPECT_TRUE(dev.ASPIInitialized());
    EXPECT_EQ(dev.DeviceList.Items(), kStandardList);
    EXPECT_EQ(memo.lines.front(), rig.LayerLine());
    EXPECT_EQ(dev.HaId, 254) << "the scan selects nothing";
}

TEST_P(Scan, SetDeviceIdSelectsACdDvdOrWriteOnceDevice) {
    rig.AttachStandardBus();
    rig.Load();
    TSCSIDevice dev(nullptr);
    std::vector<rt::TObject*> changes;
    // The handler records its sender each time a selection succeeds.
    dev.OnDeviceChange = [&](rt::TObject* sender) { changes.push_back(sender); };

    // A full list entry selects 0:1:0, and DeviceID keeps the whole text given.
    dev.SetDeviceID(kStandardList[0]);
    EXPECT_EQ(dev.HaId, 0);
    EXPECT_EQ(dev.Target, 1);
    EXPECT_EQ(dev.Lun, 0);
    EXPECT_EQ(dev.DeviceID, kStandardList[0]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dev.InquiryData + 16), 16), "CD WRITER 9000  ");
    // Selecting also reads the inquiry data, the capabilities and a write speed above zero.
    EXPECT_EQ(dev.Capabilities & 0xC3, 0xC3) << "the capabilities were read: reads and writes CD-R and CD-RW";
    EXPECT_GT(dev.DeviceMaxWriteSpeed, 0);
    EXPECT_EQ(changes, std::vector<rt::TObject*>{&dev});

    dev.SetDeviceID("1:0:0");  // write-once: selected like the others
    EXPECT_EQ(dev.HaId, 1);
    EXPECT_EQ(dev.Target, 0);
    EXPECT_EQ(dev.DeviceID, "1:0:0");
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_P(Scan, SetDeviceIdTellsBadInputAndSelectsNothing) {
    rig.AttachStandardBus();
    rig.Load();
    TSCSIDevice dev(nullptr);
    int changes = 0;
    dev.OnDeviceChange = [&](rt::TObject*) { ++changes; };
    struct Case {
        const char* name;
        std::string id;
        std::vector<std::string> boxes;
    };
    // Each case changes three things: all three address fields go to 254, DeviceID becomes empty,
    // and no change event fires. The empty id shows no box. Ids under five characters get the
    // example box, and every other failure gets the device-type box.
    const Case cases[] = {
        {"empty", "", {}},
        {"short", "0:1", {"Invalid Device ID: Example: 0:1:0"}},
        {"four characters", "0:1:", {"Invalid Device ID: Example: 0:1:0"}},
        {"a disk", "1:2:0", {"Invalid Device ID: Not a CD/VD ROM/R/RW device"}},
        {"a qualified type", "1:4:0", {"Invalid Device ID: Not a CD/VD ROM/R/RW device"}},
        // INQUIRY fails: the reply of the drive selected before must not count.
        {"no device", "0:6:0", {"Invalid Device ID: Not a CD/VD ROM/R/RW device"}},
        {"another unit", "0:1:1", {"Invalid Device ID: Not a CD/VD ROM/R/RW device"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first re-selects a valid drive, so the reset to 254 comes from the bad id
        // alone.
        dev.SetDeviceID("0:1:0");
        ASSERT_EQ(dev.HaId, 0);
        boxes.shown.clear();
        changes = 0;
        dev.SetDeviceID(c.id);
        EXPECT_EQ(boxes.shown, c.boxes);
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(dev.HaId, 254);
        EXPECT_EQ(dev.Target, 254);
        EXPECT_EQ(dev.Lun, 254);
        EXPECT_EQ(dev.DeviceID, "");
    }
}

TEST_P(Scan, SetDeviceIdWithANonDigitRaisesAndKeepsTheSelection) {
    rig.AttachStandardBus();
    rig.Load();
    TSCSIDevice dev(nullptr);
    dev.SetDeviceID("0:3:0");
    // A non-digit in any of the three fields raises EConvertError quoting that character, and the
    // selection stays unchanged. Text after the third field does not stop "0:a:0 drive" failing on
    // 'a'.
    for (const auto& [id, text] : {std::pair{"x:1:0", "'x' is not a valid integer value"},
                                   std::pair{"0:a:0 drive", "'a' is not a valid integer value"},
                                   std::pair{"0:1:-", "'-' is not a valid integer value"},
                                   std::pair{" :1:0", "' ' is not a valid integer value"}}) {
        SCOPED_TRACE(id);
        try {
            dev.SetDeviceID(id);
            ADD_FAILURE() << "no conversion error";
        } catch (const rt::EConvertError& e) {
            EXPECT_EQ(e.Message(), text);
        }
        EXPECT_EQ(dev.HaId, 0);
        EXPECT_EQ(dev.Target, 3);
        EXPECT_EQ(dev.DeviceID, "0:3:0");
    }
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_P(Scan, PowerBurnDriveIsTheTrimmedProductExactly) {
    struct Case {
        std::string product;
        bool power;
    };
    // The products differ by case, by an extra character, by an inner blank, and by outer blanks,
    // a NUL and a tab.
    const Case cases[] = {
        {"CRX175E", true},  // sent with nine blanks after it
        {std::string(" \0CRX175E\t", 10), true},
        {"crx175e", false},
        {"CRX175E2", false},
        {"CRX 175E", false},
    };
    // Drive i sits at target i on adapter 0.
    for (size_t i = 0; i < std::size(cases); ++i)
        rig.Attach(0, int(i), Model(DriveModel::CdWriter(), "VTSIM", cases[i].product, "1.0"));
    rig.Load();
    TSCSIDevice dev(nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].product);
        dev.SetDeviceID("0:" + std::to_string(i) + ":0");
        EXPECT_EQ(dev.PowerBurnDrive, cases[i].power);
    }
    dev.SetDeviceID("0:0:0");
    ASSERT_TRUE(dev.PowerBurnDrive);
    dev.SetDeviceID("0:7:0");  // a failed selection keeps it
    EXPECT_TRUE(dev.PowerBurnDrive);
}

// Names the two instantiations after their transport.
INSTANTIATE_TEST_SUITE_P(BothTransports, Scan, ::testing::Values(Transport::Aspi, Transport::PassThrough),
                         [](const auto& info) { return info.param == Transport::Aspi ? "Aspi" : "PassThrough"; });

// ---- what only one transport shows ----

TEST(ScanAspi, FailedHostAdapterInquiryScansNothing) {
    // A bus with no adapters: the host-adapter inquiry fails, AdapterCount stays -1, and the scan
    // logs only the layer line.
    sim::SimBus bus(0);
    sim::InProcessAspi aspi(bus);
    TSCSIDevice dev(nullptr);
    rt::TLinesMemo memo;
    dev.DebugWindow = &memo;
    EXPECT_FALSE(dev.HAInquiry(0));
    EXPECT_EQ(dev.AdapterCount, -1);
    dev.ScanBus();
    EXPECT_EQ(dev.DeviceList.Count(), 0);
    EXPECT_EQ(memo.lines, std::vector<std::string>{">>> WNASPI32.DLL"});
}

// The host-adapter inquiry as the simulated layer answers it, with both
// identifiers filled to all 16 bytes.
uint32_t FullIdentifiers(void* srb) {
    // Passes each block to the simulated layer first. For a host-adapter inquiry it then
    // overwrites both identifiers with 16 bytes and no NUL.
    const uint32_t r = SimSendASPI32Command(srb);
    auto* b = static_cast<SRB_HAInquiry*>(srb);
    if (b->SRB_Cmd == SC_HA_INQUIRY) {
        std::memcpy(b->HA_ManagerId, "MANAGER-SIXTEEN!", 16);
        std::memcpy(b->HA_Identifier, "ADAPTER-SIXTEEN!", 16);
    }
    return r;
}

TEST(ScanAspi, IdentifiersWithoutANulAreTakenWhole) {
    sim::SimBus bus(1);
    sim::InProcessAspi aspi(bus);
    SendASPI32Command = FullIdentifiers;  // put back by aspi
    TSCSIDevice dev(nullptr);
    rt::TLinesMemo memo;
    dev.DebugWindow = &memo;
    dev.HAInquiry(0);
    dev.ScanBus();
    // The adapter line takes all 16 bytes of each identifier.
    EXPECT_EQ(memo.lines, (std::vector<std::string>{">>> WNASPI32.DLL", ">>> MANAGER-SIXTEEN! (ADAPTER-SIXTEEN!)"}));
}

TEST(ScanPassThrough, InitializeAspiWithoutAnyTransportScansNothing) {
    fake::Kernel kernel;  // no drive, and no layer to load
    fake::ScopedKernel scoped(kernel);
    TSCSIDevice dev(nullptr);
    rt::TLinesMemo memo;
    dev.DebugWindow = &memo;
    // With nothing to load, InitializeASPI fails, AdapterCount is 0 and nothing is logged;
    // UnloadASPI still runs at the end.
    EXPECT_FALSE(dev.InitializeASPI());
    EXPECT_FALSE(dev.ASPIInitialized());
    EXPECT_EQ(dev.AdapterCount, 0);
    EXPECT_EQ(dev.DeviceList.Count(), 0);
    EXPECT_TRUE(memo.lines.empty());
    UnloadASPI();
}

TEST(ScanPassThrough, DriveLetterIsTheLastLetterAtTheSelectedAddress) {
    fake::Kernel kernel;
    fake::ScopedKernel scoped(kernel);
    sim::MmcDrive drive(DriveModel::CdWriter());
    // sr0, sr1, sr3 and sr5 share one drive at different addresses. The letter of srN is 'D' + N:
    // sr0 is D:, sr3 is G: and sr5 is I:.
    for (const auto& [n, hctl] : {std::pair{0, "0:0:1:0"}, std::pair{1, "0:0:2:0"}, std::pair{3, "0:0:1:4"},
                                  std::pair{5, "7:0:1:0"}}) {
        kernel.sr[n].drive = &drive;
        kernel.sr[n].hctl = hctl;
    }
    // sr6 shares sr0's address, so only its failure to open keeps it from being the last match.
    kernel.sr[6].drive = &drive;
    kernel.sr[6].hctl = "0:0:1:0";
    kernel.sr[6].openReadWrite = kernel.sr[6].openReadOnly = false;  // can't be opened: skipped
    TSCSIDevice dev(nullptr);
    dev.HaId = 0;
    dev.Target = 1;
    EXPECT_EQ(dev.GetDriveLetter(), 'G') << "D: and G: match (the unit is not compared); G: comes later";
    // With read-write refused, sr3 still matches through its read-only open.
    kernel.sr[3].openReadWrite = false;  // read-only will do
    EXPECT_EQ(dev.GetDriveLetter(), 'G');
    // With neither idlun nor the sysfs link, sr3 has no address, so the last match is sr0, D:.
    kernel.sr[3].idlun = false;
    kernel.sr[3].sysfsLink = false;  // no address: skipped
    EXPECT_EQ(dev.GetDriveLetter(), 'D');
    // Only sr1 is at target 2, so the letter is E:.
    dev.Target = 2;
    EXPECT_EQ(dev.GetDriveLetter(), 'E');
    dev.HaId = 1;  // port 1 is host 7
    dev.Target = 1;
    EXPECT_EQ(dev.GetDriveLetter(), 'I');
    // No device has target 5, so no letter comes back.
    dev.Target = 5;
    EXPECT_EQ(dev.GetDriveLetter(), '\0');
    EXPECT_TRUE(kernel.open.empty()) << "every handle is closed";
}

}  // namespace
