// TCDBurner over a scripted burning service and a real staging folder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrow/BurnerFixture.h"
#include "kestrow/FakeBurnService.h"
#include "runtime/Exceptions.h"
#include "support/TempDir.h"
#include "support/Undeletable.h"

namespace fs = std::filesystem;
using vt_test::PatternBytes;
using vt_test::ReadFile;
using vt_test::TempDir;
using vt_test::WriteFile;

namespace {

// Adds the scripted service, which as a member is registered as the burn factory before any test
// body runs and unregistered when the test object goes; results collects every OnBurnDone value in
// order.
class CDBurnerTest : public vt_test::BurnerFixture {
protected:
    // The new burner is built before the unique_ptr assignment destroys the previous one; the
    // handler also samples IsBurning from inside the callback.
    TCDBurner& Make() {
        burner = std::make_unique<TCDBurner>(&form);
        burner->OnBurnDone = [this](int r) {
            results.push_back(r);
            isBurningInHandler = burner->IsBurning();
        };
        return *burner;
    }
    bool WaitForResults(size_t n) {
        // Pumping the main-thread dispatcher is what lets a run's hand-back reach OnBurnDone;
        // without it results never grow and this returns false once the limit passes.
        return dispatcher.PumpUntil([&] { return results.size() >= n; }, 10000);
    }

