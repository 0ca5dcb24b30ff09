// Images of real folders, collected by the tree, laid out by the layout and
// written by the synchronous writer, read by every reader: each file extracted equals its source byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "iso/IsoFixtures.h"
#include "support/ImageReaders.h"
#include "support/TempDir.h"

using namespace iso_test;
namespace fs = std::filesystem;

namespace {

void Sizes(const std::string& d) {
    vt_test::WriteFile(d + "/empty", "");
    vt_test::WriteFile(d + "/empty.dat", "");
    const size_t sizes[] = {1, 2047, 2048, 2049, 63488, 63489};
    uint32_t seed = 1;
    for (size_t n : sizes) vt_test::WriteFile(d + "/size" + std::to_string(n) + ".bin", vt_test::PatternBytes(n, seed++));
    vt_test::MakeDirs(d + "/empty folder");
}

void Deep(const std::string& d) {
    std::string p = d;
    for (int i = 1; i <= 10; ++i) {
        p += "/level" + std::to_string(i);
        vt_test::WriteFile(p + "/at" + std::to_string(i) + ".txt", vt_test::PatternBytes(100u * i, 40u + i));
    }
}

void SixtyFiles(const std::string& d) {
    for (int i = 0; i < 60; ++i)
        vt_test::WriteFile(d + "/many/a rather long file name " + std::to_string(i) + ".text",
                           vt_test::PatternBytes(static_cast<size_t>(i) * 37, 100u + i));
}

// Folder names that are valid short names keep their length in the ISO tree:
// 12 characters give 20-byte path-table records.
void PathTableFolders(const std::string& d, int folders12, int folders9) {
    for (int i = 0; i < folders12; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "/D%07d.DIR", i);
        vt_test::MakeDirs(d + n);
    }
    for (int i = 0; i < folders9; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "/E%04d.DIR", i);
        vt_test::WriteFile(d + n + "/in.txt", "x");
    }
}

void Names(const std::string& d) {
    vt_test::WriteFile(d + "/caf\xC3\xA9.txt", "cafe");
    vt_test::WriteFile(d + "/stra\xC3\x9F" "e.txt", "strasse");
    vt_test::WriteFile(d + "/\xE6\x97\xA5\xE6\x9C\xAC.txt", "nihon");
    vt_test::WriteFile(d + "/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/file.txt", "in a folder");
    // Siblings whose short names fold together.
    vt_test::WriteFile(d + "/Makefile", "upper");
    vt_test::WriteFile(d + "/makefile", "lower");
    vt_test::WriteFile(d + "/longfilename one.txt", "one");
    vt_test::WriteFile(d + "/longfilename two.txt", "two");
    vt_test::WriteFile(d + "/README", "no extension");
    // Hidden entries.
    vt_test::WriteFile(d + "/.hidden", "hidden file");
    vt_test::WriteFile(d + "/.config/settings", "hidden folder");
}

void OutsideTheBmp(const std::string& d) {
    vt_test::WriteFile(d + "/smile \xF0\x9F\x98\x80.txt", "level 3");
    vt_test::WriteFile(d + "/plain.txt", "plain");
}

struct Fixture {
    const char* name;
    std::function<void(const std::string&)> make;
    long pathTableSize;  // -1: not checked
    int jolietLevel;
};

// The folder as the image names it, from the tree's records: the Joliet
// names, or the ISO names without the version and without a final dot.
void CopyAsNamed(const TDEntry* dir, const std::string& to, bool joliet) {
    vt_test::MakeDirs(to);
    for (const TFEntry* f = dir->Children; f; f = f->Next) {
        // Joliet names come back from the readers as UTF-8.
        std::string name = joliet ? EncodeLongName(DecodeLongName(f->LongName)) : f->Name;
        if (!joliet && !(f->Attr & 16) && !name.empty() && name.back() == '.') name.pop_back();
        // Two entries of one name would leave one file where the image has two.
        EXPECT_FALSE(std::filesystem::exists(to + "/" + name)) << to << "/" << name;
        if (f->Attr & 16) CopyAsNamed(f->SubDir, to + "/" + name, joliet);
        else vt_test::WriteFile(to + "/" + name, vt_test::ReadFile(f->SourcePath));
    }
}

// The source paths of the tree's files, sorted.
void SourcesOf(const TDEntry* dir, std::vector<std::string>& out) {
    for (const TFEntry* f = dir->Children; f; f = f->Next) {
        if (f->Attr & 16) SourcesOf(f->SubDir, out);
        else out.push_back(f->SourcePath);
    }
    std::sort(out.begin(), out.end());
}

}  // namespace

