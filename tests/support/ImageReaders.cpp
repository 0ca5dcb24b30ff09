/*
 * Checks disc images by running outside ISO 9660 readers (xorriso, isoinfo, 7z, bsdtar and a
 * pycdlib helper script) and comparing what each one extracts with an expected folder tree.
 * RunCommand is the only way child processes are started: it gives them a fixed C.UTF-8 locale,
 * collects stdout and stderr, and kills them at a deadline. Each check extracts into its own
 * subfolder of a work folder and hands the result to Compared, which maps expected names to the
 * reader's final-dot and Joliet rules before comparing. Any problem becomes a failed ReaderResult
 * carrying a short diff or the tail of stderr. For multi-session images, isoinfo and xorriso are
 * told where the session starts; the other readers get a copy of the disc whose volume descriptors
 * are the session's.
 */
#include "support/ImageReaders.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <sstream>

#include "support/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;

namespace vt_test {

namespace {

std::string ScriptDir() {
    // This file's folder: the python helper lies beside it.
    return fs::path(__FILE__).parent_path().string();
}

// Copies the caller's environment without its locale variables, then sets LC_ALL and LANG to
// C.UTF-8, so every reader sees the same locale whatever the test host uses.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string s = *e;
        if (s.rfind("LC_", 0) == 0 || s.rfind("LANG=", 0) == 0 || s.rfind("LANGUAGE=", 0) == 0)
            continue;
        // The readers are not built with the sanitizers of the tests.
        if (s.rfind("LD_PRELOAD=", 0) == 0) continue;
        env.push_back(s);
    }
    env.push_back("LC_ALL=C.UTF-8");
    env.push_back("LANG=C.UTF-8");
    return env;
}

// Reads at most 64 KiB per call. End of file, or an error other than EINTR or EAGAIN, marks the
// pipe closed so the poll loop stops watching it.
void DrainInto(int fd, std::string& to, bool& open) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        to.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
    }
}

}  // namespace

// Runs argv[0], looked up in PATH, with stdin on /dev/null, and returns its output, its exit code
// and whether it timed out. An empty argv or a failed pipe or fork returns r untouched, without
// running anything.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutSeconds) {
    CommandResult r;
    if (argv.empty()) return r;
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the exec'd program; dup2 clears the flag on descriptors
    // 1 and 2, so only those survive exec.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return r;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return r;
    }
    std::vector<std::string> envStrings = ChildEnvironment();
    std::vector<char*> args, envp;
    // The argument and environment arrays are built before fork, so the child only has to call
    // open, dup2, setpgid and exec.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Puts the child in its own process group, so that kill(-pid) on timeout also reaches any
        // processes it started.
        setpgid(0, 0);
        execvpe(args[0], args.data(), envp.data());
        // Reached only when exec fails; 127 is the shell's code for a command that could not be
        // run.
        _exit(127);
    }
    // The parent must drop its write ends, or the pipes would never report end of file and the
    // loop would run until the deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return r;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool outOpen = true, errOpen = true;
    // Runs until both pipes reach end of file or the deadline passes. Reading both as data arrives
    // keeps a child that fills one pipe from blocking while the other is being waited on.
    while (outOpen || errOpen) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            r.timedOut = true;
            // Kills the whole group and the child itself; the loop then ends, and waitpid below
            // reaps the child.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2];
        int nfds = 0;
        if (outOpen) fds[nfds++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[nfds++] = {errPipe[0], POLLIN, 0};
        // Waits at most one second at a time, so the deadline check above runs regularly.
        int rc = poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(std::min<long long>(left, 1000)));
        if (rc < 0 && errno != EINTR) break;
        for (int i = 0; i < nfds; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (fds[i].fd == outPipe[0]) DrainInto(outPipe[0], r.out, outOpen);
            else DrainInto(errPipe[0], r.err, errOpen);
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit codes follow the shell: a child killed by SIGKILL on timeout reports 128 + 9 = 137.
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.exitCode = 128 + WTERMSIG(status);
    return r;
}

namespace {

using NameMap = std::function<std::string(const std::string& name, bool isFile)>;

struct Listing {
    std::map<std::string, bool> entries;  // relative path -> is a file
};

// Walks root recursively and records relative paths. Any entry that is not a directory counts as a
// file, and an iteration error ends the walk with what was found so far.
Listing ListTree(const std::string& root) {
    Listing l;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).string();
        l.entries[rel] = !it->is_directory();
    }
    return l;
}

