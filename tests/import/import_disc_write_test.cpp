// The round trip on the simulated drive: a first session written by the disc
// writer and left open for another, a second written after it that imports
// the first, and the medium read back by the image readers; also over names
// that the writer gave a tail, cut or cleaned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "ImportDiscs.h"
#include "ImportFixtures.h"
#include "support/ImageReaders.h"
#include "writer/DiscFixture.h"

using namespace import_test;

namespace {

class ImportRoundTrip : public vt_test::DiscFixture {};

TEST_F(ImportRoundTrip, TheSecondSessionHoldsTheFirstsFilesWithTheirBytes) {
    Insert(sim::Disc::Blank(sim::profile::kCdR));
    B().FinalizeTrack = true;  // close each session
    B().FinalizeDisc = false;  // and allow another
    B().JolietFileSystem = true;
    vt_test::TempDir tmp;
    const std::vector<SourceFile> first = SmallTree();
    const std::vector<SourceFile> second{{"new.txt", vt_test::PatternBytes(700, 9)},
                                         {"Sub/added.bin", vt_test::PatternBytes(4100, 8)}};
    std::vector<SourceFile> both = first;
    both.insert(both.end(), second.begin(), second.end());
    WriteSourceTree(tmp / "s1", first);
    WriteSourceTree(tmp / "s2", second);
    WriteSourceTree(tmp / "both", both);

    B().AddDir(B().FRoot, tmp / "s1", "", 0, true, false);
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    ASSERT_EQ(done_[0].code, kWriteDone);

    B().ClearAll();
    B().AddDir(B().FRoot, tmp / "s2", "", 0, true, false);
    B().FImportSession = 1;
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 2u);
    ASSERT_EQ(done_[1].code, kWriteDone);
    const uint32_t start = B().FStartSector;
    EXPECT_EQ(drive_->CopyOfDisc().CompleteSessionCount(), 2);

    const std::string medium = out_ / "medium.iso";
    drive_->ExportImage(medium);
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckSessionWithReaders(medium, 0, true, tmp / "s1", true)), "");
    EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckSessionWithReaders(medium, start, true, tmp / "both", true)),
              "");

    // Imported again, the last session lists both trees' files, session 1's
    // at their first places on the disc.
    B().ClearAll();
    ASSERT_TRUE(B().ImportSession(255, nullptr));
    const std::vector<uint8_t> disc = vt_test::ReadFile(medium);
    for (const SourceFile& f : both) {
        SCOPED_TRACE(f.path);
        TDEntry* d = B().FRoot;
        std::string rest = f.path;
        for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest = rest.substr(slash + 1)) {
            TFEntry* sub = Entry(d, rest.substr(0, slash));
            ASSERT_NE(sub, nullptr);
            d = sub->SubDir;
        }
        TFEntry* e = Entry(d, rest);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Size, int32_t(f.bytes.size()));
        if (f.bytes.empty()) continue;
        EXPECT_EQ(uint32_t(e->Extent) < start, f.path != "new.txt" && f.path != "Sub/added.bin");
        ASSERT_LE((size_t(e->Extent) * kSector) + f.bytes.size(), disc.size());
        EXPECT_TRUE(std::equal(f.bytes.begin(), f.bytes.end(), disc.begin() + long(e->Extent) * kSector));
    }
}

// ---------------------------------------------------------------------------
// A second session over names that the writer gave a tail, cut or cleaned:
// session 1 written onto the CD-R, session 2 adding some of its names again
// with new bytes and importing session 1, both read back by the readers.
// Every file's bytes are its own, so the readers' trees are checked by
// content; the names that session 2 gives are the writer's choice, except
// that what it carries over from session 1 keeps its names.

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

struct NamesCase {
    const char* name;
    std::vector<SourceFile> first;   // session 1, in the order added
    std::vector<SourceFile> second;  // session 2's names; empty: session 1's sources again
};

std::string LongName(int i) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "-part-%02d.txt", i);
    return std::string(64, 'n').replace(0, 13, "a-long-name--") + tail;  // 76 units
}

std::vector<NamesCase> NamesCases() {
    uint32_t seed = 100;
    // Bytes of a size and pattern of its own.
    auto Unique = [&seed](const std::string& path) {
        ++seed;
        return SourceFile{path, vt_test::PatternBytes(200 + (seed * 37) % 3000, seed)};
    };
    std::vector<NamesCase> cases;
    cases.push_back({"FinalDot", {Unique("x"), Unique("x.")}, {Unique("x.")}});
    cases.push_back({"Semicolon", {Unique("a;1"), Unique("a_1")}, {Unique("a_1")}});
    NamesCase cut{"CutToOneStem", {}, {}};
    for (int i = 0; i < 70; ++i) cut.first.push_back(Unique(LongName(i)));
    for (int i : {3, 10, 20}) cut.second.push_back(Unique(LongName(i)));
    cases.push_back(cut);
    cases.push_back({"FileBesideFolder", {Unique("bar"), Unique("bar/in.txt")}, {Unique("bar")}});
    NamesCase own{"OwnImage", {}, {}};
    for (const NamesCase& c : cases) own.first.insert(own.first.end(), c.first.begin(), c.first.end());
    cases.push_back(own);
    return cases;
}

