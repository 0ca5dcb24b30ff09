// The import of a previous session from discs in the simulated drive: the
// names, records and TOC replies as read, the import's outcomes, and discs
// that are damaged or crafted.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "ImportFixtures.h"
#include "runtime/DateTime.h"
#include "runtime/Exceptions.h"

using namespace import_test;

namespace {

std::vector<uint8_t> RecordOf(const std::vector<uint8_t>& identifier) {
    std::vector<uint8_t> r(289, 0);
    r[32] = uint8_t(identifier.size());
    std::copy(identifier.begin(), identifier.end(), r.begin() + 33);
    return r;
}

std::vector<uint8_t> Utf16Be(const std::u16string& s) {
    std::vector<uint8_t> b;
    for (char16_t u : s) b.insert(b.end(), {uint8_t(u >> 8), uint8_t(u)});
    return b;
}

TEST(JolietNameToAnsi, DecodesUtf16AndDropsTheVersion) {
    struct Case {
        std::vector<uint8_t> identifier;
        std::string name;
        size_t units;
    } cases[] = {
        {Utf16Be(u"a.txt;1"), "a.txt", 5},
        {Utf16Be(u"a.txt"), "a.txt", 5},
        {Utf16Be(u"readme.;1"), "readme.", 7},  // the dot before the version stays
        {Utf16Be(u"x~1.;1"), "x~1.", 4},
        {Utf16Be(u"dir."), "dir.", 4},
        {Utf16Be(u";1"), "", 0},
        {Utf16Be(u"caf\u00e9.txt;1"), "caf\xc3\xa9.txt", 8},
        {Utf16Be(u"\u65e5\u672c"), "\xe6\x97\xa5\xe6\x9c\xac", 2},
        {Utf16Be(u"\U0001F600.png;1"), "\xf0\x9f\x98\x80.png", 6},   // a surrogate pair
        {Utf16Be(std::u16string(u"x\xD83Dy")), "x_y", 3},             // an unpaired one
        {Utf16Be(std::u16string(u"x\xDE00")), "x_", 2},
        {Utf16Be(std::u16string(u"a\0b", 3)), "a_b", 3},
        {Utf16Be(u"a/b\\c\x01\x1f\x7f"), "a_b_c___", 8},
        {{0x00, 0x41, 0x00}, "A", 1},                                 // an odd length
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> r = RecordOf(c.identifier);
        size_t units = 99;
        EXPECT_EQ(JolietNameToAnsi(r.data(), &units), c.name) << c.name;
        EXPECT_EQ(units, c.units) << c.name;
    }
}

TEST(ReadDirRecord, ChecksEveryLengthAgainstTheSector) {
    std::vector<uint8_t> sector(kSector, 0);
    auto place = [&](int at, const Rec& r) {
        const auto b = RecordBytes(r);
        std::copy(b.begin(), b.end(), sector.begin() + at);
        return int(b.size());
    };
    TImportRecord r;
    // A record with a system use area is passed over whole.
    int len = place(0, {u"a.txt;1", 30, 5, 0, {121, 3, 4, 5, 6, 8}, 14});
    EXPECT_EQ(ReadDirRecord(sector.data(), 0, kSector, r), len);
    EXPECT_EQ(r.Name, "a.txt");
    EXPECT_EQ(r.Extent, 30u);
    EXPECT_EQ(r.Size, 5u);
    // One that ends exactly at the sector's end is read.
    const Rec end{u"end.bin;1", 31, 1, 0};
    const int last = int(kSector) - int(RecordBytes(end).size());
    place(last, end);
    EXPECT_EQ(ReadDirRecord(sector.data(), last, kSector, r), int(kSector));
    EXPECT_EQ(r.Name, "end.bin");
    // The directory's size ends the records before the sector does.
    EXPECT_EQ(ReadDirRecord(sector.data(), last, kSector - 1, r), 0);

    struct Case {
        const char* what;
        int offset;
        uint8_t length;
        uint8_t idLength;
    } cases[] = {
        {"a zero length byte", 100, 0, 10},
        {"a length shorter than its fields", 100, 40, 10},
        {"a length shorter than the fixed part", 100, 20, 0},
        {"a record past the sector's end", int(kSector) - 40, 60, 20},
        {"fewer than 34 bytes left", int(kSector) - 33, 33, 0},
        {"an offset outside the sector", -5, 40, 4},
    };
    for (const Case& c : cases) {
        std::fill(sector.begin(), sector.end(), 0);
        if (c.offset >= 0 && c.offset + 32 < int(kSector)) {
            sector[size_t(c.offset)] = c.length;
            sector[size_t(c.offset) + 32] = c.idLength;
        }
        EXPECT_EQ(ReadDirRecord(sector.data(), c.offset, kSector, r), 0) << c.what;
        EXPECT_TRUE(r.Name.empty()) << c.what;
    }
}

TEST(SessionFromTOC, TakesOnlyAReplyThatNamesTheTrackInsideTheDisc) {
    // Track 2 at 02:30:00 (block 11100), the lead-out at 10:00:00 (block 44850).
    const std::vector<uint8_t> good{0, 18, 1, 2, 0, 0x14, 2, 0, 0, 2, 30, 0, 0, 0x14, 0xAA, 0, 0, 10, 0, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        uint8_t track;
        bool ok;
        int32_t start, end;
    } cases[] = {
        {"a good reply", good, 2, true, 11100, 44850},
        {"another track than asked for", good, 1, false, 0, 0},
        {"a reply of 11 bytes", {good.begin(), good.begin() + 11}, 2, false, 0, 0},
        {"a data length without a descriptor", {0, 2, 1, 2, 0, 0x14, 2, 0, 0, 2, 30, 0}, 2, false, 0, 0},
        {"a start before block 0", {0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 1, 0}, 1, false, 0, 0},
        {"a start after the lead-out", {0, 18, 1, 2, 0, 0x14, 2, 0, 0, 20, 0, 0, 0, 0x14, 0xAA, 0, 0, 10, 0, 0},
         2, false, 0, 0},
        {"a reply cut before the lead-out", {0, 10, 1, 2, 0, 0x14, 2, 0, 0, 2, 30, 0}, 2, true, 11100,
         kMaxImportSector},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> reply = c.reply;
        reply.resize(254, 0);
        int32_t start = -1, end = -1;
        const int length = int(c.reply.size());
        EXPECT_EQ(SessionFromTOC(reply.data(), length, c.track, start, end), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(start, c.start) << c.what;
            EXPECT_EQ(end, c.end) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------
// ImportSession against prepared discs.

// Session 1 of a small disc: the root at 20 holds readme.;1, hid.txt;1
// (hidden) and Sub at 21, which holds inner.bin;1.
Image SmallDisc() {
    Image img(40);
    img.Descriptors(0, 20, 2048);
    img.Directory(20, {Dot(20, 2048), DotDot(20, 2048), {u"readme.;1", 30, 3000},
                       {u"hid.txt;1", 32, 2, 1}, {u"Sub", 21, 2048, 2}});
    img.Directory(21, {Dot(21, 2048), DotDot(20, 2048), {u"inner.bin;1", 33, 3}});
    return img;
}

struct Outcome {
    bool result = false;
    std::string error;  // the exception's text, empty when none
};

Outcome Import(TTarnelBurner& b, uint8_t session, TDEntry* dir = nullptr) {
    Outcome o;
    try {
        o.result = b.ImportSession(session, dir);
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    return o;
}

TEST(ImportSession, SessionZeroSendsNothing) {
    BurnerOnSim s;
    s.Insert(sim::Disc::WithData(sim::profile::kCdR, SmallDisc().Bytes(), false));
    s.drive.ClearRecord();
    EXPECT_FALSE(s.burner->ImportSession(0, nullptr));
    EXPECT_TRUE(s.drive.Record().empty());
    EXPECT_EQ(s.burner->FileCount(), 0);
    EXPECT_EQ(s.burner->FImportSession, 0);
    // 255 on a disc without a complete session: the query fails, which is 0.
    s.Insert(sim::Disc::Blank(sim::profile::kCdR));
    EXPECT_FALSE(s.burner->ImportSession(255, nullptr));
    ASSERT_EQ(s.drive.Record().size(), 1u);
    EXPECT_EQ(s.drive.Record()[0].cdb[2] & 0x0F, 1);
}

TEST(ImportSession, AddsTheJolietTreeWithStoredExtents) {
    BurnerOnSim s;
    s.Insert(sim::Disc::WithData(sim::profile::kCdR, SmallDisc().Bytes(), false));
    TTarnelBurner& b = *s.burner;
    int events = 0;
    b.OnAddFile = [&](rt::TObject*, const std::string& path, std::string&, std::string&, rt::TDateTime&,
                      int32_t, int64_t, bool&) {
        EXPECT_EQ(path, "");
        ++events;
    };
    ASSERT_EQ(Import(b, 1).error, "");
    EXPECT_EQ(events, 3);
    EXPECT_EQ(LongNames(b.FRoot), (std::vector<std::string>{"hid.txt", "readme.", "Sub"}));
    TFEntry* readme = Entry(b.FRoot, "readme.");
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(readme->Name, "README.");
    EXPECT_TRUE(readme->Imported);
    EXPECT_EQ(readme->Extent, 30);
    EXPECT_EQ(readme->JolietExtent, 30);
    EXPECT_EQ(readme->Size, 3000);
    EXPECT_EQ(readme->SourcePath, "");
    EXPECT_EQ(readme->Date, rt::EncodeDate(2021, 3, 4) + rt::EncodeTime(5, 6, 8, 0));
    EXPECT_EQ(Entry(b.FRoot, "hid.txt")->Attr, w32::faHidden);
    TFEntry* sub = Entry(b.FRoot, "Sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(sub->Imported);
    EXPECT_EQ(sub->Attr, w32::faDirectory);
    ASSERT_NE(sub->SubDir, nullptr);
    EXPECT_EQ(sub->SubDir, b.FindDir("\\Sub"));
    TFEntry* inner = Entry(sub->SubDir, "inner.bin");
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->Imported);
    EXPECT_EQ(inner->Extent, 33);
    EXPECT_EQ(b.FTotalFileBytes, 2 * 2048 + 2048 + 2048);
}

TEST(ImportSession, MeetsTheTreesEntriesByTheirStoredNames) {
    BurnerOnSim s;
    s.Insert(sim::Disc::WithData(sim::profile::kCdR, SmallDisc().Bytes(), false));
    TTarnelBurner& b = *s.burner;
    for (bool replace : {false, true}) {
        b.ClearAll();
        b.ReplaceFile = replace;
        // A new readme. and a folder Sub of the program: readme.;1 on the
        // disc is the same file. A folder hid.txt is not the disc's file
        // hid.txt;1, which keeps its name: the folder takes another.
        w32::TSearchRec sr;
        sr.Name = "readme.";
        sr.Size = 7;
        b.AddFileEntry(b.FRoot, sr, "/new/readme", 0);
        b.MakeDir(b.FRoot, "Sub", w32::faDirectory);
        b.MakeDir(b.FRoot, "hid.txt", w32::faDirectory);
        ASSERT_EQ(Import(b, 1).error, "");
        // Replaced, the entry takes the disc's place; kept, its own.
        const std::string readme = "readme.";
        // In ISO order: the folder keeps HID.TXT, the disc's file takes HID~1.TXT.
        EXPECT_EQ(LongNames(b.FRoot), (std::vector<std::string>{"hid~1.txt", "hid.txt", readme, "Sub"}))
            << replace;
        ASSERT_NE(Entry(b.FRoot, "hid~1.txt"), nullptr);
        EXPECT_NE(Entry(b.FRoot, "hid~1.txt")->SubDir, nullptr);
        ASSERT_NE(Entry(b.FRoot, "hid.txt"), nullptr) << replace;
        EXPECT_TRUE(Entry(b.FRoot, "hid.txt")->Imported);
        EXPECT_EQ(Entry(b.FRoot, "hid.txt")->Extent, 32);
        ASSERT_NE(Entry(b.FRoot, readme), nullptr) << replace;
        EXPECT_EQ(Entry(b.FRoot, readme)->Name, "README.");
        EXPECT_EQ(Entry(b.FRoot, readme)->Imported, replace);
        EXPECT_EQ(Entry(b.FRoot, readme)->Size, replace ? 3000 : 7);
        EXPECT_EQ(b.DirCount(), 2);
        EXPECT_NE(Entry(b.FindDir("\\Sub"), "inner.bin"), nullptr);
    }
}

// Identifiers as written, compared as the readers do: the ISO name without a
// final '.', the Joliet name's UTF-16 units without final dots.
void ExpectApartAsWritten(const TDEntry* d, const std::string& what) {
    std::set<std::string> iso;
    std::set<std::u16string> joliet;
    for (const TFEntry* f = d->Children; f; f = f->Next) {
        std::string n = f->Name;
        if (!n.empty() && n.back() == '.') n.pop_back();
        EXPECT_TRUE(iso.insert(n).second) << what << ": ISO name " << f->Name;
        std::u16string u = DecodeLongName(f->LongName);
        while (!u.empty() && u.back() == u'.') u.pop_back();
        EXPECT_TRUE(joliet.insert(u).second) << what << ": Joliet name " << f->LongName;
        if (f->SubDir) ExpectApartAsWritten(f->SubDir, what + ", in " + f->LongName);
    }
}

// Tree entries beside disc entries that they don't stand for: both stay,
// apart in both trees, the disc's under its own name, whatever ReplaceFile.
TEST(ImportSession, TreeEntriesThatAreNotTheDiscsStayBesideThemApartInBothTrees) {
    Image justX(40);
    justX.Descriptors(0, 20, 2048);
    justX.Directory(20, {Dot(20, 2048), DotDot(20, 2048), {u"x;1", 30, 3000}});
    struct Case {
        const char* what;
        Image disc;
        std::string name;  // of the tree's entry, added before the import
        bool folder;
        int entries;       // in the root afterwards
        std::string discName;
    } cases[] = {
        {"a folder hid.txt beside the disc's file", SmallDisc(), "hid.txt", true, 4, "hid.txt"},
        {"a file Sub beside the disc's folder", SmallDisc(), "Sub", false, 4, "Sub"},
        {"a new x. beside the disc's x", justX, "x.", false, 2, "x"},
    };
    for (Case& c : cases) {
        for (bool replace : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (replace ? ", replacing" : ""));
            BurnerOnSim s;
            s.Insert(sim::Disc::WithData(sim::profile::kCdR, c.disc.Bytes(), false));
            TTarnelBurner& b = *s.burner;
            b.ReplaceFile = replace;
            if (c.folder) {
                b.MakeDir(b.FRoot, c.name, w32::faDirectory);
            } else {
                w32::TSearchRec sr;
                sr.Name = c.name;
                sr.Size = 7;
                ASSERT_TRUE(b.AddFileEntry(b.FRoot, sr, "/new/" + c.name, 0));
            }
            ASSERT_EQ(Import(b, 1).error, "");
            EXPECT_EQ(int(LongNames(b.FRoot).size()), c.entries);
            ExpectApartAsWritten(b.FRoot, c.what);
            TFEntry* disc = Entry(b.FRoot, c.discName);
            ASSERT_NE(disc, nullptr);
            EXPECT_EQ(disc->SourcePath, "");
            bool tree = false;
            for (const TFEntry* f = b.FRoot->Children; f; f = f->Next)
                tree = tree || (c.folder ? f->SubDir && f != disc : f->SourcePath == "/new/" + c.name);
            EXPECT_TRUE(tree);
        }
    }
}

// The tree's limit ends an import part-way: the entries that made way for
// the disc's names are back in the tree under names of their own.
TEST(ImportSession, AnImportEndedByTheLimitLeavesNoTwoEntriesOneName) {
    BurnerOnSim s;
    s.Insert(sim::Disc::WithData(sim::profile::kCdR, SmallDisc().Bytes(), false));
    TTarnelBurner& b = *s.burner;
    b.MakeDir(b.FRoot, "hid.txt", w32::faDirectory);
    TDEntry* fill = b.MakeDir(b.FRoot, "fill", w32::faDirectory);
    // Room for readme.;1 and hid.txt;1, not for the folder Sub.
    for (int i = 0; b.FileCount() < kMaxFileEntries - 2; ++i) {
        w32::TSearchRec sr;
        sr.Name = "f" + std::to_string(i);
        sr.Size = 1;
        ASSERT_TRUE(b.AddFileEntry(fill, sr, "/src/" + sr.Name, 0));
    }
    EXPECT_EQ(Import(b, 1).error, "Maximum files can be 65535");
    ExpectApartAsWritten(b.FRoot, "after the limit");
    ASSERT_NE(b.FindDir("\\hid.txt"), nullptr);
    TFEntry* folder = Entry(b.FRoot, b.FindDir("\\hid.txt")->LongName);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(b.FindEntry(b.FRoot, folder->LongName), folder);
}

// A name that the OnAddFile handler gives a disc file which replaces a tree
// entry is the entry's name.
TEST(ImportSession, AHandlersNameForAReplacingDiscFileIsTaken) {
    BurnerOnSim s;
    s.Insert(sim::Disc::WithData(sim::profile::kCdR, SmallDisc().Bytes(), false));
    TTarnelBurner& b = *s.burner;
    b.ReplaceFile = true;
    w32::TSearchRec sr;
    sr.Name = "readme.";
    sr.Size = 7;
    b.AddFileEntry(b.FRoot, sr, "/new/readme", 0);
    b.OnAddFile = [&](rt::TObject*, const std::string& path, std::string& l, std::string&, rt::TDateTime&,
                      int32_t, int64_t, bool&) {
        if (path.empty() && l == "readme.") l = "renamed.txt";
    };
    ASSERT_EQ(Import(b, 1).error, "");
    TFEntry* e = Entry(b.FRoot, "renamed.txt");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Size, 3000);
    EXPECT_EQ(Entry(b.FRoot, "readme."), nullptr);
    ExpectApartAsWritten(b.FRoot, "renamed");
}

// The names this system writes: the tree's names for sources, in one folder.
std::vector<std::string> WrittenNames(const std::vector<std::string>& sources) {
    TTarnelBurner b(nullptr);
    for (const std::string& name : sources) {
        w32::TSearchRec sr;
        sr.Name = name;
        sr.Size = 1;
        b.AddFileEntry(b.FRoot, sr, "/w/" + name, 0);
    }
    std::map<std::string, std::string> bySource;
    for (const TFEntry* f = b.FRoot->Children; f; f = f->Next) bySource[f->SourcePath] = f->LongName;
    std::vector<std::string> out;
    for (const std::string& name : sources) out.push_back(bySource.at("/w/" + name));
    return out;
}

// A disc folder whose names only look like the ones this system writes for
// the tree's entries: each tree entry is the disc entry that its names
// prove, else it lands beside the disc's, and no file of either side is
// lost or doubled. Files are counted, not names: a disc file by its extent,
// a tree file by its source; a folder holds one file of its side.
TEST(ImportSession, NamesThatOnlyLookLikeOursLoseNoFile) {
    struct Item {
        std::string name;  // UTF-8 as a disc reads it; a tree name as it came
        bool folder = false;
    };
    struct Case {
        std::string what;
        std::vector<Item> disc, tree;
        std::map<std::string, std::string> meets;  // tree name -> the disc name it is
    };
    // A name of 76 units and its cut forms: with its own tail, with a
    // counter, and with an all-digit tail of a hash that reads as a counter.
    const std::string cut = std::string(60, 'c') + "-part-008034.txt";
    const std::string own = WrittenNames({cut}).front();
    const std::string counted = FitLongName(cut, "~1");
    const std::string digits = FitLongName(cut, "~50991");
    const std::string cafe = "caf\xC3\xA9.txt", cafeLatin1 = "caf\xE9.txt";
    const std::vector<Case> cases = {
        {"a tail without the name it was made for", {{"a~1.txt"}}, {{"a.txt"}}, {}},
        {"a folder's tail without the name", {{"foo~1"}}, {{"foo"}}, {}},
        {"folders docs~1 and docs", {{"docs~1", true}}, {{"docs", true}}, {}},
        {"x~1. and x~2. beside x, for x.", {{"x"}, {"x~1."}, {"x~2."}}, {{"x."}}, {}},
        {"a cut name's tail of digits", {{digits}}, {{cut}}, {}},
        {"two cut names whose tails met", {{own}, {counted}}, {{cut}}, {}},
        {"Latin-1 beside both spellings", {{cafe}, {"caf\xC3\xA9~1.txt"}}, {{cafeLatin1}}, {}},
        {"both spellings again", {{cafe}, {"caf\xC3\xA9~1.txt"}}, {{cafeLatin1}, {cafe}},
         {{cafe, cafe}, {cafeLatin1, "caf\xC3\xA9~1.txt"}}},
        {"x and x. of another writer", {{"x"}, {"x."}}, {{"x"}, {"x."}}, {{"x", "x"}, {"x.", "x."}}},
        {"a file and a folder of one tailed stem", {{"a_1."}, {"a_1~1", true}, {"a_1~2"}},
         {{"a;1"}, {"a;1", true}}, {{"a;1", "a_1~2"}, {"a;1/", "a_1~1"}}},
        // A counter ~N is written only while ~1 to ~N-1 are taken.
        {"x~2. without x~1. beside x, for x.", {{"x"}, {"x~2."}}, {{"x."}}, {}},
        {"a folder x~2. without x~1. beside a file x, for a folder x.", {{"x"}, {"x~2.", true}},
         {{"x.", true}}, {}},
        // Either source could be the counter.
        {"a folder a_1 and a file a_1~1, for a;1 and a\\1", {{"a_1", true}, {"a_1~1"}}, {{"a;1"}, {"a\\1"}}, {}},
        {"a folder a_1 and a file a_1~1, for a\\1 and a;1", {{"a_1", true}, {"a_1~1"}}, {{"a\\1"}, {"a;1"}}, {}},
        // The cut name is both its source's and the file named as it.
        {"a cut name, for its source and a file named as the cut", {{own}}, {{cut}, {own}}, {}},
        {"a cut name, for a file named as the cut and its source", {{own}}, {{own}, {cut}}, {}},
        // The folder bar~1 is no file: the file bar is the disc's bar~1.
        {"a folder bar and a file bar~1, for folders bar and bar~1 and a file bar", {{"bar", true}, {"bar~1"}},
         {{"bar", true}, {"bar"}, {"bar~1", true}}, {{"bar/", "bar"}, {"bar", "bar~1"}}},
    };
    for (const Case& c : cases) {
        for (bool replace : {false, true}) {
            SCOPED_TRACE(c.what + (replace ? ", ReplaceFile on" : ", ReplaceFile off"));
            // The disc: the root at 20, a folder's records at 21 on, file data from 100 on.
            Image img(300);
            img.Descriptors(0, 20, 2048);
            std::vector<Rec> root{Dot(20, 2048), DotDot(20, 2048)};
            std::map<uint32_t, std::string> discFiles;  // extent -> the disc name it belongs to
            uint32_t dirAt = 21, dataAt = 100;
            for (const Item& d : c.disc) {
                const std::u16string name = DecodeLongName(d.name);
                if (d.folder) {
                    img.Directory(dirAt, {Dot(dirAt, 2048), DotDot(20, 2048), {u"in.bin;1", dataAt, 1}});
                    root.push_back({name, dirAt++, 2048, 2});
                } else {
                    root.push_back({name + u";1", dataAt, 1});
                }
                discFiles[dataAt++] = d.name;
            }
            img.Directory(20, root);
            BurnerOnSim s;
            s.Insert(sim::Disc::WithData(sim::profile::kCdR, img.Bytes(), false));
            TTarnelBurner& b = *s.burner;
            b.ReplaceFile = replace;
            std::map<std::string, std::string> treeFiles;  // source -> the tree name it belongs to
            for (const Item& t : c.tree) {
                const std::string key = t.name + (t.folder ? "/" : "");
                TDEntry* into = t.folder ? b.MakeDir(b.FRoot, t.name, w32::faDirectory) : b.FRoot;
                w32::TSearchRec sr;
                sr.Name = t.folder ? "in.txt" : t.name;
                sr.Size = 7;
                const std::string source = "/new/" + std::to_string(treeFiles.size());
                ASSERT_TRUE(b.AddFileEntry(into, sr, source, 0));
                treeFiles[source] = key;
            }
            ASSERT_EQ(Import(b, 1).error, "");
            ExpectApartAsWritten(b.FRoot, c.what);

            // A disc file of a root file met is there only with ReplaceFile,
            // the tree's file only without; a folder met holds both files.
            std::set<std::string> metDisc, metTree;
            for (const auto& [tree, disc] : c.meets) {
                metTree.insert(tree);
                metDisc.insert(disc);
            }
            auto folder = [](const std::vector<Item>& side, const std::string& name) {
                return std::any_of(side.begin(), side.end(), [&](const Item& i) { return i.folder && i.name == name; });
            };
            std::map<int32_t, int> extents;
            std::map<std::string, int> sources;
            std::function<void(const TDEntry*)> count = [&](const TDEntry* d) {
                for (const TFEntry* f = d->Children; f; f = f->Next) {
                    if (f->SubDir) count(f->SubDir);
                    else if (f->Imported) ++extents[f->Extent];
                    else ++sources[f->SourcePath];
                }
            };
            count(b.FRoot);
            for (const auto& [extent, name] : discFiles) {
                const bool dropped = metDisc.count(name) && !folder(c.disc, name) && !replace;
                EXPECT_EQ(extents[int32_t(extent)], dropped ? 0 : 1) << "the disc's " << name;
            }
            for (const auto& [source, name] : treeFiles) {
                const bool dropped = metTree.count(name) && name.back() != '/' && replace;
                EXPECT_EQ(sources[source], dropped ? 0 : 1) << "the tree's " << name;
            }
            int folders = 0;
            for (const auto* side : {&c.disc, &c.tree})
                for (const Item& i : *side) folders += i.folder;
            for (const auto& [tree, disc] : c.meets) folders -= tree.back() == '/';
            EXPECT_EQ(b.DirCount(), folders);
        }
    }
}

// Folders as big as the tree takes come in whole: cut names of one stem,
// new ones beside a disc's, and a folder of longest names.
TEST(ImportSession, BigFoldersComeInWhole) {
    auto partName = [](int i) {
        char tail[32];
        std::snprintf(tail, sizeof tail, "-part-%06d.txt", i);
        return std::string(60, 'c') + tail;  // 76 units: cut to 64
    };
    std::vector<std::string> old, fresh;
    for (int i = 0; i < 4000; ++i) old.push_back(partName(2 * i));
    for (int i = 0; i < 4000; ++i) fresh.push_back(partName(2 * i + 1));
    std::vector<std::string> longest;
    for (int i = 0; i < 16000; ++i) {
        const std::string n = std::to_string(100000 + i);
        longest.push_back(std::string(64 - n.size() - 4, 'n') + n + ".bin");  // 64 units
    }
    // Spelling i of one 16-letter name: letter j a capital where bit j of i is set.
    std::vector<std::string> spellings, evenSpellings, oddSpellings;
    for (int i = 0; i < 16000; ++i) {
        std::string n = "abcdefghijklmnop";
        for (int j = 0; j < 16; ++j)
            if (i >> j & 1) n[j] = char(n[j] - 'a' + 'A');
        spellings.push_back(n);
        (i % 2 ? oddSpellings : evenSpellings).push_back(n);
    }
    const std::vector<std::string> evenFolders(evenSpellings.begin(), evenSpellings.begin() + 4000),
        oddFolders(oddSpellings.begin(), oddSpellings.begin() + 4000);
    struct Case {
        const char* what;
        std::vector<std::string> disc;  // names as the disc holds them
        std::vector<std::string> tree;  // sources added before the import
        bool folders = false;           // empty folders, else files
    } cases[] = {
        {"4,000 new cut names beside 4,000 of the disc", WrittenNames(old), fresh},
        {"16,000 names of 64 units", longest, {}},
        {"16,000 spellings of one name", spellings, {}},
        {"8,000 spellings of one name beside 8,000 others of the disc", evenSpellings, oddSpellings},
        {"4,000 folders of spellings of one name beside 4,000 others of the disc", evenFolders, oddFolders, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img(40);
        // The records span what they span whatever size "." and ".." give.
        auto layout = [&](uint32_t size) {
            std::vector<Rec> root{Dot(20, size), DotDot(20, size)};
            for (const std::string& name : c.disc)
                root.push_back(c.folders ? Rec{DecodeLongName(name), 0, 0, 2} : Rec{DecodeLongName(name) + u";1", 30, 1});
            return img.Directory(20, root);
        };
        img.Descriptors(0, 20, layout(layout(0)));
        BurnerOnSim s;
        s.Insert(sim::Disc::WithData(sim::profile::kCdR, img.Bytes(), false));
        TTarnelBurner& b = *s.burner;
        for (const std::string& name : c.tree) {
            w32::TSearchRec sr;
            sr.Name = name;
            if (c.folders) {
                sr.Attr = w32::faDirectory;
                ASSERT_NE(b.AddDirEntry(b.FRoot, sr), nullptr);
                continue;
            }
            sr.Size = 7;
            ASSERT_TRUE(b.AddFileEntry(b.FRoot, sr, "/new/" + name, 0));
        }
        ASSERT_EQ(Import(b, 1).error, "");
        EXPECT_EQ(b.FileCount(), int(c.disc.size() + c.tree.size()));
        EXPECT_EQ(b.DirCount(), c.folders ? int(c.disc.size() + c.tree.size()) : 0);
        int imported = 0;
        for (const TFEntry* f = b.FRoot->Children; f; f = f->Next) imported += f->Imported;
        EXPECT_EQ(imported, c.folders ? 0 : int(c.disc.size()));
        EXPECT_TRUE(s.log.lines.empty()) << s.log.lines.front();
        // Each keeps the name it came with.
        const std::vector<std::string> names = LongNames(b.FRoot);
        const std::set<std::string> landed(names.begin(), names.end());
        for (const std::string& name : c.disc) EXPECT_EQ(landed.count(name), 1u) << name;
        for (const std::string& name : WrittenNames(c.tree)) EXPECT_EQ(landed.count(name), 1u) << name;
    }
}

TEST(ImportSession, Session255ReadsTheLastCompleteSession) {
    Image one(40), two(40);
    one.Descriptors(0, 20, 2048);
    one.Directory(20, {Dot(20, 2048), DotDot(20, 2048), {u"old.txt;1", 30, 1}});
    const uint32_t start = 11400 + 40;
    two.Descriptors(0, start + 20, 2048);
    two.Directory(20, {Dot(start + 20, 2048), DotDot(start + 20, 2048), {u"old.txt;1", 30, 1},
                       {u"new.txt;1", start + 30, 1}});
    BurnerOnSim s;
    s.Insert(sim::Disc::WithSessions(sim::profile::kCdR, {{0, one.Bytes()}, {start, two.Bytes()}}));
    s.drive.ClearRecord();
    ASSERT_EQ(Import(*s.burner, 255).error, "");
    std::vector<uint8_t> tracks;
    for (const sim::Exchange& x : s.drive.Record())
        if (x.Opcode() == 0x43 && (x.cdb[2] & 0x0F) == 0) tracks.push_back(x.cdb[6]);
    EXPECT_EQ(tracks, std::vector<uint8_t>{2});
    EXPECT_EQ(LongNames(s.burner->FRoot), (std::vector<std::string>{"new.txt", "old.txt"}));
    EXPECT_EQ(Entry(s.burner->FRoot, "new.txt")->Extent, int32_t(start + 30));
    // Into a directory of the tree.
    s.burner->ClearAll();
    TDEntry* into = s.burner->MakeDir(s.burner->FRoot, "prev", w32::faDirectory);
    ASSERT_EQ(Import(*s.burner, 1, into).error, "");
    EXPECT_EQ(LongNames(into), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(LongNames(s.burner->FRoot), std::vector<std::string>{"prev"});
}

// Outcomes that end the import or find nothing, on one disc each.
TEST(ImportSession, OutcomesOfDiscsWithoutATreeToImport) {
    const std::string longName(65, 'n');
    struct Case {
        const char* what;
        std::function<sim::Disc()> disc;
        bool result;
        std::string error;
        int files;  // entries in the tree afterwards
    } cases[] = {
        {"a primary descriptor and the terminator",
         [] {
             Image img(40);
             img.Descriptors(0, 0, 0, false);
             return sim::Disc::WithData(sim::profile::kCdR, img.Bytes(), false);
         },
         false, "", 0},
        {"a supplementary descriptor that is not Joliet's, then the terminator",
         [] {
             Image img(40);
             img.Descriptors(0, 20, 2048);
             std::memcpy(img.Sector(17) + 88, "\0\0\0", 3);
             img.Directory(20, {Dot(20, 2048), DotDot(20, 2048), {u"a.txt;1", 30, 1}});
             return sim::Disc::WithData(sim::profile::kCdR, img.Bytes(), false);
         },
         false, "", 0},
        {"no complete session", [] { return sim::Disc::Blank(sim::profile::kCdR); }, false,
         "Error importing session 1", 0},
        {"no descriptor in the 22 sectors",
         [] { return sim::Disc::WithData(sim::profile::kCdR, std::vector<uint8_t>(60 * kSector, 0), false); },
         false, "Error importing session 1 (ISO Image not found)", 0},
        {"a session too short to hold descriptors",
         [] { return sim::Disc::WithData(sim::profile::kCdR, std::vector<uint8_t>(10 * kSector, 0), false); },
         false, "Error importing session 1 (ISO Image not found)", 0},
        {"a name of 65 characters after one that was added",
         [&] {
             Image img(40);
             img.Descriptors(0, 20, 2048);
             img.Directory(20, {Dot(20, 2048), DotDot(20, 2048), {u"a.txt;1", 30, 1},
                                {std::u16string(65, u'n') + u";1", 30, 1}});
             return sim::Disc::WithData(sim::profile::kCdR, img.Bytes(), false);
         },
         false, "Error importing session File Name length exceeds 64\n\r" + longName, 1},
        {"a recording date that is no date",
         [] {
             Image img(40);
             img.Descriptors(0, 20, 2048);
             img.Directory(20, {Dot(20, 2048), DotDot(20, 2048), {u"bad.txt;1", 30, 1, 0, {121, 0, 4, 5, 6, 8}}});
             return sim::Disc::WithData(sim::profile::kCdR, img.Bytes(), false);
         },
         false, "Invalid argument to date encode", 0},
    };
    for (const Case& c : cases) {
        BurnerOnSim s;
        s.Insert(c.disc());
        const Outcome o = Import(*s.burner, 1);
        EXPECT_EQ(o.error, c.error) << c.what;
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(s.burner->FileCount(), c.files) << c.what;
    }
}

TEST(ImportSession, NamesOfSixtyFourCharactersAndRecordsOverTwoSectors) {
    Image img(40);
    img.Descriptors(0, 20, 4096);
    std::vector<Rec> records{Dot(20, 4096), DotDot(20, 4096)};
    std::set<std::string> expected;
    // 64 characters besides the version, as this tree writes its longest names.
    records.push_back({std::u16string(64, u'x') + u";1", 30, 1});
    expected.insert(std::string(64, 'x'));
    records.push_back({std::u16string(64, u'D'), 22, 2048, 2});
    expected.insert(std::string(64, 'D'));
    for (int i = 0; i < 40; ++i) {
        const std::string name = "file" + std::to_string(100 + i) + ".dat";
        records.push_back({std::u16string(name.begin(), name.end()) + u";1", 31, 1});
        expected.insert(name);
    }
    EXPECT_EQ(img.Directory(20, records), 4096u);
    img.Directory(22, {Dot(22, 2048), DotDot(20, 4096)});
    BurnerOnSim s;
    s.Insert(sim::Disc::WithData(sim::profile::kCdR, img.Bytes(), false));
    ASSERT_EQ(Import(*s.burner, 1).error, "");
    const std::vector<std::string> names = LongNames(s.burner->FRoot);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), expected.size());
}

// A READ(10) handler serving a disc image, failing the blocks in bad.
void ServeWithBadBlocks(sim::MmcDrive& drive, std::vector<uint8_t> image, std::set<uint32_t> bad) {
    drive.SetHandler(0x28, [image = std::move(image), bad = std::move(bad)](const sim::Request& r) {
        sim::Result res;
        const uint32_t lba = uint32_t(r.cdb[2]) << 24 | uint32_t(r.cdb[3]) << 16 | uint32_t(r.cdb[4]) << 8 | r.cdb[5];
        if (bad.count(lba) || (size_t(lba) + 1) * kSector > image.size() || r.length < kSector) {
            res.status = sim::kStatusCheckCondition;
            res.sense = sim::FixedSense(sim::kSenseMediumError, 0x11, 0x00);
            return res;
        }
        std::memcpy(r.data, image.data() + size_t(lba) * kSector, kSector);
        res.transferred = kSector;
        return res;
    });
}

TEST(ImportSession, AnUnreadableDirectorySectorEndsOnlyThatDirectory) {
    Image img(60);
    img.Descriptors(0, 20, 2048);
    img.Directory(20, {Dot(20, 2048), DotDot(20, 2048), {u"A", 21, 4096, 2}, {u"B", 25, 2048, 2},
                       {u"z.txt;1", 40, 1}});
    std::vector<Rec> a{Dot(21, 4096), DotDot(20, 2048)};
    for (int i = 0; i < 60; ++i) a.push_back({u"a" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                                  std::u16string(1, char16_t(u'0' + i / 26)) + u".txt;1", 41, 1});
    img.Directory(21, a);
    img.Directory(25, {Dot(25, 2048), DotDot(20, 2048), {u"b.txt;1", 42, 1}});
    BurnerOnSim s;
    s.Insert(sim::Disc::WithData(sim::profile::kCdR, img.Bytes(), false));
    ServeWithBadBlocks(s.drive, img.Bytes(), {22});
    ASSERT_EQ(Import(*s.burner, 1).error, "");
    TTarnelBurner& b = *s.burner;
    EXPECT_EQ(LongNames(b.FRoot), (std::vector<std::string>{"A", "B", "z.txt"}));
    const size_t inFirstSector = (2048 - 68) / 52;  // records of 52 bytes
    EXPECT_EQ(LongNames(b.FindDir("\\A")).size(), inFirstSector);
    EXPECT_EQ(LongNames(b.FindDir("\\B")), std::vector<std::string>{"b.txt"});
}

// Crafted records: each is dropped, cut short or read once, and the rest of
// the disc still comes in.
TEST(ImportSession, CraftedRecordsAreDroppedOrReadOnce) {
    Image img(60);
    img.Descriptors(0, 20, 4096);
    std::vector<Rec> root{Dot(20, 4096), DotDot(20, 4096),
                          {u"self", 20, 4096, 2},            // names the root again
                          {u"loop", 23, 2048, 2},            // holds a record naming itself
                          {u"huge", 24, 0x7FFFFFFF, 2},      // a size far past the disc
                          {u"nowhere.bin;1", 0, 100},        // data at extent 0
                          {u"past.bin;1", 59, 4097},         // data past the disc's end
                          {u"big.bin;1", 30, 0xFFFFFFF0u},   // 4 GiB
                          {u"empty.txt;1", 0, 0},            // an empty file, no extent
                          {u"", 30, 1},                      // an empty name
                          {u".", 30, 1}, {u"..", 30, 1},
                          {u"ok.txt;1", 30, 5}};
    img.Directory(20, root);
    // The record of the second sector that runs past its end is the last one read there.
    uint8_t* second = img.Sector(21);
    const auto tail = RecordBytes({u"torn.txt;1", 30, 1});
    std::memcpy(second + 2048 - 20, tail.data(), 20);
    second[2048 - 20] = uint8_t(tail.size());
    img.Directory(23, {Dot(23, 2048), DotDot(20, 4096), {u"again", 23, 2048, 2}, {u"in.txt;1", 31, 1}});
    img.Directory(24, {Dot(24, 2048), DotDot(20, 4096), {u"h.txt;1", 32, 1}});
    BurnerOnSim s;
    s.Insert(sim::Disc::WithData(sim::profile::kCdR, img.Bytes(), false));
    s.drive.ClearRecord();
    ASSERT_EQ(Import(*s.burner, 1).error, "");
    TTarnelBurner& b = *s.burner;
    EXPECT_EQ(LongNames(b.FRoot),
              (std::vector<std::string>{"empty.txt", "huge", "loop", "ok.txt", "self"}));
    EXPECT_FALSE(Entry(b.FRoot, "empty.txt")->Imported);
    EXPECT_EQ(LongNames(b.FindDir("\\loop")), (std::vector<std::string>{"again", "in.txt"}));
    EXPECT_EQ(b.FindDir("\\loop\\again")->Children, nullptr);
    EXPECT_EQ(b.FindDir("\\self")->Children, nullptr);
    EXPECT_EQ(LongNames(b.FindDir("\\huge")), std::vector<std::string>{"h.txt"});
    std::map<uint32_t, int> reads;
    for (const sim::Exchange& x : s.drive.Record())
        if (x.Opcode() == 0x28)
            ++reads[uint32_t(x.cdb[2]) << 24 | uint32_t(x.cdb[3]) << 16 | uint32_t(x.cdb[4]) << 8 | x.cdb[5]];
    for (auto [lba, n] : reads) EXPECT_EQ(n, 1) << "block " << lba;
    EXPECT_EQ(std::count(s.log.lines.begin(), s.log.lines.end(),
                         ">>> SKIPPED \\nowhere.bin: its data is not on the disc"), 1);
    EXPECT_EQ(std::count(s.log.lines.begin(), s.log.lines.end(),
                         ">>> SKIPPED the records of \\huge after 36 of their 1048576 sectors: the rest is not on "
                         "the disc"),
              1);
    EXPECT_LE(reads.size(), size_t(22 + 60));
}

// A folder whose record gives 2 GiB or more is read up to what a folder can
// hold, as any other over-long one, and the log names it; the folders
// around it come in too.
TEST(ImportSession, FolderSizesOfTwoGiBAndMoreAreReadToTheCap) {
    constexpr uint32_t at = 30, cap = 8193;  // where the big folder's records start; sectors read
    const struct Case {
        const char* what;
        bool root;
        uint32_t size;
        const char* line;
    } cases[] = {
        {"a subfolder of 4 GiB - 1", false, 0xFFFFFFFFu,
         ">>> SKIPPED the records of \\big after 8193 of their 2097152 sectors: more than a folder can hold"},
        {"a subfolder of 2 GiB", false, 0x80000000u,
         ">>> SKIPPED the records of \\big after 8193 of their 1048576 sectors: more than a folder can hold"},
        {"a root of 4 GiB - 1", true, 0xFFFFFFFFu,
         ">>> SKIPPED the records of \\ after 8193 of their 2097152 sectors: more than a folder can hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img(at + cap + 2);
        std::vector<Rec> first{Dot(at, c.size), DotDot(c.root ? at : 20, c.root ? c.size : 2048),
                               {u"first.txt;1", 25, 1}};
        if (c.root) {
            img.Descriptors(0, at, c.size);
        } else {
            img.Descriptors(0, 20, 2048);
            img.Directory(20, {Dot(20, 2048), DotDot(20, 2048), {u"big", at, c.size, 2}, {u"next", 21, 2048, 2}});
            img.Directory(21, {Dot(21, 2048), DotDot(20, 2048), {u"n.txt;1", 25, 1}});
        }
        img.Directory(at, first);
        img.Directory(at + cap - 1, {{u"last.txt;1", 25, 1}});  // the last sector read
        img.Directory(at + cap, {{u"beyond.txt;1", 25, 1}});
        BurnerOnSim s;
        s.Insert(sim::Disc::WithData(sim::profile::kCdR, img.Bytes(), false));
        ASSERT_EQ(Import(*s.burner, 1).error, "");
        TTarnelBurner& b = *s.burner;
        const TDEntry* big = c.root ? b.FRoot : b.FindDir("\\big");
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(LongNames(big), (std::vector<std::string>{"first.txt", "last.txt"}));
        if (!c.root) {
            EXPECT_EQ(LongNames(b.FindDir("\\next")), std::vector<std::string>{"n.txt"});
        }
        EXPECT_EQ(s.log.lines, std::vector<std::string>{c.line});
    }
}

TEST(ImportSession, ANestingDeeperThanTheLimitIsCutThere) {
    // Directories 1 to 200 deep, each one sector after its parent.
    const uint32_t first = 20, depth = 200;
    Image img(first + depth + 2);
    img.Descriptors(0, first, 2048);
    for (uint32_t i = 0; i < depth; ++i) {
        std::vector<Rec> recs{Dot(first + i, 2048), DotDot(first + (i ? i - 1 : 0), 2048)};
        if (i + 1 < depth) recs.push_back({u"d", first + i + 1, 2048, 2});
        img.Directory(first + i, recs);
    }
    BurnerOnSim s;
    s.Insert(sim::Disc::WithData(sim::profile::kCdR, img.Bytes(), false));
    ASSERT_EQ(Import(*s.burner, 1).error, "");
    EXPECT_EQ(s.burner->DirCount(), 128);
    EXPECT_EQ(std::count_if(s.log.lines.begin(), s.log.lines.end(),
                            [](const std::string& l) { return l.find("nested too deep") != std::string::npos; }),
              1);
}

}  // namespace
