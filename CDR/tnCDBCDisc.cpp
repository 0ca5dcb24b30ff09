// The writer's disc branch: preparing the drive, writing the cache's blocks
// with WRITE(10) from the image's start sector on, and the end steps that
// flush the drive's cache and close the session.
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "CDR/tnCDBC.h"
#include "CDR/tnCache.h"
#include "CDR/tnSense.h"
#include "runtime/DateTime.h"

namespace {

constexpr DiscType kDvdRam = 6;

// The SET STREAMING performance descriptor: end block 2298495, reads of
// 43965 KB and writes of 1418 KB a second.
constexpr uint8_t kStreamingDescriptor[28] = {
    0x00, 0x00, 0x00, 0x00,  // flags, reserved
    0x00, 0x00, 0x00, 0x00,  // start block
    0x00, 0x23, 0x12, 0x7F,  // end block
    0x00, 0x00, 0xAB, 0xBD,  // read size, KB
    0x00, 0x00, 0x03, 0xE8,  // read time, ms
    0x00, 0x00, 0x05, 0x8A,  // write size, KB
    0x00, 0x00, 0x03, 0xE8,  // write time, ms
};

constexpr uint8_t kWriteFlags = SRB_EVENT_NOTIFY | SRB_DIR_OUT;
constexpr int kBusyTries = 30;
constexpr int32_t kReadyPoll = 1000;
constexpr int32_t kPrepareReady = 30000;
// The drive calibrates within SEND OPC's own time-out.
constexpr int32_t kOpcTimeout = 150000;
constexpr int32_t kCdFlush = 120000;
constexpr int32_t kDvdFlush = 1800000;
constexpr int32_t kCloseReady = 240000;
constexpr uint8_t kAscLogicalUnitNotReady = 0x04;

std::string SpeedText(double x) { return std::to_string(std::lround(x)) + "X"; }

// A failed WRITE(10) that says the drive's buffer is full: a busy target, or
// sense in fixed or descriptor format with the additional sense code 04h
// (logical unit not ready).
bool BufferFull(const TTarnelBurner& b) {
    if (b.TargetBusy) return true;
    const TSenseCodes sense = ReadSenseCodes(b.LastSense);
    return sense.HasKey() && sense.HasCodes && sense.Asc == kAscLogicalUnitNotReady;
}

}  // namespace

void TThWrite::PrepareDisc() {
    TTarnelBurner& b = *FBurner;
    CurrentDiscType = FDiscType = b.GetDiscType();
    const DiscType type = FDiscType;
    b.TestUnitReady(5000);
    if (type != kDvdRam) b.StartStopUnit(false);
    b.WaitUnitReady(kPrepareReady, kReadyPoll);
    if (type != kDvdRam) b.SetCDSpeed(b.ReadSpeed, b.WriteSpeed);
    b.WaitUnitReady(kPrepareReady, kReadyPoll);
    b.SetWriteParameters(b.UnderrunProtection, type);
    const uint16_t speed = b.GetCurrentWriteSpeedX();
    if (IsIncrementalDvd(type)) {
        std::memset(ParamBuffer, 0, sizeof ParamBuffer);
        std::memcpy(ParamBuffer, kStreamingDescriptor, sizeof kStreamingDescriptor);
        b.SetStreaming(ParamBuffer, sizeof kStreamingDescriptor);
        b.SendDVDTimeStamp(rt::Now());
        std::memset(ParamBuffer, 0, sizeof ParamBuffer);
        b.ReadDVDStructure(TransferBuffer, 3072);
        b.ReserveTrack(static_cast<uint32_t>(FSectors) + 1);
    }
    b.WaitUnitReady(kPrepareReady, kReadyPoll);
    if (type != kDvdRam && !b.TestWrite && b.PerformOPC) {
        b.SendOPCInformation();
        // A pass-through ends a request after 120 s: a calibration that
        // takes longer is waited for here.
        b.WaitUnitReady(kOpcTimeout, kReadyPoll);
    }
    const char* name = type < 13 ? DiscTypeNames[type] : DiscTypeNames[0];
    b.DebugLog(std::string(">>> STARTING WRITE PROCESS ON ") + name + " AT " +
               SpeedText(IsIncrementalDvd(type) ? speed / 7.0 : speed));
}

void TThWrite::WriteDiscBlocks() {
    DrainCache([this](uint8_t* Data, int32_t n) {
        if (!WriteDiscBlock(Data, n)) {
            FCache->SetError(kWriteDiscFailed);
            FCache->Stop();
            return false;
        }
        // Only what the drive took counts as written.
        FBurner->FBytesWritten.fetch_add(n);
        return true;
    });
}

bool TThWrite::WriteDiscBlock(uint8_t* Data, int32_t n) {
    TTarnelBurner& b = *FBurner;
    // The drive's buffer is asked for before every 5th block, until it
    // fails to answer once (-1: never again in this write).
    if (FBufferCountdown == 0) {
        uint32_t size = 0, free = 0;
        FBufferCountdown = b.ReadBufferCapacity(size, free) ? 5 : -1;
    }
    if (FBufferCountdown > 0) --FBufferCountdown;

    const int32_t lba = static_cast<int32_t>(b.FStartSector + FSectorCounter);
    const auto blocks = static_cast<uint8_t>(n / 2048);
    for (int tries = 0;;) {
        if (b.Write10(lba, blocks, Data, static_cast<uint32_t>(n), kWriteFlags)) break;
        if (!BufferFull(b) || FCache->Stopped()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ++tries;
        b.DebugLog(">>> RETRYING, WRITER BUSY/BUFFER FULL ERROR (" + std::to_string(tries) + ")");
        if (tries >= kBusyTries) return false;
    }
    FSectorCounter += static_cast<uint32_t>(n / 2048);
    return true;
}

void TThWrite::FinishDisc() {
    TTarnelBurner& b = *FBurner;
    const DiscType type = FDiscType;
    uint32_t size = 0, free = 0;
    b.ReadBufferCapacity(size, free);
    // SYNCHRONIZE CACHE may outlast a pass-through's 120 s: the wait for
    // readiness after it takes the rest of its time.
    const int32_t flush = IsIncrementalDvd(type) ? kDvdFlush : kCdFlush;
    b.SynchronizeCache(flush);
    b.WaitUnitReady(flush, kReadyPoll);
    b.ReadBufferCapacity(size, free);
    if (FCache->Error() != 0) return;
    b.SetWriteParameters(b.UnderrunProtection, type);
    if (!b.TestWrite && type != kDvdRam && b.FinalizeTrack) {
        FinalizingTrack();
        b.CloseSession();
    }
    b.WaitUnitReady(kCloseReady, kReadyPoll);
}

void TThWrite::FinalizingTrack() {
    if (FBurner->FWrite.Destroying.load()) return;
    try {
        // Refused once the dispatcher has shut down: the session is closed
        // all the same.
        Synchronize([this] {
            if (FBurner->OnFinalizingTrack) FBurner->OnFinalizingTrack(this);
        });
    } catch (...) {
        if (!FHandlerError) FHandlerError = std::current_exception();
    }
}
