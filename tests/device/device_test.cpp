// The device component: its start state and its debug log.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "CDR/tnDrvLib.h"
#include "runtime/Memo.h"
#include "runtime/Threads.h"

namespace {

// Later commands index these buffers by byte: their sizes and types are fixed.
template <typename T>
using Field = std::remove_cvref_t<T>;
// Field removes const, volatile and reference, so each assert checks the member's declared type
// exactly.
static_assert(std::is_same_v<Field<decltype(TSCSIDevice::HaId)>, uint8_t>);
static_assert(std::is_same_v<Field<decltype(TSCSIDevice::Target)>, uint8_t>);
static_assert(std::is_same_v<Field<decltype(TSCSIDevice::Lun)>, uint8_t>);
static_assert(std::is_same_v<Field<decltype(TSCSIDevice::AdapterCount)>, int8_t>);
// Fixed sizes keep byte offsets inside these buffers valid for the commands that index them.
static_assert(sizeof(TSCSIDevice::CapsPage) == 22);
static_assert(sizeof(TSCSIDevice::WriteParamsPage) == 54);
static_assert(sizeof(TSCSIDevice::InquiryData) == 131);
static_assert(sizeof(TSCSIDevice::TrackInfo) == 36);
static_assert(sizeof(TSCSIDevice::LastSense) == 33);
static_assert(std::is_same_v<Field<decltype(TSCSIDevice::Capabilities)>, uint16_t>);
static_assert(std::is_same_v<Field<decltype(TSCSIDevice::ReadSpeed)>, uint16_t>);
static_assert(std::is_same_v<Field<decltype(TSCSIDevice::WriteSpeed)>, uint16_t>);
static_assert(std::is_same_v<Field<decltype(TSCSIDevice::DeviceMaxWriteSpeed)>, uint16_t>);
static_assert(std::is_same_v<Field<decltype(TSCSIDevice::DeviceMaxReadSpeed)>, uint16_t>);
static_assert(std::is_same_v<Field<decltype(TSCSIDevice::DeviceBufferSize)>, uint32_t>);
static_assert(std::is_same_v<Field<decltype(TSCSIDevice::DeviceFreeBufferSize)>, uint32_t>);
static_assert(sizeof(SRB_HAInquiry) == 60);

TEST(Device, NewDeviceSelectsNothingAndSendsNothing) {
    // No transport is loaded before this test, so the constructor cannot reach any host adapter.
    ASSERT_FALSE(ASPILoaded);
    TSCSIDevice dev(nullptr);
    EXPECT_FALSE(dev.ASPIInitialized());
    // 254 in HaId, Target and Lun means no drive is selected. Builders fail on this value.
    EXPECT_EQ(dev.HaId, 254);
    EXPECT_EQ(dev.Target, 254);
    EXPECT_EQ(dev.Lun, 254);
    EXPECT_EQ(dev.AdapterCount, 0) << "no host-adapter inquiry without a transport";
    // DoDebug starts out true, but DebugLog ignores it. The next test shows this.
    EXPECT_TRUE(dev.DoDebug);
    EXPECT_FALSE(dev.Erasing);
    EXPECT_EQ(dev.DeviceList.Count(), 0);
    EXPECT_EQ(dev.LastError, "");
    EXPECT_EQ(dev.DeviceID, "");
    EXPECT_EQ(dev.Capabilities, 0);
    EXPECT_FALSE(dev.TargetBusy || dev.TestWrite || dev.UnderrunProtection ||
                 dev.FinalizeDisc || dev.PowerBurnDrive);
    EXPECT_EQ(dev.DebugWindow.get(), nullptr);
    for (uint8_t b : dev.InquiryData) EXPECT_EQ(b, 0);
    for (uint8_t b : dev.LastSense) EXPECT_EQ(b, 0);
}

TEST(Device, DebugLogAddsTheLineUnchangedOnlyWhileAMemoIsSet) {
    TSCSIDevice dev(nullptr);
    // With no memo attached, the line is dropped without any failure.
    dev.DebugLog(">>> nobody listens");  // no memo: dropped, no failure
    auto memo = std::make_unique<rt::TLinesMemo>();
    dev.DebugWindow = memo.get();
    dev.DebugLog(">>> first");
    dev.DoDebug = false;  // does not silence the log
    dev.DebugLog("  <<< as it stands \t");
    dev.DebugLog("");
    // Lines are stored exactly as given, including leading spaces, a trailing tab and an empty
    // line.
    EXPECT_EQ(memo->lines, (std::vector<std::string>{">>> first", "  <<< as it stands \t", ""}));
    dev.DebugWindow = nullptr;
    dev.DebugLog("dropped");
    EXPECT_EQ(memo->lines.size(), 3u);
    dev.DebugWindow = memo.get();
    memo.reset();  // the memo goes first
    // DebugWindow clears itself when its memo is destroyed, so the log after this line does not
    // touch freed memory.
    EXPECT_EQ(dev.DebugWindow.get(), nullptr);
    dev.DebugLog("after the memo is gone");
}

// A memo that notes which thread touched it.
class ThreadCheckingMemo : public rt::TMemo {
public:
    explicit ThreadCheckingMemo(std::atomic<int>* count) : count_(count) {}
    void AddLine(const std::string& line) override {
        // main_ records the thread that constructed the memo. Any AddLine call from another thread
        // sets offMain.
        if (std::this_thread::get_id() != main_) offMain = true;
        lines.push_back(line);
        // The counter lets a worker thread check that its line has landed before DebugLog
        // returned. The memo does not own it.
        ++*count_;
    }
    std::vector<std::string> lines;
    bool offMain = false;

private:
    std::thread::id main_ = std::this_thread::get_id();
    std::atomic<int>* count_;
};

class DeviceThreads : public ::testing::Test {
protected:
    void SetUp() override { rt::SetMainDispatcher(&dispatcher); }
    void TearDown() override {
        // The dispatcher is shut down before join, which lets a worker still blocked in DebugLog
        // return. Otherwise join could wait forever.
        dispatcher.Shutdown();
        if (worker.joinable()) worker.join();
        rt::SetMainDispatcher(nullptr);
    }
    rt::TPumpedDispatcher dispatcher;
    std::thread worker;
};

TEST_F(DeviceThreads, WorkerLinesReachTheMemoInOrderOnTheMainThread) {
    TSCSIDevice dev(nullptr);
    std::atomic<int> added{0};
    ThreadCheckingMemo memo(&added);
    dev.DebugWindow = &memo;
    constexpr int kLines = 200;
    std::atomic<int> returned{0};
    worker = std::thread([&] {
        for (int i = 0; i < kLines; ++i) {
            dev.DebugLog("w" + std::to_string(i));
            // The call waits until its line is in the memo.
            if (added.load() < i + 1) return;
            returned.store(i + 1);
        }
    });
    int mainLines = 0;
    ASSERT_TRUE(dispatcher.PumpUntil(
        [&] {
            // The main thread adds up to 20 of its own lines between worker lines. These must not
            // break the order of the worker's lines.
            if (mainLines < 20) dev.DebugLog("m" + std::to_string(mainLines++));
            return returned.load() == kLines;
        },
        30000));
    worker.join();
    EXPECT_FALSE(memo.offMain);
    std::vector<std::string> fromWorker;
    for (const auto& l : memo.lines)
        if (l[0] == 'w') fromWorker.push_back(l);
    ASSERT_EQ(fromWorker.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(fromWorker[i], "w" + std::to_string(i));
    // The memo holds every line exactly once: all worker lines plus the main thread's lines.
    EXPECT_EQ(memo.lines.size(), static_cast<size_t>(kLines + mainLines));
}

TEST_F(DeviceThreads, WorkerLogAfterTheMemoIsGoneWritesNothing) {
    TSCSIDevice dev(nullptr);
    std::atomic<int> added{0};
    auto memo = std::make_unique<ThreadCheckingMemo>(&added);
    dev.DebugWindow = memo.get();
    std::atomic<int> step{0};
    worker = std::thread([&] {
        dev.DebugLog("before");
        step.store(1);
        while (step.load() != 2) std::this_thread::yield();
        dev.DebugLog("after");  // the memo was destroyed meanwhile
        step.store(3);
    });
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return step.load() == 1; }, 30000));
    EXPECT_EQ(memo->lines, std::vector<std::string>{"before"});
    // The memo is destroyed while the worker waits. Its second line must then reach nothing.
    memo.reset();
    step.store(2);
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return step.load() == 3; }, 30000));
    // Only "before" was ever added.
    EXPECT_EQ(added.load(), 1);
}

TEST_F(DeviceThreads, WorkerLogIsDroppedOnceTheDispatcherIsShutDown) {
    TSCSIDevice dev(nullptr);
    std::atomic<int> added{0};
    ThreadCheckingMemo memo(&added);
    dev.DebugWindow = &memo;
    // Once the dispatcher is shut down, no main thread will take lines. DebugLog has to drop the
    // line and return rather than wait.
    dispatcher.Shutdown();
    worker = std::thread([&] { dev.DebugLog("refused"); });
    worker.join();  // returns without a main thread to take the line
    EXPECT_EQ(added.load(), 0);
}

}  // namespace
