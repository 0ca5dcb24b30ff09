#pragma once
// A worker that owns a device, as the disc writer does, from construction
// until destruction.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CDR/tnDrvLib.h"

namespace device_test {

class DeviceHolder {
public:
    explicit DeviceHolder(TSCSIDevice& d) : worker_([this, &d] {
        d.ClaimDevice();
        std::unique_lock<std::mutex> lock(m_);
        claimed_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return release_; });  // watchdog
        d.ReleaseDevice();
    }) {
        std::unique_lock<std::mutex> lock(m_);
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] { return claimed_; }));
    }
    ~DeviceHolder() {
        {
            std::lock_guard<std::mutex> lock(m_);
            release_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    DeviceHolder(const DeviceHolder&) = delete;
    DeviceHolder& operator=(const DeviceHolder&) = delete;

private:
    std::mutex m_;
    std::condition_variable changed_;
    bool claimed_ = false, release_ = false;
    std::thread worker_;  // last: starts once the fields above exist
};

}  // namespace device_test
