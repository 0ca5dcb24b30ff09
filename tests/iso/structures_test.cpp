// Field encoders, descriptors, path tables and directory records, byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "iso/IsoFixtures.h"
#include "runtime/Exceptions.h"

using namespace iso_test;

namespace {

// Builds the expected byte vectors used throughout: each int is cast to uint8_t, so character
// literals and plain numbers can be mixed in one list.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Copies n bytes of the header image starting at byte pos; pos + n must stay within
// FHeader.Size().
std::vector<uint8_t> Slice(const TTarnelBurner& b, int64_t pos, size_t n) {
    const uint8_t* p = b.FHeader.Memory() + pos;
    return std::vector<uint8_t>(p, p + n);
}

// Checks the half-open byte range [from, to) of the header image, so passing (k+1)*2048 as `to`
// covers sector k through its last byte.
bool AllZero(const TTarnelBurner& b, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i)
        if (b.FHeader.Memory()[i] != 0) return false;
    return true;
}

// Each test starts from a cleared burner, and GMTOffset is reset because several encoders write it
// as the zone byte, for example the 4 in record byte 24 below.
class Structures : public ::testing::Test {
protected:
    void SetUp() override {
        b.ClearAll();
        GMTOffset = 4;  // one hour east
    }
    TTarnelBurner b{nullptr};
};

}  // namespace

// Cases cover the three ways the field can be filled: shorter names get blank padding, longer ones
// are cut, and an empty string gives all blanks. The two-byte UTF-8 sequence is copied byte for
// byte, taking two of the three positions.
TEST(Encoders, PutISOStrCutsOrPadsWithBlanks) {
    struct Case {
        std::string s;
        int len;
        std::string want;
    } cases[] = {{"AB", 5, "AB   "}, {"ABCDE", 5, "ABCDE"}, {"ABCDEFG", 5, "ABCDE"}, {"", 3, "   "},
                 {"\xC3\xA9", 3, "\xC3\xA9 "}};
    for (const auto& c : cases) {
        // The buffer is one byte longer than the field and starts filled with 0xEE, so any write
        // past len shows up in out.back().
        std::vector<uint8_t> out(static_cast<size_t>(c.len) + 1, 0xEE);
        PutISOStr(c.s, out.data(), c.len);
        EXPECT_EQ(std::string(out.begin(), out.end() - 1), c.want) << c.s;
        EXPECT_EQ(out.back(), 0xEE) << "wrote past the field: " << c.s;
    }
}

// Each character becomes one or two big-endian 16-bit units. A lone trailing byte of an odd-length
// field is written as 0 rather than a blank, as in ("AB", 5). A surrogate pair is dropped whole
// when only one unit is left, and an invalid or cut lead byte is taken as the code point of its
// own value.
TEST(Encoders, PutJolietStrWritesBigEndianUnitsAndBlankPads) {
    struct Case {
        std::string s;
        int len;
        std::vector<uint8_t> want;
    } cases[] = {
        {"AB", 6, Bytes({0, 'A', 0, 'B', 0, 0x20})},
        {"AB", 5, Bytes({0, 'A', 0, 'B', 0})},
        {"ABCD", 5, Bytes({0, 'A', 0, 'B', 0})},
        {"\xC3\xA9\xC3\x9F", 4, Bytes({0x00, 0xE9, 0x00, 0xDF})},          // é ß
        {"\xE6\x97\xA5\xE6\x9C\xAC", 4, Bytes({0x65, 0xE5, 0x67, 0x2C})},  // 日本
        {"\xF0\x9F\x98\x80", 4, Bytes({0xD8, 0x3D, 0xDE, 0x00})},          // a pair
        {"a\xF0\x9F\x98\x80", 4, Bytes({0, 'a', 0, 0x20})},                // never half a pair
        {"\xFF" "a", 4, Bytes({0x00, 0xFF, 0, 'a'})},                      // invalid byte as U+00FF
        {"\xC3", 2, Bytes({0x00, 0xC3})},                                  // cut sequence
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(static_cast<size_t>(c.len) + 1, 0xEE);
        PutJolietStr(c.s, out.data(), c.len);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), c.want) << c.s;
        EXPECT_EQ(out.back(), 0xEE) << "wrote past the field: " << c.s;
    }
}

// ZeroPad fills with leading zeros up to the width and always appends one blank; a number wider
// than the width, like 12345 in 4, is not cut. The date case uses the leap day 2024-02-29 to check
// the day part.
TEST(Encoders, ZeroPadAndDateParts) {
    EXPECT_EQ(ZeroPad(7, 4), "0007 ");
    EXPECT_EQ(ZeroPad(8191, 4), "8191 ");
    EXPECT_EQ(ZeroPad(12345, 4), "12345 ");
    EXPECT_EQ(ZeroPad(0, 1), "0 ");
    rt::TDateTime d = rt::EncodeDate(2024, 2, 29) + rt::EncodeTime(23, 59, 58, 0);
    EXPECT_EQ(DateYear(d), 2024);
    EXPECT_EQ(DateMonth(d), 2);
    EXPECT_EQ(DateDay(d), 29);
    EXPECT_EQ(TimeHour(d), 23);
    EXPECT_EQ(TimeMinute(d), 59);
    EXPECT_EQ(TimeSecond(d), 58);
}

