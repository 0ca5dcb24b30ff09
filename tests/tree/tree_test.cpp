// The image tree over an in-memory file system.
#include <algorithm>
#include <random>
#include <set>

#include "CDR/tnTreeIndex.h"
#include "TreeFixture.h"
#include "runtime/Exceptions.h"

namespace {

using Strings = std::vector<std::string>;

TEST_F(BurnerTest, NewBurnerHoldsTheBareRootAndItsDefaults) {
    // 4194304 bytes is 2048 sectors of 2048 bytes, the default cache before any SetCacheSize call.
    EXPECT_EQ(burner->CacheSize(), 4194304);
    EXPECT_TRUE(burner->DoDebug);
    EXPECT_FALSE(burner->ReplaceFile);
    EXPECT_FALSE(burner->JolietFileSystem);
    EXPECT_FALSE(burner->FinalizeTrack);
    EXPECT_FALSE(burner->PerformOPC);
    EXPECT_TRUE(burner->IdVolume.empty() && burner->IdApplication.empty() &&
                burner->FileAbstarct.empty());
    EXPECT_EQ(burner->FHeader.Size(), 0);
    EXPECT_EQ(burner->DirCount(), 0);
    EXPECT_EQ(burner->FileCount(), 0);
    EXPECT_EQ(burner->FTotalFileBytes, 0);
    ASSERT_NE(Root(), nullptr);
    // Both the empty path and a lone backslash resolve to the root record itself.
    EXPECT_EQ(Dir(""), Root());
    EXPECT_EQ(Dir("\\"), Root());
    EXPECT_EQ(Root()->Name, "CD_ROOT");
    EXPECT_EQ(Root()->LongName, "CD Root Directory");
    EXPECT_EQ(Root()->Path, "\\");
    EXPECT_EQ(Root()->Level, 1);
    // The root is its own parent, so a walk up the Parent chain ends on a self-link, not on null.
    EXPECT_EQ(Root()->Parent, Root());
    EXPECT_EQ(Root()->Children, nullptr);
    // Slot 0 of the directory table and of both path-table orders holds the root from the start.
    EXPECT_EQ(ImageTables().DirEntries[0], Root());
    EXPECT_EQ(ImageTables().ISODirOrder[0], Root());
    EXPECT_EQ(ImageTables().JolietDirOrder[0], Root());
}

TEST_F(BurnerTest, CacheSizeIsAtLeastTwoMegabytesInWholeSectors) {
    // Values below 2097152 are raised to that minimum; larger values are rounded down to whole
    // 2048-byte sectors, e.g. 3000000 / 2048 = 1464.8, and 1464 * 2048 = 2998272; INT32_MAX gives
    // 1048575 * 2048 = 2147481600.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {1, 2097152},       {0, 2097152},       {-5, 2097152},      {2097151, 2097152},
        {2097153, 2097152}, {3000000, 2998272}, {4194305, 4194304}, {INT32_MAX, 2147481600},
    };
    for (const auto& [in, out] : cases) {
        burner->SetCacheSize(in);
        EXPECT_EQ(burner->CacheSize(), out) << in;
    }
}

TEST_F(BurnerTest, ClearAllKeepsTheCountersOfTheLastWrite) {
    fs.AddFile("/f.txt", 10);
    burner->AddFile("\\", "/f.txt", false);
    burner->FBytesWritten = 4096;
    burner->FSectorsToWrite = 7;
    burner->FStartSector = 3;
    burner->FEndSector = 10;
    burner->FHeader.Write("abc", 3);
    // A 10-byte file is counted as one whole 2048-byte sector.
    ASSERT_EQ(burner->FTotalFileBytes, 2048);
    EXPECT_TRUE(burner->ClearAll());
    EXPECT_EQ(burner->FTotalFileBytes, 0);
    EXPECT_EQ(burner->FileCount(), 0);
    EXPECT_EQ(burner->FHeader.Size(), 0);
    // ClearAll resets the tree, the header stream and the byte total, but the progress counters of
    // a write keep their values.
    EXPECT_EQ(burner->FBytesWritten, 4096);
    EXPECT_EQ(burner->FSectorsToWrite, 7);
    EXPECT_EQ(burner->FStartSector, 3u);
    EXPECT_EQ(burner->FEndSector, 10);
    EXPECT_EQ(Names(Root()), Strings{});
}

TEST_F(BurnerTest, FindDirIgnoresCaseAndAFinalBackslashButNeedsTheLeadingOne) {
    burner->ForceDir("\\docs\\sub");
    ASSERT_NE(Dir("\\DOCS"), nullptr);
    EXPECT_EQ(Dir("\\docs\\"), Dir("\\DOCS"));
    EXPECT_EQ(Dir("\\Docs\\SUB"), Dir("\\docs\\sub\\"));
    EXPECT_EQ(Dir("docs"), nullptr);
    EXPECT_EQ(Dir("\\docs\\none"), nullptr);
    // A doubled backslash gives an empty component, which matches no folder.
    EXPECT_EQ(Dir("\\\\"), nullptr);
    EXPECT_EQ(Dir("\\DOCS\\SUB")->Path, "\\DOCS\\SUB");
    EXPECT_EQ(DirFullPath(Dir("\\DOCS\\SUB")), "\\DOCS\\SUB");
    EXPECT_EQ(Dir("\\DOCS\\SUB")->Parent, Dir("\\DOCS"));
    // Folders made by ForceDir report Level 0 here, while the root reports 1.
    EXPECT_EQ(Dir("\\DOCS")->Level, 0);
}

