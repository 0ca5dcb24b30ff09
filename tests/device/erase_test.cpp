// Disc erase against the simulated drive: BLANK, the thread that follows it,
// its progress and its end, and the readiness wait. Pauses go through the
// device's sleeper, so the erase's polls run at once, and move the device's
// clock on by what they would have taken.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "CDR/tnCDBC.h"
#include "DeviceHolder.h"
#include "DeviceOnSim.h"
#include "runtime/Threads.h"

using namespace device_test;
using sim::Disc;
using sim::DriveModel;
namespace profile = sim::profile;

namespace {

TEST(EraseArithmetic, ExpectedSecondsByDiscTypeAndBlankType) {
    struct Case {
        DiscType type;
        uint8_t blank;
        uint16_t seconds;
    };
    const Case cases[] = {
        {0, 1, 150}, {3, 1, 150}, {1, 0, 4500}, {3, 0, 4500}, {2, 2, 4500}, {3, 7, 4500},
        {4, 1, 600}, {9, 1, 600}, {12, 1, 600}, {5, 0, 4465}, {8, 0, 4465}, {9, 3, 8880}, {12, 6, 8880},
    };
    for (const Case& c : cases) EXPECT_EQ(EraseSeconds(c.type, c.blank), c.seconds) << int(c.type) << "/" << int(c.blank);
}

TEST(EraseArithmetic, ProgressRoundsHalvesToEven) {
    // A quick CD erase: 0, 1, 3, 4, 5, 7, ..., 100 after 75 pauses, 101 after 76.
    const int32_t quick[] = {0, 1, 3, 4, 5, 7};
    for (uint32_t n = 0; n < std::size(quick); ++n) EXPECT_EQ(EraseProgressAfter(n, 150), quick[n]) << n;
    EXPECT_EQ(EraseProgressAfter(75, 150), 100);
    EXPECT_EQ(EraseProgressAfter(76, 150), 101);
    // 8880 s: after 111 pauses 2.5 percent, after 333 pauses 7.5.
    EXPECT_EQ(EraseProgressAfter(111, 8880), 2);
    EXPECT_EQ(EraseProgressAfter(333, 8880), 8);
    EXPECT_EQ(EraseProgressAfter(112, 8880), 3);
    EXPECT_EQ(EraseProgressAfter(2400, 600), 800);
}

// ---- the erase on the simulated drive ----

struct Done {
    rt::TObject* sender = nullptr;
    bool withError = false;
    bool onMain = false;
    bool erasing = true;
};

sim::Result Ready() { return {}; }
sim::Result NotReady(uint8_t asc = 0x04, uint8_t ascq = 0x07) {
    return {sim::kStatusCheckCondition, sim::FixedSense(sim::kSenseNotReady, asc, ascq), 0};
}
sim::Result Sense(uint8_t key, uint8_t asc, uint8_t ascq) {
    return {sim::kStatusCheckCondition, sim::FixedSense(key, asc, ascq), 0};
}
sim::Result Busy() { return {sim::kStatusBusy, {}, 0}; }
sim::Result CheckCondition(std::vector<uint8_t> sense) { return {sim::kStatusCheckCondition, std::move(sense), 0}; }

class Erase : public ::testing::Test {
protected:
    Erase() {
        rt::SetMainThread();
        rt::SetMainDispatcher(&dispatcher);
    }
    ~Erase() override {
        // A thread still waiting for the main thread is released unrun, one
        // held at a pause goes on.
        dispatcher.Shutdown();
        Release();
        rig.reset();
        rt::SetMainDispatcher(nullptr);
    }

