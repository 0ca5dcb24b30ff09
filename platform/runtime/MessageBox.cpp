/*
 * Keeps the installed hook in one atomic pointer, so SetMessageBoxes, MessageBoxes and MessageBox
 * may run on any thread without a lock; without a hook the caption and text are printed to
 * standard error.
 */
#include "runtime/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace rt {
namespace {
std::atomic<IMessageBoxes*> g_hook{nullptr};
}

IMessageBoxes* SetMessageBoxes(IMessageBoxes* hook) { return g_hook.exchange(hook); }
IMessageBoxes* MessageBoxes() { return g_hook.load(); }

int MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    if (IMessageBoxes* hook = g_hook.load()) return hook->MessageBox(text, caption, flags);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return IDOK;
}

}  // namespace rt