// Sixteen digits are written: YYYYMMDDhhmmss plus hundredths taken from milliseconds (789 gives 78
// and 5 gives 00). The seventeenth byte is GMTOffset as a signed byte, so -20 gives 0xEC. out[17]
// is a sentinel that must stay 0xEE.
TEST(Encoders, DescriptorDateCarriesHundredthsAndZoneOffset) {
    struct Case {
        rt::TDateTime date;
        int16_t offset;
        std::string digits;
        uint8_t zone;
    } cases[] = {
        {rt::EncodeDate(2026, 12, 15) + rt::EncodeTime(8, 9, 10, 789), 4, "2026121508091078", 4},
        {rt::EncodeDate(1999, 1, 2) + rt::EncodeTime(3, 4, 5, 5), -20, "1999010203040500", 0xEC},
        {0, 4, "0000000000000000", 0},  // not specified
    };
    for (const auto& c : cases) {
        GMTOffset = c.offset;
        uint8_t out[18];
        std::memset(out, 0xEE, sizeof out);
        PutDescriptorDate(c.date, out);
        EXPECT_EQ(std::string(out, out + 16), c.digits);
        EXPECT_EQ(out[16], c.zone) << c.digits;
        EXPECT_EQ(out[17], 0xEE);
    }
}

// The seven bytes at record offset 18 are year-1900, month, day, hour, minute, second and zone.
// 2155 is the last year that fits, giving 255, and -32 is written as 0xE0.
TEST(Encoders, RecordDateIsYearsSince1900AndZoneByte) {
    TFEntry e;
    uint8_t rec[40] = {};
    GMTOffset = -32;  // eight hours west
    e.Date = rt::EncodeDate(2155, 7, 8) + rt::EncodeTime(9, 10, 11, 0);
    PutRecordDate(&e, rec);
    EXPECT_EQ(std::vector<uint8_t>(rec + 18, rec + 25), Bytes({255, 7, 8, 9, 10, 11, 0xE0}));
    e.Date = 0;  // 1899-12-30 cannot be recorded: not specified
    PutRecordDate(&e, rec);
    EXPECT_EQ(std::vector<uint8_t>(rec + 18, rec + 25), Bytes({0, 0, 0, 0, 0, 0, 0}));
}

