// The pass-through transport: the SG_IO translation of the drive functions
// and the emulation of the transport's entry points, against drives of the
// simulated kind behind a fake kernel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CDR/tnASPI.h"
#include "CDR/tnDrvLib.h"
#include "CDR/tnSPTI.h"
#include "Requests.h"
#include "TinyDrive.h"
#include "support/FakeSgKernel.h"
#include "win32/PassThrough.h"

namespace {

// Each test runs against fake::Kernel, installed by scoped for the fixture's lifetime;
// kernel.sr[n] is the nth optical device, and the fake records opens and SG_IO calls. TearDown
// calls SPTIDone so the adapter table that SPTIInit builds, and any handle it holds, does not
// reach the next test.
class PassThrough : public ::testing::Test {
protected:
    void TearDown() override { SPTIDone(); }

    // Builds an execute request with fake::ExecRequest and sends it; every test that uses Exec
    // also checks that the returned value equals the SRB_Status written into the request.
    SRB_ExecSCSICmd Exec(uint8_t ha, uint8_t target, uint8_t lun, std::initializer_list<uint8_t> cdb,
                         uint8_t flags, uint8_t* buf = nullptr, uint32_t len = 0) {
        SRB_ExecSCSICmd srb = fake::ExecRequest(ha, target, lun, cdb, flags, buf, len);
        const uint32_t result = SPTISendASPI32Command(&srb);
        EXPECT_EQ(result, srb.SRB_Status) << "the result is the status written";
        return srb;
    }
    SRB_ExecSCSICmd TestUnitReady(uint8_t ha = 0, uint8_t target = 0, uint8_t lun = 0) {
        return Exec(ha, target, lun, {0x00, 0, 0, 0, 0, 0}, SRB_EVENT_NOTIFY);
    }

