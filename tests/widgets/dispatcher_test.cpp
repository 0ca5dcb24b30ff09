/*
 * Tests the dispatcher that runs worker threads' calls on the GUI thread. A worker calls
 * rt::Synchronize or TQtDispatcher::Invoke and blocks, and the GUI thread serves it only while it
 * pumps events through QTest::qWaitFor or processEvents. The tests check that each worker's calls
 * run in order, that an exception raised inside a call comes back to the caller, and that a call
 * made on the GUI thread runs at once. They also check that Shutdown or destruction releases a
 * blocked worker with false and drops its queued call.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "runtime/Exceptions.h"
#include "runtime/Threads.h"
#include "widgets/Application.h"
#include "widgets/QtDispatcher.h"
#include "widgets/ScriptedDialogs.h"

using namespace vt;

namespace {

// One served call: which worker sent it, its sequence number within that worker, and whether both
// Qt and rt saw it run on the GUI thread.
struct Step {
    int worker;
    int seq;
    bool onGuiThread;
};

}  // namespace

TEST(QtDispatcher, RunsWorkersCallsOnTheGuiThreadInOrderAndWaitsForThem) {
    // The free rt::Synchronize must route through the application's own dispatcher, or the workers
    // below would test some other dispatcher.
    ASSERT_EQ(rt::MainDispatcher(), &App()->Dispatcher());
    constexpr int kWorkers = 3, kCalls = 200;
    QThread* gui = QThread::currentThread();
    std::vector<Step> steps;  // touched only on the GUI thread
    std::atomic<int> finished{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kCalls; ++i) {
                bool ran = false;
                const bool ok = rt::Synchronize([&] {
                    // No lock guards steps; the test relies on every call running on the GUI
                    // thread, which the recorded flag then proves.
                    steps.push_back({w, i, QThread::currentThread() == gui && rt::IsMainThread()});
                    ran = true;
                });
                // The call has run by the time Synchronize returns.
                if (!ok || !ran) ++failures;
            }
            ++finished;
        });
    }
    // The GUI thread must pump events here, because the workers stay blocked in Synchronize until
    // it does, for at most 20000 ms.
    const bool done = QTest::qWaitFor([&] { return finished.load() == kWorkers; }, 20000);
    // Join before asserting, so a failed wait never destroys a joinable std::thread, which would
    // call std::terminate.
    for (auto& t : workers) t.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(steps.size(), size_t(kWorkers * kCalls));
    std::vector<int> next(kWorkers, 0);
    for (const Step& s : steps) {
        EXPECT_TRUE(s.onGuiThread);
        // Order is checked per worker only: calls from different workers may interleave, but
        // worker 1's steps must still carry seq 0, 1, 2 and so on.
        EXPECT_EQ(s.seq, next[s.worker]++) << "worker " << s.worker << " out of order";
    }
}

TEST(QtDispatcher, RaisesTheCallsExceptionInTheWorkerNotInTheErrorBox) {
    TScriptedDialogs dialogs;
    std::promise<std::string> caught;
    std::thread worker([&] {
        try {
            rt::Synchronize([] { throw rt::Exception("Maximum Directories can be 8191"); });
            caught.set_value("nothing");
        } catch (const rt::Exception& e) {
            caught.set_value(e.Message());
        }
    });
    auto result = caught.get_future();
    // Polls the future with a zero wait so the loop keeps pumping; blocking in get here would
    // stall, since the worker's call needs the loop to run.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    worker.join();
    EXPECT_EQ(result.get(), "Maximum Directories can be 8191");
    // The exception went back to the worker, so no error box was recorded.
    EXPECT_TRUE(dialogs.Calls().empty());
}

TEST(QtDispatcher, OnTheGuiThreadACallRunsAtOnce) {
    TQtDispatcher d;
    int ran = 0;
    // Invoke on the thread that owns the dispatcher runs the call inline, without the event loop.
    EXPECT_TRUE(d.Invoke([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    d.Shutdown();
    // After Shutdown the call is refused and never runs, so ran stays 1.
    EXPECT_FALSE(d.Invoke([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

// A window that closes calls Shutdown and then joins its workers without
// running the event loop: a worker waiting in Invoke must be let go.
TEST(QtDispatcher, ShutdownReleasesAWaitingWorkerAndRefusesLaterCalls) {
    TQtDispatcher d;
    std::atomic<int> ran{0};
    std::atomic<bool> entered{false};
    std::promise<int> refusedAfter;
    std::thread worker([&] {
        int calls = 0;
        for (;;) {
            ++calls;
            entered = true;
            // Loops until Invoke refuses; calls counts every attempt, including the refused one,
            // so it is at least 1.
            if (!d.Invoke([&] { ++ran; })) break;
        }
        // Once refused, every further call is refused at once.
        const bool again = d.Invoke([&] { ++ran; });
        // -1 marks a call accepted after a refusal, which fails the EXPECT_GE below.
        refusedAfter.set_value(again ? -1 : calls);
    });
    // Let some calls through, then stop pumping while the worker waits.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.load() >= 5; }, 10000));
    // Once pumping stops, at most one more call beyond this snapshot may run.
    const int ranBefore = ran.load();
    d.Shutdown();
    auto result = refusedAfter.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a worker waiting in Invoke was not released";
    worker.join();
    EXPECT_GE(result.get(), 1);
    EXPECT_TRUE(d.IsShutDown());
    // Calls refused while queued never run, not even when the loop runs again.
    QCoreApplication::processEvents();
    EXPECT_LE(ran.load(), ranBefore + 1);
    // A second pump must leave the count unchanged.
    const int final = ran.load();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.load(), final);
}

TEST(QtDispatcher, DestroyingItReleasesAWaitingWorkerAndDropsItsEvent) {
    std::atomic<bool> refused{false};
    std::thread worker;
    {
        TQtDispatcher d;
        // The call fails the test if it ever runs, so the dispatcher must drop it together with
        // its event.
        worker = std::thread([&] { refused = !d.Invoke([] { ADD_FAILURE() << "ran after destruction"; }); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls Pending without pumping events, so the worker's call stays queued; the wait is
        // bounded at 10 s.
        while (d.Pending() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(d.Pending(), 1);
    }  // destroyed without the loop running
    // Destroying d is what released the worker, so this join returns.
    worker.join();
    QCoreApplication::processEvents();  // its posted event went with it
    EXPECT_TRUE(refused.load());
}
