#pragma once
// Drive types, drive handles and the SCSI pass-through on Linux SG_IO.
//
// Drive letters stand for the optical drives /dev/srN as 'D' + N (D: is
// /dev/sr0, up to Z: for /dev/sr22). A letter is DRIVE_CDROM exactly when
// /sys/class/block/srN exists. "\\.\X:" opens the drive as a HANDLE whose
// object holds the descriptor; CloseHandle closes it.
//
// IOCTL_SCSI_PASS_THROUGH_DIRECT goes out as SG_IO; IOCTL_SCSI_GET_ADDRESS
// answers from the drive's H:C:T:L in sysfs (else SCSI_IOCTL_GET_IDLUN),
// with the port a dense index over the distinct hosts of the optical drives
// in host order, so that it stays one digit.
//
// The system calls go through DeviceCalls: tests put a fake in its place
// (SetDeviceCallsForTests), the programs use the real ones.
#include <cstdint>
#include <string>

#include "win32/Handles.h"

namespace w32 {

constexpr uint32_t DRIVE_UNKNOWN = 0;
constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
constexpr uint32_t DRIVE_CDROM = 5;

// The type of the drive whose root is `root` ("D:\").
uint32_t GetDriveTypeA(const char* root);

constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t FILE_SHARE_READ = 0x1;
constexpr uint32_t FILE_SHARE_WRITE = 0x2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// Opens the drive named "\\.\X:", read-write when `access` has GENERIC_WRITE,
// else read-only; INVALID_HANDLE_VALUE when it can't. Other names open
// nothing. Share mode, disposition and attributes are taken as given.
HANDLE CreateFileA(const char* name, uint32_t access, uint32_t share, void* security,
                   uint32_t disposition, uint32_t attributes, HANDLE templateFile);

constexpr uint32_t IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;
constexpr uint32_t IOCTL_SCSI_GET_ADDRESS = 0x41018;

constexpr uint8_t SCSI_IOCTL_DATA_OUT = 0;
constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;
constexpr uint8_t SCSI_IOCTL_DATA_UNSPECIFIED = 2;

#pragma pack(push, 1)
// The pass-through request in its 32-bit field order: 44 bytes on 32-bit,
// 48 on 64-bit where the buffer address takes 8 (SenseInfoOffset and Cdb
// then move by 4). Either way sense data put at offset 48 follows it.
struct SCSI_PASS_THROUGH_DIRECT {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint8_t Rsvd[3];
    uint32_t DataTransferLength;
    uint32_t TimeOutValue;  // seconds
    void* DataBuffer;
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

struct SCSI_ADDRESS {
    uint32_t Length;
    uint8_t PortNumber;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
};
#pragma pack(pop)

static_assert(sizeof(void*) != 4 || sizeof(SCSI_PASS_THROUGH_DIRECT) == 44);
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) <= 48);
static_assert(sizeof(SCSI_ADDRESS) == 8);

// IOCTL_SCSI_PASS_THROUGH_DIRECT: `in` holds the request (with its sense room
// at SenseInfoOffset), `out` receives it back with ScsiStatus, the sense data
// and SenseInfoLength (the sense bytes written). True when the command
// reached the drive and came back, whatever its SCSI status.
// IOCTL_SCSI_GET_ADDRESS: `out` receives a SCSI_ADDRESS.
bool DeviceIoControl(HANDLE device, uint32_t code, void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* bytesReturned, void* overlapped);

// The system calls under the drive functions.
class DeviceCalls {
public:
    virtual ~DeviceCalls() = default;
    virtual bool Exists(const std::string& path) = 0;
    virtual int Open(const std::string& path, int flags) = 0;  // a descriptor, or -1 and errno
    virtual void Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;  // 0, or -1 and errno
    virtual std::string ReadLink(const std::string& path) = 0;        // empty when unreadable
};

// Tests only: route the drive functions through `calls` (nullptr: the real
// calls again). Handles keep the calls they were opened with.
void SetDeviceCallsForTests(DeviceCalls* calls);

}  // namespace w32