TEST_F(BurnerTest, FileNamesGetTheirShortAndLongForms) {
    struct Case {
        std::string file, iso, joliet;
    };
    // A name with no dot gets a trailing dot in ISO form; a stem over the length limit keeps six
    // characters plus "~1"; extra dots are dropped from the stem, which then also takes "~1"; all
    // ISO names are upper case while the long name keeps its case.
    const std::vector<Case> cases = {
        {"readme", "README.", "readme"},
        {"longfilename.txt", "LONGFI~1.TXT", "longfilename.txt"},
        {"a.b.c", "AB~1.C", "a.b.c"},
        {"Mixed.Txt", "MIXED.TXT", "Mixed.Txt"},
    };
    for (const auto& c : cases) {
        fs.AddFile("/src/" + c.file, 1);
        EXPECT_EQ(burner->AddFile("\\", "/src/" + c.file, false), 1);
        // FindEntry is given the long name here and an ISO name in a later test; both find the
        // entry.
        TFEntry* f = burner->FindEntry(Root(), c.joliet);
        ASSERT_NE(f, nullptr) << c.file;
        EXPECT_EQ(f->Name, c.iso);
        EXPECT_EQ(f->LongName, c.joliet);
        EXPECT_EQ(f->SourcePath, "/src/" + c.file);
        EXPECT_EQ(f->Size, 1);
        EXPECT_EQ(f->JolietSize, 1);
        EXPECT_EQ(f->SubDir, nullptr);
        EXPECT_FALSE(f->Imported);
    }
}

TEST_F(BurnerTest, SameFileTwiceIsReplacedOrKeptAsReplaceFileSays) {
    fs.AddFile("/one.txt", 1);
    for (bool replace : {true, false}) {
        burner->ClearAll();
        burner->ReplaceFile = replace;
        std::vector<std::string> seen;
        burner->OnAddFile = [&](rt::TObject*, const std::string& path, std::string&,
                                std::string&, rt::TDateTime&, int32_t, int64_t, bool&) {
            seen.push_back(path);
        };
        EXPECT_EQ(burner->AddFile("\\", "/one.txt", false), 1);
        // An empty destination with CreatePath false lands in the root, the same folder as a
        // backslash.
        EXPECT_EQ(burner->AddFile("", "/one.txt", false), 1);
        EXPECT_EQ(burner->FileCount(), 1);
        EXPECT_EQ(Names(Root()), Strings{"ONE.TXT"});
        // With ReplaceFile the second call swaps in a new entry and the total grows by another
        // sector (4096); without it the first entry is kept and the total stays 2048.
        EXPECT_EQ(burner->FTotalFileBytes, replace ? 4096 : 2048);
        EXPECT_EQ(seen.size(), 2u) << "the event is raised for both";
    }
}

TEST_F(BurnerTest, ReplacedEntryTakesTheNewNamesAndKeepsTheListSorted) {
    fs.AddFile("/b.txt", 1);
    fs.AddFile("/d.txt", 1);
    fs.AddFile("/f.txt", 1);
    burner->ReplaceFile = true;
    for (auto f : {"/b.txt", "/d.txt", "/f.txt"}) burner->AddFile("\\", f, false);
    // The handler renames every later addition, so replacing b.txt gives its entry the name Z.TXT;
    // the list is sorted again and the entry moves from first to last.
    burner->OnAddFile = [](rt::TObject*, const std::string&, std::string&, std::string& s,
                           rt::TDateTime&, int32_t, int64_t, bool&) { s = "z.txt"; };
    burner->AddFile("\\", "/b.txt", false);
    EXPECT_EQ(Names(Root()), (Strings{"D.TXT", "F.TXT", "Z.TXT"}));
    EXPECT_EQ(burner->FileCount(), 3);
}

TEST_F(BurnerTest, DestinationThatIsNotInTheTreeRaises) {
    fs.AddFile("/f.txt", 1);
    // A null target directory with CreatePath false has no place to put anything and raises.
    EXPECT_THROW(burner->AddDir(nullptr, "/", "", 0, true, false), rt::Exception);
    try {
        burner->AddFile("\\x", "/f.txt", false);
        FAIL() << "no exception";
    } catch (const rt::Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid Destination Path");
    }
    // The failed AddFile adds no entry.
    EXPECT_EQ(burner->FileCount(), 0);
}

