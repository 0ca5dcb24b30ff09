#include "runtime/Threads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "runtime/Exceptions.h"

namespace rt {
namespace {

std::atomic<std::thread::id> g_mainThread{std::this_thread::get_id()};
std::atomic<IMainDispatcher*> g_dispatcher{nullptr};
thread_local const TThread* t_running = nullptr;  // the TThread whose Execute() runs here

int NiceOf(TThreadPriority p) {
    switch (p) {
        case TThreadPriority::Idle: return 19;
        case TThreadPriority::Lowest: return 10;
        case TThreadPriority::Lower: return 5;
        case TThreadPriority::Normal: return 0;
        case TThreadPriority::Higher: return -5;
        case TThreadPriority::Highest: return -10;
        case TThreadPriority::TimeCritical: return -15;
    }
    return 0;
}

}  // namespace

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
    if (t_running == this) return;  // a thread can't wait for itself
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable()) thread_.join();
}

void TThread::SetPriority(TThreadPriority p) {
    priority_.store(p);
    if (tid_.load() != 0) ApplyPriority();
}

void TThread::ApplyPriority() {
    const int tid = tid_.load();
    if (tid == 0 || finished_.load()) return;  // the id may belong to another thread by now
    // A refusal (no privilege to raise the priority) leaves the thread as it is.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceOf(priority_.load()));
}

std::string TThread::FatalMessage() const {
    std::lock_guard<std::mutex> lock(fatalMutex_);
    return fatal_;
}

void TThread::Run() {
    t_running = this;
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
    g_dispatcher.compare_exchange_strong(self, nullptr);
    Shutdown();
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return callers_ == 0; });
}

bool TPumpedDispatcher::Invoke(const std::function<void()>& fn) {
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
    calls.swap(queue_);
    int n = 0;
    for (Call* c : calls) {
        if (shutdown_) {  // shut down by another thread while this batch ran
            c->refused = true;
            continue;
        }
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
