#pragma once
// Kernel objects of the platform: events, waits and the handle that closes
// them. A HANDLE points at an object of ours; CloseHandle frees it.
// Events sit on an eventfd, so a wait is a poll with a time-out.
#include <cstdint>

namespace w32 {

// Base of every object a HANDLE names; CloseHandle deletes it. Signal() is
// what SetEvent does: a virtual, so a loaded layer can signal the host's
// event through the object itself, with no symbol of the host's.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    virtual bool Signal() { return false; }
};
using HANDLE = KernelObject*;
// What CreateFileA returns when it opens nothing. Unlike the original's -1 it
// names no object, so closing it is harmless.
constexpr HANDLE INVALID_HANDLE_VALUE = nullptr;

constexpr uint32_t INFINITE = 0xFFFFFFFF;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 0x102;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;

// An event, unsignalled unless initialState; an auto-reset event is reset by
// the wait that it ends. nullptr when no descriptor is left.
HANDLE CreateEventA(bool manualReset, bool initialState);
bool SetEvent(HANDLE h);
bool ResetEvent(HANDLE h);
// WAIT_OBJECT_0 when the event was signalled within ms milliseconds,
// WAIT_TIMEOUT when not, WAIT_FAILED for a handle that is not an event.
uint32_t WaitForSingleObject(HANDLE h, uint32_t ms);
// Frees the object; false for nullptr.
bool CloseHandle(HANDLE h);

}  // namespace w32
