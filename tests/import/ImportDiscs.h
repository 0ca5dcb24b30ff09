#pragma once
// Real discs for the session import: a small source tree with known dates,
// images of it made by the peer writers and by this system, and a disc of
// two sessions whose second imports the first.
#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace import_test {

// The files of a source tree: path below the tree, bytes, hidden.
struct SourceFile {
    std::string path;
    std::vector<uint8_t> bytes;
    bool hidden = false;
};

// The local time every file and folder of the trees was last written:
// 2021-03-04 05:06:08, on an even second as a DOS date-time keeps it.
double SourceDate();

// Writes files under root and gives them, their folders and root SourceDate().
void WriteSourceTree(const std::string& root, const std::vector<SourceFile>& files);
// A few files and a subfolder, with a name outside ASCII and one without a dot.
std::vector<SourceFile> SmallTree();

// An image of root made by a peer writer with a Joliet tree: "xorriso" or
// "genisoimage" (which marks the hidden files hidden), with the writer's
// further options (as "-R", or "-C", "0,N", "-M", "first.iso" for a session
// after another). Raises on failure.
void PeerImage(const std::string& tool, const std::string& root, const std::vector<SourceFile>& files,
               const std::string& image, const std::vector<std::string>& options = {});

// Session 1 written by this system from src1; session 2 laid out for the
// disc after it, holding src2's files and session 1's tree, written by the
// synchronous image writer. Both images and where session 2 starts.
struct TwoSessions {
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    uint32_t secondStart = 0;
};
TwoSessions WriteTwoSessions(const vt_test::TempDir& tmp, const std::string& src1, const std::string& src2);

}  // namespace import_test
