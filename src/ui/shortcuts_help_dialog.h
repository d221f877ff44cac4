#pragma once

#include <QDialog>

class QLabel;

namespace talmir::ui {

// The shortcut help ("Atajos de teclado"): one row per entry of the shortcut table, in order, a key
// cap and its description, and "Cerrar". It behaves as the page's dialogs do: Esc, "Cerrar" or a
// click outside it close it, and each close emits closed(). It never runs a nested loop.
//
//     auto* help = new ShortcutsHelpDialog(window);
//     connect(keys, &ShortcutKeys::activated, help, [help](WindowShortcut s) {
//         if (s == WindowShortcut::ShortcutHelp) help->toggle(); });
//
// Rows are QLabels named "keyCap" and "shortcutDesc".
class ShortcutsHelpDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int maxWidth = 600;
    static constexpr int keyCapMinWidth = 92;

    explicit ShortcutsHelpDialog(QWidget* parent = nullptr);

    // Shows it centred over its parent window.
    void showCentred();
    // F1: shows it, or closes it when shown.
    void toggle();

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* m_rows = nullptr;
};

} // namespace talmir::ui
