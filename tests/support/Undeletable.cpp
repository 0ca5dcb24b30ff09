/*
 * Guards a file against deletion for the guard's lifetime, choosing by effective user: root sets
 * the file's immutable attribute, others make its folder read-only. ok_ records whether that
 * worked, and the destructor undoes it only then.
 */
#include "support/Undeletable.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt_test {

namespace {

bool SetImmutable(const std::string& file, bool on) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

}  // namespace

Undeletable::Undeletable(const std::string& file) : file_(file) {
    // The folder is everything before the last '/'; a path without one yields the whole path.
    folder_ = file.substr(0, file.rfind('/'));
    if (geteuid() == 0) {
        immutable_ = true;
        ok_ = SetImmutable(file_, true);
    } else {
        ok_ = chmod(folder_.c_str(), 0555) == 0;
    }
}

Undeletable::~Undeletable() {
    if (!ok_) return;
    if (immutable_)
        SetImmutable(file_, false);
    else
        chmod(folder_.c_str(), 0755);
}

}  // namespace vt_test
