#pragma once
// The device component: one optical drive addressed as host adapter, target
// and logical unit, with its state, settings, events and debug log.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "CDR/tnASPI.h"
#include "runtime/Classes.h"
#include "runtime/DateTime.h"
#include "runtime/Memo.h"
#include "runtime/Threads.h"

using TEraseDoneEvent = std::function<void(rt::TObject* Sender, bool WithError)>;
using TDeviceChangedEvent = std::function<void(rt::TObject* Sender)>;

// Command names by operation code, for the failed-command line: a named code
// holds its name padded with blanks to 22 characters, any other its two hex
// digits. Built once, at first use.
const std::array<std::string, 256>& CommandNames();

// Whether a request that ExecuteSRB has handled succeeded: its transport
// reported it done (status 1). A request that was never sent keeps status 0
// and counts as failed, as does one withdrawn after its time-out (04h).
inline bool SRBSucceeded(const SRB_ExecSCSICmd& srb) { return LoadSRBStatus(srb.SRB_Status) == SS_COMP; }

// Disc type numbers 0 to 12 ("UNKNOWN" .. "DDCD-RW").
using DiscType = uint8_t;
extern const char* const DiscTypeNames[13];
// The disc type of the current disc write or disc layout; one per program.
extern DiscType CurrentDiscType;
// DVD-R, DVD-RW (restricted overwrite and sequential) and DVD+RW: the DVDs
// written in incremental tracks, at DVD speeds.
inline bool IsIncrementalDvd(DiscType Type) { return Type == 5 || Type == 7 || Type == 8 || Type == 9; }

// A speed of the drive in KB/s as a factor of the single CD speed (176.46
// KB/s), rounded to the nearest, halves to even.
uint16_t SpeedToX(uint32_t KBs);

// ---- byte order: command blocks and replies are big-endian ----
uint16_t Swap16(uint16_t Value);
uint32_t Swap32(uint32_t Value);
// Copies N bytes reversed: Dst[N-1-i] = Src[i]. N of 0 or less copies nothing.
// Stores a host value into a big-endian field (N = 2 or 4) and back.
void MoveReversed(const void* Src, void* Dst, int32_t N);
// A big-endian field of a reply, in host order.
uint16_t GetBe16(const uint8_t* Field);
uint32_t GetBe32(const uint8_t* Field);
// M * 4500 + S * 75 + F; callers subtract the 150-frame offset themselves.
int32_t MSFToFrames(uint8_t M, uint8_t S, uint8_t F);

// ---- buffers of the device layer: one each per program, shared by every
// device, no lock ----
extern uint8_t ParamBuffer[498];
extern uint8_t TransferBuffer[63492];
extern uint8_t DiscInfoBuffer[56];
extern uint8_t SessionInfoBuffer[4];

class TEraseThread;

class TSCSIDevice : public rt::TComponent {
public:
    explicit TSCSIDevice(rt::TComponent* owner);
    ~TSCSIDevice() override;

    // ---- fields, in declaration order ----
    uint8_t HaId = 0;
    uint8_t Target = 0;
    uint8_t Lun = 0;
    int8_t AdapterCount = 0;
    uint8_t CapsPage[22] = {};
    uint8_t WriteParamsPage[54] = {};
    rt::TMemoLink DebugWindow;
    bool UnderrunProtection = false;
    bool TestWrite = false;
    std::string LastError;
    std::string DeviceID;
    uint8_t InquiryData[131] = {};
    bool DoDebug = false;
    uint16_t Capabilities = 0;
    rt::TStringList DeviceList;
    bool TargetBusy = false;
    TDeviceChangedEvent OnDeviceChange;
    SRB_HAInquiry HAInquiryBlock = {};
    SRB_Abort AbortBlock = {};
    uint16_t ReadSpeed = 0;
    uint16_t WriteSpeed = 0;
    TEraseDoneEvent OnEraseDone;
    uint8_t TrackInfo[36] = {};
    uint16_t DeviceMaxWriteSpeed = 0;
    uint16_t DeviceMaxReadSpeed = 0;
    uint32_t DeviceBufferSize = 0;
    uint32_t DeviceFreeBufferSize = 0;
    bool FinalizeDisc = false;
    std::atomic<bool> Erasing{false};
    uint8_t LastSense[33] = {};
    bool PowerBurnDrive = false;

