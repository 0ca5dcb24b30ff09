/*
 * Tests rt::TThread through BodyThread, which runs a given body once when started, and tests
 * rt::Synchronize, which runs a call on the main thread. A worker's Synchronize call is queued on
 * a TPumpedDispatcher and waits until the test pumps it on the main thread. The fixture marks the
 * test thread as main and installs a fresh dispatcher for each test. Every wait is polled and
 * bounded by kWaitMs. Other cases cover the priority-to-nice mapping, exceptions kept from
 * Execute, and workers waiting when the dispatcher is missing, shut down or destroyed.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Exceptions.h"
#include "runtime/Threads.h"

namespace {

constexpr int kWaitMs = 10000;  // bound of every wait; a hang fails instead of stalling

// Runs a body on its own thread; created suspended.
class BodyThread : public rt::TThread {
public:
    // The body gets the thread itself, so it can poll Terminated or call Synchronize.
    explicit BodyThread(std::function<void(BodyThread&)> body)
        : rt::TThread(true), body_(std::move(body)) {}
    // Terminate comes before WaitFor, so a looping body sees Terminated and returns. Joining here
    // keeps a body from outliving the test locals it captured.
    ~BodyThread() override {
        Terminate();
        WaitFor();
    }
    using rt::TThread::Synchronize;
    // Atomic because the thread writes it and the test thread reads it. A value of 1 shows the
    // body began and ran only once.
    std::atomic<int> runs{0};

protected:
    // Counts before the body runs, so runs == 1 means the body has begun even while it still
    // loops.
    void Execute() override {
        ++runs;
        body_(*this);
    }

private:
    std::function<void(BodyThread&)> body_;
};

// Tests pred, then sleeps with rt::Sleep(1), at most kWaitMs times. It tests once more after the
// last sleep, so a condition met at the very end still counts.
bool WaitUntil(const std::function<bool()>& pred) {
    for (int i = 0; i < kWaitMs; ++i) {
        if (pred()) return true;
        rt::Sleep(1);
    }
    return pred();
}

TEST(TThread, RunsOnlyWhenStartedAndOnce) {
    BodyThread t([](BodyThread&) {});
    EXPECT_FALSE(t.Started());
    t.WaitFor();  // not started: returns at once
    // Gives a thread that wrongly started time to run before runs is checked.
    rt::Sleep(20);
    EXPECT_EQ(t.runs.load(), 0);
    EXPECT_FALSE(t.Finished());

    t.Start();
    // A second Start must not run the body again, and a second WaitFor on a finished thread
    // returns.
    t.Start();
    t.WaitFor();
    t.WaitFor();
    EXPECT_TRUE(t.Started());
    EXPECT_TRUE(t.Finished());
    EXPECT_EQ(t.runs.load(), 1);
    t.Start();  // a thread that ran doesn't run again
    t.WaitFor();
    EXPECT_EQ(t.runs.load(), 1);
}

TEST(TThread, CreatingItRunningIsRefused) {
    struct Eager : rt::TThread {
        Eager() : rt::TThread(false) {}
        void Execute() override {}
    };
    // Constructing with false, that is not suspended, raises EAssertionFailed.
    EXPECT_THROW(Eager(), rt::EAssertionFailed);
}

TEST(TThread, TerminateEndsALoopingBody) {
    BodyThread t([](BodyThread& self) {
        while (!self.Terminated()) rt::Sleep(1);
    });
    t.Start();
    // Waits until the body is looping, so Terminate meets a running thread rather than one not yet
    // started.
    ASSERT_TRUE(WaitUntil([&] { return t.runs.load() == 1; }));
    EXPECT_FALSE(t.Finished());
    t.Terminate();
    EXPECT_TRUE(t.Terminated());
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
}

TEST(TThread, DestroyingARunningThreadStopsAndJoinsIt) {
    std::atomic<bool> left{false};
    {
        BodyThread t([&](BodyThread& self) {
            while (!self.Terminated()) rt::Sleep(1);
            left = true;
        });
        t.Start();
        ASSERT_TRUE(WaitUntil([&] { return t.runs.load() == 1; }));
    }
    // left is set only if leaving the scope made ~BodyThread terminate the loop and join the
    // thread.
    EXPECT_TRUE(left.load());
}

TEST(TThread, ExceptionInExecuteIsCaughtAndKept) {
    const struct {
        std::function<void()> raise;
        std::string message;
    } cases[] = {
        {[] { throw rt::EConvertError("bad number"); }, "bad number"},
        {[] { throw std::runtime_error("plain"); }, "plain"},
        {[] { throw 42; }, "unknown exception"},
    };
    // An rt exception keeps its Message, a std exception its what(), and anything else becomes
    // "unknown exception".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        BodyThread t([&](BodyThread&) { c.raise(); });
        // Empty until Execute throws.
        EXPECT_EQ(t.FatalMessage(), "");
        t.Start();
        t.WaitFor();
        EXPECT_TRUE(t.Finished());
        EXPECT_EQ(t.FatalMessage(), c.message);
    }
}

TEST(TThread, WaitForFromItsOwnBodyReturns) {
    // WaitFor called from the thread's own body must return rather than wait on itself, or the
    // thread could never finish.
    BodyThread t([](BodyThread& self) { self.WaitFor(); });
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
}

TEST(TThread, PriorityIsSetBeforeTheBodyRuns) {
    const struct {
        rt::TThreadPriority p;
        int nice;
    } cases[] = {{rt::TThreadPriority::Lower, 5}, {rt::TThreadPriority::Lowest, 10},
                 {rt::TThreadPriority::Idle, 19}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nice);
        std::atomic<int> seen{-100};
        BodyThread t([&](BodyThread&) {
            // getpriority may legitimately return -1, so errno is cleared before the call.
            errno = 0;
            // Reads the nice value of this one thread by its kernel thread id.
            seen = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        });
        // Set while the thread is still suspended, so seen shows that the level was applied before
        // the body ran.
        t.SetPriority(c.p);
        EXPECT_EQ(t.Priority(), c.p);
        t.Start();
        t.WaitFor();
        EXPECT_EQ(seen.load(), c.nice);
    }
}

// NiceOf(level, base, lowest) gives the nice value for a level, from the thread's current nice
// value and the lowest nice the user may set. It only moves the thread where the same user could
// move it back.
TEST(TThread, EveryPriorityChangeCanBeUndoneByTheSameUser) {
    using P = rt::TThreadPriority;
    const struct {
        P p;
        int base, lowest, nice;
    } cases[] = {
        // With the privilege: the levels around the thread's own nice value.
        {P::Normal, 0, -20, 0},    {P::Lower, 0, -20, 5},       {P::Lowest, 0, -20, 10},
        {P::Idle, 0, -20, 19},     {P::Higher, 0, -20, -5},     {P::TimeCritical, 0, -20, -15},
        {P::Lower, 4, -20, 9},     {P::Lowest, 12, -20, 19},    {P::TimeCritical, -10, -20, -20},
        // An ordinary user who may lower nothing: no level moves the thread,
        // since it could never come back.
        {P::Normal, 0, 20, 0},     {P::Lower, 0, 20, 0},        {P::Lowest, 0, 20, 0},
        {P::Idle, 0, 20, 0},       {P::TimeCritical, 0, 20, 0}, {P::Idle, 7, 20, 7},
        // A nice limit down to 0: below normal above the base, above normal
        // no lower than the limit.
        {P::Lower, 0, 0, 5},       {P::Idle, 0, 0, 19},         {P::Higher, 0, 0, 0},
        {P::Higher, 3, 0, 0},      {P::TimeCritical, 3, 0, 0},  {P::Lower, -1, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << static_cast<int>(c.p) << ", base " << c.base
                                        << ", lowest " << c.lowest);
        // With lowest 0, Higher from base 3 clamps to 0 rather than -2, and Lower from base -1
        // stays at -1, because a user limited to 0 could never return to -1.
        EXPECT_EQ(rt::NiceOf(c.p, c.base, c.lowest), c.nice);
    }
}

class SynchronizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Marks the test thread as the main thread for IsMainThread and Synchronize before any
        // worker starts.
        rt::SetMainThread();
        dispatcher = std::make_unique<rt::TPumpedDispatcher>();
        rt::SetMainDispatcher(dispatcher.get());
    }
    void TearDown() override {
        // Uninstalls before destroying. reset is harmless when a test has already destroyed the
        // dispatcher.
        rt::SetMainDispatcher(nullptr);
        dispatcher.reset();
    }
    std::unique_ptr<rt::TPumpedDispatcher> dispatcher;
};

TEST_F(SynchronizeTest, OnTheMainThreadRunsAtOnce) {
    rt::SetMainDispatcher(nullptr);  // needs no dispatcher
    int calls = 0;
    // On the main thread the call runs directly and returns true, and its exception reaches the
    // caller unchanged.
    EXPECT_TRUE(rt::Synchronize([&] { ++calls; }));
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(rt::Synchronize([] { throw rt::EStreamError("x"); }), rt::EStreamError);
}

TEST_F(SynchronizeTest, WorkerCallsRunOnTheMainThreadInOrder) {
    std::vector<int> order;  // touched on the main thread only
    std::atomic<int> offMain{0};
    BodyThread t([&](BodyThread& self) {
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(self.Synchronize([&, i] {
                if (!rt::IsMainThread()) ++offMain;
                order.push_back(i);
            }));
    });
    EXPECT_TRUE(rt::IsMainThread());
    t.Start();
    // The main thread must keep pumping while the worker waits. PumpUntil returns false if
    // Finished isn't seen within kWaitMs.
    ASSERT_TRUE(dispatcher->PumpUntil([&] { return t.Finished(); }, kWaitMs));
    // Makes sure the worker has ended before order is read.
    t.WaitFor();
    std::vector<int> want(20);
    for (int i = 0; i < 20; ++i) want[static_cast<size_t>(i)] = i;
    EXPECT_EQ(order, want);
    EXPECT_EQ(offMain.load(), 0);
}

TEST_F(SynchronizeTest, CallsOfSeveralWorkersAllRun) {
    // Not atomic, since every increment runs on the main thread while it pumps. Four workers times
    // 50 calls must sum to exactly 200.
    int total = 0;
    std::vector<std::unique_ptr<BodyThread>> workers;
    for (int w = 0; w < 4; ++w)
        workers.push_back(std::make_unique<BodyThread>([&](BodyThread& self) {
            for (int i = 0; i < 50; ++i) self.Synchronize([&] { ++total; });
        }));
    for (auto& w : workers) w->Start();
    ASSERT_TRUE(dispatcher->PumpUntil(
        [&] {
            for (auto& w : workers)
                if (!w->Finished()) return false;
            return true;
        },
        kWaitMs));
    for (auto& w : workers) w->WaitFor();
    EXPECT_EQ(total, 200);
}

TEST_F(SynchronizeTest, ExceptionIsRaisedAgainInTheWorker) {
    std::string caught;
    BodyThread t([&](BodyThread& self) {
        try {
            // The exception thrown on the main thread is raised again from the worker's
            // Synchronize call, where the body catches it. So no fatal message is kept.
            self.Synchronize([] { throw rt::EConvertError("'x' is not a valid integer value"); });
        } catch (const rt::EConvertError& e) {
            caught = e.Message();
        }
    });
    t.Start();
    ASSERT_TRUE(dispatcher->PumpUntil([&] { return t.Finished(); }, kWaitMs));
    t.WaitFor();
    EXPECT_EQ(caught, "'x' is not a valid integer value");
    EXPECT_EQ(t.FatalMessage(), "");
}

TEST_F(SynchronizeTest, WithoutDispatcherAWorkerIsRefused) {
    rt::SetMainDispatcher(nullptr);
    std::atomic<int> result{-1};
    bool ran = false;
    // Without a dispatcher a worker's Synchronize returns false and skips the call. False stored
    // in the int reads as 0.
    BodyThread t([&](BodyThread& self) { result = self.Synchronize([&] { ran = true; }); });
    t.Start();
    t.WaitFor();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ran);
}

// A worker waits in Synchronize while the main thread wants to join it.
TEST_F(SynchronizeTest, ShutdownReleasesAWaitingWorkerSoAJoinCantDeadlock) {
    // -1 marks a result not yet written.
    std::atomic<int> first{-1}, second{-1};
    bool ran = false;
    BodyThread t([&](BodyThread& self) {
        first = self.Synchronize([&] { ran = true; });
        second = self.Synchronize([&] { ran = true; });
    });
    t.Start();
    // Pending() == 1 means the first call is queued and the worker is blocked on it.
    ASSERT_TRUE(WaitUntil([&] { return dispatcher->Pending() == 1; }));
    dispatcher->Shutdown();
    EXPECT_TRUE(dispatcher->IsShutDown());
    t.WaitFor();
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 0);  // refused at once after the shutdown
    EXPECT_FALSE(ran);
    // Pump returns 0, so the refused call was dropped rather than kept for later.
    EXPECT_EQ(dispatcher->Pump(), 0);
}

TEST_F(SynchronizeTest, DestroyingTheDispatcherReleasesWaitingWorkers) {
    // Released callers must be out of the dispatcher before its memory goes:
    // a few rounds give a late caller its chance to touch it.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Earlier rounds destroy the dispatcher, so a fresh one is made and installed.
        if (!dispatcher) {
            dispatcher = std::make_unique<rt::TPumpedDispatcher>();
            rt::SetMainDispatcher(dispatcher.get());
        }
        std::atomic<int> released{0};
        std::vector<std::unique_ptr<BodyThread>> workers;
        for (int w = 0; w < 3; ++w)
            workers.push_back(std::make_unique<BodyThread>([&](BodyThread& self) {
                if (!self.Synchronize([] {})) ++released;
            }));
        for (auto& w : workers) w->Start();
        // All three workers are blocked in Synchronize before the dispatcher is destroyed.
        ASSERT_TRUE(WaitUntil([&] { return dispatcher->Pending() == 3; }));
        dispatcher.reset();
        // Destroying the dispatcher also clears the installed main dispatcher.
        EXPECT_EQ(rt::MainDispatcher(), nullptr);
        for (auto& w : workers) w->WaitFor();
        // Each released worker got false.
        EXPECT_EQ(released.load(), 3);
    }
}

}  // namespace
