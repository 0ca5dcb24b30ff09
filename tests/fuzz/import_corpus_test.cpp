// Every input of the import fuzzer's corpus, and every crash it found, run
// through the same entry under the sanitizers of this build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/ImportFuzz.h"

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

}  // namespace