// One file of one byte, with and without Joliet: the sector map of the image.
TEST_F(Structures, OneFileImageHasTheSectorMapAndDescriptorFields) {
    // Expected sector numbers per layout. With Joliet, 16 and 17 hold the primary descriptor
    // twice, 18 the Joliet descriptor, 19 the terminator, 20 to 23 the four path tables, 24 and 25
    // the two directory areas, and 26 the one-sector file, so the image ends at 27. Without Joliet
    // each item moves up to one sector earlier.
    struct Case {
        bool joliet;
        int terminator, pathL, pathM, jPathL, jPathM, dirArea, jDirArea, firstFile, end;
    } cases[] = {
        {true, 19, 20, 21, 22, 23, 24, 25, 26, 27},
        {false, 18, 19, 20, 0, 0, 21, 0, 22, 23},
    };
    for (const auto& c : cases) {
        b.ClearAll();
        GMTOffset = 4;
        b.JolietFileSystem = c.joliet;
        b.IdVolume = "VOL";
        b.DateCreation = rt::EncodeDate(2026, 12, 15) + rt::EncodeTime(8, 9, 10, 789);
        AddFile(b, b.FRoot, "A.TXT", "a.txt", 1);
        ASSERT_TRUE(b.PrepareImage(true, nullptr));
        SCOPED_TRACE(c.joliet ? "joliet" : "plain");
        EXPECT_EQ(b.FStartSector, 0u);
        EXPECT_EQ(b.FPrimaryPos, 16 * 2048);
        EXPECT_EQ(b.FTerminatorPos, c.terminator * 2048);
        EXPECT_EQ(b.FPathTableLPos, c.pathL * 2048);
        EXPECT_EQ(b.FPathTableMPos, c.pathM * 2048);
        EXPECT_EQ(b.FPathTableSize, 10);
        EXPECT_EQ(b.FJolietPathTableSize, c.joliet ? 10 : 0);
        EXPECT_EQ(b.FDirAreaPos, c.dirArea * 2048);
        EXPECT_EQ(b.FFirstFilePos, c.firstFile * 2048);
        EXPECT_EQ(b.FEndSector, c.end);
        EXPECT_EQ(b.FSectorsToWrite, c.end);
        // The header buffer holds everything before the first file's data, so its size is the
        // first file's byte position.
        EXPECT_EQ(b.FHeader.Size(), c.firstFile * 2048);
        EXPECT_TRUE(AllZero(b, 0, 16 * 2048));

        // Both primary descriptors are the same sector.
        EXPECT_EQ(Slice(b, 16 * 2048, 2048), Slice(b, 17 * 2048, 2048));
        const uint8_t* p = b.FHeader.Memory() + 16 * 2048;
        // The standard identifier bytes open the descriptor: type 1, "CD001", version 1 and a zero
        // byte.
        EXPECT_EQ(std::vector<uint8_t>(p, p + 8), Bytes({1, 'C', 'D', '0', '0', '1', 1, 0}));
        EXPECT_EQ(std::string(p + 40, p + 72), "VOL" + std::string(29, ' '));
        // The volume space size equals the end sector, written in both little- and big-endian
        // order.
        EXPECT_EQ(LE32(p + 80), static_cast<uint32_t>(c.end));
        EXPECT_EQ(BE32(p + 84), static_cast<uint32_t>(c.end));
        EXPECT_TRUE(AllZero(b, 16 * 2048 + 88, 16 * 2048 + 120)) << "no escape sequence in the primary descriptor";
        // Bytes 120 to 139, each field in both orders: volume set size 1, sequence number 1,
        // logical block size 2048 (0x0800), and the path table size of 10.
        EXPECT_EQ(std::vector<uint8_t>(p + 120, p + 140), Bytes({1, 0, 0, 1, 1, 0, 0, 1, 0, 8, 8, 0, 10, 0, 0, 0, 0, 0, 0, 10}));
        // The optional L and M path table locations at 144 and 152 must be zero, since only one
        // table of each order is written.
        EXPECT_EQ(LE32(p + 140), static_cast<uint32_t>(c.pathL));
        EXPECT_EQ(BE32(p + 148), static_cast<uint32_t>(c.pathM));
        EXPECT_EQ(LE32(p + 144) | LE32(p + 152), 0u);
        // The root record: extent and size in both orders, flags 2, identifier 0.
        EXPECT_EQ(p[156], 34);
        EXPECT_EQ(LE32(p + 158), static_cast<uint32_t>(c.dirArea));
        EXPECT_EQ(BE32(p + 162), static_cast<uint32_t>(c.dirArea));
        EXPECT_EQ(LE32(p + 166), 2048u);
        // Root record fields from offset 156: the flags byte sits at 156+25, the identifier length
        // at 156+32 and the identifier at 156+33.
        EXPECT_EQ(p[181], 2);
        EXPECT_EQ(p[188], 1);
        EXPECT_EQ(p[189], 0);
        // Creation date at 813 with zone byte 829, then the modification, expiration and effective
        // dates, which are unset and so all digits zero. The file structure version at 881 is 1.
        EXPECT_EQ(std::string(p + 813, p + 829), "2026121508091078");
        EXPECT_EQ(p[829], 4);
        EXPECT_EQ(std::string(p + 830, p + 846), "0000000000000000");  // modification date 0
        EXPECT_EQ(p[846], 0);
        EXPECT_EQ(std::string(p + 847, p + 863), "0000000000000000");
        EXPECT_EQ(std::string(p + 864, p + 880), "0000000000000000");
        EXPECT_EQ(p[881], 1);
        EXPECT_TRUE(AllZero(b, 16 * 2048 + 882, 17 * 2048));

        const uint8_t* t = b.FHeader.Memory() + c.terminator * 2048;
        // The terminator is type 255 with the same identifier and version. Everything after byte 7
        // of its sector is zero.
        EXPECT_EQ(std::vector<uint8_t>(t, t + 7), Bytes({255, 'C', 'D', '0', '0', '1', 1}));
        EXPECT_TRUE(AllZero(b, c.terminator * 2048 + 7, (c.terminator + 1) * 2048));

        // Path tables: the root alone, 10 bytes and 2038 zeros each.
        EXPECT_EQ(Slice(b, c.pathL * 2048, 10), Bytes({1, 0, c.dirArea, 0, 0, 0, 1, 0, 0, 0}));
        EXPECT_EQ(Slice(b, c.pathM * 2048, 10), Bytes({1, 0, 0, 0, 0, c.dirArea, 0, 1, 0, 0}));
        EXPECT_TRUE(AllZero(b, c.pathL * 2048 + 10, (c.pathL + 1) * 2048));
        EXPECT_TRUE(AllZero(b, c.pathM * 2048 + 10, (c.pathM + 1) * 2048));

        if (c.joliet) {
            const uint8_t* j = b.FHeader.Memory() + 18 * 2048;
            EXPECT_EQ(j[0], 2);
            // Unlike the primary descriptor, the Joliet descriptor carries escape bytes at 88; its
            // volume identifier is written as 16-bit units with blank-unit padding.
            EXPECT_EQ(std::vector<uint8_t>(j + 88, j + 91), Bytes({0x25, 0x2F, 0x40}));
            EXPECT_EQ(std::vector<uint8_t>(j + 40, j + 48), Bytes({0, 'V', 0, 'O', 0, 'L', 0, ' '}));
            EXPECT_EQ(LE32(j + 80), 27u);
            EXPECT_EQ(LE32(j + 132), 10u);
            EXPECT_EQ(LE32(j + 140), 22u);
            EXPECT_EQ(BE32(j + 148), 23u);
            EXPECT_EQ(LE32(j + 158), 25u);
            EXPECT_EQ(std::string(j + 813, j + 829), "2026121508091078");
            EXPECT_EQ(Slice(b, 22 * 2048, 10), Bytes({1, 0, 25, 0, 0, 0, 1, 0, 0, 0}));
            EXPECT_EQ(Slice(b, 23 * 2048, 10), Bytes({1, 0, 0, 0, 0, 25, 0, 1, 0, 0}));
        }
    }
}

