// Every input of the import fuzzer's corpus, and every crash it found, run
// through the same entry under the sanitizers of this build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/ImportFuzz.h"
#include "import/ImportDiscs.h"
#include "import/ImportFixtures.h"
#include "runtime/Sanitizers.h"
#include "support/TempDir.h"

#if VT_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;
using import_fuzz::Outcome;
using import_fuzz::Raised;

std::vector<uint8_t> Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kTooLong = "Error importing session File Name length exceeds 64\n\r";
// A Joliet name of 84 characters, past the 64 the tree takes.
const std::string kLongName = "z-" + std::string(78, 'n') + ".txt";

// What the import makes of each seed: the entries in the tree afterwards,
// and the text it ended with (empty: it went through and laid out).
struct SeedOutcome {
    std::string name;
    int entries;
    std::string refusal;
};
// SmallTree() is 7 files in 2 folders; the second session adds 2 files.
const std::vector<SeedOutcome>& Seeds() {
    static const std::vector<SeedOutcome> seeds = {
        {"genisoimage", 9, ""},
        {"xorriso", 9, ""},
        {"own-session1", 9, ""},
        {"own-session2-last", 11, ""},
        // Rock Ridge beside Joliet: the Joliet tree alone comes in.
        {"genisoimage-rr", 9, ""},
        {"xorriso-rr", 9, ""},
        // 11 folders deep, a file at the bottom and one half-way.
        {"genisoimage-deep", 13, ""},
        {"xorriso-deep", 13, ""},
        // One folder of 300 files: its records fill many sectors.
        {"genisoimage-wide", 301, ""},
        {"xorriso-wide", 301, ""},
        // Two names whose short names clash, then a name too long.
        {"genisoimage-joliet-long", 2, kTooLong + kLongName},
        {"xorriso-joliet-long", 2, kTooLong + kLongName},
        // A disc of two sessions, the second written over the first by the other writer.
        {"genisoimage-then-xorriso", 11, ""},
        {"xorriso-then-genisoimage-last", 11, ""},
    };
    return seeds;
}

void ExpectSeedOutcome(const SeedOutcome& seed, const std::vector<uint8_t>& in) {
    SCOPED_TRACE(seed.name);
    const Outcome o = import_fuzz::RunInput(in.data(), in.size());
    EXPECT_EQ(import_fuzz::Fault(o), "");
    EXPECT_EQ(o.refusal, seed.refusal);
    EXPECT_EQ(o.imported, seed.refusal.empty());
    EXPECT_EQ(o.entries, seed.entries);
}

TEST(ImportCorpus, EveryInputImportsOrFailsWithAMessage) {
    size_t inputs = 0;
    for (const auto& e : fs::recursive_directory_iterator(VT_IMPORT_CORPUS)) {
        if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
        const std::vector<uint8_t> in = Bytes(e.path());
        SCOPED_TRACE(e.path().string());
        EXPECT_EQ(import_fuzz::Fault(import_fuzz::RunInput(in.data(), in.size())), "");
        ++inputs;
    }
    EXPECT_GE(inputs, Seeds().size());
}

TEST(ImportCorpus, SeedsFromRealDiscsImportTheirTrees) {
    for (const SeedOutcome& seed : Seeds()) {
        const fs::path p = fs::path(VT_IMPORT_CORPUS) / seed.name;
        ASSERT_TRUE(fs::is_regular_file(p)) << p;
        ExpectSeedOutcome(seed, Bytes(p));
    }
}

