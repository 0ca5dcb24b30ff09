// The multimedia command builders against the simulated drive: the CDB, the
// flags, the buffer, the time-out, and what each does with the reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DeviceOnSim.h"
#include "FakeTransports.h"
#include "runtime/DateTime.h"

using namespace device_test;
using sim::Disc;
using sim::DriveModel;
namespace profile = sim::profile;

namespace {

// The builder records one of these three flag values with each request. Cases compare it as is,
// and DirOf maps it to the direction the simulated drive logs.
constexpr uint8_t kNoData = 0x40, kIn = 0x48, kOut = 0x50;

// Any value other than kIn or kOut maps to None, so a wrong flag shows up as a direction mismatch
// against the drive's record.
sim::Dir DirOf(uint8_t flags) {
    return flags == kIn ? sim::Dir::In : flags == kOut ? sim::Dir::Out : sim::Dir::None;
}

// Builds n whole sectors filled with one byte, so a later read can be traced to the disc by its
// fill value.
std::vector<uint8_t> Sectors(uint32_t n, uint8_t fill) { return std::vector<uint8_t>(n * sim::kSectorSize, fill); }

// These buffers are shared by every case and are not reset between them. The loop refills dest
// with 0xEE before each case so that bytes a builder clears show up as 0.
uint8_t dest[256];
uint8_t reply[4096];
uint8_t block[2 * 2048];
uint8_t streaming[28] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x0F, 0xA0, 0, 0, 0x03, 0xE8,
                         0, 0, 0x0F, 0xA0, 0, 0, 0x03, 0xE8};

// One row of the table: which disc to load, which builder to call, and what both the builder's
// record and the drive's log must show for that single request.
struct Case {
    const char* name;
    std::function<Disc()> disc;
    std::function<bool(NotingDevice&)> call;
    std::vector<uint8_t> cdb;  // every byte, as the drive gets it
    // This is the flag the builder records. It is checked against the drive's direction through
    // DirOf.
    uint8_t flags;
    uint32_t length;
    // The expected time-out, in the same unit the builders take as their argument, for example
    // TestUnitReady(5000).
    int32_t timeout;
    // This is the builder's expected return value. Some cases expect false while still checking
    // that the CDB went out.
    bool ok;
    // A check run after the common comparisons. By default it does nothing.
    std::function<void(DeviceOnSim&)> check = [](DeviceOnSim&) {};
};

// Nothing is written on the disc, so the next writable address is 0. The Write10 case depends on
// this.
Disc BlankCdR() { return Disc::Blank(profile::kCdR); }
Disc BlankDvdR() { return Disc::Blank(profile::kDvdRSequential); }
// One closed session of 20 sectors, then an open track.
Disc CdWithTwoSessions() { return Disc::WithData(profile::kCdR, Sectors(20, 0x11), false); }

}  // namespace

