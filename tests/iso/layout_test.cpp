// PrepareImage: start sector and the disc branch, limits, progress lines,
// directory order, and sizes that equal the bytes written.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "iso/IsoFixtures.h"
#include "runtime/Exceptions.h"
#include "runtime/Memo.h"

using namespace iso_test;

namespace {

// A burner whose drive answers the two commands of the disc branch.
class FakeDriveBurner : public TTarnelBurner {
public:
    FakeDriveBurner() : TTarnelBurner(nullptr) {}
    DiscType GetDiscType() override { return discType; }
    // Counts the calls and records the track asked for. On success it stores nwa at byte 12 of
    // TrackInfo, which is where the value that becomes the start sector is taken from.
    bool ReadTrackInformation(uint8_t track) override {
        ++trackCalls;
        lastTrack = track;
        if (!trackOk) return false;
        std::memcpy(TrackInfo + 12, &nwa, sizeof nwa);  // host order, as the real command leaves it
        return true;
    }
    // Type 2 is the CD-R case in the table below.
    DiscType discType = 2;
    bool trackOk = true;
    uint32_t nwa = 0;
    int trackCalls = 0;
    int lastTrack = -1;
};

}  // namespace

// Each case sets the disc type and the command's answer, then checks the start sector and that
// every absolute address in the header is shifted by it. Example: nwa 1000 on a CD-R puts the
// primary descriptor at sector 1016 and the end at 1027. Types 5 to 9 are never asked and start at
// 0 whatever nwa says, and 0xFFFFFF01 also gives 0.
TEST(DiscBranch, StartSectorComesFromTheDriveUnlessTheDiscIsADvd) {
    struct Case {
        DiscType type;
        bool trackOk;
        uint32_t nwa;
        uint32_t start;
        int calls;
        bool errorLine;
    } cases[] = {
        {2, true, 1000, 1000, 1, false},       // CD-R
        {3, true, 0, 0, 1, false},             // CD-RW, blank
        {3, false, 1000, 0, 1, true},          // the command failed
        {2, true, 0xFFFFFF01u, 0, 1, false},   // no address: counts as 0
        {5, true, 1000, 0, 0, false},          // DVD-R .. DVD+RW: never asked
        {6, true, 1000, 0, 0, false},
        {7, true, 1000, 0, 0, false},
        {8, true, 1000, 0, 0, false},
        {9, true, 1000, 0, 0, false},
        {10, true, 1000, 1000, 1, false},      // DDCD-ROM is asked
    };
    for (const auto& c : cases) {
        FakeDriveBurner b;
        rt::TLinesMemo memo;
        b.DebugWindow = &memo;
        b.ClearAll();
        b.JolietFileSystem = true;
        b.discType = c.type;
        b.trackOk = c.trackOk;
        b.nwa = c.nwa;
        AddFile(b, b.FRoot, "A.TXT", "a.txt", 1);
        // False selects the disc branch, which is the one that consults the drive.
        ASSERT_TRUE(b.PrepareImage(false, nullptr));
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " nwa " << c.nwa);
        // CurrentDiscType is not a member of b; PrepareImage leaves it set as a global value.
        EXPECT_EQ(CurrentDiscType, c.type);
        EXPECT_EQ(b.trackCalls, c.calls);
        if (c.calls) {
            // 255 is the track number passed in every case that asks.
            EXPECT_EQ(b.lastTrack, 255);
        }
        EXPECT_EQ(b.FStartSector, c.start);
        EXPECT_EQ(memo.lines, c.errorLine ? std::vector<std::string>{"!>> ERROR GETTING NEXT WRITABLE ADDRESS"}
                                          : std::vector<std::string>{});
        // Every sector written is absolute; the volume space size is the end sector.
        const uint8_t* p = b.FHeader.Memory() + 16 * 2048;
        // With one file and Joliet there are 16 reserved sectors and descriptors from 16. The L
        // and M path tables sit at 20 and 21, the ISO root records at 24, the Joliet root at 25
        // and file data at 26. That gives 26 header sectors and one data sector, so the end is 27.
        EXPECT_EQ(b.FPrimaryPos, static_cast<int32_t>((c.start + 16) * 2048));
        EXPECT_EQ(b.FEndSector, static_cast<int32_t>(c.start + 27));
        EXPECT_EQ(b.FSectorsToWrite, 27);
        EXPECT_EQ(b.FHeader.Size(), 26 * 2048);
        // In ISO 9660, offsets 80 and 84 of a volume descriptor hold the volume space size in both
        // byte orders; here they are checked in the descriptors at 16 and 18.
        for (const uint8_t* d : {p, p + 2 * 2048}) {
            EXPECT_EQ(LE32(d + 80), c.start + 27);
            EXPECT_EQ(BE32(d + 84), c.start + 27);
        }
        // Offsets 140 and 148 are the L and M path table locations, and 158 is the extent field of
        // the root record that starts at 156.
        EXPECT_EQ(LE32(p + 140), c.start + 20);
        EXPECT_EQ(BE32(p + 148), c.start + 21);
        EXPECT_EQ(LE32(p + 158), c.start + 24);
        EXPECT_EQ(LE32(b.FHeader.Memory() + 20 * 2048 + 2), c.start + 24) << "path table extent";
        const uint8_t* rec = b.FHeader.Memory() + 24 * 2048;
        EXPECT_EQ(LE32(rec + 2), c.start + 24) << "'.'";
        // The records for '.' and '..' take 34 bytes each, so the file's record starts at 68 and
        // its extent is at 70.
        EXPECT_EQ(LE32(rec + 68 + 2), c.start + 26) << "file";
        EXPECT_EQ(LE32(b.FHeader.Memory() + 25 * 2048 + 68 + 2), c.start + 26) << "Joliet file";
    }
}

