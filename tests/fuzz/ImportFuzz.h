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
#include <string>
#include <vector>

namespace import_fuzz {

// The type of an exception that ended the import.
enum class Raised {
    Nothing,
    Exception,     // rt::Exception itself, the engine's messages
    ConvertError,  // rt::EConvertError, the date conversion's
    Other,         // any other type
};

// What one input did.
struct Outcome {
    bool imported = false;         // ImportSession returned true
    Raised raised = Raised::Nothing;
    std::string refusal;           // the text of the exception that ended the import
    std::string layoutError;       // the layout's exception, after an import that went through
    int entries = 0;               // entries in the tree afterwards
    std::vector<std::string> log;  // the lines the burner logged
};

// Runs the import and, when no exception ended it, lays the tree out as an
// image file's. Returns for every input: a fault shows in Fault(), as a
// crash or as a sanitizer report.
Outcome RunInput(const uint8_t* Data, size_t Size);

// Empty when the outcome is one the import may have: it went through and the
// tree laid out, or it ended with one of its own messages (the session that
// cannot be read, a name too long, a recording date that is no date, the
// tree's limits); every line it logged is a failed read or a skipped entry.
// Otherwise what is wrong.
std::string Fault(const Outcome& O);

// The input that serves a disc image as session Session's disc: the TOC of
// the session's track starting at Start, with a lead-out at the image's end,
// the blocks the import reads from it (each cut after its last non-zero
// byte) and the image's last block, which marks the disc's end. SkipBlocks
// are left out: they read as zeros; KeepBlocks are served besides.
std::vector<uint8_t> InputFromImage(const std::vector<uint8_t>& Image, uint8_t Session,
                                    uint32_t Start, uint8_t LastSession,
                                    const std::vector<uint32_t>& SkipBlocks = {},
                                    const std::vector<uint32_t>& KeepBlocks = {});

}  // namespace import_fuzz