    void Make(DriveModel model, std::optional<Disc> disc) {
        rig.reset();  // one in-process transport at a time
        rig = std::make_unique<DeviceOnSim>(std::move(model), std::move(disc));
        dev().DebugWindow = &memo;
        dev().Sleeper = [this](int32_t ms) { Slept(ms); };
        dev().Clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs.load())); };
        dev().OnEraseDone = [this](rt::TObject* sender, bool withError) {
            done.push_back({sender, withError, std::this_thread::get_id() == main, dev().Erasing.load()});
            if (onDone) onDone();
        };
    }
    // A CD writer whose blank keeps the drive not ready for polls polls.
    void MakeCdWriter(int polls, uint16_t disc = profile::kCdRw) {
        DriveModel m = DriveModel::CdWriter();
        m.blankPolls = polls;
        Make(m, Disc::Blank(disc));
    }
    NotingDevice& dev() { return rig->dev; }
    sim::MmcDrive& drive() { return rig->drive; }

    // TEST UNIT READY answered from a script, one answer a call; past its
    // end the last answer again.
    void ScriptReadiness(std::vector<sim::Result> answers) {
        script = std::move(answers);
        drive().SetHandler(0x00, [this](const sim::Request&) {
            const size_t i = std::min(readyCalls.fetch_add(1), script.size() - 1);
            return script[i];
        });
    }

    bool PumpUntilDone(size_t n = 1) {
        return dispatcher.PumpUntil([&] { return done.size() >= n; }, 60000);
    }

    // The pauses: milliseconds on each thread, and the erase's progress at
    // each of its pauses.
    void Slept(int32_t ms) {
        clockMs += ms;
        std::unique_lock<std::mutex> lock(m);
        if (std::this_thread::get_id() == main) {
            mainPauses.push_back(ms);
            return;
        }
        erasePauses.push_back(ms);
        progress.push_back(dev().EraseThread()->Progress.load());
        if (atErasePause) atErasePause(erasePauses.size());
        held = erasePauses.size() == holdAt;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
    }
    size_t ErasePauses() {
        std::lock_guard<std::mutex> lock(m);
        return erasePauses.size();
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m);
        held = false;
        changed.notify_all();
    }
    std::vector<uint8_t> Opcodes() const {
        std::vector<uint8_t> ops;
        for (const Built& b : rig->dev.built) ops.push_back(b.cdb[0]);
        return ops;
    }

    const std::thread::id main = std::this_thread::get_id();
    rt::TPumpedDispatcher dispatcher;
    rt::TLinesMemo memo;
    std::unique_ptr<DeviceOnSim> rig;
    std::vector<Done> done;
    std::function<void()> onDone;
    std::vector<sim::Result> script;
    std::atomic<size_t> readyCalls{0};
    std::atomic<int64_t> clockMs{0};  // the device's clock

    std::mutex m;
    std::condition_variable changed;
    std::vector<int32_t> mainPauses, erasePauses, progress;
    size_t holdAt = 0;  // the erase's pause that waits for Release()
    bool held = false;
    std::function<void(size_t pause)> atErasePause;  // on the erase thread, at each of its pauses
};

TEST_F(Erase, QuickCdErasePollsUntilReadyAndEndsOnTheMainThread) {
    MakeCdWriter(80);
    holdAt = 1;  // look at the requests while the erase waits at its first pause
    ASSERT_TRUE(dev().EraseDisc(1));
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return ErasePauses() == holdAt; }, 60000));
    EXPECT_TRUE(dev().Erasing);
    EXPECT_EQ(dev().EraseThread()->EstimatedSeconds, 150);
    // Readied, loaded and started, speeds and write parameters set, ready
    // again, BLANK.
    const std::vector<uint8_t> ops = Opcodes();
    const auto blank = std::find(ops.begin(), ops.end(), 0xA1);
    ASSERT_NE(blank, ops.end());
    EXPECT_EQ(std::vector<uint8_t>(ops.begin(), ops.begin() + 5), (std::vector<uint8_t>{0x00, 0x1B, 0x46, 0x00, 0xBB}));
    EXPECT_EQ(dev().built[1].cdb[4], 0x03) << "load the disc and start";
    EXPECT_NE(std::find(ops.begin(), blank, 0x55), blank) << "write parameters sent";
    EXPECT_EQ(*(blank - 1), 0x00);
    EXPECT_EQ(blank + 1, ops.end());
    EXPECT_EQ(drive().Count(0x00), 3u + 2u) << "and the thread's first two questions";
    // BLANK with the immediate bit and the minimal blank type, 4800 s.
    const Built& b = dev().built[size_t(blank - ops.begin())];
    EXPECT_EQ(b.cdb, (std::vector<uint8_t>{0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b.flags, SRB_EVENT_NOTIFY);
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(b.timeout, 4800000);
    Release();

    onDone = [this] { EXPECT_FALSE(dev().EraseThread()->Finished()) << "the thread waits for its handler"; };
    ASSERT_TRUE(PumpUntilDone());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].sender, &dev());
    EXPECT_FALSE(done[0].withError);
    EXPECT_TRUE(done[0].onMain);
    EXPECT_FALSE(done[0].erasing) << "Erasing is False before the event";
    EXPECT_EQ(dev().EraseProgress(), 0);

    // 80 refused polls: the first question, then 79 more, each followed by a pause.
    ASSERT_EQ(progress.size(), 79u);
    EXPECT_EQ(std::vector<int32_t>(progress.begin(), progress.begin() + 6), (std::vector<int32_t>{0, 1, 3, 4, 5, 7}));
    EXPECT_EQ(progress[75], 100);
    EXPECT_EQ(progress[76], 101);
    EXPECT_EQ(erasePauses, std::vector<int32_t>(79, 2000));
    EXPECT_TRUE(mainPauses.empty());
    EXPECT_FALSE(drive().Blanking());
    dev().EraseThread();  // kept after its end
}

// A DVD writer that does not write DVD-RAM: its pages carry real write
// speeds.
DriveModel DvdWriterWithoutRam() {
    DriveModel m = DriveModel::DvdWriter();
    m.capabilities[3] &= uint8_t(~0x20);
    std::erase(m.writeProfiles, profile::kDvdRam);
    return m;
}

