/*
 * Pins down the shortcut help table and the lookup from a key press to a window action. The table
 * is data shown to the user, so its order and wording are compared literally. The lookup returns
 * an optional action and is tested with matching and non-matching combinations of key and
 * modifiers.
 */
#include "core/shortcuts.h"

#include <QtTest>

using namespace talmir;

class TestShortcuts : public QObject
{
    Q_OBJECT
private slots:
    void theHelpTableHoldsItsSeventeenRowsInOrder()
    {
        // The size is checked first because the rows are indexed up to 16 below, and a failed
        // QCOMPARE leaves the function.
        const auto& table = shortcutTable();
        QCOMPARE(table.size(), 17);
        QStringList keys;
        for (const auto& row : table)
            keys << row.keys;
        QCOMPARE(keys,
            (QStringList { "F1", "F2", "F4", "F8", "Shift+F8", "F9", "N  *", "Escanear", "↑  ↓", "Enter", "+  \u2212",
                "Supr", "1 \u2013 9", "Enter", "Esc", "V-\u2026 / J-\u2026", "#123" }));
        QCOMPARE(table[0].desc, QStringLiteral("Abrir / cerrar esta ayuda de atajos"));
        // "Enter" stands in the table twice, at rows 9 and 13, so the descriptions are what tells
        // the two apart.
        QCOMPARE(table[9].desc, QStringLiteral("Seleccionar el resultado activo de la búsqueda"));
        QCOMPARE(table[13].desc, QStringLiteral("Cobro: agregar el pago con el monto tecleado"));
        QCOMPARE(table[16].desc, QStringLiteral("Buscar un ticket por número para devolución"));
    }

    void windowShortcuts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("expected"); // -1: none
        const auto none = Qt::KeyboardModifiers();
        const auto ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
        QTest::newRow("F1") << int(Qt::Key_F1) << none << int(WindowShortcut::ShortcutHelp);
        QTest::newRow("F9") << int(Qt::Key_F9) << none << int(WindowShortcut::DebitNote);
        QTest::newRow("F11") << int(Qt::Key_F11) << none << int(WindowShortcut::FullScreen);
        QTest::newRow("Ctrl+Alt+i") << int(Qt::Key_I) << ctrlAlt << int(WindowShortcut::StationEquipment);
        // Shift is tolerated for this combination: the key code is Key_I either way and only the
        // modifiers differ.
        QTest::newRow("Ctrl+Alt+I") << int(Qt::Key_I) << (ctrlAlt | Qt::ShiftModifier)
                                    << int(WindowShortcut::StationEquipment);
        QTest::newRow("Ctrl+I") << int(Qt::Key_I) << Qt::KeyboardModifiers(Qt::ControlModifier) << -1;
        QTest::newRow("Alt+F1") << int(Qt::Key_F1) << Qt::KeyboardModifiers(Qt::AltModifier) << -1;
        // Function keys match only without these modifiers, so adding Ctrl+Alt to F9 gives no
        // action.
        QTest::newRow("Ctrl+Alt+F9") << int(Qt::Key_F9) << ctrlAlt << -1;
        QTest::newRow("F2 belongs to the sales screen") << int(Qt::Key_F2) << none << -1;
        QTest::newRow("plain I") << int(Qt::Key_I) << none << -1;
    }

    void windowShortcuts()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, expected);
        const auto found = windowShortcutFor(key, modifiers);
        // No action becomes -1, which lets both cases be compared as plain int.
        QCOMPARE(found ? int(*found) : -1, expected);
    }
};

QTEST_GUILESS_MAIN(TestShortcuts)
#include "test_shortcuts.moc"