// With import set, the disc branch throws, and the header must still be empty. The drive was asked
// once, and a second layout for an image file does not ask again.
TEST(DiscBranch, ImportFailureEndsTheLayoutBeforeAnyHeaderByte) {
    FakeDriveBurner b;
    b.ClearAll();
    b.nwa = 500;
    b.FImportSession = 1;
    AddFile(b, b.FRoot, "A.TXT", "a.txt", 1);
    EXPECT_THROW(b.PrepareImage(false, nullptr), rt::Exception);
    EXPECT_EQ(b.FHeader.Size(), 0);
    // An image file never imports.
    EXPECT_TRUE(b.PrepareImage(true, nullptr));
    EXPECT_EQ(b.trackCalls, 1);
}

// DoDebug is set both off and on beforehand. Either way it is true afterwards, and laying out an
// image with one folder writes nothing to the debug window.
TEST(Layout, WritesNoProgressLinesForAFileAndLeavesDoDebugSet) {
    TTarnelBurner b(nullptr);
    rt::TLinesMemo memo;
    b.DebugWindow = &memo;
    b.ClearAll();
    AddDir(b, b.FRoot, "D", "d");
    for (bool before : {true, false}) {
        b.DoDebug = before;
        ASSERT_TRUE(b.PrepareImage(true, nullptr));
        EXPECT_TRUE(b.DoDebug);
        EXPECT_TRUE(memo.lines.empty());
    }
}

// Laying out twice must give identical header bytes, so nothing a previous run stored in the tree
// may change the result.
TEST(Layout, ALaidOutTreeCanBeLaidOutAgainWithTheSameHeader) {
    TTarnelBurner b(nullptr);
    b.ClearAll();
    b.JolietFileSystem = true;
    TDEntry* d = AddDir(b, b.FRoot, "D", "d");
    AddFile(b, d, "F.TXT", "f.txt", 3000);
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    std::vector<uint8_t> first(b.FHeader.Memory(), b.FHeader.Memory() + b.FHeader.Size());
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(b.FHeader.Memory(), b.FHeader.Memory() + b.FHeader.Size()), first);
}

