#pragma once
// A small drive of the tests' own, until the full simulated drive stands in.
#include <algorithm>
#include <cstring>
#include <vector>

#include "support/sim/SimDrive.h"

namespace fake {

// Fixed-format sense data with a key, code and qualifier.
inline std::vector<uint8_t> FixedSense(uint8_t key, uint8_t asc, uint8_t ascq) {
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// Answers INQUIRY and TEST UNIT READY; other commands are refused with
// ILLEGAL REQUEST. The next `unitAttentions` commands get a UNIT ATTENTION.
class TinyDrive : public sim::Drive {
public:
    explicit TinyDrive(const char* product = "TINY DRIVE") {
        inquiry[0] = 0x05;
        inquiry[4] = 91;
        std::memcpy(inquiry + 8, "VANTREL ", 8);
        std::memset(inquiry + 16, ' ', 16);
        std::memcpy(inquiry + 16, product, std::min<size_t>(std::strlen(product), 16));
        std::memcpy(inquiry + 32, "1.00", 4);
        for (int i = 36; i < 96; ++i) inquiry[i] = static_cast<uint8_t>(i);
    }

    sim::Result Execute(const sim::Request& r) override {
        requests.push_back(r);
        sim::Result out;
        if (unitAttentions > 0) {
            --unitAttentions;
            return Check(FixedSense(0x06, 0x28, 0x00));
        }
        switch (r.cdb[0]) {
            case 0x00:
                return out;
            case 0x12: {
                const uint32_t n = std::min<uint32_t>({r.length, r.cdb[4], sizeof inquiry});
                if (r.dir == sim::Dir::In && r.data) std::memcpy(r.data, inquiry, n);
                out.transferred = n;
                return out;
            }
            default:
                return Check(FixedSense(0x05, 0x20, 0x00));
        }
    }

    int unitAttentions = 0;
    size_t senseLength = 18;  // longer sense is padded out
    std::vector<sim::Request> requests;
    uint8_t inquiry[96] = {};

private:
    sim::Result Check(const std::vector<uint8_t>& sense) const {
        sim::Result r;
        r.status = 0x02;
        r.sense.assign(std::max(senseLength, sense.size()), 0x5E);
        std::copy(sense.begin(), sense.end(), r.sense.begin());
        return r;
    }
};

}  // namespace fake
