/*
 * Exercises the w32 event emulation through its public calls. It covers auto-reset and
 * manual-reset signalling, zero, finite and infinite waits, signalling from a second thread, and
 * closing right after a wait returns. It also checks that closing gives back the process
 * descriptor and that a null handle fails every call. OpenDescriptors counts the entries of
 * /proc/self/fd, so a leak shows up as a changed count.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <thread>

#include "win32/Handles.h"

namespace {

// The count includes "." and "..", which is harmless because callers only compare two counts taken
// the same way.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

TEST(Events, AutoResetIsConsumedByTheWait) {
    w32::HANDLE e = w32::CreateEventA(false, false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(w32::WaitForSingleObject(e, 0), w32::WAIT_TIMEOUT);
    EXPECT_TRUE(w32::SetEvent(e));
    EXPECT_EQ(w32::WaitForSingleObject(e, 0), w32::WAIT_OBJECT_0);
    // The successful wait above consumed the auto-reset signal, so a wait with a 10 ms limit now
    // times out.
    EXPECT_EQ(w32::WaitForSingleObject(e, 10), w32::WAIT_TIMEOUT);
    EXPECT_TRUE(w32::CloseHandle(e));
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
    w32::HANDLE e = w32::CreateEventA(true, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(w32::WaitForSingleObject(e, 0), w32::WAIT_OBJECT_0);
    EXPECT_EQ(w32::WaitForSingleObject(e, 0), w32::WAIT_OBJECT_0);
    EXPECT_TRUE(w32::ResetEvent(e));
    EXPECT_EQ(w32::WaitForSingleObject(e, 0), w32::WAIT_TIMEOUT);
    w32::CloseHandle(e);
}

TEST(Events, SignalledFromAnotherThread) {
    w32::HANDLE e = w32::CreateEventA(false, false);
    std::thread t([e] { w32::SetEvent(e); });
    EXPECT_EQ(w32::WaitForSingleObject(e, w32::INFINITE), w32::WAIT_OBJECT_0);
    t.join();
    w32::CloseHandle(e);
}

// The main thread closes the event while the setter thread may still be inside SetEvent; the 200
// rounds give that overlap many chances to show.
TEST(Events, WaiterMayCloseTheEventAsSoonAsItsWaitReturns) {
    for (int i = 0; i < 200; ++i) {
        w32::HANDLE e = w32::CreateEventA(true, false);
        std::thread t([e] { w32::SetEvent(e); });
        EXPECT_EQ(w32::WaitForSingleObject(e, w32::INFINITE), w32::WAIT_OBJECT_0);
        w32::CloseHandle(e);
        t.join();
    }
}

// Fifty create and close pairs must leave exactly as many open descriptors as before.
TEST(Events, CloseReleasesTheDescriptor) {
    const int before = OpenDescriptors();
    for (int i = 0; i < 50; ++i) w32::CloseHandle(w32::CreateEventA(false, false));
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(Events, NotAnEvent) {
    EXPECT_EQ(w32::WaitForSingleObject(nullptr, 0), w32::WAIT_FAILED);
    EXPECT_FALSE(w32::SetEvent(nullptr));
    EXPECT_FALSE(w32::CloseHandle(nullptr));
}

}  // namespace
