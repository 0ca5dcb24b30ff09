#include "win32/FileSearch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "win32/SearchEngine.h"

namespace w32 {
namespace {

class PosixSource : public detail::FolderSource {
public:
    int Names(const std::string& folder, std::vector<std::string>& names) override {
        DIR* d = opendir(folder.c_str());
        if (!d) return errno;
        int rc = 0;
        for (;;) {
            errno = 0;
            const dirent* de = readdir(d);
            if (!de) {
                rc = errno;
                break;
            }
            const std::string name = de->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
        return rc;
    }

    int Stat(const std::string& folder, const std::string& name, detail::Entry& e) override {
        const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return ENOENT;
        e.dir = S_ISDIR(st.st_mode);
        e.readOnly = (st.st_mode & S_IWUSR) == 0;
        e.size = static_cast<int64_t>(st.st_size);
        e.mtime = static_cast<int64_t>(st.st_mtime);
        e.dev = static_cast<uint64_t>(st.st_dev);
        e.ino = static_cast<uint64_t>(st.st_ino);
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

std::atomic<IFileSystem*> g_fileSystem{nullptr};

}  // namespace

IFileSystem& FileSystem() {
    IFileSystem* fs = g_fileSystem.load();
    return fs ? *fs : RealFileSystem();
}

void SetFileSystem(IFileSystem* fs) { g_fileSystem.store(fs); }

}  // namespace w32
