#pragma once
// A device component talking to one simulated drive at 0:1:0 through the
// in-process ASPI transport, noting what each command handed to the request.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "CDR/tnDrvLib.h"
#include "support/sim/InProcessAspi.h"
#include "support/sim/SimBus.h"

namespace device_test {

// What a builder put into its request before it was sent.
struct Built {
    std::vector<uint8_t> cdb;
    uint8_t flags = 0;
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    int32_t timeout = 0;
};

class NotingDevice : public TSCSIDevice {
public:
    NotingDevice() : TSCSIDevice(nullptr) {}
    std::vector<Built> built;

protected:
    bool SendCommand(std::span<const uint8_t> Cdb, uint8_t Flags, uint8_t* Buffer, uint32_t BufLen,
                     int32_t Timeout) override {
        built.push_back({{Cdb.begin(), Cdb.end()}, Flags, Buffer, BufLen, Timeout});
        return TSCSIDevice::SendCommand(Cdb, Flags, Buffer, BufLen, Timeout);
    }
};

// A bus with one drive of the given model holding disc, and a device that
// has it selected.
struct DeviceOnSim {
    explicit DeviceOnSim(sim::DriveModel model = sim::DriveModel::DvdWriter(),
                         std::optional<sim::Disc> disc = sim::Disc::Blank(sim::profile::kCdR))
        : bus(2), drive(bus.Attach(0, 1, std::move(model))), aspi(bus) {
        if (disc) drive.Insert(std::move(*disc), false);
        // The device scanned the bus when it was made: start from a clean record.
        drive.ClearRecord();
        dev.built.clear();
        dev.HaId = 0;
        dev.Target = 1;
        dev.Lun = 0;
    }
    sim::SimBus bus;
    sim::MmcDrive& drive;
    sim::InProcessAspi aspi;
    NotingDevice dev;
};

inline uint16_t Host16(const uint8_t* b) {
    uint16_t v;
    std::memcpy(&v, b, 2);
    return v;
}
inline uint32_t Host32(const uint8_t* b) {
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

}  // namespace device_test
