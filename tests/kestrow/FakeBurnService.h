/*
 * A scripted CD-burning service: construction registers the object as the shell's burn factory,
 * and destruction releases any held burn, then unregisters it. Its public fields decide what each
 * created Service does: whether creation fails and with what text, whether a recorder exists and
 * under which drive, and what a burn returns. Each Service keeps a reference to the factory and
 * reads those fields at call time, so a test may change them between calls. Burn records its owner
 * and whether it ran on the main thread, waits while Hold is in force, then counts itself. Tests
 * read these records back through the getters.
 */
#pragma once
// A scripted CD-burning service, installed as the service factory for the
// life of the object.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/Threads.h"
#include "shell/ShellApi.h"

namespace vt_test {

class FakeBurnService : public shell::ICDBurnFactory {
public:
    // What the next service objects do.
    bool createFails = false;
    std::string createError = ": class not registered";
    bool hasRecorder = true;
    std::string drive = "/dev/sr0";
    shell::HRESULT burnResult = shell::S_OK;
    std::string burnMessage;

    FakeBurnService() { shell::SetCDBurnFactory(this); }
    // Release comes before unregistering so a Burn still waiting on a hold wakes at once instead
    // of sleeping out its ten seconds.
    ~FakeBurnService() override {
        Release();
        shell::SetCDBurnFactory(nullptr);
    }

    // Burn calls wait while held (at most 10 s).
    void Hold() {
        std::lock_guard<std::mutex> lock(m_);
        held_ = true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_);
        held_ = false;
        cv_.notify_all();
    }

    int burns() const { return burns_.load(); }
    bool burnedOnMainThread() const { return onMain_.load(); }
    shell::HWND lastOwner() const {
        std::lock_guard<std::mutex> lock(m_);
        return owner_;
    }
    int created() const { return created_.load(); }

    std::unique_ptr<shell::ICDBurn> CreateInstance(std::string& error) override {
        if (createFails) {
            error = createError;
            return nullptr;
        }
        created_++;
        return std::make_unique<Service>(*this);
    }

private:
    class Service : public shell::ICDBurn {
    public:
        explicit Service(FakeBurnService& f) : f_(f) {}
        shell::HRESULT GetRecorderDriveLetter(std::string& drive) override {
            if (!f_.hasRecorder) return shell::E_FAIL;
            drive = f_.drive;
            return shell::S_OK;
        }
        shell::HRESULT HasRecordableDrive(bool& has) override {
            has = f_.hasRecorder;
            return shell::S_OK;
        }
        shell::HRESULT Burn(shell::HWND owner, std::string& message) override {
            // Recorded before the wait, from whichever thread called Burn.
            f_.onMain_ = rt::IsMainThread();
            {
                std::unique_lock<std::mutex> lock(f_.m_);
                f_.owner_ = owner;
                // The predicate re-checks held_ after every wakeup; if ten seconds pass while
                // still held, Burn carries on and reports as usual.
                f_.cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !f_.held_; });
            }
            f_.burns_++;
            message = f_.burnMessage;
            return f_.burnResult;
        }

    private:
        FakeBurnService& f_;
    };

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    shell::HWND owner_ = nullptr;
    std::atomic<int> burns_{0};
    std::atomic<int> created_{0};
    std::atomic<bool> onMain_{false};
};

}  // namespace vt_test
