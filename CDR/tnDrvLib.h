#pragma once
// The device component: one optical drive addressed as host adapter, target
// and logical unit, with its state, settings, events and debug log.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "CDR/tnASPI.h"
#include "runtime/Classes.h"
#include "runtime/Memo.h"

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
// The disc type of the current disc write or disc layout; one per program.
extern DiscType CurrentDiscType;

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
    // status 09h and an empty LastError. A transport that answered pending is
    // waited for until it signals the event, and after a withdrawal for up to
    // two seconds more, so that the block no longer changes once the call
    // has returned.
    uint8_t ExecuteSRB(SRB_ExecSCSICmd& srb, int32_t timeout);
    // Sends AbortBlock to withdraw srb.
    void AbortSRB(SRB_ExecSCSICmd& srb);

    // ---- one sender at a time ----
    // While a worker owns the device, ExecuteSRB refuses the requests of
    // every other thread as not sent, leaving the device's fields alone.
    // The starting thread reserves the device before the worker starts
    // (from then on no thread may send), the worker claims it as its first
    // step and releases it when it is done.
    void ReserveDevice();
    void ClaimDevice();
    void ReleaseDevice();
    bool DeviceReserved() const { return FReserved.load(); }
    // Whether the calling thread may send now.
    bool MaySend() const;

    // ---- commands used by the engine (the device layer defines them) ----
    virtual bool HAInquiry(uint8_t adapter);
    virtual void ScanBus();
    virtual DiscType GetDiscType();
    virtual bool ReadTrackInformation(uint8_t track);

private:
    std::atomic<bool> FReserved{false};
    std::atomic<std::thread::id> FOwner{};
};
