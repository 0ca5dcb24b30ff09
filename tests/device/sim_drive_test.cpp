// The simulated drive answers as a drive of the multimedia command standard:
// reply layouts, allocation lengths, sense for each refusal, the medium's
// states, BLANK progress, write sequencing, injection and the record.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "device/SimDriveHelpers.h"
#include "support/TempDir.h"
#include "support/sim/SimBus.h"

namespace {

using namespace sim;
using namespace sim_test;

// n sectors of pattern bytes. Different seeds give different contents, so a read-back can be
// compared with the exact data written.
std::vector<uint8_t> Sectors(uint32_t n, uint32_t seed) { return vt_test::PatternBytes(n * kSectorSize, seed); }

// Each case runs on a new drive and sends one CDB. The expected outcome is written as key/ASC/ASCQ
// in hex, or "good", as these cases and FixedSense show.
TEST(SimDrive, RefusesAsTheStandardSays) {
    struct Case {
        const char* what;
        std::function<void(MmcDrive&)> setup;
        std::vector<uint8_t> cdb;
        Dir dir;
        uint32_t length;
        std::string outcome;
    };
    // Setups: no medium; a pressed CD of 20 data sectors; a blank CD-R; a blank CD-RW.
    const auto none = [](MmcDrive&) {};
    const auto cdrom = [](MmcDrive& d) { d.Insert(Disc::WithData(profile::kCdRom, Sectors(20, 1)), false); };
    const auto cdr = [](MmcDrive& d) { d.Insert(Disc::Blank(profile::kCdR), false); };
    const auto cdrw = [](MmcDrive& d) { d.Insert(Disc::Blank(profile::kCdRw), false); };
    const Case cases[] = {
        {"unknown opcode", cdr, {0x5E, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::None, 0, "05/20/00"},
        {"CDB shorter than its group", cdr, {0x28, 0, 0, 0, 0, 0}, Dir::None, 0, "05/24/00"},
        {"no medium", none, {0x00, 0, 0, 0, 0, 0}, Dir::None, 0, "02/3A/00"},
        {"read without medium", none, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Dir::In, 2048, "02/3A/00"},
        {"inquiry of a vital product data page it lacks", none, {0x12, 1, 0x80, 0, 96, 0}, Dir::In, 96, "05/24/00"},
        {"unknown mode page", cdr, {0x5A, 0, 0x1D, 0, 0, 0, 0, 0, 254, 0}, Dir::In, 254, "05/24/00"},
        {"saved mode values", cdr, {0x5A, 0, 0xEA, 0, 0, 0, 0, 0, 254, 0}, Dir::In, 254, "05/39/00"},
        {"TOC of a blank disc", cdr, {0x43, 0, 0, 0, 0, 0, 0, 0, 254, 0}, Dir::In, 254, "05/24/00"},
        {"TOC from a track past the last", cdrom, {0x43, 0, 0, 0, 0, 0, 5, 0, 254, 0}, Dir::In, 254, "05/24/00"},
        {"ATIP of a pressed CD", cdrom, {0x43, 2, 4, 0, 0, 0, 0, 0, 32, 0}, Dir::In, 32, "05/24/00"},
        {"read past the recorded end", cdrom, {0x28, 0, 0, 0, 0, 19, 0, 0, 2, 0}, Dir::In, 4096, "05/21/00"},
        {"write on pressed media", cdrom, {0x2A, 0, 0, 0, 0, 20, 0, 0, 1, 0}, Dir::Out, 0, "05/30/05"},
        {"blank of a CD-R", cdr, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::None, 0, "05/30/05"},
        {"blank of a track", cdrw, {0xA1, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::None, 0, "05/24/00"},
        {"DVD structure of a CD", cdr, {0xAD, 0, 0, 0, 0, 0, 0, 0, 8, 4, 0, 0}, Dir::In, 2052, "05/30/02"},
        {"close of an empty session", cdr, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, Dir::None, 0, "05/2C/00"},
        {"close of a closed disc", cdrom, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, Dir::None, 0, "05/30/05"},
        {"configuration type 3", none, {0x46, 3, 0, 0, 0, 0, 0, 0, 114, 0}, Dir::In, 114, "05/24/00"},
        {"track past the last", cdr, {0x52, 1, 0, 0, 0, 7, 0, 0, 36, 0}, Dir::In, 36, "05/24/00"},
        {"time stamp on a CD", cdr, {0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, Dir::Out, 22, "05/24/00"},
        {"reserve on a closed disc", cdrom, {0x53, 0, 0, 0, 0, 0, 0, 1, 0, 0}, Dir::In, 8, "05/30/05"},
    };
    for (const Case& c : cases) {
        MmcDrive d;
        c.setup(d);
        Request r;
        std::copy(c.cdb.begin(), c.cdb.end(), r.cdb);
        r.cdbLen = uint8_t(c.cdb.size());
        // A buffer of the case's length. The Dir::Out cases give length 0, so those writes carry
        // no data.
        std::vector<uint8_t> buffer(c.length);
        r.dir = c.dir;
        r.data = buffer.data();
        r.length = c.length;
        const Result res = d.Execute(r);
        EXPECT_EQ(Outcome(res), c.outcome) << c.what;
        // Every refusal must carry 18 bytes of fixed sense, with response code 70h and additional
        // length 10 (18 - 8).
        if (res.status == kStatusCheckCondition) {
            ASSERT_EQ(res.sense.size(), 18u) << c.what;
            EXPECT_EQ(res.sense[0], 0x70) << c.what;
            EXPECT_EQ(res.sense[7], 10) << c.what;
        }
        // A refused command moves nothing, even when it was offered a buffer.
        EXPECT_EQ(res.transferred, 0u) << c.what;
    }
}

TEST(SimDrive, NonWritersAndDisksRefuseWhatTheyLack) {
    MmcDrive rom(DriveModel::CdRom());
    rom.Insert(Disc::WithData(profile::kCdRom, Sectors(4, 2)), false);
    // A CD-ROM model treats the write opcode as unknown (05/20/00) and page 05h as an invalid
    // field.
    EXPECT_EQ(Outcome(Write10(rom, 4, Sectors(1, 3)).res), "05/20/00");
    EXPECT_EQ(Outcome(Send(rom, {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 254, 0}, Dir::In, 254).res), "05/24/00");

    // The disk model is ready without a medium, has no GET CONFIGURATION, and reports peripheral
    // type 0.
    MmcDrive disk(DriveModel::Disk());
    EXPECT_EQ(Outcome(TestUnitReady(disk).res), "good");
    EXPECT_EQ(Outcome(Send(disk, {0x46, 0, 0, 0, 0, 0, 0, 0, 114, 0}, Dir::In, 114).res), "05/20/00");
    EXPECT_EQ(Send(disk, {0x12, 0, 0, 0, 36, 0}, Dir::In, 36).data.at(0), 0x00);

    // A DVD in a CD drive is a medium it can't use.
    rom.Insert(Disc::WithData(profile::kDvdRom, Sectors(4, 2)), false);
    // Key 2 with ASC 30h: a medium is present but the drive cannot use it.
    EXPECT_EQ(Outcome(Read10(rom, 0, 1).res), "02/30/00");
}

TEST(SimDrive, InquiryKeepsItsFieldsAndIsCutToTheShorterLength) {
    DriveModel m = DriveModel::WriteOnce();
    // The vendor keeps its embedded NUL (length 5). The product is longer than its 16-byte field,
    // and the revision is one character.
    m.vendor = std::string("AB\0CD", 5);
    m.product = "A PRODUCT NAME LONGER THAN SIXTEEN";
    m.revision = "7";
    MmcDrive d(m);
    const Answer full = Send(d, {0x12, 0, 0, 0, 128, 0}, Dir::In, 128);
    EXPECT_EQ(Outcome(full.res), "good");
    // The inquiry data is 96 bytes, so a 128-byte allocation gets 96.
    ASSERT_EQ(full.data.size(), 96u) << "a reply shorter than the allocation length moves what it has";
    EXPECT_EQ(full.data[0], 0x04);
    EXPECT_EQ(full.data[1], 0x80);
    // Worked example: 96 - 5 = 91.
    EXPECT_EQ(full.data[4], 91) << "additional length counts what follows byte 4";
    // Bytes 8 to 35: the vendor padded with spaces to 8, the product cut to 16 ("A PRODUCT NAME
    // L"), and the revision padded to 4.
    EXPECT_EQ(std::string(full.data.begin() + 8, full.data.begin() + 36),
              std::string("AB\0CD   A PRODUCT NAME L7   ", 28));

    // Both the allocation length and the buffer limit the reply, and the smaller one wins. A zero
    // buffer, or no data direction, still succeeds and moves nothing.
    EXPECT_EQ(Send(d, {0x12, 0, 0, 0, 5, 0}, Dir::In, 128).data.size(), 5u) << "allocation length cuts";
    EXPECT_EQ(Send(d, {0x12, 0, 0, 0, 128, 0}, Dir::In, 10).data.size(), 10u) << "the buffer cuts";
    const Answer empty = Send(d, {0x12, 0, 0, 0, 128, 0}, Dir::In, 0);
    EXPECT_EQ(Outcome(empty.res), "good");
    EXPECT_EQ(empty.res.transferred, 0u);
    EXPECT_EQ(Send(d, {0x12, 0, 0, 0, 128, 0}, Dir::None, 0).res.transferred, 0u);
}

TEST(SimDrive, InquiryOfVersion5AnswersTheVitalProductDataPagesItLists) {
    for (const DriveModel& m : {DriveModel::DvdWriter(), DriveModel::CdRom(), DriveModel::WriteOnce(), DriveModel::Disk()}) {
        SCOPED_TRACE(m.product);
        MmcDrive d(m);
        const Answer standard = Send(d, {0x12, 0, 0, 0, 96, 0}, Dir::In, 96);
        ASSERT_EQ(standard.data.size(), 96u);
        EXPECT_EQ(standard.data[2], 0x05) << "the version whose pages these are";

        const Answer list = Send(d, {0x12, 1, 0x00, 0, 255, 0}, Dir::In, 255);
        ASSERT_EQ(Outcome(list.res), "good");
        // Page 00h: peripheral type, page code 0, page length 2, then the page codes 00h and 83h.
        EXPECT_EQ(list.data, (std::vector<uint8_t>{m.peripheralType, 0x00, 0, 2, 0x00, 0x83}))
            << "supported pages: itself and the device identification, ascending";

        const Answer ident = Send(d, {0x12, 1, 0x83, 0, 255, 0}, Dir::In, 255);
        ASSERT_EQ(Outcome(ident.res), "good");
        ASSERT_GE(ident.data.size(), 8u);
        EXPECT_EQ(ident.data[0], m.peripheralType);
        EXPECT_EQ(ident.data[1], 0x83);
        // The page length is in bytes 2 and 3. The descriptor length in byte 7 is size - 8, so the
        // page holds exactly one descriptor.
        EXPECT_EQ(Be16(ident.data, 2), ident.data.size() - 4) << "page length counts what follows it";
        // One designation descriptor: ASCII, of the logical unit, T10 vendor ID based.
        EXPECT_EQ(ident.data[4] & 0x0F, 0x02) << "code set ASCII";
        EXPECT_EQ(ident.data[5] & 0x30, 0x00) << "association: the logical unit";
        EXPECT_EQ(ident.data[5] & 0x0F, 0x01) << "designator type: T10 vendor ID based";
        EXPECT_EQ(ident.data[7], ident.data.size() - 8u);
        const std::string designator(ident.data.begin() + 8, ident.data.end());
        // The first 8 bytes of the designator match the vendor field of the standard inquiry data.
        EXPECT_EQ(designator.substr(0, 8), std::string(standard.data.begin() + 8, standard.data.begin() + 16))
            << "begins with the T10 vendor identification of the standard data";
        EXPECT_GT(designator.size(), 8u) << "and a vendor specific identifier";

        // An allocation of 6 returns the first 6 bytes of the full page.
        const Answer cut = Send(d, {0x12, 1, 0x83, 0, 6, 0}, Dir::In, 255);
        EXPECT_EQ(cut.data, std::vector<uint8_t>(ident.data.begin(), ident.data.begin() + 6)) << "allocation length cuts";

        // Every page it does not list is refused, and a page code needs EVPD.
        for (int page = 0; page < 256; ++page) {
            if (page == 0x00 || page == 0x83) continue;
            EXPECT_EQ(Outcome(Send(d, {0x12, 1, uint8_t(page), 0, 255, 0}, Dir::In, 255).res), "05/24/00")
                << std::hex << page;
        }
        // EVPD clear with a nonzero page code is refused as an invalid field.
        EXPECT_EQ(Outcome(Send(d, {0x12, 0, 0x83, 0, 255, 0}, Dir::In, 255).res), "05/24/00");
    }
}

// Builds a 10-byte MODE SENSE. 08h in byte 1 sets DBD, the page control sits in the top two bits
// of byte 2 above the page code, and the allocation length is big-endian in bytes 7 and 8. The
// reply must be good. Page control 0 is current, 1 changeable, and 2 default.
std::vector<uint8_t> ModeSense(MmcDrive& d, uint8_t page, uint8_t pc, bool dbd, uint16_t alloc = 254) {
    const Answer a = Send(d, {0x5A, uint8_t(dbd ? 0x08 : 0), uint8_t(pc << 6 | page), 0, 0, 0, 0, Hi(alloc),
                              Lo(alloc), 0},
                          Dir::In, alloc);
    EXPECT_EQ(Outcome(a.res), "good");
    return a.data;
}

TEST(SimDrive, ModeSenseLaysOutHeaderDescriptorAndPages) {
    DriveModel m = DriveModel::DvdWriter();
    m.blockDescriptor = true;
    m.savablePages = true;
    MmcDrive d(m);
    // The header is 8 bytes, and a block descriptor follows it in bytes 8 to 15. The page
    // therefore starts at byte 16, so at least 48 bytes are needed for the 32-byte page and what
    // comes before it.
    const std::vector<uint8_t> withBd = ModeSense(d, 0x2A, 0, false);
    ASSERT_GE(withBd.size(), 16u + 32u);
    // The mode data length in bytes 0 and 1 is size - 2. The block descriptor length in bytes 6
    // and 7 is 8.
    EXPECT_EQ(Be16(withBd, 0), withBd.size() - 2) << "mode data length counts what follows it";
    EXPECT_EQ(Be16(withBd, 6), 8u);
    // The block length is the low 24 bits of bytes 12 to 15.
    EXPECT_EQ(Be32(withBd, 12) & 0xFFFFFF, 2048u);
    // A model with savable pages sets 80h on the page code, so 2Ah becomes AAh.
    EXPECT_EQ(withBd[16], 0xAA) << "page 2Ah with the PS bit";
    // With DBD the descriptor is left out. The page then starts at byte 8 and is byte for byte the
    // same as after the descriptor.
    const std::vector<uint8_t> noBd = ModeSense(d, 0x2A, 0, true);
    EXPECT_EQ(Be16(noBd, 6), 0u);
    EXPECT_EQ(noBd[8], 0xAA);
    EXPECT_EQ(std::vector<uint8_t>(noBd.begin() + 8, noBd.end()),
              std::vector<uint8_t>(withBd.begin() + 16, withBd.end()));

    MmcDrive plain;
    const std::vector<uint8_t> page = ModeSense(plain, 0x2A, 0, false);
    // The default model has no block descriptor and no savable pages. The page starts at byte 8
    // with a plain 2Ah, and its length byte is size - 10.
    EXPECT_EQ(Be16(page, 6), 0u) << "no block descriptor unless the model has one";
    EXPECT_EQ(page[8], 0x2A);
    EXPECT_EQ(page[9], page.size() - 10);
    EXPECT_EQ(page[8 + 3] & 0x37, 0x37) << "writes CD-R, CD-RW, test write, DVD-R, DVD-RAM";
    // With an allocation of 12, only 12 bytes come back, but the mode data length still tells the
    // size of the whole reply.
    const std::vector<uint8_t> cut = ModeSense(plain, 0x2A, 0, false, 12);
    EXPECT_EQ(cut.size(), 12u);
    EXPECT_EQ(Be16(cut, 0), page.size() - 2) << "the length field tells the whole reply";
}

TEST(SimDrive, CurrentValuesFollowSetCdSpeedAndDefaultsStay) {
    MmcDrive d;
    // SET CD SPEED with read speed 0588h in bytes 2 and 3 and write speed 02C4h in bytes 4 and 5.
    // The current page shows them at page offsets 14 and 20, and the default page keeps 7056 at
    // offsets 18 and 20.
    EXPECT_EQ(Outcome(Send(d, {0xBB, 0, 0x05, 0x88, 0x02, 0xC4, 0, 0, 0, 0, 0, 0}).res), "good");
    const std::vector<uint8_t> current = ModeSense(d, 0x2A, 0, true);
    const std::vector<uint8_t> defaults = ModeSense(d, 0x2A, 2, true);
    EXPECT_EQ(Be16(current, 8 + 14), 0x0588u);
    EXPECT_EQ(Be16(current, 8 + 20), 0x02C4u);
    EXPECT_EQ(Be16(defaults, 8 + 18), 7056u);
    EXPECT_EQ(Be16(defaults, 8 + 20), 7056u);
    // FFFFh is sent for both speeds and sets the write speed to the model's maximum.
    Send(d, {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(d.WriteSpeedKBs(), 7056) << "FFFFh asks for the maximum";
}

TEST(SimDrive, OneBufferInTheCapabilitiesPageAndInReadBufferCapacity) {
    struct Case {
        const char* what;
        DriveModel model;
        uint32_t bytes;
    };
    DriveModel bigger = DriveModel::CdRom();
    bigger.bufferBytes = 4 * 1024 * 1024;
    const Case cases[] = {
        {"DVD writer", DriveModel::DvdWriter(), 2u * 1024 * 1024},
        {"CD writer", DriveModel::CdWriter(), 2u * 1024 * 1024},
        {"CD-ROM drive", DriveModel::CdRom(), 128u * 1024},
        {"a model given another buffer", bigger, 4u * 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MmcDrive d(c.model);
        for (uint8_t pc : {uint8_t(0), uint8_t(2)})
            EXPECT_EQ(Be16(ModeSense(d, 0x2A, pc, true), 8 + 12) * 1024, c.bytes) << "page 2Ah, kilobytes";
        EXPECT_EQ(Be16(ModeSense(d, 0x2A, 1, true), 8 + 12), 0u) << "not changeable";
        // READ BUFFER CAPACITY returns the buffer length in bytes 4 to 7 and the free space in
        // bytes 8 to 11. With 1 in byte 1, bytes 8 to 11 hold free blocks instead. For example, 2
        // MiB / 2048 = 1024.
        const Answer bytes = Send(d, {0x5C, 0, 0, 0, 0, 0, 0, 0, 12, 0}, Dir::In, 12);
        ASSERT_EQ(Outcome(bytes.res), "good");
        EXPECT_EQ(Be32(bytes.data, 4), c.bytes) << "length of the buffer";
        EXPECT_EQ(Be32(bytes.data, 8), c.bytes) << "all of it free";
        const Answer blocks = Send(d, {0x5C, 1, 0, 0, 0, 0, 0, 0, 12, 0}, Dir::In, 12);
        EXPECT_EQ(Be32(blocks.data, 8), c.bytes / 2048) << "free blocks";
    }
}

TEST(SimDrive, WriteParametersPageHasTheModelsLengthAndTakesModeSelect) {
    for (uint8_t length : {uint8_t(0x32), uint8_t(0x36)}) {
        DriveModel m = DriveModel::CdWriter();
        m.writeParamsLength = length;
        MmcDrive d(m);
        const std::vector<uint8_t> page = ModeSense(d, 0x05, 0, true, 128);
        // The page length byte follows the model, so the reply is 8 + 2 + length bytes.
        ASSERT_EQ(page.size(), 10u + length);
        EXPECT_EQ(page[8], 0x05);
        EXPECT_EQ(page[9], length);
        // SelectWriteParams puts its first value at page offset 2. 52h turns on test write, as
        // d.TestWrite() shows, and the default page keeps its 01h.
        EXPECT_EQ(Outcome(SelectWriteParams(d, 0x52, 0xC5).res), "good");
        EXPECT_TRUE(d.TestWrite());
        EXPECT_EQ(ModeSense(d, 0x05, 0, true, 128)[10], 0x52);
        EXPECT_EQ(ModeSense(d, 0x05, 2, true, 128)[10], 0x01) << "defaults stay";
    }
    MmcDrive d;
    // Write type 15 is refused as an invalid parameter field.
    EXPECT_EQ(Outcome(SelectWriteParams(d, 0x0F, 0x04).res), "05/26/00") << "write type 15";
    std::vector<uint8_t> list(8, 0);
    // The drive's own page, with its length byte changed to 10h and 18 bytes of it placed behind
    // an 8-byte header. The length the page claims no longer matches the drive's, so it is
    // refused.
    std::vector<uint8_t> page = d.WriteParams();
    page[1] = 0x10;
    list.insert(list.end(), page.begin(), page.begin() + 0x12);
    EXPECT_EQ(Outcome(Send(d, {0x55, 0x10, 0, 0, 0, 0, 0, 0, uint8_t(list.size()), 0}, Dir::Out, 0, list).res),
              "05/26/00")
        << "page length not the drive's";
    // A 12-byte list whose page claims 32h bytes gives 05/1A/00. The same list under a CDB length
    // of 60 gives 0B/4B/00, because the buffer is shorter than the parameter list length.
    std::vector<uint8_t> shortList(list.begin(), list.begin() + 12);
    shortList[9] = 0x32;
    EXPECT_EQ(Outcome(Send(d, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 12, 0}, Dir::Out, 0, shortList).res), "05/1A/00");
    EXPECT_EQ(Outcome(Send(d, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, Dir::Out, 0, shortList).res), "0B/4B/00")
        << "a buffer shorter than the parameter list";
}

TEST(SimDrive, ConfigurationReportsEachProfileAsCurrent) {
    const uint16_t profiles[] = {profile::kCdRom,  profile::kCdR,
                                 profile::kCdRw,   profile::kDvdRSequential,
                                 profile::kDvdRam, profile::kDvdRwRestrictedOverwrite,
                                 profile::kDvdRwSequential, profile::kDvdRDualLayerSequential,
                                 profile::kDvdPlusRw};
    for (uint16_t p : profiles) {
        MmcDrive d;
        // Writable profiles are inserted blank, and the others with one data sector.
        d.Insert(Disc::IsWritable(p) ? Disc::Blank(p) : Disc::WithData(p, Sectors(1, 4)), false);
        const Answer a = Send(d, {0x46, 0, 0, 0, 0, 0, 0, 0, 254, 0}, Dir::In, 254);
        ASSERT_EQ(Outcome(a.res), "good");
        // The data length in bytes 0 to 3 is size - 4, and the current profile is in bytes 6 and
        // 7.
        EXPECT_EQ(Be32(a.data, 0), a.data.size() - 4) << "data length counts what follows it";
        EXPECT_EQ(Be16(a.data, 6), p);
        ASSERT_EQ(Be16(a.data, 8), 0x0000u) << "the profile list comes first";
        // The profile list feature has its additional length in byte 11, and each 4-byte profile
        // descriptor keeps its current bit in bit 0 of byte 2. Exactly one descriptor may be
        // current, and it must be the inserted profile.
        const uint8_t n = a.data[11] / 4;
        int current = 0;
        for (uint8_t i = 0; i < n; ++i)
            if (a.data[12 + 4 * i + 2] & 1) {
                ++current;
                EXPECT_EQ(Be16(a.data, 12 + 4 * i), p);
            }
        EXPECT_EQ(current, 1) << std::hex << p;

        const Answer one = Send(d, {0x46, 2, 0, 0, 0, 0, 0, 0, 114, 0}, Dir::In, 114);
        // RT 2 returns only the starting feature: 8 header bytes, 4 feature header bytes and n
        // descriptors.
        EXPECT_EQ(one.data.size(), 12u + n * 4u) << "type 2: the starting feature alone";
    }
    MmcDrive empty;
    const Answer a = Send(empty, {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, Dir::In, 8);
    // With no medium, the current profile field is 0.
    EXPECT_EQ(Be16(a.data, 6), 0u) << "no medium, no current profile";
}

// The feature descriptors of a GET CONFIGURATION reply: code and flags byte.
std::vector<std::pair<uint16_t, uint8_t>> Features(const std::vector<uint8_t>& reply) {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (size_t at = 8; at + 4 <= reply.size(); at += 4 + reply[at + 3])
        out.emplace_back(uint16_t(Be16(reply, at)), reply[at + 2]);
    return out;
}

TEST(SimDrive, PersistentFeaturesAreCurrentAndTheOthersFollowTheMedium) {
    struct Case {
        const char* what;
        DriveModel model;
        std::optional<uint16_t> medium;
        std::vector<std::pair<uint16_t, uint8_t>> features;  // code, flags (02h persistent, 01h current)
    };
    // Per these cases, features 0000h, 0001h and 0003h are always persistent and current. 002Dh is
    // current only with a CD-R or CD-RW in a writer, and a reader does not list it.
    const Case cases[] = {
        {"writer without a medium", DriveModel::DvdWriter(), std::nullopt,
         {{0x0000, 0x03}, {0x0001, 0x03}, {0x0003, 0x03}, {0x002D, 0x00}}},
        {"writer with a CD-R", DriveModel::DvdWriter(), profile::kCdR,
         {{0x0000, 0x03}, {0x0001, 0x03}, {0x0003, 0x03}, {0x002D, 0x01}}},
        {"writer with a CD-RW", DriveModel::CdWriter(), profile::kCdRw,
         {{0x0000, 0x03}, {0x0001, 0x03}, {0x0003, 0x03}, {0x002D, 0x01}}},
        {"writer with a pressed CD", DriveModel::CdWriter(), profile::kCdRom,
         {{0x0000, 0x03}, {0x0001, 0x03}, {0x0003, 0x03}, {0x002D, 0x00}}},
        {"writer with a DVD-R", DriveModel::DvdWriter(), profile::kDvdRSequential,
         {{0x0000, 0x03}, {0x0001, 0x03}, {0x0003, 0x03}, {0x002D, 0x00}}},
        {"reader with a CD", DriveModel::CdRom(), profile::kCdRom, {{0x0000, 0x03}, {0x0001, 0x03}, {0x0003, 0x03}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MmcDrive d(c.model);
        if (c.medium)
            d.Insert(Disc::IsWritable(*c.medium) ? Disc::Blank(*c.medium) : Disc::WithData(*c.medium, Sectors(1, 4)),
                     false);
        const Answer all = Send(d, {0x46, 0, 0, 0, 0, 0, 0, 0, 254, 0}, Dir::In, 254);
        ASSERT_EQ(Outcome(all.res), "good");
        EXPECT_EQ(Features(all.data), c.features);
        for (const auto& [code, flags] : Features(all.data))
            EXPECT_TRUE(!(flags & 0x02) || (flags & 0x01)) << std::hex << code << ": persistent but not current";

        std::vector<std::pair<uint16_t, uint8_t>> current;
        for (const auto& f : c.features)
            if (f.second & 0x01) current.push_back(f);
        // RT 1 must return exactly the current features, in the same order as the full list.
        EXPECT_EQ(Features(Send(d, {0x46, 1, 0, 0, 0, 0, 0, 0, 254, 0}, Dir::In, 254).data), current)
            << "RT 1: the current features";
    }
}

TEST(SimDrive, UnitReadyStates) {
    MmcDrive d;
    d.Insert(Disc::Blank(profile::kCdRw));  // with a unit attention
    // Inquiry and GET CONFIGURATION are answered while the unit attention is still pending. The
    // first TEST UNIT READY reports 06/28/00, then the two not-ready polls come before good.
    d.BecomeReadyAfter(2);
    EXPECT_EQ(Outcome(Send(d, {0x12, 0, 0, 0, 36, 0}, Dir::In, 36).res), "good") << "inquiry passes it by";
    EXPECT_EQ(Outcome(Send(d, {0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0}, Dir::In, 8).res), "good");
    EXPECT_EQ(Outcome(TestUnitReady(d).res), "06/28/00");
    EXPECT_EQ(Outcome(TestUnitReady(d).res), "02/04/01");
    EXPECT_EQ(Outcome(TestUnitReady(d).res), "02/04/01");
    EXPECT_EQ(Outcome(TestUnitReady(d).res), "good");
    d.Remove(false);
    EXPECT_EQ(Outcome(TestUnitReady(d).res), "02/3A/00");

    // The tray: ejected and loaded again, with a unit attention.
    d.Insert(Disc::Blank(profile::kCdR), false);
    // START STOP UNIT with 02h in byte 4 ejects, and the unit then reports no medium. 03h loads
    // the tray again, which raises a unit attention before the drive is ready.
    EXPECT_EQ(Outcome(Send(d, {0x1B, 0, 0, 0, 0x02, 0}).res), "good");
    EXPECT_EQ(Outcome(TestUnitReady(d).res), "02/3A/00");
    EXPECT_EQ(Outcome(Send(d, {0x1B, 0, 0, 0, 0x03, 0}).res), "good");
    EXPECT_EQ(Outcome(TestUnitReady(d).res), "06/28/00");
    EXPECT_EQ(Outcome(TestUnitReady(d).res), "good");
}

TEST(SimDrive, ImmediateBlankIsNotReadyWithProgressThenBlank) {
    DriveModel m = DriveModel::CdWriter();
    m.blankPolls = 4;
    MmcDrive d(m);
    d.Insert(Disc::Blank(profile::kCdRw), false);
    ASSERT_EQ(Outcome(Write10(d, 0, Sectors(3, 5)).res), "good");
    // The blank is refused on a CD-R but accepted here on a CD-RW.
    ASSERT_EQ(Outcome(Send(d, {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).res), "good");
    EXPECT_TRUE(d.Blanking());
    // With blankPolls 4, each poll reports 02/04/07 with the sense-key specific bytes valid.
    // Progress in bytes 16 and 17 is poll * 65536 / 4, that is 0, 16384, 32768 and 49152. The
    // fifth poll is good.
    for (uint32_t poll = 0; poll < 4; ++poll) {
        const Answer a = TestUnitReady(d);
        ASSERT_EQ(Outcome(a.res), "02/04/07") << poll;
        EXPECT_EQ(a.res.sense[15], 0x80) << "sense-key specific bytes valid";
        EXPECT_EQ(Be16(a.res.sense, 16), poll * 65536 / 4) << poll;
    }
    EXPECT_EQ(Outcome(TestUnitReady(d).res), "good");
    EXPECT_FALSE(d.Blanking());
    // After blanking nothing is recorded, so a read of sector 0 is out of range, and the disc
    // information status in byte 2 is 10h.
    EXPECT_EQ(d.CopyOfDisc().RecordedEnd(), 0u);
    EXPECT_EQ(Outcome(Read10(d, 0, 1).res), "05/21/00");
    const Answer info = Send(d, {0x51, 0, 0, 0, 0, 0, 0, 0, 56, 0}, Dir::In, 56);
    EXPECT_EQ(info.data.at(2), 0x10) << "erasable, empty";

    // Without the immediate bit the command ends blank.
    Write10(d, 0, Sectors(1, 6));
    // With 00h in byte 1, the blank is finished by the time the command returns, and the next poll
    // is ready.
    EXPECT_EQ(Outcome(Send(d, {0xA1, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).res), "good");
    EXPECT_EQ(Outcome(TestUnitReady(d).res), "good");
    EXPECT_EQ(d.CopyOfDisc().RecordedEnd(), 0u);
}

TEST(SimDrive, BlankPolledFromAnotherThread) {
    DriveModel m = DriveModel::CdWriter();
    m.blankPolls = 50;
    MmcDrive d(m);
    d.Insert(Disc::Blank(profile::kCdRw), false);
    ASSERT_EQ(Outcome(Send(d, {0xA1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).res), "good");
    std::atomic<int> polls{0};
    // The poller stops at the first good reply, or after 1000 tries if the drive never becomes
    // ready.
    std::thread poller([&] {
        // Bounded: a drive that never gets ready ends the loop too.
        for (int i = 0; i < 1000 && Outcome(TestUnitReady(d).res) != "good"; ++i) polls.fetch_add(1);
    });
    while (d.Blanking() && polls.load() < 1000) std::this_thread::yield();
    poller.join();
    EXPECT_EQ(polls.load(), 50);
    // 50 not-ready polls plus the final good one give 51 TEST UNIT READY commands.
    EXPECT_EQ(d.Count(0x00), 51u);
}

TEST(SimDrive, WriteOnceMediaTakeWritesAtTheNextWritableAddressOnly) {
    MmcDrive d;
    d.Insert(Disc::Blank(profile::kCdR), false);
    const std::vector<uint8_t> a = Sectors(2, 7), b = Sectors(3, 8);
    // After 2 sectors at 0, the next writable address is 2. Writing at 5 leaves a gap and writing
    // at 0 overwrites, so both are refused with 05/21/02. Writing at 2 moves the address to 5. An
    // address past the capacity gives 05/21/00.
    EXPECT_EQ(Outcome(Write10(d, 0, a).res), "good");
    EXPECT_EQ(Outcome(Write10(d, 5, b).res), "05/21/02") << "a gap";
    EXPECT_EQ(Outcome(Write10(d, 0, b).res), "05/21/02") << "over what is written";
    EXPECT_EQ(Outcome(Write10(d, 2, b).res), "good");
    EXPECT_EQ(Outcome(Write10(d, 400000, a).res), "05/21/00") << "past the capacity";
    const Answer info = TrackInfo(d, 0xFF);
    // In the track information of track FFh, the next writable address is at bytes 12 to 15 and
    // the last recorded address at bytes 28 to 31 (4 = 5 - 1). Both valid bits are in byte 7.
    EXPECT_EQ(Be32(info.data, 12), 5u);
    EXPECT_EQ(info.data[7] & 0x03, 0x03) << "next writable and last recorded address valid";
    EXPECT_EQ(Be32(info.data, 28), 4u);
    std::vector<uint8_t> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(Read10(d, 0, 5).data, both);

    // A write of zero blocks succeeds and moves nothing.
    EXPECT_EQ(Outcome(Write10(d, 5, {}).res), "good") << "no blocks, nothing done";
    // Two blocks with only 2048 bytes of data, or a write sent with Dir::In, both give 0B/4B/00.
    // Neither moves the next writable address.
    const Answer shortData =
        Send(d, {0x2A, 0, 0, 0, 0, 5, 0, 0, 2, 0}, Dir::Out, 0, std::vector<uint8_t>(2048, 1));
    EXPECT_EQ(Outcome(shortData.res), "0B/4B/00") << "a buffer shorter than the blocks";
    EXPECT_EQ(Outcome(Send(d, {0x2A, 0, 0, 0, 0, 5, 0, 0, 1, 0}, Dir::In, 2048).res), "0B/4B/00");
    EXPECT_EQ(Be32(TrackInfo(d, 0xFF).data, 12), 5u) << "a refused write moves nothing";
}

TEST(SimDrive, TestWriteChecksAddressesAndStoresNothing) {
    MmcDrive d;
    d.Insert(Disc::Blank(profile::kCdR), false);
    // Test write still checks addresses against an address that advances: 0 to 4, then 4 to 6,
    // then 9 is a gap. No sector is stored, and the real next writable address stays 0.
    ASSERT_EQ(Outcome(SelectWriteParams(d, 0x11, 0x04).res), "good");
    EXPECT_EQ(Outcome(Write10(d, 0, Sectors(4, 9)).res), "good");
    EXPECT_EQ(Outcome(Write10(d, 4, Sectors(2, 9)).res), "good");
    EXPECT_EQ(Outcome(Write10(d, 9, Sectors(2, 9)).res), "05/21/02");
    EXPECT_EQ(d.CopyOfDisc().StoredSectors(), 0u);
    EXPECT_EQ(Be32(TrackInfo(d, 0xFF).data, 12), 0u);
    EXPECT_EQ(Outcome(Read10(d, 0, 1).res), "05/21/00");

    // With 01h test write is off again, and the sector is stored.
    ASSERT_EQ(Outcome(SelectWriteParams(d, 0x01, 0x04).res), "good");
    EXPECT_EQ(Outcome(Write10(d, 0, Sectors(1, 9)).res), "good");
    EXPECT_EQ(d.CopyOfDisc().StoredSectors(), 1u);
}

TEST(SimDrive, RandomAccessMediaTakeWritesAnywhere) {
    MmcDrive d;
    d.Insert(Disc::Blank(profile::kDvdPlusRw), false);
    const std::vector<uint8_t> data = Sectors(2, 10);
    EXPECT_EQ(Outcome(Write10(d, 1000, data).res), "good");
    EXPECT_EQ(Outcome(Write10(d, 10, data).res), "good");
    EXPECT_EQ(Read10(d, 1000, 2).data, data);
    EXPECT_EQ(Read10(d, 0, 1).data, std::vector<uint8_t>(2048, 0)) << "unwritten sectors read zero";
}

TEST(SimDrive, SessionsOfAMultisessionCdInTocAndDiscInformation) {
    MmcDrive d;
    d.Insert(Disc::Blank(profile::kCdR), false);
    // C4h allows a next session. Closing with 02h in byte 2 leaves the disc appendable.
    ASSERT_EQ(Outcome(SelectWriteParams(d, 0x01, 0xC4).res), "good");  // next session allowed
    Write10(d, 0, Sectors(10, 11));
    ASSERT_EQ(Outcome(Send(d, {0x5B, 1, 2, 0, 0, 0, 0, 0, 0, 0}).res), "good");
    const uint32_t second = Be32(TrackInfo(d, 0xFF).data, 12);
    // The second session starts at 10 + 11400 = 11410.
    EXPECT_EQ(second, 10u + 11400u) << "lead-out, lead-in and pre-gap after the first session";
    Write10(d, second, Sectors(5, 12));
    ASSERT_EQ(Outcome(Send(d, {0x5B, 1, 2, 0, 0, 0, 0, 0, 0, 0}).res), "good");

    const Answer toc = Send(d, {0x43, 0, 0, 0, 0, 0, 0, 0, 254, 0}, Dir::In, 254);
    ASSERT_EQ(Outcome(toc.res), "good");
    // Format 0 has a 4-byte header and three 8-byte descriptors: tracks 1 and 2 and lead-out AAh.
    // The length field is 2 + 24, and the first and last tracks are 1 and 2.
    ASSERT_EQ(toc.data.size(), 4u + 3 * 8);
    EXPECT_EQ(Be16(toc.data, 0), 2u + 3 * 8);
    EXPECT_EQ(toc.data[2], 1);
    EXPECT_EQ(toc.data[3], 2);
    EXPECT_EQ(toc.data[4 + 1], 0x14);
    EXPECT_EQ(Be32(toc.data, 4 + 8 + 4), second);
    EXPECT_EQ(toc.data[4 + 16 + 2], 0xAA);
    EXPECT_EQ(Be32(toc.data, 4 + 16 + 4), second + 5);
    // Format 0 in MSF from track 2 gives track 2 and the lead-out. Worked example: f = 11410 + 150
    // = 11560, which is 2 minutes (11560 / 4500), 34 seconds (154 % 60) and 10 frames, so
    // 02:34:10.
    const Answer msf = Send(d, {0x43, 2, 0, 0, 0, 0, 2, 0, 254, 0}, Dir::In, 254);
    ASSERT_EQ(msf.data.size(), 4u + 2 * 8) << "from track 2 on";
    const uint32_t f = second + 150;
    EXPECT_EQ(Be32(msf.data, 8), f / 4500 << 16 | (f / 75 % 60) << 8 | f % 75);

    // Format 1: length 10, first session 1, last complete session 2. With 12 bytes, bytes 8 to 11
    // give the start of the last session's first track.
    const Answer sessions = Send(d, {0x43, 0, 1, 0, 0, 0, 0, 0, 4, 0}, Dir::In, 4);
    EXPECT_EQ(sessions.data, (std::vector<uint8_t>{0, 10, 1, 2}));
    const Answer last = Send(d, {0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0}, Dir::In, 12);
    EXPECT_EQ(Be32(last.data, 8), second);

    // The ATIP reply is 28 bytes with length 26, and bit 40h of byte 6 is clear on CD-R.
    const Answer atip = Send(d, {0x43, 2, 4, 0, 0, 0, 0, 0, 32, 0}, Dir::In, 32);
    ASSERT_EQ(atip.data.size(), 28u);
    EXPECT_EQ(Be16(atip.data, 0), 26u);
    EXPECT_EQ(atip.data[6] & 0x40, 0) << "CD-R, not CD-RW";

    // The disc information is 34 bytes with length 32. Byte 2 is 01h, and byte 4 counts the empty
    // third session.
    const Answer info = Send(d, {0x51, 0, 0, 0, 0, 0, 0, 0, 56, 0}, Dir::In, 56);
    ASSERT_EQ(info.data.size(), 34u);
    EXPECT_EQ(Be16(info.data, 0), 32u);
    EXPECT_EQ(info.data[2], 0x01) << "appendable, last session empty";
    EXPECT_EQ(info.data[4], 3) << "the empty third session counts";

    // 04h allows no next session. After the close, the disc status is 0Eh and every further write
    // is refused.
    ASSERT_EQ(Outcome(SelectWriteParams(d, 0x01, 0x04).res), "good");  // no next session
    Write10(d, Be32(TrackInfo(d, 0xFF).data, 12), Sectors(1, 13));
    ASSERT_EQ(Outcome(Send(d, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}).res), "good");
    EXPECT_EQ(Send(d, {0x51, 0, 0, 0, 0, 0, 0, 0, 56, 0}, Dir::In, 56).data[2], 0x0E) << "complete";
    EXPECT_EQ(Outcome(Write10(d, 0, Sectors(1, 1)).res), "05/21/02");
}

TEST(SimDrive, FullTocGivesTheLeadInPointsOfEachSession) {
    // One descriptor: session, ADR 1 and control 4, TNO 0, point, zeros, PMIN PSEC PFRAME.
    using Point = std::vector<uint8_t>;
    // An 11-byte descriptor of the full TOC. For this disc, A0h holds the first track in PMIN, A1h
    // the last track, and A2h the lead-out start in MSF.
    const auto point = [](uint8_t session, uint8_t pt, uint8_t m, uint8_t s, uint8_t f) {
        return Point{session, 0x14, 0, pt, 0, 0, 0, 0, m, s, f};
    };
    const Disc twoSessions = Disc::WithSessions(profile::kCdR, {{0, Sectors(10, 21)}, {11410, Sectors(5, 22)}});
    struct Case {
        const char* what;
        Disc disc;
        uint8_t msfBit;
        uint8_t fromSession;
        uint8_t last;  // byte 3: the last complete session
        std::vector<Point> points;
    };
    // Worked examples: 20 sectors plus 150 frames give a lead-out at 0:02:20, and track 1 is at
    // 0:02:00. Session 2's lead-out is 11410 + 5 + 150 = 11565 frames, that is 2:34:15. Format 2
    // is always in MSF, whatever the MSF bit.
    const Case cases[] = {
        {"pressed CD", Disc::WithData(profile::kCdRom, Sectors(20, 20)), 0x02, 0, 1,
         {point(1, 0xA0, 1, 0, 0), point(1, 0xA1, 1, 0, 0), point(1, 0xA2, 0, 2, 20), point(1, 1, 0, 2, 0)}},
        {"MSF bit clear: still MSF", Disc::WithData(profile::kCdRom, Sectors(20, 20)), 0x00, 1, 1,
         {point(1, 0xA0, 1, 0, 0), point(1, 0xA1, 1, 0, 0), point(1, 0xA2, 0, 2, 20), point(1, 1, 0, 2, 0)}},
        {"two sessions", twoSessions, 0x02, 0, 2,
         {point(1, 0xA0, 1, 0, 0), point(1, 0xA1, 1, 0, 0), point(1, 0xA2, 0, 2, 10), point(1, 1, 0, 2, 0),
          point(2, 0xA0, 2, 0, 0), point(2, 0xA1, 2, 0, 0), point(2, 0xA2, 2, 34, 15), point(2, 2, 2, 34, 10)}},
        {"from the second session", twoSessions, 0x02, 2, 2,
         {point(2, 0xA0, 2, 0, 0), point(2, 0xA1, 2, 0, 0), point(2, 0xA2, 2, 34, 15), point(2, 2, 2, 34, 10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MmcDrive d;
        d.Insert(c.disc, false);
        // Byte 6 is the first session, the allocation in bytes 7 and 8 is 03FFh, and the buffer is
        // 1023 bytes.
        const Answer a = Send(d, {0x43, c.msfBit, 2, 0, 0, 0, c.fromSession, 0x03, 0xFF, 0}, Dir::In, 1023);
        ASSERT_EQ(Outcome(a.res), "good");
        std::vector<uint8_t> expected{0, 0, 1, c.last};
        for (const Point& p : c.points) expected.insert(expected.end(), p.begin(), p.end());
        // The header length is size - 2, stored big-endian.
        expected[0] = uint8_t((expected.size() - 2) >> 8);
        expected[1] = uint8_t(expected.size() - 2);
        EXPECT_EQ(a.data, expected);
        // The format can also come from the top bits of the control byte (80h) while byte 2 is 0,
        // with the same reply.
        const Answer older = Send(d, {0x43, c.msfBit, 0, 0, 0, 0, c.fromSession, 0x03, 0xFF, 0x80}, Dir::In, 1023);
        EXPECT_EQ(older.data, expected) << "format 2 in the control byte";
        // An allocation of 15 cuts the reply after the header and 11 bytes of the first
        // descriptor.
        const Answer cut = Send(d, {0x43, c.msfBit, 2, 0, 0, 0, c.fromSession, 0, 15, 0}, Dir::In, 1023);
        EXPECT_EQ(cut.data, std::vector<uint8_t>(expected.begin(), expected.begin() + 15)) << "allocation length cuts";
    }

    const std::pair<const char*, Disc> refused[] = {
        {"blank CD-R", Disc::Blank(profile::kCdR)},
        {"a DVD", Disc::WithData(profile::kDvdRom, Sectors(20, 23))},
    };
    for (const auto& [what, disc] : refused) {
        MmcDrive d;
        d.Insert(disc, false);
        // A blank CD-R and a DVD have no full TOC, and starting at session 3 is past the last
        // complete session. All three are refused.
        EXPECT_EQ(Outcome(Send(d, {0x43, 2, 2, 0, 0, 0, 0, 0, 254, 0}, Dir::In, 254).res), "05/24/00") << what;
    }
    MmcDrive d;
    d.Insert(twoSessions, false);
    EXPECT_EQ(Outcome(Send(d, {0x43, 2, 2, 0, 0, 0, 3, 0, 254, 0}, Dir::In, 254).res), "05/24/00")
        << "a session past the last complete one";
}

TEST(SimDrive, ReservedTrackOnDvdRTakesTheWriteAndTheNextTrackFollows) {
    MmcDrive d;
    d.Insert(Disc::Blank(profile::kDvdRSequential), false);
    // RESERVE TRACK takes its size from the CDB (100 blocks here). The 8-byte buffer carries
    // nothing. A size of 0 is refused.
    EXPECT_EQ(Outcome(Send(d, {0x53, 0, 0, 0, 0, 0, 0, 0, 100, 0}, Dir::In, 8).res), "good");
    EXPECT_EQ(Outcome(Send(d, {0x53, 0, 0, 0, 0, 0, 0, 0, 0, 0}).res), "05/24/00") << "size 0";
    const Answer first = TrackInfo(d, 1);
    // Track 1: bits C0h of byte 6 mark it reserved and blank, and bytes 24 to 27 hold its size of
    // 100. The invisible track then starts at 100.
    EXPECT_EQ(first.data[6] & 0xC0, 0xC0) << "reserved and blank";
    EXPECT_EQ(Be32(first.data, 24), 100u);
    EXPECT_EQ(Be32(TrackInfo(d, 0xFF).data, 8), 100u);
    EXPECT_EQ(Outcome(Write10(d, 0, Sectors(31, 14)).res), "good");
    EXPECT_EQ(Be32(TrackInfo(d, 1).data, 12), 31u);
    // After 31 sectors, the next writable address is 31 and 100 - 31 = 69 blocks are free.
    EXPECT_EQ(Be32(TrackInfo(d, 1).data, 16), 69u) << "free blocks";

    // SET STREAMING with a 28-byte descriptor of all zero sizes and times is refused. With nonzero
    // values the descriptor is accepted and stored as sent.
    EXPECT_EQ(Outcome(Send(d, {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, Dir::Out, 0, std::vector<uint8_t>(28, 0)).res),
              "05/26/00")
        << "zero sizes and times";
    std::vector<uint8_t> perf(28, 0);
    perf[11] = 0x7F, perf[15] = 0xBD, perf[19] = 0xE8, perf[23] = 0x8A, perf[27] = 0xE8;
    EXPECT_EQ(Outcome(Send(d, {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, Dir::Out, 0, perf).res), "good");
    EXPECT_EQ(d.Streaming(), perf);
    // A 22-byte time stamp whose 14 digits start at byte 8. Any character that is not a digit
    // makes the drive refuse it.
    std::vector<uint8_t> stamp(22, 0);
    stamp[1] = 0x14;
    const std::string digits = "20030715090503";
    std::copy(digits.begin(), digits.end(), stamp.begin() + 8);
    EXPECT_EQ(Outcome(Send(d, {0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, Dir::Out, 0, stamp).res), "good");
    EXPECT_EQ(d.DvdTimeStamp(), stamp);
    stamp[9] = 'x';
    EXPECT_EQ(Outcome(Send(d, {0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 22, 0, 0}, Dir::Out, 0, stamp).res), "05/26/00");

    // READ DVD STRUCTURE with allocation 0C00h (3072) in bytes 8 and 9. The reply is 2052 bytes,
    // its length field is 2050, and the book type is in the high nibble of byte 4.
    const Answer structure = Send(d, {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0}, Dir::In, 3072);
    ASSERT_EQ(structure.data.size(), 2052u);
    EXPECT_EQ(Be16(structure.data, 0), 2050u);
    EXPECT_EQ(structure.data[4] >> 4, 2) << "DVD-R book";
}

TEST(SimDrive, SmallCommandsAnswerWithTheirLayout) {
    MmcDrive d;
    d.Insert(Disc::Blank(profile::kCdR), false);
    // The buffer capacity reply is 12 bytes even when 32 are allowed, and its length field counts
    // the 10 bytes after it.
    const Answer buffer = Send(d, {0x5C, 0, 0, 0, 0, 0, 0, 0, 32, 0}, Dir::In, 32);
    ASSERT_EQ(buffer.data.size(), 12u);
    EXPECT_EQ(Be16(buffer.data, 0), 10u);
    EXPECT_EQ(Be32(buffer.data, 4), 2u * 1024 * 1024);
    // Opcodes 35h and 54h succeed with a medium and report 02/3A/00 without one.
    EXPECT_EQ(Outcome(Send(d, {0x35, 0, 2, 0, 0, 0, 0, 0, 0, 0}).res), "good");
    EXPECT_EQ(Outcome(Send(d, {0x54, 1, 0, 0, 0, 0, 0, 0, 0, 0}).res), "good");
    // REQUEST SENSE with nothing pending returns the no-sense fixed data.
    const Answer rs = Send(d, {0x03, 0, 0, 0, 18, 0}, Dir::In, 18);
    EXPECT_EQ(rs.data, FixedSense(0, 0, 0));
    d.Remove(false);
    EXPECT_EQ(Outcome(Send(d, {0x35, 0, 2, 0, 0, 0, 0, 0, 0, 0}).res), "02/3A/00");
    EXPECT_EQ(Outcome(Send(d, {0x54, 1, 0, 0, 0, 0, 0, 0, 0, 0}).res), "02/3A/00");
}

TEST(SimDrive, InjectedBusyAndSenseAnswerTheNextRequestsOnly) {
    MmcDrive d;
    d.Insert(Disc::Blank(profile::kCdR), false);
    // The busy injection covers the next two requests with opcode 2Ah. The sense injection covers
    // the next single request, of any opcode.
    d.InjectBusy(2, 0x2A);
    d.InjectSense(kSenseMediumError, 0x0C, 0x00, 1);
    EXPECT_EQ(Outcome(TestUnitReady(d).res), "03/0C/00") << "any opcode";
    EXPECT_EQ(Outcome(TestUnitReady(d).res), "good");
    EXPECT_EQ(Outcome(Write10(d, 0, Sectors(1, 1)).res), "busy");
    // A busy answer carries no sense. The third write goes through and is the only sector stored.
    EXPECT_TRUE(Write10(d, 0, Sectors(1, 1)).res.sense.empty());
    EXPECT_EQ(Outcome(Write10(d, 0, Sectors(1, 1)).res), "good");
    EXPECT_EQ(d.CopyOfDisc().StoredSectors(), 1u) << "a busy write stored nothing";

    // A handler for 5Eh replaces the unknown-opcode refusal. An injection still answers before the
    // handler.
    d.SetHandler(0x5E, [](const Request& r) {
        Result res;
        if (r.dir == Dir::In && r.length) r.data[0] = 0x42, res.transferred = 1;
        return res;
    });
    const Answer custom = Send(d, {0x5E, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Dir::In, 1);
    EXPECT_EQ(Outcome(custom.res), "good");
    EXPECT_EQ(custom.data, std::vector<uint8_t>{0x42});
    d.InjectBusy(1, 0x5E);
    EXPECT_EQ(Outcome(Send(d, {0x5E, 0, 0, 0, 0, 0, 0, 0, 1, 0}, Dir::In, 1).res), "busy") << "injection first";
}

TEST(SimDrive, RecordHoldsEveryRequestAndItsAnswer) {
    MmcDrive d;
    d.Insert(Disc::Blank(profile::kCdR), false);
    const std::vector<uint8_t> data = Sectors(1, 15);
    Write10(d, 0, data);
    // The last argument of Send becomes the exchange's timeoutMs.
    Send(d, {0x12, 0, 0, 0, 36, 0}, Dir::In, 36, {}, 10000);
    Send(d, {0x5E, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::None, 0, {}, 30);
    const std::vector<Exchange> r = d.Record();
    // One exchange per request, in order. A write keeps its data out, and an inquiry keeps the
    // data it got back.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].cdb, (std::vector<uint8_t>{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(r[0].dir, Dir::Out);
    EXPECT_EQ(r[0].length, 2048u);
    EXPECT_EQ(r[0].dataOut, data);
    EXPECT_EQ(r[0].result.transferred, 2048u);
    EXPECT_EQ(r[1].Opcode(), 0x12);
    EXPECT_EQ(r[1].cdb.size(), 6u);
    EXPECT_EQ(r[1].timeoutMs, 10000u);
    EXPECT_EQ(r[1].dataIn.size(), 36u);
    EXPECT_EQ(r[1].dataIn[0], 0x05);
    // The refused 5Eh is recorded with its sense, and Count tallies requests by opcode.
    EXPECT_EQ(r[2].result.sense, FixedSense(5, 0x20, 0));
    EXPECT_EQ(d.Count(0x12), 1u);
    d.ClearRecord();
    EXPECT_TRUE(d.Record().empty());
}

TEST(SimBus, ConfigBuildsAdaptersDrivesAndMedia) {
    vt_test::TempDir dir;
    const std::vector<uint8_t> image = Sectors(3, 16);
    vt_test::WriteFile(dir / "a.iso", image);
    // In the configuration, '#' starts a comment, "adapters n" sets the count, and "drive a:t
    // model [medium]" places a drive. "cdrom:path" loads an image file as a pressed disc.
    auto bus = BusFromConfig("# two adapters, the second empty\nadapters 2\n"
                             "drive 0:1 dvd-writer cdrw\ndrive 0:3 cd-rom cdrom:" + dir / "a.iso" + "\n"
                             "drive 0:4 worm  # write-once\ndrive 0:5 disk\n");
    EXPECT_EQ(bus->AdapterCount(), 2);
    // Find takes adapter, target and logical unit. It returns null for an empty target, for a
    // logical unit other than 0, and for an adapter past the last.
    EXPECT_EQ(bus->Find(0, 0, 0), nullptr);
    EXPECT_EQ(bus->Find(0, 1, 1), nullptr) << "logical unit 0 only";
    EXPECT_EQ(bus->Find(2, 1, 0), nullptr);
    ASSERT_NE(bus->Mmc(0, 1), nullptr);
    EXPECT_EQ(bus->Mmc(0, 1)->CopyOfDisc().Profile(), profile::kCdRw);
    EXPECT_EQ(bus->Mmc(0, 3)->CopyOfDisc().ImageBytes(), image);
    EXPECT_EQ(bus->Mmc(0, 4)->Model().peripheralType, 4);
    EXPECT_EQ(bus->Mmc(0, 5)->Model().peripheralType, 0);

    const std::pair<std::string, std::string> bad[] = {
        {"drive 0:1 toaster", "line 1: unknown drive model"},
        {"\ndrive 0:99 cd-rom", "line 2: bad address"},
        {"drive 0:1 cd-rom cdrom", "line 1: a pressed disc needs an image"},
        {"drive 0:1 cd-rom cdrom:" + dir / "missing.iso", "line 1: cannot open the image file"},
        {"adapters -1", "line 1: adapters takes"},
        {"eject", "line 1: unknown statement"},
    };
    for (const auto& [text, message] : bad) {
        try {
            BusFromConfig(text);
            // Reached only when BusFromConfig accepts a bad text.
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
