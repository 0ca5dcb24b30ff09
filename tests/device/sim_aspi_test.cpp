// The ASPI side of the simulated bus: the in-process transport and the
// loadable WNASPI32.DLL answer request blocks with ASPI's statuses.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "CDR/tnASPI.h"
#include "Requests.h"
#include "support/TempDir.h"
#include "support/sim/InProcessAspi.h"
#include "support/sim/SimBus.h"

namespace {

using namespace sim;

// Wraps fake::ExecRequest for logical unit 0. In these tests, flags 0x48 read into the buffer,
// 0x40 move no data, and 0x58 is refused as both directions.
SRB_ExecSCSICmd Exec(uint8_t ha, uint8_t target, std::initializer_list<uint8_t> cdb, uint8_t flags,
                     uint8_t* buffer, uint32_t length) {
    return fake::ExecRequest(ha, target, 0, cdb, flags, buffer, length);
}

class SimAspi : public ::testing::Test {
protected:
    // Two adapters with a single drive, at adapter 0 target 1, holding a blank CD-R. Adapter 1
    // stays empty.
    SimAspi() : bus_(2) {
        drive_ = &bus_.Attach(0, 1);
        drive_->Insert(Disc::Blank(profile::kCdR), false);
    }
    SimBus bus_;
    MmcDrive* drive_;
};

TEST_F(SimAspi, HostAdapterInquiryAndDeviceType) {
    InProcessAspi aspi(bus_);
    // The support info is checked while the in-process transport is installed; the test compares
    // the returned value as a whole.
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0102u);
    SRB_HAInquiry ha{};
    ha.SRB_Cmd = SC_HA_INQUIRY;
    ha.SRB_HaId = 1;
    EXPECT_EQ(SendASPI32Command(&ha), SS_COMP);
    EXPECT_EQ(ha.SRB_Status, SS_COMP);
    // HA_Count follows the bus's two adapters. SRB_HaId 2 is one past the last adapter and is
    // refused.
    EXPECT_EQ(ha.HA_Count, 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(ha.HA_ManagerId), "VTSIM ASPI32");
    EXPECT_STREQ(reinterpret_cast<const char*>(ha.HA_Identifier), "SIM ADAPTER 1");
    ha.SRB_HaId = 2;
    EXPECT_EQ(SendASPI32Command(&ha), SS_INVALID_HA);

    // The zeroed block addresses adapter 0. Target 1 has a type 5 drive, and target 2 has nothing.
    // HaId 9 is refused as an adapter before the target is looked at.
    SRB_GDEVBlock dev{};
    dev.SRB_Cmd = SC_GET_DEV_TYPE;
    dev.SRB_Target = 1;
    EXPECT_EQ(SendASPI32Command(&dev), SS_COMP);
    EXPECT_EQ(dev.SRB_DeviceType, 5);
    dev.SRB_Target = 2;
    EXPECT_EQ(SendASPI32Command(&dev), SS_NO_DEVICE);
    dev.SRB_HaId = 9;
    EXPECT_EQ(SendASPI32Command(&dev), SS_INVALID_HA);

    // Only the first byte, the command code, is set, and it is not a known command. A null block
    // is refused as an invalid block, not as an unknown command.
    uint8_t unknown[16] = {0x7F};
    EXPECT_EQ(SendASPI32Command(unknown), SS_INVALID_CMD);
    EXPECT_EQ(SendASPI32Command(nullptr), SS_INVALID_SRB);
}