// Maps each '/'-separated part of rel on its own. Only the last part of a file path is passed
// isFile, so folders keep their names: with DotMap(true), A/B/README becomes A/B/README.
std::string MapPath(const std::string& rel, bool isFile, const NameMap& map) {
    std::string out, part;
    std::stringstream ss(rel);
    std::vector<std::string> parts;
    while (std::getline(ss, part, '/')) parts.push_back(part);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += map(parts[i], isFile && i + 1 == parts.size());
    }
    return out;
}

// Returns an empty string when each expected entry, under the name the reader should produce, is
// in actual with the same kind and bytes, and actual holds nothing else. Otherwise it returns one
// line per problem.
std::string CompareTreesMapped(const std::string& expected, const std::string& actual, const NameMap& map) {
    std::ostringstream diff;
    int problems = 0;
    auto note = [&](const std::string& s) {
        // Only the first eight problems are written, but the count still goes up for the rest.
        if (problems++ < 8) diff << "  " << s << "\n";
    };
    if (!fs::is_directory(actual)) return "nothing was extracted (" + actual + " missing)\n";
    Listing want = ListTree(expected), got = ListTree(actual);
    std::set<std::string> matched;
    std::map<std::string, std::string> readAs;  // name in the image -> the expected entry
    for (const auto& [rel, isFile] : want.entries) {
        std::string image = MapPath(rel, isFile, map);
        // Two expected entries that map to the same image name cannot be told apart, so the second
        // is reported and not compared.
        if (auto [was, added] = readAs.emplace(image, rel); !added) {
            note("read as one name: " + was->second + " and " + rel + " (" + image + ")");
            continue;
        }
        auto it = got.entries.find(image);
        if (it == got.entries.end()) {
            note("missing: " + image);
            continue;
        }
        matched.insert(image);
        if (it->second != isFile) {
            note("kind differs: " + image);
            continue;
        }
        if (isFile && ReadFile(expected + "/" + rel) != ReadFile(actual + "/" + image))
            note("bytes differ: " + image);
    }
    // Entries of actual that no expected entry mapped to are reported as extras.
    for (const auto& [rel, isFile] : got.entries)
        if (!matched.count(rel)) note(std::string("unexpected ") + (isFile ? "file: " : "folder: ") + rel);
    // With 11 problems, the text holds 8 lines followed by '... 3 more'.
    if (problems > 8) diff << "  ... " << problems - 8 << " more\n";
    return diff.str();
}

// With addDot, a file name that has no dot gains a trailing one (README becomes README.). Names
// that have a dot, and all folders, are unchanged.
NameMap DotMap(bool addDot) {
    return [addDot](const std::string& name, bool isFile) {
        if (addDot && isFile && name.find('.') == std::string::npos) return name + ".";
        return name;
    };
}

// For a reader that drops the final dot of every name (one dot: x.. comes back
// as x.).
std::string WithoutFinalDot(const std::string& name, bool) {
    return !name.empty() && name.back() == '.' ? name.substr(0, name.size() - 1) : name;
}

