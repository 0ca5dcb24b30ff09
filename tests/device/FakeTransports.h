#pragma once
// In-process transports for the device-layer tests. A FakeTransport installs
// itself as the loaded transport (ASPILoaded and SendASPI32Command) and puts
// back what was there when it goes; one may be installed at a time.
//
// Each execute request gets the Reply that `answer` returns for it, computed
// on the sending thread. By mode:
//  - AtOnce: the reply is written inside the send call, which returns it;
//  - Later:  the send returns pending; a thread of the fake writes the reply
//            after `delay` and signals the request's event (an abort does not
//            stop it: the request still ends at its time);
//  - EndedBeforeSignal: the reply is written inside the send call, which
//            still returns pending; a thread signals the event after `delay`;
//  - Never:  the send returns pending and the request never ends by itself.
//            An abort then ends it at once with status 02h and signals its
//            event, or, with abortEnds false, leaves it alone.
//  - Held:   the send returns pending; the request ends, with its reply,
//            on a thread of the fake once the test calls EndHeld(). With
//            abortEnds, an abort does that and returns once the held
//            requests have ended; else they wait for the test.
// SetMode changes the mode for the requests still to come.
// A reply is written as a transport does: data, sense, host-adapter and
// target status, then the status byte, then the event.
// Every block is recorded as it arrived, with its address, and every abort
// with its target.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "CDR/tnASPI.h"
#include "Requests.h"
#include "win32/Beep.h"
#include "win32/Handles.h"

namespace fake {

struct Reply {
    uint8_t status = SS_COMP;
    uint8_t haStat = 0;
    uint8_t targStat = 0;
    std::vector<uint8_t> sense;  // written into the sense area, up to the sense length
    std::vector<uint8_t> data;   // written into the buffer, up to its length
};

// Fixed-format sense data (response code 70h) with a key, ASC and ASCQ.
inline std::vector<uint8_t> Sense(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t addLen = 0x0A) {
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = addLen;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// Status 04h with a check condition and fixed-format sense data.
inline Reply CheckCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
    return Reply{SS_ERR, 0, 0x02, Sense(key, asc, ascq), {}};
}

// A request block as a command builder prepares it.
inline SRB_ExecSCSICmd Request(std::initializer_list<uint8_t> cdb, uint8_t flags = SRB_EVENT_NOTIFY,
                               uint8_t* buffer = nullptr, uint32_t length = 0) {
    return ExecRequest(0, 0, 0, cdb, flags, buffer, length);
}

class FakeTransport {
public:
    enum class Mode { AtOnce, Later, EndedBeforeSignal, Never, Held };

    explicit FakeTransport(Mode mode = Mode::AtOnce)
        : mode_(mode), savedLoaded_(ASPILoaded), savedSend_(SendASPI32Command) {
        current() = this;
        ASPILoaded = true;
        SendASPI32Command = &FakeTransport::Send;
    }
    FakeTransport(const FakeTransport&) = delete;
    FakeTransport& operator=(const FakeTransport&) = delete;
    ~FakeTransport() {
        EndHeld();
        JoinAll();
        ASPILoaded = savedLoaded_;
        SendASPI32Command = savedSend_;
        current() = nullptr;
    }

    void SetMode(Mode mode) {
        std::lock_guard<std::mutex> lock(m_);
        mode_ = mode;
    }

    std::function<Reply(const SRB_ExecSCSICmd&)> answer = [](const SRB_ExecSCSICmd&) { return Reply{}; };
    std::chrono::milliseconds delay{30};
    bool abortEnds = true;

