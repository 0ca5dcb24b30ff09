#pragma once
// A burner over a simulated drive: the in-process transport, a DVD writer at
// 0:1:0 selected by its address, a debug memo, and the burner's own record of
// every command it sends with its time-out (over ASPI the drive sees none).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "WriterFixture.h"
#include "runtime/Memo.h"
#include "support/sim/InProcessAspi.h"
#include "support/sim/SimBus.h"

namespace vt_test {

// DVD+R: a profile the system has no disc type for.
constexpr uint16_t kDvdPlusR = 0x001B;

struct SentCommand {
    std::vector<uint8_t> cdb;
    int32_t timeout = 0;
    bool ok = false;
    std::thread::id thread;
};

class RecordingBurner : public TTarnelBurner {
public:
    using TTarnelBurner::TTarnelBurner;
    // The writer calls SendCommand: it ends before sent_ goes.
    ~RecordingBurner() override { EndWriteThreads(); }

    std::vector<SentCommand> Sent() const {
        std::lock_guard<std::mutex> lock(sentMutex_);
        return sent_;
    }
    void ClearSent() {
        std::lock_guard<std::mutex> lock(sentMutex_);
        sent_.clear();
    }
    // Called on the sending thread after each command; set it before a write.
    std::function<void(const SentCommand&)> OnSent;

protected:
    bool SendCommand(std::span<const uint8_t> Cdb, uint8_t Flags, uint8_t* Buffer, uint32_t BufLen,
                     int32_t Timeout) override {
        const bool ok = TTarnelBurner::SendCommand(Cdb, Flags, Buffer, BufLen, Timeout);
        const SentCommand c{std::vector<uint8_t>(Cdb.begin(), Cdb.end()), Timeout, ok, std::this_thread::get_id()};
        {
            std::lock_guard<std::mutex> lock(sentMutex_);
            sent_.push_back(c);
        }
        if (OnSent) OnSent(c);
        return ok;
    }

private:
    mutable std::mutex sentMutex_;
    std::vector<SentCommand> sent_;
};

inline std::string HexBytes(const std::vector<uint8_t>& b) {
    std::string s;
    char h[4];
    for (uint8_t v : b) {
        std::snprintf(h, sizeof h, "%02X", v);
        if (!s.empty()) s += ' ';
        s += h;
    }
    return s;
}

class DiscFixture : public BasicWriterFixture<RecordingBurner> {
protected:
    DiscFixture() : drive_(&bus_.Attach(0, 1, sim::DriveModel::DvdWriter())) {
        aspi_ = std::make_unique<sim::InProcessAspi>(bus_);
        Select();
        B().DebugWindow = &memo_;
    }
    ~DiscFixture() override {
        // The writer ends before the transport and the memo go.
        dispatcher_.Shutdown();
        burner_.reset();
        aspi_.reset();
    }

    void Insert(sim::Disc disc) { drive_->Insert(std::move(disc), false); }
    // Selects the drive at 0:1:0 and reads its capabilities, as selecting a
    // device from the list does.
    void Select() {
        B().HaId = 0;
        B().Target = 1;
        B().Lun = 0;
        B().ReadCapabilities();
        drive_->ClearRecord();
    }
    // Puts a drive of this model at 0:1:0 in place of the one there.
    void UseModel(sim::DriveModel model) {
        drive_ = &bus_.Attach(0, 1, std::move(model));
        Select();
    }
    // The DVD writer of the simulated drive without DVD-RAM writing in its
    // capabilities page, so that its current write speed shows.
    // It also records DVD+R (001Bh), a profile the system has no disc type for.
    static sim::DriveModel DvdWriterWithoutRam() {
        sim::DriveModel m = sim::DriveModel::DvdWriter();
        m.capabilities[3] &= uint8_t(~0x20);
        m.profiles.push_back(kDvdPlusR);
        m.writeProfiles.push_back(kDvdPlusR);
        return m;
    }

    // Forgets what was sent and logged so far.
    void ClearRecords() {
        drive_->ClearRecord();
        B().ClearSent();
        memo_.lines.clear();
    }

    // The debug memo's lines that begin with one of the prefixes.
    std::vector<std::string> Lines(std::initializer_list<const char*> prefixes) const {
        std::vector<std::string> out;
        for (const auto& l : memo_.lines)
            for (const char* p : prefixes)
                if (l.rfind(p, 0) == 0) {
                    out.push_back(l);
                    break;
                }
        return out;
    }

    // Adds the folder src_ to the image root, with Joliet.
    void AddSourceTree() {
        B().JolietFileSystem = true;
        B().AddDir(B().FRoot, src_.path() + "/", "*.*", 63, true, false);
    }

    // The image of the tree laid out for the disc as it is now, written
    // synchronously into a file; the header is emptied again for WriteDisc.
    std::vector<uint8_t> ReferenceImage(const std::string& path) {
        EXPECT_TRUE(B().PrepareImage(false, nullptr));
        EXPECT_EQ(B().WriteImage(path, true), 1);
        B().FHeader.Clear();
        return ReadFile(path);
    }

    // WriteDisc and the pumped main thread until the write has ended.
    void WriteDiscAndWait() {
        EXPECT_EQ(B().WriteDisc(), -1);
        ASSERT_TRUE(PumpUntilDone());
    }

    sim::SimBus bus_{1};
    sim::MmcDrive* drive_;
    std::unique_ptr<sim::InProcessAspi> aspi_;
    rt::TLinesMemo memo_;
};

}  // namespace vt_test
