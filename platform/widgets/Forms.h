#pragma once
// Small helpers for the programs' windows.
#include <QString>

class QLabel;
class QWidget;

namespace vt {

// The window's font: the family at this pixel height, with a font that this
// machine has standing in when it lacks the family.
void SetFormFont(QWidget* form, const QString& family, int pixels);
// Moves the window to the middle of the primary screen's free area.
void CentreOnScreen(QWidget* form);
// Narrows the label's font, from its parent's size down to 9 pixels at the
// least, until its text fits the label: a font wider than the designed one
// neither cuts the text nor runs it into a neighbour. Call it after each
// change of the text.
void FitLabelFont(QLabel* label);

}  // namespace vt
