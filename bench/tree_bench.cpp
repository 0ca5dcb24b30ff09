// Entries per second going into one folder of the image tree, from a folder
// scan and from single-file additions in shuffled order; long names that cut
// to one stem against short ones; spellings of one name against other names,
// added and imported; files that a handler gives one name.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "CDR/tnCDBC.h"
#include "import/ImportFixtures.h"
#include "win32/FileSearch.h"

namespace {

std::string FileName(int i) { return "file" + std::to_string(i) + ".dat"; }

// One folder of n files, scanned by AddDir, with Handler as OnAddFile.
void ScanOneFolder(benchmark::State& state, const TAddFileEvent& Handler) {
    const int n = static_cast<int>(state.range(0));
    w32::MemoryFileSystem fs;
    for (int i = 0; i < n; ++i) fs.AddFile("/src/" + FileName(i), i % 5000);
    w32::SetFileSystem(&fs);
    TTarnelBurner burner(nullptr);
    burner.OnAddFile = Handler;
    for (auto _ : state) {
        burner.ClearAll();
        burner.AddDir(burner.FRoot, "/src", "", 0, true, false);
        benchmark::DoNotOptimize(burner.FRoot->Children);
    }
    state.SetItemsProcessed(state.iterations() * n);
    w32::SetFileSystem(nullptr);
}

void BM_AddDirOneFolder(benchmark::State& state) { ScanOneFolder(state, nullptr); }

// The tree alone: n search records of one folder (taken from the in-memory
// file system once) go into the root by AddFileEntry, then one sort.
void BM_AddFileEntryOnly(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    w32::MemoryFileSystem fs;
    for (int i = 0; i < n; ++i) fs.AddFile("/src/" + FileName(i), i % 5000);
    std::vector<w32::TSearchRec> recs;
    w32::TSearchRec sr;
    for (int rc = fs.FindFirst("/src/*", w32::faAnyFile, sr); rc == 0; rc = fs.FindNext(sr))
        if (sr.Name != "." && sr.Name != "..") recs.push_back(sr);
    fs.FindClose(sr);
    for (auto& r : recs) r.FindHandle.reset();
    std::shuffle(recs.begin(), recs.end(), std::mt19937(2));
    TTarnelBurner burner(nullptr);
    for (auto _ : state) {
        burner.ClearAll();
        for (const auto& r : recs) burner.AddFileEntry(burner.FRoot, r, "/src/" + r.Name, 0);
        SortEntryList(burner.FRoot->Children);
        benchmark::DoNotOptimize(burner.FRoot->Children);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// n files added one by one into the root, in shuffled order: every AddFile
// sorts the root again.
void BM_AddFileShuffled(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    w32::MemoryFileSystem fs;
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
        paths.push_back("/d" + std::to_string(i) + "/" + FileName(i));
        fs.AddFile(paths.back(), 100);
    }
    std::shuffle(paths.begin(), paths.end(), std::mt19937(1));
    w32::SetFileSystem(&fs);
    TTarnelBurner burner(nullptr);
    for (auto _ : state) {
        burner.ClearAll();
        for (const auto& p : paths) burner.AddFile("\\", p, false);
        benchmark::DoNotOptimize(burner.FRoot->Children);
    }
    state.SetItemsProcessed(state.iterations() * n);
    w32::SetFileSystem(nullptr);
}

// Lookups by long name and by path at the limits.
void BM_FindEntryAndDir(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    w32::MemoryFileSystem fs;
    for (int i = 0; i < n; ++i) fs.AddFile("/src/" + FileName(i), 1);
    for (int i = 0; i < 8000; ++i) fs.AddDir("/src/dir" + std::to_string(i));
    w32::SetFileSystem(&fs);
    TTarnelBurner burner(nullptr);
    burner.AddDir(burner.FRoot, "/src", "", 0, true, false);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(burner.FindEntry(burner.FRoot, FileName(i % n)));
        benchmark::DoNotOptimize(burner.FindDir("\\DIR" + std::to_string(i % 8000)));
        ++i;
    }
    state.SetItemsProcessed(state.iterations() * 2);
    w32::SetFileSystem(nullptr);
}

// n names of 76 units that cut to one 64-unit stem, against n names of 20
// units, each set scanned into the root of an empty tree. The counter
// long/short is the ratio of the two times.
void BM_CutNamesAgainstShortOnes(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    w32::MemoryFileSystem fs;
    for (int i = 0; i < n; ++i) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%04d", i);
        fs.AddFile("/long/" + std::string(68, 'n') + digits + ".txt", 100);
        fs.AddFile("/short/a-short-name" + std::string(digits) + ".txt", 100);
    }
    w32::SetFileSystem(&fs);
    TTarnelBurner burner(nullptr);
    using Clock = std::chrono::steady_clock;
    auto timed = [&](const char* folder) {
        burner.ClearAll();
        const Clock::time_point start = Clock::now();
        burner.AddDir(burner.FRoot, folder, "", 0, false, false);
        benchmark::DoNotOptimize(burner.FRoot->Children);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double longSeconds = 0, shortSeconds = 0;
    for (auto _ : state) {
        longSeconds += timed("/long");
        shortSeconds += timed("/short");
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["long_ms"] = longSeconds * 1000 / runs;
    state.counters["short_ms"] = shortSeconds * 1000 / runs;
    state.counters["long/short"] = longSeconds / shortSeconds;
    w32::SetFileSystem(nullptr);
}

// A disc whose root holds files of these names, one sector of data each,
// or empty folders.
std::vector<uint8_t> DiscOf(const std::vector<std::string>& names, bool folders = false) {
    using namespace import_test;
    Image img(40);
    const uint32_t data = 30;
    auto layout = [&](uint32_t size) {
        std::vector<Rec> root{Dot(20, size), DotDot(20, size)};
        for (const std::string& name : names)
            root.push_back(folders ? Rec{DecodeLongName(name), 0, 0, 2} : Rec{DecodeLongName(name) + u";1", data, 1});
        return img.Directory(20, root);
    };
    img.Descriptors(0, 20, layout(layout(0)));
    return img.Bytes();
}

// n spellings of one 16-letter name (letter j a capital where bit j of i
// is set) against n other names of 16 letters, each set added to the root
// of an empty tree and imported from a disc into one, as files (argument 2
// is 0) or as folders (1). The counters give the times and the ratios
// spellings/others.
void BM_CaseSpellingsAgainstOthers(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool folders = state.range(1) != 0;
    std::vector<std::string> spellings, others;
    for (int i = 0; i < n; ++i) {
        std::string s = "abcdefghijklmnop", o = "aaaaaaghijklmnop";
        for (int j = 0; j < 16; ++j)
            if (i >> j & 1) s[j] = static_cast<char>(s[j] - 'a' + 'A');
        for (int j = 5, v = i; j >= 0; --j, v /= 26) o[j] = static_cast<char>('a' + v % 26);
        spellings.push_back(s);
        others.push_back(o);
    }
    const std::vector<uint8_t> spellingDisc = DiscOf(spellings, folders), otherDisc = DiscOf(others, folders);
    import_test::BurnerOnSim sim;
    TTarnelBurner& burner = *sim.burner;
    using Clock = std::chrono::steady_clock;
    auto added = [&](const std::vector<std::string>& names) {
        burner.ClearAll();
        const Clock::time_point start = Clock::now();
        for (const std::string& name : names) {
            w32::TSearchRec sr;
            sr.Name = name;
            if (folders) {
                sr.Attr = w32::faDirectory;
                burner.AddDirEntry(burner.FRoot, sr);
                continue;
            }
            sr.Size = 100;
            burner.AddFileEntry(burner.FRoot, sr, "/src/" + name, 0);
        }
        SortEntryList(burner.FRoot->Children);
        benchmark::DoNotOptimize(burner.FRoot->Children);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    auto imported = [&](const std::vector<uint8_t>& disc) {
        burner.ClearAll();
        sim.Insert(sim::Disc::WithData(sim::profile::kCdR, disc, false));
        const Clock::time_point start = Clock::now();
        burner.ImportSession(1, nullptr);
        benchmark::DoNotOptimize(burner.FRoot->Children);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double add[2] = {}, import[2] = {};
    for (auto _ : state) {
        add[0] += added(spellings);
        add[1] += added(others);
        import[0] += imported(spellingDisc);
        import[1] += imported(otherDisc);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["add_ms"] = add[0] * 1000 / runs;
    state.counters["others_add_ms"] = add[1] * 1000 / runs;
    state.counters["add_ratio"] = add[0] / add[1];
    state.counters["import_ms"] = import[0] * 1000 / runs;
    state.counters["others_import_ms"] = import[1] * 1000 / runs;
    state.counters["import_ratio"] = import[0] / import[1];
}

// n files of one folder that the OnAddFile handler all names alike: each
// takes the next free ~N of that name.
void BM_OneNameFromAHandler(benchmark::State& state) {
    ScanOneFolder(state, [](rt::TObject*, const std::string&, std::string& Long, std::string&, rt::TDateTime&,
                            int32_t, int64_t, bool&) { Long = "same.txt"; });
}

// n stems of 64 units that differ in their 62nd unit, eleven sources each
// written as that stem (a ';', a '\\', a '_' or a control character in its
// 63rd): each stem takes its counters ~1 to ~10, and a tail of three units
// cuts every stem to one, so all the ~10 and after are one name's.
void BM_CountersThatMeetPastNine(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string spelled[] = {";", "\\", "_", "\x01", "\x02", "\x03", "\x04", "\x05", "\x06", "\x07", "\x08"};
    std::vector<w32::TSearchRec> recs;
    for (int i = 0; i < n; ++i)
        for (const std::string& c : spelled) {
            w32::TSearchRec sr;
            sr.Name = std::string(61, 'p') + EncodeLongName(std::u16string(1, static_cast<char16_t>(0x4E00 + i))) + c + "z";
            sr.Size = 100;
            recs.push_back(sr);
        }
    TTarnelBurner burner(nullptr);
    for (auto _ : state) {
        burner.ClearAll();
        for (size_t i = 0; i < recs.size(); ++i) burner.AddFileEntry(burner.FRoot, recs[i], "/src/" + std::to_string(i), 0);
        SortEntryList(burner.FRoot->Children);
        benchmark::DoNotOptimize(burner.FRoot->Children);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(recs.size()));
}

}  // namespace

BENCHMARK(BM_AddDirOneFolder)->Arg(1024)->Arg(8192)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddFileEntryOnly)->Arg(1024)->Arg(8192)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddFileShuffled)->Arg(1024)->Arg(8192)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindEntryAndDir)->Arg(57000);
BENCHMARK(BM_CutNamesAgainstShortOnes)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaseSpellingsAgainstOthers)->Args({16000, 0})->Args({8000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneNameFromAHandler)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountersThatMeetPastNine)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