TEST(Readers, EveryReaderExtractsEveryFixtureByteForByte) {
    const Fixture fixtures[] = {
        {"sizes", Sizes, -1, 1},
        {"ten folders deep", Deep, -1, 1},
        {"sixty files in one folder", SixtyFiles, -1, 1},
        {"path table of 2048 bytes", [](const std::string& d) { PathTableFolders(d, 101, 1); }, 2048, 1},
        {"path table of 2050 bytes", [](const std::string& d) { PathTableFolders(d, 102, 0); }, 2050, 1},
        {"names", Names, -1, 1},
        {"names outside the BMP", OutsideTheBmp, -1, 3},
        // No file data: without Joliet the records end on sector 32.
        {"empty folders only", [](const std::string& d) {
             for (int i = 0; i < 10; ++i) vt_test::MakeDirs(d + "/folder" + std::to_string(i));
             vt_test::WriteFile(d + "/folder0/empty.txt", "");
         }, -1, 1},
    };
    for (const auto& fx : fixtures) {
        for (bool joliet : {true, false}) {
            SCOPED_TRACE(std::string(fx.name) + (joliet ? ", Joliet" : ", ISO only"));
            vt_test::TempDir dir;
            const std::string src = dir / "src";
            vt_test::MakeDirs(src);
            fx.make(src);

            TTarnelBurner b(nullptr);
            b.ClearAll();
            b.JolietFileSystem = joliet;
            b.IdVolume = "FIXTURE";
            b.DateCreation = rt::EncodeDate(2026, 12, 15) + rt::EncodeTime(9, 30, 0, 0);
            b.AddDir(b.FRoot, src, "*.*", 63, true, false);
            ASSERT_TRUE(b.PrepareImage(true, nullptr));
            const std::string image = dir / "image.iso";
            ASSERT_EQ(b.WriteImage(image, true), 1);
            ASSERT_EQ(static_cast<int64_t>(fs::file_size(image)), b.FSectorsToWrite * 2048);

            std::string expected = src;
            if (!joliet) {
                expected = dir / "iso-names";
                CopyAsNamed(b.FRoot, expected, false);
            }
            EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckImageWithAllReaders(image, expected, joliet)), "");

            vt_test::IsoInfoDescriptor d = vt_test::ReadIsoInfoDescriptor(image);
            EXPECT_EQ(d.volumeSize, b.FEndSector);
            EXPECT_EQ(d.volumeId, "FIXTURE");
            EXPECT_EQ(d.jolietLevel, joliet ? fx.jolietLevel : 0) << d.raw;
            if (fx.pathTableSize > 0) {
                EXPECT_EQ(b.FPathTableSize, fx.pathTableSize);
            }
        }
    }
}

// Siblings whose names meet in the readers, added in both orders: a folder
// and a file of one name, x and x., names of dots alone, names that meet once
// cleaned or decoded, and dropped folders whose short names meet. Every source
// file lands once, and every reader extracts each one's bytes.
TEST(Readers, NamesThatMeetAreExtractedOnceEachInEitherOrder) {
    enum class Way {
        File,     // AddFile into the root
        Folder,   // a folder holding in.txt, its parent scanned into the root
        Dropped,  // a folder holding in.txt, dropped: AddDir with CreatePath
    };
    struct Item {
        const char* path;  // under the source folder
        Way way;
    };
    struct Case {
        const char* what;
        Item a, b;
    };
    const Case cases[] = {
        {"folder bar and file bar", {"1/bar", Way::Folder}, {"2/bar", Way::File}},
        {"x and x.", {"1/x", Way::File}, {"2/x.", Way::File}},
        {"... and ___", {"1/...", Way::File}, {"2/___", Way::File}},
        {"folder ... and file ...", {"1/...", Way::Folder}, {"2/...", Way::File}},
        {"folder a;1 and file a", {"1/a;1", Way::Folder}, {"2/a", Way::File}},
        {"a\\b and a_b", {"1/a\\b", Way::File}, {"2/a_b", Way::File}},
        {"t<TAB>n and t_n", {"1/t\tn", Way::File}, {"2/t_n", Way::File}},
        {"Latin-1 and UTF-8 caf\xC3\xA9.txt", {"1/caf\xE9.txt", Way::File}, {"2/caf\xC3\xA9.txt", Way::File}},
        {"Latin-1 and UTF-8 folders caf\xC3\xA9", {"1/caf\xE9", Way::Folder}, {"2/caf\xC3\xA9", Way::Folder}},
        {"dropped folders a;1 and a", {"d/a;1", Way::Dropped}, {"d/a", Way::Dropped}},
    };
    for (const Case& c : cases) {
        for (bool aFirst : {true, false}) {
            for (bool joliet : {true, false}) {
                SCOPED_TRACE(std::string(c.what) + (aFirst ? "" : ", the other way round") +
                             (joliet ? ", Joliet" : ", ISO only"));
                vt_test::TempDir dir;
                const std::string src = dir / "src";
                std::vector<std::string> sources;
                uint32_t seed = 7;
                for (const Item* it : {&c.a, &c.b}) {
                    const std::string path = src + "/" + it->path + (it->way == Way::File ? "" : "/in.txt");
                    vt_test::WriteFile(path, vt_test::PatternBytes(3000 + seed, seed));
                    ++seed;
                    sources.push_back(path);
                }
                std::sort(sources.begin(), sources.end());

                TTarnelBurner b(nullptr);
                b.ClearAll();
                b.JolietFileSystem = joliet;
                for (const Item* it : aFirst ? std::vector<const Item*>{&c.a, &c.b}
                                             : std::vector<const Item*>{&c.b, &c.a}) {
                    const std::string path = src + "/" + it->path;
                    switch (it->way) {
                        case Way::File: b.AddFile("\\", path, false); break;
                        case Way::Folder: b.AddDir(b.FRoot, path.substr(0, path.rfind('/')), "*.*", 63, true, false); break;
                        case Way::Dropped: b.AddDir(nullptr, path, "*.*", 63, true, true); break;
                    }
                }
                std::vector<std::string> held;
                SourcesOf(b.FRoot, held);
                EXPECT_EQ(held, sources);

                ASSERT_TRUE(b.PrepareImage(true, nullptr));
                const std::string image = dir / "image.iso";
                ASSERT_EQ(b.WriteImage(image, true), 1);
                const std::string expected = dir / "as-named";
                CopyAsNamed(b.FRoot, expected, joliet);
                EXPECT_EQ(vt_test::FailedReaders(vt_test::CheckImageWithAllReaders(image, expected, joliet)), "");
            }
        }
    }
}