// UTF-8 to code points; an invalid byte stands for itself.
std::vector<uint32_t> CodePoints(const std::string& s) {
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The sequence length comes from the lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is
        // 3 and 11110xxx is 4. A continuation byte or any other lead gives 0 and counts as
        // invalid.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = len > 0 && i + static_cast<size_t>(len) <= s.size();
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        // Example: C3 A9 starts with 0x03, and (0x03 << 6) | 0x29 gives U+00E9.
        for (int k = 1; valid && k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((d & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // A bad lead, a truncated sequence or a wrong continuation byte pushes the lead byte's
        // value and moves on by one byte, so the following bytes are decoded afresh.
        if (!valid) {
            cps.push_back(c);
            ++i;
        } else {
            cps.push_back(cp);
            i += static_cast<size_t>(len);
        }
    }
    return cps;
}

// Encodes one code point in one to four bytes by range: U+00E9 gives C3 A9, and U+20AC gives E2 82
// AC.
std::string Utf8(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Treats each byte as the code point of the same value: byte 0xE9 becomes C3 A9.
std::string Latin1ToUtf8(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += Utf8(c);
    return out;
}

// A name as isoinfo shows it with "-j iso8859-1", turned back into UTF-8:
// each UTF-16 unit beyond Latin-1 becomes '_'.
std::string IsoInfoJolietName(const std::string& name) {
    std::string out;
    // A code point above U+FFFF is two UTF-16 units and so becomes two underscores. U+20AC becomes
    // one underscore, and é is kept.
    for (uint32_t cp : CodePoints(name)) out += cp > 0xFFFF ? std::string("__") : cp > 0xFF ? std::string("_") : Utf8(cp);
    return out;
}

// When a command result is given, adds its exit code, a timed-out mark and the last 1500 bytes of
// its stderr.
ReaderResult Fail(const std::string& reader, const std::string& what, const CommandResult* cmd = nullptr) {
    ReaderResult r{false, reader, what};
    if (cmd) {
        r.detail += " (exit " + std::to_string(cmd->exitCode) + (cmd->timedOut ? ", timed out" : "") + ")";
        std::string tail = cmd->err.size() > 1500 ? cmd->err.substr(cmd->err.size() - 1500) : cmd->err;
        if (!tail.empty()) r.detail += "\n" + tail;
    }
    return r;
}

ReaderResult Compared(const std::string& reader, const std::string& expected, const std::string& actual,
                      const NameMap& map) {
    std::string diff = CompareTreesMapped(expected, actual, map);
    if (!diff.empty()) return Fail(reader, "extracted tree differs from the source:\n" + diff);
    return {true, reader, ""};
}

// The extractions: each reader's files of the image under out, or what went
// wrong. xorriso loads the session at sbsector when it is 0 or more.
std::optional<ReaderResult> ExtractXorriso(const std::string& image, const std::string& out, long sbsector) {
    // -abort_on FAILURE stops at the first failure, and -return_with SORRY 32 makes xorriso exit
    // with 32 on problems of SORRY severity or worse, so a partial extraction fails the exit-code
    // check.
    std::vector<std::string> argv{"xorriso", "-abort_on", "FAILURE", "-return_with", "SORRY", "32"};
    if (sbsector >= 0) argv.insert(argv.end(), {"-load", "sbsector", std::to_string(sbsector)});
    argv.insert(argv.end(), {"-indev", image, "-osirrox", "on", "-extract", "/", out});
    CommandResult c = RunCommand(argv);
    if (c.exitCode != 0) return Fail("xorriso", "extraction failed", &c);
    return std::nullopt;
}

std::optional<ReaderResult> Extract7z(const std::string& image, const std::string& out) {
    // 7z needs the output folder written directly after -o. -y answers every prompt with yes, and
    // -bd turns off the progress display.
    CommandResult c = RunCommand({"7z", "x", "-y", "-bd", "-o" + out, image});
    if (c.exitCode != 0) return Fail("7z", "extraction failed", &c);
    return std::nullopt;
}

std::optional<ReaderResult> ExtractBsdtar(const std::string& image, const std::string& out) {
    // bsdtar -C needs the folder to exist already.
    MakeDirs(out);
    CommandResult c = RunCommand({"bsdtar", "-xf", image, "-C", out});
    if (c.exitCode != 0) return Fail("bsdtar", "extraction failed", &c);
    return std::nullopt;
}

// Both trees, into out/iso and out/joliet; joliet: whether the image has a Joliet tree.
std::optional<ReaderResult> ExtractPycdlib(const std::string& image, const std::string& out, bool& joliet) {
    CommandResult c = RunCommand({"/usr/bin/python3", ScriptDir() + "/pycdlib_extract.py", image, out});
    if (c.exitCode != 0) return Fail("pycdlib", "walk failed", &c);
    // Set only after a successful run, from the helper's stdout.
    joliet = c.out.find("joliet yes") != std::string::npos;
    return std::nullopt;
}

ReaderResult CheckXorriso(const std::string& image, const std::string& expected, bool joliet,
                          const std::string& work) {
    std::string out = work + "/xorriso";
    if (auto failed = ExtractXorriso(image, out, -1)) return *failed;
    // xorriso drops the final dot of a name, in both trees.
    (void)joliet;
    return Compared("xorriso", expected, out, WithoutFinalDot);
}

ReaderResult Check7z(const std::string& image, const std::string& expected, bool joliet,
                     const std::string& work) {
    std::string out = work + "/7z";
    if (auto failed = Extract7z(image, out)) return *failed;
    // 7z drops the final dot of a name, in both trees.
    (void)joliet;
    return Compared("7z", expected, out, WithoutFinalDot);
}

ReaderResult CheckBsdtar(const std::string& image, const std::string& expected, bool joliet,
                         const std::string& work) {
    std::string out = work + "/bsdtar";
    CommandResult list = RunCommand({"bsdtar", "-tf", image});
    if (list.exitCode != 0) return Fail("bsdtar", "listing failed", &list);
    // bsdtar exits 0 on an image it cannot read: its listing must hold every entry.
    size_t expectedCount = ListTree(expected).entries.size();
    size_t listed = 0;
    std::istringstream lines(list.out);
    // Blank, '.' and './' lines are not entries. A source with one folder holding two files needs
    // exactly three other lines.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "." && line != "./") ++listed;
    if (listed != expectedCount)
        return Fail("bsdtar", "listing has " + std::to_string(listed) + " entries, expected " +
                                  std::to_string(expectedCount) + ":\n" + list.out.substr(0, 1500));
    if (auto failed = ExtractBsdtar(image, out)) return *failed;
    // bsdtar drops the final dot of an ISO name; a Joliet name must come back
    // as the file is named.
    (void)joliet;
    return Compared("bsdtar", expected, out, DotMap(false));
}

ReaderResult CheckPycdlib(const std::string& image, const std::string& expected, bool joliet,
                          const std::string& work) {
    std::string out = work + "/pycdlib";
    bool found = false;
    if (auto failed = ExtractPycdlib(image, out, found)) return *failed;
    // A Joliet tree found where none was expected fails the check, just as a missing one does.
    if (found != joliet) return Fail("pycdlib", found ? "found a Joliet tree" : "found no Joliet tree");
    // Without Joliet the ISO tree carries the names; its names keep their final
    // dot. A Joliet name is the file's own.
    if (joliet) return Compared("pycdlib", expected, out + "/joliet", DotMap(false));
    return Compared("pycdlib", expected, out + "/iso", DotMap(true));
}

struct IsoInfoEntry {
    std::string path;  // relative, '/'-separated, as listed
    bool isFile = false;
    long size = 0;
    long extent = 0;
};

// Parses "isoinfo -l": "Directory listing of /A/" headers and entry lines
// ending in "[ extent flags]  NAME".
std::vector<IsoInfoEntry> ParseIsoInfoListing(const std::string& text) {
    std::vector<IsoInfoEntry> entries;
    std::string dir;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::string head = "Directory listing of /";
        if (line.rfind(head, 0) == 0) {
            // Takes the header's path after the root slash, trailing slash included: /A/ gives the
            // prefix A/, and the root gives an empty prefix.
            dir = line.substr(head.size());
            continue;
        }
        size_t open = line.find('[');
        size_t close = line.find("]  ", open == std::string::npos ? 0 : open);
        // Lines without a bracketed extent followed by two spaces, and very short lines, are not
        // entries.
        if (open == std::string::npos || close == std::string::npos || line.size() < 10) continue;
        std::string name = line.substr(close + 3);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == "." || name == ".." || name.empty()) continue;
        IsoInfoEntry e;
        // A 'd' in the first column marks a directory; anything else is taken as a file.
        e.isFile = line[0] != 'd';
        e.path = dir + name;
        std::istringstream ext(line.substr(open + 1, close - open - 1));
        // The extent is the first number inside the brackets; the flags after it are ignored.
        ext >> e.extent;
        // The size is the last number before the date (month name).
        std::istringstream fields(line.substr(10, open - 10));
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        // With fewer than five fields, the size stays at 0.
        if (f.size() >= 5) e.size = std::stol(f[3]);
        entries.push_back(e);
    }
    return entries;
}

std::string StripVersion(const std::string& path) {
    // Removes only a trailing ;1 version: A/FILE.TXT;1 becomes A/FILE.TXT.
    if (path.size() > 2 && path.compare(path.size() - 2, 2, ";1") == 0) return path.substr(0, path.size() - 2);
    return path;
}

// Where isoinfo finds the image in a file: the whole file (no arguments), a
// session laid out for sector N that the file holds alone ("-N N"), or the
// session at sector T of a whole disc ("-T T").
struct IsoInfoPlace {
    std::vector<std::string> args;
    bool wholeDisc = false;  // the session may be followed by more of the disc
    // The session's start sector, used by the volume size check.
    long start = 0;
};

// Inserts the place's arguments right after the program name: -N 100 turns isoinfo -l -i img into
// isoinfo -N 100 -l -i img.
std::vector<std::string> IsoInfoArgs(std::vector<std::string> argv, const IsoInfoPlace& place) {
    argv.insert(argv.begin() + 1, place.args.begin(), place.args.end());
    return argv;
}

IsoInfoDescriptor ReadIsoInfoDescriptorAt(const std::string& image, const IsoInfoPlace& place);

ReaderResult CheckIsoInfoAt(const std::string& image, const std::string& expected, bool joliet,
                            const std::string& work, const IsoInfoPlace& place) {
    IsoInfoDescriptor d = ReadIsoInfoDescriptorAt(image, place);
    if (d.blockSize != 2048) return Fail("isoinfo", "logical block size not 2048:\n" + d.raw);
    std::error_code ec;
    auto bytes = static_cast<long>(fs::file_size(image, ec));
    // The volume ends at the absolute sector after the image: the end of
    // the file, for a session alone its end counted from its start sector.
    const long end = d.volumeSize * 2048;
    // A session alone must end exactly at its start plus the file: start 100 and a 4,096,000-byte
    // file (2000 sectors) need a volume size of 2100. On a whole disc, the end only has to lie
    // after the start and within the file. With no place, start is 0 and the volume must match the
    // file.
    if (place.wholeDisc ? end <= place.start * 2048 || end > bytes : end != place.start * 2048 + bytes)
        return Fail("isoinfo", "volume size " + std::to_string(d.volumeSize) + " sectors, the file has " +
                                   std::to_string(bytes) + " bytes");
    if ((d.jolietLevel > 0) != joliet)
        return Fail("isoinfo", joliet ? "no Joliet tree found:\n" + d.raw : "found a Joliet tree");

    CommandResult iso = RunCommand(IsoInfoArgs({"isoinfo", "-l", "-i", image}, place));
    if (iso.exitCode != 0) return Fail("isoinfo", "ISO listing failed", &iso);
    std::vector<IsoInfoEntry> isoEntries = ParseIsoInfoListing(iso.out);
    std::vector<IsoInfoEntry> named = isoEntries;
    if (joliet) {
        CommandResult j = RunCommand(IsoInfoArgs({"isoinfo", "-J", "-j", "iso8859-1", "-l", "-i", image}, place));
        if (j.exitCode != 0) return Fail("isoinfo", "Joliet listing failed", &j);
        named = ParseIsoInfoListing(j.out);
    }
    // Extract every file through its ISO name; the Joliet listing finds it by extent.
    std::map<std::pair<long, long>, std::string> isoByExtent;
    // Each ISO file is keyed by extent and size, which both trees share for the same file.
    for (const auto& e : isoEntries)
        if (e.isFile) isoByExtent[{e.extent, e.size}] = e.path;
    std::string out = work + "/isoinfo";
    MakeDirs(out);
    for (const auto& e : named) {
        // With -j iso8859-1, Joliet names are printed as Latin-1 bytes, so they are turned into
        // UTF-8 before becoming local paths. The ;1 version is stripped in both cases.
        std::string local = out + "/" + StripVersion(joliet ? Latin1ToUtf8(e.path) : e.path);
        if (!e.isFile) {
            MakeDirs(local);
            continue;
        }
        auto it = isoByExtent.find({e.extent, e.size});
        // A Joliet file whose extent and size match no ISO file cannot be extracted, so the check
        // fails.
        if (it == isoByExtent.end()) return Fail("isoinfo", "no ISO record for the Joliet file " + e.path);
        // isoinfo -x writes the file to stdout, which is saved at the path named by the listing
        // being followed.
        CommandResult x = RunCommand(IsoInfoArgs({"isoinfo", "-i", image, "-x", "/" + it->second}, place));
        if (x.exitCode != 0) return Fail("isoinfo", "extracting " + it->second + " failed", &x);
        WriteFile(local, std::vector<uint8_t>(x.out.begin(), x.out.end()));
    }
    // Expected names are mapped the way isoinfo's Latin-1 listing shows them. Without Joliet, the
    // ISO names keep a final dot on dotless files.
    if (joliet)
        return Compared("isoinfo", expected, out,
                        [](const std::string& name, bool) { return IsoInfoJolietName(name); });
    return Compared("isoinfo", expected, out, DotMap(true));
}

ReaderResult CheckIsoInfo(const std::string& image, const std::string& expected, bool joliet,
                          const std::string& work) {
    return CheckIsoInfoAt(image, expected, joliet, work, {});
}

}  // namespace