TEST_F(Erase, LogsTheDiscTypeAndTheSpeedInCdTerms) {
    struct Case {
        DriveModel model;
        uint16_t disc;
        uint16_t writeSpeed;
        const char* line;
    };
    const Case cases[] = {
        {DriveModel::CdWriter(), profile::kCdRw, 24, ">>> ERASING CD-RW AT 24X"},
        {DvdWriterWithoutRam(), profile::kDvdRwSequential, 24, ">>> ERASING DVD-RW SR AT 3X"},
        {DvdWriterWithoutRam(), profile::kDvdRwRestrictedOverwrite, 20, ">>> ERASING DVD-RW RO AT 2X"},  // 2.5
        {DvdWriterWithoutRam(), profile::kDvdRSequential, 16, ">>> ERASING DVD-R AT 2X"},
        {DvdWriterWithoutRam(), profile::kCdRw, 24, ">>> ERASING CD-RW AT 24X"},
        {DriveModel::CdWriter(), profile::kCdRw, 0, ">>> ERASING CD-RW AT 48X"},  // the drive's maximum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Make(c.model, Disc::Blank(c.disc));
        memo.lines.clear();
        dev().WriteSpeed = c.writeSpeed;
        const bool started = dev().EraseDisc(0);
        ASSERT_FALSE(memo.lines.empty());
        EXPECT_EQ(memo.lines[0], c.line);
        if (started) {
            ASSERT_TRUE(PumpUntilDone(done.size() + 1));
        }
    }
}

TEST_F(Erase, UnknownDiscTypeTakesTheCdDurations) {
    MakeCdWriter(3);
    // A current profile the system has no type for.
    drive().SetHandler(0x46, [](const sim::Request& r) {
        const uint8_t header[8] = {0, 0, 0, 4, 0, 0, 0x00, 0x41};
        const uint32_t n = std::min<uint32_t>(sizeof header, r.length);
        std::memcpy(r.data, header, n);
        return sim::Result{0, {}, n};
    });
    ASSERT_TRUE(dev().EraseDisc(1));
    EXPECT_EQ(memo.lines[0].rfind(">>> ERASING UNKNOWN AT ", 0), 0u) << memo.lines[0];
    EXPECT_EQ(dev().EraseThread()->EstimatedSeconds, 150);
    ASSERT_TRUE(PumpUntilDone());
}

TEST_F(Erase, ProgressIsReadOnTheMainThreadWhileTheEraseRuns) {
    MakeCdWriter(1000);
    holdAt = 11;  // progress 13 at the 11th pause (20 s of 150)
    ASSERT_TRUE(dev().EraseDisc(1));
    ASSERT_TRUE(dispatcher.PumpUntil([&] { return ErasePauses() == holdAt; }, 60000));
    EXPECT_TRUE(dev().Erasing);
    EXPECT_EQ(dev().EraseProgress(), 13);

    // The erase thread is the one sender: the device refuses the others.
    const size_t sent = drive().Record().size();
    const std::string id = dev().DeviceID;
    dev().SetDeviceID("0:1:0");
    EXPECT_FALSE(dev().IsDiscErasable());
    EXPECT_FALSE(dev().EraseDisc(0));
    EXPECT_EQ(drive().Record().size(), sent);
    EXPECT_EQ(dev().DeviceID, id);
    EXPECT_EQ(dev().HaId, 0);
    EXPECT_TRUE(done.empty());
    // Any other command of the main thread too (the speed list reads the
    // capabilities).
    EXPECT_FALSE(dev().TestUnitReady(5000));
    EXPECT_EQ(dev().GetMaxWriteSpeedX(), 0);
    EXPECT_EQ(drive().Record().size(), sent);
    EXPECT_TRUE(dev().DeviceReserved());

    Release();
    ASSERT_TRUE(PumpUntilDone());
    EXPECT_FALSE(done[0].withError);
    EXPECT_EQ(dev().EraseProgress(), 0);
    EXPECT_FALSE(dev().DeviceReserved());
    EXPECT_TRUE(dev().TestUnitReady(5000)) << "free again once the erase has ended";
}

TEST_F(Erase, DeviceOwnedByAnotherThreadRefusesAtOnceAndSendsNothing) {
    MakeCdWriter(3);
    memo.lines.clear();
    std::memset(DiscInfoBuffer, 0xA5, sizeof DiscInfoBuffer);
    const std::string id = dev().DeviceID;
    {
        DeviceHolder writer(dev());
        EXPECT_FALSE(dev().EraseDisc(1));
        EXPECT_FALSE(dev().IsDiscErasable());
        dev().SetDeviceID("0:2:0");
        EXPECT_TRUE(mainPauses.empty()) << "no readiness wait";
        EXPECT_FALSE(dev().Erasing);
        EXPECT_EQ(dev().EraseThread(), nullptr);
        EXPECT_EQ(dev().DeviceID, id);
        EXPECT_EQ(dev().HaId, 0);
        EXPECT_EQ(dev().Target, 1);
        EXPECT_EQ(DiscInfoBuffer[0], 0xA5);
    }
    EXPECT_TRUE(drive().Record().empty());
    EXPECT_TRUE(done.empty());
    EXPECT_TRUE(memo.lines.empty());
    // Free again: the erase runs.
    EXPECT_TRUE(dev().IsDiscErasable());
    ASSERT_TRUE(dev().EraseDisc(1));
    ASSERT_TRUE(PumpUntilDone());
    EXPECT_FALSE(done[0].withError);
}