TEST_F(BurnerTest, CreatePathMakesTheFoldersOfTheSourcePath) {
    struct Case {
        std::string file;     // source path
        std::string dest;     // where it lands
        Strings made;         // directories that exist afterwards
        uint8_t result;
    };
    fs.AddFile("/a/b/c.txt", 5);
    fs.AddFile("/top.txt", 5);
    fs.AddFile("/x/y/z.txt", 5);
    // Drive-letter and UNC sources still make folders from their path parts, but the in-memory
    // file system has no such file, so the result is 255; "." parts, ".." parts and doubled
    // slashes are folded before folders are made.
    const std::vector<Case> cases = {
        {"C:\\a\\b\\c.txt", "\\A\\B", {"\\A", "\\A\\B"}, 255},  // no such file here
        {"\\\\srv\\share\\x\\y.txt", "\\X", {"\\X"}, 255},
        {"C:\\c.txt", "\\", {}, 255},
        {"/a/b/c.txt", "\\A\\B", {"\\A", "\\A\\B"}, 1},
        {"/top.txt", "\\", {}, 1},
        {"//x/./y/../y//z.txt", "\\X\\Y", {"\\X", "\\X\\Y"}, 1},
        {"/missing/f.txt", "\\MISSING", {"\\MISSING"}, 255},
    };
    for (const auto& c : cases) {
        burner->ClearAll();
        EXPECT_EQ(burner->AddFile("", c.file, true), c.result) << c.file;
        EXPECT_EQ(burner->DirCount(), static_cast<int>(c.made.size())) << c.file;
        for (const auto& d : c.made) EXPECT_NE(Dir(d), nullptr) << c.file << " " << d;
        if (c.result == 1) {
            // FileCount includes the folder entries, so one added file leaves exactly one more
            // entry than there are folders.
            EXPECT_EQ(burner->FileCount() - burner->DirCount(), 1) << c.file;
        }
    }
    burner->ClearAll();
    burner->AddFile("", "/a/b/c.txt", true);
    EXPECT_EQ(Names(Dir("\\A")), Strings{"B"});
    EXPECT_EQ(Names(Dir("\\A\\B")), Strings{"C.TXT"});
}

TEST_F(BurnerTest, DotDotInADroppedPathNeverBecomesAFolder) {
    fs.AddFile("/a/f.txt", 1);
    fs.AddDir("/a/sub");
    // The source folds to /a, so only \A and \A\SUB are made: DirCount 2, with no folder named
    // after "." or "..".
    burner->AddDir(nullptr, "/a/sub/../../a/./", "", 0, true, true);
    EXPECT_EQ(burner->DirCount(), 2);
    ASSERT_NE(Dir("\\A"), nullptr);
    EXPECT_EQ(Names(Dir("\\A")), (Strings{"F.TXT", "SUB"}));
    for (int i = 0; i < ImageTables().DirCount; ++i) {
        EXPECT_NE(ImageTables().DirEntries[i]->LongName, "..");
        EXPECT_NE(ImageTables().DirEntries[i]->LongName, ".");
    }
}

TEST_F(BurnerTest, ForceDirMakesEveryMissingLevelOnce) {
    burner->ForceDir("\\my folder.name");
    TDEntry* d = Dir("\\my folder.name");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->LongName, "my folder.name");
    // The space becomes '_' and the ISO name is cut to 13 characters.
    EXPECT_EQ(d->Name, "MY_FOLDER.NAM");
    // The new folder's entry in the root carries exactly the directory attribute.
    EXPECT_EQ(Root()->Children->Attr, w32::faDirectory);

    burner->ClearAll();
    burner->ForceDir("\\A\\");
    EXPECT_EQ(burner->DirCount(), 1);
    // Empty and root paths make nothing new.
    burner->ForceDir("");
    burner->ForceDir("\\");
    EXPECT_EQ(burner->DirCount(), 1);
    burner->ForceDir("\\a\\b\\c");
    burner->ForceDir("\\A\\B\\C\\");
    EXPECT_EQ(burner->DirCount(), 3);
    // Each folder is also a file entry in its parent, so three new levels give three folders and
    // three entries.
    EXPECT_EQ(burner->FileCount(), 3);
    EXPECT_EQ(DirFullPath(Dir("\\a\\b\\c")), "\\A\\B\\C");
}

TEST_F(BurnerTest, MakeShortNameKeepsThirteenCharactersOfTheFoldedName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"my folder.name", "MY_FOLDER.NAM"},
        {"abc", "ABC"},
        {"a{b}~c[d]", "A_B__C[D]"},  // '{', '}' and '~' are above 'z'
        {"\xc3\xa9t\xc3\xa9", "__T__"},
        {"1234567890123456", "1234567890123"},
    };
    for (const auto& [in, out] : cases) {
        w32::TSearchRec sr;
        // Filling the buffer with 'x' first shows that MakeShortName writes its own terminator at
        // index 13 instead of relying on zeroed storage.
        std::fill(std::begin(sr.AlternateFileName), std::end(sr.AlternateFileName), 'x');
        EXPECT_TRUE(MakeShortName(in, sr));
        EXPECT_EQ(sr.AlternateName(), out) << in;
        EXPECT_EQ(sr.AlternateFileName[13], '\0');
    }
}

TEST_F(BurnerTest, PlainRoutines) {
    // LastPos gives the 1-based start of the last match: backslashes sit at positions 1 and 3 of
    // "\a\b", so 3; absent or longer needles give 0.
    EXPECT_EQ(LastPos("\\", "\\a\\b"), 3);
    EXPECT_EQ(LastPos("\\", "\\a"), 1);
    EXPECT_EQ(LastPos("\\", "ab"), 0);
    EXPECT_EQ(LastPos("ab", "abab"), 3);
    EXPECT_EQ(LastPos("abc", "ab"), 0);
    EXPECT_EQ(LastEntry(nullptr), nullptr);
    // SectorCount rounds up to whole 2048-byte sectors: 2049 needs 2, 2147483647 needs 1048576,
    // and negative sizes give 0.
    const std::vector<std::pair<int64_t, int32_t>> sectors = {
        {0, 0}, {1, 1}, {2047, 1}, {2048, 1}, {2049, 2}, {-1, 0}, {2147483647, 1048576}};
    for (const auto& [bytes, n] : sectors) EXPECT_EQ(SectorCount(bytes), n) << bytes;
}