// The image, counted from sector 0 of the medium, stays below 2^31 bytes.
TEST(Layout, RefusesAnImageOf2GiBBeforeWritingAnyHeaderByte) {
    // Without Joliet a root with one file has 22 header sectors.
    const int32_t fits = (1048575 - 22) * 2048;
    // 1048575 sectors is the largest end below 2^31 bytes: 1048575 × 2048 = 2147481600. The value
    // fits fills exactly that after 22 header sectors, and one byte more needs sector 1048576. Two
    // 2^30 files already reach 2^31 bytes. Starting at sector 100 costs 100 sectors, so the file
    // shrinks by as many, and starting at 101 pushes it over.
    struct Case {
        std::vector<int32_t> sizes;
        uint32_t start;
        bool ok;
    } cases[] = {
        {{fits}, 0, true},
        {{fits + 1}, 0, false},
        {{1 << 30, 1 << 30}, 0, false},
        {{fits - 2048 * 100}, 100, true},
        {{fits - 2048 * 100}, 101, false},
        {{-5}, 0, false},  // a size that went negative
    };
    for (const auto& c : cases) {
        FakeDriveBurner b;
        b.ClearAll();
        b.nwa = c.start;
        int i = 0;
        for (int32_t size : c.sizes) {
            std::string n = "F" + std::to_string(i++) + ".BIN";
            AddFile(b, b.FRoot, n, n, size);
        }
        SCOPED_TRACE(testing::Message() << c.sizes[0] << " from " << c.start);
        if (c.ok) {
            // Start 0 uses the image-file branch; any other start goes through the fake drive,
            // whose nwa becomes the start sector.
            ASSERT_TRUE(b.PrepareImage(c.start == 0, nullptr));
            EXPECT_EQ(b.FEndSector, 1048575);
        } else {
            EXPECT_THROW(b.PrepareImage(c.start == 0, nullptr), rt::Exception);
            EXPECT_EQ(b.FHeader.Size(), 0);
        }
    }
}

namespace {

// The order the sorts reach by their repeated passes.
void RepeatedSorts(TImageTables& t) {
    // The sort helpers take the last index, so n is DirCount - 1, and slot 0 holds the root.
    const int n = t.DirCount - 1;
    SortDirsByLevelName(t.ISODirOrder, n, false);
    SortDirsByParentName(t.ISODirOrder, n, false);
    SortDirsByLevelName(t.JolietDirOrder, n, true);
    SortDirsByParentName(t.JolietDirOrder, n, true);
    // A table is settled when neither the parent number nor the own number falls from one place to
    // the next.
    auto ordered = [&](TDEntry** table, int from) {
        for (int i = from + 1; i <= n; ++i)
            if (table[i]->Parent->Number < table[i - 1]->Parent->Number || table[i]->Number < table[i - 1]->Number)
                return false;
        return true;
    };
    // Replays the number and parent-number sorts until both tables settle, giving up after 100
    // rounds. The ISO check skips slot 0; the Joliet check does not.
    for (int round = 0; round < 100; ++round) {
        SortDirsByNumber(t.ISODirOrder, n);
        SortDirsByParentNumber(t.ISODirOrder, n);
        SortDirsByNumber(t.ISODirOrder, n);
        SortDirsByParentName(t.ISODirOrder, n, false);
        if (!ordered(t.ISODirOrder, 1)) continue;
        SortDirsByNumber(t.JolietDirOrder, n);
        SortDirsByParentNumber(t.JolietDirOrder, n);
        if (ordered(t.JolietDirOrder, 0)) return;
    }
    FAIL() << "the sorts did not settle";
}

struct RandomTree {
    std::vector<TDEntry*> dirs;
};

// Hangs each new folder under a random folder already made, so every parent exists before its
// children. Names are 1 to 40 letters, and one in five gets non-ASCII bytes appended. Attribute 16
// marks a folder, and one in seven folders and one in nine files also get bit 2.
RandomTree MakeRandomTree(TTarnelBurner& b, std::mt19937& rng, int dirCount, int fileCount) {
    RandomTree t;
    t.dirs.push_back(b.FRoot);
    std::uniform_int_distribution<int> len(1, 40);
    auto name = [&](bool upper) {
        std::string s;
        int n = len(rng);
        for (int i = 0; i < n; ++i) s += static_cast<char>((upper ? 'A' : 'a') + rng() % 26);
        if (rng() % 5 == 0) s += "\xC3\xA9\xE6\x97\xA5";  // é日
        return s;
    };
    std::set<std::pair<TDEntry*, std::string>> used;
    for (int i = 0; i < dirCount; ++i) {
        TDEntry* parent = t.dirs[rng() % t.dirs.size()];
        std::string n = name(true).substr(0, 13) + std::to_string(i);
        // A repeated short name under one parent is skipped rather than added twice.
        if (!used.insert({parent, n}).second) continue;
        t.dirs.push_back(AddDir(b, parent, n, name(false) + std::to_string(i), rng() % 7 == 0 ? 18 : 16));
    }
    for (int i = 0; i < fileCount; ++i) {
        TDEntry* dir = t.dirs[rng() % t.dirs.size()];
        std::string n = name(true).substr(0, 8) + "." + std::to_string(i);
        // One file in three is empty; the rest are under 70000 bytes, which is at most 35 sectors.
        int32_t size = static_cast<int32_t>(rng() % 3 == 0 ? 0 : rng() % 70000);
        AddFile(b, dir, n, name(false).substr(0, 60) + ".f" + std::to_string(i), size, "", rng() % 9 ? 32 : 34);
    }
    return t;
}

}  // namespace