TEST(ImportCorpus, EmptyAndCutInputs) {
    // Session 1, its track at sector 0, and no block: every read fails.
    const uint8_t some[] = {1, 1, 12, 0, 10, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0};
    for (size_t n = 0; n <= sizeof some; ++n) {
        SCOPED_TRACE(n);
        const Outcome o = import_fuzz::RunInput(some, n);
        EXPECT_EQ(import_fuzz::Fault(o), "");
        EXPECT_FALSE(o.imported);
        EXPECT_EQ(o.entries, 0);
        // Nothing asked; no TOC or no track address in it; the track, and no descriptor.
        const std::string want = n == 0    ? ""
                                 : n < 14 ? "Error importing session 1"
                                          : "Error importing session 1 (ISO Image not found)";
        EXPECT_EQ(o.refusal, want);
    }
    // A real disc cut anywhere: less comes in, or a message.
    const std::vector<uint8_t> whole = Bytes(fs::path(VT_IMPORT_CORPUS) / "genisoimage-rr");
    ASSERT_GT(whole.size(), 1000u);
    int imported = 0;
    for (size_t n = 0; n < whole.size(); n += 7) {
        SCOPED_TRACE(n);
        const Outcome o = import_fuzz::RunInput(whole.data(), n);
        EXPECT_EQ(import_fuzz::Fault(o), "");
        EXPECT_LE(o.entries, 9);
        imported += o.imported;
    }
    EXPECT_GT(imported, 0);
}

