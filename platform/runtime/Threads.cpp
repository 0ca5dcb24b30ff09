/*
 * Maps class-library priorities onto Linux nice values for worker threads and hands calls from
 * workers to the main thread. Run(), on the new thread, records the kernel thread id and the
 * starting nice value, and priority changes reach the kernel only between then and the end of
 * Execute(). Synchronize runs fn at once on the main thread, else through the installed
 * IMainDispatcher. TPumpedDispatcher queues pointers to Call records on each caller's stack; the
 * main thread's Pump runs them and wakes the waiting callers through one condition variable.
 */
#include "runtime/Threads.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "runtime/Exceptions.h"

namespace rt {
namespace {

std::atomic<std::thread::id> g_mainThread{std::this_thread::get_id()};
std::atomic<IMainDispatcher*> g_dispatcher{nullptr};
thread_local const TThread* t_running = nullptr;  // the TThread whose Execute() runs here

constexpr int kNiceMin = -20;
constexpr int kNiceMax = 19;

// Reads the calling thread's capability sets; version 3 fills two 32-bit words, so the bit sits in
// word CAP_SYS_NICE / 32. A failed call counts as no privilege.
bool HasSysNice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_SYS_NICE / 32].effective & (1u << (CAP_SYS_NICE % 32))) != 0;
}

// The calling thread's nice value.
int OwnNice() {
    // getpriority can return -1 as a valid value, so only errno tells a failure apart; a failure
    // counts as nice 0.
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? n : 0;
}

}  // namespace

int LowestReachableNice() {
    if (HasSysNice()) return kNiceMin;
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) return kNiceMax + 1;
    // The kernel lets a thread lower its nice value to n when 20 - n is
    // within the limit.
    const rlim_t cur = std::min<rlim_t>(limit.rlim_cur, 40);
    // Example: a limit of 25 gives 20 - 25 = -5; a limit of 0 gives 20, meaning no lowering at
    // all; limits above 40 are cut to 40 and give -20.
    return std::max(kNiceMin, 20 - static_cast<int>(cur));
}

// Example with Base 0: Lowest 20 keeps both Lower and Higher at 0; Lowest -5 gives Lower 5, Idle
// 19 and Highest max(-20, -10, -5) = -5.
int NiceOf(TThreadPriority p, int Base, int Lowest) {
    int offset = 0;
    switch (p) {
        case TThreadPriority::Idle: return Lowest <= Base ? kNiceMax : Base;
        case TThreadPriority::Lowest: offset = 10; break;
        case TThreadPriority::Lower: offset = 5; break;
        case TThreadPriority::Normal: return Base;
        case TThreadPriority::Higher: offset = -5; break;
        case TThreadPriority::Highest: offset = -10; break;
        case TThreadPriority::TimeCritical: offset = -15; break;
    }
    // Below normal: only when the way back to Base is open.
    if (offset > 0) return Lowest <= Base ? std::min(kNiceMax, Base + offset) : Base;
    // Above normal: as far as the caller may go, never above Base.
    return std::min(Base, std::max({kNiceMin, Base + offset, Lowest}));
}

TThread::TThread(bool createSuspended) {
    if (!createSuspended)
        throw EAssertionFailed("A thread is created suspended and started when its fields are set");
}

TThread::~TThread() {
    Terminate();
    WaitFor();
}

void TThread::Start() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (started_.load()) return;
    thread_ = std::thread([this] { Run(); });
    started_.store(true);
}

void TThread::WaitFor() {
    // Joining from inside Execute() would wait on itself; t_running equals this only on the thread
    // that runs this object's Run().
    if (t_running == this) return;  // a thread can't wait for itself
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable()) thread_.join();
}

void TThread::SetPriority(TThreadPriority p) {
    priority_.store(p);
    // Before Run() has stored the id, the new value is applied by Run() itself when the thread
    // begins.
    if (tid_.load() != 0) ApplyPriority();
}

void TThread::ApplyPriority() {
    const int tid = tid_.load();
    if (tid == 0 || finished_.load()) return;  // the id may belong to another thread by now
    const int nice = NiceOf(priority_.load(), baseNice_.load(), LowestReachableNice());
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

std::optional<int> TThread::NiceValue() const {
    const int tid = tid_.load();
    if (tid == 0 || finished_.load()) return std::nullopt;
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0) return std::nullopt;
    return n;
}

