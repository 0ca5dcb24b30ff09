#pragma once
// Checks an image file with every image reader installed on the system:
// each reader lists and extracts the image, and what it extracted is compared
// with a source folder, names and bytes.
//
// Names: with a Joliet tree the readers give the long names; without one they
// give the ISO names (upper case, without the ";1"). A Joliet name reads back
// exactly as the source is named; in the ISO tree a file whose source name
// holds no '.' carries one at the end, and the comparison accounts for it
// (some readers drop it again). Every reader must see every file, hidden
// ones included. isoinfo must find a volume size that covers the file exactly.
#include <string>
#include <vector>

namespace vt_test {

struct CommandResult {
    int exitCode = -1;    // the exit status, or 128 + signal, or -1 when it could not start
    bool timedOut = false;
    std::string out;      // standard output
    std::string err;      // standard error
};

// Runs argv[0] (looked up on PATH) with the arguments as given, no shell,
// standard input from /dev/null, in the UTF-8 locale. Kills the command after
// timeoutSeconds.
CommandResult RunCommand(const std::vector<std::string>& argv, int timeoutSeconds = 120);

struct ReaderResult {
    bool ok = false;
    std::string reader;  // "xorriso", "isoinfo", "7z", "bsdtar", "pycdlib"
    std::string detail;  // what went wrong, empty when ok
};

// One result per reader. expectedTree is a folder whose contents must equal
// the image's root; joliet says whether the image must carry a Joliet tree.
std::vector<ReaderResult> CheckImageWithAllReaders(const std::string& image,
                                                   const std::string& expectedTree, bool joliet);

// Checks one session of an image file. wholeDisc: the file is a whole disc
// and the session's volume descriptors are at startSector + 16 (read with
// "isoinfo -T" and by xorriso loading that session). Else the file holds the
// session alone, laid out for a disc at startSector ("isoinfo -N"). The
// other readers read only a session at the start of the file.
std::vector<ReaderResult> CheckSessionWithReaders(const std::string& image, long startSector, bool wholeDisc,
                                                  const std::string& expectedTree, bool joliet);

// What one reader extracted: the folder of its files, or the failure.
struct Extraction {
    ReaderResult result;
    std::string folder;
};

// Extracts the session whose volume descriptors are at startSector + 16 of a
// whole disc: xorriso loading that session, and xorriso, 7z, bsdtar and
// pycdlib (its Joliet tree, then its ISO 9660 tree) reading a copy of the
// disc that carries the session's descriptors at sector 16, for readers that
// know no sessions. The folders lie under work.
std::vector<Extraction> ExtractSessionWithReaders(const std::string& disc, long startSector,
                                                  const std::string& work);

// The failures of the results as one text, empty when every reader passed.
// For EXPECT_EQ(FailedReaders(r), "").
std::string FailedReaders(const std::vector<ReaderResult>& results);

// Compares two folders: the same relative paths (files and folders) and the
// same bytes in every file. Returns "" when equal, else a description of the
// first differences. When dotlessFilesGetDot is set, a file "name" without a
// '.' in expected is looked for as "name." in actual.
std::string CompareTrees(const std::string& expected, const std::string& actual,
                         bool dotlessFilesGetDot);

// The fields that "isoinfo -d" reports, and the Joliet level it found (0: none).
struct IsoInfoDescriptor {
    long volumeSize = -1;
    long blockSize = -1;
    int jolietLevel = 0;
    std::string volumeId;
    std::string raw;  // the whole report
};
IsoInfoDescriptor ReadIsoInfoDescriptor(const std::string& image);

}  // namespace vt_test
