// The event loop's end, in a suite of its own: after it no worker's call
// is served any more.
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "runtime/Threads.h"
#include "widgets/Application.h"

TEST(ApplicationQuit, WorkerWaitingWhenTheLoopEndsIsReleasedSoItsOwnerCanJoin) {
    std::atomic<int> served{0};
    std::promise<bool> lastAnswer;
    std::thread worker([&] {
        bool ok = true;
        while (ok) ok = rt::Synchronize([&] { ++served; });
        lastAnswer.set_value(ok);
    });
    // Quit once some calls went through, as a closed main window does.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (served.load() >= 3) QCoreApplication::quit();
    });
    poll.start(1);
    vt::App()->Run();
    // The loop is over; the owner joins its worker without pumping.
    auto answer = lastAnswer.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "a worker waiting in Synchronize was not released at quit";
    worker.join();
    EXPECT_FALSE(answer.get());
    EXPECT_GE(served.load(), 3);
    EXPECT_TRUE(vt::App()->Dispatcher().IsShutDown());
}