    // The execute requests as they arrived, and the targets of the aborts.
    std::vector<SRB_ExecSCSICmd> Sent() const {
        std::lock_guard<std::mutex> lock(m_);
        return sent_;
    }
    // Where each of those blocks was: the block the transport holds.
    std::vector<const void*> Blocks() const {
        std::lock_guard<std::mutex> lock(m_);
        return blocks_;
    }
    std::vector<void*> Aborted() const {
        std::lock_guard<std::mutex> lock(m_);
        return aborted_;
    }
    // Ends the held requests, each answered on its thread; requests held
    // from now on end at once.
    void EndHeld() {
        std::lock_guard<std::mutex> lock(heldMutex_);
        endHeld_ = true;
        heldChanged_.notify_all();
    }
    // Events the fake's threads have signalled or are about to.
    int Signals() const { return signals_.load(); }
    // Waits until every request answered on the fake's threads has ended.
    void JoinAll() {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

private:
    static FakeTransport*& current() {
        static FakeTransport* fake = nullptr;
        return fake;
    }

    static void Write(SRB_ExecSCSICmd& srb, const Reply& r, bool signal = true) {
        if (srb.SRB_BufPointer && (srb.SRB_Flags & SRB_DIR_IN))
            std::copy_n(r.data.begin(), std::min<size_t>(r.data.size(), srb.SRB_BufLen), srb.SRB_BufPointer);
        std::copy_n(r.sense.begin(), std::min<size_t>({r.sense.size(), srb.SRB_SenseLen, sizeof srb.SenseArea}),
                    srb.SenseArea);
        srb.SRB_HaStat = r.haStat;
        srb.SRB_TargStat = r.targStat;
        StoreSRBStatus(srb.SRB_Status, r.status);
        if (signal && (srb.SRB_Flags & SRB_EVENT_NOTIFY)) w32::SetEvent(srb.SRB_PostProc);
    }

    static uint32_t Send(void* block) {
        FakeTransport& self = *current();
        const uint8_t cmd = *static_cast<uint8_t*>(block);
        if (cmd == SC_ABORT_SRB) return self.Abort(*static_cast<SRB_Abort*>(block));
        if (cmd != SC_EXEC_SCSI_CMD) {
            StoreSRBStatus(static_cast<uint8_t*>(block)[1], SS_INVALID_CMD);
            return SS_INVALID_CMD;
        }
        auto& srb = *static_cast<SRB_ExecSCSICmd*>(block);
        const Reply reply = self.answer(srb);
        std::lock_guard<std::mutex> lock(self.m_);
        self.sent_.push_back(srb);
        self.blocks_.push_back(&srb);
        switch (self.mode_) {
        case Mode::AtOnce:
            Write(srb, reply);
            return reply.status;
        case Mode::Later:
            self.threads_.emplace_back([&srb, reply, delay = self.delay] {
                std::this_thread::sleep_for(delay);
                Write(srb, reply);
            });
            return SS_PENDING;
        case Mode::EndedBeforeSignal:
            Write(srb, reply, false);
            self.threads_.emplace_back([&self, handle = srb.SRB_PostProc, delay = self.delay] {
                std::this_thread::sleep_for(delay);
                ++self.signals_;
                w32::SetEvent(handle);
            });
            return SS_PENDING;
        case Mode::Never:
            return SS_PENDING;
        case Mode::Held: {
            std::lock_guard<std::mutex> held(self.heldMutex_);
            ++self.held_;
            self.threads_.emplace_back([&self, &srb, reply] {
                std::unique_lock<std::mutex> lock(self.heldMutex_);
                self.heldChanged_.wait(lock, [&] { return self.endHeld_; });
                lock.unlock();
                Write(srb, reply);
                lock.lock();
                --self.held_;
                self.heldChanged_.notify_all();
            });
            return SS_PENDING;
        }
        }
        return SS_PENDING;
    }

    uint32_t Abort(SRB_Abort& abort) {
        void* target = abort.SRB_ToAbort;  // packed: copied, not bound
        Mode mode;
        {
            std::lock_guard<std::mutex> lock(m_);
            mode = mode_;
            aborted_.push_back(target);
            if (mode == Mode::Never && abortEnds)
                Write(*static_cast<SRB_ExecSCSICmd*>(target), Reply{SS_ABORTED, 0, 0, {}, {}});
        }
        if (mode == Mode::Held && abortEnds) {
            EndHeld();
            std::unique_lock<std::mutex> lock(heldMutex_);
            heldChanged_.wait(lock, [&] { return held_ == 0; });
        }
        StoreSRBStatus(abort.SRB_Status, SS_COMP);
        return SS_COMP;
    }

    Mode mode_;
    bool savedLoaded_;
    SendASPI32CommandFn savedSend_;
    mutable std::mutex m_;
    std::vector<SRB_ExecSCSICmd> sent_;
    std::vector<const void*> blocks_;
    std::vector<void*> aborted_;
    std::mutex heldMutex_;
    std::condition_variable heldChanged_;
    bool endHeld_ = false;
    int held_ = 0;  // held requests not yet ended
    std::vector<std::thread> threads_;
    std::atomic<int> signals_{0};
};

// Counts the message beeps while it lives.
class BeepCounter {
public:
    BeepCounter() : saved_(w32::SetMessageBeepHook(&BeepCounter::Count)) { count() = 0; }
    BeepCounter(const BeepCounter&) = delete;
    BeepCounter& operator=(const BeepCounter&) = delete;
    ~BeepCounter() { w32::SetMessageBeepHook(saved_); }
    int Beeps() const { return count(); }

private:
    static std::atomic<int>& count() {
        static std::atomic<int> n{0};
        return n;
    }
    static void Count(uint32_t) { ++count(); }
    w32::MessageBeepHook saved_;
};

}  // namespace fake