// The check itself: every outcome the import may not have is named.
TEST(ImportCorpus, FaultNamesEveryOutcomeTheImportMayNotHave) {
    auto with = [](Raised raised, std::string text, std::string layout = {}, std::vector<std::string> log = {}) {
        Outcome o;
        o.raised = raised;
        o.refusal = std::move(text);
        o.layoutError = std::move(layout);
        o.log = std::move(log);
        return o;
    };
    const std::string read = "<<< READ(10) (28) {40|0A} - 0:01:0 <04> [00000800] 00 00 00 00 24 00 00 01 ";
    const struct {
        Outcome outcome;
        bool fine;
    } cases[] = {
        {with(Raised::Nothing, ""), true},
        {with(Raised::Nothing, "", "", {read, ">>> SKIPPED \\A\\b.txt: its data is not on the disc",
                                        ">>> SKIPPED \\A\\B: folders nested too deep",
                                        ">>> SKIPPED the root of session 1: its place is not on the disc",
                                        ">>> SKIPPED the records of \\A after 3 of their 9 sectors: the rest is not on "
                                        "the disc",
                                        ">>> SKIPPED the records of \\B after 8193 of their 9000 sectors: more than a "
                                        "folder can hold"}),
         true},
        {with(Raised::Exception, "Error importing session 1"), true},
        {with(Raised::Exception, "Error importing session 255 (ISO Image not found)"), true},
        {with(Raised::Exception, kTooLong + kLongName), true},
        {with(Raised::Exception, "Maximum Directories can be 8191"), true},
        {with(Raised::Exception, "Maximum files can be 65535"), true},
        {with(Raised::ConvertError, "Invalid argument to date encode"), true},
        {with(Raised::ConvertError, "Invalid argument to time encode"), true},
        // A tree that came in but does not lay out.
        {with(Raised::Nothing, "", "The image would reach 2 GiB; an image must stay below 2147483648 bytes"), false},
        // Texts that are not the import's.
        {with(Raised::Exception, "Error importing session 0"), false},
        {with(Raised::Exception, "Error importing session 256"), false},
        {with(Raised::Exception, "Error importing session 1 (something else)"), false},
        {with(Raised::Exception, kTooLong), false},
        {with(Raised::Exception, "Invalid Destination Path"), false},
        {with(Raised::Exception, "vector::_M_range_check"), false},
        {with(Raised::ConvertError, "'x' is not a valid integer value"), false},
        // Another type, even with the import's text.
        {with(Raised::Other, "Error importing session 1"), false},
        {with(Raised::Other, "std::bad_alloc"), false},
        // A line the import does not log.
        {with(Raised::Nothing, "", "", {"<<< READ TOC/PMA/ATIP (43) {40|0A}"}), false},
        {with(Raised::Nothing, "", "", {">>> SKIPPED \\a.txt"}), false},
        {with(Raised::Exception, "Error importing session 1", "", {"Sorting .... Done"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome.refusal + " | " + c.outcome.layoutError);
        EXPECT_EQ(import_fuzz::Fault(c.outcome).empty(), c.fine) << import_fuzz::Fault(c.outcome);
    }
}

// The tree's lookups, kept in the index arena's chunks, are seen by the leak
// checker: an import that ends with a message after a short-name clash
// leaves them until the next tree, reachable.
TEST(ImportCorpus, LookupsLeftByAFailedImportAreNoLeak) {
#if VT_ASAN
    const std::vector<uint8_t> in = Bytes(fs::path(VT_IMPORT_CORPUS) / "genisoimage-joliet-long");
    const Outcome o = import_fuzz::RunInput(in.data(), in.size());
    ASSERT_EQ(o.refusal, kTooLong + kLongName);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
    GTEST_SKIP() << "no leak checker in this build";
#endif
}

// The source trees of the seeds (SmallTree() is the import tests').
std::vector<import_test::SourceFile> DeepTree() {
    std::string path;
    for (int level = 1; level <= 11; ++level) path += "L" + std::to_string(level) + "/";
    return {{path + "leaf.txt", {'l', 'e', 'a', 'f'}}, {"L1/L2/L3/L4/L5/half.txt", {'h'}}};
}
std::vector<import_test::SourceFile> WideFolder() {
    std::vector<import_test::SourceFile> files;
    for (int i = 1; i <= 300; ++i) {
        std::string n = std::to_string(i);
        files.push_back({"Many/report-" + std::string(3 - n.size(), '0') + n + ".txt", {uint8_t('0' + i % 10)}});
    }
    return files;
}
std::vector<import_test::SourceFile> LongNames() {
    // The ISO names are the first 13 characters: the two clash.
    return {{"clash-long-name-1.txt", {'1'}}, {"clash-long-name-2.txt", {'2'}}, {kLongName, {'3'}}, {"zz.txt", {'4'}}};
}

uint32_t Le32(const std::vector<uint8_t>& image, size_t at) {
    return uint32_t(image.at(at)) | uint32_t(image.at(at + 1)) << 8 | uint32_t(image.at(at + 2)) << 16 |
           uint32_t(image.at(at + 3)) << 24;
}

// A tree of an image whose first sector is the disc's sector base, from its
// volume descriptor at vd: the L path table and every directory's records,
// as first sector and length in bytes.
struct Extent {
    uint32_t sector, bytes;
};
struct Tree {
    Extent table;
    std::vector<Extent> dirs;
};
Tree ReadTree(const std::vector<uint8_t>& image, size_t vd, uint32_t base = 0) {
    using import_test::kSector;
    auto at = [&](uint32_t sector) {
        if (sector < base) throw std::runtime_error("a sector before the image");
        return size_t(sector - base) * kSector;
    };
    Tree tree{{Le32(image, vd + 140), Le32(image, vd + 132)}, {}};
    for (uint32_t pos = 0; pos + 8 <= tree.table.bytes;) {
        const size_t rec = at(tree.table.sector) + pos;
        const uint32_t extent = Le32(image, rec + 2);
        tree.dirs.push_back({extent, Le32(image, at(extent) + 10)});  // the "." record's data length
        pos += 8 + image.at(rec) + image.at(rec) % 2;
    }
    return tree;
}

// The blocks of an image's ISO 9660 tree, which a Rock Ridge writer fills
// with system use fields: served besides, the fuzzer may point the Joliet
// tree at them.
std::vector<uint32_t> PrimaryTreeBlocks(const std::vector<uint8_t>& image) {
    using import_test::kSector;
    std::vector<uint32_t> blocks;
    auto span = [&](Extent e) {
        for (uint32_t b = e.sector; b < e.sector + (e.bytes + kSector - 1) / kSector; ++b) blocks.push_back(b);
    };
    const Tree tree = ReadTree(image, 16 * kSector);
    span(tree.table);
    for (const Extent& dir : tree.dirs) span(dir);
    return blocks;
}

// The peers write the time of their run into the volume descriptors, into
// the records of what they add themselves (genisoimage's rr_moved and the
// Joliet root's parent) and, with Rock Ridge, into every entry's change and
// access times (TF). Every file and folder of the trees has SourceDate(), so
// the image file at iso gets its day and time (as UTC) in all those places:
// seeds remade with nothing changed are the same bytes. base: the image's
// first sector on the disc.
void FixRunDates(const std::string& iso, uint32_t base) {
    using import_test::kSector;
    std::vector<uint8_t> image = vt_test::ReadFile(iso);
    auto put = [&](size_t at, const void* bytes, size_t n, size_t end) {
        if (at + n > end || end > image.size()) throw std::runtime_error(iso + ": a date past its field");
        std::memcpy(&image[at], bytes, n);
    };
    static const char kLong[17] = "2021030405060800";  // the offset from UTC is the terminating 0
    static const uint8_t kShort[7] = {2021 - 1900, 3, 4, 5, 6, 8, 0};

    // A record's system use entries, and those of its continuation areas.
    std::function<void(size_t, size_t)> entries = [&](size_t from, size_t to) {
        for (size_t e = from; e + 4 <= to;) {
            const uint8_t len = image.at(e + 2);
            if (len < 4) break;
            const std::string sig{char(image[e]), char(image[e + 1])};
            if (sig == "TF") {
                const uint8_t flags = image.at(e + 4);
                const bool longForm = flags & 0x80;
                size_t stamp = e + 5;
                for (int bit = 0; bit < 7; ++bit) {
                    if (!(flags >> bit & 1)) continue;
                    if (longForm) put(stamp, kLong, sizeof kLong, e + len);
                    else put(stamp, kShort, sizeof kShort, e + len);
                    stamp += longForm ? sizeof kLong : sizeof kShort;
                }
            } else if (sig == "CE") {
                const size_t area = size_t(Le32(image, e + 4) - base) * kSector + Le32(image, e + 12);
                entries(area, area + Le32(image, e + 20));
            } else if (sig == "ST") {
                break;
            }
            e += len;
        }
    };
    for (size_t vd = 16 * kSector; vd + kSector <= image.size() && image[vd] != 255; vd += kSector) {
        if (std::memcmp(&image[vd + 1], "CD001", 5) != 0) throw std::runtime_error(iso + ": no volume descriptor");
        if (image[vd] != 1 && image[vd] != 2) continue;
        // Creation, modification, expiration and effective date, where given.
        for (size_t field : {813, 830, 847, 864})
            if (!std::all_of(&image[vd + field], &image[vd + field + 16], [](uint8_t c) { return c == '0'; }))
                put(vd + field, kLong, sizeof kLong, vd + kSector);
        put(vd + 156 + 18, kShort, sizeof kShort, vd + 190);  // the root's record
        for (const Extent& dir : ReadTree(image, vd, base).dirs) {
            const size_t first = size_t(dir.sector - base) * kSector;
            for (size_t r = first; r < first + dir.bytes;) {
                const uint8_t len = image.at(r);
                if (len == 0) {  // the rest of the sector is empty
                    r = (r / kSector + 1) * kSector;
                    continue;
                }
                put(r + 18, kShort, sizeof kShort, r + len);
                const uint8_t nameLen = image.at(r + 32);
                entries(r + 33 + nameLen + (nameLen % 2 == 0), r + len);
                r += len;
            }
        }
    }
    vt_test::WriteFile(iso, image);
}

// Writes the seeds of the corpus from discs of the peer writers and of this
// system; run by hand (scripts/import-seeds.sh) when they change.
TEST(ImportCorpus, DISABLED_WriteSeeds) {
    using namespace import_test;
    vt_test::TempDir tmp;
    std::map<std::string, std::vector<uint8_t>> seeds;
    std::map<std::string, std::vector<uint8_t>> images;

    // Medium: the first session's image from sector 0, the second's from Start.
    auto medium = [](const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, uint32_t start) {
        std::vector<uint8_t> m(size_t(start) * kSector, 0);
        std::copy(first.begin(), first.end(), m.begin());
        m.insert(m.end(), second.begin(), second.end());
        return m;
    };

    // Two sessions of this system, asked for the last one; first, as its
    // burner has a transport of its own while it lives.
    const std::vector<SourceFile> added = {{"new.txt", {'n'}}, {"Sub/added.bin", {'a'}}};
    WriteSourceTree(tmp / "src", SmallTree());
    WriteSourceTree(tmp / "new", added);
    const TwoSessions two = WriteTwoSessions(tmp, tmp / "src", tmp / "new");
    seeds["own-session1"] = import_fuzz::InputFromImage(two.first, 1, 0, 1);
    std::vector<uint8_t> last =
        import_fuzz::InputFromImage(medium(two.first, two.second, two.secondStart), 2, two.secondStart, 2);
    last[0] = 255;
    seeds["own-session2-last"] = last;

    // One tree, and its image by each peer as the disc's only session.
    const struct {
        std::string suffix;
        std::vector<SourceFile> files;
        std::vector<std::string> options;
        bool primaryTree;  // the ISO 9660 tree's blocks too
    } trees[] = {
        {"", SmallTree(), {}, false},
        {"-rr", SmallTree(), {"-R"}, true},
        {"-deep", DeepTree(), {"-R"}, false},
        {"-wide", WideFolder(), {"-R"}, false},
        {"-joliet-long", LongNames(), {"-R", "-joliet-long"}, false},
    };
    for (const auto& tree : trees) {
        const std::string src = tmp / ("src" + tree.suffix);
        WriteSourceTree(src, tree.files);
        for (const std::string tool : {"genisoimage", "xorriso"}) {
            const std::string iso = tmp / (tool + tree.suffix + ".iso");
            PeerImage(tool, src, tree.files, iso, tree.options);
            FixRunDates(iso, 0);
            const std::vector<uint8_t>& image = images[tool + tree.suffix] = vt_test::ReadFile(iso);
            seeds[tool + tree.suffix] = import_fuzz::InputFromImage(
                image, 1, 0, 1, {}, tree.primaryTree ? PrimaryTreeBlocks(image) : std::vector<uint32_t>{});
        }
    }

    // Two sessions by two writers: the second made by one over the other's
    // first (Rock Ridge and Joliet), where a CD's second session starts: past
    // the first session's lead-out and the second's lead-in and pre-gap.
    const struct {
        std::string first, second, name;
        uint8_t ask;
    } pairs[] = {
        {"genisoimage", "xorriso", "genisoimage-then-xorriso", 2},
        {"xorriso", "genisoimage", "xorriso-then-genisoimage-last", 255},
    };
    for (const auto& p : pairs) {
        const std::vector<uint8_t>& first = images[p.first + "-rr"];
        const uint32_t start = uint32_t(first.size() / kSector) + 6750 + 4500 + 150;
        const std::string iso = tmp / (p.name + ".iso");
        PeerImage(p.second, tmp / "new", added, iso,
                  {"-R", "-C", "0," + std::to_string(start), "-M", tmp / (p.first + "-rr.iso")});
        FixRunDates(iso, start);
        std::vector<uint8_t> in = import_fuzz::InputFromImage(medium(first, vt_test::ReadFile(iso), start), 2, start, 2);
        in[0] = p.ask;
        seeds[p.name] = in;
    }

    ASSERT_EQ(seeds.size(), Seeds().size());
    for (const SeedOutcome& seed : Seeds()) {
        ASSERT_TRUE(seeds.count(seed.name)) << seed.name;
        const std::vector<uint8_t>& bytes = seeds[seed.name];
        EXPECT_LT(bytes.size(), 32768u) << seed.name;
        ExpectSeedOutcome(seed, bytes);
        vt_test::WriteFile(std::string(VT_IMPORT_CORPUS) + "/" + seed.name, bytes);
    }
}

}  // namespace