TEST_F(BurnerTest, DirectoryLimitCountsTheRootAndLinksNothingHalfway) {
    // kMaxDirEntries counts the root, so kMaxDirEntries - 1 new folders fill the table.
    for (int i = 1; i < kMaxDirEntries; ++i) burner->ForceDir("\\d" + std::to_string(i));
    EXPECT_EQ(burner->DirCount(), kMaxDirEntries - 1);
    try {
        burner->ForceDir("\\one-more");
        FAIL() << "no exception";
    } catch (const rt::Exception& e) {
        EXPECT_EQ(e.Message(), "Maximum Directories can be 8191");
    }
    // The failed call leaves no half-made folder: counts and the root list are unchanged.
    EXPECT_EQ(burner->DirCount(), kMaxDirEntries - 1);
    EXPECT_EQ(burner->FileCount(), kMaxDirEntries - 1);
    EXPECT_EQ(Dir("\\one-more"), nullptr);
    EXPECT_EQ(Names(Root()).size(), static_cast<size_t>(kMaxDirEntries - 1));
    // The existing ones are still found and reused.
    burner->ForceDir("\\d5");
    EXPECT_EQ(burner->DirCount(), kMaxDirEntries - 1);
}

TEST_F(BurnerTest, EntryLimitLeavesNoDirectoryRecordBehind) {
    for (int i = 0; i < kMaxFileEntries; ++i) fs.AddFile("/big/f" + std::to_string(i), 0);
    fs.AddFile("/big2/g", 0);
    // kMaxFileEntries files fill the entry table exactly; the result 1 comes from the last file
    // added.
    EXPECT_EQ(burner->AddDir(Root(), "/big", "", 0, true, false), 1);
    EXPECT_EQ(burner->FileCount(), kMaxFileEntries);
    const int dirs = ImageTables().DirCount;
    // A new folder and a new file both need an entry, so both fail with the file-limit message,
    // and the folder attempt must leave the directory table as it was.
    for (auto attempt : {0, 1}) {
        try {
            if (attempt == 0) burner->ForceDir("\\newdir");
            else burner->AddFile("\\", "/big2/g", false);
            FAIL() << "no exception";
        } catch (const rt::Exception& e) {
            EXPECT_EQ(e.Message(), "Maximum files can be 65535");
        }
        EXPECT_EQ(ImageTables().DirCount, dirs) << attempt;
        EXPECT_EQ(burner->FileCount(), kMaxFileEntries);
    }
    const Strings names = Names(Root());
    EXPECT_EQ(names.size(), static_cast<size_t>(kMaxFileEntries));
    // The names f0..f65534 must still be in string order, not numeric order.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(BurnerTest, AddDirSortsFilesAndFoldersTogether) {
    fs.AddFile("/f/z.txt", 1);
    fs.AddFile("/f/a.txt", 2);
    fs.AddDir("/f/m");
    // The mask "" takes every file and folder; the source folder itself gets no record, its
    // contents go straight into the root.
    EXPECT_EQ(burner->AddDir(Root(), "/f", "", 0, true, false), 1) << "z.txt came last";
    EXPECT_EQ(Names(Root()), (Strings{"A.TXT", "M", "Z.TXT"}));
    TFEntry* m = burner->FindEntry(Root(), "M");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->SubDir, nullptr);
    EXPECT_EQ(m->Attr & w32::faDirectory, w32::faDirectory);
    // The empty source folder yields a directory record with no children.
    EXPECT_EQ(m->SubDir->Children, nullptr);
    EXPECT_EQ(burner->DirCount(), 1);
    // The 1-byte and 2-byte files take one sector each; folder M adds no bytes.
    EXPECT_EQ(burner->FTotalFileBytes, 4096);
}

TEST_F(BurnerTest, AddFileKeepsTheRootSortedWhateverTheOrder) {
    const Strings files = {"zeta.txt", "alpha.txt", "mid.txt", "beta.txt", "omega.txt"};
    for (const auto& f : files) {
        fs.AddFile("/" + f, 1);
        burner->AddFile("\\", "/" + f, false);
        // The list is checked after each insertion, not only at the end.
        Strings names = Names(Root());
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << f;
    }
    EXPECT_EQ(Names(Root()),
              (Strings{"ALPHA.TXT", "BETA.TXT", "MID.TXT", "OMEGA.TXT", "ZETA.TXT"}));
    // LastEntry walks Next to the tail, which after sorting holds the largest name.
    EXPECT_EQ(LastEntry(Root()->Children)->Name, "ZETA.TXT");
}

TEST_F(BurnerTest, AddDirEventSkipsASubtreeAndItsNamesChangeNothing) {
    fs.AddFile("/s/keep/a.txt", 1);
    fs.AddFile("/s/drop/deep/b.txt", 1);
    Strings seen;
    // The handler sees each subfolder with its long and short names; setting skip drops that
    // folder and everything below it, and the names it writes back are ignored.
    burner->OnAddDir = [&](rt::TObject* sender, std::string& longName, std::string& shortName,
                           bool& skip) {
        EXPECT_EQ(sender, burner.get());
        seen.push_back(longName + "/" + shortName);
        if (longName == "drop") skip = true;
        longName = "renamed";
        shortName = "RENAMED";
    };
    burner->AddDir(nullptr, "/s", "", 0, true, true);
    EXPECT_EQ(seen, (Strings{"drop/DROP", "keep/KEEP"})) << "not for /s itself";
    EXPECT_EQ(Names(Dir("\\S")), Strings{"KEEP"});
    EXPECT_EQ(Dir("\\S\\KEEP")->LongName, "keep");
    EXPECT_EQ(Dir("\\S\\DROP"), nullptr);
    // Only \S and \S\KEEP exist; nothing under drop is made.
    EXPECT_EQ(burner->DirCount(), 2);
}

