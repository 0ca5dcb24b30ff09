#pragma once
// The system's message beep. Without a hook it rings the terminal bell when
// standard error is a terminal; a program with windows, or a test, installs
// its own hook. Safe to call from any thread.
#include <cstdint>

namespace w32 {

using MessageBeepHook = void (*)(uint32_t type);

// Sounds the beep of the given type (0: the default beep).
bool MessageBeep(uint32_t type);
// Installs hook (nullptr: the terminal bell again); returns the hook it replaces.
MessageBeepHook SetMessageBeepHook(MessageBeepHook hook);

}  // namespace w32
