/*
 * Test fixture that gives each test a fresh TTarnelBurner whose debug output goes into the log
 * memo. File access goes to the in-memory fs unless a subclass's UseMemory returns false. SetUp
 * installs the file system before creating the burner, and TearDown destroys the burner before
 * uninstalling it. The static helpers walk a folder's Children list in its stored order.
 */
#pragma once
// A burner over an in-memory file system, with its log in a memo.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CDR/tnCDBC.h"
#include "runtime/Memo.h"
#include "win32/FileSearch.h"

class BurnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // UseMemory is called here rather than in the constructor so that a subclass's override
        // takes effect.
        w32::SetFileSystem(UseMemory() ? &fs : nullptr);
        burner = std::make_unique<TTarnelBurner>(nullptr);
        burner->DebugWindow = &log;
    }
    void TearDown() override {
        burner.reset();
        w32::SetFileSystem(nullptr);
    }
    virtual bool UseMemory() const { return true; }

    TDEntry* Root() const { return burner->FRoot; }
    TDEntry* Dir(const std::string& path) const { return burner->FindDir(path); }

    static std::vector<std::string> Names(const TDEntry* d) {
        std::vector<std::string> out;
        for (const TFEntry* f = d->Children; f; f = f->Next) out.push_back(f->Name);
        return out;
    }
    static std::vector<std::string> LongNames(const TDEntry* d) {
        std::vector<std::string> out;
        for (const TFEntry* f = d->Children; f; f = f->Next) out.push_back(f->LongName);
        return out;
    }
    // The entry whose long name is exactly name (FindEntry ignores case).
    static TFEntry* Exact(const TDEntry* d, const std::string& name) {
        for (TFEntry* f = d->Children; f; f = f->Next)
            if (f->LongName == name) return f;
        return nullptr;
    }
    // The log lines that contain text.
    int LogLinesWith(const std::string& text) const {
        int n = 0;
        // A line counts once however often text occurs in it.
        for (const auto& l : log.lines) n += l.find(text) != std::string::npos;
        return n;
    }

    w32::MemoryFileSystem fs;
    rt::TLinesMemo log;
    std::unique_ptr<TTarnelBurner> burner;
};