TEST_F(Erase, BurnerGoingStopsItsEraseWithoutEvent) {
    MakeCdWriter(1000000);
    auto burner = std::make_unique<TTarnelBurner>(nullptr);
    burner->HaId = 0;
    burner->Target = 1;
    burner->Lun = 0;
    bool raised = false;
    burner->OnEraseDone = [&](rt::TObject*, bool) { raised = true; };
    ASSERT_TRUE(burner->EraseDisc(1));
    EXPECT_TRUE(burner->Erasing);
    burner.reset();  // would wait out 4800 s of polls if the stop were not heard
    dispatcher.Pump();
    EXPECT_FALSE(raised);
}

TEST_F(Erase, DriveReadyAtTheFirstPollEndsWithError) {
    MakeCdWriter(0);  // the simulated drive blanks at once
    ASSERT_TRUE(dev().EraseDisc(0));
    ASSERT_TRUE(PumpUntilDone());
    EXPECT_TRUE(done[0].withError);
    EXPECT_TRUE(done[0].onMain);
    EXPECT_FALSE(dev().Erasing);
    EXPECT_TRUE(erasePauses.empty());
}

TEST_F(Erase, FailedBlankRaisesTheEventOnTheCallingThreadAndStartsNothing) {
    MakeCdWriter(3, profile::kCdR);  // a CD-R can't be blanked
    EXPECT_FALSE(dev().EraseDisc(1));
    ASSERT_EQ(done.size(), 1u) << "raised before EraseDisc returns";
    EXPECT_TRUE(done[0].withError);
    EXPECT_TRUE(done[0].onMain);
    EXPECT_FALSE(done[0].erasing);
    EXPECT_EQ(dev().EraseThread(), nullptr);
    EXPECT_EQ(dev().EraseProgress(), 0);
    ASSERT_FALSE(memo.lines.empty());
    EXPECT_EQ(memo.lines.back().rfind("<<< BLANK", 0), 0u) << memo.lines.back();
}

// A device on which BLANK goes out while no drive is selected, so that the
// request is never sent and keeps status 0.
class UnsentBlankDevice : public NotingDevice {
protected:
    bool SendCommand(std::span<const uint8_t> Cdb, uint8_t Flags, uint8_t* Buffer, uint32_t BufLen,
                     int32_t Timeout) override {
        if (Cdb[0] != 0xA1) return NotingDevice::SendCommand(Cdb, Flags, Buffer, BufLen, Timeout);
        const uint8_t saved = HaId;
        HaId = 254;
        const bool ok = NotingDevice::SendCommand(Cdb, Flags, Buffer, BufLen, Timeout);
        HaId = saved;
        return ok;
    }
};

TEST_F(Erase, BlankThatWasNotSentHasFailed) {
    MakeCdWriter(3);
    UnsentBlankDevice unsent;
    unsent.HaId = 0;
    unsent.Target = 1;
    unsent.Lun = 0;
    std::vector<bool> errors;
    unsent.OnEraseDone = [&](rt::TObject*, bool withError) { errors.push_back(withError); };
    EXPECT_FALSE(unsent.EraseDisc(1));
    EXPECT_EQ(errors, std::vector<bool>{true});
    EXPECT_FALSE(unsent.Erasing);
    EXPECT_EQ(drive().Count(0xA1), 0u);
    EXPECT_EQ(unsent.EraseThread(), nullptr);
}

TEST_F(Erase, DriveNotReadyForBlankReturnsFalseWithoutEvent) {
    MakeCdWriter(3);
    // Ready for the first two questions, then never again.
    ScriptReadiness({Ready(), Ready(), NotReady(0x04, 0x01)});
    EXPECT_FALSE(dev().EraseDisc(1));
    EXPECT_FALSE(dev().Erasing);
    EXPECT_EQ(dev().EraseProgress(), 0);
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(drive().Count(0xA1), 0u);
    EXPECT_EQ(mainPauses, std::vector<int32_t>(91, 1000)) << "90 s asked every second";
    EXPECT_EQ(readyCalls.load(), 3u + 91u);
}

TEST_F(Erase, KeepsPollingThroughNotReadyUnitAttentionAndBusy) {
    MakeCdWriter(3);
    ScriptReadiness({Ready(), Ready(), Ready(), NotReady(), Sense(sim::kSenseUnitAttention, 0x28, 0), Busy(),
                     NotReady(0x04, 0x01), Ready()});
    ASSERT_TRUE(dev().EraseDisc(1));
    ASSERT_TRUE(PumpUntilDone());
    EXPECT_FALSE(done[0].withError);
    EXPECT_EQ(erasePauses.size(), 3u);
    EXPECT_EQ(readyCalls.load(), 8u);
}

