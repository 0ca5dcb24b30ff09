// Images of real folders, collected by the tree, laid out by the layout and
// written by the synchronous writer, read by every reader: each file extracted equals its source byte for byte.
#include <gtest/gtest.h>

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

// The folder as the ISO tree names it: every name from the tree's records,
// without the version and without a final dot.
void CopyAsIsoNames(const TDEntry* dir, const std::string& to) {
    vt_test::MakeDirs(to);
    for (const TFEntry* f = dir->Children; f; f = f->Next) {
        std::string name = f->Name;
        if (!(f->Attr & 16) && !name.empty() && name.back() == '.') name.pop_back();
        if (f->Attr & 16) CopyAsIsoNames(f->SubDir, to + "/" + name);
        else vt_test::WriteFile(to + "/" + name, vt_test::ReadFile(f->SourcePath));
    }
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
                CopyAsIsoNames(b.FRoot, expected);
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