std::string TThread::FatalMessage() const {
    std::lock_guard<std::mutex> lock(fatalMutex_);
    return fatal_;
}

void TThread::Run() {
    t_running = this;
    baseNice_.store(OwnNice());  // inherited from the thread that started it
    tid_.store(static_cast<int>(syscall(SYS_gettid)));
    if (priority_.load() != TThreadPriority::Normal) ApplyPriority();
    try {
        Execute();
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(fatalMutex_);
        fatal_ = e.what();
    } catch (...) {
        std::lock_guard<std::mutex> lock(fatalMutex_);
        fatal_ = "unknown exception";
    }
    finished_.store(true);
}

bool TThread::Synchronize(const std::function<void()>& fn) { return rt::Synchronize(fn); }

void SetMainThread() { g_mainThread.store(std::this_thread::get_id()); }
bool IsMainThread() { return std::this_thread::get_id() == g_mainThread.load(); }
void SetMainDispatcher(IMainDispatcher* dispatcher) { g_dispatcher.store(dispatcher); }
IMainDispatcher* MainDispatcher() { return g_dispatcher.load(); }

bool Synchronize(const std::function<void()>& fn) {
    if (IsMainThread()) {
        fn();
        return true;
    }
    IMainDispatcher* d = g_dispatcher.load();
    return d != nullptr && d->Invoke(fn);
}

TPumpedDispatcher::~TPumpedDispatcher() {
    IMainDispatcher* self = this;
    // Clears the global only when it still points here, leaving a dispatcher that was set later in
    // place.
    g_dispatcher.compare_exchange_strong(self, nullptr);
    Shutdown();
    std::unique_lock<std::mutex> lock(m_);
    // Waits for callers released by Shutdown or Pump to leave Invoke(), which still touches m_ and
    // cv_ after being woken.
    cv_.wait(lock, [&] { return callers_ == 0; });
}

bool TPumpedDispatcher::Invoke(const std::function<void()>& fn) {
    // The record lives on this caller's stack; Pump and Shutdown reach it only through queue_ and
    // write done, refused or error under m_.
    Call call;
    call.fn = &fn;
    std::unique_lock<std::mutex> lock(m_);
    if (shutdown_) return false;
    ++callers_;
    queue_.push_back(&call);
    Queued();
    cv_.notify_all();
    cv_.wait(lock, [&] { return call.done || call.refused; });
    // The last touch of this object: its destructor may go on once the lock is released.
    --callers_;
    cv_.notify_all();
    lock.unlock();
    if (call.refused) return false;
    if (call.error) std::rethrow_exception(call.error);
    return true;
}

int TPumpedDispatcher::Pump() {
    std::unique_lock<std::mutex> lock(m_);
    std::deque<Call*> calls;
    // Swapping out the queue runs only the calls present now; calls queued while the batch runs
    // wait for the next Pump.
    calls.swap(queue_);
    int n = 0;
    for (Call* c : calls) {
        if (shutdown_) {  // shut down by another thread while this batch ran
            c->refused = true;
            continue;
        }
        // The lock is released around fn so other workers can queue, and Shutdown can run, while
        // fn works; hence the shutdown_ check for the rest of the batch.
        lock.unlock();
        std::exception_ptr error;
        try {
            (*c->fn)();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        c->error = error;
        c->done = true;
        ++n;
    }
    if (!calls.empty()) cv_.notify_all();
    return n;
}

bool TPumpedDispatcher::PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Pump();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock<std::mutex> lock(m_);
        // Sleeps at most 2 ms, waking early when a call is queued, so pred is polled often; pred
        // is tested before the deadline, so a time-out of 0 still pumps once and tests it.
        cv_.wait_for(lock, std::chrono::milliseconds(2), [&] { return !queue_.empty(); });
    }
}

void TPumpedDispatcher::Shutdown() {
    std::lock_guard<std::mutex> lock(m_);
    shutdown_ = true;
    for (Call* c : queue_) c->refused = true;
    queue_.clear();
    cv_.notify_all();
}

int TPumpedDispatcher::Pending() const {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<int>(queue_.size());
}

bool TPumpedDispatcher::IsShutDown() const {
    std::lock_guard<std::mutex> lock(m_);
    return shutdown_;
}

}  // namespace rt