std::string CompareTrees(const std::string& expected, const std::string& actual, bool dotlessFilesGetDot) {
    return CompareTreesMapped(expected, actual, DotMap(dotlessFilesGetDot));
}

namespace {

// Runs isoinfo -d at the given place and picks fields from its lines. A field whose line is absent
// keeps IsoInfoDescriptor's default.
IsoInfoDescriptor ReadIsoInfoDescriptorAt(const std::string& image, const IsoInfoPlace& place) {
    IsoInfoDescriptor d;
    CommandResult c = RunCommand(IsoInfoArgs({"isoinfo", "-d", "-i", image}, place));
    // stdout and stderr together, for use in failure messages.
    d.raw = c.out + c.err;
    std::istringstream in(c.out);
    auto number = [](const std::string& line) {
        size_t colon = line.find(':');
        // Gives -1 when the line has no colon; otherwise strtol of the text after the colon.
        return colon == std::string::npos ? -1L : std::strtol(line.c_str() + colon + 1, nullptr, 10);
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Volume size is:", 0) == 0) d.volumeSize = number(line);
        else if (line.rfind("Logical block size is:", 0) == 0) d.blockSize = number(line);
        else if (line.rfind("Volume id:", 0) == 0) d.volumeId = line.size() > 11 ? line.substr(11) : "";
        else if (line.rfind("Joliet with UCS level ", 0) == 0)
            d.jolietLevel = std::atoi(line.c_str() + std::strlen("Joliet with UCS level "));
    }
    return d;
}

// xorriso loading the session whose superblock is at sector start.
ReaderResult CheckXorrisoSession(const std::string& image, long start, const std::string& expected,
                                 const std::string& work) {
    std::string out = work + "/xorriso";
    if (auto failed = ExtractXorriso(image, out, start)) return *failed;
    return Compared("xorriso", expected, out, WithoutFinalDot);
}

}  // namespace

