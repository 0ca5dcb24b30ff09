// Thread priorities as an ordinary user gets them. Started as root (as the
// tests run in CI) the program becomes the user nobody before any test runs,
// without the privilege to lower a nice value; it keeps a nice limit of 20
// (down to nice 0), where root may raise it, that each test sets lower or
// leaves.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CDR/tnCache.h"
#include "CDR/tnISOLib.h"
#include "runtime/Threads.h"
#include "support/TempDir.h"

namespace {

using P = rt::TThreadPriority;

int OwnNice() {
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? n : 0;
}

// 0: the user may lower no nice value; 20: down to nice 0.
void SetNiceLimit(rlim_t limit) {
    rlimit l{};
    ASSERT_EQ(getrlimit(RLIMIT_NICE, &l), 0);
    if (limit > l.rlim_max) GTEST_SKIP() << "the nice limit can't be raised to " << limit;
    l.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_NICE, &l), 0);
}

bool WaitUntil(const std::function<bool()>& pred, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        rt::Sleep(2);
    }
    return true;
}

// A thread whose body waits for the test: its priority is changed from outside.
class Idler : public rt::TThread {
public:
    Idler() : rt::TThread(true) {}
    ~Idler() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override {
        while (!Terminated()) rt::Sleep(1);
    }
};

struct LevelCase {
    rlim_t limit;
    std::vector<std::pair<P, int>> steps;  // level, nice value (the test starts at 0)
};

class UnprivilegedPriorities : public ::testing::TestWithParam<LevelCase> {};

TEST_P(UnprivilegedPriorities, EveryLevelIsReachedAgainAfterIdle) {
    ASSERT_EQ(OwnNice(), 0) << "the test expects to start at nice 0";
    SetNiceLimit(GetParam().limit);
    if (IsSkipped()) return;
    Idler t;
    t.SetPriority(P::Lower);
    t.Start();
    for (const auto& [level, niceValue] : GetParam().steps) {
        const int nice = niceValue;  // a lambda captures variables, not bindings
        SCOPED_TRACE(static_cast<int>(level));
        t.SetPriority(level);
        ASSERT_TRUE(WaitUntil([&] { return t.NiceValue() == nice; }))
            << "nice " << t.NiceValue().value_or(-99);
    }
}

INSTANTIATE_TEST_SUITE_P(
    NiceLimits, UnprivilegedPriorities,
    ::testing::Values(
        LevelCase{0, {{P::Lower, 0}, {P::Idle, 0}, {P::Normal, 0}, {P::Lowest, 0}, {P::TimeCritical, 0}}},
        LevelCase{20, {{P::Lower, 5}, {P::Idle, 19}, {P::Normal, 0}, {P::Lowest, 10}, {P::Lower, 5},
                       {P::TimeCritical, 0}, {P::Normal, 0}}}),
    [](const auto& info) { return "Limit" + std::to_string(info.param.limit); });

// The cache as an ordinary user runs it: idle while its queue is full, then
// at normal priority once the writer has drained it.
class UnprivilegedCache : public ::testing::TestWithParam<rlim_t> {
protected:
    ~UnprivilegedCache() override {
        cache_.reset();
        ImageTables().DirEntries[0] = nullptr;
        ImageTables().DirCount = 0;
    }
    vt_test::TempDir tmp_;
    TDEntry dir_;
    TFEntry file_;
    rt::TMemoryStream header_;
    std::unique_ptr<TCacheThread> cache_;
};

TEST_P(UnprivilegedCache, ComesBackToNormalAfterAFullQueue) {
    SetNiceLimit(GetParam());
    if (IsSkipped()) return;
    const bool canMove = GetParam() >= 20;
    const int base = OwnNice();
    // A sparse source of 8 MB: four times what the smallest cache holds.
    file_.SourcePath = tmp_ / "big";
    vt_test::WriteFile(file_.SourcePath, "");
    ASSERT_EQ(::truncate(file_.SourcePath.c_str(), 8000000), 0);
    file_.Size = 8000000;
    dir_.Children = &file_;
    ImageTables().DirEntries[0] = &dir_;
    ImageTables().DirCount = 1;
    const std::vector<uint8_t> head(18 * 2048, 1);
    header_.Write(head.data(), head.size());
    const int64_t total = int64_t{18} * 2048 + int64_t{SectorCount(8000000)} * 2048;
    cache_ = std::make_unique<TCacheThread>(2097152, &header_, total);
    TCacheThread& c = *cache_;

    ASSERT_TRUE(WaitUntil([&] { return c.Primed() && c.PriorityLevel() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return c.NiceValue() == (canMove ? 19 : base); }))
        << "idle while full: nice " << c.NiceValue().value_or(-99);

    // Drained as fast as the cache fills: the queue stays short and the cache
    // goes back to normal, at the process's own nice value.
    std::set<int> seen;
    bool normalAtBase = false;
    for (int32_t n = -1; n != 0;) {
        const std::unique_ptr<TCacheBlock> block = c.TakeBlock(n);
        if (n == -1) c.WaitForBlock(20);
        const std::optional<int> nice = c.NiceValue();
        if (!nice) continue;
        seen.insert(*nice);
        if (c.PriorityLevel() == 3 && *nice == base) normalAtBase = true;
    }
    if (canMove) {
        EXPECT_TRUE(normalAtBase) << "the cache stays below normal after the full queue";
    } else {
        EXPECT_EQ(seen, std::set<int>{base}) << "a change that the user could not undo";
    }
}

INSTANTIATE_TEST_SUITE_P(NiceLimits, UnprivilegedCache, ::testing::Values(rlim_t{0}, rlim_t{20}),
                         [](const auto& info) { return "Limit" + std::to_string(info.param); });

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() == 0) {
        // Without the right to raise limits the tests of the limit 20 skip.
        const rlimit limit{20, 20};
        (void)setrlimit(RLIMIT_NICE, &limit);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            std::perror("dropping to the user nobody");
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
