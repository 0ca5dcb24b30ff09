/*
 * Maps (adapter, target) pairs to owned drives, and builds such a bus from text statements. Attach
 * stores a drive under its pair and raises the adapter count to cover it. Find and Mmc look drives
 * up, answering only on logical unit 0 and only for adapters below the count. BusFromConfig starts
 * from an empty bus, reads the text line by line and attaches one MMC drive per drive statement.
 * It then inserts a blank disc or an image-backed disc if the medium word asks for one.
 */
#include "support/sim/SimBus.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace sim {

// SetAdapterCount can lower the count below an attached drive's adapter, and that drive then is no
// longer found. Target is not checked here, so an out-of-range target simply misses the map.
Drive* SimBus::Find(int adapter, int target, int lun) {
    if (adapter < 0 || adapter >= adapters_ || lun != 0) return nullptr;
    auto it = drives_.find({adapter, target});
    return it == drives_.end() ? nullptr : it->second.get();
}

MmcDrive& SimBus::Attach(int adapter, int target, DriveModel model) {
    // The reference is taken before ownership moves into the map; the object itself stays put, so
    // ref is valid until that address is replaced or the bus is destroyed.
    auto drive = std::make_unique<MmcDrive>(std::move(model));
    MmcDrive& ref = *drive;
    Attach(adapter, target, std::move(drive));
    return ref;
}

void SimBus::Attach(int adapter, int target, std::unique_ptr<Drive> drive) {
    // Adapter has only a lower bound: attaching at adapter 5 on a one-adapter bus raises the count
    // to 6.
    if (adapter < 0 || target < 0 || target >= kTargetsPerAdapter)
        throw std::out_of_range("no such simulated address");
    adapters_ = std::max(adapters_, adapter + 1);
    // Assigning over an existing key destroys the drive that was there, and any reference or
    // pointer to it goes with it.
    drives_[{adapter, target}] = std::move(drive);
}

// Yields nullptr both for an empty address and for a drive of another Drive type attached through
// the unique_ptr overload.
MmcDrive* SimBus::Mmc(int adapter, int target) { return dynamic_cast<MmcDrive*>(Find(adapter, target, 0)); }

namespace {

bool ModelNamed(const std::string& name, DriveModel& out) {
    if (name == "dvd-writer") out = DriveModel::DvdWriter();
    else if (name == "cd-writer") out = DriveModel::CdWriter();
    else if (name == "cd-rom") out = DriveModel::CdRom();
    else if (name == "worm") out = DriveModel::WriteOnce();
    else if (name == "disk") out = DriveModel::Disk();
    else return false;
    return true;
}

bool ProfileNamed(const std::string& name, uint16_t& out) {
    static const std::pair<const char*, uint16_t> names[] = {
        {"cdrom", profile::kCdRom},   {"cdr", profile::kCdR},
        {"cdrw", profile::kCdRw},     {"dvdrom", profile::kDvdRom},
        {"dvdr", profile::kDvdRSequential}, {"dvdr-dl", profile::kDvdRDualLayerSequential},
        {"dvdrw", profile::kDvdRwSequential}, {"dvdrw-ro", profile::kDvdRwRestrictedOverwrite},
        {"dvdram", profile::kDvdRam}, {"dvd+rw", profile::kDvdPlusRw},
    };
    // The comma expression stores the profile, then returns true; matching is exact and
    // case-sensitive.
    for (auto& [n, p] : names)
        if (name == n) return out = p, true;
    return false;
}

}  // namespace

std::unique_ptr<SimBus> BusFromConfig(const std::string& text) {
    auto bus = std::make_unique<SimBus>(0);
    std::istringstream lines(text);
    std::string line;
    // number counts every physical line, blank and comment lines included, so messages cite the
    // text's own line numbers.
    for (int number = 1; std::getline(lines, line); ++number) {
        auto fail = [&](const std::string& why) {
            throw std::runtime_error("simulated bus, line " + std::to_string(number) + ": " + why);
        };
        // Everything from the first '#' on is dropped, so a PATH cannot contain '#'.
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string verb;
        if (!(words >> verb)) continue;
        if (verb == "adapters") {
            int n = -1;
            std::string rest;
            // The extra read of rest rejects trailing words, as in "adapters 2 3".
            if (!(words >> n) || n < 0 || n > 255 || (words >> rest)) fail("adapters takes one count from 0 to 255");
            // The count never drops: "drive 3:0 disk" followed by "adapters 2" leaves 4.
            bus->SetAdapterCount(std::max(n, bus->AdapterCount()));
            continue;
        }
        if (verb != "drive") fail("unknown statement \"" + verb + "\"");
        std::string address, modelName, medium = "none", rest;
        if (!(words >> address >> modelName)) fail("drive takes an address A:T and a model");
        // Optional; when absent, medium stays "none".
        words >> medium;
        if (words >> rest) fail("unexpected \"" + rest + "\"");
        int adapter = -1, target = -1;
        char colon = 0, extra = 0;
        std::istringstream at(address);
        // "1:5" parses; "1:5x" fails because extra reads 'x', and "1-5" fails the colon check.
        if (!(at >> adapter >> colon >> target) || colon != ':' || (at >> extra) || adapter < 0 || adapter > 255 ||
            target < 0 || target >= kTargetsPerAdapter)
            fail("bad address \"" + address + "\"");
        DriveModel model;
        if (!ModelNamed(modelName, model)) fail("unknown drive model \"" + modelName + "\"");
        MmcDrive& drive = bus->Attach(adapter, target, std::move(model));
        if (medium == "none") continue;
        // For "cdr", sep is npos and substr(0, npos) is the whole word; for "cdrom:/a.iso" the
        // profile is "cdrom" and the path is what follows the colon.
        const auto sep = medium.find(':');
        uint16_t p = 0;
        if (!ProfileNamed(medium.substr(0, sep), p)) fail("unknown medium \"" + medium + "\"");
        if (sep == std::string::npos) {
            // A bare profile name gives a blank disc, so a profile that is not writable, such as
            // "cdrom" alone, is refused.
            if (!Disc::IsWritable(p)) fail("a pressed disc needs an image: " + medium + ":PATH");
            drive.Insert(Disc::Blank(p), false);
        } else {
            try {
                // Image load errors are rethrown through fail so that they carry the line number.
                drive.Insert(Disc::FromImageFile(medium.substr(sep + 1), p), false);
            } catch (const std::runtime_error& e) {
                fail(e.what());
            }
        }
    }
    return bus;
}

}  // namespace sim
