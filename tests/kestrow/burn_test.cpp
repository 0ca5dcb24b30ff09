// A real burn: the staging folder is written through xorriso into an image
// file, driven through the burn dialog, and read back by the image readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrow/BurnDialogDriver.h"
#include "kestrow/BurnerFixture.h"
#include "shell/QtTestApp.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using vt_test::PatternBytes;
using vt_test::TempDir;
using vt_test::WriteFile;

namespace {

using vt_test::DialogDriver;
using vt_test::Drive;

class BurnTest : public vt_test::BurnerFixture {
protected:
    void SetUp() override {
        vt_test::QtTestApp();
        BurnerFixture::SetUp();
    }
    void TearDown() override {
        BurnerFixture::TearDown();
        shell::SetCDBurnFactory(nullptr);
    }

    // One burn run to the target through the real service.
    int Run(const std::string& target, Drive how, const QString& label, DialogDriver** driverOut = nullptr) {
        shell::TXorrisoConfig config;
        config.cdromTable = dir / "no-table";
        config.target = target;
        factory = std::make_unique<shell::TXorrisoCDBurnFactory>(config);
        shell::SetCDBurnFactory(factory.get());
        burner = std::make_unique<TCDBurner>(&form);
        EXPECT_TRUE(burner->Equipped()) << burner->LastError();
        EXPECT_EQ(burner->BurnerDrive(), target);
        int result = 99;
        bool done = false;
        burner->OnBurnDone = [&](int r) {
            result = r;
            done = true;
        };
        for (const auto& f : listed) EXPECT_TRUE(burner->AddFile(f));
        driver = std::make_unique<DialogDriver>(how, label);
        if (driverOut) *driverOut = driver.get();
        burner->StartBurn();
        EXPECT_TRUE(dispatcher.PumpUntil([&] { return done; }, 100000));
        return result;
    }

    std::unique_ptr<shell::TXorrisoCDBurnFactory> factory;
    std::unique_ptr<DialogDriver> driver;
    std::vector<std::string> listed;
};

TEST_F(BurnTest, StagedTreeAndListedFilesArriveInTheImage) {
    // Names with blanks and pattern characters reach xorriso as they are.
    WriteFile(Area() + "a file.txt", std::string("hello"));
    WriteFile(Area() + ".hidden", PatternBytes(33, 1));
    WriteFile(Area() + "sub dir/b [1].bin", PatternBytes(5000, 2));
    WriteFile(Area() + "sub dir/deep/c.bin", PatternBytes(100000, 3));
    WriteFile(dir / "elsewhere/listed.bin", PatternBytes(2048, 4));
    listed = {dir / "elsewhere/listed.bin"};
    const std::string image = dir / "out.iso";

    DialogDriver* drv = nullptr;
    EXPECT_EQ(Run(image, Drive::Burn, QStringLiteral("KESTROW TEST"), &drv), 0) << burner->LastError();
    // The dialog showed what it burns, how much, and where to.
    EXPECT_TRUE(drv->Shows(QString::fromStdString("Files to burn: " + (dir / "data/CD Burning"))));
    EXPECT_TRUE(drv->Shows(QStringLiteral("Size: 0 MB (107086 bytes)")));
    EXPECT_TRUE(drv->Shows(QString::fromStdString("Recorder: " + image)));
    EXPECT_EQ(burner->LastError(), "");
    ASSERT_TRUE(fs::exists(image));
    EXPECT_TRUE(fs::exists(Area() + "listed.bin"));
    const auto d = vt_test::ReadIsoInfoDescriptor(image);
    EXPECT_EQ(d.volumeId, "KESTROW TEST");
    EXPECT_GT(d.jolietLevel, 0);
    // xorriso pads what it writes past the end of the volume; the readers
    // check the volume as its descriptor states it.
    ASSERT_GT(d.volumeSize, 0);
    ASSERT_LE(static_cast<uintmax_t>(d.volumeSize) * 2048, fs::file_size(image));
    fs::resize_file(image, static_cast<uintmax_t>(d.volumeSize) * 2048);
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckImageWithAllReaders(image, Area(), true)), "");
}

TEST_F(BurnTest, CancelAndFailureAreNotReportedAsSuccess) {
    WriteFile(Area() + "a.txt", std::string("a"));
    struct Case {
        std::string target;
        Drive how;
        int result;
        std::string reasonHas;
    };
    const std::vector<Case> cases = {
        {dir / "cancel.iso", Drive::CancelAtOnce, 2, "cancelled"},
        // The check before burning says plainly why the target won't open.
        {dir / "no/such/folder/out.iso", Drive::BurnThenCancel, 1, "Cannot create"},
    };
    for (const auto& c : cases) {
        DialogDriver* drv = nullptr;
        EXPECT_EQ(Run(c.target, c.how, QStringLiteral("X"), &drv), c.result);
        EXPECT_NE(burner->LastError().find(c.reasonHas), std::string::npos) << burner->LastError();
        EXPECT_TRUE(drv->seen);
        EXPECT_FALSE(fs::exists(c.target));
    }
    // xorriso's own failure text: a target that is not an image.
    WriteFile(dir / "notiso.bin", PatternBytes(4096, 5));
    EXPECT_EQ(Run(dir / "notiso.bin", Drive::Burn, QStringLiteral("X")), 1);
    EXPECT_NE(burner->LastError().find("xorriso"), std::string::npos) << burner->LastError();
}

}  // namespace
