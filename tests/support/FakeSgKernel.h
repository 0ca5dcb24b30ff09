/*
 * Simulates the Linux SCSI generic pass-through for tests. Kernel implements w32::DeviceCalls and
 * answers sysfs checks, sysfs links, opens of /dev/srN, closes and ioctls from its map of SrDevice
 * entries. It records open flags, SG_IO headers and the close count so tests can check them
 * afterwards. Each SG_IO is turned into a sim::Request and run on the device's drive, and the
 * status, sense and residual fields are written back into the caller's header. Per-device flags
 * make single steps fail or misreport.
 */
#pragma once
// A fake of the kernel's side of the pass-through: /sys/class/block/srN,
// /dev/srN, SG_IO and SCSI_IOCTL_GET_IDLUN, each srN backed by a sim::Drive.
// Put one in place with ScopedKernel; close every drive handle (SPTIDone,
// UnloadASPI) before it goes.
#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/sim/SimDrive.h"
#include "win32/PassThrough.h"

namespace fake {

constexpr unsigned short kDriverSense = 0x08;  // the kernel's DRIVER_SENSE

// One /dev/srN of the fake kernel.
struct SrDevice {
    // Without a drive, every SG_IO on this device fails with EIO after its header has been
    // recorded.
    sim::Drive* drive = nullptr;
    // Read as host:channel:target:lun by SCSI_IOCTL_GET_IDLUN, and returned by ReadLink behind
    // three parent steps.
    std::string hctl = "0:0:0:0";
    bool sysfsLink = true;
    bool idlun = true;             // SCSI_IOCTL_GET_IDLUN answers
    bool openReadWrite = true;
    bool openReadOnly = true;
    bool sgFails = false;          // SG_IO returns -1 (EIO)
    // Copied unchanged into host_status of every SG_IO that reaches the drive.
    unsigned short hostStatus = 0;
    unsigned short driverStatus = 0;  // besides DRIVER_SENSE
    bool overstateSense = false;   // sb_len_wr = the drive's whole sense, past mx_sb_len
};

class Kernel : public w32::DeviceCalls {
public:
    std::map<int, SrDevice> sr;  // by N of srN
    struct Opened {
        int index;
        int flags;
    };
    std::map<int, Opened> open;  // by fd
    std::vector<int> openFlags;  // every open asked for, in order
    // A copy of each SG_IO header as the caller passed it, taken before the drive runs, so it
    // holds the request fields and none of the results.
    std::vector<sg_io_hdr_t> sgCalls;
    // Counts every Close call, including calls for descriptors this fake never handed out.
    int closes = 0;

    bool Exists(const std::string& path) override {
        int n = -1;
        // The round trip through std::to_string accepts only exactly /sys/class/block/srN for a
        // known N: sr01 parses as 1 but rebuilds as sr1, and a trailing /device fails the
        // comparison.
        return std::sscanf(path.c_str(), "/sys/class/block/sr%d", &n) == 1 && sr.count(n) &&
               path == "/sys/class/block/sr" + std::to_string(n);
    }

    int Open(const std::string& path, int flags) override {
        // Recorded before the path is checked, so failed opens are listed too.
        openFlags.push_back(flags);
        int n = -1;
        if (std::sscanf(path.c_str(), "/dev/sr%d", &n) != 1 || !sr.count(n)) return Fail(ENOENT);
        const SrDevice& d = sr[n];
        // Only O_RDWR counts as read-write; O_RDONLY and O_WRONLY are both judged by openReadOnly.
        const bool rw = (flags & O_ACCMODE) == O_RDWR;
        if (rw ? !d.openReadWrite : !d.openReadOnly) return Fail(EACCES);
        // Descriptors start at 100 and are never reused, so a descriptor used after Close gets
        // EBADF.
        const int fd = nextFd_++;
        open[fd] = {n, flags};
        return fd;
    }

    void Close(int fd) override {
        open.erase(fd);
        ++closes;
    }

