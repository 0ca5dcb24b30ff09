#pragma once
// A burner with a tree of real source files, a main-thread dispatcher that the
// test pumps, and a record of every OnWriteDone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CDR/tnCDBC.h"
#include "CDR/tnCache.h"
#include "support/TempDir.h"

namespace vt_test {

struct WriteDone {
    rt::TObject* sender = nullptr;
    uint8_t code = 255;
    bool onMainThread = false;
    std::string currentFile;  // FCurrentFile as the handler saw it
};

// TBurner is the burner class under test: TTarnelBurner or one derived from it.
template <class TBurner>
class BasicWriterFixture : public ::testing::Test {
protected:
    BasicWriterFixture() {
        rt::SetMainThread();
        rt::SetMainDispatcher(&dispatcher_);
        burner_ = std::make_unique<TBurner>(nullptr);
        burner_->OnWriteDone = [this](rt::TObject* s, uint8_t code) {
            done_.push_back({s, code, std::this_thread::get_id() == mainThread_,
                             burner_->CurrentFile()});
            if (onDone_) onDone_(s, code);
        };
    }
    ~BasicWriterFixture() override {
        // A writer still waiting for the main thread is released unrun.
        dispatcher_.Shutdown();
        burner_.reset();
        rt::SetMainDispatcher(nullptr);
    }

    TBurner& B() { return *burner_; }

    // Adds a source file of n pattern bytes under the image folder dest
    // ("\" for the root); returns its path.
    std::string Source(const std::string& name, size_t n, uint32_t seed,
                       const std::string& dest = "\\") {
        const std::string path = src_ / name;
        WriteFile(path, PatternBytes(n, seed));
        if (dest != "\\") B().ForceDir(dest);
        EXPECT_EQ(B().AddFile(dest, path, false), 1) << path;
        return path;
    }

    // Pumps the main thread's queue until the write's threads are done.
    bool PumpUntilDone(int ms = 60000) {
        return dispatcher_.PumpUntil([this] { return !B().WriteRunning(); }, ms);
    }

    std::string Image(const std::string& name = "image.iso") const { return out_ / name; }

    TempDir src_;
    TempDir out_;
    rt::TPumpedDispatcher dispatcher_;
    std::unique_ptr<TBurner> burner_;
    std::vector<WriteDone> done_;
    std::function<void(rt::TObject*, uint8_t)> onDone_;
    std::thread::id mainThread_ = std::this_thread::get_id();
};

using WriterFixture = BasicWriterFixture<TTarnelBurner>;

}  // namespace vt_test
