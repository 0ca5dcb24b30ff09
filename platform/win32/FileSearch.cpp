/*
 * Provides the POSIX back end of the search: detail::FindFirstIn and its companions do the
 * matching and list and stat folders through PosixSource. PosixSource opens a folder once, reads
 * its names with getdents64, and returns the still-open listing so each entry can be stat'ed
 * relative to that descriptor. FileSystem() returns a file system set by SetFileSystem, else one
 * static real file system.
 */
#include "win32/FileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "win32/SearchEngine.h"

namespace w32 {
namespace {

void FillEntry(const struct stat& st, detail::Entry& e) {
    e.dir = S_ISDIR(st.st_mode);
    // Read-only here means only that the owner's write bit is clear.
    e.readOnly = (st.st_mode & S_IWUSR) == 0;
    e.size = static_cast<int64_t>(st.st_size);
    e.mtime = static_cast<int64_t>(st.st_mtime);
    e.dev = static_cast<uint64_t>(st.st_dev);
    e.ino = static_cast<uint64_t>(st.st_ino);
}

// A folder held open while it is listed: its entries are found relative to
// it, without walking the folder's path again for each name.
class PosixListing : public detail::FolderListing {
public:
    explicit PosixListing(int fd) : fd_(fd) {}
    ~PosixListing() override { ::close(fd_); }
    PosixListing(const PosixListing&) = delete;
    PosixListing& operator=(const PosixListing&) = delete;

    int Stat(const std::string& name, detail::Entry& e) override {
        struct stat st {};
        if (::fstatat(fd_, name.c_str(), &st, 0) != 0) return errno;
        // The flag 0 follows links, so only folders and regular files, reached directly or through
        // a link, are reported. Anything else is treated as absent.
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return ENOENT;
        FillEntry(st, e);
        return 0;
    }

    // The names other than "." and ".."; 0 or an errno value.
    int Names(std::vector<std::string>& names) {
        // One buffer for every folder this thread lists.
        thread_local std::vector<char> buf;
        if (buf.empty()) buf.resize(32768);
        for (;;) {
            // Reads raw directory records into the buffer until a read returns 0. EINTR retries
            // the read.
            const ssize_t n = ::getdents64(fd_, buf.data(), buf.size());
            if (n == 0) return 0;
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* de = reinterpret_cast<const struct dirent64*>(buf.data() + at);
                // d_reclen is the length of this record, so adding it moves to the next record.
                at += de->d_reclen;
                const char* name = de->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                names.emplace_back(name);
            }
        }
    }

private:
    int fd_;
};

class PosixSource : public detail::FolderSource {
public:
    std::unique_ptr<detail::FolderListing> List(const std::string& folder,
                                                std::vector<std::string>& names, int& rc) override {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            rc = errno;
            return nullptr;
        }
        auto listing = std::make_unique<PosixListing>(fd);
        rc = listing->Names(names);
        // On a read error the listing is destroyed, which closes the descriptor.
        if (rc != 0) return nullptr;
        return listing;
    }

    int Names(const std::string& folder, std::vector<std::string>& names) override {
        int rc = 0;
        // Only the names are wanted, so the returned listing is dropped at once and its descriptor
        // closed.
        List(folder, names, rc);
        return rc;
    }

    int Stat(const std::string& folder, const std::string& name, detail::Entry& e) override {
        // The root is joined without a doubled slash: "/" with "x" gives "/x".
        const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return ENOENT;
        FillEntry(st, e);
        return 0;
    }
};

class PosixFileSystem : public IFileSystem {
public:
    int FindFirst(const std::string& path, int32_t attr, TSearchRec& sr) override {
        return detail::FindFirstIn(source_, path, attr, sr);
    }
    int FindNext(TSearchRec& sr) override { return detail::FindNextIn(sr); }
    void FindClose(TSearchRec& sr) override { detail::FindCloseIn(sr); }

private:
    PosixSource source_;
};

PosixFileSystem& RealFileSystem() {
    static PosixFileSystem fs;
    return fs;
}

// Atomic so that FileSystem and SetFileSystem may run on different threads; nullptr selects the
// real file system.
std::atomic<IFileSystem*> g_fileSystem{nullptr};

}  // namespace

IFileSystem& FileSystem() {
    IFileSystem* fs = g_fileSystem.load();
    return fs ? *fs : RealFileSystem();
}

void SetFileSystem(IFileSystem* fs) { g_fileSystem.store(fs); }

}  // namespace w32