// Attributes 32|2 appear in the file record as flags byte 1, the same hidden mapping checked in
// the hidden-flag test.
TEST_F(Structures, DirectoryRecordsOfRootAndFile) {
    b.JolietFileSystem = true;
    TFEntry* f = AddFile(b, b.FRoot, "A.TXT", "a.txt", 1, "", 32 | 2);
    f->Date = rt::EncodeDate(2021, 12, 31) + rt::EncodeTime(23, 59, 58, 0);
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    // ISO records at sector 24.
    std::vector<uint8_t> dot = Slice(b, 24 * 2048, 34);
    // The "." record holds: length 34, extent 24 in both orders, size 2048 in both orders, seven
    // zero date bytes (the root date is unset), flags 2, volume sequence 1 in both orders, then
    // identifier length 1 and identifier 0.
    EXPECT_EQ(dot, Bytes({34, 0, 24, 0, 0, 0, 0, 0, 0, 24, 0, 8, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0,
                          2, 0, 0, 1, 0, 0, 1, 1, 0}));
    std::vector<uint8_t> dotdot = Slice(b, 24 * 2048 + 34, 34);
    // The expected "." bytes are reused with the identifier set to 1, which is all that differs in
    // "..".
    dot[33] = 1;
    EXPECT_EQ(dotdot, dot) << "the root's '..' is its '.' with identifier 1";
    // The file record is 33 + 7 = 40 bytes with no pad, since the identifier length 7 is odd. It
    // holds extent 26, size 1, year 121 (2021-1900) and zone 4 from the fixture.
    EXPECT_EQ(Slice(b, 24 * 2048 + 68, 40),
              Bytes({40, 0, 26, 0, 0, 0, 0, 0, 0, 26, 1, 0, 0, 0, 0, 0, 0, 1, 121, 12, 31, 23, 59, 58, 4,
                     1, 0, 0, 1, 0, 0, 1, 7, 'A', '.', 'T', 'X', 'T', ';', '1'}));
    EXPECT_TRUE(AllZero(b, 24 * 2048 + 108, 25 * 2048));
    // Joliet records at sector 25: "a.txt;1" as 14 bytes and a pad byte.
    const uint8_t* j = b.FHeader.Memory() + 25 * 2048;
    EXPECT_EQ(LE32(j + 2), 25u);
    // 33 + 14 = 47 is padded to 48, because an even identifier length gets one trailing zero byte.
    EXPECT_EQ(j[68], 48);
    EXPECT_EQ(LE32(j + 68 + 2), 26u);
    EXPECT_EQ(j[68 + 25], 1);
    EXPECT_EQ(j[68 + 32], 14);
    EXPECT_EQ(std::vector<uint8_t>(j + 68 + 33, j + 68 + 48),
              Bytes({0, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0, ';', 0, '1', 0}));
}