// Stands between the device and the simulated drive: the erase thread's
// third question after BLANK (the one after its first pause), or with every
// set each of its questions, gets a transport's answer instead of the
// drive's. onAnswer runs first, on the erase thread.
class PollsAnsweredByTheTransport {
public:
    enum class Answer { AspiBusy, PassThroughError, NoEnd, LayerTimeOut };
    explicit PollsAnsweredByTheTransport(Answer answer, bool every = false, std::function<void()> onAnswer = {})
        : answer_(answer), every_(every), onAnswer_(std::move(onAnswer)), saved_(SendASPI32Command) {
        self() = this;
        SendASPI32Command = &Send;
    }
    PollsAnsweredByTheTransport(const PollsAnsweredByTheTransport&) = delete;
    PollsAnsweredByTheTransport& operator=(const PollsAnsweredByTheTransport&) = delete;
    ~PollsAnsweredByTheTransport() {
        SendASPI32Command = saved_;
        self() = nullptr;
    }

private:
    static PollsAnsweredByTheTransport*& self() {
        static PollsAnsweredByTheTransport* current = nullptr;
        return current;
    }
    static uint32_t Send(void* block) {
        PollsAnsweredByTheTransport& me = *self();
        const uint8_t cmd = static_cast<uint8_t*>(block)[0];
        if (cmd == SC_ABORT_SRB) {
            auto& abort = *static_cast<SRB_Abort*>(block);
            void* target = abort.SRB_ToAbort;  // packed: copied, not bound
            if (!target || target != me.held_) return me.saved_(block);
            // Withdrawn: ended at once, as a layer does.
            auto& held = *static_cast<SRB_ExecSCSICmd*>(target);
            me.held_ = nullptr;
            StoreSRBStatus(held.SRB_Status, SS_ABORTED);
            w32::SetEvent(held.SRB_PostProc);
            StoreSRBStatus(abort.SRB_Status, SS_COMP);
            return SS_COMP;
        }
        if (cmd == SC_EXEC_SCSI_CMD) {
            auto& srb = *static_cast<SRB_ExecSCSICmd*>(block);
            if (srb.CDBByte[0] == 0xA1) me.polls_ = 0;
            else if (srb.CDBByte[0] == 0x00 && me.polls_ >= 0 && (++me.polls_ == 3 || me.every_)) return me.Reply(srb);
        }
        return me.saved_(block);
    }
    uint32_t Reply(SRB_ExecSCSICmd& srb) {
        if (onAnswer_) onAnswer_();
        switch (answer_) {
        case Answer::AspiBusy:
            StoreSRBStatus(srb.SRB_Status, SS_ASPI_IS_BUSY);
            return SS_ASPI_IS_BUSY;
        case Answer::PassThroughError:  // the pass-through's call did not come back
            srb.SRB_HaStat = 0;
            srb.SRB_TargStat = 0;
            StoreSRBStatus(srb.SRB_Status, SS_ERR);
            return SS_ERR;
        case Answer::NoEnd:
            held_ = &srb;
            return SS_PENDING;
        case Answer::LayerTimeOut:  // the layer gave up on the drive itself
            srb.SRB_HaStat = 0x09;
            srb.SRB_TargStat = 0;
            StoreSRBStatus(srb.SRB_Status, SS_ERR);
            return SS_ERR;
        }
        return SS_PENDING;
    }

    const Answer answer_;
    const bool every_;
    const std::function<void()> onAnswer_;
    const SendASPI32CommandFn saved_;
    std::atomic<int> polls_{-1};  // TEST UNIT READY since BLANK
    void* held_ = nullptr;
};

