// Time of PrepareImage (order, sizes, extents, header) for trees up to the
// engine's limits: 8191 directories and 65535 entries.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCH=ON -DVT_BUILD_TESTS=OFF
//   cmake --build build/bench && build/bench/bench/layout_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "CDR/tnCDBC.h"

namespace {

// dirs directories (the root included) and entries entries in all, the
// subdirectory entries among them; every list in ISO-name order.
void BuildTree(TTarnelBurner& b, int dirs, int entries) {
    b.ClearAll();
    std::vector<TDEntry*> all{b.FRoot};
    std::vector<TFEntry*> tails{nullptr};
    auto append = [&](size_t dir, TFEntry* f) {
        if (tails[dir]) tails[dir]->Next = f;
        else all[dir]->Children = f;
        tails[dir] = f;
    };
    char name[64];
    // Eight subfolders per folder, breadth first: names rise along each list.
    for (int i = 1; i < dirs; ++i) {
        size_t parent = static_cast<size_t>((i - 1) / 8);
        TDEntry* d = nullptr;
        TFEntry* f = nullptr;
        b.NewDirEntry(d);
        b.NewFileEntry(f);
        std::snprintf(name, sizeof name, "D%07d", i);
        d->Name = f->Name = name;
        std::snprintf(name, sizeof name, "Folder number %d caf\xC3\xA9", i);
        d->LongName = f->LongName = name;
        d->Parent = all[parent];
        f->Attr = 16;
        f->SubDir = d;
        f->Date = 45000.5;
        append(parent, f);
        all.push_back(d);
        tails.push_back(nullptr);
    }
    // Files after the folders in every list ("F" sorts after "D").
    const int files = entries - (dirs - 1);
    for (int i = 0; i < files; ++i) {
        size_t dir = static_cast<size_t>(i % dirs);
        TFEntry* f = nullptr;
        b.NewFileEntry(f);
        std::snprintf(name, sizeof name, "F%07d.TXT", i);
        f->Name = name;
        std::snprintf(name, sizeof name, "a somewhat longer file name %d.txt", i);
        f->LongName = name;
        f->Size = f->JolietSize = (i % 5) * 1000 + 1;
        f->Attr = 32;
        f->Date = 45000.25;
        append(dir, f);
    }
}

void BM_PrepareImage(benchmark::State& state) {
    // range(0) in 1/8 steps of the full tree.
    const int eighths = static_cast<int>(state.range(0));
    const int dirs = 8191 * eighths / 8;
    const int entries = 65535 * eighths / 8;
    TTarnelBurner b(nullptr);
    b.JolietFileSystem = true;
    BuildTree(b, dirs, entries);
    for (auto _ : state) {
        b.PrepareImage(true, nullptr);
        benchmark::DoNotOptimize(b.FHeader.Size());
    }
    state.counters["dirs"] = dirs;
    state.counters["entries"] = entries;
    state.counters["header_MiB"] = static_cast<double>(b.FHeader.Size()) / 1048576.0;
    state.SetComplexityN(entries);
}

}  // namespace

BENCHMARK(BM_PrepareImage)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
