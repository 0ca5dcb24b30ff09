#pragma once
// The simulated MMC drive: the core that both transports of the tests reach.
// A request is a CDB, a direction and a data buffer; the drive answers with
// the SCSI status byte, fixed-format sense data and the bytes it moved, as a
// drive of the multimedia command standard does. Commands, media and the
// record of requests grow with the device layer (see MmcDrive.h; SimBus.h
// holds the adapters, AspiAdapter.h and InProcessAspi.h the ASPI side).
#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

enum class Dir { None, In, Out };

struct Request {
    uint8_t cdb[16] = {};
    uint8_t cdbLen = 0;
    Dir dir = Dir::None;
    uint8_t* data = nullptr;  // In: the drive writes here; Out: it reads here
    uint32_t length = 0;
    uint32_t timeoutMs = 0;
};

struct Result {
    uint8_t status = 0;            // SCSI status: 00h good, 02h check condition, 08h busy
    std::vector<uint8_t> sense;    // sense data, empty unless check condition; the drive's
                                   // own commands send fixed format
    uint32_t transferred = 0;      // bytes moved
};

class Drive {
public:
    virtual ~Drive() = default;
    virtual Result Execute(const Request& r) = 0;
};

// Adapters and targets: the drive at an address, or nullptr.
class Bus {
public:
    virtual ~Bus() = default;
    virtual int AdapterCount() const = 0;
    virtual Drive* Find(int adapter, int target, int lun) = 0;
};

}  // namespace sim
