#pragma once
// One session import over a disc made of arbitrary bytes, for the fuzzer and
// for the replay of its corpus. The simulated drive answers READ TOC and
// READ(10) from the input:
//   byte 0      the session asked for (0 sends nothing, 255 the last one)
//   byte 1      the last complete session (READ TOC format 1, byte 3)
//   byte 2      n, then n bytes: the READ TOC format 0 reply
//   then blocks: a 3-byte block address and a 2-byte length (both little-
//                endian) and that many bytes (at most 2048, the rest zero);
//                the length FFFFh marks a block whose read fails.
// Blocks not given read as zeros up to the highest one given; reads past it
// fail. The input may end anywhere.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace import_fuzz {

// Runs the import, lays the tree out as an image file's, and returns the
// entries the import left in the tree; returns for every input (a message
// raised counts as done). A fault shows as a crash or a sanitizer report.
int ImportInput(const uint8_t* Data, size_t Size);

// The input that serves a disc image as session Session's disc: the TOC of
// the session's track starting at Start, with a lead-out at the image's end,
// and every block of the image that holds a non-zero byte (cut after its
// last one). FileData: blocks that only file contents use may go.
std::vector<uint8_t> InputFromImage(const std::vector<uint8_t>& Image, uint8_t Session,
                                    uint32_t Start, uint8_t LastSession,
                                    const std::vector<uint32_t>& SkipBlocks = {});

}  // namespace import_fuzz