    int Ioctl(int fd, unsigned long request, void* arg) override {
        auto it = open.find(fd);
        if (it == open.end()) return Fail(EBADF);
        SrDevice& d = sr[it->second.index];
        if (request == SCSI_IOCTL_GET_IDLUN) {
            if (!d.idlun) return Fail(EINVAL);
            unsigned h = 0, c = 0, t = 0, l = 0;
            std::sscanf(d.hctl.c_str(), "%u:%u:%u:%u", &h, &c, &t, &l);
            auto* idlun = static_cast<int*>(arg);
            // Packs the ids into one int: hctl 1:2:3:4 puts target 3 in bits 0-7, lun 4 in bits
            // 8-15, channel 2 in bits 16-23 and host 1 in bits 24-31, giving 0x01020403. The
            // second int holds the host number.
            idlun[0] = static_cast<int>((t & 0xFF) | (l & 0xFF) << 8 | (c & 0xFF) << 16 | (h & 0xFF) << 24);
            idlun[1] = static_cast<int>(h);
            return 0;
        }
        if (request != SG_IO) return Fail(ENOTTY);
        auto* hdr = static_cast<sg_io_hdr_t*>(arg);
        sgCalls.push_back(*hdr);
        if (d.sgFails || !d.drive) return Fail(EIO);
        sim::Request r;
        // At most 16 CDB bytes are copied, but cdbLen keeps the caller's cmd_len.
        std::memcpy(r.cdb, hdr->cmdp, std::min<unsigned>(hdr->cmd_len, 16));
        r.cdbLen = hdr->cmd_len;
        r.dir = hdr->dxfer_direction == SG_DXFER_FROM_DEV ? sim::Dir::In
                : hdr->dxfer_direction == SG_DXFER_TO_DEV ? sim::Dir::Out
                                                           : sim::Dir::None;
        r.data = static_cast<uint8_t*>(hdr->dxferp);
        r.length = hdr->dxfer_len;
        r.timeoutMs = hdr->timeout;
        const sim::Result res = d.drive->Execute(r);
        hdr->status = res.status;
        // The status shifted right by one: CHECK CONDITION 0x02 becomes masked status 1.
        hdr->masked_status = static_cast<unsigned char>(res.status >> 1);
        hdr->host_status = d.hostStatus;
        hdr->driver_status = d.driverStatus;
        // Sense is cut to mx_sb_len. With 32 bytes of sense and mx_sb_len 18, 18 bytes are copied
        // and sb_len_wr is 18, or 32 when overstateSense is set.
        const size_t written = std::min<size_t>(res.sense.size(), hdr->mx_sb_len);
        if (written) std::memcpy(hdr->sbp, res.sense.data(), written);
        hdr->sb_len_wr = static_cast<unsigned char>(d.overstateSense ? res.sense.size() : written);
        // DRIVER_SENSE is added to the configured driverStatus whenever the drive returned sense,
        // even if none of it fit.
        if (!res.sense.empty()) hdr->driver_status |= kDriverSense;
        // resid is what the drive did not move: dxfer_len 2048 with 512 transferred gives 1536,
        // and a transfer larger than dxfer_len gives 0.
        hdr->resid = static_cast<int>(hdr->dxfer_len - std::min(res.transferred, hdr->dxfer_len));
        return 0;
    }

    std::string ReadLink(const std::string& path) override {
        int n = -1;
        if (std::sscanf(path.c_str(), "/sys/class/block/sr%d/device", &n) != 1 || !sr.count(n)) return {};
        const SrDevice& d = sr[n];
        // Empty for an unknown device or when sysfsLink is off; otherwise a relative link whose
        // last part is the hctl string.
        return d.sysfsLink ? "../../../" + d.hctl : std::string();
    }

private:
    static int Fail(int e) {
        errno = e;
        return -1;
    }
    int nextFd_ = 100;
};

// Puts a kernel in place for the drive functions while it lives.
class ScopedKernel {
public:
    // Copying is deleted, so only one destructor resets the hook to nullptr.
    explicit ScopedKernel(Kernel& k) { w32::SetDeviceCallsForTests(&k); }
    ~ScopedKernel() { w32::SetDeviceCallsForTests(nullptr); }
    ScopedKernel(const ScopedKernel&) = delete;
    ScopedKernel& operator=(const ScopedKernel&) = delete;
};

}  // namespace fake
