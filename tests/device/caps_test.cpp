// Capabilities, speeds in X, write parameters and disc type against the
// simulated drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceOnSim.h"
#include "runtime/Memo.h"

using namespace device_test;
using sim::Disc;
using sim::DriveModel;
namespace profile = sim::profile;

namespace {

// Writes v big-endian into b[at] and b[at + 1]; vector::at throws std::out_of_range if the field
// would run past the end.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b.at(at) = uint8_t(v >> 8);
    b.at(at + 1) = uint8_t(v);
}

// A page 2Ah of 32 bytes with the given ability bytes, speeds and buffer.
std::vector<uint8_t> CapsPage(uint8_t reads, uint8_t writes, uint8_t byte4, uint16_t maxRead, uint16_t maxWrite,
                              uint16_t bufferKB, uint16_t curRead = 0, uint16_t curWrite = 0) {
    // Bytes 0 and 1 are page code 2Ah and the length of what follows (32 - 2 = 30); the speeds and
    // buffer size go in big-endian at offsets 8 (max read), 12 (buffer KB), 14 (current read), 18
    // (max write) and 20 (current write).
    std::vector<uint8_t> p(32, 0);
    p[0] = 0x2A;
    p[1] = 30;
    p[2] = reads;
    p[3] = writes;
    p[4] = byte4;
    Put16(p, 8, maxRead);
    Put16(p, 12, bufferKB);
    Put16(p, 14, curRead);
    Put16(p, 18, maxWrite);
    Put16(p, 20, curWrite);
    return p;
}

// A MODE SENSE(10) reply: header, block descriptor when asked, page.
std::vector<uint8_t> ModeReply(const std::vector<uint8_t>& page, bool blockDescriptor = false) {
    // Header of 8 bytes; with a block descriptor, byte 7 gives its length of 8, and bytes 13..15
    // read 00 08 00, which is 2048. Bytes 0..1 hold the length of everything after them, e.g. a
    // 32-byte page without descriptor gives 40 bytes and 38.
    const size_t head = blockDescriptor ? 16 : 8;
    std::vector<uint8_t> r(head + page.size(), 0);
    if (blockDescriptor) {
        r[7] = 8;
        r[14] = 0x08;  // block length 2048
    }
    std::copy(page.begin(), page.end(), r.begin() + long(head));
    Put16(r, 0, uint16_t(r.size() - 2));
    return r;
}

// Copies no more than the request's buffer holds and reports that count as transferred. Skipping
// memcpy when n is 0 lets a request with no buffer through.
sim::Result Send(const sim::Request& r, const std::vector<uint8_t>& bytes) {
    const uint32_t n = std::min<uint32_t>(r.length, uint32_t(bytes.size()));
    if (n) std::memcpy(r.data, bytes.data(), n);
    return sim::Result{sim::kStatusGood, {}, n};
}

// A drive answering MODE SENSE of page 2Ah with one reply for default values
// and another for current values.
void AnswerCaps(sim::MmcDrive& d, std::vector<uint8_t> defaults, std::vector<uint8_t> current) {
    // Bits 7..6 of CDB byte 2 are the page control; 80h asks for default values, anything else
    // gets the current reply. The replies are captured by value, so the handler keeps its own
    // copies after this call returns.
    d.SetHandler(0x5A, [defaults, current](const sim::Request& r) {
        return Send(r, (r.cdb[2] & 0xC0) == 0x80 ? defaults : current);
    });
}

// Host16 turns two bytes of the device's stored page into a number. The tests compare the result
// against values Put16 wrote big-endian, at the same offsets CapsPage uses.
uint16_t CapsField(const TSCSIDevice& dev, size_t at) { return Host16(dev.CapsPage + at); }

}  // namespace