TEST_F(Erase, PollsThroughWhatTheDriveCanOutgrowAndEndsOnlyOnAFailedBlank) {
    using Transport = PollsAnsweredByTheTransport::Answer;
    struct Case {
        const char* name;
        std::optional<sim::Result> drive;  // the drive's answer to the third question
        std::optional<Transport> transport;  // else the transport's
        const char* failedLine;  // the erase ends at once with this line
        const char* passedLine = nullptr;  // else it polls on and logs this line
    };
    const Case cases[] = {
        {"transport busy (E5h)", std::nullopt, Transport::AspiBusy, nullptr},
        {"not sent (E2h)", std::nullopt, std::nullopt, nullptr},
        {"timed out", std::nullopt, Transport::NoEnd, nullptr},
        {"pass-through error", std::nullopt, Transport::PassThroughError, nullptr},
        {"NO SENSE", Sense(sim::kSenseNoSense, 0, 0), std::nullopt, nullptr},
        {"check condition without sense data", sim::Result{sim::kStatusCheckCondition, {}, 0}, std::nullopt,
         nullptr},
        {"NOT READY", NotReady(0x04, 0x04), std::nullopt, nullptr},
        {"UNIT ATTENTION", Sense(sim::kSenseUnitAttention, 0x28, 0), std::nullopt, nullptr},
        {"BUSY target", Busy(), std::nullopt, nullptr},
        {"ABORTED COMMAND", Sense(sim::kSenseAbortedCommand, 0x4B, 0x00), std::nullopt, nullptr},
        {"NOT READY, descriptor format", CheckCondition(sim::DescriptorSense(sim::kSenseNotReady, 0x04, 0x07, 0x8000)),
         std::nullopt, nullptr},
        {"MEDIUM ERROR", Sense(sim::kSenseMediumError, 0x0C, 0x00), std::nullopt,
         ">>> ERASE FAILED (MEDIUM ERROR (WRITE ERROR))"},
        {"HARDWARE ERROR", Sense(0x4, 0x44, 0x00), std::nullopt,
         ">>> ERASE FAILED (HARDWARE ERROR (INTERNAL TARGET FAILURE))"},
        {"MEDIUM ERROR, descriptor format", CheckCondition(sim::DescriptorSense(sim::kSenseMediumError, 0x51, 0x01)),
         std::nullopt, ">>> ERASE FAILED (MEDIUM ERROR (ERASE FAILURE - INCOMPLETE ERASE OPERATION DETECTED))"},
        {"HARDWARE ERROR, descriptor format", CheckCondition(sim::DescriptorSense(0x4, 0x44, 0x00)), std::nullopt,
         ">>> ERASE FAILED (HARDWARE ERROR (INTERNAL TARGET FAILURE))"},
        // The blank ended after it was accepted: the drive's next answer says
        // so once, and the drive is ready after it. With the key NO SENSE or
        // RECOVERED ERROR it completed; with any other it failed.
        {"deferred RECOVERED ERROR",
         CheckCondition(sim::Deferred(sim::FixedSense(sim::kSenseRecoveredError, 0x0C, 0x01))), std::nullopt, nullptr,
         ">>> ERASE PASSED (RECOVERED ERROR (WRITE ERROR - RECOVERED WITH AUTO REALLOCATION))"},
        {"deferred RECOVERED ERROR, descriptor format",
         CheckCondition(sim::Deferred(sim::DescriptorSense(sim::kSenseRecoveredError, 0x0C, 0x01))), std::nullopt,
         nullptr, ">>> ERASE PASSED (RECOVERED ERROR (WRITE ERROR - RECOVERED WITH AUTO REALLOCATION))"},
        {"deferred NO SENSE", CheckCondition(sim::Deferred(sim::FixedSense(sim::kSenseNoSense, 0x00, 0x00))),
         std::nullopt, nullptr, ">>> ERASE PASSED (NO SENSE (NO ADDITIONAL SENSE INFORMATION))"},
        {"deferred ILLEGAL REQUEST",
         CheckCondition(sim::Deferred(sim::FixedSense(sim::kSenseIllegalRequest, 0x30, 0x05))), std::nullopt,
         ">>> ERASE FAILED (ILLEGAL REQUEST (CANNOT WRITE MEDIUM - INCOMPATIBLE FORMAT))"},
        {"deferred ABORTED COMMAND",
         CheckCondition(sim::Deferred(sim::FixedSense(sim::kSenseAbortedCommand, 0x4B, 0x00))), std::nullopt,
         ">>> ERASE FAILED (ABORTED COMMAND (DATA PHASE ERROR))"},
        {"deferred MEDIUM ERROR", CheckCondition(sim::Deferred(sim::FixedSense(sim::kSenseMediumError, 0x51, 0x00))),
         std::nullopt, ">>> ERASE FAILED (MEDIUM ERROR (ERASE FAILURE))"},
        {"deferred ILLEGAL REQUEST, descriptor format",
         CheckCondition(sim::Deferred(sim::DescriptorSense(sim::kSenseIllegalRequest, 0x24, 0x00))), std::nullopt,
         ">>> ERASE FAILED (ILLEGAL REQUEST (INVALID FIELD IN CDB))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeCdWriter(3);
        memo.lines.clear();
        done.clear();
        readyCalls = 0;
        {
            std::lock_guard<std::mutex> lock(m);
            erasePauses.clear();
            progress.clear();
        }
        // Ready for EraseDisc, then blanking at the first two questions.
        std::vector<sim::Result> answers = {Ready(), Ready(), Ready(), NotReady(), NotReady()};
        if (c.drive) answers.push_back(*c.drive);
        answers.push_back(Ready());
        ScriptReadiness(answers);
        std::optional<PollsAnsweredByTheTransport> transport;
        if (c.transport) transport.emplace(*c.transport);
        const bool notSent = !c.drive && !c.transport;
        atErasePause = [&](size_t pause) {
            if (notSent) dev().HaId = pause == 1 ? 254 : 0;  // no drive selected for the third question
        };

        ASSERT_TRUE(dev().EraseDisc(1));
        ASSERT_TRUE(PumpUntilDone());
        ASSERT_EQ(done.size(), 1u);
        EXPECT_FALSE(done[0].erasing);
        EXPECT_FALSE(dev().DeviceReserved());
        if (c.failedLine) {
            EXPECT_TRUE(done[0].withError);
            EXPECT_EQ(ErasePauses(), 1u);
            ASSERT_FALSE(memo.lines.empty());
            EXPECT_EQ(memo.lines.back(), c.failedLine);
        } else {
            EXPECT_FALSE(done[0].withError) << "the erase followed the drive to its end";
            EXPECT_EQ(ErasePauses(), 2u);
            ASSERT_FALSE(memo.lines.empty());
            EXPECT_EQ(memo.lines[0].rfind(">>> ERASING ", 0), 0u);
            const std::vector<std::string> after(memo.lines.begin() + 1, memo.lines.end());
            EXPECT_EQ(after, c.passedLine ? std::vector<std::string>{c.passedLine} : std::vector<std::string>{})
                << "only a completed blank leaves a line";
        }
        atErasePause = nullptr;
    }
}

// A drive that fails the blank at once reports it at the first question
// after BLANK, and may be ready at the next.
TEST_F(Erase, BlankThatFailsAtOnceEndsAtTheFirstQuestion) {
    MakeCdWriter(3);
    ScriptReadiness({Ready(), Ready(), Ready(), Sense(sim::kSenseMediumError, 0x73, 0x03), Ready()});
    ASSERT_TRUE(dev().EraseDisc(1));
    ASSERT_TRUE(PumpUntilDone());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].withError);
    EXPECT_FALSE(done[0].erasing);
    EXPECT_EQ(ErasePauses(), 0u);
    ASSERT_FALSE(memo.lines.empty());
    EXPECT_EQ(memo.lines.back(), ">>> ERASE FAILED (MEDIUM ERROR (POWER CALIBRATION AREA ERROR))");
}

