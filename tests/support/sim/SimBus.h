#pragma once
// Adapters and targets of simulated drives. Adapters are numbered from 0;
// each has targets 0 to 15, empty unless a drive is attached; a drive
// answers on logical unit 0 only.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "support/sim/MmcDrive.h"
#include "support/sim/SimDrive.h"

namespace sim {

constexpr int kTargetsPerAdapter = 16;

class SimBus : public Bus {
public:
    explicit SimBus(int adapters = 1) : adapters_(adapters) {}

    int AdapterCount() const override { return adapters_; }
    Drive* Find(int adapter, int target, int lun) override;

    // Attaches a drive, adding adapters up to this one; replaces what was there.
    MmcDrive& Attach(int adapter, int target, DriveModel model = DriveModel::DvdWriter());
    void Attach(int adapter, int target, std::unique_ptr<Drive> drive);
    // The simulated MMC drive at an address, or nullptr.
    MmcDrive* Mmc(int adapter, int target);
    void SetAdapterCount(int n) { adapters_ = n; }

private:
    int adapters_;
    std::map<std::pair<int, int>, std::unique_ptr<Drive>> drives_;
};

// A bus described by text, one statement a line ('#' starts a comment):
//   adapters N
//   drive A:T MODEL [MEDIUM]
// MODEL: dvd-writer, cd-writer, cd-rom, worm or disk. MEDIUM: none (the
// default), a profile name for a blank disc (cdr, cdrw, dvdr, dvdr-dl, dvdrw,
// dvdrw-ro, dvdram, dvd+rw), or NAME:PATH for a disc holding the image file
// PATH as one closed session (cdrom:PATH, dvdrom:PATH, cdr:PATH, ...).
// Throws std::runtime_error naming the line of a bad statement.
std::unique_ptr<SimBus> BusFromConfig(const std::string& text);

}  // namespace sim
