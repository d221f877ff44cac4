#pragma once

class QKeyEvent;
class QWidget;

namespace talmir::cash {

// In a one-line field of a count: Enter and Down go to the next field, Up to the one before, along the
// focus chain (which skips disabled fields). True when the key was used.
bool moveFocusOnKey(QWidget* field, QKeyEvent* event);

} // namespace talmir::cash
