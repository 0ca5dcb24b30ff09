#pragma once
// Discs for the session import: a burner with the simulated drive selected,
// and images written record by record, for what no writer would produce.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CDR/tnCDBC.h"
#include "runtime/Memo.h"
#include "support/sim/InProcessAspi.h"
#include "support/sim/SimBus.h"

namespace import_test {

constexpr uint32_t kSector = 2048;

// A burner on a simulated CD writer at 0:1:0 through the in-process transport.
struct BurnerOnSim {
    BurnerOnSim() : bus(2), drive(bus.Attach(0, 1, sim::DriveModel::CdWriter())), aspi(bus) {
        burner = std::make_unique<TTarnelBurner>(nullptr);
        burner->HaId = 0;
        burner->Target = 1;
        burner->Lun = 0;
        burner->DebugWindow = &log;
    }
    void Insert(sim::Disc disc) { drive.Insert(std::move(disc), false); }

    sim::SimBus bus;
    sim::MmcDrive& drive;
    sim::InProcessAspi aspi;
    rt::TLinesMemo log;
    std::unique_ptr<TTarnelBurner> burner;
};

// One directory record as a Joliet tree holds it.
struct Rec {
    std::u16string name;  // u"\0" and u"\1" for the directory and its parent
    uint32_t extent = 0;
    uint32_t size = 0;
    uint8_t flags = 0;    // 1 hidden, 2 directory
    std::array<uint8_t, 6> date{121, 3, 4, 5, 6, 8};  // 2021-03-04 05:06:08
    int extra = 0;        // bytes of a system use area after the identifier
};

inline void Put32LE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Put32Both(uint8_t* p, uint32_t v) {
    Put32LE(p, v);
    for (int i = 0; i < 4; ++i) p[4 + i] = uint8_t(v >> (24 - 8 * i));
}

inline std::vector<uint8_t> RecordBytes(const Rec& r) {
    const bool self = r.name.size() == 1 && r.name[0] < 2;
    const size_t L = self ? 1 : r.name.size() * 2;
    const size_t length = 33 + L + (L % 2 == 0 ? 1 : 0) + size_t(r.extra);
    std::vector<uint8_t> b(length, 0);
    b[0] = uint8_t(length);
    Put32Both(&b[2], r.extent);
    Put32Both(&b[10], r.size);
    std::memcpy(&b[18], r.date.data(), 6);
    b[25] = r.flags;
    b[28] = 1;
    b[31] = 1;
    b[32] = uint8_t(L);
    if (self) {
        b[33] = uint8_t(r.name[0]);
    } else {
        for (size_t i = 0; i < r.name.size(); ++i) {
            b[33 + 2 * i] = uint8_t(r.name[i] >> 8);
            b[34 + 2 * i] = uint8_t(r.name[i]);
        }
    }
    return b;
}

// A disc image built sector by sector: a primary descriptor at 16, a Joliet
// descriptor at 17 (unless told otherwise) and the terminator after them.
class Image {
public:
    explicit Image(uint32_t sectors = 64) : bytes_(size_t(sectors) * kSector, 0) {}

    uint8_t* Sector(uint32_t s) {
        if ((size_t(s) + 1) * kSector > bytes_.size()) bytes_.resize((size_t(s) + 1) * kSector, 0);
        return &bytes_[size_t(s) * kSector];
    }
    void Descriptor(uint32_t s, uint8_t type) {
        uint8_t* d = Sector(s);
        d[0] = type;
        std::memcpy(d + 1, "CD001", 5);
        d[6] = 1;
    }
    // The descriptors of a session starting at start, the Joliet root at
    // rootExtent (absolute) spanning rootSize bytes.
    void Descriptors(uint32_t start, uint32_t rootExtent, uint32_t rootSize, bool joliet = true) {
        Descriptor(start + 16, 1);
        if (joliet) {
            Descriptor(start + 17, 2);
            uint8_t* d = Sector(start + 17);
            std::memcpy(d + 88, "%/E", 3);
            d[156] = 34;
            Put32Both(d + 158, rootExtent);
            Put32Both(d + 166, rootSize);
            d[181] = 2;
        }
        Descriptor(start + (joliet ? 18 : 17), 255);
    }
    // Records laid out from sector s on as a writer lays them: none crosses
    // a sector end. Returns the bytes they span (whole sectors).
    uint32_t Directory(uint32_t s, const std::vector<Rec>& records) {
        uint32_t at = 0;
        for (const Rec& r : records) {
            const std::vector<uint8_t> b = RecordBytes(r);
            if (at % kSector + b.size() > kSector) at = (at / kSector + 1) * kSector;
            std::memcpy(Sector(s + at / kSector) + at % kSector, b.data(), b.size());
            at += uint32_t(b.size());
        }
        return (at + kSector - 1) / kSector * kSector;
    }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

inline Rec Dot(uint32_t extent, uint32_t size) { return {std::u16string(1, u'\0'), extent, size, 2}; }
inline Rec DotDot(uint32_t extent, uint32_t size) { return {std::u16string(1, u'\1'), extent, size, 2}; }

// The entries of a directory of the tree, by long name.
inline std::vector<std::string> LongNames(const TDEntry* d) {
    std::vector<std::string> out;
    for (const TFEntry* f = d->Children; f; f = f->Next) out.push_back(f->LongName);
    return out;
}
inline TFEntry* Entry(const TDEntry* d, const std::string& longName) {
    for (TFEntry* f = d->Children; f; f = f->Next)
        if (f->LongName == longName) return f;
    return nullptr;
}

}  // namespace import_test
