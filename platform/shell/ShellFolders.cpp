// Staging folder, recorder table, write check and folder walking.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "shell/ShellApi.h"

namespace shell {

namespace {

// $HOME counts only when it is absolute. Otherwise the password entry of the real user id is used,
// and "" means the home folder is unknown.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// Always false, so a caller can return it directly; the text is stored only when error is not
// null.
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// mkdir -p with the given mode for the folders it makes.
bool MakeFolders(const std::string& path, mode_t mode) {
    std::string part;
    std::stringstream in(path);
    std::string piece;
    // Empty pieces are skipped, so leading, doubled or trailing slashes add no component, and the
    // rebuilt path is always absolute: "/a//b/" makes "/a", then "/a/b".
    while (std::getline(in, piece, '/')) {
        if (piece.empty()) continue;
        part += "/" + piece;
        // EEXIST counts as success even when the entry is not a folder; the caller's stat check
        // catches that. Folders that already exist keep their mode, and new ones also get the
        // process umask.
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

bool SHGetSpecialFolderPath(int csidl, std::string& path, std::string* error) {
    if (csidl != CSIDL_CDBURN_AREA) return Fail(error, "Unknown special folder");
    const std::string home = HomeFolder();
    std::string data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An empty or relative XDG_DATA_HOME is ignored in favour of the home folder.
    if (xdg && *xdg == '/') {
        data = xdg;
    } else {
        if (home.empty()) return Fail(error, "The home folder is not known");
        data = home + "/.local/share";
    }
    while (data.size() > 1 && data.back() == '/') data.pop_back();
    // A data folder of "/" gives "/CD Burning", not "//CD Burning".
    const std::string area = (data == "/" ? std::string() : data) + "/CD Burning";
    if (!MakeFolders(area, 0700))
        return Fail(error, "Cannot create " + area + ": " + std::strerror(errno));
    struct stat st {};
    if (stat(area.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(error, area + " is not a folder");
    // The checks use the resolved path, so a "CD Burning" link to the home folder or to "/" is
    // refused. The caller still gets the unresolved path.
    const std::string real = RealPath(area);
    if (real.empty() || real == "/" || (!home.empty() && real == RealPath(home)))
        return Fail(error, "Refusing " + area + " as staging folder");
    path = area;
    return true;
}

std::vector<std::string> ParseCdromInfo(const std::string& text) {
    // "key:<tabs>value value ..." lines; one column per drive.
    std::vector<std::string> names;
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first colon splits the line: the key is the text before it as it stands, and
        // later lines with the same key replace earlier ones.
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream values(line.substr(colon + 1));
        std::vector<std::string> cols;
        for (std::string v; values >> v;) cols.push_back(v);
        rows[line.substr(0, colon)] = cols;
    }
    // operator[] yields an empty row when the table has no drive names, so no recorders are
    // listed.
    const auto& drives = rows["drive name"];
    static const char* const kWrite[] = {"Can write CD-R", "Can write CD-RW", "Can write DVD-R",
                                         "Can write DVD-RAM"};
    for (size_t i = 0; i < drives.size(); ++i) {
        // Kernel names are plain ("sr0"); anything else is not a device of ours.
        const std::string& d = drives[i];
        // sr1 in column 0 with "Can write CD-R: 1" in that column gives "/dev/sr1"; a column of
        // zeros in all four rows is skipped.
        if (d.empty() || d.find('/') != std::string::npos || d[0] == '.') continue;
        bool writes = false;
        for (const char* key : kWrite) {
            const auto& row = rows[key];
            // A missing capability line, or one with fewer columns than drives, counts as "cannot
            // write" for the drives it lacks.
            if (i < row.size() && row[i] == "1") writes = true;
        }
        if (writes) names.push_back("/dev/" + d);
    }
    return names;
}

std::vector<std::string> ReadRecorders(const std::string& tablePath) {
    std::ifstream in(tablePath);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return ParseCdromInfo(text.str());
}

std::string CheckWritable(const std::string& target) {
    const std::string prefix = "stdio:";
    // rfind with position 0 tests only for a leading "stdio:".
    if (target.rfind(prefix, 0) == 0) {
        const std::string file = target.substr(prefix.size());
        if (file.empty() || file[0] != '/') return "The image file " + file + " is not an absolute path.";
        if (access(file.c_str(), F_OK) == 0) {
            if (access(file.c_str(), W_OK) != 0)
                return "Cannot open " + file + " for writing: " + std::strerror(errno) + ".";
            return {};
        }
        // The parent folder of the image: "/img.iso" gives "/" and "/tmp/a.iso" gives "/tmp".
        // Creating a file needs write and search rights there.
        const std::string dir = file.substr(0, file.rfind('/') == 0 ? 1 : file.rfind('/'));
        if (access(dir.c_str(), W_OK | X_OK) != 0)
            return "Cannot create " + file + ": " + std::strerror(errno) + ".";
        return {};
    }
    // O_NONBLOCK keeps the open from waiting for a disc. O_RDWR makes the open test write
    // permission, and the descriptor is closed at once.
    const int fd = open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return {};
    }
    // errno is saved before the string building below can change it.
    const int err = errno;
    std::string text = "Cannot open the recorder " + target + " for writing: " + std::strerror(err) + ".";
    if (err == EACCES || err == EPERM)
        text += " Writing a disc needs membership of the group \"cdrom\" (log in again after joining it).";
    return text;
}

bool ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries) {
    entries.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    // A '/' is added only when missing, so "a" and "a/" both give "a/".
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* de = readdir(dir)) {
        const std::string name = de->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        TFolderEntry e;
        e.name = name;
        // lstat does not follow links, so a link to a folder or a file has isDir false and size 0.
        // An entry that fails lstat, for example one removed meanwhile, is still listed with those
        // same values.
        if (lstat((base + name).c_str(), &st) == 0) {
            e.isDir = S_ISDIR(st.st_mode);
            e.size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
        }
        entries.push_back(std::move(e));
    }
    closedir(dir);
    return true;
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    // A path that does not exist, or that loops, gives "".
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

int64_t TreeSize(const std::string& folder) {
    std::vector<TFolderEntry> entries;
    if (!ListFolder(folder, entries)) return 0;
    const std::string base = folder.back() == '/' ? folder : folder + "/";
    int64_t sum = 0;
    // Each folder is summed by recursion; an unreadable subfolder adds 0. With a.txt of 10 bytes
    // and sub/b of 5 bytes the total is 15.
    for (const auto& e : entries) sum += e.isDir ? TreeSize(base + e.name) : e.size;
    return sum;
}

}  // namespace shell