// Thread creation fails while it lives: a new thread's stack would be
// larger than the address space.
class UnstartableThreads {
public:
    UnstartableThreads() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t{1} << 50);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    UnstartableThreads(const UnstartableThreads&) = delete;
    UnstartableThreads& operator=(const UnstartableThreads&) = delete;
    ~UnstartableThreads() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    // What starting one says.
    static std::string Why() {
        try {
            std::thread([] {}).join();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

private:
    pthread_attr_t saved_;
};

TEST_F(Erase, EraseWhoseThreadCannotStartFreesTheDevice) {
    MakeCdWriter(3);
    std::string why;
    bool started = true;
    {
        UnstartableThreads noThreads;
        why = UnstartableThreads::Why();
        ASSERT_FALSE(why.empty()) << "threads still start";
        EXPECT_NO_THROW(started = dev().EraseDisc(1));
    }
    EXPECT_FALSE(started);
    EXPECT_EQ(drive().Count(0xA1), 1u) << "BLANK went out";
    EXPECT_FALSE(dev().Erasing);
    EXPECT_EQ(dev().EraseProgress(), 0);
    EXPECT_FALSE(dev().DeviceReserved());
    EXPECT_EQ(dev().LastError, why);
    EXPECT_EQ(dev().EraseThread(), nullptr);
    dispatcher.Pump();
    EXPECT_TRUE(done.empty());
    // The device takes commands again, and the next erase runs.
    const size_t asked = drive().Count(0x00);
    dev().TestUnitReady(5000);
    EXPECT_EQ(drive().Count(0x00), asked + 1);
    ASSERT_TRUE(dev().EraseDisc(1));
    ASSERT_TRUE(PumpUntilDone());
}

// A memo that notes the thread of every line.
class ThreadNotingMemo : public rt::TMemo {
public:
    void AddLine(const std::string& line) override {
        lines.push_back(line);
        offMain = offMain || std::this_thread::get_id() != main;
    }
    std::vector<std::string> lines;
    bool offMain = false;
    std::thread::id main = std::this_thread::get_id();
};

TEST_F(Erase, DriveFailingItsReadinessEndsTheEraseWithError) {
    MakeCdWriter(3);
    ThreadNotingMemo lines;
    dev().DebugWindow = &lines;
    ScriptReadiness({Ready(), Ready(), Ready(), NotReady(), NotReady(), Sense(sim::kSenseMediumError, 0x11, 0x00)});
    ASSERT_TRUE(dev().EraseDisc(1));
    ASSERT_TRUE(PumpUntilDone());
    EXPECT_TRUE(done[0].withError);
    EXPECT_FALSE(done[0].erasing);
    EXPECT_EQ(erasePauses.size(), 1u);
    ASSERT_FALSE(lines.lines.empty());
    EXPECT_EQ(lines.lines.back().rfind(">>> ERASE FAILED (MEDIUM ERROR", 0), 0u) << lines.lines.back();
    EXPECT_FALSE(lines.offMain) << "the erase thread's line reaches the memo on the main thread";
    EXPECT_EQ(readyCalls.load(), 6u);
}

TEST_F(Erase, EraseThatNeverEndsStopsAtTheBlankTimeOut) {
    MakeCdWriter(3);
    ScriptReadiness({Ready(), Ready(), Ready(), NotReady()});
    ASSERT_TRUE(dev().EraseDisc(1));
    ASSERT_TRUE(PumpUntilDone());
    EXPECT_TRUE(done[0].withError);
    EXPECT_FALSE(dev().Erasing);
    EXPECT_EQ(erasePauses.size(), size_t{kEraseMaxSeconds / 2}) << "4800 s of two-second pauses";
    EXPECT_EQ(memo.lines.back(), ">>> ERASE TIMED OUT");
}

// Every question after BLANK takes its whole time-out: the limit is wall
// time since BLANK, not pauses, so the erase ends at 4800 s and not after
// 2400 pauses, some six hours.
TEST_F(Erase, EraseWhoseQuestionsTakeTheirWholeTimeOutEndsAtTheBlankTimeOut) {
    MakeCdWriter(3);
    constexpr int64_t kQuestionMs = 5000;
    PollsAnsweredByTheTransport timingOut(PollsAnsweredByTheTransport::Answer::LayerTimeOut, true,
                                          [this] { clockMs += kQuestionMs; });
    const int64_t blank = clockMs.load();  // the drive is ready at once: nothing moves it before BLANK
    ASSERT_TRUE(dev().EraseDisc(1));
    ASSERT_TRUE(PumpUntilDone());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].withError);
    EXPECT_FALSE(done[0].erasing);
    EXPECT_FALSE(dev().Erasing);
    EXPECT_FALSE(dev().DeviceReserved());
    EXPECT_EQ(memo.lines.back(), ">>> ERASE TIMED OUT");
    // Two questions, then turns of a pause and a question: the first look
    // at the clock past 4800 s ends it.
    const int64_t elapsed = clockMs.load() - blank;
    EXPECT_GE(elapsed, int64_t{kEraseMaxSeconds} * 1000);
    EXPECT_LT(elapsed, int64_t{kEraseMaxSeconds} * 1000 + kErasePollMs + kQuestionMs);
    EXPECT_EQ(ErasePauses(), 685u) << "(4805 s - 10 s) / 7 s";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), EraseProgressAfter(684, 150)) << "progress is still counted in pauses";
}