IsoInfoDescriptor ReadIsoInfoDescriptor(const std::string& image) { return ReadIsoInfoDescriptorAt(image, {}); }

// Checks one session with isoinfo and, for a whole disc, with xorriso too. -T reads the session at
// a sector of a whole disc, and -N reads a file that holds only that session.
std::vector<ReaderResult> CheckSessionWithReaders(const std::string& image, long startSector, bool wholeDisc,
                                                  const std::string& expectedTree, bool joliet) {
    TempDir work;
    std::vector<ReaderResult> results;
    const std::string n = std::to_string(startSector);
    try {
        results.push_back(CheckIsoInfoAt(image, expectedTree, joliet, work.path(),
                                         {{wholeDisc ? "-T" : "-N", n}, wholeDisc, startSector}));
        // xorriso runs only on a whole disc, where sbsector addresses the session within the file
        // itself.
        if (wholeDisc) results.push_back(CheckXorrisoSession(image, startSector, expectedTree, work.path()));
    } catch (const std::exception& e) {
        // An exception from either check becomes one failed result; if isoinfo throws, xorriso is
        // not run.
        results.push_back({false, "isoinfo/xorriso", e.what()});
    }
    return results;
}

std::vector<ReaderResult> CheckImageWithAllReaders(const std::string& image, const std::string& expectedTree,
                                                   bool joliet) {
    TempDir work;
    using Check = ReaderResult (*)(const std::string&, const std::string&, bool, const std::string&);
    const std::pair<const char*, Check> checks[] = {{"xorriso", CheckXorriso}, {"isoinfo", CheckIsoInfo},
                                                    {"7z", Check7z}, {"bsdtar", CheckBsdtar},
                                                    {"pycdlib", CheckPycdlib}};
    std::vector<ReaderResult> results;
    // Each reader runs in turn on the shared work folder, each in its own subfolder. An exception
    // from one becomes its failed result, and the rest still run.
    for (const auto& [name, check] : checks) {
        try {
            results.push_back(check(image, expectedTree, joliet, work.path()));
        } catch (const std::exception& e) {
            results.push_back({false, name, e.what()});
        }
    }
    return results;
}

