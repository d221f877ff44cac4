#pragma once

#include <QList>
#include <QString>
#include <Qt>

#include <optional>

namespace talmir {

// One row of the shortcut help: the text on the key cap and what the key does. Two rows share the
// text "Enter": the text is not an identifier.
struct ShortcutEntry
{
    QString keys;
    QString desc;
};

// The keys a cashier can use, in the order the help shows them (17 rows). Every screen that handles
// one of these keys keeps the behaviour promised here.
const QList<ShortcutEntry>& shortcutTable();

// The keys taken on the whole window, whatever has the focus.
enum class WindowShortcut {
    ShortcutHelp, // F1: opens or closes the shortcut help
    DebitNote, // F9: the debit note, behind a supervisor PIN
    FullScreen, // F11: toggles full screen
    StationEquipment, // Ctrl+Alt+I: the station's equipment, behind a supervisor PIN
};

// The key as written for people and for QKeySequence ("F1", "Ctrl+Alt+I").
QString windowShortcutText(WindowShortcut shortcut);

// Which window shortcut a key press is. Shift (or caps lock) does not matter, so Ctrl+Alt+I matches
// "i" and "I"; any other modifier does.
std::optional<WindowShortcut> windowShortcutFor(int key, Qt::KeyboardModifiers modifiers);

} // namespace talmir