    // ---- properties ----
    bool GetASPIInitialized() const;
    bool ASPIInitialized() const { return GetASPIInitialized(); }

    // Appends S as one line to the memo named by DebugWindow; from a worker
    // thread the line is handed to the main thread, and the call waits.
    void DebugLog(const std::string& S);

    // ---- failure decoding ----
    // Sets LastError, LastSense and TargetBusy from a finished request.
    void DecodeError(const SRB_ExecSCSICmd& srb);
    // The text of the status codes; sets TargetBusy for a busy target.
    std::string StatusText(uint8_t Status, uint8_t HaStat, uint8_t TargStat);
    // Copies the sense area into LastSense and appends the additional-sense
    // text to LastError when the drive returned one.
    void SenseCodeText(const SRB_ExecSCSICmd& srb);

    // ---- request execution ----
    // Sends a request that a command builder prepared (zeroed block, flags,
    // buffer, sense length, CDB length, CDB) to the selected drive with its
    // address and logical unit, and waits for it up to timeout milliseconds.
    // Returns SS_NOT_SENT (status left 0) when no transport is loaded, no
    // drive is selected or no completion event could be made, else SS_COMP;
    // judge the outcome with SRBSucceeded. A failure is decoded into
    // LastError and logged (failed-command line); a request that does not
    // end in time is withdrawn and comes back with status 04h, host-adapter
    // status 09h and an empty LastError. A loaded layer is handed a block,
    // event and buffer of the request's own, and the caller's block and
    // buffer take its answer once it has ended the request; a layer that
    // answered pending is waited for until it signals the event, and after
    // a withdrawal for up to two seconds more. One that still has not ended
    // it keeps that copy (see FreeWithdrawnRequests), so the caller's block
    // and buffer no longer change once the call has returned. The
    // pass-through answers inside the call and gets the caller's own.
    uint8_t ExecuteSRB(SRB_ExecSCSICmd& srb, int32_t timeout);
    // Sends AbortBlock to withdraw srb.
    void AbortSRB(SRB_ExecSCSICmd& srb);

    // ---- one sender at a time ----
    // While a worker owns the device, ExecuteSRB refuses the requests of
    // every other thread as not sent, leaving the device's fields alone; a
    // builder refused so changes none of the shared buffers either.
    // The starting thread reserves the device before the worker starts
    // (from then on no thread may send), the worker claims it as its first
    // step and releases it when it is done.
    void ReserveDevice();
    void ClaimDevice();
    void ReleaseDevice();
    bool DeviceReserved() const { return FReserved.load(); }
    // Whether the calling thread may send now.
    bool MaySend() const;

    // ---- bus scan and device selection ----
    // Loads a transport; when one is loaded, asks adapter 0 and scans the
    // buses. Returns whether a transport is loaded.
    bool InitializeASPI();
    // Asks the transport about one host adapter into HAInquiryBlock; sets
    // AdapterCount (-1 when the inquiry failed). True when it succeeded.
    bool HAInquiry(uint8_t Adapter);
    // Refills DeviceList from an INQUIRY of targets 0 to 7, unit 0, of every
    // adapter; keeps the selected address and leaves LastError empty. Does
    // nothing while another thread owns the device.
    void ScanBus();
    // Selects the device whose address "A:T:L" starts ID, reads its
    // capabilities and INQUIRY data and raises OnDeviceChange; bad input is
    // told in a box ("Invalid Device ID") and selects nothing. A non-digit
    // in place of a number raises rt::EConvertError and changes nothing.
    // Refused (nothing changes) while an erase runs or another thread owns
    // the device.
    void SetDeviceID(const std::string& ID);
    // Reads the capabilities and the INQUIRY reply of the selected device;
    // returns whether the INQUIRY succeeded.
    bool ReadDeviceInfo();
    // The drive letter under which the system reaches the selected device
    // (the last match from B to Z), or '\0'.
    char GetDriveLetter();

