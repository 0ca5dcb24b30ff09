#pragma once
// Small helpers for the programs' windows.
#include <QString>

class QWidget;

namespace vt {

// The window's font: the family at this pixel height, with a font that this
// machine has standing in when it lacks the family.
void SetFormFont(QWidget* form, const QString& family, int pixels);
// Moves the window to the middle of the primary screen's free area.
void CentreOnScreen(QWidget* form);

}  // namespace vt