TEST_F(BurnerTest, AddFileEventChangesNamesDateAndSkip) {
    fs.AddFile("/a.txt", 3000, 1000000000);
    struct Case {
        std::string newShort, newLong;
        bool skip;
        std::string iso, joliet;
    };
    // A short name given in lower case is stored upper case; one without a dot stays without the
    // trailing dot that a generated name such as "README." gets; a skipped file still makes
    // AddFile return 1 but adds no entry and no bytes.
    const std::vector<Case> cases = {
        {"new.txt", "", false, "NEW.TXT", "a.txt"},
        {"", "x", false, "A.TXT", "x"},
        {"nodot", "", false, "NODOT", "a.txt"},
        {"", "", true, "", ""},
    };
    for (const auto& c : cases) {
        burner->ClearAll();
        burner->OnAddFile = [&](rt::TObject* sender, const std::string& path, std::string& l,
                                std::string& s, rt::TDateTime& dt, int32_t attr, int64_t size,
                                bool& skip) {
            EXPECT_EQ(sender, burner.get());
            EXPECT_EQ(path, "/a.txt");
            EXPECT_EQ(l, "a.txt");
            EXPECT_EQ(s, "A.TXT");
            EXPECT_EQ(size, 3000);
            EXPECT_EQ(attr & w32::faDirectory, 0);
            EXPECT_FALSE(skip);
            if (!c.newShort.empty()) s = c.newShort;
            if (!c.newLong.empty()) l = c.newLong;
            dt = 12345.5;
            skip = c.skip;
        };
        EXPECT_EQ(burner->AddFile("\\", "/a.txt", false), 1);
        if (c.skip) {
            EXPECT_EQ(burner->FileCount(), 0);
            EXPECT_EQ(burner->FTotalFileBytes, 0);
            continue;
        }
        ASSERT_EQ(burner->FileCount(), 1);
        EXPECT_EQ(Root()->Children->Name, c.iso);
        EXPECT_EQ(Root()->Children->LongName, c.joliet);
        EXPECT_EQ(Root()->Children->Date, 12345.5);
        // 3000 bytes round up to two sectors, so the total is 4096.
        EXPECT_EQ(burner->FTotalFileBytes, 4096);
    }
}

TEST_F(BurnerTest, SameFolderTwiceMakesNoSecondDirectory) {
    fs.AddFile("/t/a.txt", 1);
    fs.AddFile("/t/sub/b.txt", 1);
    fs.AddFile("/t/sub/deeper/c.txt", 1);
    for (bool replace : {false, true}) {
        for (int mode = 0; mode < 3; ++mode) {
            burner->ClearAll();
            burner->ReplaceFile = replace;
            for (int round = 0; round < 2; ++round) {
                // Mode 0 makes \T and puts the tree under it; modes 1 and 2 pour the contents of
                // /t into the root, with or without a trailing slash and an explicit "*.*" mask.
                if (mode == 0) burner->AddDir(nullptr, "/t", "", 0, true, true);
                if (mode == 1) burner->AddDir(Root(), "/t", "", 0, true, false);
                if (mode == 2) burner->AddDir(Root(), "/t/", "*.*", 0, true, false);
            }
            // Mode 0 holds T, SUB and DEEPER; the other modes hold only SUB and DEEPER.
            const int dirs = mode == 0 ? 3 : 2;
            EXPECT_EQ(burner->DirCount(), dirs) << mode;
            EXPECT_EQ(burner->FileCount(), dirs + 3) << mode;
            // Folders are never doubled, but with ReplaceFile each of the three files is counted
            // again in the second round: 6 sectors against 3.
            EXPECT_EQ(burner->FTotalFileBytes, (replace ? 6 : 3) * 2048) << mode;
        }
    }
}

TEST_F(BurnerTest, MaskFiltersSubfoldersToo) {
    fs.AddFile("/m/a.txt", 1);
    fs.AddFile("/m/b.doc", 1);
    fs.AddFile("/m/sub/c.txt", 1);
    fs.AddFile("/m/dir.txt/d.txt", 1);
    // The mask also filters folder names: sub is passed over, while dir.txt is taken and its own
    // d.txt matches.
    burner->AddDir(Root(), "/m", "*.txt", 0, true, false);
    EXPECT_EQ(Names(Root()), (Strings{"A.TXT", "DIR.TXT"}));
    EXPECT_EQ(Names(Dir("\\dir.txt")), Strings{"D.TXT"});

    burner->ClearAll();
    burner->AddDir(Root(), "/m", "", 0, false, false);
    // With Recursive false the subfolders get no entries at all.
    EXPECT_EQ(Names(Root()), (Strings{"A.TXT", "B.DOC"})) << "not recursive: no folders";
}

TEST_F(BurnerTest, AddDirGivesTheResultOfTheLastFileOrNestedCall) {
    fs.AddFile("/r/a.txt", 1);
    fs.AddDir("/r/z");
    // The result is that of the last item in sorted order; recursing into the empty z gives 0.
    EXPECT_EQ(burner->AddDir(Root(), "/r", "", 0, true, false), 0) << "empty z came last";
    burner->ClearAll();
    EXPECT_EQ(burner->AddDir(Root(), "/r", "", 0, false, false), 1) << "z passed over";
}