    // ---- disc erase ----
    // Blanks the disc (BlankType 1 minimal, 0 the whole disc) with the
    // immediate bit and starts the thread that follows it. True when BLANK
    // was accepted; False when the drive did not get ready, BLANK failed
    // (then OnEraseDone with WithError), an erase already runs or another
    // thread owns the device (then at once, nothing sent), or the thread
    // could not be started (then the device is free, Erasing is False and
    // LastError holds the reason; no event).
    bool EraseDisc(uint8_t BlankType);
    // The running erase's estimated percent (may pass 100); 0 when none runs.
    int32_t EraseProgress() const;
    // Asks TEST UNIT READY until the drive is ready (True) or Budget
    // milliseconds of Interval-long pauses are used up (False). An Interval
    // below kMinReadyInterval pauses that long, so the wait always ends.
    bool WaitUnitReady(int32_t Budget, int32_t Interval);
    // The disc is marked erasable in its disc information; False while an
    // erase runs, while another thread owns the device or when the
    // information cannot be read.
    bool IsDiscErasable();

    // Every pause of the device layer goes through this; empty: a real sleep
    // (the erase thread's pause then ends early when the thread is stopped).
    std::function<void(int32_t ms)> Sleeper;
    // The erase's time limit reads the time through this; empty: the steady
    // clock.
    std::function<std::chrono::steady_clock::time_point()> Clock;
    // The running or last erase thread; owned, stopped and joined before the
    // device goes.
    const TEraseThread* EraseThread() const { return eraseThread_.get(); }

    // ---- multimedia commands: true when the drive completed the request.
    // A request never sent (no transport, no drive selected) is a failure.
    bool TestUnitReady(int32_t Timeout);
    // 128 bytes into InquiryData; the buffer is not cleared here.
    bool Inquiry();
    // Page with page control default (DefaultValues) or current values; Dest
    // (DestLen bytes) is cleared, then takes the first Len bytes of the reply.
    // A Len beyond DestLen or the transfer buffer sends nothing.
    bool ModeSense10(uint8_t Page, uint8_t* Dest, size_t DestLen, int32_t Len, bool DefaultValues);
    bool GetConfiguration(uint8_t RT, uint16_t StartFeature, uint8_t* Buffer, int32_t Len);
    bool SetStreaming(uint8_t* Buffer, uint16_t Len);
    bool SendDVDStructure(uint8_t Format, uint8_t* Buffer, uint16_t Len);
    // Format 0Fh with the 22-byte list in ParamBuffer: Time as yyyymmddhhnnss.
    bool SendDVDTimeStamp(rt::TDateTime Time);
    bool ReadDVDStructure(uint8_t* Buffer, uint16_t Len);
    // The Len bytes at ParamList go out through the transfer buffer (page
    // format); a Len beyond it sends nothing.
    bool ModeSelect10(const uint8_t* ParamList, int32_t Len);
    bool SendOPCInformation();
    bool CloseSession();
    // Eject, or load the disc and start.
    bool StartStopUnit(bool Eject);
    bool Read10(int32_t LBA, uint16_t Blocks, uint8_t* Buffer, uint32_t BufLen);
    bool ReserveTrack(uint32_t Blocks);
    // Flags are the request flags (data out: SRB_EVENT_NOTIFY | SRB_DIR_OUT).
    bool Write10(int32_t LBA, uint8_t Blocks, uint8_t* Buffer, uint32_t BufLen, uint8_t Flags);
    bool SynchronizeCache(int32_t Timeout);
    // Speeds in X (177 KB/s each, saturating at FFFFh); 0 asks for the maximum.
    bool SetCDSpeed(uint16_t ReadX, uint16_t WriteX);
    // Buffer length and blank length in bytes; DeviceBufferSize and
    // DeviceFreeBufferSize take them too.
    bool ReadBufferCapacity(uint32_t& BufferSize, uint32_t& FreeSize);
    // TrackInfo, cleared first; on success its lengths and addresses are in
    // host order (bytes 0-1, 8-11, 12-15, 16-19, 24-27, 28-31).
    virtual bool ReadTrackInformation(uint8_t Track);
    // DiscInfoBuffer, cleared first; bytes 0-1 in host order on success.
    bool ReadDiscInformation();
    bool ReadTOC(uint8_t Format, uint8_t* Buffer, int32_t AllocLen, uint8_t Track, bool MSF, uint8_t Control);
    // The last complete session's number, 0 when READ TOC fails.
    uint8_t GetLastSessionNumber();