// The fixed seed keeps the 12 random trees the same on every run, and every third round is ISO
// only.
TEST(LayoutProperty, SizesUsedEqualBytesWrittenAndOrderEqualsTheSorts) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 12; ++round) {
        TTarnelBurner b(nullptr);
        b.ClearAll();
        b.JolietFileSystem = round % 3 != 0;
        RandomTree tree = MakeRandomTree(b, rng, 1 + static_cast<int>(rng() % 120), static_cast<int>(rng() % 900));
        ASSERT_TRUE(b.PrepareImage(true, nullptr));
        SCOPED_TRACE(testing::Message() << "round " << round);
        // The header ends exactly where file data begins.
        EXPECT_EQ(b.FHeader.Size(), b.FFirstFilePos);

        // Every directory's records, written alone, take the size the layout gave them.
        TImageTables& t = ImageTables();
        std::vector<uint8_t> header(b.FHeader.Memory(), b.FHeader.Memory() + b.FHeader.Size());
        int64_t isoArea = 0, jolietArea = 0;
        for (int i = 0; i < t.DirCount; ++i) {
            TDEntry* d = t.DirEntries[i];
            // Each directory is rewritten alone into the cleared buffer to measure it. Its Offset,
            // in sectors from the directory area, must equal the bytes of all earlier directories
            // in DirEntries order.
            b.FHeader.Clear();
            b.WriteDirRecords(d, b.FDirAreaPos / 2048, b.FFirstFilePos / 2048);
            EXPECT_EQ(b.FHeader.Size(), d->Size);
            EXPECT_EQ(d->Offset * int64_t{2048}, isoArea);
            // ... and equal the bytes at their place in the header.
            EXPECT_EQ(0, std::memcmp(b.FHeader.Memory(), header.data() + b.FDirAreaPos + isoArea, d->Size));
            isoArea += d->Size;
            if (b.JolietFileSystem) {
                b.FHeader.Clear();
                b.WriteJolietDirRecords(d, b.FJolietDirAreaPos / 2048, b.FFirstFilePos / 2048);
                EXPECT_EQ(b.FHeader.Size(), d->JolietSize);
                EXPECT_EQ(d->JolietOffset * int64_t{2048}, jolietArea);
                jolietArea += d->JolietSize;
            }
        }
        EXPECT_EQ(isoArea, b.FDirAreaSize);
        EXPECT_EQ(jolietArea, b.FJolietDirAreaSize);
        // Both byte orders of each path table fill whole sectors of the size the layout counted.
        for (bool big : {false, true}) {
            b.FHeader.Clear();
            b.WritePathTable(b.FDirAreaPos / 2048, big);
            EXPECT_EQ(b.FHeader.Size(), SectorCount(b.FPathTableSize) * 2048);
            if (b.JolietFileSystem) {
                b.FHeader.Clear();
                b.WriteJolietPathTable(b.FJolietDirAreaPos / 2048, big);
                EXPECT_EQ(b.FHeader.Size(), SectorCount(b.FJolietPathTableSize) * 2048);
            }
        }
        // File extents follow the directories in creation order, files in list order.
        int32_t next = 0;
        for (int i = 0; i < t.DirCount; ++i)
            for (TFEntry* f = t.DirEntries[i]->Children; f; f = f->Next) {
                if (f->Attr & 16) {
                    EXPECT_EQ(f->Extent, f->SubDir->Offset);
                    EXPECT_EQ(f->JolietSize, f->SubDir->JolietSize);
                    continue;
                }
                EXPECT_EQ(f->JolietSize, f->Size);
                EXPECT_EQ(f->Extent, f->Size ? next : 0);
                EXPECT_EQ(f->JolietExtent, f->Extent);
                next += SectorCount(f->Size);
            }
        EXPECT_EQ(next, b.FFileSectors);
        EXPECT_EQ(b.FEndSector, b.FFirstFilePos / 2048 + next);

        // The numbers equal those of the repeated sorts.
        std::vector<TDEntry*> order(t.ISODirOrder, t.ISODirOrder + t.DirCount);
        std::vector<int> numbers;
        for (TDEntry* d : order) numbers.push_back(d->Number);
        for (int i = 0; i < t.DirCount; ++i) {
            EXPECT_EQ(t.JolietDirOrder[i], order[static_cast<size_t>(i)]);
            t.ISODirOrder[i] = t.JolietDirOrder[i] = t.DirEntries[i];
        }
        RepeatedSorts(t);
        for (int i = 0; i < t.DirCount; ++i) {
            EXPECT_EQ(t.ISODirOrder[i], order[static_cast<size_t>(i)]) << "place " << i;
            EXPECT_EQ(t.JolietDirOrder[i], order[static_cast<size_t>(i)]) << "place " << i;
            EXPECT_EQ(t.ISODirOrder[i]->Number, numbers[static_cast<size_t>(i)]);
        }
        (void)tree;
    }
}