// The files as added: one source folder per top entry (a file, or a folder
// with its files), added in the order given, each with AddDir.
std::vector<std::string> Stage(const std::string& root, const std::vector<SourceFile>& files, bool reversed) {
    std::vector<std::pair<std::string, std::vector<SourceFile>>> tops;  // "file:bar" or "dir:bar"
    for (const SourceFile& f : files) {
        const size_t slash = f.path.find('/');
        const std::string key = (slash == std::string::npos ? "file:" : "dir:") + f.path.substr(0, slash);
        auto it = std::find_if(tops.begin(), tops.end(), [&](const auto& t) { return t.first == key; });
        if (it == tops.end()) it = tops.insert(tops.end(), {key, {}});
        it->second.push_back(f);
    }
    if (reversed) std::reverse(tops.begin(), tops.end());
    std::vector<std::string> folders;
    for (const auto& t : tops) {
        folders.push_back(root + "/" + std::to_string(folders.size()));
        WriteSourceTree(folders.back(), t.second);
    }
    return folders;
}

// One reader's tree: every file's path by its bytes, and the folders.
struct ReadTree {
    std::map<Bytes, std::vector<std::string>> paths;
    std::map<std::string, Bytes> files;
    std::set<std::string> folders;
};

ReadTree Read(const std::string& folder) {
    ReadTree t;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), folder).string();
        if (it->is_directory()) {
            t.folders.insert(rel);
            continue;
        }
        Bytes b = vt_test::ReadFile(it->path().string());
        t.paths[b].push_back(rel);
        t.files[rel] = std::move(b);
    }
    return t;
}

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string Join(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// The findings in a reader's tree of session 2, "" when there are none.
// first: the same reader's tree of session 1. A file added again under a
// name of session 1 meets the file of session 1 of its own name, whatever
// the names the two were written under (a tail, a cut, a '_'), and one of
// the two stays: the disc's with ReplaceFile, else the added one. Everything
// else is there once, and what of session 1 no added file can meet keeps its
// path.
std::string Findings(const ReadTree& got, const ReadTree& first, const std::vector<SourceFile>& s1,
                     const std::vector<SourceFile>& s2, bool replace) {
    std::vector<std::string> lost, doubled, kept, moved, notes;
    auto count = [&](const SourceFile& f) {
        auto it = got.paths.find(f.bytes);
        return it == got.paths.end() ? size_t{0} : it->second.size();
    };
    auto expect = [&](const SourceFile& f, const char* session, size_t wanted, const std::string& why) {
        const size_t n = count(f);
        const std::string what = f.path + " (" + session + ")";
        if (n > 1) doubled.push_back(what + " x" + std::to_string(n));
        else if (n < wanted) lost.push_back(what);
        else if (n > wanted) kept.push_back(what + ": " + why);
    };
    // The file of session 1 that each added file names, -1 for none.
    std::vector<int> meets(s2.size(), -1);
    std::vector<bool> meetable(s1.size(), false);
    for (size_t n = 0; n < s2.size(); ++n)
        for (size_t d = 0; d < s1.size(); ++d)
            if (s1[d].path == s2[n].path) {
                meets[n] = int(d);
                meetable[d] = true;
            }
    std::vector<bool> gone(s1.size(), false);
    for (size_t d = 0; d < s1.size(); ++d) {
        if (meetable[d] && !replace) {
            // Dropped for an added file, or there once.
            gone[d] = count(s1[d]) == 0;
            expect(s1[d], "session 1", gone[d] ? 0 : 1, "");
            continue;
        }
        expect(s1[d], "session 1", 1, "");
        if (!meetable[d] && count(s1[d]) == 1) {
            const std::string& was = first.paths.at(s1[d].bytes).front();
            const std::string& is = got.paths.at(s1[d].bytes).front();
            if (was != is) moved.push_back(was + " -> " + is);
        }
    }
    for (size_t n = 0; n < s2.size(); ++n)
        expect(s2[n], "session 2", meets[n] >= 0 && replace ? 0 : 1, "not replaced by the disc's copy");
    // Each added file that names a file of session 1 has dropped it.
    if (!replace)
        for (size_t n = 0; n < s2.size(); ++n)
            if (meets[n] >= 0 && !gone[size_t(meets[n])])
                kept.push_back(s1[size_t(meets[n])].path + " (session 1): not dropped for the added " + s2[n].path);

    // Each source folder is one folder of the tree; nothing else is there.
    std::map<std::string, std::string> folderOf;
    std::set<std::string> expectedFolders;
    for (const auto* side : {&s1, &s2})
        for (const SourceFile& f : *side) {
            if (!Parent(f.path).empty()) expectedFolders.insert(Parent(f.path));
            auto it = got.paths.find(f.bytes);
            if (it == got.paths.end() || it->second.size() != 1) continue;
            const std::string at = Parent(it->second.front());
            auto [was, added] = folderOf.emplace(Parent(f.path), at);
            if (!added && was->second != at)
                notes.push_back("the files of " + Parent(f.path) + "/ are in " + was->second + "/ and " + at + "/");
            if (Parent(f.path).empty() != at.empty())
                notes.push_back(f.path + " is read in " + (at.empty() ? "the root" : at + "/"));
        }
    if (got.folders.size() != expectedFolders.size())
        notes.push_back(std::to_string(got.folders.size()) + " folders, expected " +
                        std::to_string(expectedFolders.size()) + ": " +
                        Join(std::vector<std::string>(got.folders.begin(), got.folders.end())));
    size_t strangers = 0;
    for (const auto& read : got.paths) {
        const auto ours = [&](const SourceFile& f) { return f.bytes == read.first; };
        if (std::none_of(s1.begin(), s1.end(), ours) && std::none_of(s2.begin(), s2.end(), ours))
            strangers += read.second.size();
    }
    if (strangers) notes.push_back(std::to_string(strangers) + " files of bytes that no source has");

    std::string out;
    auto add = [&](const char* what, const std::vector<std::string>& list) {
        if (!list.empty()) out += std::string(what) + " " + std::to_string(list.size()) + ": " + Join(list) + "\n";
    };
    add("lost", lost);
    add("doubled", doubled);
    add("kept", kept);
    add("renamed", moved);
    for (const std::string& n : notes) out += n + "\n";
    return out;
}

// Two readers' trees that must be the same, names and bytes.
std::string Differences(const ReadTree& want, const ReadTree& got) {
    std::vector<std::string> missing, extra, differ;
    for (const auto& [path, bytes] : want.files) {
        auto it = got.files.find(path);
        if (it == got.files.end()) missing.push_back(path);
        else if (it->second != bytes) differ.push_back(path);
    }
    for (const auto& [path, bytes] : got.files)
        if (!want.files.count(path)) extra.push_back(path);
    std::string out;
    if (!missing.empty()) out += "missing " + std::to_string(missing.size()) + ": " + Join(missing) + "\n";
    if (!extra.empty()) out += "extra " + std::to_string(extra.size()) + ": " + Join(extra) + "\n";
    if (!differ.empty()) out += "other bytes: " + Join(differ) + "\n";
    if (want.folders != got.folders)
        out += "folders " + Join({want.folders.begin(), want.folders.end()}) + " read as " +
               Join({got.folders.begin(), got.folders.end()}) + "\n";
    return out;
}

// Every entry of the tree with both its names, by path.
struct TreeEntry {
    std::string name;
    bool folder = false;
    bool imported = false;
    int32_t extent = 0;
};
void ListTree(const TDEntry* d, const std::string& at, std::map<std::string, TreeEntry>& out) {
    for (const TFEntry* f = d->Children; f; f = f->Next) {
        const std::string path = at + f->LongName;
        out[path] = {f->Name, f->SubDir != nullptr, f->Imported, f->Extent};
        if (f->SubDir) ListTree(f->SubDir, path + "/", out);
    }
}

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

using SessionsParam = std::tuple<NamesCase, bool>;  // the case, session 1 added in reverse

class SessionOverWrittenNames : public vt_test::DiscFixture,
                                public ::testing::WithParamInterface<SessionsParam> {
protected:
    // The session at start of the disc in the drive, as every reader reads it.
    std::vector<std::pair<std::string, ReadTree>> ReadSession(uint32_t start, const std::string& name) {
        const std::string medium = out_ / (name + ".iso");
        drive_->ExportImage(medium);
        vt_test::TempDir work;
        std::vector<std::pair<std::string, ReadTree>> trees;
        for (const vt_test::Extraction& e : vt_test::ExtractSessionWithReaders(medium, long(start), work.path())) {
            EXPECT_TRUE(e.result.ok) << name << ", " << e.result.reader << ": " << e.result.detail;
            if (e.result.ok) trees.emplace_back(e.result.reader, Read(e.folder));
        }
        return trees;
    }

    void AddAll(const std::vector<std::string>& folders) {
        for (const std::string& f : folders) B().AddDir(B().FRoot, f, "", 0, true, false);
    }
};

TEST_P(SessionOverWrittenNames, NoFileOfTheFirstIsLostOrDoubled) {
    const auto& [c, reversed] = GetParam();
    Insert(sim::Disc::Blank(sim::profile::kCdR));
    B().FinalizeTrack = true;  // close each session
    B().FinalizeDisc = false;  // and allow another
    B().JolietFileSystem = true;
    vt_test::TempDir tmp;
    const std::vector<std::string> firstSources = Stage(tmp / "s1", c.first, reversed);
    AddAll(firstSources);
    std::map<std::string, TreeEntry> firstTree;
    ListTree(B().FRoot, "", firstTree);
    const int32_t files = B().FileCount(), dirs = B().DirCount();
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    ASSERT_EQ(done_[0].code, kWriteDone);
    const sim::Disc firstDisc = drive_->CopyOfDisc();

    // Session 1 itself holds every file once.
    const auto firstReads = ReadSession(0, "session1");
    for (const auto& [reader, tree] : firstReads)
        ASSERT_EQ(Findings(tree, tree, c.first, {}, false), "") << "session 1, " << reader;

    const bool own = c.second.empty();
    const std::vector<SourceFile>& second = own ? c.first : c.second;
    for (bool replace : {false, true})
        for (bool secondReversed : {false, true}) {
            // One name added again is added in one order; the own image as session 1 was.
            if (secondReversed && (second.size() == 1 || own)) continue;
            const std::string row = std::string("ReplaceFile ") + (replace ? "on" : "off") +
                                    (secondReversed ? ", session 2 added in reverse" : "");
            SCOPED_TRACE(row);
            Insert(firstDisc);
            B().ClearAll();
            B().ReplaceFile = replace;
            const std::vector<std::string> sources =
                own ? firstSources
                    : Stage(tmp / ("s2-" + std::to_string(replace) + std::to_string(secondReversed)), second,
                            secondReversed);
            AddAll(sources);
            B().FImportSession = 255;
            const size_t writes = done_.size();
            WriteDiscAndWait();
            ASSERT_EQ(done_.size(), writes + 1);
            ASSERT_EQ(done_.back().code, kWriteDone);
            const uint32_t start = B().FStartSector;
            EXPECT_EQ(drive_->CopyOfDisc().CompleteSessionCount(), 2);

            const auto reads = ReadSession(start, "session2");
            ASSERT_EQ(reads.size(), firstReads.size());
            // The readers that found the same, together.
            std::map<std::string, std::vector<std::string>> found;
            for (size_t r = 0; r < reads.size(); ++r) {
                const auto& [reader, tree] = reads[r];
                const ReadTree& before = firstReads[r].second;
                ASSERT_EQ(reader, firstReads[r].first);
                // The ISO 9660 names of session 2 are made anew from the long ones.
                const bool names = own || reader.find("ISO 9660") == std::string::npos;
                const std::string f = own ? Differences(before, tree)
                                          : Findings(tree, names ? before : tree, c.first, second, replace);
                if (!f.empty()) found[f].push_back(reader);
            }
            std::string findings;
            for (const auto& [f, readers] : found) findings += Join(readers) + ":\n" + f;
            EXPECT_EQ(findings, "");
            if (!own) continue;
            // Every entry met itself: the tree is session 1's, names and
            // counts; the disc's copies stay with ReplaceFile, else the new ones.
            std::map<std::string, TreeEntry> tree;
            ListTree(B().FRoot, "", tree);
            EXPECT_EQ(B().FileCount(), files);
            EXPECT_EQ(B().DirCount(), dirs);
            std::vector<std::string> changed;
            for (const auto& [path, e] : firstTree) {
                auto it = tree.find(path);
                if (it == tree.end()) changed.push_back(path + " missing");
                else if (it->second.name != e.name)
                    changed.push_back(path + ": ISO name " + e.name + " -> " + it->second.name);
            }
            for (const auto& [path, e] : tree) {
                if (!firstTree.count(path)) changed.push_back(path + " added");
                const bool fromDisc = e.imported && uint32_t(e.extent) < start;
                if (!e.folder && fromDisc != replace)
                    changed.push_back(path + (fromDisc ? ": the disc's copy" : ": the new copy"));
            }
            EXPECT_EQ(Join(changed), "");
        }
}

INSTANTIATE_TEST_SUITE_P(Names, SessionOverWrittenNames,
                         ::testing::Combine(::testing::ValuesIn(NamesCases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Reversed" : "_InOrder");
                         });

}  // namespace
