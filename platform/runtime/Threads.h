#pragma once
// Worker threads and the hand-off of calls to the main thread.
//
// A TThread is owned by some object and joined by it: it never frees itself.
// It is always created suspended: a thread started by the base constructor
// would run Execute() before the derived object exists, so TThread(false)
// raises EAssertionFailed. Start() runs Execute() on a new std::thread once
// the fields and the priority are set. No exception leaves Execute(): the
// frame catches it and keeps its text in FatalMessage().
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runtime/Classes.h"

namespace rt {

// Priorities in the class library's order: 0 idle to 6 time-critical.
enum class TThreadPriority : int {
    Idle = 0, Lowest = 1, Lower = 2, Normal = 3, Higher = 4, Highest = 5, TimeCritical = 6
};

class TThread : public TObject {
public:
    // createSuspended must be true (see above).
    explicit TThread(bool createSuspended);
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Requests termination and joins; a derived class whose Execute() reads
    // its own fields must call WaitFor() in its own destructor.
    ~TThread() override;

    // Starts a suspended thread; does nothing when it already runs or ran.
    void Start();
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    // Waits until Execute() has returned (joins). Safe to call more than once;
    // never call it from the thread itself.
    void WaitFor();
    bool Finished() const { return finished_.load(); }
    bool Started() const { return started_.load(); }

    // Sets the scheduling priority (see NiceOf): every change can be undone,
    // by an ordinary user too.
    void SetPriority(TThreadPriority p);
    TThreadPriority Priority() const { return priority_.load(); }
    // The thread's nice value as the kernel has it; none unless it runs.
    std::optional<int> NiceValue() const;

    std::string FatalMessage() const;

protected:
    virtual void Execute() = 0;
    // Runs fn on the main thread and waits for it (see rt::Synchronize).
    bool Synchronize(const std::function<void()>& fn);

private:
    void Run();
    void ApplyPriority();

    std::mutex threadMutex_;  // guards thread_ between Start() and WaitFor()
    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<TThreadPriority> priority_{TThreadPriority::Normal};
    std::atomic<int> tid_{0};
    std::atomic<int> baseNice_{0};  // the nice value the thread started with
    mutable std::mutex fatalMutex_;
    std::string fatal_;
};

// The nice value a thread takes for priority p when it started at nice Base
// and may lower its nice value down to Lowest. Normal is Base; the levels
// below normal lie above Base (idle at 19) and are used only when Lowest
// allows a return to Base; the levels above normal go below Base as far as
// Lowest allows. Where a level can't be reached the thread stays at Base.
int NiceOf(TThreadPriority p, int Base, int Lowest);
// The lowest nice value the calling thread may set: -20 with the privilege,
// else what its nice limit allows (20 when it may lower nothing).
int LowestReachableNice();

// The main thread's side of Synchronize.
class IMainDispatcher {
public:
    virtual ~IMainDispatcher() = default;
    // Called on a worker thread: runs fn on the main thread and waits until it
    // has returned. Returns false, without running fn, once the dispatcher
    // has been shut down (also for calls still waiting at that moment).
    virtual bool Invoke(const std::function<void()>& fn) = 0;
};

// The thread that counts as the main thread: the one that first called
// SetMainThread, or by default the one that started the program.
void SetMainThread();
bool IsMainThread();
// The dispatcher used by Synchronize; nullptr refuses every call from a worker.
void SetMainDispatcher(IMainDispatcher* dispatcher);
IMainDispatcher* MainDispatcher();

// Runs fn on the main thread and waits. On the main thread fn runs at once.
// An exception thrown by fn is raised again in the caller. Returns false when
// the call was refused (no dispatcher, or one that is shut down).
bool Synchronize(const std::function<void()>& fn);

// A dispatcher whose queue the main (test) thread pumps itself.
// Destroying it shuts it down, waits until every released caller has left
// it, and unsets it as the main dispatcher when it is the one set.
class TPumpedDispatcher : public IMainDispatcher {
public:
    ~TPumpedDispatcher() override;
    bool Invoke(const std::function<void()>& fn) override;
    // Runs every call queued now; returns how many ran.
    int Pump();
    // Pumps until pred() is true or the time-out passes; returns pred().
    bool PumpUntil(const std::function<bool()>& pred, int timeoutMs);
    // Refuses new calls and releases the callers still waiting, unrun.
    void Shutdown();
    bool IsShutDown() const;
    // Calls queued and not yet run.
    int Pending() const;

protected:
    // Runs on the caller's thread, under the queue's lock, each time a call
    // has been queued; a dispatcher bound to an event loop wakes it here.
    virtual void Queued() {}

private:
    struct Call {
        const std::function<void()>* fn;
        bool done = false;
        bool refused = false;
        std::exception_ptr error;
    };
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Call*> queue_;
    bool shutdown_ = false;
    int callers_ = 0;  // callers inside Invoke()
};

}  // namespace rt
