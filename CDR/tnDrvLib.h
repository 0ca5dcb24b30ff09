#pragma once
// The device component: one optical drive addressed as host adapter, target
// and logical unit, with its state, settings, events and debug log.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "CDR/tnASPI.h"
#include "runtime/Classes.h"
#include "runtime/Memo.h"

using TEraseDoneEvent = std::function<void(rt::TObject* Sender, bool WithError)>;
using TDeviceChangedEvent = std::function<void(rt::TObject* Sender)>;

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

    // ---- commands used by the engine (the device layer defines them) ----
    virtual bool HAInquiry(uint8_t adapter);
    virtual void ScanBus();
    virtual DiscType GetDiscType();
    virtual bool ReadTrackInformation(uint8_t track);
};
