/*
 * Fuzzes session import by serving a simulated CD writer's READ TOC and READ(10) from bytes parsed
 * out of each input. Parse fills the single global served record, which the handlers installed by
 * the process-wide Rig read. RunInput runs the burner's ImportSession and, if nothing was raised,
 * lays the result out as an image, gathering exceptions, log lines and the file count into an
 * Outcome. Fault checks an Outcome against the allowed log lines and exception texts.
 * InputFromImage turns an ISO image into an input that holds only the blocks one import run reads.
 */
#include "fuzz/ImportFuzz.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <typeinfo>

#include "CDR/tnCDBC.h"
#include "runtime/Exceptions.h"
#include "runtime/Memo.h"
#include "support/sim/InProcessAspi.h"
#include "support/sim/SimBus.h"

namespace import_fuzz {
namespace {

constexpr uint32_t kBlock = 2048;

// What the drive serves for the current input.
struct Served {
    uint8_t session = 0;
    uint8_t lastSession = 0;
    std::vector<uint8_t> toc;
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    std::set<uint32_t> failing;
    uint32_t end = 0;                  // reads from here on fail
    // When set, Read10 records every block asked for, including the one that fails.
    std::set<uint32_t>* reads = nullptr;  // blocks asked for, when noted
};
Served served;

sim::Result Fail() {
    sim::Result r;
    r.status = sim::kStatusCheckCondition;
    r.sense = sim::FixedSense(sim::kSenseIllegalRequest, 0x21, 0x00);
    return r;
}

// The format is the low nibble of CDB byte 2: 1 gives a fixed session-info reply naming the
// input's last session, 0 gives the input's raw TOC bytes. Any other format, an empty TOC or a
// missing buffer fails, and the reply is cut to the allocation length.
sim::Result ReadToc(const sim::Request& r) {
    std::vector<uint8_t> reply;
    if ((r.cdb[2] & 0x0F) == 1)
        reply = {0, 10, 1, served.lastSession, 0, 0x14, 1, 0, 0, 0, 0, 0};
    else if ((r.cdb[2] & 0x0F) == 0)
        reply = served.toc;
    if (reply.empty() || !r.data) return Fail();
    sim::Result res;
    res.transferred = std::min<uint32_t>(uint32_t(reply.size()), r.length);
    std::memcpy(r.data, reply.data(), res.transferred);
    return res;
}

sim::Result Read10(const sim::Request& r) {
    const uint32_t lba = uint32_t(r.cdb[2]) << 24 | uint32_t(r.cdb[3]) << 16 | uint32_t(r.cdb[4]) << 8 | r.cdb[5];
    const uint32_t count = uint32_t(r.cdb[7]) << 8 | r.cdb[8];
    // The whole count must fit the caller's buffer, or nothing is read.
    if (!r.data || uint64_t(count) * kBlock > r.length) return Fail();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t b = lba + i;
        if (served.reads) served.reads->insert(b);
        // The first block at or past end, or listed as failing, fails the whole command, although
        // the blocks before it are already copied.
        if (b >= served.end || served.failing.count(b)) return Fail();
        uint8_t* out = r.data + size_t(i) * kBlock;
        std::memset(out, 0, kBlock);
        auto it = served.blocks.find(b);
        if (it != served.blocks.end() && !it->second.empty())
            std::memcpy(out, it->second.data(), it->second.size());
    }
    sim::Result res;
    res.transferred = count * kBlock;
    return res;
}

// One bus, drive, transport and burner for the whole process.
struct Rig {
    // The drive is attached at adapter 0, target 1, which matches the burner's address, and its
    // READ TOC and READ(10) requests go to the handlers above.
    Rig() : bus(1), drive(bus.Attach(0, 1, sim::DriveModel::CdWriter())), aspi(bus), burner(nullptr) {
        drive.SetHandler(0x43, ReadToc);
        drive.SetHandler(0x28, Read10);
        burner.HaId = 0;
        burner.Target = 1;
        burner.Lun = 0;
        burner.DebugWindow = &log;
    }
    sim::SimBus bus;
    sim::MmcDrive& drive;
    sim::InProcessAspi aspi;
    rt::TLinesMemo log;
    TTarnelBurner burner;
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

// Input layout: session, last session, TOC length, the TOC, then records of a 3-byte little-endian
// LBA, a 2-byte little-endian length and that many data bytes. Missing header bytes read as 0. A
// length of 0xFFFF marks a failing block with no data. Data is capped at 2048 bytes and at what
// remains, and a trailing record under 5 bytes is ignored. E.g. 01 01 00, then 10 00 00 04 00 and
// four bytes, gives session 1, no TOC, and block 16 holding those four bytes, with end 17.
void Parse(const uint8_t* data, size_t size) {
    served = Served{};
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    served.session = byte();
    served.lastSession = byte();
    const size_t want = byte();
    // size - at cannot underflow, because byte() advances at only while it is below size.
    const size_t n = std::min(want, size - at);
    served.toc.assign(data + at, data + at + n);
    at += n;
    while (at + 5 <= size) {
        const uint32_t lba = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16;
        const uint16_t len = uint16_t(data[at + 3] | data[at + 4] << 8);
        at += 5;
        // end is one past the highest LBA named; lba is under 2^24, so adding 1 cannot overflow.
        served.end = std::max(served.end, lba + 1);
        if (len == 0xFFFF) {
            served.failing.insert(lba);
            continue;
        }
        const size_t take = std::min<size_t>({len, kBlock, size - at});
        served.blocks[lba].assign(data + at, data + at + take);
        at += take;
    }
}

}  // namespace

Outcome RunInput(const uint8_t* Data, size_t Size) {
    Rig& rig = TheRig();
    rig.drive.ClearRecord();  // the drive keeps every request otherwise
    rig.log.lines.clear();
    Parse(Data, Size);
    rig.burner.ClearAll();
    Outcome out;
    try {
        out.imported = rig.burner.ImportSession(served.session, nullptr);
    } catch (const std::exception& e) {
        // typeid compares exact types, so a class derived from rt::Exception or rt::EConvertError
        // counts as Other.
        out.raised = typeid(e) == typeid(rt::Exception)        ? Raised::Exception
                     : typeid(e) == typeid(rt::EConvertError) ? Raised::ConvertError
                                                              : Raised::Other;
        out.refusal = e.what();
    } catch (...) {
        out.raised = Raised::Other;
        out.refusal = "(an exception that is no std::exception)";
    }
    // The layout runs only when the import raised nothing, and it runs with JolietFileSystem set.
    if (out.raised == Raised::Nothing) {
        // What came in must lay out as an image.
        try {
            rig.burner.JolietFileSystem = true;
            rig.burner.PrepareImage(true, nullptr);
        } catch (const std::exception& e) {
            out.layoutError = e.what();
        } catch (...) {
            out.layoutError = "(an exception that is no std::exception)";
        }
    }
    out.entries = rig.burner.FileCount();
    out.log = std::move(rig.log.lines);
    rig.log.lines.clear();
    return out;
}

namespace {

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "Error importing session " and a session number (1 to 255), alone or
// with " (ISO Image not found)"; or the text about a name too long, with the
// name.
bool SessionMessage(const std::string& s) {
    const std::string head = "Error importing session ";
    if (!StartsWith(s, head)) return false;
    const std::string rest = s.substr(head.size());
    const std::string name = "File Name length exceeds 64\n\r";
    if (StartsWith(rest, name)) return rest.size() > name.size();
    size_t digits = 0;
    while (digits < rest.size() && digits < 4 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3 || rest[0] == '0' || std::stoi(rest.substr(0, digits)) > 255) return false;
    const std::string after = rest.substr(digits);
    return after.empty() || after == " (ISO Image not found)";
}

bool ImportLogLine(const std::string& line) {
    if (StartsWith(line, "<<< ")) return line.find(" (28) ") != std::string::npos;  // a failed READ(10)
    return StartsWith(line, ">>> SKIPPED ") &&
           (EndsWith(line, ": its data is not on the disc") || EndsWith(line, ": folders nested too deep") ||
            EndsWith(line, ": its place is not on the disc") || EndsWith(line, ": the rest is not on the disc") ||
            EndsWith(line, ": more than a folder can hold"));
}

}  // namespace

// An empty result means the outcome is allowed. A log line of any other kind is reported before
// the exception is examined, and when nothing was raised, a layout error is the fault.
std::string Fault(const Outcome& O) {
    for (const std::string& line : O.log)
        if (!ImportLogLine(line)) return "the import logged a line of another kind: " + line;
    switch (O.raised) {
    case Raised::Nothing:
        if (!O.layoutError.empty()) return "the import went through but the tree does not lay out: " + O.layoutError;
        return {};
    case Raised::Exception:
        if (SessionMessage(O.refusal) || O.refusal == "Maximum Directories can be 8191" ||
            O.refusal == "Maximum files can be 65535")
            return {};
        return "the import ended with a text of another kind: " + O.refusal;
    case Raised::ConvertError:
        if (O.refusal == "Invalid argument to date encode" || O.refusal == "Invalid argument to time encode")
            return {};
        return "the import ended with a conversion error of another kind: " + O.refusal;
    case Raised::Other:
        break;
    }
    return "the import ended with an exception of another type: " + O.refusal;
}

// Builds an input whose TOC puts track Session at Start and the lead-out after the image's last
// block; blocks in SkipBlocks are left out, and those in KeepBlocks are kept even if the import
// never reads them.
std::vector<uint8_t> InputFromImage(const std::vector<uint8_t>& Image, uint8_t Session,
                                    uint32_t Start, uint8_t LastSession,
                                    const std::vector<uint32_t>& SkipBlocks,
                                    const std::vector<uint32_t>& KeepBlocks) {
    const uint32_t blocks = uint32_t((Image.size() + kBlock - 1) / kBlock);
    // Block address to minutes, seconds and frames, with the 150-frame offset: lba 16 is frame
    // 166, that is 0:02:16.
    auto msf = [](uint32_t lba, uint8_t* out) {
        const uint32_t f = lba + 150;
        out[0] = uint8_t(f / 4500);
        out[1] = uint8_t(f / 75 % 60);
        out[2] = uint8_t(f % 75);
    };
    // Session serves both as the TOC's last track and as the track number; 0xAA is the lead-out
    // track.
    std::vector<uint8_t> toc{0, 18, 1, Session, 0, 0x14, Session, 0, 0, 0, 0, 0,
                             0, 0x14, 0xAA, 0, 0, 0, 0, 0};
    msf(Start, &toc[9]);
    msf(blocks, &toc[17]);
    auto build = [&](const std::set<uint32_t>* only) {
        std::vector<uint8_t> in(3 + toc.size());
        in[0] = Session;
        in[1] = LastSession;
        in[2] = uint8_t(toc.size());
        std::copy(toc.begin(), toc.end(), in.begin() + 3);
        for (uint32_t b = 0; b < blocks; ++b) {
            if (only && !only->count(b)) continue;
            if (std::find(SkipBlocks.begin(), SkipBlocks.end(), b) != SkipBlocks.end()) continue;
            const size_t from = size_t(b) * kBlock;
            size_t len = std::min<size_t>(kBlock, Image.size() - from);
            while (len && Image[from + len - 1] == 0) --len;
            if (!len && b + 1 != blocks) continue;  // the last block marks the disc's end
            in.insert(in.end(), {uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(len), uint8_t(len >> 8)});
            in.insert(in.end(), Image.begin() + long(from), Image.begin() + long(from + len));
        }
        return in;
    };
    // Run the import once over the whole image, then keep the blocks it read.
    std::vector<uint8_t> whole = build(nullptr);
    std::set<uint32_t> read;
    Parse(whole.data(), whole.size());
    Rig& rig = TheRig();
    rig.burner.ClearAll();
    served.reads = &read;
    try {
        // Every block this run asks for is recorded in read through served.reads.
        rig.burner.ImportSession(Session, nullptr);
    } catch (const rt::Exception&) {
        // A disc the import refuses still gives its blocks.
    }
    served.reads = nullptr;
    // The last block is kept so the rebuilt input keeps the same end, and KeepBlocks is added on
    // top.
    read.insert(blocks - 1);
    read.insert(KeepBlocks.begin(), KeepBlocks.end());
    return build(&read);
}

}  // namespace import_fuzz