// Each row loads a fresh simulated DVD writer. Then both what the builder recorded and what the
// drive received must match byte for byte.
TEST(Commands, EachBuilderSendsItsCdbAndUsesTheReply) {
    const Case cases[] = {
        {"TestUnitReady", BlankCdR, [](NotingDevice& d) { return d.TestUnitReady(5000); },
         {0x00, 0, 0, 0, 0, 0}, kNoData, 0, 5000, true},
        {"Inquiry", BlankCdR, [](NotingDevice& d) { return d.Inquiry(); },
         {0x12, 0, 0, 0, 0x80, 0}, kIn, 128, 10000, true,
         [](DeviceOnSim& s) {
             // 0x05 in the first INQUIRY byte is the standard peripheral type for a multimedia
             // (CD/DVD) device.
             EXPECT_EQ(s.dev.InquiryData[0], 0x05);
             EXPECT_EQ(std::string(reinterpret_cast<char*>(s.dev.InquiryData + 8), 5), "VTSIM");
         }},
        {"ModeSense10 default values", BlankCdR,
         [](NotingDevice& d) { return d.ModeSense10(0x2A, dest, sizeof dest, 254, true); },
         {0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 0xFE, 0}, kIn, 254, 20000, true,
         [](DeviceOnSim& s) {
             // When the last argument is true, the builder sets the page-control bits above the
             // page code. 0x2A | 0x80 gives the 0xAA in CDB byte 2, and Len 254 goes in byte 8 as
             // 0xFE. The page itself starts after the 8-byte header.
             EXPECT_EQ(dest[8], 0x2A);
             EXPECT_EQ(dest[8 + 18] << 8 | dest[8 + 19], 7056) << "maximum write speed, as sent";
             EXPECT_EQ(dest[255], 0) << "past Len: cleared";
             // The reply lands in TransferBuffer first and is then copied into dest.
             EXPECT_EQ(s.dev.built[0].buffer, TransferBuffer);
         }},
        {"ModeSense10 current values", BlankCdR,
         [](NotingDevice& d) { return d.ModeSense10(0x05, dest, 128, 128, false); },
         {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 0x80, 0}, kIn, 128, 20000, true,
         [](DeviceOnSim&) { EXPECT_EQ(dest[8], 0x05); }},
        {"GetConfiguration", BlankCdR,
         [](NotingDevice& d) { return d.GetConfiguration(2, 0, reply, 114); },
         {0x46, 0x02, 0, 0, 0, 0, 0, 0, 114, 0}, kIn, 114, 10000, true,
         [](DeviceOnSim&) { EXPECT_EQ(reply[6] << 8 | reply[7], profile::kCdR); }},
        {"SetStreaming", BlankDvdR, [](NotingDevice& d) { return d.SetStreaming(streaming, 28); },
         {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, kOut, 28, 10000, true,
         [](DeviceOnSim& s) {
             // The 28-byte list goes in CDB byte 10, and the drive keeps exactly the bytes it was
             // sent.
             EXPECT_EQ(s.drive.Streaming(), std::vector<uint8_t>(streaming, streaming + 28));
         }},
        {"SendDVDTimeStamp", BlankDvdR,
         [](NotingDevice& d) {
             // The date and time are encoded into a single value that the builder turns into
             // fourteen ASCII digits.
             return d.SendDVDTimeStamp(rt::EncodeDate(2003, 7, 15) + rt::EncodeTime(9, 5, 3, 0));
         },
         {0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, kOut, 22, 10000, true,
         [](DeviceOnSim& s) {
             // The header length 0x0014 = 20 counts every byte after itself: 22 − 2. That is 6
             // more header bytes plus the 14 digits.
             const std::vector<uint8_t> head{0x00, 0x14, 0, 0, 0, 0, 0, 0};
             std::vector<uint8_t> list = head;
             // The digits read YYYYMMDDhhmmss, taken from the arguments passed to EncodeDate and
             // EncodeTime above.
             for (char ch : std::string("20030715090503")) list.push_back(uint8_t(ch));
             EXPECT_EQ(s.drive.DvdTimeStamp(), list);
             // Unlike ModeSense10, this builder sends its data from ParamBuffer.
             EXPECT_EQ(s.dev.built[0].buffer, ParamBuffer);
         }},
        {"ReadDVDStructure", BlankDvdR, [](NotingDevice& d) { return d.ReadDVDStructure(reply, 2052); },
         {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}, kIn, 2052, 10000, true,
         [](DeviceOnSim&) { EXPECT_EQ(reply[4] >> 4, 0x2) << "DVD-R book type"; }},
        {"SendOPCInformation", BlankCdR, [](NotingDevice& d) { return d.SendOPCInformation(); },
         {0x54, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, kNoData, 0, 150000, true},
        {"CloseSession of an empty session is refused", CdWithTwoSessions,
         [](NotingDevice& d) { return d.CloseSession(); },
         {0x5B, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0}, kNoData, 0, 180000, false,
         [](DeviceOnSim& s) { EXPECT_EQ(s.dev.LastError.substr(0, 15), "ILLEGAL REQUEST"); }},
        {"StartStopUnit eject", BlankCdR, [](NotingDevice& d) { return d.StartStopUnit(true); },
         {0x1B, 0, 0, 0, 0x02, 0}, kNoData, 0, 20000, true,
         [](DeviceOnSim& s) { EXPECT_FALSE(s.drive.HasDisc()); }},
        {"StartStopUnit load", BlankCdR, [](NotingDevice& d) { return d.StartStopUnit(false); },
         {0x1B, 0, 0, 0, 0x03, 0}, kNoData, 0, 20000, true},
        {"Read10", CdWithTwoSessions, [](NotingDevice& d) { return d.Read10(0x12, 2, block, sizeof block); },
         {0x28, 0, 0, 0, 0, 0x12, 0, 0, 2, 0}, kIn, 4096, 10000, true,
         [](DeviceOnSim&) { EXPECT_EQ(block[0], 0x11); }},
        {"ReserveTrack", BlankCdR, [](NotingDevice& d) { return d.ReserveTrack(0x010203); },
         {0x53, 0, 0, 0, 0, 0x00, 0x01, 0x02, 0x03, 0}, kIn, 8, 10000, true,
         [](DeviceOnSim& s) { EXPECT_EQ(s.dev.built[0].buffer, ParamBuffer); }},
        {"Write10 at the next writable address", BlankCdR,
         [](NotingDevice& d) {
             // Two sectors are filled with 0x5A. Image byte 4095 is the last byte of the second
             // sector, so it proves both sectors were written at address 0.
             std::fill(std::begin(block), std::end(block), 0x5A);
             return d.Write10(0, 2, block, sizeof block, kOut);
         },
         {0x2A, 0, 0, 0, 0, 0, 0, 0, 2, 0}, kOut, 4096, 120000, true,
         [](DeviceOnSim& s) { EXPECT_EQ(s.drive.CopyOfDisc().ImageBytes().at(4095), 0x5A); }},
        {"Write10 puts the address in big-endian", BlankCdR,
         [](NotingDevice& d) { return d.Write10(0x00012345, 1, block, 2048, kOut); },
         {0x2A, 0, 0x00, 0x01, 0x23, 0x45, 0, 0, 1, 0}, kOut, 2048, 120000, false},
        {"SynchronizeCache", BlankCdR, [](NotingDevice& d) { return d.SynchronizeCache(60000); },
         {0x35, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, kNoData, 0, 60000, true},
        {"SetCDSpeed 8, 4", BlankCdR, [](NotingDevice& d) { return d.SetCDSpeed(8, 4); },
         {0xBB, 0, 0x05, 0x88, 0x02, 0xC4, 0, 0, 0, 0, 0, 0}, kNoData, 0, 10000, true,
         [](DeviceOnSim& s) { EXPECT_EQ(s.drive.WriteSpeedKBs(), 0x02C4); }},
        {"SetCDSpeed 0, 0 asks for the maximum", BlankCdR, [](NotingDevice& d) { return d.SetCDSpeed(0, 0); },
         {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, kNoData, 0, 10000, true},
        {"SetCDSpeed saturates", BlankCdR, [](NotingDevice& d) { return d.SetCDSpeed(371, 370); },
         {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xD2, 0, 0, 0, 0, 0, 0}, kNoData, 0, 10000, true},
        {"ReadBufferCapacity", BlankCdR,
         [](NotingDevice& d) {
             // The builder writes the 32-byte reply's two sizes into the outputs and also into
             // DeviceBufferSize and DeviceFreeBufferSize.
             uint32_t size = 0, free = 0;
             const bool ok = d.ReadBufferCapacity(size, free);
             EXPECT_EQ(size, 2u * 1024 * 1024);
             EXPECT_EQ(free, 2u * 1024 * 1024);
             return ok;
         },
         {0x5C, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}, kIn, 32, 10000, true,
         [](DeviceOnSim& s) {
             EXPECT_EQ(s.dev.DeviceBufferSize, 2u * 1024 * 1024) << "bytes";
             EXPECT_EQ(s.dev.DeviceFreeBufferSize, 2u * 1024 * 1024);
         }},
        {"ReadTrackInformation", CdWithTwoSessions, [](NotingDevice& d) { return d.ReadTrackInformation(0xFF); },
         {0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 0x24, 0}, kIn, 36, 10000, true,
         [](DeviceOnSim& s) {
             // The reply is stored in TrackInfo. Host16 and Host32 read its big-endian fields as
             // host values.
             const uint8_t* t = s.dev.TrackInfo;
             // Data length 34 = 36 − 2, because the length field does not count itself.
             EXPECT_EQ(Host16(t + 0), 34);
             EXPECT_EQ(t[2], 2) << "the open track's number, as sent";
             EXPECT_EQ(Host32(t + 8), 11420u) << "start: after the first session's lead-out";
             EXPECT_EQ(Host32(t + 12), 11420u) << "next writable address";
             EXPECT_GT(Host32(t + 16), 0u) << "free blocks";
             // Free blocks equal the track size at offset 24 because nothing has been written on
             // the open track.
             EXPECT_EQ(Host32(t + 16), Host32(t + 24)) << "nothing written: all of it free";
         }},
        {"ReadDiscInformation", BlankCdR, [](NotingDevice& d) { return d.ReadDiscInformation(); },
         {0x51, 0, 0, 0, 0, 0, 0, 0, 0x38, 0}, kIn, 56, 10000, true,
         [](DeviceOnSim&) {
             // The disc information length field reads 32 here, although 56 bytes were requested.
             EXPECT_EQ(Host16(DiscInfoBuffer), 32);
             EXPECT_EQ(DiscInfoBuffer[2] & 0x10, 0) << "CD-R: not erasable";
         }},
        {"ReadTOC", CdWithTwoSessions,
         [](NotingDevice& d) { return d.ReadTOC(0, reply, 254, 1, true, 0); },
         {0x43, 0x02, 0, 0, 0, 0, 1, 0, 0xFE, 0}, kIn, 254, 10000, true,
         [](DeviceOnSim&) { EXPECT_EQ(reply[3], 1) << "last track"; }},
        {"ReadTOC ATIP", BlankCdR, [](NotingDevice& d) { return d.ReadTOC(4, TransferBuffer, 32, 0, true, 0); },
         {0x43, 0x02, 0x04, 0, 0, 0, 0, 0, 32, 0}, kIn, 32, 10000, true},
        {"GetLastSessionNumber", [] { return Disc::WithData(profile::kCdR, Sectors(20, 1), true); },
         [](NotingDevice& d) { return d.GetLastSessionNumber() == 1; },
         {0x43, 0, 0x01, 0, 0, 0, 0, 0, 4, 0}, kIn, 4, 10000, true,
         [](DeviceOnSim& s) { EXPECT_EQ(s.dev.built[0].buffer, SessionInfoBuffer); }},
        {"GetLastSessionNumber on a disc without a session", BlankCdR,
         [](NotingDevice& d) { return d.GetLastSessionNumber() == 0; },
         {0x43, 0, 0x01, 0, 0, 0, 0, 0, 4, 0}, kIn, 4, 10000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(dest, 0xEE, sizeof dest);
        DeviceOnSim s(DriveModel::DvdWriter(), c.disc());
        EXPECT_EQ(c.call(s.dev), c.ok);
        // Every builder must send exactly one request. A retry or an extra command would fail here
        // before any index is read.
        ASSERT_EQ(s.dev.built.size(), 1u) << "one request";
        const Built& b = s.dev.built[0];
        EXPECT_EQ(b.cdb, c.cdb);
        EXPECT_EQ(b.flags, c.flags);
        EXPECT_EQ(b.length, c.length);
        EXPECT_EQ(b.timeout, c.timeout);
        // The drive's own log has to agree with what the builder recorded, which catches any
        // change made between building and sending.
        const auto record = s.drive.Record();
        ASSERT_EQ(record.size(), 1u);
        EXPECT_EQ(record[0].cdb, c.cdb);
        EXPECT_EQ(record[0].dir, DirOf(c.flags));
        EXPECT_EQ(record[0].length, c.length);
        c.check(s);
    }
}

// Setting Lun to 5 must leave CDB byte 1 at the 0x02 the builder set for MSF.
TEST(Commands, TheLogicalUnitGoesIntoByteOneOverWhatTheBuilderSet) {
    DeviceOnSim s;
    s.dev.Lun = 5;  // no drive answers there: the CDB still goes out
    s.dev.ReadTOC(0, reply, 254, 1, true, 0);
    ASSERT_EQ(s.dev.built.size(), 1u);
    EXPECT_EQ(s.dev.built[0].cdb[1], 0x02);
}

TEST(Commands, NothingIsSentWithoutADriveAndEveryBuilderFails) {
    DeviceOnSim s;
    // 254 is the value a new device starts with, meaning no drive is selected.
    s.dev.HaId = s.dev.Target = s.dev.Lun = 254;
    uint32_t size = 7, free = 7;
    s.dev.DeviceBufferSize = 9;
    const std::pair<const char*, std::function<bool(NotingDevice&)>> calls[] = {
        {"TestUnitReady", [](NotingDevice& d) { return d.TestUnitReady(1000); }},
        {"Inquiry", [](NotingDevice& d) { return d.Inquiry(); }},
        {"ModeSense10", [](NotingDevice& d) { return d.ModeSense10(0x2A, dest, sizeof dest, 254, true); }},
        {"GetConfiguration", [](NotingDevice& d) { return d.GetConfiguration(2, 0, reply, 114); }},
        {"SetStreaming", [](NotingDevice& d) { return d.SetStreaming(streaming, 28); }},
        {"SendDVDTimeStamp", [](NotingDevice& d) { return d.SendDVDTimeStamp(rt::EncodeDate(2003, 7, 15)); }},
        {"ReadDVDStructure", [](NotingDevice& d) { return d.ReadDVDStructure(reply, 2052); }},
        {"ModeSelect10", [](NotingDevice& d) { return d.ModeSelect10(dest, 60); }},
        {"SendOPCInformation", [](NotingDevice& d) { return d.SendOPCInformation(); }},
        {"CloseSession", [](NotingDevice& d) { return d.CloseSession(); }},
        {"StartStopUnit", [](NotingDevice& d) { return d.StartStopUnit(true); }},
        {"Read10", [](NotingDevice& d) { return d.Read10(0, 1, block, 2048); }},
        {"ReserveTrack", [](NotingDevice& d) { return d.ReserveTrack(100); }},
        {"Write10", [](NotingDevice& d) { return d.Write10(0, 1, block, 2048, kOut); }},
        {"SynchronizeCache", [](NotingDevice& d) { return d.SynchronizeCache(1000); }},
        {"SetCDSpeed", [](NotingDevice& d) { return d.SetCDSpeed(0, 0); }},
        {"ReadBufferCapacity", [&](NotingDevice& d) { return d.ReadBufferCapacity(size, free); }},
        {"ReadTrackInformation", [](NotingDevice& d) { return d.ReadTrackInformation(0xFF); }},
        {"ReadDiscInformation", [](NotingDevice& d) { return d.ReadDiscInformation(); }},
        {"ReadTOC", [](NotingDevice& d) { return d.ReadTOC(0, reply, 254, 1, false, 0); }},
        {"GetLastSessionNumber", [](NotingDevice& d) { return d.GetLastSessionNumber() != 0; }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Without a selected drive, no builder sends anything. Each returns false, including
        // Write10.
        EXPECT_FALSE(call(s.dev)) << "a request never sent is a failure, Write10 included";
    }
    EXPECT_TRUE(s.drive.Record().empty());
    // Outputs and stored sizes keep their sentinel values, because nothing came back to copy.
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(free, 7u);
    EXPECT_EQ(s.dev.DeviceBufferSize, 9u);
}

TEST(Commands, AFailedReplyIsNotUsedAndClearedBuffersStayZero) {
    DeviceOnSim s;
    // The drive answers with NOT READY sense and additional code 0x3A, which the builder's error
    // text calls "MEDIUM NOT PRESENT".
    s.drive.InjectSense(sim::kSenseNotReady, 0x3A, 0x00, 100);
    std::memset(dest, 0xEE, sizeof dest);
    EXPECT_FALSE(s.dev.ModeSense10(0x2A, dest, sizeof dest, 254, true));
    // A failed reply is never copied. The caller's buffer is cleared instead of keeping stale
    // bytes.
    EXPECT_TRUE(std::all_of(std::begin(dest), std::end(dest), [](uint8_t b) { return b == 0; }));

    std::memset(s.dev.TrackInfo, 0xEE, sizeof s.dev.TrackInfo);
    EXPECT_FALSE(s.dev.ReadTrackInformation(0xFF));
    EXPECT_TRUE(std::all_of(std::begin(s.dev.TrackInfo), std::end(s.dev.TrackInfo), [](uint8_t b) { return b == 0; }));

    std::memset(DiscInfoBuffer, 0xEE, sizeof DiscInfoBuffer);
    EXPECT_FALSE(s.dev.ReadDiscInformation());
    EXPECT_TRUE(std::all_of(std::begin(DiscInfoBuffer), std::end(DiscInfoBuffer), [](uint8_t b) { return b == 0; }));

    uint32_t size = 7, free = 8;
    s.dev.DeviceBufferSize = 9;
    s.dev.DeviceFreeBufferSize = 10;
    std::memset(ParamBuffer, 0xEE, sizeof ParamBuffer);
    EXPECT_FALSE(s.dev.ReadBufferCapacity(size, free));
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(free, 8u);
    EXPECT_EQ(s.dev.DeviceBufferSize, 9u);
    EXPECT_EQ(s.dev.DeviceFreeBufferSize, 10u);
    // The 32 reply bytes of ParamBuffer are cleared before sending, and byte 32 onward is left
    // alone. The outputs and stored sizes keep their old values.
    EXPECT_TRUE(std::all_of(ParamBuffer, ParamBuffer + 32, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(ParamBuffer[32], 0xEE) << "only the reply's 32 bytes are cleared";

    // A failed READ TOC reports no session.
    EXPECT_EQ(s.dev.GetLastSessionNumber(), 0);
    EXPECT_FALSE(s.dev.Write10(0, 1, block, 2048, kOut));
    EXPECT_EQ(s.dev.LastError, "NOT READY (MEDIUM NOT PRESENT)");
}

TEST(Commands, LengthsBeyondTheirBuffersSendNothing) {
    DeviceOnSim s;
    std::memset(dest, 0xEE, sizeof dest);
    // Len 254 does not fit in a 16-byte Dest, so the builder fails without sending. It still
    // clears the first DestLen bytes.
    EXPECT_FALSE(s.dev.ModeSense10(0x2A, dest, 16, 254, true)) << "Len beyond Dest";
    EXPECT_TRUE(std::all_of(dest, dest + 16, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(dest[16], 0xEE) << "nothing past DestLen is touched";
    EXPECT_FALSE(s.dev.ModeSense10(0x2A, dest, sizeof dest, -1, true));
    // ModeSelect10 sends through TransferBuffer, so a list longer than that buffer, or a negative
    // length, is refused before anything is sent.
    EXPECT_FALSE(s.dev.ModeSelect10(dest, int32_t(sizeof TransferBuffer) + 1));
    EXPECT_FALSE(s.dev.ModeSelect10(dest, -5));
    EXPECT_TRUE(s.drive.Record().empty());
}

TEST(Commands, ModeSenseZeroesTheTransferBufferOverTheRequestedLength) {
    DeviceOnSim s;
    // A drive that sends only the first 10 bytes of its reply.
    s.drive.SetHandler(0x5A, [](const sim::Request& r) {
        // The handler fills only 10 bytes and reports 10 bytes transferred.
        std::memset(r.data, 0x33, 10);
        return sim::Result{0, {}, 10};
    });
    // TransferBuffer is preset to 0xEE. dest coming back as zero past byte 10 shows that the
    // builder cleared the buffer over the requested length before sending.
    std::memset(TransferBuffer, 0xEE, 300);
    std::memset(dest, 0xEE, sizeof dest);
    ASSERT_TRUE(s.dev.ModeSense10(0x2A, dest, sizeof dest, 254, false));
    EXPECT_EQ(dest[9], 0x33);
    EXPECT_TRUE(std::all_of(dest + 10, dest + sizeof dest, [](uint8_t b) { return b == 0; }));
}

TEST(Commands, ModeSelectSendsTheListThroughTheTransferBuffer) {
    DeviceOnSim s;
    std::vector<uint8_t> page = s.drive.WriteParams();
    // Byte 3 of the write parameters page is changed so the test can see the drive apply the new
    // list.
    page[3] = 0xC4;
    // The page follows an 8-byte mode parameter header of zeros.
    std::vector<uint8_t> list(8, 0);
    list.insert(list.end(), page.begin(), page.end());
    ASSERT_TRUE(s.dev.ModeSelect10(list.data(), int32_t(list.size())));
    const Built& b = s.dev.built.at(0);
    // 0x10 in byte 1 is the page-format bit. The list length fits in byte 8 here.
    EXPECT_EQ(b.cdb, (std::vector<uint8_t>{0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(list.size()), 0}));
    EXPECT_EQ(b.flags, kOut);
    EXPECT_EQ(b.buffer, TransferBuffer);
    EXPECT_EQ(b.timeout, 10000);
    EXPECT_EQ(s.drive.Record().at(0).dataOut, list);
    EXPECT_EQ(s.drive.WriteParams()[3], 0xC4);
}

TEST(Commands, ABusyTargetFailsAndSaysSo) {
    DeviceOnSim s;
    // Only the status is busy. There is no sense data and no transfer.
    s.drive.SetHandler(0x00, [](const sim::Request&) { return sim::Result{sim::kStatusBusy, {}, 0}; });
    EXPECT_FALSE(s.dev.TestUnitReady(1000));
    // Busy status sets TargetBusy as well as failing the call.
    EXPECT_TRUE(s.dev.TargetBusy);
}

TEST(ByteOrder, HelpersTurnFieldsAround) {
    EXPECT_EQ(Swap16(0x1234), 0x3412);
    EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
    const uint8_t src[4] = {1, 2, 3, 4};
    uint8_t dst[4] = {9, 9, 9, 9};
    // A length of zero or less copies nothing, which dst[0] keeping 9 confirms.
    MoveReversed(src, dst, 0);
    MoveReversed(src, dst, -3);
    EXPECT_EQ(dst[0], 9) << "nothing copied";
    MoveReversed(src, dst, 4);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
    const uint32_t host = 0x00001A2B;
    uint8_t be[4];
    // The expected bytes {0, 0, 0x1A, 0x2B} assume a little-endian host. Reversing the host bytes
    // then gives big-endian order.
    MoveReversed(&host, be, 4);
    EXPECT_EQ(std::vector<uint8_t>(be, be + 4), (std::vector<uint8_t>{0, 0, 0x1A, 0x2B}));
    // Frames are computed as m × 4500 + s × 75 + f, at 75 frames per second. 0:02:00 gives 150
    // frames, with no offset subtracted.
    EXPECT_EQ(MSFToFrames(0, 2, 0), 150);
    EXPECT_EQ(MSFToFrames(1, 0, 0), 4500);
    EXPECT_EQ(MSFToFrames(255, 59, 74), 255 * 4500 + 59 * 75 + 74);
}

TEST(ByteOrder, TrackInformationFieldsComeBackInHostOrder) {
    DeviceOnSim s;
    s.drive.SetHandler(0x52, [](const sim::Request& r) {
        uint8_t t[36] = {0x00, 0x22, 0x02, 0x01, 0, 0x04, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00,
                         0x00, 0x00, 0x1A, 0x2B, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20,
                         0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x1A, 0x2A, 0x07, 0, 0, 0};
        // The handler copies at most the requested length and reports that count.
        std::memcpy(r.data, t, std::min<uint32_t>(r.length, sizeof t));
        return sim::Result{0, {}, std::min<uint32_t>(r.length, sizeof t)};
    });
    ASSERT_TRUE(s.dev.ReadTrackInformation(0xFF));
    const uint8_t* t = s.dev.TrackInfo;
    // Each multi-byte field comes back as a host value, while single bytes such as t[2], t[20],
    // t[23] and t[32] stay as sent.
    EXPECT_EQ(Host16(t), 0x22);
    EXPECT_EQ(Host32(t + 8), 0x100u);
    EXPECT_EQ(Host32(t + 12), 6699u);
    EXPECT_EQ(Host32(t + 16), 0x050000u);
    EXPECT_EQ(Host32(t + 24), 0x3000u);
    EXPECT_EQ(Host32(t + 28), 0x1A2Au);
    EXPECT_EQ(t[2], 0x02);
    EXPECT_EQ(t[20], 0x00);
    EXPECT_EQ(t[23], 0x20) << "fixed packet size stays as sent";
    EXPECT_EQ(t[32], 0x07);
}

TEST(Commands, ARequestThatNeverEndsFailsWithAnEmptyLastError) {
    // This transport never completes a request, so the 50 ms time-out has to end it.
    fake::FakeTransport transport(fake::FakeTransport::Mode::Never);
    NotingDevice dev;
    dev.HaId = 0;
    dev.Target = 1;
    dev.Lun = 0;
    EXPECT_FALSE(dev.SynchronizeCache(50));
    // The stalled request is aborted exactly once. No sense text is set, so LastError stays empty.
    EXPECT_EQ(transport.Aborted().size(), 1u);
    EXPECT_EQ(dev.LastError, "");
}

TEST(Commands, ShortRepliesLeaveZerosWhereNothingCame) {
    // Each command gets a reply of `sent` bytes, all FFh, that claims more.
    struct Case {
        const char* name;
        uint8_t opcode;
        uint32_t sent;
        std::function<void(NotingDevice&)> call;
    } cases[] = {
        {"READ TRACK INFORMATION", 0x52, 14,
         [](NotingDevice& d) {
             ASSERT_TRUE(d.ReadTrackInformation(0xFF));
             EXPECT_EQ(Host16(d.TrackInfo), 0xFFFF);
             // With 14 bytes sent, bytes 12 and 13 arrived as FF and bytes 14 and 15 stayed zero,
             // giving 0xFFFF0000.
             EXPECT_EQ(Host32(d.TrackInfo + 12), 0xFFFF0000u) << "two bytes came: the low ones stay 0";
             EXPECT_EQ(Host32(d.TrackInfo + 16), 0u);
             EXPECT_TRUE(std::all_of(d.TrackInfo + 16, std::end(d.TrackInfo), [](uint8_t b) { return b == 0; }));
         }},
        {"READ DISC INFORMATION", 0x51, 1,
         [](NotingDevice& d) {
             ASSERT_TRUE(d.ReadDiscInformation());
             // One byte came: the high byte is FF and the low byte is zero, giving 0xFF00.
             EXPECT_EQ(Host16(DiscInfoBuffer), 0xFF00);
             EXPECT_TRUE(std::all_of(DiscInfoBuffer + 2, std::end(DiscInfoBuffer), [](uint8_t b) { return b == 0; }));
         }},
        {"READ BUFFER CAPACITY", 0x5C, 6,
         [](NotingDevice& d) {
             uint32_t size = 7, free = 7;
             ASSERT_TRUE(d.ReadBufferCapacity(size, free));
             // With 6 bytes sent, bytes 4 and 5 of the size field came through, giving 0xFFFF0000.
             // The free-space field at offset 8 received nothing and stays 0.
             EXPECT_EQ(size, 0xFFFF0000u);
             EXPECT_EQ(free, 0u);
         }},
        {"READ TOC for the last session", 0x43, 3,
         [](NotingDevice& d) { EXPECT_EQ(d.GetLastSessionNumber(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceOnSim s;
        // Both buffers are preset to 0xEE, so zeros in them show clearing rather than leftover
        // data.
        std::memset(DiscInfoBuffer, 0xEE, sizeof DiscInfoBuffer);
        std::memset(SessionInfoBuffer, 0xEE, sizeof SessionInfoBuffer);
        s.drive.SetHandler(c.opcode, [n = c.sent](const sim::Request& r) {
            // The handler fills `sent` bytes, or fewer if the request asks for less. It reports
            // success regardless.
            std::memset(r.data, 0xFF, std::min(n, r.length));
            return sim::Result{0, {}, std::min(n, r.length)};
        });
        c.call(s.dev);
    }
}