    // ---- capabilities, speeds, write parameters, disc type ----
    // Page 2Ah: Capabilities, the maximum speeds (X) and DeviceBufferSize
    // (KB) from its default values, CapsPage from its current values (speed
    // and buffer fields in host order). True when the current values came.
    bool ReadCapabilities();
    // The maximum and the current write speed of the current values, in X;
    // 0 when they cannot be read.
    uint16_t GetMaxWriteSpeedX();
    uint16_t GetCurrentWriteSpeedX();
    // Page 05h for a track-at-once data write (DVD-R/RW and DVD+RW: write
    // type 2 with underrun protection), taking TestWrite and FinalizeDisc;
    // nothing is needed for DVD-RAM. True when the page was sent or none
    // was needed.
    bool SetWriteParameters(bool BUFE, DiscType Type);
    // From the current profile; a drive without GET CONFIGURATION is a
    // CD-ROM when it is ready, else UNKNOWN.
    virtual DiscType GetDiscType();

protected:
    // Every command goes through here: a cleared request with flags, buffer,
    // sense length and CDB, sent by ExecuteSRB; true when it completed.
    virtual bool SendCommand(std::span<const uint8_t> Cdb, uint8_t Flags, uint8_t* Buffer, uint32_t BufLen,
                             int32_t Timeout);
    // Stops and joins the erase threads, raising no event (the device is
    // going). A derived device calls it first in its destructor, so that no
    // erase runs while its own part is taken down.
    void StopErase();

private:
    friend class TEraseThread;
    void Pause(int32_t ms);
    std::chrono::steady_clock::time_point Now() const;
    // The two ways a request goes out; true when it was withdrawn.
    bool SendAnsweredAtOnce(SRB_ExecSCSICmd& srb, w32::HANDLE event);
    bool SendToLayer(SRB_ExecSCSICmd& srb, w32::HANDLE event, int32_t timeout);

    std::unique_ptr<TEraseThread> eraseThread_;
    // Threads whose OnEraseDone handler started the next erase: they end on
    // their own and are joined later, never from inside that handler.
    std::vector<std::unique_ptr<TEraseThread>> endedThreads_;

    std::atomic<bool> FReserved{false};
    std::atomic<std::thread::id> FOwner{};
};

// Shortest pause between two readiness questions, in milliseconds.
constexpr int32_t kMinReadyInterval = 100;

// Follows a running BLANK: asks the drive every two seconds whether it is
// ready again and keeps an estimate of the progress in percent, counted in
// pauses. Ends when the drive is ready (OnEraseDone without error), was ready
// at the first question, does not get ready within kEraseMaxSeconds of BLANK
// or reports that the blank failed, with a deferred error (other than NO
// SENSE or RECOVERED ERROR, which say it completed) or a current MEDIUM
// ERROR or HARDWARE ERROR (OnEraseDone with error), or when it is stopped
// (no event). Any other failed question (a transport state, a time-out, a
// request not sent) is polled through. It owns the device while it
// runs (see ReserveDevice): other threads' commands are refused. The device
// is released and Erasing is False before OnEraseDone is raised; the handler
// runs on the main thread while the thread waits, so it may use the device
// but must not free it.
class TEraseThread : public rt::TThread {
public:
    TEraseThread();
    ~TEraseThread() override;

    std::atomic<int32_t> Progress{0};
    TSCSIDevice* Device = nullptr;  // not owned
    uint16_t EstimatedSeconds = 0;
    std::chrono::steady_clock::time_point Started;  // when BLANK was sent

    // Ends the polling at its next pause, without an event.
    void Stop();

protected:
    void Execute() override;

private:
    bool Pause(int32_t ms);  // false once stopped
    bool Ready();            // TEST UNIT READY
    void Finish(bool withError);

    std::mutex stopMutex_;
    std::condition_variable stopped_;
};

// How long an erase is followed at most, in seconds since BLANK on the
// device's clock: the BLANK command's own time-out.
constexpr uint32_t kEraseMaxSeconds = 4800;
// Pause between two questions of the erase thread, in milliseconds.
constexpr int32_t kErasePollMs = 2000;

// The expected duration of a blank in seconds, by disc type and blank type.
uint16_t EraseSeconds(DiscType Type, uint8_t BlankType);
// The estimated percent after a number of pauses: elapsed seconds over the
// expected ones, rounded to the nearest whole number, halves to even.
int32_t EraseProgressAfter(uint32_t Pauses, uint16_t EstimatedSeconds);