TEST_F(BurnerTest, MissingOrEmptyFolderAddsNothingBelowIt) {
    fs.AddDir("/empty");
    // With CreatePath the missing source still leaves \NOTHING\HERE in the tree, but nothing under
    // it, and the result is 0.
    EXPECT_EQ(burner->AddDir(nullptr, "/nothing/here", "", 0, true, true), 0);
    EXPECT_NE(Dir("\\nothing\\here"), nullptr);
    EXPECT_EQ(burner->AddDir(Root(), "/empty", "", 0, true, false), 0);
    EXPECT_EQ(burner->AddDir(Root(), "/empty", "*.txt", 0, true, false), 0);
    // The two made folders are the only entries; the empty source adds none.
    EXPECT_EQ(burner->FileCount(), 2);
    EXPECT_TRUE(log.lines.empty());
}

// The list order SortEntryList must give: insertion before the first entry
// whose key is not smaller.
std::vector<TFEntry*> InsertionOrder(const std::vector<TFEntry*>& old) {
    std::vector<TFEntry*> out;
    for (TFEntry* e : old) {
        // Inserting before the first entry that is not smaller puts a later equal name ahead of
        // earlier ones, which is why equal names come out reversed; std::string compares bytes as
        // unsigned char.
        auto at = std::find_if(out.begin(), out.end(),
                               [e](const TFEntry* o) { return !(o->Name < e->Name); });
        out.insert(at, e);
    }
    return out;
}

TEST(SortEntryList, MatchesInsertionBeforeTheFirstNotSmallerKey) {
    // A fixed seed makes 200 lists of 0 to 39 names, drawn with duplicates, an empty name and
    // bytes above 0x7F.
    std::mt19937 rng(7);
    const Strings pool = {"A", "B", "B", "AB", "A.", "\xc3\xa9", "a", "_", "Z~1", ""};
    for (int round = 0; round < 200; ++round) {
        const size_t n = rng() % 40;
        std::vector<std::unique_ptr<TFEntry>> store;
        std::vector<TFEntry*> old;
        for (size_t i = 0; i < n; ++i) {
            store.push_back(std::make_unique<TFEntry>());
            store.back()->Name = pool[rng() % pool.size()];
            old.push_back(store.back().get());
        }
        // The entries are linked into a singly linked list in their drawn order.
        for (size_t i = 0; i + 1 < n; ++i) old[i]->Next = old[i + 1];
        TFEntry* head = n ? old[0] : nullptr;
        // SortEntryList takes the head by reference and may move it to another entry.
        SortEntryList(head);
        std::vector<TFEntry*> got;
        for (TFEntry* p = head; p; p = p->Next) got.push_back(p);
        EXPECT_EQ(got, InsertionOrder(old)) << round;
        EXPECT_EQ(LastEntry(head), n ? got.back() : nullptr);
    }
}

TEST(SortEntryList, EqualNamesEndReversedAndBytesCompareUnsigned) {
    TFEntry a, b, c, d;
    a.Name = "X"; b.Name = "\xc3\x80"; c.Name = "X"; d.Name = "XA";
    a.LongName = "first"; c.LongName = "second";
    a.Next = &b; b.Next = &c; c.Next = &d;
    TFEntry* head = &a;
    SortEntryList(head);
    // c and a have equal names; the later one, c, ends up first.
    EXPECT_EQ(head, &c);
    EXPECT_EQ(c.Next, &a);
    EXPECT_EQ(a.Next, &d);
    EXPECT_EQ(d.Next, &b) << "0xC3 sorts after 'X'";
    EXPECT_EQ(b.Next, nullptr);
    // EntryKey returns the ISO name, not LongName.
    EXPECT_EQ(EntryKey(&a), "X");
}

}  // namespace

