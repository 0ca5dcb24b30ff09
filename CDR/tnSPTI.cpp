/*
 * Stands in for an ASPI layer by answering its request blocks through the system's SCSI
 * pass-through. SPTIInit walks drive letters C: to Z:, and for each that the system reports as a
 * CD-ROM it sends an INQUIRY and asks for its SCSI address, filling the one file-scope table
 * indexed by letter. SPTISendASPI32Command dispatches on the block's command byte: adapter and
 * device-type queries are answered from the table. An executed command is answered from the stored
 * INQUIRY reply, or sent on a handle opened at first use and kept until SPTIDone. Init must come
 * first, or no drive is found.
 */
#include "CDR/tnSPTI.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "CDR/tnASPI.h"
#include "win32/PassThrough.h"

namespace {

// One drive letter's entry: valid only when INQUIRY came back and the address was read; inquiry
// keeps the first 40 bytes of the reply.
struct SPTIDrive {
    uint8_t adapter = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint8_t letter = 0;
    bool valid = false;
    w32::HANDLE handle = w32::INVALID_HANDLE_VALUE;
    uint8_t inquiry[40] = {};
};

struct SPTIDrives {
    bool initialised = false;
    uint8_t adapterCount = 0;
    // Indexed by letter number (0 is A:); entries 0 and 1 are never probed.
    SPTIDrive drive[26];
};

SPTIDrives table;

// The pass-through request followed by room for the sense data.
constexpr uint32_t kSenseOffset = 48;
constexpr uint32_t kSenseRoom = 32;
// The request is padded to 48 bytes so the sense bytes start at the fixed offset that Prepare
// writes into SenseInfoOffset; if the request grew past 48 bytes, the static_assert below would
// stop the build.
struct PassThroughBuffer {
    union {
        w32::SCSI_PASS_THROUGH_DIRECT sptd;
        uint8_t head[kSenseOffset];
    };
    uint8_t sense[kSenseRoom];
};
static_assert(offsetof(PassThroughBuffer, sense) == kSenseOffset && sizeof(PassThroughBuffer) == 80);

// Closes the handles when the program ends.
struct TableCloser {
    // Runs at static destruction; SPTIDone returns at once if the table was never built.
    ~TableCloser() { SPTIDone(); }
} closer;

void CloseDrive(SPTIDrive& d) {
    if (d.handle != w32::INVALID_HANDLE_VALUE) w32::CloseHandle(d.handle);
    d.handle = w32::INVALID_HANDLE_VALUE;
}

// One pass-through call; true when it reached the drive and came back.
bool PassThrough(w32::HANDLE h, PassThroughBuffer& b) {
    uint32_t returned = 0;
    // The same buffer is input and output, so the driver's ScsiStatus and SenseInfoLength land in
    // b.sptd and the sense bytes in b.sense.
    return w32::DeviceIoControl(h, w32::IOCTL_SCSI_PASS_THROUGH_DIRECT, &b, sizeof b, &b, sizeof b, &returned,
                                nullptr);
}

// Fills the whole buffer for one command: everything not named is zero.
void Prepare(PassThroughBuffer& b, const uint8_t* cdb, uint8_t cdbLen, uint8_t senseLen, uint8_t dataIn,
             void* data, uint32_t length) {
    // Zeroing first leaves ScsiStatus and every unnamed field 0; the CDB length is clamped to the
    // Cdb array and the sense length to the 32 bytes of room, so neither copy can overrun.
    std::memset(&b, 0, sizeof b);
    b.sptd.Length = sizeof b.sptd;
    b.sptd.CdbLength = std::min<uint8_t>(cdbLen, sizeof b.sptd.Cdb);
    b.sptd.SenseInfoLength = std::min<uint8_t>(senseLen, kSenseRoom);
    b.sptd.DataIn = dataIn;
    b.sptd.DataTransferLength = length;
    b.sptd.TimeOutValue = SPTI_TIMEOUT_SECONDS;
    b.sptd.DataBuffer = length ? data : nullptr;
    b.sptd.SenseInfoOffset = kSenseOffset;
    std::memcpy(b.sptd.Cdb, cdb, b.sptd.CdbLength);
}

bool Inquire(w32::HANDLE h, uint8_t (&reply)[96], uint8_t& scsiStatus) {
    std::memset(reply, 0, sizeof reply);
    // INQUIRY with an allocation length of 96 in byte 4.
    const uint8_t cdb[6] = {0x12, 0, 0, 0, sizeof reply, 0};
    PassThroughBuffer b;
    Prepare(b, cdb, sizeof cdb, 24, w32::SCSI_IOCTL_DATA_IN, reply, sizeof reply);
    if (!PassThrough(h, b)) return false;
    // scsiStatus is written only when the call returned; a failed call leaves it untouched.
    scsiStatus = b.sptd.ScsiStatus;
    return true;
}

void SPTIProbeDrive(uint8_t letter, SPTIDrive& d) {
    w32::HANDLE h = SPTIOpenDrive(letter);
    if (h == w32::INVALID_HANDLE_VALUE) return;
    // A drive may answer its first command with a unit attention (after a
    // disc change): a reply that is not good is asked for once more.
    uint8_t reply[96];
    uint8_t status = 0;
    bool ok = Inquire(h, reply, status);
    // ok only says the call returned, so a second reply with a non-zero status is still taken.
    if (!ok || status != 0) ok = Inquire(h, reply, status);
    if (ok) {
        std::memcpy(d.inquiry, reply, sizeof d.inquiry);
        w32::SCSI_ADDRESS a{};
        a.Length = sizeof a;
        uint32_t returned = 0;
        if (w32::DeviceIoControl(h, w32::IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &a, sizeof a, &returned, nullptr)) {
            d.adapter = a.PortNumber;
            d.target = a.TargetId;
            d.lun = a.Lun;
            d.letter = letter;
            d.valid = true;
            // Left closed here: SPTIExecute opens it at the first command that needs it.
            d.handle = w32::INVALID_HANDLE_VALUE;
        } else {
            d.valid = false;
        }
    }
    w32::CloseHandle(h);
}

// Index of the first drive at the address, 0 for none (A: is never filled).
int SPTIFindDrive(uint8_t adapter, uint8_t target, uint8_t lun) {
    // Starts at C: because A: and B: are never filled, which lets 0 mean none; two letters at one
    // address resolve to the lower.
    for (int i = 2; i < 26; ++i) {
        const SPTIDrive& d = table.drive[i];
        if (d.valid && d.adapter == adapter && d.target == target && d.lun == lun) return i;
    }
    return 0;
}

uint8_t SPTICountAdapters() {
    int highest = -1;
    for (const SPTIDrive& d : table.drive)
        if (d.valid) highest = std::max<int>(highest, d.adapter);
    // The count is the highest port number plus one, at least 1: drives on ports 0 and 2 give 3.
    return static_cast<uint8_t>(std::max(highest + 1, 1));
}

uint8_t SPTIHAInquiry(SRB_HAInquiry& srb) {
    // HA_Count is set before the range check, so a caller learns the count even when SS_INVALID_HA
    // is returned.
    srb.HA_Count = table.adapterCount;
    if (srb.SRB_HaId >= table.adapterCount) return srb.SRB_Status = SS_INVALID_HA;
    srb.HA_SCSI_ID = 7;
    std::memset(srb.HA_ManagerId, 0, sizeof srb.HA_ManagerId);
    std::memcpy(srb.HA_ManagerId, "System ASPI32  ", 15);
    std::memset(srb.HA_Identifier, 0, sizeof srb.HA_Identifier);
    std::memcpy(srb.HA_Identifier, "ASPI ", 5);
    // The adapter number as one digit: adapter 1 gives "ASPI 1".
    srb.HA_Identifier[5] = static_cast<uint8_t>('0' + srb.SRB_HaId);
    std::memset(srb.HA_Unique, 0, 13);
    srb.HA_Unique[0] = 7;
    srb.HA_Unique[3] = 8;
    const uint8_t maxTransfer[4] = {0x00, 0x00, 0xFF, 0x00};
    std::memcpy(srb.HA_Unique + 4, maxTransfer, 4);
    return srb.SRB_Status = SS_COMP;
}

uint8_t SPTIGetDevType(SRB_GDEVBlock& srb) {
    if (SPTIFindDrive(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun)) {
        // 5 is the SCSI peripheral type of a CD/DVD device; 0x1F below is the standard's no-device
        // type.
        srb.SRB_DeviceType = 5;
        return srb.SRB_Status = SS_COMP;
    }
    srb.SRB_DeviceType = 0x1F;
    return srb.SRB_Status = SS_NO_DEVICE;
}

uint8_t DataDirection(uint8_t flags) {
    // The in flag is checked first, so a block with both flags is treated as data in.
    if (flags & SRB_DIR_IN) return w32::SCSI_IOCTL_DATA_IN;
    if (flags & SRB_DIR_OUT) return w32::SCSI_IOCTL_DATA_OUT;
    return w32::SCSI_IOCTL_DATA_UNSPECIFIED;
}

uint8_t SPTIExecute(SRB_ExecSCSICmd& srb) {
    const int index = SPTIFindDrive(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
    if (!index) return srb.SRB_Status = SS_NO_DEVICE;
    SPTIDrive& d = table.drive[index];
    // INQUIRY never reaches the drive: at most 36 stored bytes are copied, fewer when the caller's
    // buffer is shorter.
    if (srb.CDBByte[0] == 0x12) {
        if (srb.SRB_BufPointer) std::memcpy(srb.SRB_BufPointer, d.inquiry, std::min<uint32_t>(36, srb.SRB_BufLen));
        return srb.SRB_Status = SS_COMP;
    }
    // A failed open leaves the handle invalid, so the next command tries again.
    if (d.handle == w32::INVALID_HANDLE_VALUE) d.handle = SPTIOpenDrive(d.letter);

    PassThroughBuffer b;
    Prepare(b, srb.CDBByte, srb.SRB_CDBLen, srb.SRB_SenseLen, DataDirection(srb.SRB_Flags), srb.SRB_BufPointer,
            srb.SRB_BufLen);
    // With no handle, ok is false: sense length 0 and the zeroed ScsiStatus reach the error path.
    const bool ok = d.handle != w32::INVALID_HANDLE_VALUE && PassThrough(d.handle, b);
    const uint8_t senseLen = ok ? b.sptd.SenseInfoLength : 0;
    // Good status with a sense length of 0 or of the full 32 counts as complete; any other length,
    // say 18, goes to the error path and is copied.
    if (ok && b.sptd.ScsiStatus == 0 && (senseLen == 0 || senseLen == kSenseRoom)) return srb.SRB_Status = SS_COMP;
    const uint32_t copied = std::min<uint32_t>({senseLen, kSenseRoom, sizeof srb.SenseArea});
    std::memcpy(srb.SenseArea, b.sense, copied);
    srb.SRB_TargStat = b.sptd.ScsiStatus;
    return srb.SRB_Status = SS_ERR;
}

uint32_t SPTISendCommand(void* block) {
    if (!block) return SS_ERR;
    auto* header = static_cast<uint8_t*>(block);
    // Byte 0 of every block is its command code; byte 1 takes the status for codes not handled.
    switch (header[0]) {
        case SC_HA_INQUIRY:
            return SPTIHAInquiry(*static_cast<SRB_HAInquiry*>(block));
        case SC_GET_DEV_TYPE:
            return SPTIGetDevType(*static_cast<SRB_GDEVBlock*>(block));
        case SC_EXEC_SCSI_CMD:
            return SPTIExecute(*static_cast<SRB_ExecSCSICmd*>(block));
        case 6:
            header[1] = SS_PENDING;
            return SS_ERR;
        default:
            header[1] = SS_ERR;
            return SS_ERR;
    }
}

}  // namespace

w32::HANDLE SPTIOpenDrive(uint8_t letter) {
    // The device path \\.\X: of the volume itself.
    const char name[] = {'\\', '\\', '.', '\\', static_cast<char>('A' + letter), ':', 0};
    w32::HANDLE h = w32::CreateFileA(name, w32::GENERIC_READ | w32::GENERIC_WRITE,
                                     w32::FILE_SHARE_READ | w32::FILE_SHARE_WRITE, nullptr,
                                     w32::OPEN_EXISTING, w32::FILE_ATTRIBUTE_NORMAL, nullptr);
    // When a read/write open fails, read-only is tried.
    if (h == w32::INVALID_HANDLE_VALUE)
        h = w32::CreateFileA(name, w32::GENERIC_READ, w32::FILE_SHARE_READ, nullptr, w32::OPEN_EXISTING, 0,
                             nullptr);
    return h;
}

uint8_t SPTIInit() {
    // A second call neither rescans nor counts; SPTIDone must come first for a fresh scan.
    if (table.initialised) return 0;
    table = SPTIDrives{};
    uint8_t found = 0;
    for (uint8_t letter = 2; letter < 26; ++letter) {
        const char root[] = {static_cast<char>('A' + letter), ':', '\\', 0};
        if (w32::GetDriveTypeA(root) != w32::DRIVE_CDROM) continue;
        SPTIProbeDrive(letter, table.drive[letter]);
        if (table.drive[letter].valid) ++found;
    }
    // Counted after every probe, so it covers all drives found.
    table.adapterCount = SPTICountAdapters();
    table.initialised = true;
    return found;
}

uint32_t SPTIGetASPI32SupportInfo() {
    // adapterCount is 0 only before SPTIInit or after SPTIDone, since SPTICountAdapters gives at
    // least 1; two adapters give 0x0102.
    if (table.adapterCount == 0) return uint32_t{SS_NO_ADAPTERS} << 8;
    return 0x0100u + table.adapterCount;
}

uint32_t SPTISendASPI32Command(void* srb) { return SPTISendCommand(srb); }

void SPTIDone() {
    if (!table.initialised) return;
    // Only valid drives hold a handle; resetting the table afterwards lets SPTIInit run again.
    for (SPTIDrive& d : table.drive)
        if (d.valid) CloseDrive(d);
    table = SPTIDrives{};
}
