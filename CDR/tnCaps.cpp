// What the selected drive can do and what disc it holds: capabilities,
// speeds in X, write parameters, disc type.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "CDR/tnDrvLib.h"

const char* const DiscTypeNames[13] = {"UNKNOWN",  "CD-ROM",    "CD-R",      "CD-RW",  "DVD-ROM",
                                       "DVD-R",    "DVD-RAM",   "DVD-RW RO", "DVD-RW SR", "DVD+RW",
                                       "DDCD-ROM", "DDCD-R",    "DDCD-RW"};

namespace {

constexpr uint8_t kCapsPage = 0x2A;
constexpr uint8_t kWriteParamsPage = 0x05;
constexpr uint8_t kPageCodeMask = 0x3F;  // without the PS bit
constexpr size_t kCapsBytes = sizeof(TSCSIDevice::CapsPage);
constexpr size_t kWriteParamsBytes = sizeof(TSCSIDevice::WriteParamsPage);

constexpr DiscType kDvdRam = 6;
bool IsDvdSequentialGroup(DiscType t) { return t == 5 || t == 7 || t == 8 || t == 9; }

uint16_t Be16(const uint8_t* b) { return static_cast<uint16_t>(b[0] << 8 | b[1]); }

void PutHost16(uint8_t* b, uint16_t v) { std::memcpy(b, &v, 2); }

// Where a page starts in a MODE SENSE(10) reply of len bytes: after the
// header and the block descriptors it announces, else at byte 16, 8 or 7
// where the page code stands. -1 when no page of that code with `need`
// bytes is there.
int FindPage(const uint8_t* reply, size_t len, uint8_t code, size_t need) {
    const size_t afterDescriptors = 8 + Be16(reply + 6);
    if (afterDescriptors + need <= len && (reply[afterDescriptors] & kPageCodeMask) == code)
        return static_cast<int>(afterDescriptors);
    for (size_t at : {16, 8, 7})
        if (at + need <= len && reply[at] == code) return static_cast<int>(at);
    return -1;
}

// The disc type of a current profile; 0 for one the system does not know.
DiscType ProfileDiscType(uint16_t profile) {
    switch (profile) {
    case 0x0008: return 1;
    case 0x0009: return 2;
    case 0x000A: return 3;
    case 0x0010: return 4;
    case 0x0011: return 5;
    case 0x0012: return 6;
    case 0x0013: return 7;
    case 0x0014: return 8;
    case 0x0015: case 0x001A: return 9;
    case 0x0020: return 10;
    case 0x0021: return 11;
    case 0x0022: return 12;
    default: return 0;
    }
}

// The Capabilities bits of page 2Ah.
uint16_t CapabilityBits(const uint8_t* page) {
    uint16_t bits = page[2] & 0x3F;                      // reads CD-R .. DVD-RAM
    bits |= static_cast<uint16_t>((page[3] & 0x07) << 6);  // writes CD-R, CD-RW, test write
    bits |= static_cast<uint16_t>((page[3] & 0x30) << 5);  // writes DVD-R, DVD-RAM
    if (page[4] & 0x80) bits |= 1u << 12;                   // underrun-free recording
    return bits;
}

bool WritesDvdRam(const uint8_t* page) { return page[3] & 0x20; }

}  // namespace

uint16_t SpeedToX(uint32_t KBs) {
    const double q = KBs / 176.46;
    double x = std::floor(q);
    const double rest = q - x;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(x, 2.0) != 0.0)) x += 1;
    return static_cast<uint16_t>(x);
}