namespace {

// Random additions, replacements and renames by the event: every list stays
// in SortEntryList's order with one ISO identifier per sibling, and every
// record of the tables stays reachable from the root.
TEST_F(BurnerTest, ListsStaySortedAndCompleteUnderRandomAdditions) {
    // A fixed seed gives 300 random file paths under four folders, some one level deeper.
    std::mt19937 rng(11);
    const Strings stems = {"a", "B", "readme", "Makefile", "makefile", "x.txt", "X.TXT",
                           "longer name.data", "\xc3\xa9t\xc3\xa9", "z"};
    Strings paths;
    for (int i = 0; i < 300; ++i) {
        std::string folder = "/s" + std::to_string(rng() % 4);
        if (rng() % 3 == 0) folder += "/sub" + std::to_string(rng() % 3);
        const std::string path = folder + "/" + stems[rng() % stems.size()] +
                                 (rng() % 2 ? std::to_string(rng() % 5) : "");
        bool clash = false;
        // A path that is a folder prefix of another path, or has one as its prefix, is dropped, so
        // no path is both a file and a folder.
        for (const auto& p : paths) clash |= p.rfind(path + "/", 0) == 0 || path.rfind(p + "/", 0) == 0;
        if (clash) continue;
        fs.AddFile(path, rng() % 5000);
        paths.push_back(path);
    }
    // Roughly one addition in eight gets a clashing short name, one a clashing long name and one
    // is skipped.
    burner->OnAddFile = [&](rt::TObject*, const std::string&, std::string& l, std::string& s,
                            rt::TDateTime&, int32_t, int64_t, bool& skip) {
        switch (rng() % 8) {
            case 0: s = "same.txt"; break;
            case 1: l = "Same.txt"; break;
            case 2: skip = true; break;
            default: break;
        }
    };
    for (int op = 0; op < 400; ++op) {
        burner->ReplaceFile = rng() % 2;
        switch (rng() % 3) {
            case 0: burner->AddFile("", paths[rng() % paths.size()], rng() % 2); break;
            case 1: burner->AddFile("\\", paths[rng() % paths.size()], false); break;
            default: {
                const bool create = rng() % 2;
                // With create, AddDir makes \Sn under the root; without it the folder's contents
                // go into the root itself.
                burner->AddDir(create ? nullptr : Root(), "/s" + std::to_string(rng() % 4), "", 0,
                               true, create);
            }
        }
        int reached = 0;
        for (int d = 0; d < ImageTables().DirCount; ++d) {
            const TDEntry* dir = ImageTables().DirEntries[d];
            const Strings names = Names(dir);
            reached += static_cast<int>(names.size());
            // Strictly rising names mean no two siblings share an ISO name.
            ASSERT_TRUE(std::adjacent_find(names.begin(), names.end(),
                                           [](const std::string& a, const std::string& b) {
                                               return !(a < b);
                                           }) == names.end())
                << "op " << op << " dir " << dir->Path;
            std::set<std::string> folded;
            // With a trailing dot dropped, names like "README." and "README" would meet, so
            // siblings must differ even then.
            for (auto n : names) folded.insert(n.back() == '.' ? n.substr(0, n.size() - 1) : n);
            ASSERT_EQ(folded.size(), names.size()) << "op " << op;
            const Strings longs = LongNames(dir);
            ASSERT_EQ(std::set<std::string>(longs.begin(), longs.end()).size(), longs.size());
        }
        // Every entry counted by FileCount is reached from the directory table.
        ASSERT_EQ(reached, burner->FileCount()) << "op " << op;
    }
}

// A layout drops the tree's lookups and the next change makes them again
// from the tables: the same additions, with layouts between them or none,
// make the same tree.
TEST_F(BurnerTest, LayoutsBetweenAdditionsChangeNoName) {
    // Stems built from 70 characters force names to be cut.
    const std::string cut(70, 'n');
    const Strings stems = {"a", "readme", "Makefile", "makefile", "x.txt", "X.TXT",
                           cut + "1.txt", cut + "2.txt", "\xc3\xa9t\xc3\xa9"};
    for (int i = 0; i < 120; ++i)
        fs.AddFile("/s" + std::to_string(i % 3) + (i % 4 ? "" : "/sub") + "/" + stems[i % stems.size()] +
                       std::to_string(i % 7 % 3),
                   i * 37 % 3000);
    burner->JolietFileSystem = true;
    auto run = [&](bool layouts) {
        burner->ClearAll();
        // The layout choices use their own generator, so both runs draw the same additions and
        // handler renames from rng.
        std::mt19937 rng(5), layout(9);
        burner->OnAddFile = [&](rt::TObject*, const std::string&, std::string& l, std::string& s,
                                rt::TDateTime&, int32_t, int64_t, bool&) {
            if (rng() % 6 == 0) s = "same.txt";
            if (rng() % 6 == 0) l = "Same.txt";
        };
        for (int op = 0; op < 60; ++op) {
            burner->ReplaceFile = rng() % 2;
            const std::string folder = "/s" + std::to_string(rng() % 3);
            const int n = static_cast<int>(rng() % stems.size());
            const std::string file = folder + "/" + stems[n] + std::to_string(rng() % 3);
            switch (rng() % 3) {
                case 0: burner->AddFile("\\", file, false); break;
                case 1: burner->AddFile("", file, true); break;
                default: burner->AddDir(Root(), folder, "", 0, true, false);
            }
            if (layouts && layout() % 3 == 0) {
                // PrepareImage drops the lookups, so the next addition has to rebuild them from
                // the tables.
                burner->PrepareImage(true, nullptr);
                EXPECT_EQ(ImageTables().Index->Lookups, nullptr);
            }
        }
        // Both runs end with a layout, so both snapshots include Extent values taken after one.
        burner->PrepareImage(true, nullptr);
        Strings tree;
        for (int d = 0; d < ImageTables().DirCount; ++d) {
            const TDEntry* dir = ImageTables().DirEntries[d];
            tree.push_back(dir->Path + "|" + dir->Name + "|" + dir->LongName);
            for (const TFEntry* f = dir->Children; f; f = f->Next)
                tree.push_back("  " + f->Name + "|" + f->LongName + "|" + f->SourcePath + "|" +
                               std::to_string(f->Size) + "|" + std::to_string(f->Extent));
        }
        return tree;
    };
    const Strings plain = run(false);
    EXPECT_GT(plain.size(), 60u);
    // Names cut and given tails, so the names as they came count too.
    EXPECT_TRUE(std::any_of(plain.begin(), plain.end(),
                            [](const std::string& l) { return l.find("~1") != std::string::npos; }));
    // Extra layouts in the middle must not change any name, path, size or extent.
    EXPECT_EQ(run(true), plain);
}

}  // namespace

