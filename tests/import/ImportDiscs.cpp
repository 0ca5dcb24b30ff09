/*
 * Builds the real discs the import tests read: a source tree whose files and folders all carry one
 * fixed local time, images of it made by the peer writers run as commands, and two sessions
 * written by this system's burner on a simulated drive. WriteSourceTree writes the files and dates
 * them, then dates the folders. PeerImage runs one writer per call. WriteTwoSessions writes
 * session 1, inserts it as a disc, then lays session 2 out after it with session 1 imported.
 */
#include "ImportDiscs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "ImportFixtures.h"
#include "runtime/DateTime.h"
#include "support/ImageReaders.h"

namespace import_test {

namespace {

// The same moment as SourceDate, read as local time: tm_mon 2 is March because months count from
// 0, and tm_isdst -1 lets mktime decide on daylight saving so the time does not shift by an hour.
time_t SourceTime() {
    struct tm t {};
    t.tm_year = 2021 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 8;
    t.tm_isdst = -1;
    return mktime(&t);
}

void Touch(const std::string& path) {
    // Access and modification time both get SourceTime, whole seconds with zero nanoseconds.
    struct timespec times[2] = {{SourceTime(), 0}, {SourceTime(), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot date " + path);
}

}  // namespace

double SourceDate() { return rt::EncodeDate(2021, 3, 4) + rt::EncodeTime(5, 6, 8, 0); }

void WriteSourceTree(const std::string& root, const std::vector<SourceFile>& files) {
    namespace fs = std::filesystem;
    for (const SourceFile& f : files) vt_test::WriteFile(root + "/" + f.path, f.bytes);
    // Folders last, the root too: writing their files changed their dates.
    std::vector<std::string> dirs{root};
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory()) dirs.push_back(e.path().string());
        else Touch(e.path().string());
    }
    for (const std::string& d : dirs) Touch(d);
}

std::vector<SourceFile> SmallTree() {
    return {
        {"a.txt", {'h', 'e', 'l', 'l', 'o', '\n'}},
        {"readme", vt_test::PatternBytes(3000, 1)},
        {"caf\xc3\xa9.txt", vt_test::PatternBytes(10, 2)},
        {"empty.dat", {}},
        {"secret.txt", {'s'}, true},
        {"Sub/inner.bin", vt_test::PatternBytes(5000, 3)},
        {"Sub/Deeper/leaf.txt", vt_test::PatternBytes(2048, 4)},
    };
}

void PeerImage(const std::string& tool, const std::string& root, const std::vector<SourceFile>& files,
               const std::string& image, const std::vector<std::string>& options) {
    std::vector<std::string> argv;
    if (tool == "xorriso") {
        argv = {"xorriso", "-as", "mkisofs", "-J", "-o", image};
    } else {
        argv = {"genisoimage", "-J", "-input-charset", "utf-8", "-o", image};
        // The files' data in the order of files (the highest weight first),
        // not in the folders' listing order, which the file system decides.
        std::string weights;
        // The first file gets the highest weight: with 7 files the weights run 7 down to 1, so
        // genisoimage places the first file's data first.
        for (size_t i = 0; i < files.size(); ++i)
            weights += root + "/" + files[i].path + " " + std::to_string(files.size() - i) + "\n";
        vt_test::WriteFile(image + ".sort", weights);
        argv.insert(argv.end(), {"-sort", image + ".sort"});
        // Only genisoimage gets -hidden, so xorriso's images leave these files unmarked.
        for (const SourceFile& f : files)
            if (f.hidden) argv.insert(argv.end(), {"-hidden", f.path});
    }
    // The caller's options follow the writer's own, and root comes last as the only source.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(root);
    const vt_test::CommandResult r = vt_test::RunCommand(argv);
    if (r.exitCode != 0) throw std::runtime_error(tool + " failed: " + r.err);
}

TwoSessions WriteTwoSessions(const vt_test::TempDir& tmp, const std::string& src1, const std::string& src2) {
    TwoSessions out;
    BurnerOnSim s;
    TTarnelBurner& b = *s.burner;
    b.JolietFileSystem = true;
    b.ClearAll();
    b.AddDir(b.FRoot, src1, "", 0, true, false);
    b.PrepareImage(true, nullptr);
    b.WriteImage(tmp / "s1.iso", true);
    out.first = vt_test::ReadFile(tmp / "s1.iso");

    // The disc holds session 1 and takes another.
    s.Insert(sim::Disc::WithData(sim::profile::kCdR, out.first, false));
    b.ClearAll();
    b.AddDir(b.FRoot, src2, "", 0, true, false);
    // Asked for before PrepareImage(false, ...), so session 2's layout takes in session 1's tree;
    // FStartSector is read only after that layout.
    b.FImportSession = 1;
    b.PrepareImage(false, nullptr);
    out.secondStart = b.FStartSector;
    b.WriteImage(tmp / "s2.iso", true);
    out.second = vt_test::ReadFile(tmp / "s2.iso");
    return out;
}

}  // namespace import_test
