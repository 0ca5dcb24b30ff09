/*
 * Sounds the beep through an installed hook when one exists; otherwise it writes a bell byte only
 * when standard error is a terminal.
 */
#include "win32/Beep.h"

#include <unistd.h>

#include <atomic>

namespace w32 {
namespace {
std::atomic<MessageBeepHook> g_hook{nullptr};
}

bool MessageBeep(uint32_t type) {
    if (MessageBeepHook hook = g_hook.load()) {
        hook(type);
        return true;
    }
    // With no terminal, nothing is written and the call still succeeds.
    if (::isatty(STDERR_FILENO) != 1) return true;
    return ::write(STDERR_FILENO, "\a", 1) == 1;
}

MessageBeepHook SetMessageBeepHook(MessageBeepHook hook) { return g_hook.exchange(hook); }

}  // namespace w32