namespace {

TEST_F(BurnerTest, SubtreeEventsComeBeforeTheParentScanGoesOn) {
    fs.AddFile("/e/a.txt", 1);
    fs.AddFile("/e/b/c.txt", 1);
    fs.AddFile("/e/b/d/e.txt", 1);
    fs.AddFile("/e/z.txt", 1);
    Strings events;
    burner->OnAddDir = [&](rt::TObject*, std::string& l, std::string&, bool&) {
        events.push_back("dir " + l);
    };
    burner->OnAddFile = [&](rt::TObject*, const std::string& path, std::string&, std::string&,
                            rt::TDateTime&, int32_t, int64_t, bool&) {
        events.push_back("file " + path);
    };
    burner->AddDir(nullptr, "/e", "", 0, true, true);
    // The scan is depth-first: all of b and d are reported before z.txt in the parent.
    EXPECT_EQ(events, (Strings{"file /e/a.txt", "dir b", "file /e/b/c.txt", "dir d",
                               "file /e/b/d/e.txt", "file /e/z.txt"}));
}

TEST_F(BurnerTest, HandlerThatRaisesKeepsWhatWasAddedBefore) {
    fs.AddFile("/h/a.txt", 1);
    fs.AddFile("/h/b.txt", 1);
    fs.AddFile("/h/c.txt", 1);
    burner->OnAddFile = [](rt::TObject*, const std::string& path, std::string&, std::string&,
                           rt::TDateTime&, int32_t, int64_t, bool&) {
        if (path == "/h/c.txt") throw rt::Exception("handler failed");
    };
    // The throw on c.txt stops the scan after a.txt and b.txt were added.
    EXPECT_THROW(burner->AddDir(Root(), "/h", "", 0, true, false), rt::Exception);
    EXPECT_EQ(burner->FileCount(), 2);
    // Two 1-byte files, one sector each.
    EXPECT_EQ(burner->FTotalFileBytes, 4096);
    // The tree goes on working: the next addition sorts the list again.
    burner->OnAddFile = nullptr;
    fs.AddFile("/0.txt", 1);
    burner->AddFile("\\", "/0.txt", false);
    // The new file sorts ahead of A.TXT and B.TXT in the root.
    EXPECT_EQ(Names(Root()), (Strings{"0.TXT", "A.TXT", "B.TXT"}));

    burner->OnAddDir = [](rt::TObject*, std::string&, std::string&, bool&) {
        throw rt::Exception("dir handler failed");
    };
    fs.AddFile("/k/sub/x.txt", 1);
    EXPECT_THROW(burner->AddDir(Root(), "/k", "", 0, true, false), rt::Exception);
    // The folder handler throws before \sub is added, and no entry of it remains.
    EXPECT_EQ(Dir("\\sub"), nullptr);
    // Only the three files a, b and 0 remain.
    EXPECT_EQ(burner->FileCount(), 3);
}

}  // namespace

namespace {

// Records made by hand through NewDirEntry and NewFileEntry, as a layout
// fixture does, are found by the lookups like the tree's own.
TEST_F(BurnerTest, RecordsMadeByHandAreFoundToo) {
    TDEntry* d = nullptr;
    TFEntry* f = nullptr;
    // NewDirEntry and NewFileEntry fill the pointer they are given with a new record.
    burner->NewDirEntry(d);
    burner->NewFileEntry(f);
    d->Name = f->Name = "MAN";
    d->LongName = f->LongName = "man";
    d->Parent = Root();
    d->Path = "\\MAN";
    f->Attr = w32::faDirectory;
    f->SubDir = d;
    // The records are linked by hand: f into the root list and g into the MAN folder's list.
    Root()->Children = f;
    TFEntry* g = nullptr;
    burner->NewFileEntry(g);
    g->Name = "HAND.TXT";
    g->LongName = "hand.txt";
    g->SourcePath = "/hand.txt";
    d->Children = g;

    EXPECT_EQ(Dir("\\man"), d);
    EXPECT_EQ(burner->FindEntry(d, "HAND.TXT"), g);
    fs.AddFile("/hand.txt", 1);
    fs.AddFile("/a.txt", 1);
    burner->ReplaceFile = true;
    // ReplaceFile swaps the hand-made HAND.TXT instead of adding a second one.
    EXPECT_EQ(burner->AddFile("\\man", "/hand.txt", false), 1);
    EXPECT_EQ(burner->AddFile("\\man", "/a.txt", false), 1);
    EXPECT_EQ(Names(d), (Strings{"A.TXT", "HAND.TXT"}));
    // The MAN folder entry plus two files.
    EXPECT_EQ(burner->FileCount(), 3);
    burner->ForceDir("\\man\\sub");
    EXPECT_EQ(Dir("\\MAN\\SUB")->Parent, d);
    EXPECT_EQ(burner->DirCount(), 2);
}

TEST_F(BurnerTest, FolderBesideAFileOfItsNameGetsItsOwnNames) {
    fs.AddFile("/a.txt", 1);
    burner->AddFile("\\", "/a.txt", false);
    burner->ForceDir("\\a.txt");
    TDEntry* d = Dir("\\a.txt");
    ASSERT_NE(d, nullptr);
    // The root already holds a.txt and A.TXT, so the folder takes the ~1 tail in both names.
    EXPECT_EQ(d->LongName, "a~1.txt");
    EXPECT_EQ(d->Name, "A~1.TXT");
    EXPECT_EQ(LongNames(Root()), (Strings{"a.txt", "a~1.txt"}));
    // The path \a.txt now finds the folder, so this second ForceDir adds nothing.
    burner->ForceDir("\\a.txt");
    EXPECT_EQ(burner->DirCount(), 1);
}

}  // namespace
