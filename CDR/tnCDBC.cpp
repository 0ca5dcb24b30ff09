#include "CDR/tnCDBC.h"

TTarnelBurner::TTarnelBurner(rt::TComponent* owner) : TSCSIDevice(owner) {
    // The burner's own steps need nothing of the device part.
    InitTree();
    SetCacheSize(4194304);
}

TTarnelBurner::~TTarnelBurner() = default;

void TTarnelBurner::SetCacheSize(int32_t Value) {
    if (Value < 2097152) Value = 2097152;
    FCacheSize = Value & ~int32_t{2047};
}

std::string TTarnelBurner::CurrentFile() const {
    std::lock_guard<std::mutex> lock(currentFileMutex_);
    return FCurrentFile;
}

void TTarnelBurner::SetCurrentFile(const std::string& s) {
    std::lock_guard<std::mutex> lock(currentFileMutex_);
    FCurrentFile = s;
}

bool TTarnelBurner::InitTree() { return true; }
