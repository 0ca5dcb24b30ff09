// Disc erase: BLANK with the immediate bit, and the thread that follows it.
#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "CDR/tnDrvLib.h"
#include "CDR/tnSense.h"

namespace {

constexpr int32_t kReadyTimeoutMs = 5000;
constexpr int32_t kBlankTimeoutMs = 4800000;
constexpr int32_t kReadyBudgetMs = 90000;
constexpr int32_t kReadyIntervalMs = 1000;
constexpr uint8_t kBlank = 0xA1;
constexpr uint8_t kImmediate = 0x10;

constexpr uint8_t kSenseNoSense = 0x0;
constexpr uint8_t kSenseRecoveredError = 0x1;
constexpr uint8_t kSenseMediumError = 0x3;
constexpr uint8_t kSenseHardwareError = 0x4;

// num / den rounded to the nearest whole number, halves to even.
int64_t RoundHalfEven(int64_t num, int64_t den) {
    if (den <= 0) return 0;
    const int64_t q = num / den, twice = 2 * (num % den);
    return twice > den || (twice == den && (q & 1)) ? q + 1 : q;
}

// What a failed readiness question says of the blank, from sense in fixed or
// descriptor format. A deferred error reports the immediate BLANK's own end:
// with the key NO SENSE or RECOVERED ERROR the blank completed, with any
// other it failed. A current error says the blank failed only with the key
// MEDIUM ERROR or HARDWARE ERROR. Every other failure is one the drive can
// outgrow (not ready, a unit attention, an aborted command, a busy target,
// no sense, a transport state, a time-out, a request not sent): the erase
// polls on.
enum class BlankReport { PollOn, Completed, Failed };

BlankReport ReportOf(const TSCSIDevice& d) {
    const TSenseCodes sense = ReadSenseCodes(d.LastSense);
    if (!sense.HasKey()) return BlankReport::PollOn;
    if (sense.Deferred) {
        const bool completed = sense.Key == kSenseNoSense || sense.Key == kSenseRecoveredError;
        return completed ? BlankReport::Completed : BlankReport::Failed;
    }
    const bool failed = sense.Key == kSenseMediumError || sense.Key == kSenseHardwareError;
    return failed ? BlankReport::Failed : BlankReport::PollOn;
}

}  // namespace

uint16_t EraseSeconds(DiscType Type, uint8_t BlankType) {
    const bool cd = Type <= 3;
    switch (BlankType) {
    case 1: return cd ? 150 : 600;
    case 0: return cd ? 4500 : 4465;
    default: return cd ? 4500 : 8880;
    }
}

int32_t EraseProgressAfter(uint32_t Pauses, uint16_t EstimatedSeconds) {
    const int64_t elapsed = int64_t{Pauses} * (kErasePollMs / 1000);
    return static_cast<int32_t>(RoundHalfEven(elapsed * 100, EstimatedSeconds));
}

// ---- the device's side ----