// Record length is 33 plus the identifier length, plus one pad byte when that length is even. For
// example, "AB.C;1" is 6 bytes, giving 39 + 1 = 40, and Joliet "ab.c;1" is 12 bytes, giving 45 + 1
// = 46.
TEST_F(Structures, RecordLengthFollowsTheIdentifierPad) {
    struct Case {
        std::string iso, joliet;
        bool dir;
        int isoRecord, jolietRecord;
    } cases[] = {
        {"A.B", "a.b", false, 38, 44},       // 5-byte identifier: no pad
        {"AB.C", "ab.c", false, 40, 46},     // 6 bytes: a pad byte
        {"README.", "readme.", false, 42, 52},
        {"SUB", "Sub", true, 36, 40},        // folders carry no ";1"
        {"SUBS", "Subs", true, 38, 42},
    };
    for (const auto& c : cases) {
        b.ClearAll();
        b.JolietFileSystem = true;
        if (c.dir) AddDir(b, b.FRoot, c.iso, c.joliet);
        else AddFile(b, b.FRoot, c.iso, c.joliet, 0);
        ASSERT_TRUE(b.PrepareImage(true, nullptr));
        EXPECT_EQ(b.FHeader.Memory()[b.FDirAreaPos + 68], c.isoRecord) << c.iso;
        EXPECT_EQ(b.FHeader.Memory()[b.FJolietDirAreaPos + 68], c.jolietRecord) << c.joliet;
        const uint8_t* r = b.FHeader.Memory() + b.FDirAreaPos + 68;
        EXPECT_EQ(r[25], c.dir ? 2 : 0);
        if (c.dir) {
            // The single subfolder's records take the sector right after the root's in the
            // directory area.
            EXPECT_EQ(LE32(r + 2), static_cast<uint32_t>(b.FDirAreaPos / 2048 + 1));
        } else {
            // A zero-length file gets no data sector, so its extent (in both orders) and its size
            // are all zero.
            EXPECT_EQ(LE32(r + 2) | BE32(r + 6) | LE32(r + 10), 0u) << "an empty file has extent 0";
        }
    }
}

// The fit rule: a record never crosses a sector boundary.
TEST_F(Structures, RecordsFillSectorsWithoutCrossingThem) {
    // Each "F0000.TXT;1" record is 33 + 11 = 44 bytes. After the 68 bytes of "." and "..", 45 of
    // them fill 68 + 1980 = 2048 exactly. With 44 records, 44 bytes remain, too few for a 46-byte
    // record, so that record starts the next sector.
    struct Case {
        const char* what;
        int records;        // records of 44 bytes ("F0000.TXT;1")
        bool lastIs46;      // one more record of 46 bytes
        int size;
        int nextRecordAt;   // offset of the record after the 45 first ones
    } cases[] = {
        {"45 records fill the first sector exactly", 46, false, 4096, 2048},
        {"a record 2 bytes too long moves", 44, true, 4096, 2048},
        {"exact fill, nothing after", 45, false, 2048, -1},
    };
    for (const auto& c : cases) {
        b.ClearAll();
        for (int i = 0; i < c.records; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "F%04d.TXT", i);
            AddFile(b, b.FRoot, n, n, 1);
        }
        // Z sorts after every F name, so this record comes last and lands at the start of the
        // second sector.
        if (c.lastIs46) AddFile(b, b.FRoot, "Z0000.TXTA", "z", 1);  // 12-byte identifier + pad
        ASSERT_TRUE(b.PrepareImage(true, nullptr));
        EXPECT_EQ(b.FRoot->Size, c.size) << c.what;
        const int64_t area = b.FDirAreaPos;
        if (c.nextRecordAt > 0) {
            EXPECT_NE(b.FHeader.Memory()[area + c.nextRecordAt], 0) << c.what;
            if (c.lastIs46) {
                EXPECT_EQ(b.FHeader.Memory()[area + c.nextRecordAt], 46);
                EXPECT_TRUE(AllZero(b, area + 68 + 44 * 44, area + 2048)) << "rest of the sector is zero";
            }
        }
        // The header ends exactly where file data begins, whatever size the directory area has.
        EXPECT_EQ(b.FHeader.Size(), b.FFirstFilePos);
    }
}

// 68 + 42 * 46 = 2000, so a 43rd record fits and ends at 2046. The remaining 2 bytes stay zero,
// and records 43 to 59 (17 records, 782 bytes) fill the second sector.
TEST_F(Structures, SixtyFilesOfTwelveByteIdentifiersTakeTwoSectors) {
    for (int i = 0; i < 60; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "FILE%04d.T", i);  // + ";1": 12 bytes, record 46
        AddFile(b, b.FRoot, n, n, 1);
    }
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    EXPECT_EQ(b.FRoot->Size, 4096);
    const uint8_t* area = b.FHeader.Memory() + b.FDirAreaPos;
    EXPECT_EQ(area[68 + 42 * 46], 46) << "43rd record in the first sector";
    EXPECT_EQ(area[2046] | area[2047], 0) << "2 bytes left over";
    EXPECT_EQ(area[2048], 46);
    EXPECT_EQ(std::string(area + 2048 + 33, area + 2048 + 45), "FILE0043.T;1");
    EXPECT_TRUE(AllZero(b, b.FDirAreaPos + 2048 + 17 * 46, b.FDirAreaPos + 4096));
}

