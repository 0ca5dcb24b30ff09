// Every input of the import fuzzer's corpus, and every crash it found, run
// through the same entry under the sanitizers of this build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/ImportFuzz.h"
#include "import/ImportDiscs.h"
#include "import/ImportFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ImportCorpus, EveryInputImportsOrFailsWithAMessage) {
    size_t inputs = 0;
    for (const auto& e : fs::recursive_directory_iterator(VT_IMPORT_CORPUS)) {
        if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
        const std::vector<uint8_t> in = Bytes(e.path());
        SCOPED_TRACE(e.path().string());
        import_fuzz::ImportInput(in.data(), in.size());
        ++inputs;
    }
    EXPECT_GE(inputs, 4u);
}

TEST(ImportCorpus, EmptyAndCutInputs) {
    const uint8_t some[] = {1, 1, 12, 0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0};
    for (size_t n = 0; n <= sizeof some; ++n) import_fuzz::ImportInput(some, n);
}

// Writes the seeds of the corpus from the discs of the import tests; run by
// hand (--gtest_also_run_disabled_tests) when they change.
TEST(ImportCorpus, DISABLED_WriteSeeds) {
    using namespace import_test;
    vt_test::TempDir tmp;
    const std::vector<SourceFile> files = SmallTree();
    WriteSourceTree(tmp / "src", files);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
    for (const std::string tool : {"xorriso", "genisoimage"}) {
        PeerImage(tool, tmp / "src", files, tmp / (tool + ".iso"));
        images.emplace_back(tool, vt_test::ReadFile(tmp / (tool + ".iso")));
    }
    WriteSourceTree(tmp / "new", {{"new.txt", {'n'}}, {"Sub/added.bin", {'a'}}});
    const TwoSessions two = WriteTwoSessions(tmp, tmp / "src", tmp / "new");
    for (auto& [name, image] : images) seeds.emplace_back(name, import_fuzz::InputFromImage(image, 1, 0, 1));
    seeds.emplace_back("own-session1", import_fuzz::InputFromImage(two.first, 1, 0, 1));
    // The medium of both sessions, asked for the last one.
    std::vector<uint8_t> medium(size_t(two.secondStart) * kSector, 0);
    std::copy(two.first.begin(), two.first.end(), medium.begin());
    medium.insert(medium.end(), two.second.begin(), two.second.end());
    std::vector<uint8_t> last = import_fuzz::InputFromImage(medium, 2, two.secondStart, 2);
    last[0] = 255;
    seeds.emplace_back("own-session2-last", last);
    const int entries = int(files.size()) + 2;  // and the two folders
    for (const auto& [name, bytes] : seeds) {
        EXPECT_LT(bytes.size(), 16384u) << name;
        EXPECT_EQ(import_fuzz::ImportInput(bytes.data(), bytes.size()), name == "own-session2-last" ? entries + 2 : entries)
            << name;
        vt_test::WriteFile(std::string(VT_IMPORT_CORPUS) + "/" + name, bytes);
    }
}

}  // namespace
