#include "CDR/tnASPI.h"

#include <cstdint>

#include "CDR/tnSPTI.h"
#include "runtime/Exceptions.h"
#include "win32/Library.h"

bool ASPILoaded = false;
std::string ASPILayerName;
GetASPI32SupportInfoFn GetASPI32SupportInfo = nullptr;
SendASPI32CommandFn SendASPI32Command = nullptr;

namespace {

w32::HMODULE layerModule = nullptr;

// Holds the error mode for the loader and puts the previous one back on
// every way out.
class ErrorModeScope {
public:
    explicit ErrorModeScope(uint32_t mode) : previous_(w32::SetErrorMode(mode)) {}
    ~ErrorModeScope() { w32::SetErrorMode(previous_); }
    ErrorModeScope(const ErrorModeScope&) = delete;
    ErrorModeScope& operator=(const ErrorModeScope&) = delete;

private:
    uint32_t previous_;
};

// A handle of 31 or less is no module.
w32::HMODULE Load(const std::string& name) {
    w32::HMODULE m = w32::LoadLibraryA(name.c_str());
    return reinterpret_cast<uintptr_t>(m) > 31 ? m : nullptr;
}

// Takes the layer's two entry points; an entry point that is missing stops
// the loader with an assertion failure and leaves no transport.
void TakeEntryPoints(w32::HMODULE m, const char* infoName, const char* sendName, const char* layerName) {
    auto* info = reinterpret_cast<GetASPI32SupportInfoFn>(w32::GetProcAddress(m, infoName));
    RT_ASSERT(info != nullptr);
    auto* send = reinterpret_cast<SendASPI32CommandFn>(w32::GetProcAddress(m, sendName));
    RT_ASSERT(send != nullptr);
    layerModule = m;
    GetASPI32SupportInfo = info;
    SendASPI32Command = send;
    ASPILayerName = layerName;
    ASPILoaded = true;
}

struct Unloader {
    ~Unloader() { UnloadASPI(); }
} unloader;

}  // namespace

bool LoadASPI() {
    // A transport chosen earlier in the run stays.
    if (ASPILoaded) return true;
    {
        ErrorModeScope mode(w32::SEM_NOOPENFILEERRORBOX);
        // Beside the program first (never the working folder), then the system's search.
        w32::HMODULE m = nullptr;
        if (const std::string folder = w32::ProgramFolder(); !folder.empty())
            m = Load(folder + "/WNASPI32.DLL");
        if (!m) m = Load("WNASPI32.DLL");
        if (m) {
            TakeEntryPoints(m, "GetASPI32SupportInfo", "SendASPI32Command", "WNASPI32.DLL");
        } else if ((m = Load("SASAPI.DLL"))) {
            TakeEntryPoints(m, "GetASAPI32SupportInfo", "SendASAPI32Command", "ASAPI.DLL");
        } else if (SPTIInit() >= 1) {
            GetASPI32SupportInfo = SPTIGetASPI32SupportInfo;
            SendASPI32Command = SPTISendASPI32Command;
            ASPILayerName = "ASPI32  ";
            ASPILoaded = true;
        }
    }
    if (ASPILoaded) GetASPI32SupportInfo();
    return ASPILoaded;
}

void UnloadASPI() {
    ASPILoaded = false;
    ASPILayerName.clear();
    GetASPI32SupportInfo = nullptr;
    SendASPI32Command = nullptr;
    SPTIDone();
    if (layerModule) w32::FreeLibrary(layerModule);
    layerModule = nullptr;
    FreeWithdrawnRequests();
}

bool TransportAnswersAtOnce() { return ASPILoaded && SendASPI32Command == SPTISendASPI32Command; }