// A path record is 8 bytes plus the name, plus one pad byte for an odd name; the root takes 10. In
// the first case, 10 + 126*16 + 22 = 2048 exactly. A 15-character name makes it 24 bytes and the
// size 2050, which spills into a second sector.
TEST_F(Structures, PathTableFillDependsOnItsExactSize) {
    struct Case {
        int dirs8;     // folders of 8-character names: 16-byte records
        int lastName;  // length of one more folder's name, 0 for none
        int size;
        int zeros;
    } cases[] = {
        {126, 14, 2048, 0},     // 10 + 126*16 + 22
        {126, 15, 2050, 2046},  // odd names pad: every size is even
        {127, 0, 2042, 6},
        {255, 14, 4112, 2032},  // (4096 would need 4086 bytes of records: 255*16 + 6)
    };
    for (const auto& c : cases) {
        b.ClearAll();
        for (int i = 0; i < c.dirs8; ++i) {
            char n[16];
            std::snprintf(n, sizeof n, "D%07d", i);
            AddDir(b, b.FRoot, n, n);
        }
        if (c.lastName) AddDir(b, b.FRoot, std::string(static_cast<size_t>(c.lastName), 'Z'), "z");
        ASSERT_TRUE(b.PrepareImage(true, nullptr));
        EXPECT_EQ(b.FPathTableSize, c.size);
        // Each table takes whole sectors, and M starts right after L's last one, so the gap is the
        // rounded-up size.
        const int sectors = (c.size + 2047) / 2048;
        EXPECT_EQ(b.FPathTableMPos - b.FPathTableLPos, sectors * 2048);
        EXPECT_EQ(LE32(b.FHeader.Memory() + 16 * 2048 + 132), static_cast<uint32_t>(c.size)) << "exact, not rounded";
        EXPECT_TRUE(AllZero(b, b.FPathTableLPos + c.size, b.FPathTableLPos + c.size + c.zeros));
        // The last name byte sits just before the table's exact end, or one byte earlier when an
        // odd name adds a pad. This shows the size is not over- or under-counted.
        EXPECT_NE(b.FHeader.Memory()[b.FPathTableLPos + c.size - 1 - (c.lastName % 2 ? 1 : 0)], 0);
    }
}

// Numbers follow breadth-first order sorted by ISO name: root 1, then A and B at level one, then
// C. Directory area sectors instead follow creation order.
TEST_F(Structures, DirectoriesAreNumberedBreadthFirstInIsoNameOrder) {
    b.JolietFileSystem = true;
    // Added as B, C (in B), A; the long names sort the other way round.
    TDEntry* B = AddDir(b, b.FRoot, "B", "aaa");
    TDEntry* C = AddDir(b, B, "C", "ccc");
    TDEntry* A = AddDir(b, b.FRoot, "A", "zzz");
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    EXPECT_EQ(b.FRoot->Number, 1);
    EXPECT_EQ(A->Number, 2);
    EXPECT_EQ(B->Number, 3);
    EXPECT_EQ(C->Number, 4);
    // Records: root(10) A(10) B(10) C(10), parent numbers 1 1 1 3.
    const uint8_t* l = b.FHeader.Memory() + b.FPathTableLPos;
    const uint8_t* m = b.FHeader.Memory() + b.FPathTableMPos;
    const int area = b.FDirAreaPos / 2048;
    // Directory areas follow creation order: root, B, C, A.
    struct Want {
        char id;
        int extent, parent;
    } want[] = {{'A', area + 3, 1}, {'B', area + 1, 1}, {'C', area + 2, 3}};
    for (int i = 0; i < 3; ++i) {
        // Each record is 10 bytes: 8 plus the one-letter name plus a pad. The loop skips the
        // root's record at offset 0.
        const uint8_t* r = l + 10 + 10 * i;
        EXPECT_EQ(r[0], 1);
        EXPECT_EQ(LE32(r + 2), static_cast<uint32_t>(want[i].extent));
        EXPECT_EQ(LE16(r + 6), want[i].parent);
        EXPECT_EQ(r[8], want[i].id);
        const uint8_t* rm = m + 10 + 10 * i;
        EXPECT_EQ(BE32(rm + 2), static_cast<uint32_t>(want[i].extent));
        EXPECT_EQ(BE16(rm + 6), want[i].parent);
    }
    // The Joliet tables list the same order with the long names.
    const uint8_t* jl = b.FHeader.Memory() + b.FJolietPathTableLPos;
    const int jarea = b.FJolietDirAreaPos / 2048;
    // The Joliet tables keep the ISO order even though "zzz" sorts after "aaa". Each record is 8 +
    // 6 = 14 bytes, so A starts at 10, B at 24 and C at 38.
    EXPECT_EQ(jl[10], 6);
    EXPECT_EQ(std::vector<uint8_t>(jl + 18, jl + 24), Bytes({0, 'z', 0, 'z', 0, 'z'}));
    EXPECT_EQ(LE32(jl + 12), static_cast<uint32_t>(jarea + 3));
    EXPECT_EQ(std::vector<uint8_t>(jl + 32, jl + 38), Bytes({0, 'a', 0, 'a', 0, 'a'}));
    EXPECT_EQ(LE16(jl + 24 + 14 + 6), 3) << "C's parent is B, number 3";
    EXPECT_EQ(b.FJolietPathTableSize, 10 + 3 * 14);
    // A subdirectory entry points to its directory's records; its ".." to the parent's.
    const uint8_t* cdir = b.FHeader.Memory() + b.FDirAreaPos + C->Offset * 2048;
    EXPECT_EQ(LE32(cdir + 2), static_cast<uint32_t>(area + C->Offset));
    EXPECT_EQ(LE32(cdir + 34 + 2), static_cast<uint32_t>(area + B->Offset));
    EXPECT_EQ(EntryOf(C)->Extent, C->Offset);
    EXPECT_EQ(EntryOf(C)->Size, 2048);
}

