// The disc layout's start sector from the real READ TRACK INFORMATION and
// disc type, against the simulated drive.
#include <gtest/gtest.h>

#include <vector>

#include "iso/IsoFixtures.h"
#include "runtime/Memo.h"
#include "support/sim/InProcessAspi.h"
#include "support/sim/SimBus.h"

using namespace iso_test;
using sim::Disc;
namespace profile = sim::profile;

// Each case gives a disc, the disc type expected, the start sector expected and how many READ
// TRACK INFORMATION commands the drive should receive.
TEST(LayoutOnDrive, TheImageStartsAtTheDrivesNextWritableAddress) {
    struct Case {
        const char* name;
        Disc disc;
        DiscType type;
        uint32_t start;
        size_t trackReads;
    } cases[] = {
        {"blank CD-R", Disc::Blank(profile::kCdR), 2, 0, 1},
        // One session of one sector; the next starts after its lead-out and the next lead-in.
        {"CD-R with a session", Disc::WithData(profile::kCdR, std::vector<uint8_t>(2048, 1), false), 2, 11401, 1},
        {"CD-RW with a session", Disc::WithData(profile::kCdRw, std::vector<uint8_t>(300 * 2048, 1), false), 3,
         11700, 1},
        {"DVD-R: never asked", Disc::Blank(profile::kDvdRSequential), 5, 0, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh one-adapter bus with a DVD writer at target 1, so the drive's
        // command counts start at zero.
        sim::SimBus bus(1);
        sim::MmcDrive& drive = bus.Attach(0, 1, sim::DriveModel::DvdWriter());
        drive.Insert(std::move(c.disc), false);
        sim::InProcessAspi aspi(bus);
        TTarnelBurner b(nullptr);
        b.HaId = 0;
        b.Target = 1;
        b.Lun = 0;
        rt::TLinesMemo memo;
        b.DebugWindow = &memo;
        b.ClearAll();
        b.JolietFileSystem = true;
        AddFile(b, b.FRoot, "A.TXT", "a.txt", 1);
        ASSERT_TRUE(b.PrepareImage(false, nullptr));
        EXPECT_EQ(CurrentDiscType, c.type);
        // The DVD-R case sends no READ TRACK INFORMATION and starts at 0.
        EXPECT_EQ(drive.Count(0x52), c.trackReads);
        EXPECT_EQ(b.FStartSector, c.start);
        // The image spans 27 sectors past its start in every case. In the sector-16 volume
        // descriptor, the root record's extent location (byte 158) must be absolute, at start +
        // 24.
        EXPECT_EQ(b.FEndSector, static_cast<int32_t>(c.start + 27));
        EXPECT_EQ(LE32(b.FHeader.Memory() + 16 * 2048 + 158), c.start + 24) << "root extent, absolute";
        EXPECT_TRUE(memo.lines.empty());
    }
}
