// Names in the tree: what the file system allows and an image must not
// carry, siblings that fold to one identifier, long and non-ASCII names.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "TreeFixture.h"

namespace {

using Strings = std::vector<std::string>;

TEST(LongNames, DecodeGivesUtf16WithInvalidBytesAsLatin1) {
    const std::vector<std::pair<std::string, std::u16string>> cases = {
        {"abc.txt", u"abc.txt"},
        {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
        {"\xe6\x97\xa5\xe6\x9c\xac", u"\u65e5\u672c"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},                  // a surrogate pair
        {"a\xe9z", u"a\u00e9z"},                               // Latin-1 byte
        {"\xc3", u"\u00c3"},                                   // cut short at the end
        {"\xc3(", u"\u00c3("},                                 // no continuation byte
        {"\xc0\xaf", u"\u00c0\u00af"},                         // overlong '/'
        {"\xed\xa0\x80", u"\u00ed\u00a0\u0080"},               // an encoded surrogate
        {"\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},     // above U+10FFFF
        {"\x80\xff", u"\u0080\u00ff"},
    };
    for (const auto& [raw, utf16] : cases) {
        EXPECT_EQ(DecodeLongName(raw), utf16) << raw;
        EXPECT_EQ(LongNameUnits(raw), utf16.size()) << raw;
    }
}

TEST(LongNames, FitCutsAtCharacterBoundariesAndKeepsTheExtension) {
    const std::string a60(60, 'a');
    const std::string e70 = [] { std::string s; for (int i = 0; i < 70; ++i) s += "\xc3\xa9"; return s; }();
    struct Case {
        std::string name, tail, fit;
    };
    const std::vector<Case> cases = {
        {"short.txt", "", "short.txt"},
        {"short.txt", "~1", "short~1.txt"},
        {"noext", "~2", "noext~2"},
        {std::string(64, 'x'), "", std::string(64, 'x')},
        {std::string(65, 'x'), "", std::string(64, 'x')},
        {a60 + "bcdefgh.txt", "", a60 + ".txt"},
        {a60 + "bcdefgh.txt", "~1", std::string(58, 'a') + "~1.txt"},
        {e70, "", e70.substr(0, 128)},
        {std::string(63, 'a') + "\xf0\x9f\x98\x80", "", std::string(63, 'a')},
        {std::string(70, 'a') + "." + std::string(30, 'e'), "", std::string(64, 'a')},
        {".hidden" + std::string(70, 'h'), "", (".hidden" + std::string(70, 'h')).substr(0, 64)},
    };
    for (const auto& c : cases) {
        const std::string got = FitLongName(c.name, c.tail);
        EXPECT_EQ(got, c.fit) << c.name << " + " << c.tail;
        EXPECT_LE(LongNameUnits(got), kMaxJolietName);
    }
}

TEST_F(BurnerTest, BigFilesAreSkippedWithALogLine) {
    const int64_t limit = int64_t{1} << 31;
    struct Case {
        int64_t size;
        bool added;
    };
    const std::vector<Case> cases = {
        {limit - 1, true}, {limit, false}, {limit + 5, false}, {int64_t{1} << 32, false},
        {(int64_t{1} << 32) + 7, false}};
    for (const auto& c : cases) {
        burner->ClearAll();
        log.lines.clear();
        const std::string path = "/big/f" + std::to_string(c.size);
        fs.AddFile(path, c.size);
        EXPECT_EQ(burner->AddFile("\\", path, false), 1) << c.size;
        EXPECT_EQ(burner->FileCount(), c.added ? 1 : 0) << c.size;
        if (c.added) {
            EXPECT_EQ(Root()->Children->Size, c.size);
            EXPECT_EQ(burner->FTotalFileBytes, 1048576 * int64_t{2048});
            EXPECT_TRUE(log.lines.empty());
        } else {
            EXPECT_EQ(burner->FTotalFileBytes, 0);
            ASSERT_EQ(log.lines.size(), 1u) << c.size;
            EXPECT_EQ(log.lines[0].rfind(">>> ", 0), 0u);
            EXPECT_NE(log.lines[0].find(path), std::string::npos);
        }
    }
    // In a folder scan the others go on.
    burner->ClearAll();
    fs.AddFile("/mix/a.bin", limit);
    fs.AddFile("/mix/b.bin", 10);
    burner->AddDir(Root(), "/mix", "", 0, true, false);
    EXPECT_EQ(Names(Root()), Strings{"B.BIN"});
}

TEST_F(BurnerTest, AddFileOfAFolderAddsNothing) {
    fs.AddFile("/d/inner.txt", 1);
    EXPECT_EQ(burner->AddFile("\\", "/d", false), 255);
    EXPECT_EQ(burner->FileCount(), 0);
    EXPECT_EQ(burner->AddFile("", "/d", true), 255);
    EXPECT_EQ(burner->FileCount(), 0);
}

TEST_F(BurnerTest, WildcardCharactersInANameFindOnlyThatFile) {
    fs.AddFile("/w/a!.txt", 3);
    fs.AddFile("/w/a*.txt", 7);
    fs.AddFile("/w/ab.txt", 5);
    fs.AddFile("/w/qa.txt", 1);
    EXPECT_EQ(burner->AddFile("\\", "/w/a*.txt", false), 1);
    EXPECT_EQ(burner->AddFile("\\", "/w/q?.txt", false), 255);
    EXPECT_EQ(burner->AddFile("\\", "/w/*", false), 255);
    ASSERT_EQ(burner->FileCount(), 1);
    EXPECT_EQ(Root()->Children->SourcePath, "/w/a*.txt");
    EXPECT_EQ(Root()->Children->Size, 7);
}

TEST_F(BurnerTest, FileNamedLikeASubfolderLandsBesideItAndTheSubtreeStays) {
    fs.AddFile("/one/same.d/x.txt", 1);
    fs.AddFile("/two/same.d", 1);
    for (bool replace : {false, true}) {
        burner->ClearAll();
        log.lines.clear();
        burner->ReplaceFile = replace;
        burner->AddDir(Root(), "/one", "", 0, true, false);
        burner->AddFile("\\", "/two/same.d", false);
        TFEntry* e = burner->FindEntry(Root(), "same.d");
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->SubDir, nullptr) << replace;
        EXPECT_EQ(Names(e->SubDir), Strings{"X.TXT"});
        EXPECT_EQ(burner->FileCount(), 3);
        TFEntry* file = burner->FindEntry(Root(), "same~1.d");
        ASSERT_NE(file, nullptr) << replace;
        EXPECT_EQ(file->SourcePath, "/two/same.d");
        EXPECT_EQ(LogLinesWith("/two/same.d"), 0) << replace;
    }
}

// The identifier a reader compares an entry by: its name up to a ';' (the
// writer puts ";1" after a file's name), without a final dot in the ISO tree
// and without final dots in the Joliet tree, where case counts.
std::string IsoIdentifier(const TFEntry* f) {
    std::string n = f->Name.substr(0, f->Name.find(';'));
    if (!n.empty() && n.back() == '.') n.pop_back();
    return n;
}
std::u16string JolietIdentifier(const TFEntry* f) {
    std::u16string u = DecodeLongName(f->LongName);
    u = u.substr(0, u.find(u';'));
    while (!u.empty() && u.back() == u'.') u.pop_back();
    return u;
}

// No two entries of a folder of the tree meet as written: in the ISO tree,
// and with Joliet in the Joliet tree too. No ISO name holds a ';', which
// would end it where a reader looks for its version, or a '\\'.
void ExpectIdentifiersApart(const TDEntry* d, bool joliet, const std::string& where = "\\") {
    std::map<std::string, std::string> iso;
    std::map<std::u16string, std::string> jol;
    for (const TFEntry* f = d->Children; f; f = f->Next) {
        EXPECT_EQ(f->Name.find_first_of(";\\"), std::string::npos) << where << ": ISO name " << f->Name;
        const auto [i, isoFree] = iso.emplace(IsoIdentifier(f), f->Name);
        EXPECT_TRUE(isoFree) << where << ": ISO name " << f->Name << " meets " << i->second;
        if (joliet) {
            const auto [j, jolFree] = jol.emplace(JolietIdentifier(f), f->LongName);
            EXPECT_TRUE(jolFree) << where << ": Joliet name " << f->LongName << " meets " << j->second;
            EXPECT_LE(LongNameUnits(f->LongName), kMaxJolietName) << where << ": " << f->LongName;
        }
        if (f->SubDir) ExpectIdentifiersApart(f->SubDir, joliet, where + f->LongName + "\\");
    }
}

// Calls fn for every entry of the tree under d, folders before their entries.
void EachEntry(const TDEntry* d, const std::function<void(const TFEntry*)>& fn) {
    for (const TFEntry* f = d->Children; f; f = f->Next) {
        fn(f);
        if (f->SubDir) EachEntry(f->SubDir, fn);
    }
}

// The source paths of the tree's files, sorted.
Strings SourcesOf(const TDEntry* d) {
    Strings out;
    EachEntry(d, [&](const TFEntry* f) {
        if (!f->SubDir) out.push_back(f->SourcePath);
    });
    std::sort(out.begin(), out.end());
    return out;
}

// Every entry of the tree with its two names.
std::map<const TFEntry*, std::pair<std::string, std::string>> NamesOf(const TDEntry* d) {
    std::map<const TFEntry*, std::pair<std::string, std::string>> out;
    EachEntry(d, [&](const TFEntry* f) { out[f] = {f->Name, f->LongName}; });
    return out;
}

// Siblings whose names meet as written (cleaned, decoded, cut, or read by a
// reader), added in either order, with ReplaceFile off and on, with Joliet
// and without: every source file lands once, no two entries of a folder have
// one identifier in either tree, and each entry is found again, names
// unchanged, when its source is added again.
TEST_F(BurnerTest, SiblingsThatMeetAsWrittenLandOnceEachUnderNamesOfTheirOwn) {
    enum class Way {
        File,     // AddFile into the root
        Folder,   // a folder holding in.txt, its parent scanned into the root
        Dropped,  // a folder holding in.txt, dropped: AddDir with CreatePath
        Files,    // a folder of the given files, scanned into the root
    };
    struct Item {
        std::string path;
        Way way;
        std::string first = {};   // its Joliet name when added first; empty: not fixed
        std::string second = {};  // and when added last
        Strings files = {};       // Way::Files
    };
    struct Case {
        std::string what;
        std::vector<Item> items;
        // The entries of the first item keep both names once the others
        // came, also an entry that a later one replaced.
        bool firstKeepsNames = false;
    };
    std::vector<Case> cases = {
        {"folder and file", {{"/1/bar", Way::Folder, "bar", "bar~1"}, {"/2/bar", Way::File, "bar", "bar~1"}}},
        {"folder and file with an extension", {{"/1/same.d", Way::Folder, "same.d", "same~1.d"},
                                               {"/2/same.d", Way::File, "same.d", "same~1.d"}}},
        {"x and x.", {{"/1/x", Way::File, "x", "x~1"}, {"/2/x.", Way::File, "x.", "x~1."}}},
        {"x and x..", {{"/1/x", Way::File, "x", "x~1"}, {"/2/x..", Way::File, "x..", "x.~1."}}},
        {"folder x. and file x", {{"/1/x.", Way::Folder, "x.", "x~1."}, {"/2/x", Way::File, "x", "x~1"}}},
        // A name written as it came keeps it before one cleaned onto it.
        {"... and ___", {{"/1/...", Way::File, "___~1", "___~1"}, {"/2/___", Way::File, "___", "___"}}},
        {"folder ... and file ...", {{"/1/...", Way::Folder, "___", "___~1"}, {"/2/...", Way::File, "___", "___~1"}}},
        {"dots alone, two lengths", {{"/1/...", Way::File, "___", "___"}, {"/2/....", Way::File, "____", "____"}}},
        {"folder a;1 and file a", {{"/1/a;1", Way::Folder, "a_1", "a_1"}, {"/2/a", Way::File, "a", "a"}}},
        {"folder a;1 and file a_1", {{"/1/a;1", Way::Folder, "a_1~1", "a_1~1"}, {"/2/a_1", Way::File, "a_1", "a_1"}}},
        {"folders a;1 and a_1", {{"/1/a;1", Way::Folder}, {"/2/a_1", Way::Folder}}},
        {"a\\b and a_b", {{"/1/a\\b", Way::File}, {"/2/a_b", Way::File}}},
        {"folders a\\b and a_b", {{"/1/a\\b", Way::Folder}, {"/2/a_b", Way::Folder}}},
        {"t<TAB>n and t_n", {{"/1/t\tn", Way::File}, {"/2/t_n", Way::File}}},
        // UTF-8 keeps the name in either order; Latin-1 spells it otherwise.
        {"Latin-1 and UTF-8 caf\xC3\xA9.txt", {{"/1/caf\xE9.txt", Way::File, "caf\xE9~1.txt", "caf\xE9~1.txt"},
                                             {"/2/caf\xC3\xA9.txt", Way::File, "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"}}},
        {"Latin-1 and UTF-8 folders caf\xC3\xA9", {{"/1/caf\xE9", Way::Folder, "caf\xE9~1", "caf\xE9~1"},
                                                 {"/2/caf\xC3\xA9", Way::Folder, "caf\xC3\xA9", "caf\xC3\xA9"}}},
        {"dropped folders a;1 and a", {{"/d/a;1", Way::Dropped}, {"/d/a", Way::Dropped}}},
        {"dropped folders a;1 and a_1", {{"/d/a;1", Way::Dropped}, {"/d/a_1", Way::Dropped}}},
        {"dropped folders x. and x", {{"/d/x.", Way::Dropped}, {"/d/x", Way::Dropped}}},
        {"dropped folders a\\b and a_b", {{"/d/a\\b", Way::Dropped}, {"/d/a_b", Way::Dropped}}},
        {"a file replaced from a folder of ten",
         {{"/S1/longname-aaaa9.txt", Way::File},
          {"/S2", Way::Files, "", "", [] {
               Strings s;
               for (char c = '0'; c <= '9'; ++c) s.push_back(std::string("longname-aaaa") + c + ".txt");
               return s;
           }()}},
         true},
    };
    {
        Case many{"70 names of 76 units that cut to one stem", {}};
        for (int i = 0; i < 70; ++i) {
            char tail[8];
            std::snprintf(tail, sizeof tail, "%02d.txt", i);
            many.items.push_back({"/m/" + std::string(70, 'n') + tail, Way::File});
        }
        cases.push_back(std::move(many));
    }

    auto parentOf = [](const std::string& p) { return p.substr(0, p.rfind('/')); };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string top = "/c" + std::to_string(i);
        // Each source file with the place it takes: the tree folder it lands
        // in and its name there. A later file of one place is the same entry.
        auto filesOf = [&](const Item& it) {
            std::vector<std::pair<std::string, std::string>> out;  // source, place
            const std::string p = top + it.path;
            switch (it.way) {
                case Way::File: out.emplace_back(p, "\\" + p.substr(p.rfind('/') + 1)); break;
                case Way::Folder:
                case Way::Dropped: out.emplace_back(p + "/in.txt", p + "\\in.txt"); break;
                case Way::Files:
                    for (const auto& f : it.files) out.emplace_back(p + "/" + f, "\\" + f);
                    break;
            }
            return out;
        };
        for (const Item& it : c.items)
            for (const auto& f : filesOf(it)) fs.AddFile(f.first, 3 + static_cast<int64_t>(f.first.size()));
        auto add = [&](const Item& it) {
            const std::string p = top + it.path;
            switch (it.way) {
                case Way::File: burner->AddFile("\\", p, false); break;
                case Way::Folder: burner->AddDir(Root(), parentOf(p), "", 0, true, false); break;
                case Way::Dropped: burner->AddDir(nullptr, p, "*.*", 63, true, true); break;
                case Way::Files: burner->AddDir(Root(), p, "", 0, false, false); break;
            }
        };
        // The sources the tree holds once these items came in this order.
        auto expected = [&](const std::vector<const Item*>& order, bool replace) {
            std::map<std::string, std::string> byPlace;
            for (const Item* it : order)
                for (const auto& [source, place] : filesOf(*it))
                    if (replace || !byPlace.count(place)) byPlace[place] = source;
            Strings out;
            for (const auto& kv : byPlace) out.push_back(kv.second);
            std::sort(out.begin(), out.end());
            return out;
        };
        // The entry of a file item, or of a folder item's folder.
        auto entryOf = [&](const Item& it) {
            const std::string source = filesOf(it).front().first;
            const TFEntry* found = nullptr;
            EachEntry(Root(), [&](const TFEntry* f) {
                const bool file = it.way == Way::File && !f->SubDir && f->SourcePath == source;
                const bool folder = it.way != Way::File && f->SubDir && f->SubDir->Children &&
                                    f->SubDir->Children->SourcePath == source;
                if (file || folder) found = f;
            });
            return found;
        };

        for (bool forward : {true, false}) {
            for (bool replace : {false, true}) {
                for (bool joliet : {true, false}) {
                    SCOPED_TRACE(c.what + (forward ? "" : ", the other way round") +
                                 (replace ? ", ReplaceFile on" : "") + (joliet ? ", Joliet" : ", ISO only"));
                    std::vector<const Item*> order;
                    for (const Item& it : c.items) order.push_back(&it);
                    if (!forward) std::reverse(order.begin(), order.end());
                    [&] {
                        burner->ClearAll();
                        log.lines.clear();
                        burner->ReplaceFile = replace;
                        burner->JolietFileSystem = joliet;
                        std::map<const TFEntry*, std::pair<std::string, std::string>> early;
                        for (const Item* it : order) {
                            add(*it);
                            if (it == order.front()) early = NamesOf(Root());
                        }
                        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
                        Strings sources = expected(order, replace);
                        EXPECT_EQ(SourcesOf(Root()), sources);
                        ExpectIdentifiersApart(Root(), joliet);
                        if (c.firstKeepsNames) {
                            const auto now = NamesOf(Root());
                            for (const auto& [f, names] : early) {
                                const auto kept = now.find(f);
                                ASSERT_NE(kept, now.end()) << names.second;
                                EXPECT_EQ(kept->second, names);
                            }
                        }
                        for (const Item* it : {order.front(), order.back()}) {
                            const std::string& want = it == order.front() ? it->first : it->second;
                            if (want.empty()) continue;
                            const TFEntry* e = entryOf(*it);
                            ASSERT_NE(e, nullptr) << it->path;
                            EXPECT_EQ(e->LongName, want);
                            if (e->SubDir) {
                                EXPECT_EQ(e->SubDir->LongName, want);
                            }
                        }

                        // The same sources again: each finds its own entry,
                        // and keeps its names.
                        const auto names = NamesOf(Root());
                        const int files = burner->FileCount(), dirs = burner->DirCount();
                        const int64_t bytes = burner->FTotalFileBytes;
                        for (bool again : {false, true}) {
                            burner->ReplaceFile = again;
                            for (const Item* it : order) add(*it);
                            if (again) sources = expected(order, true);
                            EXPECT_EQ(burner->FileCount(), files) << again;
                            EXPECT_EQ(burner->DirCount(), dirs) << again;
                            EXPECT_EQ(NamesOf(Root()), names) << again;
                            EXPECT_EQ(SourcesOf(Root()), sources) << again;
                            if (!again) {
                                EXPECT_EQ(burner->FTotalFileBytes, bytes);
                            }
                        }
                        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
                    }();
                }
            }
        }
    }
}

TEST_F(BurnerTest, NamesThatDifferInCaseAreBothKept) {
    fs.AddFile("/src/Makefile", 11);
    fs.AddFile("/src/makefile", 22);
    for (bool replace : {false, true}) {
        burner->ClearAll();
        burner->ReplaceFile = replace;
        burner->AddDir(Root(), "/src", "", 0, true, false);
        ASSERT_EQ(burner->FileCount(), 2) << replace;
        EXPECT_EQ(LongNames(Root()), (Strings{"Makefile", "makefile"}));
        EXPECT_EQ(Names(Root()), (Strings{"MAKEFILE.", "MAKEFI~1."}));
        // Adding either again touches only its own entry.
        burner->AddDir(Root(), "/src", "", 0, true, false);
        burner->AddFile("\\", "/src/makefile", false);
        EXPECT_EQ(burner->FileCount(), 2);
        int64_t sizes = 0;
        for (TFEntry* f = Root()->Children; f; f = f->Next) sizes += f->Size;
        EXPECT_EQ(sizes, 33);
    }
}

TEST_F(BurnerTest, FoldersThatDifferInCaseStayApart) {
    fs.AddFile("/src/Docs/a.txt", 11);
    fs.AddFile("/src/docs/a.txt", 22);
    fs.AddFile("/src/DOCS/b.txt", 33);
    fs.AddFile("/src/DOCS/sub/c.txt", 44);
    for (bool replace : {false, true}) {
        burner->ClearAll();
        burner->ReplaceFile = replace;
        // Twice: the second scan finds every folder again.
        for (int round = 0; round < 2; ++round) burner->AddDir(Root(), "/src", "", 0, true, false);
        EXPECT_EQ(burner->DirCount(), 4) << replace;
        EXPECT_EQ(burner->FileCount(), 8) << replace;
        EXPECT_EQ(LongNames(Root()), (Strings{"DOCS", "Docs", "docs"})) << replace;
        EXPECT_EQ(Names(Root()), (Strings{"DOCS", "DOCS~1", "DOCS~2"})) << replace;
        std::vector<std::pair<std::string, int64_t>> held;
        for (const TFEntry* d = Root()->Children; d; d = d->Next) {
            ASSERT_NE(d->SubDir, nullptr);
            for (const TFEntry* f = d->SubDir->Children; f; f = f->Next)
                held.emplace_back(d->LongName + "/" + f->LongName, f->Size);
        }
        const std::vector<std::pair<std::string, int64_t>> expected = {
            {"DOCS/b.txt", 33}, {"DOCS/sub", 0}, {"Docs/a.txt", 11}, {"docs/a.txt", 22}};
        EXPECT_EQ(held, expected) << replace;
        ASSERT_NE(Dir("\\DOCS\\SUB"), nullptr);
        EXPECT_EQ(Names(Dir("\\DOCS\\SUB")), Strings{"C.TXT"});
    }
}

TEST_F(BurnerTest, DroppedPathsThatDifferInCaseLandApart) {
    fs.AddFile("/a/Docs/x.txt", 1);
    fs.AddFile("/a/docs/x.txt", 2);
    fs.AddFile("/b/Docs/y.txt", 3);
    fs.AddFile("/b/docs/y.txt", 4);
    burner->ReplaceFile = true;
    for (int round = 0; round < 2; ++round) {
        burner->AddFile("", "/a/Docs/x.txt", true);
        burner->AddFile("", "/a/docs/x.txt", true);
        burner->AddDir(nullptr, "/b/Docs/", "*.*", 63, true, true);
        burner->AddDir(nullptr, "/b/docs", "*.*", 63, true, true);
    }
    EXPECT_EQ(burner->DirCount(), 6);
    EXPECT_EQ(burner->FileCount(), 10);
    std::vector<std::pair<std::string, int64_t>> held;
    for (const TFEntry* top = Root()->Children; top; top = top->Next)
        for (const TFEntry* d = top->SubDir->Children; d; d = d->Next)
            for (const TFEntry* f = d->SubDir->Children; f; f = f->Next)
                held.emplace_back(top->LongName + "/" + d->LongName + "/" + f->LongName, f->Size);
    const std::vector<std::pair<std::string, int64_t>> expected = {
        {"a/Docs/x.txt", 1}, {"a/docs/x.txt", 2}, {"b/Docs/y.txt", 3}, {"b/docs/y.txt", 4}};
    EXPECT_EQ(held, expected);
}

TEST_F(BurnerTest, SiblingsThatFoldToOneIsoNameGetNumberedTails) {
    // Files and folders alike; "A" (a folder) and "A." (a file) read as one name.
    fs.AddFile("/p/readme", 1);
    fs.AddFile("/q/README", 1);
    fs.AddFile("/r/Readme", 1);
    fs.AddDir("/s/readme.");
    fs.AddFile("/t/a", 1);
    fs.AddDir("/u/A");
    for (auto f : {"/p/readme", "/q/README", "/r/Readme"}) burner->AddFile("\\", f, false);
    burner->AddDir(Root(), "/s", "", 0, true, false);
    burner->AddFile("\\", "/t/a", false);
    burner->AddDir(Root(), "/u", "", 0, true, false);
    const Strings names = Names(Root());
    EXPECT_EQ(names, (Strings{"A.", "A~1", "README.", "README~1.", "README~2.", "README~3"}));
    std::set<std::string> folded;
    for (auto n : names) folded.insert(n.back() == '.' ? n.substr(0, n.size() - 1) : n);
    EXPECT_EQ(folded.size(), names.size());
    EXPECT_EQ(Dir("\\readme.")->Name, "README~3");
}

TEST_F(BurnerTest, EventNamesAreMadeUniqueToo) {
    fs.AddFile("/x/one.txt", 1);
    fs.AddFile("/x/two.txt", 1);
    burner->OnAddFile = [](rt::TObject*, const std::string&, std::string& l, std::string& s,
                           rt::TDateTime&, int32_t, int64_t, bool&) {
        s = "same.txt";
        l = "Same.txt";
    };
    burner->AddDir(Root(), "/x", "", 0, true, false);
    EXPECT_EQ(Names(Root()), (Strings{"SAME.TXT", "SAME~1.TXT"}));
    EXPECT_EQ(LongNames(Root()), (Strings{"Same.txt", "Same~1.txt"}));
}

TEST_F(BurnerTest, BackslashAndControlCharactersBecomeUnderscores) {
    fs.AddFile("/w/a\\b.txt", 1);
    fs.AddFile("/w/tab\there.txt", 1);
    fs.AddFile("/w/a\\b/in.txt", 1);
    burner->AddDir(nullptr, "/w", "", 0, true, true);
    EXPECT_EQ(LongNames(Dir("\\w")), (Strings{"a_b", "a_b.txt", "tab_here.txt"}));
    ASSERT_NE(Dir("\\w\\a_b"), nullptr);
    EXPECT_EQ(Dir("\\w\\a"), nullptr);
    EXPECT_EQ(Names(Dir("\\w\\a_b")), Strings{"IN.TXT"});
    // The same folder given as a dropped path lands in the same place.
    burner->AddDir(nullptr, "/w/a\\b", "", 0, true, true);
    EXPECT_EQ(burner->DirCount(), 2);
    EXPECT_EQ(burner->FileCount(), 5);

    burner->OnAddFile = [](rt::TObject*, const std::string&, std::string& l, std::string&,
                           rt::TDateTime&, int32_t, int64_t, bool&) { l = ".."; };
    fs.AddFile("/v/f.txt", 1);
    burner->AddFile("\\", "/v/f.txt", false);
    EXPECT_EQ(burner->FindEntry(Root(), "__")->SourcePath, "/v/f.txt");
}

// A search record without an alternate name: the ISO name is made from the
// long name, and holds no ';' or '\\'.
TEST_F(BurnerTest, AnIsoNameMadeFromTheLongNameIsOneAReaderTakesWhole) {
    struct Case {
        std::string name;
        bool folder;
        std::string iso;
    } cases[] = {
        {"a;1", false, "A_1."},
        {"b;1.txt", false, "B_1.TXT"},
        {"a\\b", false, "A_B."},
        {"d;2", true, "D_2"},
        {"e\\f", true, "E_F"},
    };
    for (const Case& c : cases) {
        burner->ClearAll();
        w32::TSearchRec sr;
        sr.Name = c.name;
        sr.Size = 1;
        sr.Attr = c.folder ? w32::faDirectory : 0;
        if (c.folder) {
            ASSERT_NE(burner->AddDirEntry(Root(), sr), nullptr) << c.name;
        } else {
            ASSERT_TRUE(burner->AddFileEntry(Root(), sr, "/s/" + c.name, 0)) << c.name;
        }
        EXPECT_EQ(Names(Root()), Strings{c.iso}) << c.name;
    }
}

TEST_F(BurnerTest, LongNamesAreCutForJolietAndFoundAgain) {
    const std::string base(70, 'n');
    fs.AddFile("/l/" + base + "1.txt", 1);
    fs.AddFile("/l/" + base + "2.txt", 1);
    fs.AddFile("/l/" + base + "dir/in.txt", 1);
    for (int round = 0; round < 2; ++round) burner->AddDir(nullptr, "/l", "", 0, true, true);
    const Strings longs = LongNames(Dir("\\l"));
    ASSERT_EQ(longs.size(), 3u);
    std::set<std::string> unique(longs.begin(), longs.end());
    EXPECT_EQ(unique.size(), 3u);
    for (const auto& l : longs) EXPECT_LE(LongNameUnits(l), 64u) << l;
    EXPECT_EQ(burner->DirCount(), 2);
    EXPECT_EQ(burner->FileCount(), 5);
    TDEntry* sub = Dir("\\l\\" + base + "dir");
    ASSERT_NE(sub, nullptr);
    // Cut with a tail made from the whole name: the same beside any siblings,
    // and no digit after its '~', so it never reads as a counter ~N.
    EXPECT_EQ(LongNameUnits(sub->LongName), 64u);
    EXPECT_EQ(sub->LongName.substr(0, 51), std::string(50, 'n') + "~");
    EXPECT_TRUE(std::all_of(sub->LongName.begin() + 51, sub->LongName.end(),
                            [](char c) { return c >= 'A' && c <= 'Z'; }))
        << sub->LongName;
    const std::string cut = sub->LongName;
    burner->ClearAll();
    fs.AddFile("/m/" + base + "dir/in.txt", 1);
    burner->AddDir(nullptr, "/m", "", 0, true, true);
    ASSERT_NE(Dir("\\m\\" + base + "dir"), nullptr);
    EXPECT_EQ(Dir("\\m\\" + base + "dir")->LongName, cut);
    burner->ClearAll();
    for (int round = 0; round < 2; ++round) burner->AddDir(nullptr, "/l", "", 0, true, true);
    // FindEntry knows the names the tree stores, not the ones that came.
    TFEntry* one = nullptr;
    for (TFEntry* f = Dir("\\l")->Children; f; f = f->Next)
        if (f->SourcePath == "/l/" + base + "1.txt") one = f;
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(burner->FindEntry(Dir("\\l"), one->LongName), one);
    EXPECT_EQ(burner->FindEntry(Dir("\\l"), base + "1.txt"), nullptr);
}

// A cut name and a name given a ~N tail are found by what the tree stores,
// the same whether the index or the scan of the list answers.
TEST_F(BurnerTest, FindEntryComparesStoredNamesOnBothPaths) {
    const std::string base(70, 'q');
    fs.AddFile("/f/" + base + "a.txt", 1);
    fs.AddFile("/f/" + base + "b.txt", 1);
    fs.AddFile("/f/x.txt", 1);
    burner->AddDir(nullptr, "/f", "", 0, false, true);
    TDEntry* f = Dir("\\f");
    ASSERT_NE(f, nullptr);
    w32::TSearchRec sr;  // a folder "x.txt" beside the file takes the tail
    sr.Name = "x.txt";
    sr.Attr = w32::faDirectory;
    burner->AddDirEntry(f, sr);
    const Strings stored = LongNames(f);
    ASSERT_EQ(stored.size(), 4u);
    Strings expected{"x.txt", "x~1.txt"};
    for (TFEntry* e = f->Children; e; e = e->Next)
        if (e->SourcePath.find(base) != std::string::npos) expected.push_back(e->LongName);
    ASSERT_EQ(expected.size(), 4u);
    for (const std::string& name : expected)
        ASSERT_NE(std::find(stored.begin(), stored.end(), name), stored.end()) << name;

    std::vector<TFEntry*> byIndex;
    for (const std::string& name : expected) byIndex.push_back(burner->FindEntry(f, name));
    TFEntry* loose = nullptr;
    burner->NewFileEntry(loose);  // a record outside the index: lookups scan the lists
    for (size_t i = 0; i < expected.size(); ++i) {
        TFEntry* scanned = burner->FindEntry(f, expected[i]);
        ASSERT_NE(scanned, nullptr) << expected[i];
        EXPECT_EQ(scanned->LongName, expected[i]);
        EXPECT_EQ(scanned, byIndex[i]) << expected[i];
        std::string upper = expected[i];
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(burner->FindEntry(f, upper), scanned) << "case is ignored";
    }
    EXPECT_EQ(burner->FindEntry(f, base + "a.txt"), nullptr);
}

}  // namespace