// Attribute bit 2 gives flags byte 1. A folder's 16|2 gives 3, the directory flag 2 plus the
// hidden flag. The file sorts first in both trees, and r += r[0] steps to the next record.
TEST_F(Structures, HiddenEntriesAndFoldersCarryTheHiddenFlagInBothTrees) {
    b.JolietFileSystem = true;
    AddFile(b, b.FRoot, ".HIDDEN", ".hidden", 3, "", 32 | 2);
    AddDir(b, b.FRoot, "SECRET", ".secret", 16 | 2);
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    for (int64_t area : {b.FDirAreaPos, b.FJolietDirAreaPos}) {
        const uint8_t* r = b.FHeader.Memory() + area + 68;
        EXPECT_EQ(r[25], 1) << ".HIDDEN";
        r += r[0];
        EXPECT_EQ(r[25], 3) << "SECRET";
    }
}

// The third escape byte in the Joliet descriptor depends on the names. Names entirely in the basic
// plane get 0x40, while a name needing a surrogate pair gets 0x45. The primary descriptor never
// gets one.
TEST_F(Structures, JolietEscapeNamesTheUcsLevelTheNamesNeed) {
    struct Case {
        std::string name;
        uint8_t escape;
    } cases[] = {{"plain.txt", 0x40}, {"\xE6\x97\xA5\xE6\x9C\xAC.txt", 0x40}, {"\xF0\x9F\x98\x80.txt", 0x45}};
    for (const auto& c : cases) {
        b.ClearAll();
        b.JolietFileSystem = true;
        AddFile(b, b.FRoot, "X.TXT", c.name, 1);
        ASSERT_TRUE(b.PrepareImage(true, nullptr));
        EXPECT_EQ(b.FHeader.Memory()[18 * 2048 + 90], c.escape) << c.name;
        EXPECT_TRUE(AllZero(b, 16 * 2048 + 88, 16 * 2048 + 120));
    }
}

// Names that cannot be recorded raise before any header byte is written.
TEST_F(Structures, OverlongNamesRaiseAndLeaveTheHeaderEmpty) {
    struct Case {
        const char* what;
        bool dir;
        std::string iso, joliet;
    } cases[] = {
        {"120-character folder name", true, "LONG", std::string(120, 'f')},
        {"109-character file name (111 units with ;1)", false, "LONG.TXT", std::string(105, 'f') + ".txt"},
        {"220-byte ISO name (222 with ;1)", false, std::string(216, 'F') + ".TXT", "f.txt"},
        {"256-byte ISO folder name", true, std::string(256, 'D'), "d"},
    };
    for (const auto& c : cases) {
        b.ClearAll();
        b.JolietFileSystem = true;
        if (c.dir) AddDir(b, b.FRoot, c.iso, c.joliet);
        else AddFile(b, b.FRoot, c.iso, c.joliet, 1);
        try {
            b.PrepareImage(true, nullptr);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const rt::Exception& e) {
            EXPECT_NE(e.Message().find("too long"), std::string::npos) << e.Message();
        }
        EXPECT_EQ(b.FHeader.Size(), 0) << c.what;
    }
    // The longest names that fit: 110 Joliet units with ";1", 221 ISO bytes with ";1".
    b.ClearAll();
    b.JolietFileSystem = true;
    // 219 + 2 = 221 ISO bytes gives 33 + 221 = 254 with no pad. 108 + 2 = 110 Joliet units is 220
    // bytes, giving 253 + 1 pad = 254.
    AddFile(b, b.FRoot, std::string(216, 'F') + ".TX", std::string(104, 'f') + ".txt", 1);
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    EXPECT_EQ(b.FHeader.Memory()[b.FDirAreaPos + 68], 254);
    EXPECT_EQ(b.FHeader.Memory()[b.FJolietDirAreaPos + 68], 254);
}

