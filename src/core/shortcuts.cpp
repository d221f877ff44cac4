/*
 * Holds the help rows shown to the cashier and ties the window-wide shortcuts to their keys. The
 * table is display text and decides no key handling here. windowShortcutText() and
 * windowShortcutFor() map in opposite directions and have to change together, or the text shown
 * would name a key that does something else.
 */
#include "core/shortcuts.h"

namespace talmir {

const QList<ShortcutEntry>& shortcutTable()
{
    static const QList<ShortcutEntry> table {
        { QStringLiteral("F1"), QStringLiteral("Abrir / cerrar esta ayuda de atajos") },
        { QStringLiteral("F2"), QStringLiteral("Cobrar / finalizar la venta") },
        { QStringLiteral("F4"), QStringLiteral("Enfocar la barra de búsqueda") },
        { QStringLiteral("F8"), QStringLiteral("Suspender / parquear la venta actual") },
        { QStringLiteral("Shift+F8"), QStringLiteral("Ver la lista de ventas parqueadas") },
        { QStringLiteral("F9"), QStringLiteral("Abrir la nota de débito (cargo sobre una factura)") },
        { QStringLiteral("N  *"), QStringLiteral("Multiplicar cantidad: teclee un número y * (ej. 3 *)") },
        { QStringLiteral("Escanear"), QStringLiteral("Leer un código de barras muestra el producto para confirmar") },
        { QStringLiteral("↑  ↓"), QStringLiteral("Búsqueda: navegar resultados · Carrito: mover el cursor de línea") },
        { QStringLiteral("Enter"), QStringLiteral("Seleccionar el resultado activo de la búsqueda") },
        { QStringLiteral("+  \u2212"), QStringLiteral("Carrito: sumar / restar cantidad de la línea seleccionada") },
        { QStringLiteral("Supr"), QStringLiteral("Carrito: quitar la línea seleccionada") },
        { QStringLiteral("1 \u2013 9"),
            QStringLiteral("Cobro: elegir método de pago (en el campo de monto o fuera de la búsqueda)") },
        { QStringLiteral("Enter"), QStringLiteral("Cobro: agregar el pago con el monto tecleado") },
        { QStringLiteral("Esc"), QStringLiteral("Carrito: salir de la navegación (volver a la búsqueda con ↑)") },
        { QStringLiteral("V-\u2026 / J-\u2026"),
            QStringLiteral("Buscar o registrar cliente por cédula (V/E) o RIF (J/G) de empresa") },
        { QStringLiteral("#123"), QStringLiteral("Buscar un ticket por número para devolución") },
    };
    return table;
}

QString windowShortcutText(WindowShortcut shortcut)
{
    // Without a default case, a compiler that warns about unhandled enum values can point out a
    // newly added shortcut. The empty text after the switch is for values outside the enum.
    switch (shortcut) {
    case WindowShortcut::ShortcutHelp:
        return QStringLiteral("F1");
    case WindowShortcut::DebitNote:
        return QStringLiteral("F9");
    case WindowShortcut::FullScreen:
        return QStringLiteral("F11");
    case WindowShortcut::StationEquipment:
        return QStringLiteral("Ctrl+Alt+I");
    }
    return {};
}

std::optional<WindowShortcut> windowShortcutFor(int key, Qt::KeyboardModifiers modifiers)
{
    // Shift and the keypad flag are removed before comparing, so Shift+F9 still gives DebitNote,
    // while Ctrl+F9 keeps its Ctrl and matches nothing.
    const auto mods = modifiers & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (mods == Qt::NoModifier) {
        switch (key) {
        case Qt::Key_F1:
            return WindowShortcut::ShortcutHelp;
        case Qt::Key_F9:
            return WindowShortcut::DebitNote;
        case Qt::Key_F11:
            return WindowShortcut::FullScreen;
        default:
            // Other plain keys, F2 and F8 among them, are not window shortcuts and are left to the
            // caller.
            return std::nullopt;
        }
    }
    if (mods == (Qt::ControlModifier | Qt::AltModifier) && key == Qt::Key_I)
        return WindowShortcut::StationEquipment;
    return std::nullopt;
}

} // namespace talmir
