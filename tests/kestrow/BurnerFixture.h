#pragma once
// A test form, a staging folder in a temporary data folder, and a pumped
// main-thread dispatcher for burners made by the test.
#include <gtest/gtest.h>

#include <memory>

#include "CDBurner.h"
#include "runtime/Threads.h"
#include "shell/ScopedEnv.h"
#include "support/TempDir.h"

namespace vt_test {

class TestForm : public TForm {
public:
    shell::HWND Handle() override { return window; }
    shell::HWND window = nullptr;
};

class BurnerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        rt::SetMainThread();
        rt::SetMainDispatcher(&dispatcher);
    }
    void TearDown() override {
        // A run still waiting on the main thread is released before the join.
        dispatcher.Shutdown();
        burner.reset();
        rt::SetMainDispatcher(nullptr);
    }
    // The staging folder, ending in '/'.
    std::string Area() const { return dir / "data/CD Burning/"; }

    TempDir dir;
    ScopedEnv xdg{"XDG_DATA_HOME", dir / "data"};
    rt::TPumpedDispatcher dispatcher;
    TestForm form;
    std::unique_ptr<TCDBurner> burner;
};

}  // namespace vt_test