// An imported entry keeps the extent it was given and adds no file sectors. The 2049-byte new file
// needs two sectors, which is the whole of FFileSectors.
TEST_F(Structures, ImportedEntriesKeepTheirAbsoluteExtentsAndTakeNoSectors) {
    TFEntry* old = AddFile(b, b.FRoot, "OLD.TXT", "old.txt", 5000);
    old->Imported = true;
    old->Extent = old->JolietExtent = 777;
    AddFile(b, b.FRoot, "NEW.TXT", "new.txt", 2049);
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    EXPECT_EQ(b.FFileSectors, 2);
    EXPECT_EQ(b.FEndSector, b.FFirstFilePos / 2048 + 2);
    const uint8_t* r = b.FHeader.Memory() + b.FDirAreaPos + 68;
    // NEW.TXT sorts before OLD.TXT, so it is the first record after "." and ".." and takes the
    // first file sector.
    EXPECT_EQ(std::string(r + 33, r + 42), "NEW.TXT;1");
    EXPECT_EQ(LE32(r + 2), static_cast<uint32_t>(b.FFirstFilePos / 2048));
    r += r[0];
    EXPECT_EQ(LE32(r + 2), 777u);
    EXPECT_EQ(BE32(r + 6), 777u);
    EXPECT_EQ(LE32(r + 10), 5000u);
}

// "." and ".." are always the first two records; entries of those names
// (as a previous session's records may hold) do not repeat them.
TEST_F(Structures, SelfAndParentRecordsAreWrittenOnceEvenForEntriesOfThoseNames) {
    b.JolietFileSystem = true;
    TDEntry* d = AddDir(b, b.FRoot, "D", "d");
    // Entries named "." and ".." are pushed onto the front of D's children by hand, as a previous
    // session's records could produce them.
    for (const char* n : {".", ".."}) {
        TFEntry* f = nullptr;
        b.NewFileEntry(f);
        f->Name = f->LongName = n;
        f->Attr = 16;
        f->SubDir = d;
        f->Next = d->Children;
        d->Children = f;
    }
    AddFile(b, d, "F.TXT", "f.txt", 1);
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    for (int64_t area : {b.FDirAreaPos, b.FJolietDirAreaPos}) {
        // D's records follow the root's single sector. Only "." (identifier 0), ".." (identifier
        // 1) and F.TXT;1 appear, and the byte after F.TXT;1's record is zero.
        const uint8_t* r = b.FHeader.Memory() + area + 2048;  // D's records
        EXPECT_EQ(r[0], 34);
        EXPECT_EQ(r[33], 0);
        EXPECT_EQ(r[34 + 33], 1);
        EXPECT_EQ(r[68 + 32], area == b.FDirAreaPos ? 7 : 14) << "F.TXT;1 follows";
        EXPECT_EQ(r[68 + r[68]], 0) << "nothing after it";
    }
}

TEST_F(Structures, IdentifierPropertiesAreCutToTheirFields) {
    b.JolietFileSystem = true;
    b.FileCopyright = "COPYRIGHT_TWENTY_CHR";  // 20 characters
    b.IdPublisher = std::string(70, 'P');
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    const uint8_t* p = b.FHeader.Memory() + 16 * 2048;
    const uint8_t* j = b.FHeader.Memory() + 18 * 2048;
    EXPECT_EQ(std::string(p + 702, p + 739), "COPYRIGHT_TWENTY_CHR" + std::string(17, ' '));
    std::vector<uint8_t> want;
    for (char c : std::string("COPYRIGHT_TWENTY_CHR").substr(0, 18)) {
        want.push_back(0);
        want.push_back(static_cast<uint8_t>(c));
    }
    want.push_back(0);
    EXPECT_EQ(std::vector<uint8_t>(j + 702, j + 739), want);
    // The publisher field is 128 bytes at 318. ISO holds all 70 characters, but Joliet holds 64
    // units, so its last byte is still 'P'.
    EXPECT_EQ(std::string(p + 318, p + 446), std::string(70, 'P') + std::string(58, ' '));
    EXPECT_EQ(j[318 + 127], 'P') << "64 characters of 16 bits";
}

// A second PrepareImage on the same burner rebuilds the header in place. The effective and
// expiration properties do not reach any header byte; those descriptor fields stay as the zero
// dates seen above.
TEST_F(Structures, EffectiveAndExpirationDatesLeaveTheImageUnchanged) {
    b.JolietFileSystem = true;
    AddFile(b, b.FRoot, "A.TXT", "a.txt", 10);
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    std::vector<uint8_t> before(b.FHeader.Memory(), b.FHeader.Memory() + b.FHeader.Size());
    b.DateEffective = rt::EncodeDate(2030, 1, 1);
    b.DateExpiration = rt::EncodeDate(2040, 1, 1);
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(b.FHeader.Memory(), b.FHeader.Memory() + b.FHeader.Size()), before);
}