    fake::Kernel kernel;
    // Declared after kernel, so kernel exists before scoped takes it and is destroyed only after
    // scoped.
    fake::ScopedKernel scoped{kernel};
    fake::TinyDrive drive;
    fake::TinyDrive other{"OTHER DRIVE"};
};

// ---- the drive functions ----

TEST_F(PassThrough, DriveLettersAreTheOpticalDrivesFromD) {
    // Only sr0 and sr2 are present: letters count from D, so D is sr0, E would be sr1 and has no
    // drive, F is sr2, and a lowercase letter is accepted.
    kernel.sr[0].drive = &drive;
    kernel.sr[2].drive = &drive;
    EXPECT_EQ(w32::GetDriveTypeA("D:\\"), w32::DRIVE_CDROM);
    EXPECT_EQ(w32::GetDriveTypeA("f:\\"), w32::DRIVE_CDROM);
    EXPECT_EQ(w32::GetDriveTypeA("E:\\"), w32::DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(w32::GetDriveTypeA("C:\\"), w32::DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(w32::GetDriveTypeA(""), w32::DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(w32::GetDriveTypeA(nullptr), w32::DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(w32::CreateFileA("\\\\.\\C:", w32::GENERIC_READ, 0, nullptr, w32::OPEN_EXISTING, 0, nullptr),
              w32::INVALID_HANDLE_VALUE);
    EXPECT_EQ(w32::CreateFileA("/dev/sr0", w32::GENERIC_READ, 0, nullptr, w32::OPEN_EXISTING, 0, nullptr),
              w32::INVALID_HANDLE_VALUE);
    EXPECT_TRUE(kernel.openFlags.empty());
}

TEST_F(PassThrough, SgIoCarriesTheRequestAndBringsBackStatusAndSense) {
    kernel.sr[0].drive = &drive;
    w32::HANDLE h = w32::CreateFileA("\\\\.\\D:", w32::GENERIC_READ | w32::GENERIC_WRITE, 0, nullptr,
                                     w32::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, w32::INVALID_HANDLE_VALUE);
    // Read and write access maps to O_RDWR, with O_NONBLOCK and O_CLOEXEC added.
    EXPECT_EQ(kernel.openFlags.back(), O_RDWR | O_NONBLOCK | O_CLOEXEC);

    // One buffer holds the request structure at its start and the sense at offset 48; 48 plus the
    // 32 sense bytes asked for ends exactly at 80.
    uint8_t buf[80] = {};
    auto& sptd = *reinterpret_cast<w32::SCSI_PASS_THROUGH_DIRECT*>(buf);
    sptd.Length = sizeof sptd;
    sptd.CdbLength = 10;
    sptd.SenseInfoLength = 32;
    sptd.DataIn = w32::SCSI_IOCTL_DATA_OUT;
    uint8_t data[8] = {};
    sptd.DataBuffer = data;
    sptd.DataTransferLength = sizeof data;
    // Seconds in the request become milliseconds in the SG_IO header.
    sptd.TimeOutValue = 7;
    sptd.SenseInfoOffset = 48;
    sptd.Cdb[0] = 0x2A;  // refused by the drive: CHECK CONDITION
    uint32_t returned = 0;
    ASSERT_TRUE(w32::DeviceIoControl(h, w32::IOCTL_SCSI_PASS_THROUGH_DIRECT, buf, sizeof buf, buf, sizeof buf,
                                     &returned, nullptr));
    const sg_io_hdr_t& hdr = kernel.sgCalls.back();
    EXPECT_EQ(hdr.interface_id, 'S');
    EXPECT_EQ(hdr.cmd_len, 10);
    EXPECT_EQ(hdr.dxfer_direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(hdr.dxfer_len, sizeof data);
    EXPECT_EQ(hdr.dxferp, data);
    EXPECT_EQ(hdr.timeout, 7000u);
    EXPECT_EQ(hdr.mx_sb_len, 32);
    EXPECT_EQ(drive.requests.back().cdb[0], 0x2A);
    // CHECK CONDITION comes back as status 0x02, and SenseInfoLength is lowered to the 18
    // fixed-format sense bytes the drive returned, which are copied to the offset given.
    EXPECT_EQ(sptd.ScsiStatus, 0x02);
    ASSERT_EQ(sptd.SenseInfoLength, 18);
    EXPECT_EQ(std::vector<uint8_t>(buf + 48, buf + 66), fake::FixedSense(0x05, 0x20, 0x00));

    // The address: H:C:T:L from sysfs, the port ranked among the drives' hosts.
    kernel.sr[0].hctl = "12:0:3:1";
    // Ports rank the distinct hosts of all drives: with hosts 12 and 40, host 12 is port 0; once
    // sr4 moves to host 3, host 12 is second and becomes port 1.
    kernel.sr[4].hctl = "40:0:0:0";
    w32::SCSI_ADDRESS a{};
    ASSERT_TRUE(w32::DeviceIoControl(h, w32::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof a, &returned, nullptr));
    EXPECT_EQ(a.Length, 8u);
    EXPECT_EQ(a.PortNumber, 0);
    EXPECT_EQ(a.TargetId, 3);
    EXPECT_EQ(a.Lun, 1);
    kernel.sr[4].hctl = "3:0:0:0";
    ASSERT_TRUE(w32::DeviceIoControl(h, w32::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof a, &returned, nullptr));
    EXPECT_EQ(a.PortNumber, 1);
    // Without sysfs the ioctl tells the address.
    kernel.sr[0].sysfsLink = false;
    kernel.sr[0].hctl = "5:0:2:0";
    ASSERT_TRUE(w32::DeviceIoControl(h, w32::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof a, &returned, nullptr));
    EXPECT_EQ(a.PortNumber, 1);  // hosts 3 and 5
    EXPECT_EQ(a.TargetId, 2);
    // With neither the sysfs link nor the id/lun ioctl there is no address, and the call fails.
    kernel.sr[0].idlun = false;
    EXPECT_FALSE(w32::DeviceIoControl(h, w32::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof a, &returned, nullptr));

    EXPECT_TRUE(w32::CloseHandle(h));
    // Closing the handle leaves no device open in the fake.
    EXPECT_TRUE(kernel.open.empty());
}

// Success only when the command came back from the drive; sense never
// passes the room the caller gave.
TEST_F(PassThrough, SgIoOutcomes) {
    // Each case changes sr0 in one way before the open; ok is the expected result of the call and
    // senseLen the SenseInfoLength expected after it.
    struct Case {
        const char* what;
        void (*set)(fake::SrDevice&);
        bool ok;
        uint8_t senseLen;
    };
    const Case cases[] = {
        {"check condition", [](fake::SrDevice&) {}, true, 16},
        {"ioctl fails", [](fake::SrDevice& d) { d.sgFails = true; }, false, 0},
        {"host status", [](fake::SrDevice& d) { d.hostStatus = 0x03; }, false, 0},
        {"driver timeout", [](fake::SrDevice& d) { d.driverStatus = 0x06; }, false, 0},
        {"sense overstated", [](fake::SrDevice& d) { d.overstateSense = true; }, true, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting sr0 to its defaults keeps one case's fault out of the next.
        kernel.sr[0] = {};
        kernel.sr[0].drive = &drive;
        c.set(kernel.sr[0]);
        w32::HANDLE h = w32::CreateFileA("\\\\.\\D:", w32::GENERIC_READ, 0, nullptr, w32::OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, w32::INVALID_HANDLE_VALUE);
        // Room for 16 sense bytes only, at the end of a 64-byte buffer.
        uint8_t buf[64 + 8];
        // The 0xEE fill at bytes 64 to 71 shows any write past the 64 bytes handed to the call.
        std::memset(buf, 0xEE, sizeof buf);
        w32::SCSI_PASS_THROUGH_DIRECT sptd{};
        sptd.Length = sizeof sptd;
        sptd.CdbLength = 6;
        // 32 sense bytes are asked for at offset 48, but 64 - 48 leaves only 16, so mx_sb_len is
        // 16 in every case and an overstated sense length is cut to 16 as well.
        sptd.SenseInfoLength = 32;
        sptd.DataIn = w32::SCSI_IOCTL_DATA_UNSPECIFIED;
        sptd.TimeOutValue = 120;
        sptd.SenseInfoOffset = 48;
        sptd.Cdb[0] = 0x1B;
        // The call reads and rewrites the buffer, so the structure goes in by copy and, when the
        // call succeeds, its answer is copied back out.
        std::memcpy(buf, &sptd, sizeof sptd);
        uint32_t returned = 0;
        const bool ok = w32::DeviceIoControl(h, w32::IOCTL_SCSI_PASS_THROUGH_DIRECT, buf, 64, buf, 64, &returned,
                                             nullptr);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            std::memcpy(&sptd, buf, sizeof sptd);
            EXPECT_EQ(sptd.ScsiStatus, 0x02);
            EXPECT_EQ(sptd.SenseInfoLength, c.senseLen);
        }
        EXPECT_EQ(kernel.sgCalls.back().mx_sb_len, 16);
        for (int i = 64; i < 72; ++i) EXPECT_EQ(buf[i], 0xEE) << "written past the buffer at " << i;
        w32::CloseHandle(h);
    }
}

// ---- the emulation ----

TEST_F(PassThrough, SupportInfoReportsNoAdaptersBeforeInitAndAfterDone) {
    kernel.sr[0].drive = &drive;
    // Before SPTIInit the support info reports no adapters; after it, the low byte counts
    // adapters, 1 here.
    EXPECT_EQ(SPTIGetASPI32SupportInfo(), 0xE800u);
    // SPTIInit returns the number of drives it found; a second call returns 0, as the table is
    // built only once until SPTIDone.
    EXPECT_EQ(SPTIInit(), 1);
    EXPECT_EQ(SPTIGetASPI32SupportInfo(), 0x0101u);
    EXPECT_EQ(SPTIInit(), 0) << "built once";
    SPTIDone();
    EXPECT_EQ(SPTIGetASPI32SupportInfo(), 0xE800u);
}

TEST_F(PassThrough, InquiryIsAnsweredFromTheTableWithExactly36Bytes) {
    kernel.sr[0].drive = &drive;
    ASSERT_EQ(SPTIInit(), 1);
    const size_t sent = kernel.sgCalls.size();
    // The probe in SPTIInit went out with SPTI_TIMEOUT_SECONDS in milliseconds and a 96-byte
    // transfer.
    EXPECT_EQ(kernel.sgCalls.back().timeout, SPTI_TIMEOUT_SECONDS * 1000);
    EXPECT_EQ(kernel.sgCalls.back().dxfer_len, 96u);
    uint8_t buf[128];
    // 0xAA marks the bytes left alone: exactly 36 are written, although both the CDB and the
    // buffer allow 128.
    std::memset(buf, 0xAA, sizeof buf);
    auto srb = Exec(0, 0, 0, {0x12, 0, 0, 0, 128, 0}, SRB_EVENT_NOTIFY | SRB_DIR_IN, buf, sizeof buf);
    EXPECT_EQ(srb.SRB_Status, SS_COMP);
    EXPECT_EQ(0, std::memcmp(buf, drive.inquiry, 36));
    for (int i = 36; i < 128; ++i) ASSERT_EQ(buf[i], 0xAA) << i;
    // No new SG_IO call is made: the answer comes from the data the probe stored.
    EXPECT_EQ(kernel.sgCalls.size(), sent) << "the drive is not asked";
    // A shorter buffer takes only what fits; none at all takes nothing.
    uint8_t small[8] = {};
    // Flags 0x48 are SRB_EVENT_NOTIFY | SRB_DIR_IN, as in the call above; with 8 bytes of room
    // only 8 are copied.
    EXPECT_EQ(Exec(0, 0, 0, {0x12, 0, 0, 0, 8, 0}, 0x48, small, sizeof small).SRB_Status, SS_COMP);
    EXPECT_EQ(0, std::memcmp(small, drive.inquiry, 8));
    EXPECT_EQ(Exec(0, 0, 0, {0x12, 0, 0, 0, 96, 0}, 0x48, nullptr, 96).SRB_Status, SS_COMP);
}

TEST_F(PassThrough, ProbeAsksOnceMoreAfterAUnitAttention) {
    // The first probe INQUIRY meets the unit attention and gets CHECK CONDITION, so the probe asks
    // again: the drive sees two requests, and the second answer is the one stored.
    drive.unitAttentions = 1;
    kernel.sr[0].drive = &drive;
    ASSERT_EQ(SPTIInit(), 1);
    EXPECT_EQ(drive.requests.size(), 2u);
    uint8_t buf[36] = {};
    Exec(0, 0, 0, {0x12, 0, 0, 0, 36, 0}, 0x48, buf, sizeof buf);
    EXPECT_EQ(0, std::memcmp(buf + 8, "VANTREL ", 8)) << "the good answer is kept";
}

TEST_F(PassThrough, ProbeFailuresLeaveTheDriveOut) {
    struct Case {
        const char* what;
        void (*set)(fake::SrDevice&);
    };
    // Each case breaks sr0 at one point of the probe: the open in both modes, the SG_IO call, or
    // both ways of finding the address.
    const Case cases[] = {
        {"cannot be opened", [](fake::SrDevice& d) { d.openReadWrite = d.openReadOnly = false; }},
        {"probe call fails", [](fake::SrDevice& d) { d.sgFails = true; }},
        {"no address", [](fake::SrDevice& d) { d.sysfsLink = d.idlun = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel.sr.clear();
        kernel.sr[0].drive = &drive;
        c.set(kernel.sr[0]);
        EXPECT_EQ(SPTIInit(), 0);
        EXPECT_EQ(TestUnitReady().SRB_Status, SS_NO_DEVICE);
        EXPECT_TRUE(kernel.open.empty()) << "probe handles are closed";
        // SPTIDone lets the next case's SPTIInit build the table anew.
        SPTIDone();
    }
}

TEST_F(PassThrough, OnlyDriveOnPortOneLeavesAdapterZeroEmpty) {
    kernel.sr[0].drive = &other;  // host 3 becomes port 0, but does not answer
    kernel.sr[0].hctl = "3:0:0:0";
    kernel.sr[0].sgFails = true;
    kernel.sr[1].drive = &drive;  // host 7, port 1
    kernel.sr[1].hctl = "7:0:1:0";
    // SPTIInit counts one drive, yet the support info gives two adapters, because ports come from
    // the ranked hosts of all devices, including host 3, which did not answer.
    ASSERT_EQ(SPTIInit(), 1);
    EXPECT_EQ(SPTIGetASPI32SupportInfo(), 0x0102u);

    SRB_HAInquiry ha{};
    ha.SRB_Cmd = SC_HA_INQUIRY;
    EXPECT_EQ(SPTISendASPI32Command(&ha), SS_COMP);
    EXPECT_EQ(ha.HA_Count, 2);
    EXPECT_EQ(ha.HA_SCSI_ID, 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ha.HA_ManagerId), 16), std::string("System ASPI32  \0", 16));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ha.HA_Identifier), 16), std::string("ASPI 0\0\0\0\0\0\0\0\0\0\0", 16));
    // Only the first eight bytes of the unique parameters are set; the remaining eight must be
    // zero.
    const uint8_t params[16] = {7, 0, 0, 8, 0x00, 0x00, 0xFF, 0x00};
    EXPECT_EQ(0, std::memcmp(ha.HA_Unique, params, 16));
    ha = {};
    ha.SRB_HaId = 2;
    // Adapter 2 is beyond the two: the result is SS_INVALID_HA, yet HA_Count is still written.
    EXPECT_EQ(SPTISendASPI32Command(&ha), SS_INVALID_HA);
    EXPECT_EQ(ha.HA_Count, 2);
    EXPECT_EQ(ha.HA_Identifier[0], 0) << "nothing else is written";

    // Adapter 0 answers for no target; the drive sits at port 1, target 1, taken from hctl
    // 7:0:1:0.
    for (uint8_t t = 0; t < 8; ++t) EXPECT_EQ(TestUnitReady(0, t).SRB_Status, SS_NO_DEVICE);
    EXPECT_EQ(TestUnitReady(1, 1).SRB_Status, SS_COMP);
    SRB_GDEVBlock dev{};
    dev.SRB_Cmd = SC_GET_DEV_TYPE;
    dev.SRB_HaId = 1;
    dev.SRB_Target = 1;
    EXPECT_EQ(SPTISendASPI32Command(&dev), SS_COMP);
    // Peripheral type 5 is the SCSI type of a CD/DVD device; 0x1F is returned where there is none.
    EXPECT_EQ(dev.SRB_DeviceType, 5);
    dev.SRB_HaId = 0;
    EXPECT_EQ(SPTISendASPI32Command(&dev), SS_NO_DEVICE);
    EXPECT_EQ(dev.SRB_DeviceType, 0x1F);
}

TEST_F(PassThrough, TwoLettersAtOneAddressGoToTheFirst) {
    kernel.sr[0].drive = &drive;
    kernel.sr[1].drive = &other;
    // Both devices keep the fake's default address and both are probed, so init counts two, but a
    // command to 0:0:0 goes to sr0.
    ASSERT_EQ(SPTIInit(), 2);
    EXPECT_EQ(TestUnitReady().SRB_Status, SS_COMP);
    EXPECT_EQ(drive.requests.back().cdb[0], 0x00);
    EXPECT_EQ(other.requests.size(), 1u) << "only its probe";
}

TEST_F(PassThrough, FlagsChooseTheDirectionAndTheTimeOutIsAlways120Seconds) {
    kernel.sr[0].drive = &drive;
    ASSERT_EQ(SPTIInit(), 1);
    struct Case {
        uint8_t flags;
        uint32_t len;
        int sg;
        sim::Dir dir;
    };
    // 0x08 sets the direction to in and 0x10 to out; 0x58, with both bits set, counts as in. A
    // zero length moves no data whatever the flags, and then the header carries no buffer.
    const Case cases[] = {
        {0x48, 16, SG_DXFER_FROM_DEV, sim::Dir::In},  {0x50, 16, SG_DXFER_TO_DEV, sim::Dir::Out},
        {0x40, 16, SG_DXFER_NONE, sim::Dir::None},    {0x58, 16, SG_DXFER_FROM_DEV, sim::Dir::In},
        {0x48, 0, SG_DXFER_NONE, sim::Dir::None},     {0x50, 0, SG_DXFER_NONE, sim::Dir::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " length " << c.len);
        uint8_t buf[16] = {};
        const auto srb = Exec(0, 0, 0, {0x00, 0, 0, 0, 0, 0}, c.flags, buf, c.len);
        EXPECT_EQ(srb.SRB_Status, SS_COMP);
        const sg_io_hdr_t& hdr = kernel.sgCalls.back();
        EXPECT_EQ(hdr.dxfer_direction, c.sg);
        const bool moves = c.sg != SG_DXFER_NONE;
        EXPECT_EQ(hdr.dxfer_len, moves ? c.len : 0u);
        EXPECT_EQ(hdr.dxferp, moves ? buf : nullptr);
        // Every request gets 120000 ms and 32 bytes of sense room, whatever its flags.
        EXPECT_EQ(hdr.timeout, 120000u);
        EXPECT_EQ(hdr.mx_sb_len, 32);
        EXPECT_EQ(drive.requests.back().dir, c.dir);
    }
}

// The pass-through ends each request inside the call: a device's command
// hands it the caller's own buffer, with no copy between.
TEST_F(PassThrough, DeviceCommandsGoOutWithTheCallersOwnBuffer) {
    kernel.sr[0].drive = &drive;
    ASSERT_EQ(SPTIInit(), 1);
    // Installs the SPTI entry points as the library's own and marks ASPI as loaded, so TSCSIDevice
    // calls go through the pass-through.
    ASPILoaded = true;
    GetASPI32SupportInfo = SPTIGetASPI32SupportInfo;
    SendASPI32Command = SPTISendASPI32Command;
    EXPECT_TRUE(TransportAnswersAtOnce());
    {
        // dev lives in an inner scope, so it is destroyed before UnloadASPI.
        TSCSIDevice dev(nullptr);
        dev.HaId = 0;
        dev.Target = 0;
        dev.Lun = 0;
        std::vector<uint8_t> in(2048), out(2048, 0x5A);
        // The drive refuses READ(10) with ILLEGAL REQUEST, invalid operation code, and LastError
        // carries that sense as text; the SG_IO header points at in itself.
        EXPECT_FALSE(dev.Read10(0, 1, in.data(), 2048));
        EXPECT_EQ(kernel.sgCalls.back().dxferp, in.data());
        EXPECT_EQ(dev.LastError, "ILLEGAL REQUEST (INVALID COMMAND OPERATION CODE)");
        EXPECT_FALSE(dev.Write10(0, 1, out.data(), 2048, SRB_EVENT_NOTIFY | SRB_DIR_OUT));
        EXPECT_EQ(kernel.sgCalls.back().dxferp, out.data());
        EXPECT_EQ(drive.requests.back().cdb[0], 0x2A);
    }
    UnloadASPI();
    // After UnloadASPI the transport no longer answers at once.
    EXPECT_FALSE(TransportAnswersAtOnce());
}

TEST_F(PassThrough, HandleIsOpenedAtTheFirstCommandAndKeptUntilDone) {
    kernel.sr[0].drive = &drive;
    ASSERT_EQ(SPTIInit(), 1);
    // Probe handles are closed after init; the first command opens one handle, the next two reuse
    // it, and SPTIDone closes it.
    EXPECT_TRUE(kernel.open.empty());
    const size_t opens = kernel.openFlags.size();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(TestUnitReady().SRB_Status, SS_COMP);
    EXPECT_EQ(kernel.openFlags.size(), opens + 1);
    EXPECT_EQ(kernel.open.size(), 1u);
    SPTIDone();
    EXPECT_TRUE(kernel.open.empty());
}

TEST_F(PassThrough, CheckConditionBringsBackTargetStatusAndSense) {
    kernel.sr[0].drive = &drive;
    ASSERT_EQ(SPTIInit(), 1);
    // Set after SPTIInit, so the unit attention meets the TEST UNIT READY rather than the probe.
    drive.unitAttentions = 1;
    auto srb = TestUnitReady();
    EXPECT_EQ(srb.SRB_Status, SS_ERR);
    EXPECT_EQ(srb.SRB_TargStat, 0x02);
    EXPECT_EQ(srb.SRB_HaStat, 0) << "never written";
    // The drive's 18 sense bytes are copied, and bytes 18 through SENSE_LEN stay zero.
    EXPECT_EQ(std::vector<uint8_t>(srb.SenseArea, srb.SenseArea + 18), fake::FixedSense(0x06, 0x28, 0x00));
    for (int i = 18; i < SENSE_LEN + 1; ++i) EXPECT_EQ(srb.SenseArea[i], 0);
}

TEST_F(PassThrough, ReadOnlyDriveKeepsItsEntryAndWritesFailWithTheDrivesSense) {
    kernel.sr[0].drive = &drive;
    // The read-write open is refused, so the probe falls back to read-only and the drive keeps its
    // entry; a write then fails with the drive's own ILLEGAL REQUEST sense, key 5 in byte 2.
    kernel.sr[0].openReadWrite = false;
    ASSERT_EQ(SPTIInit(), 1);
    EXPECT_EQ(kernel.openFlags[0], O_RDWR | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(kernel.openFlags[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    uint8_t data[2048] = {};
    auto srb = Exec(0, 0, 0, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0x50, data, sizeof data);
    EXPECT_EQ(srb.SRB_Status, SS_ERR);
    EXPECT_EQ(srb.SRB_TargStat, 0x02);
    EXPECT_EQ(srb.SenseArea[2], 0x05);
    // When the system itself refuses the command it still fails.
    kernel.sr[0].sgFails = true;
    EXPECT_EQ(Exec(0, 0, 0, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0x50, data, sizeof data).SRB_Status, SS_ERR);
}

TEST_F(PassThrough, BadRequestsGetTheirStatus) {
    kernel.sr[0].drive = &drive;
    ASSERT_EQ(SPTIInit(), 1);
    EXPECT_EQ(SPTISendASPI32Command(nullptr), SS_ERR);

    struct Case {
        const char* what;
        uint8_t cmd;
        uint8_t ha, target;
        uint8_t cdbLen;
        uint32_t result;
        uint8_t status;
    };
    // result is what the call returns and status what it leaves in SRB_Status; code 6 is the case
    // where they differ, returning SS_ERR while leaving SS_PENDING.
    const Case cases[] = {
        {"abort", SC_ABORT_SRB, 0, 0, 6, SS_ERR, SS_ERR},
        {"code 6", 6, 0, 0, 6, SS_ERR, SS_PENDING},
        {"unknown code", 0x55, 0, 0, 6, SS_ERR, SS_ERR},
        {"adapter beyond the table", SC_EXEC_SCSI_CMD, 200, 0, 6, SS_NO_DEVICE, SS_NO_DEVICE},
        {"target beyond the table", SC_EXEC_SCSI_CMD, 0, 9, 6, SS_NO_DEVICE, SS_NO_DEVICE},
        {"inquiry of a far adapter", SC_HA_INQUIRY, 255, 0, 6, SS_INVALID_HA, SS_INVALID_HA},
        {"no CDB", SC_EXEC_SCSI_CMD, 0, 0, 0, SS_ERR, SS_ERR},
        {"CDB longer than 16", SC_EXEC_SCSI_CMD, 0, 0, 40, SS_COMP, SS_COMP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SRB_ExecSCSICmd srb{};
        srb.SRB_Cmd = c.cmd;
        // 0x99 shows whether a status was written at all.
        srb.SRB_Status = 0x99;
        srb.SRB_HaId = c.ha;
        srb.SRB_Target = c.target;
        srb.SRB_SenseLen = SENSE_LEN;
        srb.SRB_CDBLen = c.cdbLen;
        srb.SRB_Flags = SRB_EVENT_NOTIFY;
        EXPECT_EQ(SPTISendASPI32Command(&srb), c.result);
        EXPECT_EQ(srb.SRB_Status, c.status);
    }
    // The 40-byte CDB case still completes, with its CDB cut to 16 bytes on the way out.
    EXPECT_EQ(kernel.sgCalls.back().cmd_len, 16) << "at most 16 CDB bytes go out";
}

TEST_F(PassThrough, OverstatedSenseStopsAtTheSenseArea) {
    kernel.sr[0].drive = &drive;
    kernel.sr[0].overstateSense = true;
    ASSERT_EQ(SPTIInit(), 1);
    drive.unitAttentions = 1;
    // The drive sends 60 sense bytes and the reported sense length is overstated; the copy still
    // fills SenseArea up to its last byte, SENSE_LEN - 1, and stops there.
    drive.senseLength = 60;
    auto srb = TestUnitReady();
    EXPECT_EQ(srb.SRB_Status, SS_ERR);
    EXPECT_EQ(srb.SenseArea[2], 0x06);
    EXPECT_EQ(srb.SenseArea[SENSE_LEN - 1], 0x5E) << "the sense area is filled";
    EXPECT_EQ(srb.SenseArea[SENSE_LEN], 0) << "and no further";
}

// Without a fake the drive functions ask the system itself.
TEST(RealPassThrough, DriveTypesFollowSysfs) {
    // No fake is installed: D, E and F map to sr0, sr1 and sr2, so each letter is optical exactly
    // when /sys/class/block/srN exists.
    for (char letter = 'D'; letter <= 'F'; ++letter) {
        const std::string root{letter, ':', '\\'};
        const bool present = access(("/sys/class/block/sr" + std::to_string(letter - 'D')).c_str(), F_OK) == 0;
        EXPECT_EQ(w32::GetDriveTypeA(root.c_str()), present ? w32::DRIVE_CDROM : w32::DRIVE_NO_ROOT_DIR) << root;
    }
}

}  // namespace