// DirEntries order is root, x, y, z. Sorting by Name gives A (z), B (y), X (x), so x is renumbered
// 4; sorting by LongName a, b, c gives x, y, z. Sorting by parent and name puts z and x, under
// root number 1, before y, under x number 2, so y becomes 4. The number sorts leave that order
// unchanged.
TEST(SortFamily, KeysOrderPlacesOneToNAndRenumber) {
    TTarnelBurner b(nullptr);
    b.ClearAll();
    TDEntry* x = AddDir(b, b.FRoot, "X", "a");
    TDEntry* y = AddDir(b, x, "B", "b");
    TDEntry* z = AddDir(b, b.FRoot, "A", "c");
    TImageTables& t = ImageTables();
    SortDirsByLevelName(t.ISODirOrder, 3, false);  // levels all 0 but the root's
    EXPECT_EQ(std::vector<TDEntry*>(t.ISODirOrder, t.ISODirOrder + 4), (std::vector<TDEntry*>{b.FRoot, z, y, x}));
    EXPECT_EQ(x->Number, 4);
    SortDirsByLevelName(t.ISODirOrder, 3, true);
    EXPECT_EQ(std::vector<TDEntry*>(t.ISODirOrder, t.ISODirOrder + 4), (std::vector<TDEntry*>{b.FRoot, x, y, z}));
    SortDirsByParentName(t.ISODirOrder, 3, false);  // parents: x has 2, the others 1
    EXPECT_EQ(std::vector<TDEntry*>(t.ISODirOrder, t.ISODirOrder + 4), (std::vector<TDEntry*>{b.FRoot, z, x, y}));
    EXPECT_EQ(y->Number, 4);
    EXPECT_EQ(b.FRoot->Number, 1);
    SortDirsByNumber(t.ISODirOrder, 3);
    EXPECT_EQ(std::vector<TDEntry*>(t.ISODirOrder, t.ISODirOrder + 4), (std::vector<TDEntry*>{b.FRoot, z, x, y}));
    SortDirsByParentNumber(t.ISODirOrder, 3);
    EXPECT_EQ(std::vector<TDEntry*>(t.ISODirOrder, t.ISODirOrder + 4), (std::vector<TDEntry*>{b.FRoot, z, x, y}));
}

