#pragma once
// Loadable libraries and the process error mode. A library is an ELF shared
// object opened with dlopen (RTLD_NOW | RTLD_LOCAL); a name without a slash
// goes through the loader's own search (LD_LIBRARY_PATH as read at start,
// the cache, the default folders).
#include <cstdint>
#include <string>

namespace w32 {

using HMODULE = void*;

// The module, or nullptr when it cannot be loaded.
HMODULE LoadLibraryA(const char* name);
// The address of an exported symbol, or nullptr.
void* GetProcAddress(HMODULE module, const char* name);
bool FreeLibrary(HMODULE module);

constexpr uint32_t SEM_FAILCRITICALERRORS = 0x0001;
constexpr uint32_t SEM_NOOPENFILEERRORBOX = 0x8000;

// The process-wide error mode: sets it and returns the one before.
uint32_t SetErrorMode(uint32_t mode);
uint32_t GetErrorMode();

// The folder of the running program (from /proc/self/exe), without a
// trailing slash; empty when it cannot be read.
std::string ProgramFolder();
// Tests only: let ProgramFolder() answer `folder`; an empty text restores
// the real folder.
void SetProgramFolderForTests(const std::string& folder);

}  // namespace w32