    vt_test::FakeBurnService service;
    std::vector<int> results;
    // Starts true, so a test expecting false still fails when the handler never ran.
    bool isBurningInHandler = true;
};

TEST_F(CDBurnerTest, OwnerMustBeAForm) {
    rt::TComponent plain;
    // A null owner and a plain component that is not a form must both throw the same message.
    for (rt::TComponent* owner : {static_cast<rt::TComponent*>(nullptr), &plain}) {
        try {
            TCDBurner b(owner);
            FAIL() << "constructed without a form";
        } catch (const rt::Exception& e) {
            EXPECT_EQ(e.Message(), "Error: Component must be owned by TForm");
        }
    }
}

TEST_F(CDBurnerTest, ConstructionFindsStagingFolderAndRecorder) {
    struct Case {
        bool createFails;
        bool hasRecorder;
        bool equipped;
        std::string lastError;
        std::string drive;
    };
    // In the third case the text is a fixed prefix followed by the service's createError, here ":
    // class not registered". Without a recorder the drive stays empty.
    const std::vector<Case> cases = {
        {false, true, true, "", "/dev/sr0"},
        {false, false, false, "No CD Burner was found", ""},
        {true, true, false, "No XP Compatible CDR API present: class not registered", ""},
    };
    for (const auto& c : cases) {
        service.createFails = c.createFails;
        service.hasRecorder = c.hasRecorder;
        TCDBurner& b = Make();
        EXPECT_EQ(b.Equipped(), c.equipped);
        EXPECT_EQ(b.LastError(), c.lastError);
        EXPECT_EQ(b.BurnerDrive(), c.drive);
        EXPECT_EQ(b.BurnArea(), Area());
        EXPECT_FALSE(b.IsBurning());
        // The staging folder is made on construction whatever the recorder state.
        EXPECT_TRUE(fs::is_directory(Area()));
    }
}

TEST_F(CDBurnerTest, BurnSizeCountsStagedAndListedBytes) {
    TCDBurner& b = Make();
    EXPECT_EQ(b.BurnSize(), 0);
    WriteFile(Area() + "a.bin", PatternBytes(1000, 1));
    WriteFile(Area() + ".hidden", PatternBytes(7, 2));
    WriteFile(Area() + "sub/b.bin", PatternBytes(3000, 3));
    WriteFile(dir / "outside/huge.bin", PatternBytes(50000, 4));
    fs::create_directory_symlink(dir / "outside", Area() + "link");
    // 1000 + 7 + 3000 = 4007: the hidden file and the subfolder count, but the 50000 bytes reached
    // through the folder symlink do not.
    EXPECT_EQ(b.BurnSize(), 4007);

    WriteFile(dir / "src/one.bin", PatternBytes(100, 5));
    WriteFile(dir / "src/tree/two.bin", PatternBytes(200, 6));
    WriteFile(dir / "src/tree/deep/three.bin", PatternBytes(300, 7));
    // A missing file is refused and adds nothing to the size.
    EXPECT_FALSE(b.AddFile(dir / "src/missing.bin"));
    EXPECT_EQ(b.BurnSize(), 4007);
    EXPECT_TRUE(b.AddFile(dir / "src/one.bin"));
    EXPECT_TRUE(b.AddFolder(dir / "src/tree"));
    EXPECT_FALSE(b.AddFolder(dir / "src/one.bin"));
    // The listed file (100) and the listed folder's nested files (200 + 300) add 600; AddFolder
    // refuses a path that is a file.
    EXPECT_EQ(b.BurnSize(), 4007 + 600);
}

TEST_F(CDBurnerTest, ClearFilesEmptiesOnlyTheStagingFolder) {
    TCDBurner& b = Make();
    WriteFile(Area() + "a.bin", PatternBytes(10, 1));
    WriteFile(Area() + ".hidden", PatternBytes(10, 2));
    WriteFile(Area() + "sub/deeper/b.bin", PatternBytes(10, 3));
    WriteFile(dir / "outside/keep.bin", PatternBytes(10, 4));
    fs::create_directory_symlink(dir / "outside", Area() + "link");
    fs::create_symlink(dir / "outside/keep.bin", Area() + "filelink");
    WriteFile(dir / "src/listed.bin", PatternBytes(500, 5));
    // A listed file of 500 bytes, so a size of 0 afterwards shows the list was forgotten along
    // with the staged entries.
    ASSERT_TRUE(b.AddFile(dir / "src/listed.bin"));

    // Both symlinks go as links; their targets outside the folder survive.
    EXPECT_TRUE(b.ClearFiles());
    EXPECT_TRUE(fs::is_directory(Area()));
    EXPECT_TRUE(fs::is_empty(Area()));
    EXPECT_EQ(ReadFile(dir / "outside/keep.bin"), PatternBytes(10, 4));
    EXPECT_EQ(b.BurnSize(), 0);
    EXPECT_EQ(b.LastError(), "");
}

TEST_F(CDBurnerTest, ClearFilesCountsWhatStays) {
    struct Case {
        std::string stuck;   // relative to the staging folder
        std::string other;   // a deletable file elsewhere ("" none)
        std::string count;
    };
    // A stuck file at the top counts 1; one inside sub keeps sub as well, counting 2, while the
    // deletable file in another folder is still removed.
    const std::vector<Case> cases = {{"a.bin", "", "1"}, {"sub/a.bin", "other/b.bin", "2"}};
    for (const auto& c : cases) {
        TCDBurner& b = Make();
        WriteFile(Area() + c.stuck, PatternBytes(10, 1));
        if (!c.other.empty()) WriteFile(Area() + c.other, PatternBytes(10, 2));
        bool ok;
        {
            vt_test::Undeletable stuck(Area() + c.stuck);
            if (!stuck.ok()) {
                GTEST_SKIP() << "no way to make an undeletable file here";
            }
            ok = b.ClearFiles();
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(b.LastError(), "Could not delete " + c.count + " files/folders in burn area");
        if (!c.other.empty()) {
            EXPECT_FALSE(fs::exists(Area() + c.other));
        }
        // Once removable, an empty folder gives true and keeps the earlier text.
        ASSERT_TRUE(b.ClearFiles());
        // A second call on the already empty folder succeeds too, and LastError still holds the
        // count from the failed call.
        EXPECT_TRUE(b.ClearFiles());
        EXPECT_EQ(b.LastError(), "Could not delete " + c.count + " files/folders in burn area");
    }
}

TEST_F(CDBurnerTest, ClearFilesRefusesWithoutAFolder) {
    TCDBurner& b = Make();
    // Only the folder itself is removed, so ClearFiles meets a missing folder at a known path and
    // throws instead of returning false.
    fs::remove(Area());
    EXPECT_THROW(
        {
            try {
                b.ClearFiles();
            } catch (const rt::Exception& e) {
                EXPECT_EQ(e.Message(), "ASSERT FAILED:  Folder not Found");
                // Rethrown so EXPECT_THROW sees the exception after its message is checked.
                throw;
            }
        },
        rt::Exception);
    // A staging folder that could not be found leaves BurnArea empty.
    fs::remove_all(dir / "data");
    // A regular file where the staging folder belongs.
    WriteFile(dir / "data/CD Burning", std::string("not a folder"));
    TCDBurner& c = Make();
    EXPECT_EQ(c.BurnArea(), "");
    try {
        c.ClearFiles();
        FAIL() << "no exception";
    } catch (const rt::Exception& e) {
        EXPECT_EQ(e.Message(), "ASSERT FAILED:  Will not EmptyFolder without explicit path.");
    }
    // 12 is the length of "not a folder": the file was left untouched.
    EXPECT_EQ(ReadFile(dir / "data/CD Burning").size(), 12u);
}

TEST_F(CDBurnerTest, BurnRunCopiesListedFilesAndHandsBackOnTheMainThread) {
    // The fake service never shows a window: any distinct value will do.
    form.window = reinterpret_cast<shell::HWND>(&form);
    TCDBurner& b = Make();
    WriteFile(dir / "x/same.txt", std::string("first"));
    WriteFile(dir / "y/same.txt", std::string("second"));
    WriteFile(dir / "y/other.bin", PatternBytes(70000, 9));
    WriteFile(Area() + "present.txt", std::string("staged"));
    WriteFile(dir / "z/present.txt", std::string("listed"));
    // Two listed files share the name same.txt, and z/present.txt shares its name with a staged
    // file; the run copies listed files by name into the top of the staging folder.
    for (const char* p : {"x/same.txt", "y/same.txt", "y/other.bin", "z/present.txt"})
        ASSERT_TRUE(b.AddFile(dir / p));
    // sizeBefore counts the staged 6 bytes and all four listed files; after the run, the copies of
    // same.txt (5) and other.bin (70000) sit in the folder while the list still counts the
    // originals, giving the + 5 + 70000 at the end.
    const int64_t sizeBefore = b.BurnSize();
    b.StartBurn();
    // True straight after StartBurn, before any pumping.
    EXPECT_TRUE(b.IsBurning());
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(results, std::vector<int>{0});
    EXPECT_FALSE(isBurningInHandler);
    EXPECT_FALSE(b.IsBurning());
    EXPECT_EQ(service.burns(), 1);
    // Burn ran on a worker thread and was given the form's window handle as its owner.
    EXPECT_FALSE(service.burnedOnMainThread());
    EXPECT_EQ(service.lastOwner(), form.Handle());
    const auto same = ReadFile(Area() + "same.txt");
    // The first listed same.txt is the one that stays; the later file of that name does not
    // replace it, nor does z/present.txt replace the staged file.
    EXPECT_EQ(std::string(same.begin(), same.end()), "first");
    EXPECT_EQ(ReadFile(Area() + "other.bin"), PatternBytes(70000, 9));
    const auto present = ReadFile(Area() + "present.txt");
    EXPECT_EQ(std::string(present.begin(), present.end()), "staged");
    // The list outlives the run.
    EXPECT_EQ(b.BurnSize(), sizeBefore + 5 + 70000);
}

TEST_F(CDBurnerTest, SecondStartIsRefusedWhileTheFirstRuns) {
    TCDBurner& b = Make();
    // Hold keeps the first run inside Burn, so the second StartBurn meets a running burn; its -1
    // arrives synchronously, without pumping.
    service.Hold();
    b.StartBurn();
    b.StartBurn();
    EXPECT_EQ(results, std::vector<int>{-1});
    EXPECT_EQ(b.LastError(), "A burn is running already.");
    EXPECT_TRUE(b.IsBurning());
    // Emptying the staging folder is refused too, but the list is forgotten.
    WriteFile(Area() + "keep.txt", std::string("k"));
    EXPECT_FALSE(b.ClearFiles());
    EXPECT_EQ(b.LastError(), "Cannot delete staging files while burning!");
    EXPECT_TRUE(fs::exists(Area() + "keep.txt"));
    service.Release();
    ASSERT_TRUE(WaitForResults(2));
    // The held run's 0 arrives only after Release and pumping, behind the earlier -1.
    EXPECT_EQ(results, (std::vector<int>{-1, 0}));
    // A success does not clear the earlier text.
    EXPECT_EQ(b.LastError(), "Cannot delete staging files while burning!");
    // Another run can start after the hand-back.
    b.StartBurn();
    ASSERT_TRUE(WaitForResults(3));
    EXPECT_EQ(results.back(), 0);
    EXPECT_EQ(service.burns(), 2);
}

TEST_F(CDBurnerTest, StartFromTheDoneHandlerWhileTheLastRunWaitsInItsHandBack) {
    TCDBurner& b = Make();
    int starts = 0;
    // Replaces the handler Make installed, so isBurningInHandler is not updated in this test.
    b.OnBurnDone = [&](int r) {
        results.push_back(r);
        // The first run's thread still waits for this handler: starting the
        // next run here must not wait for that thread.
        if (starts++ == 0) b.StartBurn();
    };
    b.StartBurn();
    ASSERT_TRUE(WaitForResults(2));
    // Two 0 results show the nested start went through and finished.
    EXPECT_EQ(results, (std::vector<int>{0, 0}));
    EXPECT_EQ(service.burns(), 2);
}

TEST_F(CDBurnerTest, FailedOrCancelledBurnReportsItsReason) {
    struct Case {
        shell::HRESULT hr;
        std::string message;
        int result;
    };
    const std::vector<Case> cases = {
        {shell::E_FAIL, "xorriso failed: no disc", 1},
        {shell::E_CANCELLED, "The burn was cancelled.", 2},
    };
    // E_FAIL gives 1 and E_CANCELLED gives 2; in both the service's message becomes LastError as
    // it is.
    for (const auto& c : cases) {
        results.clear();
        service.burnResult = c.hr;
        service.burnMessage = c.message;
        TCDBurner& b = Make();
        b.StartBurn();
        ASSERT_TRUE(WaitForResults(1));
        EXPECT_EQ(results, std::vector<int>{c.result});
        EXPECT_EQ(b.LastError(), c.message);
        EXPECT_FALSE(b.IsBurning());
    }
}

TEST_F(CDBurnerTest, RefusedWithoutRecorderOrStagingFolder) {
    service.hasRecorder = false;
    TCDBurner& b = Make();
    // Refused synchronously with -1 when no recorder was found.
    b.StartBurn();
    EXPECT_EQ(results, std::vector<int>{-1});
    EXPECT_EQ(b.LastError(), "No CD burner is available.");
    // Without a handler nothing is visible.
    b.OnBurnDone = nullptr;
    // With no handler the refusal leaves no trace beyond IsBurning staying false.
    b.StartBurn();
    EXPECT_FALSE(b.IsBurning());

    // With the recorder but no staging folder: nothing is copied or burnt.
    results.clear();
    service.hasRecorder = true;
    fs::remove_all(Area());
    WriteFile(dir / "data/CD Burning", std::string("not a folder"));
    TCDBurner& c = Make();
    ASSERT_EQ(c.BurnArea(), "");
    WriteFile(dir / "src/f.txt", std::string("f"));
    ASSERT_TRUE(c.AddFile(dir / "src/f.txt"));
    // This refusal (1) comes through the dispatcher and needs pumping; the recorder is never asked
    // to burn, and the listed file shows up neither under dir nor as a relative name in the
    // working folder.
    c.StartBurn();
    ASSERT_TRUE(WaitForResults(1));
    EXPECT_EQ(results, std::vector<int>{1});
    EXPECT_NE(c.LastError().find("No staging folder"), std::string::npos);
    EXPECT_EQ(service.burns(), 0);
    EXPECT_FALSE(fs::exists(dir / "f.txt"));
    EXPECT_FALSE(fs::exists("f.txt"));
}

// A dispatcher that tells when a worker has queued a call and waits in it.
class WatchedDispatcher : public rt::TPumpedDispatcher {
public:
    // Waits until the first Queued call; queued_ is never reset, so later calls return at once.
    bool WaitForCall(int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return queued_; });
    }

protected:
    // The flag is set under the same lock WaitForCall's predicate reads it under.
    void Queued() override {
        std::lock_guard<std::mutex> lock(m_);
        queued_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool queued_ = false;
};

TEST_F(CDBurnerTest, FreedWhileARunWaitsForTheMainThread) {
    WatchedDispatcher watched;
    // The main dispatcher is swapped for the watched one, so this run's hand-back is queued there
    // and not on the fixture's dispatcher.
    rt::SetMainDispatcher(&watched);
    // However the test ends, the run is let go and joined before `watched` goes.
    struct LetGo {
        WatchedDispatcher& d;
        std::unique_ptr<TCDBurner>& b;
        // Shutdown comes before the reset so the run waiting on its hand-back is released before
        // the burner joins its thread; letGo is declared after watched and so is destroyed first.
        ~LetGo() {
            d.Shutdown();
            b.reset();
        }
    } letGo{watched, burner};

    TCDBurner& b = Make();
    b.StartBurn();
    // The run has burnt and waits for the hand-back, which is never pumped.
    ASSERT_TRUE(watched.WaitForCall(60000)) << "the run never reached its hand-back";
    // Exactly one call, the hand-back, is queued and never run.
    EXPECT_EQ(watched.Pending(), 1);
    EXPECT_EQ(service.burns(), 1);
    EXPECT_TRUE(b.IsBurning());
    // The dispatcher shuts down and the burner is freed without a deadlock.
    watched.Shutdown();
    burner.reset();
    // Nothing was pumped, so OnBurnDone never ran.
    EXPECT_TRUE(results.empty());
}

}  // namespace