namespace {

// True when the whole sector lies within the data and bytes 1 to 5 read CD001, the ISO 9660
// descriptor identifier.
bool IsVolumeDescriptor(const std::vector<uint8_t>& disc, size_t sector) {
    const size_t at = sector * 2048;
    return at + 2048 <= disc.size() && std::memcmp(&disc[at + 1], "CD001", 5) == 0;
}

// A copy of the disc whose descriptors at sector 16 on are those of the
// session at start; they take the place of the first session's descriptors.
void WriteSessionView(const std::string& disc, long start, const std::string& view) {
    std::vector<uint8_t> bytes = ReadFile(disc);
    // Copies sector start+k over sector k, from k = 16 on: with start 5000, sector 5016 replaces
    // 16, 5017 replaces 17, and so on. All other sectors stay as they were.
    for (size_t k = 16;; ++k) {
        const size_t from = size_t(start) + k;
        if (!IsVolumeDescriptor(bytes, from))
            throw std::runtime_error("no set terminator after the descriptors of the session at " +
                                     std::to_string(start));
        // The first session must have a descriptor at each sector being overwritten, so the copy
        // never lands on anything but a descriptor.
        if (!IsVolumeDescriptor(bytes, k))
            throw std::runtime_error("the session at " + std::to_string(start) +
                                     " has more descriptors than the first session");
        std::memcpy(&bytes[k * 2048], &bytes[from * 2048], 2048);
        // Type 255 is the set terminator; it is copied before the loop stops.
        if (bytes[from * 2048] == 255) break;
    }
    WriteFile(view, bytes);
}

}  // namespace

