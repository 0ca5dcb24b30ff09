#include "CDR/tnDrvLib.h"

#include "runtime/Threads.h"

DiscType CurrentDiscType = 0;

TSCSIDevice::TSCSIDevice(rt::TComponent* owner) : rt::TComponent(owner) {
    Erasing = false;
    HaId = 254;
    Target = 254;
    Lun = 254;
    DoDebug = true;
    if (ASPIInitialized()) {
        HAInquiry(0);
        ScanBus();
    }
}

TSCSIDevice::~TSCSIDevice() = default;

bool TSCSIDevice::GetASPIInitialized() const { return ASPILoaded; }

void TSCSIDevice::DebugLog(const std::string& S) {
    // The memo is looked up on the main thread, inside the hand-off, so a memo
    // destroyed meanwhile is never touched.
    rt::Synchronize([&] {
        if (rt::TMemo* memo = DebugWindow.get()) memo->AddLine(S);
    });
}

// Until the device layer lands, no transport can be loaded: these fail.
bool TSCSIDevice::HAInquiry(uint8_t) {
    AdapterCount = -1;
    return false;
}

void TSCSIDevice::ScanBus() { DeviceList.Clear(); }

DiscType TSCSIDevice::GetDiscType() { return 0; }

bool TSCSIDevice::ReadTrackInformation(uint8_t) { return false; }
