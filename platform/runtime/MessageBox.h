#pragma once
// Message boxes for code that has no windows of its own (the device layer).
// A program binds the hook to its dialogs, a test installs one that records
// and answers; without a hook the text goes to standard error and the box
// answers IDOK. Flags and answers have the values of the system's message
// box (widgets/MessageFlags.h holds the full set).
#include <string>

namespace rt {

constexpr unsigned MB_OK = 0x0;
constexpr int IDOK = 1;

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // Shows text under caption with the buttons and icon of flags, without an
    // owner window; answers the button pressed.
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
};

// Installs hook (not owned; nullptr: none); returns the hook it replaces.
IMessageBoxes* SetMessageBoxes(IMessageBoxes* hook);
IMessageBoxes* MessageBoxes();

// Shows a box through the hook in place.
int MessageBox(const std::string& text, const std::string& caption, unsigned flags);

}  // namespace rt
