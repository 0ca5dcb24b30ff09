#pragma once
// Sending commands to a simulated drive in tests, and reading its answers.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/sim/MmcDrive.h"

namespace sim_test {

struct Answer {
    sim::Result res;
    std::vector<uint8_t> data;  // the buffer after the request, cut to what moved
};

// cdb as given; Dir::In with a buffer of length bytes, Dir::Out sending out.
inline Answer Send(sim::Drive& d, std::initializer_list<uint8_t> cdb, sim::Dir dir = sim::Dir::None,
                   uint32_t length = 0, std::vector<uint8_t> out = {}, uint32_t timeoutMs = 0) {
    sim::Request r;
    std::copy(cdb.begin(), cdb.end(), r.cdb);
    r.cdbLen = uint8_t(cdb.size());
    r.dir = dir;
    r.timeoutMs = timeoutMs;
    std::vector<uint8_t> buffer = dir == sim::Dir::Out ? out : std::vector<uint8_t>(length, 0xEE);
    if (dir == sim::Dir::Out) length = uint32_t(out.size());
    r.data = buffer.empty() ? nullptr : buffer.data();
    r.length = length;
    Answer a{d.Execute(r), {}};
    a.data.assign(buffer.begin(), buffer.begin() + std::min<size_t>(a.res.transferred, buffer.size()));
    return a;
}

// "good", "busy" or the sense as KEY/ASC/ASCQ in hexadecimal ("05/24/00").
inline std::string Outcome(const sim::Result& r) {
    if (r.status == sim::kStatusGood) return "good";
    if (r.status == sim::kStatusBusy) return "busy";
    if (r.sense.size() < 14) return "check condition without sense";
    char text[16];
    std::snprintf(text, sizeof text, "%02X/%02X/%02X", r.sense[2] & 0x0F, r.sense[12], r.sense[13]);
    return text;
}

inline uint32_t Be16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b.at(at) << 8 | b.at(at + 1)); }
inline uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

inline uint8_t Hi(uint32_t v) { return uint8_t(v >> 8); }
inline uint8_t Lo(uint32_t v) { return uint8_t(v); }

// WRITE(10) and READ(10) of whole sectors.
inline Answer Write10(sim::Drive& d, uint32_t lba, const std::vector<uint8_t>& data) {
    const uint32_t blocks = uint32_t(data.size() / sim::kSectorSize);
    return Send(d, {0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, Hi(blocks),
                    Lo(blocks), 0},
                sim::Dir::Out, 0, data);
}
inline Answer Read10(sim::Drive& d, uint32_t lba, uint32_t blocks) {
    return Send(d, {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, Hi(blocks),
                    Lo(blocks), 0},
                sim::Dir::In, blocks * sim::kSectorSize);
}
inline Answer TrackInfo(sim::Drive& d, uint8_t track) {
    return Send(d, {0x52, 0x01, 0, 0, 0, track, 0, 0, 36, 0}, sim::Dir::In, 36);
}
inline Answer TestUnitReady(sim::Drive& d) { return Send(d, {0, 0, 0, 0, 0, 0}); }

// MODE SELECT(10) of page 05h as the drive reports it, with byte 2 and 3 set.
inline Answer SelectWriteParams(sim::MmcDrive& d, uint8_t byte2, uint8_t byte3) {
    std::vector<uint8_t> page = d.WriteParams();
    page[2] = byte2;
    page[3] = byte3;
    std::vector<uint8_t> list(8, 0);
    list.insert(list.end(), page.begin(), page.end());
    return Send(d, {0x55, 0x10, 0, 0, 0, 0, 0, Hi(uint32_t(list.size())), Lo(uint32_t(list.size())), 0},
                sim::Dir::Out, 0, list);
}

}  // namespace sim_test
