/*
 * Maps drive letters D: to Z: onto /dev/srN and serves the Windows drive calls on them.
 * CreateFileA opens the device and wraps the descriptor in a DriveHandle; CloseHandle deletes that
 * object and so closes the descriptor. DeviceIoControl recovers the DriveHandle with dynamic_cast.
 * It sends the request to PassThrough, which turns it into an SG_IO header, or to GetAddress,
 * which builds a SCSI_ADDRESS from the drive's H:C:T:L. Every system call goes through Calls(),
 * which returns the test fake when one is stored.
 */
#include "win32/PassThrough.h"

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

namespace w32 {
namespace {

constexpr int kLetterBase = 'D';  // D: is /dev/sr0
constexpr int kLastIndex = 'Z' - kLetterBase;
// driver_status of an answer that carries sense data (the kernel's DRIVER_SENSE).
constexpr unsigned kDriverSense = 0x08;

class RealDeviceCalls final : public DeviceCalls {
public:
    bool Exists(const std::string& path) override { return ::access(path.c_str(), F_OK) == 0; }
    int Open(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }
    void Close(int fd) override { ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    std::string ReadLink(const std::string& path) override {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
};

RealDeviceCalls realCalls;
// Read afresh by each Calls(); nullptr selects realCalls.
std::atomic<DeviceCalls*> testCalls{nullptr};

DeviceCalls& Calls() {
    DeviceCalls* c = testCalls.load();
    return c ? *c : realCalls;
}

class DriveHandle final : public KernelObject {
public:
    // The handle keeps the DeviceCalls it was opened with, so its descriptor is used and closed
    // through the same calls after the test calls change.
    DriveHandle(DeviceCalls& calls, int fd, int index) : calls_(calls), fd_(fd), index_(index) {}
    ~DriveHandle() override { calls_.Close(fd_); }
    DeviceCalls& calls() const { return calls_; }
    int fd() const { return fd_; }
    int index() const { return index_; }

private:
    DeviceCalls& calls_;
    int fd_;
    int index_;
};

std::string BlockName(int index) { return "sr" + std::to_string(index); }

// The drive index of a letter (D is 0), either case; -1 for letters before D.
int LetterIndex(char letter) {
    // Lower case is folded first, so 'f' and 'F' both give index 2.
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < kLetterBase || letter > 'Z') return -1;
    return letter - kLetterBase;
}

struct Hctl {
    unsigned host = 0, channel = 0, target = 0, lun = 0;
};

// H:C:T:L from the last part of the sysfs link of the drive's device.
bool SysfsHctl(DeviceCalls& calls, int index, Hctl& out) {
    const std::string link = calls.ReadLink("/sys/class/block/" + BlockName(index) + "/device");
    const size_t slash = link.rfind('/');
    const std::string last = slash == std::string::npos ? link : link.substr(slash + 1);
    char tail = 0;
    // The %c catches trailing text. "1:0:0:0" gives 4 fields and succeeds. "1:0:0:0x" gives 5 and
    // fails, and an empty link fails too.
    return std::sscanf(last.c_str(), "%u:%u:%u:%u%c", &out.host, &out.channel, &out.target, &out.lun,
                       &tail) == 4;
}

bool DriveHctl(const DriveHandle& d, Hctl& out) {
    if (SysfsHctl(d.calls(), d.index(), out)) return true;
    int idlun[2] = {0, 0};
    if (d.calls().Ioctl(d.fd(), SCSI_IOCTL_GET_IDLUN, idlun) != 0) return false;
    // The first int is read as host in its top byte, then channel, then lun, with target in the
    // lowest byte.
    const auto v = static_cast<uint32_t>(idlun[0]);
    out = {v >> 24 & 0xFF, v >> 16 & 0xFF, v & 0xFF, v >> 8 & 0xFF};
    return true;
}

bool GetAddress(const DriveHandle& d, void* out, uint32_t outSize, uint32_t* returned) {
    if (!out || outSize < sizeof(SCSI_ADDRESS)) return false;
    Hctl own;
    if (!DriveHctl(d, own) || own.target > 0xFF || own.lun > 0xFF) return false;
    // The port is the rank of the drive's host among the hosts of all drives.
    std::set<unsigned> hosts{own.host};
    for (int i = 0; i <= kLastIndex; ++i) {
        Hctl other;
        if (i != d.index() && SysfsHctl(d.calls(), i, other)) hosts.insert(other.host);
    }
    // Hosts sit in a sorted set, so the port is the count of smaller hosts. With drives on hosts
    // 0, 3 and 7, the drive on host 3 gets port 1.
    const auto port = std::distance(hosts.begin(), hosts.find(own.host));
    if (port > 0xFF) return false;
    SCSI_ADDRESS a{};
    a.Length = sizeof a;
    a.PortNumber = static_cast<uint8_t>(port);
    // A channel above 255 is clamped, while a target or lun above 255 has already failed the call.
    a.PathId = static_cast<uint8_t>(std::min(own.channel, 0xFFu));
    a.TargetId = static_cast<uint8_t>(own.target);
    a.Lun = static_cast<uint8_t>(own.lun);
    std::memcpy(out, &a, sizeof a);
    if (returned) *returned = sizeof a;
    return true;
}

bool PassThrough(const DriveHandle& d, void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) {
    if (!in || !out || inSize < sizeof(SCSI_PASS_THROUGH_DIRECT) || outSize < sizeof(SCSI_PASS_THROUGH_DIRECT))
        return false;
    SCSI_PASS_THROUGH_DIRECT sptd;
    std::memcpy(&sptd, in, sizeof sptd);
    // CdbLength decides how many Cdb bytes SG_IO sends. Zero, or more than the 16 the request
    // holds, fails with EINVAL.
    if (sptd.CdbLength == 0 || sptd.CdbLength > sizeof sptd.Cdb) {
        errno = EINVAL;
        return false;
    }
    // Sense goes into the caller's buffer only as far as the buffer reaches.
    uint32_t room = 0;
    // With outSize 80 and SenseInfoOffset 48, a SenseInfoLength of 32 gives room 32, and 40 is cut
    // to the 32 bytes left. An offset inside the request itself gives room 0.
    if (sptd.SenseInfoOffset >= sizeof sptd && sptd.SenseInfoOffset < outSize)
        room = std::min<uint32_t>(outSize - sptd.SenseInfoOffset, sptd.SenseInfoLength);
    // room is at most SenseInfoLength, a uint8_t, so 255 bytes hold whatever the kernel may write.
    uint8_t sense[UCHAR_MAX] = {};

    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.cmd_len = sptd.CdbLength;
    hdr.cmdp = sptd.Cdb;
    hdr.mx_sb_len = static_cast<unsigned char>(room);
    hdr.sbp = sense;
    // The kernel refuses a length without a direction: no direction moves no data.
    if (sptd.DataTransferLength != 0 && sptd.DataIn == SCSI_IOCTL_DATA_IN)
        hdr.dxfer_direction = SG_DXFER_FROM_DEV;
    else if (sptd.DataTransferLength != 0 && sptd.DataIn == SCSI_IOCTL_DATA_OUT)
        hdr.dxfer_direction = SG_DXFER_TO_DEV;
    else
        hdr.dxfer_direction = SG_DXFER_NONE;
    if (hdr.dxfer_direction != SG_DXFER_NONE) {
        hdr.dxfer_len = sptd.DataTransferLength;
        hdr.dxferp = sptd.DataBuffer;
    }
    // TimeOutValue is in seconds and SG_IO wants milliseconds. A value whose product would
    // overflow becomes UINT_MAX.
    hdr.timeout = sptd.TimeOutValue > UINT_MAX / 1000 ? UINT_MAX : sptd.TimeOutValue * 1000;

    if (d.calls().Ioctl(d.fd(), SG_IO, &hdr) != 0) return false;
    // Sense alone in driver_status still counts as an answer; any other host or driver error fails
    // with EIO. A SCSI check condition returns true with its status.
    if (hdr.host_status != 0 || (hdr.driver_status & ~kDriverSense) != 0) {
        errno = EIO;
        return false;
    }
    // The kernel may write less sense than room; only the bytes written are copied and reported.
    const uint32_t senseLen = std::min<uint32_t>(hdr.sb_len_wr, room);
    if (senseLen) std::memcpy(static_cast<uint8_t*>(out) + sptd.SenseInfoOffset, sense, senseLen);
    sptd.ScsiStatus = hdr.status;
    sptd.SenseInfoLength = static_cast<uint8_t>(senseLen);
    // resid is the part not transferred: 2048 asked with resid 512 reports 1536. A resid larger
    // than the length is ignored.
    if (hdr.resid > 0 && static_cast<uint32_t>(hdr.resid) <= hdr.dxfer_len)
        sptd.DataTransferLength = hdr.dxfer_len - static_cast<uint32_t>(hdr.resid);
    std::memcpy(out, &sptd, sizeof sptd);
    if (returned) *returned = sizeof sptd;
    return true;
}

}  // namespace

void SetDeviceCallsForTests(DeviceCalls* calls) { testCalls.store(calls); }

uint32_t GetDriveTypeA(const char* root) {
    if (!root || !root[0] || root[1] != ':') return DRIVE_NO_ROOT_DIR;
    const int index = LetterIndex(root[0]);
    if (index < 0) return DRIVE_NO_ROOT_DIR;
    return Calls().Exists("/sys/class/block/" + BlockName(index)) ? DRIVE_CDROM : DRIVE_NO_ROOT_DIR;
}

HANDLE CreateFileA(const char* name, uint32_t access, uint32_t, void*, uint32_t, uint32_t, HANDLE) {
    // Only exactly six characters of the form \\.\X: are accepted; "\\.\D:\" or "D:" open nothing.
    if (!name || std::strncmp(name, "\\\\.\\", 4) != 0 || std::strlen(name) != 6 || name[5] != ':')
        return INVALID_HANDLE_VALUE;
    const int index = LetterIndex(name[4]);
    if (index < 0) return INVALID_HANDLE_VALUE;
    const int mode = (access & GENERIC_WRITE) ? O_RDWR : O_RDONLY;
    DeviceCalls& calls = Calls();
    const int fd = calls.Open("/dev/" + BlockName(index), mode | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    return new DriveHandle(calls, fd, index);
}

bool DeviceIoControl(HANDLE device, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* bytesReturned, void*) {
    if (bytesReturned) *bytesReturned = 0;
    // Any handle that is not a DriveHandle, such as an event, fails the cast and the call.
    const auto* d = dynamic_cast<DriveHandle*>(device);
    if (!d) return false;
    switch (code) {
        case IOCTL_SCSI_PASS_THROUGH_DIRECT:
            return PassThrough(*d, in, inSize, out, outSize, bytesReturned);
        case IOCTL_SCSI_GET_ADDRESS:
            return GetAddress(*d, out, outSize, bytesReturned);
        default:
            return false;
    }
}

}  // namespace w32
