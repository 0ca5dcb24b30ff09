// The transport loader, one scenario per process (see CMakeLists.txt): the
// search path and the layers in place are given by the test's entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "CDR/tnASPI.h"
#include "TinyDrive.h"
#include "support/FakeSgKernel.h"
#include "runtime/Exceptions.h"
#include "win32/Library.h"

namespace {

const std::string kLayers = VT_LAYER_ROOT;

// Each scenario names the folder that stands beside the program, runs with
// a kernel that has the given drives, and leaves everything as it was.
class AspiLoader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ASPILoaded) << "one scenario per process";
        w32::SetProgramFolderForTests(kLayers + "/empty");
    }
    void TearDown() override {
        UnloadASPI();
        w32::SetProgramFolderForTests("");
    }

    fake::Kernel kernel;
    fake::ScopedKernel scoped{kernel};
    fake::TinyDrive drive;
};

TEST_F(AspiLoader, LayerBesideTheProgramWinsOverTheSystemSearch) {
    w32::SetProgramFolderForTests(kLayers + "/beside");
    w32::SetErrorMode(0x0001);
    ASSERT_TRUE(LoadASPI());
    EXPECT_EQ(w32::GetErrorMode(), 0x0001u) << "the error mode is given back";
    EXPECT_EQ(ASPILayerName, "WNASPI32.DLL");
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0101u) << "the layer beside the program";
}

TEST_F(AspiLoader, SystemSearchWhenNoLayerBesideTheProgram) {
    ASSERT_TRUE(LoadASPI());
    EXPECT_EQ(ASPILayerName, "WNASPI32.DLL");
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0102u);
    SRB_HAInquiry srb{};
    EXPECT_EQ(SendASPI32Command(&srb), SS_COMP);
    EXPECT_EQ(srb.SRB_Status, SS_COMP);
}

TEST_F(AspiLoader, AlternativeLayerWhenNoAspiLayer) {
    ASSERT_TRUE(LoadASPI());
    EXPECT_EQ(ASPILayerName, "ASAPI.DLL");
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0104u);
}

TEST_F(AspiLoader, AspiLayerWinsOverTheAlternativeLayer) {
    ASSERT_TRUE(LoadASPI());
    EXPECT_EQ(ASPILayerName, "WNASPI32.DLL");
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0102u);
}

TEST_F(AspiLoader, LayerWithoutSendEntryRaisesAndLoadsNothing) {
    w32::SetProgramFolderForTests(kLayers + "/nosend");
    kernel.sr[0].drive = &drive;  // neither the other layer nor the pass-through steps in
    w32::SetErrorMode(0x0001);
    try {
        LoadASPI();
        FAIL() << "no assertion failure";
    } catch (const rt::EAssertionFailed& e) {
        EXPECT_TRUE(std::regex_match(e.Message(), std::regex(R"(Assertion failure \(tnASPI\.cpp, line \d+\))")))
            << e.Message();
    }
    EXPECT_EQ(w32::GetErrorMode(), 0x0001u);
    EXPECT_FALSE(ASPILoaded);
    EXPECT_EQ(ASPILayerName, "");
    EXPECT_EQ(SendASPI32Command, nullptr);
    EXPECT_EQ(GetASPI32SupportInfo, nullptr);
    EXPECT_TRUE(kernel.openFlags.empty()) << "no drive was probed";
}

TEST_F(AspiLoader, LayerReportingGarbageStillLoads) {
    // No adapters and a status code outside the table: the loader does not
    // judge the value; the layer's answers reach the caller as they are.
    w32::SetProgramFolderForTests(kLayers + "/garbage");
    ASSERT_TRUE(LoadASPI());
    EXPECT_EQ(GetASPI32SupportInfo(), 0x7700u);
    SRB_HAInquiry srb{};
    EXPECT_EQ(SendASPI32Command(&srb), 0x77u);
    EXPECT_EQ(srb.SRB_Status, 0x77);
}

TEST_F(AspiLoader, NoLayerAndNoDriveLoadsNothingNotEvenFromTheWorkingFolder) {
    // A layer planted in the working folder is never loaded.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((kLayers + "/beside").c_str()), 0);
    const bool loaded = LoadASPI();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(ASPILoaded);
    EXPECT_EQ(ASPILayerName, "");
}

TEST_F(AspiLoader, NoLayerButADriveLoadsThePassThrough) {
    kernel.sr[1].drive = &drive;  // E:
    ASSERT_TRUE(LoadASPI());
    EXPECT_EQ(ASPILayerName, "ASPI32  ");
    EXPECT_EQ(GetASPI32SupportInfo(), 0x0101u);
    SRB_GDEVBlock dev{};
    dev.SRB_Cmd = SC_GET_DEV_TYPE;
    EXPECT_EQ(SendASPI32Command(&dev), SS_COMP);
    EXPECT_EQ(dev.SRB_DeviceType, 5);
}

TEST_F(AspiLoader, SecondLoadKeepsThePassThrough) {
    kernel.sr[0].drive = &drive;
    ASSERT_TRUE(LoadASPI());
    const size_t opens = kernel.openFlags.size();
    EXPECT_TRUE(LoadASPI());
    EXPECT_TRUE(ASPILoaded);
    EXPECT_EQ(ASPILayerName, "ASPI32  ");
    EXPECT_EQ(kernel.openFlags.size(), opens) << "nothing is loaded or probed again";
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Flags = SRB_EVENT_NOTIFY;
    srb.SRB_CDBLen = 6;
    srb.SRB_SenseLen = SENSE_LEN;
    EXPECT_EQ(SendASPI32Command(&srb), SS_COMP) << "the drive still answers";
}

}  // namespace
