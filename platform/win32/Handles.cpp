#include "win32/Handles.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace w32 {
namespace {

class Event final : public KernelObject {
public:
    Event(int fd, bool manual) : fd_(fd), manual_(manual) {}
    ~Event() override { ::close(fd_); }

    bool Signal() override {
        setting_.fetch_add(1);
        const uint64_t one = 1;
        const bool ok = ::write(fd_, &one, sizeof one) == sizeof one || errno == EAGAIN;
        setting_.fetch_sub(1);
        return ok;
    }
    bool Reset() {
        uint64_t count = 0;
        return ::read(fd_, &count, sizeof count) == sizeof count || errno == EAGAIN;
    }
    uint32_t Wait(uint32_t ms) {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int timeout = -1;
            if (ms != INFINITE) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
                timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            pollfd p{fd_, POLLIN, 0};
            const int n = ::poll(&p, 1, timeout);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return WAIT_FAILED;
            if (n == 0) return WAIT_TIMEOUT;
            // An auto-reset event is consumed by the wait that sees it; another
            // waiter may have taken it first, then wait on.
            if (manual_) return Signalled();
            uint64_t count = 0;
            if (::read(fd_, &count, sizeof count) == sizeof count) return Signalled();
            if (errno != EAGAIN && errno != EINTR) return WAIT_FAILED;
        }
    }

private:
    // The wait returns once the SetEvent that ended it has left the event,
    // so that the waiter may close it at once.
    uint32_t Signalled() {
        while (setting_.load() != 0) std::this_thread::yield();
        return WAIT_OBJECT_0;
    }

    int fd_;
    bool manual_;
    std::atomic<int> setting_{0};  // SetEvent calls inside Set()
};

}  // namespace

HANDLE CreateEventA(bool manualReset, bool initialState) {
    const int fd = ::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return nullptr;
    return new Event(fd, manualReset);
}

bool SetEvent(HANDLE h) { return h && h->Signal(); }

bool ResetEvent(HANDLE h) {
    auto* e = dynamic_cast<Event*>(h);
    return e && e->Reset();
}

uint32_t WaitForSingleObject(HANDLE h, uint32_t ms) {
    auto* e = dynamic_cast<Event*>(h);
    return e ? e->Wait(ms) : WAIT_FAILED;
}

bool CloseHandle(HANDLE h) {
    if (!h) return false;
    delete h;
    return true;
}

}  // namespace w32