void TSCSIDevice::Pause(int32_t ms) {
    if (Sleeper)
        Sleeper(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::chrono::steady_clock::time_point TSCSIDevice::Now() const {
    return Clock ? Clock() : std::chrono::steady_clock::now();
}

bool TSCSIDevice::WaitUnitReady(int32_t Budget, int32_t Interval) {
    const int32_t step = std::max(Interval, kMinReadyInterval);
    int64_t left = Budget;
    for (;;) {
        if (TestUnitReady(kReadyTimeoutMs)) return true;
        Pause(step);
        left -= step;
        if (left < 0) return false;
    }
}

bool TSCSIDevice::IsDiscErasable() {
    if (Erasing || !MaySend()) return false;
    return ReadDiscInformation() && (DiscInfoBuffer[2] & 0x10) != 0;
}

int32_t TSCSIDevice::EraseProgress() const {
    return Erasing && eraseThread_ ? eraseThread_->Progress.load() : 0;
}

bool TSCSIDevice::EraseDisc(uint8_t BlankType) {
    // Owned by another thread: every readiness question would be refused.
    if (Erasing || !MaySend()) return false;
    TestUnitReady(kReadyTimeoutMs);
    StartStopUnit(false);
    const DiscType type = GetDiscType();
    if (!TestUnitReady(kReadyTimeoutMs) && !WaitUnitReady(kReadyBudgetMs, kReadyIntervalMs)) return false;
    SetCDSpeed(ReadSpeed, WriteSpeed);
    SetWriteParameters(false, type);
    const uint16_t speed = GetCurrentWriteSpeedX();
    Erasing = true;
    if (!TestUnitReady(kReadyTimeoutMs) && !WaitUnitReady(kReadyBudgetMs, kReadyIntervalMs)) {
        Erasing = false;
        return false;
    }
    const int64_t shown = IsIncrementalDvd(type) ? RoundHalfEven(speed, 8) : speed;
    DebugLog(std::string(">>> ERASING ") + DiscTypeNames[type < 13 ? type : 0] + " AT " + std::to_string(shown) + "X");

    // A BLANK that was not sent has failed.
    const uint8_t blank[12] = {kBlank, static_cast<uint8_t>((BlankType & 0x07) | kImmediate)};
    const auto started = Now();
    if (!SendCommand(blank, SRB_EVENT_NOTIFY, nullptr, 0, kBlankTimeoutMs)) {
        Erasing = false;
        if (OnEraseDone) OnEraseDone(this, true);
        return false;
    }

    // The thread before this one may still be inside its OnEraseDone handler,
    // which may be what called here: it ends by itself and is joined later.
    std::erase_if(endedThreads_, [](const auto& t) { return t->Finished(); });
    if (eraseThread_ && !eraseThread_->Finished()) endedThreads_.push_back(std::move(eraseThread_));
    try {
        auto thread = std::make_unique<TEraseThread>();
        thread->Device = this;
        thread->EstimatedSeconds = EraseSeconds(type, BlankType);
        thread->Started = started;
        eraseThread_ = std::move(thread);
        // The erase thread is the one sender until it ends.
        ReserveDevice();
        eraseThread_->Start();
    } catch (const std::exception& e) {
        // No thread follows the blank: the device is free again.
        eraseThread_.reset();
        ReleaseDevice();
        Erasing = false;
        LastError = e.what();
        return false;
    }
    return true;
}

void TSCSIDevice::StopErase() {
    if (eraseThread_) eraseThread_->Stop();
    for (auto& t : endedThreads_) t->Stop();
    eraseThread_.reset();
    endedThreads_.clear();
}

// ---- the thread ----

TEraseThread::TEraseThread() : rt::TThread(true) {}

TEraseThread::~TEraseThread() {
    Stop();
    WaitFor();
}

void TEraseThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        Terminate();
    }
    stopped_.notify_all();
}

bool TEraseThread::Pause(int32_t ms) {
    if (Device->Sleeper) {
        Device->Sleeper(ms);
    } else {
        std::unique_lock<std::mutex> lock(stopMutex_);
        stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Terminated(); });
    }
    return !Terminated();
}

void TEraseThread::Execute() {
    TSCSIDevice& d = *Device;
    d.ClaimDevice();
    Progress = 0;
    // Ready at the first question: the drive is not blanking.
    if (Ready()) return Finish(true);
    // A blank that completed is polled through like any other answer; its
    // report stays in the log.
    auto failed = [&d] {
        switch (ReportOf(d)) {
        case BlankReport::PollOn: return false;
        case BlankReport::Completed: d.DebugLog(">>> ERASE PASSED (" + d.LastError + ")"); return false;
        case BlankReport::Failed: d.DebugLog(">>> ERASE FAILED (" + d.LastError + ")"); return true;
        }
        return false;
    };
    // A blank that failed at once is reported at the first question.
    if (failed()) return Finish(true);
    // Wall time, not pauses: a question may take its whole time-out.
    const auto limit = Started + std::chrono::seconds(kEraseMaxSeconds);
    for (uint32_t pauses = 0; !Ready(); ++pauses) {
        if (failed()) return Finish(true);
        if (d.Now() >= limit) {
            d.DebugLog(">>> ERASE TIMED OUT");
            return Finish(true);
        }
        Progress = EraseProgressAfter(pauses, EstimatedSeconds);
        if (!Pause(kErasePollMs)) {
            d.ReleaseDevice();
            d.Erasing = false;
            return;
        }
    }
    Finish(false);
}

bool TEraseThread::Ready() {
    // The device's own request path, never an override: a derived device
    // that forgot to stop the erase first is being taken down around it.
    static constexpr uint8_t kTestUnitReady[6] = {};
    return Device->TSCSIDevice::SendCommand(kTestUnitReady, SRB_EVENT_NOTIFY, nullptr, 0, kReadyTimeoutMs);
}

void TEraseThread::Finish(bool withError) {
    TSCSIDevice& d = *Device;
    // Free before the handler, which may start the next erase.
    d.ReleaseDevice();
    d.Erasing = false;
    if (Terminated()) return;  // the device is going
    Synchronize([&] {
        if (d.OnEraseDone) d.OnEraseDone(&d, withError);
    });
}