TEST_F(SimAspi, ExecuteStatusesAndSenseArea) {
    InProcessAspi aspi(bus_);
    uint8_t buffer[128] = {};
    struct Case {
        const char* what;
        SRB_ExecSCSICmd srb;
        uint8_t status;
        uint8_t targStat;
    };
    Case cases[] = {
        {"inquiry", Exec(0, 1, {0x12, 0, 0, 0, 128, 0}, 0x48, buffer, 128), SS_COMP, 0x00},
        {"check condition", Exec(0, 1, {0x5E, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x40, nullptr, 0), SS_ERR, 0x02},
        {"empty target", Exec(0, 2, {0x12, 0, 0, 0, 128, 0}, 0x48, buffer, 128), SS_NO_DEVICE, 0},
        {"empty adapter", Exec(1, 1, {0x12, 0, 0, 0, 128, 0}, 0x48, buffer, 128), SS_NO_DEVICE, 0},
        {"no such adapter", Exec(5, 1, {0x12, 0, 0, 0, 128, 0}, 0x48, buffer, 128), SS_INVALID_HA, 0},
        {"length without buffer", Exec(0, 1, {0x12, 0, 0, 0, 128, 0}, 0x48, nullptr, 128), SS_INVALID_SRB, 0},
        {"both directions", Exec(0, 1, {0x12, 0, 0, 0, 128, 0}, 0x58, buffer, 128), SS_INVALID_SRB, 0},
        {"length 0 reading", Exec(0, 1, {0x12, 0, 0, 0, 128, 0}, 0x48, buffer, 0), SS_COMP, 0x00},
    };
    // In every case the return value and SRB_Status must agree, and SRB_HaStat stays 0.
    for (Case& c : cases) {
        EXPECT_EQ(SendASPI32Command(&c.srb), c.status) << c.what;
        EXPECT_EQ(c.srb.SRB_Status, c.status) << c.what;
        EXPECT_EQ(c.srb.SRB_TargStat, c.targStat) << c.what;
        EXPECT_EQ(c.srb.SRB_HaStat, 0) << c.what;
    }
    // Byte 0 from the first inquiry, peripheral type 5. The later cases that offered this buffer
    // moved nothing into it.
    EXPECT_EQ(buffer[0], 0x05);
    // The refused opcode leaves fixed-format sense with key 5 and ASC 20h in the block's sense
    // area.
    const SRB_ExecSCSICmd& failed = cases[1].srb;
    EXPECT_EQ(failed.SenseArea[0], 0x70);
    EXPECT_EQ(failed.SenseArea[2], 0x05);
    EXPECT_EQ(failed.SenseArea[12], 0x20);

    // One injected BUSY gives SS_ERR with target status 08h and no sense bytes.
    drive_->InjectBusy(1);
    SRB_ExecSCSICmd busy = Exec(0, 1, {0, 0, 0, 0, 0, 0}, 0x40, nullptr, 0);
    EXPECT_EQ(SendASPI32Command(&busy), SS_ERR);
    EXPECT_EQ(busy.SRB_TargStat, 0x08);
    EXPECT_EQ(busy.SenseArea[0], 0) << "no sense with BUSY";

    // A short sense length gets that much.
    SRB_ExecSCSICmd shortSense = Exec(0, 1, {0x5E, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x40, nullptr, 0);
    // With 4 bytes asked for, byte 2 (the key) is copied, but byte 12 (the ASC) stays 0.
    shortSense.SRB_SenseLen = 4;
    SendASPI32Command(&shortSense);
    EXPECT_EQ(shortSense.SenseArea[2], 0x05);
    EXPECT_EQ(shortSense.SenseArea[12], 0) << "beyond the sense length";
}

TEST_F(SimAspi, CompletionEventAndWithdrawnRequest) {
    InProcessAspi aspi(bus_);
    w32::HANDLE event = w32::CreateEventA(true, false);
    ASSERT_NE(event, nullptr);
    SRB_ExecSCSICmd tur = Exec(0, 1, {0, 0, 0, 0, 0, 0}, 0x40, nullptr, 0);
    tur.SRB_PostProc = event;
    // A completed request signals its event before SendASPI32Command returns. The event is reset
    // so that the next wait starts unsignalled.
    EXPECT_EQ(SendASPI32Command(&tur), SS_COMP);
    EXPECT_EQ(w32::WaitForSingleObject(event, 0), w32::WAIT_OBJECT_0);
    w32::ResetEvent(event);

    // The next request is held pending, so its event stays unsignalled through the 50 ms wait. The
    // abort withdraws it, sets SS_ABORTED and signals the event. A second abort has nothing to
    // withdraw.
    aspi.Adapter().HoldNext(1);
    SRB_ExecSCSICmd held = Exec(0, 1, {0, 0, 0, 0, 0, 0}, 0x40, nullptr, 0);
    held.SRB_PostProc = event;
    EXPECT_EQ(SendASPI32Command(&held), SS_PENDING);
    EXPECT_EQ(held.SRB_Status, SS_PENDING);
    EXPECT_EQ(w32::WaitForSingleObject(event, 50), w32::WAIT_TIMEOUT);
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_ToAbort = &held;
    EXPECT_EQ(SendASPI32Command(&abort), SS_COMP);
    EXPECT_EQ(held.SRB_Status, SS_ABORTED);
    EXPECT_EQ(w32::WaitForSingleObject(event, 0), w32::WAIT_OBJECT_0);
    EXPECT_EQ(SendASPI32Command(&abort), SS_ABORT_FAIL) << "nothing left to withdraw";
    // Count(0x00) is 1, from the first request only.
    EXPECT_EQ(drive_->Count(0x00), 1u) << "the held request never reached the drive";
    w32::CloseHandle(event);
}

TEST_F(SimAspi, InstallRestoresTheTransportGlobals) {
    ASSERT_FALSE(ASPILoaded);
    {
        // Installs the transport under a given layer name. The checks show that the object sets
        // ASPILoaded, ASPILayerName and SendASPI32Command for its lifetime, and that a second
        // instance at the same time throws.
        InProcessAspi aspi(bus_, "ASPI32  ");
        EXPECT_TRUE(ASPILoaded);
        EXPECT_EQ(ASPILayerName, "ASPI32  ");
        EXPECT_EQ(SendASPI32Command, &SimSendASPI32Command);
        EXPECT_THROW(InProcessAspi second(bus_), std::logic_error);
    }
    // After the scope ends, the globals are back to unloaded, empty and null. The simulated
    // support info then reports SS_NO_ADAPTERS in bits 8 to 15.
    EXPECT_FALSE(ASPILoaded);
    EXPECT_EQ(ASPILayerName, "");
    EXPECT_EQ(SendASPI32Command, nullptr);
    EXPECT_EQ(SimGetASPI32SupportInfo(), uint32_t(SS_NO_ADAPTERS) << 8);
}

TEST(SimAspiLayer, LoadableLayerServesTheConfiguredBus) {
    vt_test::TempDir dir;
    // The loadable module finds its bus through VT_SIM_ASPI_CONFIG, set here before dlopen. The
    // bus is two adapters and a write-once drive at 1:3, which answers inquiry with type 4 and a
    // product field starting at byte 16.
    vt_test::WriteFile(dir / "bus.txt", std::string("adapters 2\ndrive 1:3 worm cdr\n"));
    ASSERT_EQ(setenv("VT_SIM_ASPI_CONFIG", (dir / "bus.txt").c_str(), 1), 0);
    void* module = dlopen(VT_SIM_ASPI_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto info = reinterpret_cast<GetASPI32SupportInfoFn>(dlsym(module, "GetASPI32SupportInfo"));
    auto send = reinterpret_cast<SendASPI32CommandFn>(dlsym(module, "SendASPI32Command"));
    ASSERT_NE(info, nullptr);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(info(), 0x0102u);

    uint8_t buffer[128] = {};
    w32::HANDLE event = w32::CreateEventA(true, false);
    SRB_ExecSCSICmd inq = Exec(1, 3, {0x12, 0, 0, 0, 128, 0}, 0x48, buffer, 128);
    inq.SRB_PostProc = event;
    EXPECT_EQ(send(&inq), SS_COMP);
    EXPECT_EQ(buffer[0], 0x04);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 16, 10), "WORM SIM-1");
    EXPECT_EQ(w32::WaitForSingleObject(event, 0), w32::WAIT_OBJECT_0) << "signalled through the host";
    SRB_ExecSCSICmd none = Exec(1, 2, {0x12, 0, 0, 0, 128, 0}, 0x48, buffer, 128);
    EXPECT_EQ(send(&none), SS_NO_DEVICE);
    w32::CloseHandle(event);
    dlclose(module);
    // The variable is removed so that it does not reach later tests in the same process.
    unsetenv("VT_SIM_ASPI_CONFIG");
}

}  // namespace