// xorriso cannot read an image whose last sector, on a 64 KiB boundary,
// holds directory records: without file data one zero sector ends the image.
TEST(Layout, AnImageWithoutFileDataEndsWithAZeroSector) {
    // Without data, the records of the root (21) and of D (22) are followed by zero sector 23, and
    // file data would start at 24, which is also the end. With a one-byte file, data starts at 23
    // and the image ends at 24.
    struct Case {
        bool withData;
        int32_t firstFile, end;
    } cases[] = {{false, 24, 24}, {true, 23, 24}};
    for (const auto& c : cases) {
        TTarnelBurner b(nullptr);
        b.ClearAll();
        AddDir(b, b.FRoot, "D", "d");
        AddFile(b, b.FRoot, "E.TXT", "e.txt", c.withData ? 1 : 0);
        ASSERT_TRUE(b.PrepareImage(true, nullptr));
        EXPECT_EQ(b.FDirAreaPos, 21 * 2048);
        EXPECT_EQ(b.FFirstFilePos, c.firstFile * 2048);
        EXPECT_EQ(b.FEndSector, c.end);
        EXPECT_EQ(b.FHeader.Size(), c.firstFile * 2048);
        // The volume space size in the primary descriptor equals the end in both cases.
        EXPECT_EQ(LE32(b.FHeader.Memory() + 16 * 2048 + 80), static_cast<uint32_t>(c.end));
        if (!c.withData) {
            const uint8_t* last = b.FHeader.Memory() + 23 * 2048;
            EXPECT_EQ(std::vector<uint8_t>(last, last + 2048), std::vector<uint8_t>(2048, 0));
        }
    }
}

// Two folders both named SAME under the root each get their own path table record, number and
// records. The root record is 8 + 1 id byte + 1 pad = 10 bytes and each SAME record is 8 + 4 = 12.
// Their extents sit at byte 2 of the records at 10 and 22, so at 12 and 24.
TEST(Layout, SiblingFoldersOfOneIsoNameAreBothListed) {
    TTarnelBurner b(nullptr);
    b.ClearAll();
    b.JolietFileSystem = true;
    TDEntry* one = AddDir(b, b.FRoot, "SAME", "same one");
    TDEntry* two = AddDir(b, b.FRoot, "SAME", "same two");
    AddFile(b, two, "F.TXT", "f.txt", 1);
    ASSERT_TRUE(b.PrepareImage(true, nullptr));
    EXPECT_EQ(b.FPathTableSize, 10 + 2 * 12);
    std::set<int> numbers{one->Number, two->Number};
    EXPECT_EQ(numbers, (std::set<int>{2, 3}));
    EXPECT_NE(one->Offset, two->Offset);
    const uint8_t* l = b.FHeader.Memory() + b.FPathTableLPos;
    std::set<uint32_t> extents{LE32(l + 12), LE32(l + 24)};
    EXPECT_EQ(extents, (std::set<uint32_t>{static_cast<uint32_t>(b.FDirAreaPos / 2048 + one->Offset),
                                           static_cast<uint32_t>(b.FDirAreaPos / 2048 + two->Offset)}));
}