// Walks every entry of DiscTypeNames, so a new disc type is checked too; exactly four names count
// as incremental DVDs.
TEST(DiscTypes, IncrementalDvdsAreDvdRDvdRwAndDvdPlusRw) {
    for (unsigned t = 0; t < std::size(DiscTypeNames); ++t) {
        const std::string name = DiscTypeNames[t];
        const bool expected = name == "DVD-R" || name == "DVD-RW RO" || name == "DVD-RW SR" || name == "DVD+RW";
        EXPECT_EQ(IsIncrementalDvd(DiscType(t)), expected) << name;
    }
}

// The pairs 88/89 and 264/265 sit on either side of the half-way points of 1X and 1.5X, so they
// pin down which way rounding goes; 0 KB/s gives 0X.
TEST(Speed, KilobytesPerSecondRoundToTheNearestX) {
    const std::pair<uint32_t, uint16_t> cases[] = {
        {7056, 40}, {1764, 10}, {88, 0}, {89, 1}, {0, 0}, {177, 1}, {176, 1}, {265, 2}, {264, 1}, {65535, 371},
    };
    for (auto [kbs, x] : cases) EXPECT_EQ(SpeedToX(kbs), x) << kbs;
}

// The expected bits come from the default reply: the read byte 3Fh as bits 0..5, the low three
// write bits (17h & 07h) from bit 6, the write byte's 10h bit as bit 9 and byte 4's 80h bit as bit
// 12. 7056 KB/s gives 40X. The X getters use the current reply: 1764 gives 10 and 706 gives 4. The
// defaults are asked first (page byte AAh, allocation 254), then the current values (2Ah).
TEST(Capabilities, DefaultValuesFeedTheBitsSpeedsAndBufferCurrentValuesTheCapsPage) {
    DeviceOnSim s(DriveModel::CdWriter());
    AnswerCaps(s.drive, ModeReply(CapsPage(0x3F, 0x17, 0x80, 7056, 7056, 2048)),
               ModeReply(CapsPage(0x03, 0x03, 0x00, 1764, 1764, 512, 1411, 706)));
    ASSERT_TRUE(s.dev.ReadCapabilities());
    EXPECT_EQ(s.dev.Capabilities, 0x3F | 0x07 << 6 | 1 << 9 | 1 << 12);
    EXPECT_EQ(s.dev.DeviceMaxWriteSpeed, 40);
    EXPECT_EQ(s.dev.DeviceMaxReadSpeed, 40);
    EXPECT_EQ(s.dev.DeviceBufferSize, 2048u) << "kilobytes, from the default values";
    EXPECT_EQ(s.dev.CapsPage[0], 0x2A);
    EXPECT_EQ(s.dev.CapsPage[2], 0x03) << "ability bytes of the current values, as sent";
    EXPECT_EQ(CapsField(s.dev, 8), 1764);
    EXPECT_EQ(CapsField(s.dev, 12), 512);
    EXPECT_EQ(CapsField(s.dev, 14), 1411);
    EXPECT_EQ(CapsField(s.dev, 18), 1764);
    EXPECT_EQ(CapsField(s.dev, 20), 706);
    EXPECT_EQ(s.dev.GetMaxWriteSpeedX(), 10) << "current values";
    EXPECT_EQ(s.dev.GetCurrentWriteSpeedX(), 4);
    const auto record = s.drive.Record();
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ(record[0].cdb[2], 0xAA);
    EXPECT_EQ(record[1].cdb[2], 0x2A);
    EXPECT_EQ(record[0].length, 254u);
}

