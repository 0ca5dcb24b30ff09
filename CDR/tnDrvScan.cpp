// Bus scan and device selection of the device component.
#include <cstring>
#include <string>

#include "CDR/tnDrvLib.h"
#include "CDR/tnSPTI.h"
#include "runtime/Exceptions.h"
#include "runtime/MessageBox.h"
#include "win32/PassThrough.h"

namespace {

// Type codes compared with byte 0 of the INQUIRY reply. ScanBus and SetDeviceID accept only these
// two, and ScanBus marks the write-once kind "(not supported)".
constexpr uint8_t kCdDvdDevice = 0x05;
constexpr uint8_t kWriteOnceDevice = 0x04;
const char* const kInvalidIdCaption = "Invalid Device ID";

// An identifier of the host-adapter inquiry: its bytes up to the first NUL,
// all of them when there is none.
std::string Identifier(const uint8_t (&field)[16]) {
    // strnlen stops at 16 bytes, so a field with no NUL is kept whole and the read never runs past
    // the array.
    const char* p = reinterpret_cast<const char*>(field);
    return std::string(p, strnlen(p, sizeof field));
}

// The product identification without leading and trailing blanks and
// control characters.
std::string TrimmedProduct(const uint8_t* inquiry) {
    // The product identification is bytes 16 to 31 of the reply. Any byte up to ' ' counts as
    // blank, so a field of only blanks or control bytes gives an empty string.
    const char* p = reinterpret_cast<const char*>(inquiry + 16);
    size_t begin = 0, end = 16;
    while (begin < end && static_cast<uint8_t>(p[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<uint8_t>(p[end - 1]) <= ' ') --end;
    return std::string(p + begin, end - begin);
}

// One character of a device address as its number.
uint8_t AddressDigit(char c) { return static_cast<uint8_t>(rt::StrToInt(std::string(1, c))); }

}  // namespace

// HAInquiry(0) sets AdapterCount, which ScanBus uses as its adapter bound, so the two must run in
// this order. Nothing is scanned when loading fails.
bool TSCSIDevice::InitializeASPI() {
    const bool loaded = LoadASPI();
    if (loaded) {
        HAInquiry(0);
        ScanBus();
    }
    return loaded;
}

// On failure AdapterCount becomes -1, which makes the ScanBus loop run zero times.
bool TSCSIDevice::HAInquiry(uint8_t Adapter) {
    HAInquiryBlock = {};
    HAInquiryBlock.SRB_Cmd = SC_HA_INQUIRY;
    HAInquiryBlock.SRB_HaId = Adapter;
    bool ok = false;
    if (ASPILoaded && SendASPI32Command) {
        SendASPI32Command(&HAInquiryBlock);
        ok = LoadSRBStatus(HAInquiryBlock.SRB_Status) == SS_COMP;
    }
    AdapterCount = ok ? static_cast<int8_t>(HAInquiryBlock.HA_Count) : int8_t{-1};
    return ok;
}

// For each adapter, probes targets 0 to 7 at LUN 0 by writing the address members and restoring
// them at the end. Each accepted device adds one entry such as "1:3:0 " followed by 28 raw bytes
// from offset 8 of its reply.
void TSCSIDevice::ScanBus() {
    DeviceList.Clear();
    const uint8_t savedHaId = HaId, savedTarget = Target, savedLun = Lun;
    Lun = 0;
    DebugLog(">>> " + ASPILayerName);
    // Captured once, because the HAInquiry call for each adapter overwrites AdapterCount.
    const int adapters = AdapterCount;
    for (int ha = 0; ha < adapters; ++ha) {
        HAInquiry(static_cast<uint8_t>(ha));
        DebugLog(">>> " + Identifier(HAInquiryBlock.HA_ManagerId) + " (" + Identifier(HAInquiryBlock.HA_Identifier) +
                 ")");
        for (uint8_t target = 0; target < 8; ++target) {
            HaId = static_cast<uint8_t>(ha);
            Target = target;
            Lun = 0;
            // Cleared before each probe so no byte of the previous target's reply is left in the
            // buffer.
            std::memset(InquiryData, 0, sizeof InquiryData);
            if (!Inquiry()) continue;
            const uint8_t type = InquiryData[0];
            if (type != kCdDvdDevice && type != kWriteOnceDevice) continue;
            std::string entry = std::to_string(ha) + ":" + std::to_string(target) + ":0 " +
                                std::string(reinterpret_cast<const char*>(InquiryData + 8), 28);
            if (type == kWriteOnceDevice) entry += " (not supported)";
            DeviceList.Add(entry);
        }
    }
    HaId = savedHaId;
    Target = savedTarget;
    Lun = savedLun;
    // Failed probes of empty targets would otherwise leave their error behind after the scan.
    LastError.clear();
}

// Reads only characters 0, 2 and 4 as single digits and does not check the separators. For example
// "0:1:0" gives HaId 0, Target 1, Lun 0. An empty ID resets without a message. Any failure leaves
// the address at 254 with DeviceID empty.
void TSCSIDevice::SetDeviceID(const std::string& ID) {
    // The erase thread is the only sender while it runs.
    if (Erasing) return;
    const auto reset = [this] {
        HaId = Target = Lun = 254;
        DeviceID.clear();
    };
    if (ID.size() < 5) {
        if (!ID.empty()) rt::MessageBox("Example: 0:1:0", kInvalidIdCaption, rt::MB_OK);
        reset();
        return;
    }
    const uint8_t ha = AddressDigit(ID[0]);
    const uint8_t target = AddressDigit(ID[2]);
    const uint8_t lun = AddressDigit(ID[4]);
    HaId = ha;
    Target = target;
    Lun = lun;
    DeviceID = ID;
    // A failed INQUIRY leaves the reply of another drive in InquiryData: it
    // selects nothing.
    const bool answered = ReadDeviceInfo();
    const uint8_t type = InquiryData[0];
    if (!answered || (type != kCdDvdDevice && type != kWriteOnceDevice)) {
        rt::MessageBox("Not a CD/VD ROM/R/RW device", kInvalidIdCaption, rt::MB_OK);
        reset();
        return;
    }
    PowerBurnDrive = TrimmedProduct(InquiryData) == "CRX175E";
    // Called only after a device was accepted.
    if (OnDeviceChange) OnDeviceChange(this);
}

bool TSCSIDevice::ReadDeviceInfo() {
    ReadCapabilities();
    return Inquiry();
}

// Drive numbers 1 to 25 map to 'B' to 'Z'. Only the port and target are compared, not the LUN.
// When several drives match, the last one wins, and '\0' means no drive matched.
char TSCSIDevice::GetDriveLetter() {
    char letter = '\0';
    for (uint8_t drive = 1; drive < 26; ++drive) {  // B to Z
        w32::HANDLE h = SPTIOpenDrive(drive);
        if (h == w32::INVALID_HANDLE_VALUE) continue;
        w32::SCSI_ADDRESS a{};
        a.Length = sizeof a;
        uint32_t returned = 0;
        if (w32::DeviceIoControl(h, w32::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof a, &returned, nullptr) &&
            a.PortNumber == HaId && a.TargetId == Target)
            letter = static_cast<char>('A' + drive);
        w32::CloseHandle(h);
    }
    return letter;
}
