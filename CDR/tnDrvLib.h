#pragma once
// The device component: one optical drive addressed as host adapter, target
// and logical unit, with its state, settings, events and debug log.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "CDR/tnASPI.h"
#include "runtime/Classes.h"
#include "runtime/DateTime.h"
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
extern const char* const DiscTypeNames[13];
// The disc type of the current disc write or disc layout; one per program.
extern DiscType CurrentDiscType;

// A speed of the drive in KB/s as a factor of the single CD speed (176.46
// KB/s), rounded to the nearest, halves to even.
uint16_t SpeedToX(uint32_t KBs);

// ---- byte order: command blocks and replies are big-endian ----
uint16_t Swap16(uint16_t Value);
uint32_t Swap32(uint32_t Value);
// Copies N bytes reversed: Dst[N-1-i] = Src[i]. N of 0 or less copies nothing.
// Stores a host value into a big-endian field (N = 2 or 4) and back.
void MoveReversed(const void* Src, void* Dst, int32_t N);
// M * 4500 + S * 75 + F; callers subtract the 150-frame offset themselves.
int32_t MSFToFrames(uint8_t M, uint8_t S, uint8_t F);

// ---- buffers of the device layer: one each per program, shared by every
// device, no lock ----
extern uint8_t ParamBuffer[498];
extern uint8_t TransferBuffer[63492];
extern uint8_t DiscInfoBuffer[56];
extern uint8_t SessionInfoBuffer[4];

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

    // ---- bus scan ----
    virtual bool HAInquiry(uint8_t adapter);
    virtual void ScanBus();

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
};