// A savable page carries its PS bit in bit 7 of the page code, so only the low six bits are
// compared. The page must be found both directly after the 8-byte header and after a block
// descriptor.
TEST(Capabilities, ThePageIsFoundWhereverTheReplyPutsIt) {
    struct Case {
        const char* name;
        bool blockDescriptor;
        bool savable;
    } cases[] = {
        {"after the header", false, false},
        {"after an 8-byte block descriptor", true, false},
        {"saveable, after the header", false, true},
        {"saveable, after a block descriptor", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriveModel m = DriveModel::CdWriter();
        m.blockDescriptor = c.blockDescriptor;
        m.savablePages = c.savable;
        DeviceOnSim s(m);
        ASSERT_TRUE(s.dev.ReadCapabilities());
        EXPECT_EQ(s.dev.CapsPage[0] & 0x3F, 0x2A);
        EXPECT_EQ(s.dev.Capabilities, 0x07 | 0x07 << 6 | 1 << 12);
        EXPECT_EQ(s.dev.DeviceMaxWriteSpeed, 48) << "8467 KB/s";
        EXPECT_EQ(s.dev.DeviceBufferSize, 2048u);
    }
}

// The same field first holds kilobytes from page 2Ah and, after ReadBufferCapacity, bytes. Code
// reading DeviceBufferSize has to know which of the two calls ran last.
TEST(Capabilities, TheBufferSizeChangesOnlyItsUnitWithReadBufferCapacity) {
    const std::pair<const char*, DriveModel> cases[] = {
        {"DVD writer", DriveModel::DvdWriter()},
        {"CD writer", DriveModel::CdWriter()},
        {"CD-ROM drive", DriveModel::CdRom()},
    };
    for (const auto& [what, model] : cases) {
        SCOPED_TRACE(what);
        DeviceOnSim s(model);
        ASSERT_TRUE(s.dev.ReadCapabilities());
        EXPECT_EQ(s.dev.DeviceBufferSize * 1024, model.bufferBytes) << "kilobytes, from page 2Ah";
        EXPECT_EQ(CapsField(s.dev, 12) * 1024u, model.bufferBytes);
        uint32_t size = 0, free = 0;
        ASSERT_TRUE(s.dev.ReadBufferCapacity(size, free));
        EXPECT_EQ(size, model.bufferBytes);
        EXPECT_EQ(s.dev.DeviceBufferSize, model.bufferBytes) << "bytes, of the same buffer";
    }
}

// Write bit 20h marks a DVD-RAM writer. With zero speeds such a drive still reports 1 instead of
// 0. With speeds, the device maxima stay 40 (7056 KB/s), but the stored page's write speed fields
// read 177 and the X getters give 1.
TEST(Capabilities, ZeroSpeedsAndDvdRamWriters) {
    struct Case {
        const char* name;
        uint8_t writes;
        uint16_t maxSpeed;
        uint16_t deviceMax;  // DeviceMaxWriteSpeed and DeviceMaxReadSpeed
        uint16_t maxX;       // GetMaxWriteSpeedX
    } cases[] = {
        {"zero speeds, writes DVD-RAM", 0x20, 0, 1, 1},
        {"zero speeds, no DVD-RAM", 0x01, 0, 0, 0},
        {"DVD-RAM writer with speeds", 0x21, 7056, 40, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceOnSim s;
        const auto page = ModeReply(CapsPage(0x3F, c.writes, 0, c.maxSpeed, c.maxSpeed, 1024, 0, c.maxSpeed));
        AnswerCaps(s.drive, page, page);
        EXPECT_TRUE(s.dev.ReadCapabilities());
        EXPECT_EQ(s.dev.DeviceMaxWriteSpeed, c.deviceMax);
        EXPECT_EQ(s.dev.DeviceMaxReadSpeed, c.deviceMax);
        EXPECT_EQ(s.dev.GetMaxWriteSpeedX(), c.maxX);
        EXPECT_EQ(s.dev.GetCurrentWriteSpeedX(), c.maxX);
        if (c.writes & 0x20) {
            EXPECT_EQ(CapsField(s.dev, 18), 177);
            EXPECT_EQ(CapsField(s.dev, 20), 177);
        }
    }
}

// SetCDSpeed's second argument sets the write speed; only the current write speed moves, the
// maximum stays at the drive's 48.
TEST(Capabilities, CurrentWriteSpeedFollowsSetCdSpeed) {
    DeviceOnSim s(DriveModel::CdWriter());
    EXPECT_EQ(s.dev.GetCurrentWriteSpeedX(), 48) << "the drive starts at its maximum";
    ASSERT_TRUE(s.dev.SetCDSpeed(0, 16));
    EXPECT_EQ(s.dev.GetCurrentWriteSpeedX(), 16);
    EXPECT_EQ(s.dev.GetMaxWriteSpeedX(), 48);
}

// The injected sense fails only the first MODE SENSE, the one for default values. The call still
// succeeds: the preset bits 0xFFFF become 0, the preset buffer size of 77 survives, and the
// current values still reach the stored page (8467 at offset 18).
TEST(Capabilities, FailedReads) {
    // The default values fail: bits and speeds 0, buffer size kept, current read still made.
    {
        DeviceOnSim s(DriveModel::CdWriter());
        s.dev.DeviceBufferSize = 77;
        s.dev.Capabilities = 0xFFFF;
        s.drive.InjectSense(sim::kSenseIllegalRequest, 0x24, 0x00, 1, 0x5A);
        EXPECT_TRUE(s.dev.ReadCapabilities());
        EXPECT_EQ(s.dev.Capabilities, 0);
        EXPECT_EQ(s.dev.DeviceMaxWriteSpeed, 0);
        EXPECT_EQ(s.dev.DeviceBufferSize, 77u);
        EXPECT_EQ(CapsField(s.dev, 18), 8467);
    }
    // The current values fail: false, CapsPage as before, speeds in X 0.
    {
        DeviceOnSim s(DriveModel::CdWriter());
        ASSERT_TRUE(s.dev.ReadCapabilities());
        // 22 bytes reach through the current write speed field at offsets 20..21.
        uint8_t before[22];
        std::memcpy(before, s.dev.CapsPage, sizeof before);
        int calls = 0;
        const auto good = ModeReply(CapsPage(0x3F, 0x17, 0x80, 1764, 1764, 64));
        // Odd calls succeed and even calls fail, so the default-values read passes and the
        // current-values read right after it fails; the default max write speed 1764 KB/s still
        // gives 10.
        s.drive.SetHandler(0x5A, [&](const sim::Request& r) {
            if (++calls % 2 == 0) return sim::Result{sim::kStatusCheckCondition, sim::FixedSense(5, 0x24, 0), 0};
            return Send(r, good);
        });
        EXPECT_FALSE(s.dev.ReadCapabilities());
        EXPECT_EQ(std::memcmp(before, s.dev.CapsPage, sizeof before), 0);
        EXPECT_EQ(s.dev.DeviceMaxWriteSpeed, 10) << "the default values were read";
        EXPECT_EQ(s.dev.GetMaxWriteSpeedX(), 0);
        EXPECT_EQ(s.dev.GetCurrentWriteSpeedX(), 0);
    }
}

TEST(Capabilities, NonsenseRepliesAreRefused) {
    // Byte 8 is the first byte after the 8-byte header, where the page code sits; 05h there leaves
    // no page 2Ah in the reply.
    std::vector<uint8_t> wrongCode = ModeReply(CapsPage(0x3F, 0x17, 0x80, 7056, 7056, 2048));
    wrongCode[8] = 0x05;
    std::vector<uint8_t> hugeDescriptors = ModeReply(CapsPage(0x3F, 0x17, 0x80, 7056, 7056, 2048));
    // Both the mode data length and the block descriptor length read FFFFh. The page must still be
    // found after the header, which gives the success values used below: 2048 KB, bits 13FFh and
    // 40X.
    hugeDescriptors[6] = hugeDescriptors[7] = 0xFF;  // points far past the reply
    hugeDescriptors[0] = hugeDescriptors[1] = 0xFF;
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        bool ok;
    } cases[] = {
        {"no page 2Ah anywhere", wrongCode, false},
        {"only a header", std::vector<uint8_t>(8, 0), false},
        {"four bytes", {0, 6, 0, 0}, false},
        {"nothing", {}, false},
        {"descriptor length past the reply, page after the header", hugeDescriptors, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceOnSim s;
        s.dev.DeviceBufferSize = 77;
        AnswerCaps(s.drive, c.reply, c.reply);
        EXPECT_EQ(s.dev.ReadCapabilities(), c.ok);
        EXPECT_EQ(s.dev.DeviceBufferSize, c.ok ? 2048u : 77u);
        EXPECT_EQ(s.dev.Capabilities, c.ok ? 0x13FF : 0);
        EXPECT_EQ(s.dev.GetMaxWriteSpeedX(), c.ok ? 40 : 0);
    }
}

namespace {

// One expected result per case; byte2..byte5 are the expected bytes 2..5 of the edited write
// parameters page.
struct WriteCase {
    const char* name;
    DiscType type;
    bool bufe, testWrite, finalize, powerBurn;
    uint16_t caps;
    uint8_t byte2, byte3, byte4, byte5;
};

}  // namespace

TEST(WriteParameters, ThePageIsEditedForTheDiscAndAcceptedByTheDrive) {
    // These are the Capabilities bits for test write and underrun-free recording that
    // SetWriteParameters checks. Bit 10h of byte 2 appears only when test write is both asked for
    // and set in the caps; on CD-R, bit 40h appears only when bufe is asked for and the caps have
    // it. Every DVD case ends up with 42h, 05h, 08h, 10h in bytes 2..5 unless test write adds 10h.
    constexpr uint16_t kTest = 1 << 8, kBufe = 1 << 12;
    const WriteCase cases[] = {
        {"CD-R, open, underrun-free", 2, true, false, false, false, kBufe, 0x41, 0xC4, 0x08, 0x00},
        {"CD-R, underrun-free asked, drive without it", 2, true, false, false, false, 0, 0x01, 0xC4, 0x08, 0x00},
        {"CD-RW, finalized, test write", 3, false, true, true, false, kTest, 0x11, 0x04, 0x08, 0x00},
        {"test write asked, drive without it", 3, false, true, true, false, 0, 0x01, 0x04, 0x08, 0x00},
        {"DVD-R, test write", 5, false, true, false, false, kTest, 0x52, 0x05, 0x08, 0x10},
        {"DVD-RW restricted overwrite", 7, false, false, false, false, 0, 0x42, 0x05, 0x08, 0x10},
        {"DVD-RW sequential, finalized", 8, false, false, true, false, 0, 0x42, 0x05, 0x08, 0x10},
        {"DVD+RW", 9, true, false, false, false, kBufe, 0x42, 0x05, 0x08, 0x10},
        {"CD-R on the PowerBurn drive", 2, false, false, false, true, 0, 0x21, 0xC4, 0x08, 0x00},
        {"DVD-R on the PowerBurn drive", 5, false, false, false, true, 0, 0x42, 0x05, 0x08, 0x10},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceOnSim s;
        auto memo = std::make_unique<rt::TLinesMemo>();
        // The memo collects debug lines; a PowerBurn drive logs one line whatever the disc type,
        // and other drives log nothing.
        s.dev.DebugWindow = memo.get();
        s.dev.Capabilities = c.caps;
        s.dev.TestWrite = c.testWrite;
        s.dev.FinalizeDisc = c.finalize;
        s.dev.PowerBurnDrive = c.powerBurn;
        ASSERT_TRUE(s.dev.SetWriteParameters(c.bufe, c.type)) << s.dev.LastError;
        const uint8_t* p = s.dev.WriteParamsPage;
        EXPECT_EQ(p[0], 0x05);
        EXPECT_EQ(p[2], c.byte2);
        EXPECT_EQ(p[3], c.byte3);
        EXPECT_EQ(p[4], c.byte4);
        EXPECT_EQ(p[5], c.byte5);
        EXPECT_EQ(p[8], 0x00);
        // Bytes 2..5 of the page the drive now reports must match what the device sent, so the
        // drive accepted the MODE SELECT.
        const std::vector<uint8_t> drive = s.drive.WriteParams();
        EXPECT_EQ(std::vector<uint8_t>(drive.begin() + 2, drive.begin() + 6),
                  std::vector<uint8_t>(p + 2, p + 6))
            << "the drive took the page";
        // The drive's test-write state follows bit 10h of byte 2 that was sent.
        EXPECT_EQ(s.drive.TestWrite(), bool(c.byte2 & 0x10));
        EXPECT_EQ(memo->lines, c.powerBurn ? std::vector<std::string>{">>> SONY POWERBURN"}
                                           : std::vector<std::string>{});
    }
}

// Type 6 is DVD-RAM: no command is sent and the page filled with ABh stays as it was.
TEST(WriteParameters, DvdRamNeedsNothing) {
    DeviceOnSim s(DriveModel::DvdWriter(), Disc::Blank(profile::kDvdRam));
    std::memset(s.dev.WriteParamsPage, 0xAB, sizeof s.dev.WriteParamsPage);
    EXPECT_TRUE(s.dev.SetWriteParameters(true, 6));
    EXPECT_TRUE(s.drive.Record().empty());
    EXPECT_EQ(s.dev.WriteParamsPage[2], 0xAB);
}

// Only the first 54 bytes of the page (8 + 54 bytes of the list) come from the device's copy. For
// page length 36h the list is 8 + 2 + 54 = 64 bytes, so its last two bytes go out as zero.
TEST(WriteParameters, TheListIsTheHeaderAndThePageAsLongAsItSays) {
    struct Case {
        const char* name;
        uint8_t pageLength;
        bool savable;
        bool blockDescriptor;
    } cases[] = {
        {"page length 50", 0x32, false, false},
        {"page length 54: two bytes past those kept go out as zero", 0x36, false, false},
        {"saveable page: PS cleared", 0x32, true, false},
        {"after a block descriptor", 0x32, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriveModel m = DriveModel::CdWriter();
        m.writeParamsLength = c.pageLength;
        m.savablePages = c.savable;
        m.blockDescriptor = c.blockDescriptor;
        DeviceOnSim s(m);
        ASSERT_TRUE(s.dev.SetWriteParameters(false, 2)) << s.dev.LastError;
        const auto record = s.drive.Record();
        ASSERT_EQ(record.size(), 2u);
        // MODE SENSE(10) of page 05h with an allocation length of 128.
        EXPECT_EQ(record[0].cdb, (std::vector<uint8_t>{0x5A, 0, 0x05, 0, 0, 0, 0, 0, 128, 0}));
        const sim::Exchange& select = record[1];
        // Example: page length 32h gives 8 + 2 + 50 = 60 bytes in the list, which MODE SELECT's
        // CDB byte 8 carries.
        const size_t total = 8 + 2 + size_t(c.pageLength);
        EXPECT_EQ(select.cdb, (std::vector<uint8_t>{0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(total), 0}));
        ASSERT_EQ(select.dataOut.size(), total);
        // The 8-byte header goes out as zeros and the page always starts at byte 8, even when the
        // drive's reply had a block descriptor. Byte 8 being exactly 05h shows that PS is cleared.
        EXPECT_TRUE(std::all_of(select.dataOut.begin(), select.dataOut.begin() + 8, [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(select.dataOut[8], 0x05);
        EXPECT_EQ(select.dataOut[9], c.pageLength);
        const size_t kept = std::min<size_t>(total, 8 + 54);
        EXPECT_EQ(std::vector<uint8_t>(select.dataOut.begin() + 10, select.dataOut.begin() + long(kept)),
                  std::vector<uint8_t>(s.dev.WriteParamsPage + 2, s.dev.WriteParamsPage + kept - 8));
        EXPECT_TRUE(std::all_of(select.dataOut.begin() + long(kept), select.dataOut.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(WriteParameters, FailuresAndNonsense) {
    // MODE SENSE fails: nothing sent, the page as it was.
    {
        DeviceOnSim s;
        std::memset(s.dev.WriteParamsPage, 0xAB, sizeof s.dev.WriteParamsPage);
        s.drive.InjectSense(sim::kSenseIllegalRequest, 0x24, 0x00, 1, 0x5A);
        EXPECT_FALSE(s.dev.SetWriteParameters(false, 2));
        EXPECT_EQ(s.drive.Count(0x55), 0u);
        EXPECT_EQ(s.dev.WriteParamsPage[2], 0xAB);
    }
    // MODE SELECT fails: false, the page edited.
    {
        DeviceOnSim s;
        // The page is edited before MODE SELECT goes out, so it keeps the CD-R byte 3 of C4h
        // although the call returns false.
        s.drive.InjectSense(sim::kSenseIllegalRequest, 0x26, 0x00, 1, 0x55);
        EXPECT_FALSE(s.dev.SetWriteParameters(false, 2));
        EXPECT_EQ(s.dev.WriteParamsPage[3], 0xC4);
    }
    // No page 05h in the reply: nothing sent.
    {
        DeviceOnSim s;
        // The reply holds only a page 2Ah, so no page 05h is found and no MODE SELECT goes out.
        s.drive.SetHandler(0x5A, [](const sim::Request& r) { return Send(r, ModeReply(CapsPage(0, 0, 0, 0, 0, 0))); });
        EXPECT_FALSE(s.dev.SetWriteParameters(false, 2));
        EXPECT_EQ(s.drive.Count(0x55), 0u);
    }
    // A page that claims 255 bytes: the list is 265 bytes, zeros past the 54 kept.
    {
        DeviceOnSim s;
        // The reply holds 56 bytes while the page claims FFh. Byte 53 is the last of the 54 kept
        // bytes, and every byte of the list after it must be zero.
        std::vector<uint8_t> page(56, 0);
        page[0] = 0x05;
        page[1] = 0xFF;
        page[53] = 0x77;
        s.drive.SetHandler(0x5A, [page](const sim::Request& r) { return Send(r, ModeReply(page)); });
        // MODE SELECT is answered with a default Result, and the call still returns true.
        s.drive.SetHandler(0x55, [](const sim::Request&) { return sim::Result{}; });
        EXPECT_TRUE(s.dev.SetWriteParameters(false, 2));
        const sim::Exchange select = s.drive.Record().at(1);
        ASSERT_EQ(select.dataOut.size(), 265u);
        // 8 + 2 + 255 = 265 = 0109h, split over CDB bytes 7 and 8.
        EXPECT_EQ(select.cdb[7], 0x01) << "265 does not fit one byte";
        EXPECT_EQ(select.cdb[8], 0x09);
        EXPECT_EQ(select.dataOut[8 + 53], 0x77);
        EXPECT_TRUE(std::all_of(select.dataOut.begin() + 8 + 54, select.dataOut.end(), [](uint8_t b) { return b == 0; }));
    }
}

// Each call sends exactly one GET CONFIGURATION with RT 10b and 114 bytes of allocation. Two
// profiles, 0015h and 001Ah, both give type 9.
TEST(DiscType, TheCurrentProfileGivesTheType) {
    const std::pair<uint16_t, DiscType> discs[] = {
        {profile::kCdRom, 1},   {profile::kCdR, 2},
        {profile::kCdRw, 3},    {profile::kDvdRom, 4},
        {profile::kDvdRSequential, 5}, {profile::kDvdRam, 6},
        {profile::kDvdRwRestrictedOverwrite, 7}, {profile::kDvdRwSequential, 8},
        {profile::kDvdRDualLayerSequential, 9},  // 0015h
        {profile::kDvdPlusRw, 9},                // 001Ah: DVD+RW
    };
    for (auto [p, type] : discs) {
        SCOPED_TRACE(p);
        DeviceOnSim s(DriveModel::DvdWriter(), Disc::Blank(p));
        EXPECT_EQ(s.dev.GetDiscType(), type);
        const auto record = s.drive.Record();
        ASSERT_EQ(record.size(), 1u);
        EXPECT_EQ(record[0].cdb, (std::vector<uint8_t>{0x46, 0x02, 0, 0, 0, 0, 0, 0, 114, 0}));
    }
    DeviceOnSim empty(DriveModel::DvdWriter(), std::nullopt);
    EXPECT_EQ(empty.dev.GetDiscType(), 0) << "no disc: profile 0000h";
}

// These profiles come from the handler's 8-byte reply: data length 4 and the current profile in
// bytes 6..7. 0020h to 0022h give 10 to 12, and every other profile listed gives 0.
TEST(DiscType, ProfilesTheDriveModelDoesNotHave) {
    const std::pair<uint16_t, DiscType> cases[] = {
        {0x0020, 10}, {0x0021, 11}, {0x0022, 12}, {0x0000, 0}, {0x0002, 0}, {0x0016, 0}, {0x0040, 0}, {0xFFFF, 0},
    };
    for (auto [profile, type] : cases) {
        const uint16_t p = profile;  // a lambda captures variables, not bindings
        SCOPED_TRACE(p);
        DeviceOnSim s;
        s.drive.SetHandler(0x46, [p](const sim::Request& r) {
            return Send(r, {0, 0, 0, 4, 0, 0, uint8_t(p >> 8), uint8_t(p)});
        });
        EXPECT_EQ(s.dev.GetDiscType(), type);
    }
}

TEST(DiscType, ShortRepliesUseOnlyTheBytesThatCame) {
    // None of these replies reaches byte 7, so no current profile is read and the type stays 0.
    const std::vector<uint8_t> cases[] = {{}, {0, 0, 0, 4}, {0, 0, 0, 4, 0, 0, 0x00}};
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        DeviceOnSim s;
        s.drive.SetHandler(0x46, [bytes](const sim::Request& r) { return Send(r, bytes); });
        EXPECT_EQ(s.dev.GetDiscType(), 0);
    }
    // A profile list that claims more than the reply holds: only the header counts.
    DeviceOnSim s;
    s.drive.SetHandler(0x46, [](const sim::Request& r) {
        // The header claims a huge data length, yet bytes 6..7 (0009h) alone give type 2; bytes
        // 10..11 of the reply are not used.
        return Send(r, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x00, 0x09, 0, 0, 0x03, 0xFC});
    });
    EXPECT_EQ(s.dev.GetDiscType(), 2);
}

// When GET CONFIGURATION is refused, exactly three commands are recorded: the refused one, a READ
// TOC/ATIP with format 04h and 32 bytes, then TEST UNIT READY with a 5000 ms timeout. A ready unit
// gives CD-ROM (1) even with a blank CD-R inside; a unit that is not ready gives 0.
TEST(DiscType, WithoutGetConfigurationTheUnitBeingReadyDecides) {
    struct Case {
        const char* name;
        bool disc;
        DiscType type;
    } cases[] = {{"ready", true, 1}, {"not ready", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceOnSim s(DriveModel::CdWriter(), c.disc ? std::optional<Disc>(Disc::Blank(profile::kCdR)) : std::nullopt);
        s.drive.InjectSense(sim::kSenseIllegalRequest, 0x20, 0x00, 1, 0x46);
        EXPECT_EQ(s.dev.GetDiscType(), c.type);
        const auto record = s.drive.Record();
        ASSERT_EQ(record.size(), 3u);
        EXPECT_EQ(record[1].cdb, (std::vector<uint8_t>{0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 32, 0})) << "ATIP";
        EXPECT_EQ(record[2].Opcode(), 0x00);
        EXPECT_EQ(s.dev.built.at(2).timeout, 5000);
    }
}

TEST(DiscType, NamesByNumber) {
    // Index 0 is UNKNOWN and 10..12 are the DDCD types; the loop checks all 13 entries by number.
    const char* const names[] = {"UNKNOWN", "CD-ROM",  "CD-R",     "CD-RW",    "DVD-ROM", "DVD-R",  "DVD-RAM",
                                 "DVD-RW RO", "DVD-RW SR", "DVD+RW", "DDCD-ROM", "DDCD-R", "DDCD-RW"};
    for (int i = 0; i < 13; ++i) EXPECT_STREQ(DiscTypeNames[i], names[i]);
}