bool TSCSIDevice::ReadCapabilities() {
    Capabilities = 0;
    DeviceMaxWriteSpeed = 0;
    DeviceMaxReadSpeed = 0;
    constexpr int32_t kLen = 254;
    uint8_t reply[256];

    if (ModeSense10(kCapsPage, reply, sizeof reply, kLen, true)) {
        const int at = FindPage(reply, kLen, kCapsPage, kCapsBytes);
        if (at >= 0) {
            const uint8_t* page = reply + at;
            Capabilities = CapabilityBits(page);
            const uint16_t zeroSpeed = WritesDvdRam(page) ? 1 : 0;
            const auto x = [&](uint16_t kbs) { return kbs ? SpeedToX(kbs) : zeroSpeed; };
            DeviceMaxWriteSpeed = x(Be16(page + 18));
            DeviceMaxReadSpeed = x(Be16(page + 8));
            DeviceBufferSize = Be16(page + 12);
        }
    }

    if (!ModeSense10(kCapsPage, reply, sizeof reply, kLen, false)) return false;
    const int at = FindPage(reply, kLen, kCapsPage, kCapsBytes);
    if (at < 0) return false;
    uint8_t* page = reply + at;
    if (WritesDvdRam(page)) {
        PutHost16(page + 18, 177);
        PutHost16(page + 20, 177);
    } else {
        PutHost16(page + 18, Be16(page + 18));
        PutHost16(page + 20, Be16(page + 20));
    }
    for (size_t field : {8, 12, 14}) PutHost16(page + field, Be16(page + field));
    std::memcpy(CapsPage, page, kCapsBytes);
    return true;
}

uint16_t TSCSIDevice::GetMaxWriteSpeedX() {
    uint16_t kbs;
    if (!ReadCapabilities()) return 0;
    std::memcpy(&kbs, CapsPage + 18, 2);
    return SpeedToX(kbs);
}

uint16_t TSCSIDevice::GetCurrentWriteSpeedX() {
    uint16_t kbs;
    if (!ReadCapabilities()) return 0;
    std::memcpy(&kbs, CapsPage + 20, 2);
    return SpeedToX(kbs);
}

bool TSCSIDevice::SetWriteParameters(bool BUFE, DiscType Type) {
    if (Type == kDvdRam) return true;
    constexpr int32_t kLen = 128;
    uint8_t reply[kLen];
    if (!ModeSense10(kWriteParamsPage, reply, sizeof reply, kLen, false)) return false;
    const int at = FindPage(reply, kLen, kWriteParamsPage, kWriteParamsBytes);
    if (at < 0) return false;
    std::memcpy(WriteParamsPage, reply + at, kWriteParamsBytes);

    // Byte 2: BUFE 40h, link size valid 20h, test write 10h, write type;
    // byte 3: multi-session C0h, track mode.
    uint8_t* p = WriteParamsPage;
    p[2] = 0x01;  // track at once
    p[4] = 0x08;  // mode 1, 2048 bytes
    p[3] = 0x04;  // data track, no next session
    if (PowerBurnDrive) {
        p[2] |= 0x20;
        DebugLog(">>> SONY POWERBURN");
    }
    if (!FinalizeDisc) p[3] |= 0xC0;
    if (BUFE && (Capabilities & 1u << 12))
        p[2] |= 0x40;
    else
        p[2] &= static_cast<uint8_t>(~0x40);
    if (IsDvdSequentialGroup(Type)) {
        p[3] = 0x05;
        p[2] = 0x42;  // incremental, underrun protection
        p[4] = 0x08;
        p[5] = 0x10;  // link size 16
    }
    if (TestWrite && (Capabilities & 1u << 8))
        p[2] |= 0x10;
    else
        p[2] &= static_cast<uint8_t>(~0x10);
    p[8] = 0x00;  // CD-DA or CD-ROM session

    // Header of zeros, then the page as long as it says it is: past the
    // bytes kept here it goes out as zeros.
    uint8_t list[8 + 2 + 255] = {};
    const size_t pageBytes = size_t{p[1]} + 2;
    std::memcpy(list + 8, p, std::min(pageBytes, kWriteParamsBytes));
    list[8] &= kPageCodeMask;  // PS is reserved in MODE SELECT
    return ModeSelect10(list, static_cast<int32_t>(8 + pageBytes));
}

DiscType TSCSIDevice::GetDiscType() {
    // The feature header and the starting feature only; bytes the drive does
    // not send read as zero.
    uint8_t reply[114] = {};
    if (GetConfiguration(2, 0, reply, sizeof reply)) return ProfileDiscType(Be16(reply + 6));
    ReadTOC(4, TransferBuffer, 32, 0, true, 0);  // ATIP: asked for, not kept
    return TestUnitReady(5000) ? 1 : 0;
}
