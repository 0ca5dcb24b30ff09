/*
 * Wraps dlopen, dlsym and dlclose behind the Windows-style library calls. It keeps a process-wide
 * error mode in an atomic. It finds the running program's folder from /proc/self/exe unless a test
 * has set an override.
 */
#include "win32/Library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>

namespace w32 {
namespace {

std::atomic<uint32_t> errorMode{0};
std::string programFolderOverride;

}  // namespace

HMODULE LoadLibraryA(const char* name) {
    if (!name || !*name) return nullptr;
    return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    return ::dlsym(module, name);
}

bool FreeLibrary(HMODULE module) { return module && ::dlclose(module) == 0; }

uint32_t SetErrorMode(uint32_t mode) { return errorMode.exchange(mode); }

uint32_t GetErrorMode() { return errorMode.load(); }

std::string ProgramFolder() {
    if (!programFolderOverride.empty()) return programFolderOverride;
    char path[PATH_MAX];
    // One byte is held back. readlink writes no terminator, so the string is built from the count
    // n.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    // For "/prog" the slash sits at 0, so the answer is "/" rather than an empty folder.
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

void SetProgramFolderForTests(const std::string& folder) { programFolderOverride = folder; }

}  // namespace w32