std::vector<Extraction> ExtractSessionWithReaders(const std::string& disc, long startSector,
                                                  const std::string& work) {
    std::vector<Extraction> out;
    // Starts each result as a success and keeps it unless the extraction returns a failure or
    // throws. The reader name is then set to this run's label, whatever name the failure carried.
    auto run = [&](const std::string& reader, const std::string& folder, const auto& extract) {
        Extraction e{{true, reader, ""}, work + "/" + folder};
        try {
            if (std::optional<ReaderResult> failed = extract(e.folder)) e.result = *failed;
        } catch (const std::exception& ex) {
            e.result = {false, reader, ex.what()};
        }
        e.result.reader = reader;
        out.push_back(e);
    };
    // The disc itself is read first, through xorriso's sbsector; the other readers need the
    // session view.
    run("xorriso at the session", "xorriso-session",
        [&](const std::string& to) { return ExtractXorriso(disc, to, startSector); });
    const std::string view = work + "/session-view.iso";
    try {
        WriteSessionView(disc, startSector, view);
    } catch (const std::exception& ex) {
        // Without a view the remaining readers cannot run, so a failed entry with no folder ends
        // the list.
        out.push_back({{false, "session view", ex.what()}, ""});
        return out;
    }
    run("xorriso", "xorriso", [&](const std::string& to) { return ExtractXorriso(view, to, -1); });
    run("7z", "7z", [&](const std::string& to) { return Extract7z(view, to); });
    run("bsdtar", "bsdtar", [&](const std::string& to) { return ExtractBsdtar(view, to); });
    bool joliet = false;
    run("pycdlib", "pycdlib", [&](const std::string& to) { return ExtractPycdlib(view, to, joliet); });
    // pycdlib writes both trees in one run. Its entry becomes the Joliet one, and a second entry
    // with the same result points at the ISO tree.
    Extraction& walked = out.back();
    const std::string both = walked.folder;
    walked.folder = both + "/joliet";
    // Finding no Joliet tree fails the Joliet entry, and, through the copied result, the ISO entry
    // too.
    if (walked.result.ok && !joliet) walked.result = {false, "pycdlib", "found no Joliet tree"};
    out.push_back({walked.result, both + "/iso"});
    out.back().result.reader = "pycdlib (ISO 9660 tree)";
    return out;
}

// One line per failed result, giving the reader and the detail; empty when all succeeded.
std::string FailedReaders(const std::vector<ReaderResult>& results) {
    std::string out;
    for (const auto& r : results)
        if (!r.ok) out += r.reader + ": " + r.detail + "\n";
    return out;
}

}  // namespace vt_test
