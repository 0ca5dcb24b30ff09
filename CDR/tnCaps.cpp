// What the selected drive can do and what disc it holds: capabilities,
// speeds in X, write parameters, disc type.
#include <cstring>

#include "CDR/tnDrvLib.h"

const char* const DiscTypeNames[13] = {"UNKNOWN", "CD-ROM",   "CD-R",     "CD-RW",     "DVD-ROM",
                                       "DVD-R",   "DVD-RAM",  "DVD-RW RO", "DVD-RW SR", "DVD+RW",
                                       "DDCD-ROM", "DDCD-R",  "DDCD-RW"};

namespace {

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

}  // namespace

DiscType TSCSIDevice::GetDiscType() {
    // The feature header and the starting feature only; bytes the drive does
    // not send read as zero.
    uint8_t reply[114] = {};
    if (GetConfiguration(2, 0, reply, sizeof reply)) return ProfileDiscType(uint16_t(reply[6] << 8 | reply[7]));
    ReadTOC(4, TransferBuffer, 32, 0, true, 0);  // ATIP: asked for, not kept
    return TestUnitReady(5000) ? 1 : 0;
}