TEST_F(Erase, DeviceGoingStopsAndJoinsItsEraseWithoutEvent) {
    MakeCdWriter(1000000);
    dev().Sleeper = nullptr;  // the real pause, which a stop cuts short
    ASSERT_TRUE(dev().EraseDisc(1));
    EXPECT_TRUE(dev().Erasing);
    rig.reset();  // would wait out 4800 s of polls if the stop were not heard
    dispatcher.Pump();
    EXPECT_TRUE(done.empty());
}

TEST_F(Erase, HandlerMayStartTheNextErase) {
    MakeCdWriter(4);
    std::vector<bool> started;
    onDone = [&] {
        if (done.size() == 1) {
            EXPECT_TRUE(dev().IsDiscErasable());
            started.push_back(dev().EraseDisc(0));
        }
    };
    ASSERT_TRUE(dev().EraseDisc(1));
    ASSERT_TRUE(PumpUntilDone(2));
    EXPECT_EQ(started, std::vector<bool>{true});
    EXPECT_FALSE(done[0].withError);
    EXPECT_FALSE(done[1].withError);
    EXPECT_EQ(dev().EraseThread()->EstimatedSeconds, 4500);
    EXPECT_EQ(drive().Count(0xA1), 2u);
}

TEST_F(Erase, DiscIsErasableWhenItsInformationSaysSo) {
    const std::pair<std::optional<Disc>, bool> cases[] = {
        {Disc::Blank(profile::kCdRw), true},
        {Disc::Blank(profile::kDvdRwSequential), true},
        {Disc::Blank(profile::kCdR), false},
        {Disc::WithData(profile::kCdRom, std::vector<uint8_t>(2048, 1), true), false},
        {std::nullopt, false},
    };
    for (const auto& [disc, erasable] : cases) {
        Make(DriveModel::DvdWriter(), disc);
        EXPECT_EQ(dev().IsDiscErasable(), erasable);
        EXPECT_EQ(Opcodes(), std::vector<uint8_t>{0x51});
    }
}

TEST_F(Erase, WaitUnitReadyAsksUntilReadyOrTheBudgetIsSpent) {
    struct Case {
        const char* name;
        int32_t budget, interval;
        int notReady;  // questions answered not ready before the drive is
        bool ready;
        size_t asked;
        std::vector<int32_t> pauses;
    };
    const Case cases[] = {
        {"ready at once", 1000, 1000, 0, true, 1, {}},
        {"ready at the third", 90000, 1000, 2, true, 3, {1000, 1000}},
        {"no budget", 0, 1000, 1000, false, 1, {1000}},
        {"budget of two intervals", 2000, 1000, 1000, false, 3, {1000, 1000, 1000}},
        {"never ready", 90000, 1000, 1000, false, 91, std::vector<int32_t>(91, 1000)},
        {"no interval", 300, 0, 1000, false, 4, std::vector<int32_t>(4, kMinReadyInterval)},
        {"negative interval", 0, -5, 1000, false, 1, {kMinReadyInterval}},
        {"ready after tiny pauses", 90000, 1, 3, true, 4, std::vector<int32_t>(3, kMinReadyInterval)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(DriveModel::CdWriter(), Disc::Blank(profile::kCdRw));
        drive().BecomeReadyAfter(c.notReady);
        mainPauses.clear();
        EXPECT_EQ(dev().WaitUnitReady(c.budget, c.interval), c.ready);
        EXPECT_EQ(drive().Count(0x00), c.asked);
        EXPECT_EQ(mainPauses, c.pauses);
    }
}

}  // namespace
