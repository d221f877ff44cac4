/*
 * Checks the header menus as plain data, with no widget involved. buildHeaderMenus turns three
 * flags (open shift, fiscal printer, card terminal) into an ordered list of menus, and
 * arrangeMenus splits that list by window width into the menus shown and an optional overflow
 * menu. The table test runs both over the combinations of shift, printer and three widths; the
 * other two tests fix the flags and check order, wording, looks and grouping in detail.
 */
#include "app/frame_menus.h"

#include <QtTest>

using namespace talmir;

namespace {

// Null means that no menu holds the action, which the tests use to prove an entry absent; the
// first match wins.
const MenuItem* findItem(const QList<HeaderMenu>& menus, MenuAction action)
{
    for (const auto& menu : menus) {
        if (const auto* item = menu.item(action))
            return item;
    }
    return nullptr;
}

// Collapses runs only: Fiscal, Fiscal, Separados gives two names, while Fiscal, Separados, Fiscal
// would give three. Comparing the result therefore also proves that the entries of a menu stay
// together.
QStringList sections(const HeaderMenu& more)
{
    QStringList names;
    for (const auto& item : more.items) {
        if (names.isEmpty() || names.last() != item.section)
            names << item.section;
    }
    return names;
}

} // namespace

class TestFrameMenus : public QObject
{
    Q_OBJECT
private slots:
    // Session yes/no × fiscal printer enabled/not × width 899/1280/1440.
    void menuTable_data()
    {
        // Values are streamed into each row in this column order, and the types must match the
        // QFETCH calls in menuTable().
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("fiscal");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("more");

        const QStringList all { "Documentos", "Caja", "Fiscal", "Separados", "Atajos" };
        const QStringList noFiscal { "Documentos", "Caja", "Separados", "Atajos" };
        // The expected split ignores the shift. The overflow takes the last three menus at 899,
        // the last two at 1280 and none at 1440, with or without Fiscal: at 899 that leaves
        // Documentos and Caja when there is a fiscal printer, but just Documentos when there is
        // none.
        for (bool session : { false, true }) {
            const QString s = session ? "session" : "no session";
            QTest::addRow("%s, fiscal, 899", qPrintable(s)) << session << true << 899 << all.mid(0, 2) << all.mid(2);
            QTest::addRow("%s, fiscal, 1280", qPrintable(s)) << session << true << 1280 << all.mid(0, 3) << all.mid(3);
            QTest::addRow("%s, fiscal, 1440", qPrintable(s)) << session << true << 1440 << all << QStringList();
            QTest::addRow("%s, no fiscal, 899", qPrintable(s))
                << session << false << 899 << noFiscal.mid(0, 1) << noFiscal.mid(1);
            QTest::addRow("%s, no fiscal, 1280", qPrintable(s))
                << session << false << 1280 << noFiscal.mid(0, 2) << noFiscal.mid(2);
            QTest::addRow("%s, no fiscal, 1440", qPrintable(s))
                << session << false << 1440 << noFiscal << QStringList();
        }
    }

    void menuTable()
    {
        QFETCH(bool, session);
        QFETCH(bool, fiscal);
        QFETCH(int, width);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, more);

        const auto menus = buildHeaderMenus({ session, fiscal, false });
        const MenuBar bar = arrangeMenus(menus, width);
        QCOMPARE(bar.shownLabels(), shown);
        // An overflow menu must exist exactly when something overflows; at 1440 there is none,
        // rather than an empty one.
        QCOMPARE(bar.more.has_value(), !more.isEmpty());
        if (bar.more) {
            QCOMPARE(bar.more->label, QStringLiteral("Más"));
            QCOMPARE(sections(*bar.more), more);
        }

        // The shift decides which entries can be used, wherever they are shown.
        const QList<QPair<MenuAction, QString>> needSession {
            { MenuAction::ReceivablePayment, "Abra la caja primero." },
            { MenuAction::CashMovement, "Abra la caja primero." },
            { MenuAction::XReport, "Abra la caja primero." },
            { MenuAction::CashClose, "No hay caja abierta." },
            { MenuAction::Reservations, "Separados para retirar en esta tienda — requiere la caja abierta" },
        };
        QList<HeaderMenu> everything = bar.shown;
        if (bar.more)
            everything << *bar.more;
        for (const auto& [action, hint] : needSession) {
            const MenuItem* item = findItem(everything, action);
            QVERIFY(item);
            QCOMPARE(item->disabled, !session);
            QCOMPARE(item->disabledHint, session ? QString() : hint);
        }
        // Two separate conditions: the printer decides whether the entry exists, the shift whether
        // it can be used.
        const MenuItem* debit = findItem(everything, MenuAction::DebitNote);
        QCOMPARE(debit != nullptr, fiscal);
        if (debit) {
            QCOMPARE(debit->disabled, !session);
            if (!session)
                QCOMPARE(debit->disabledHint,
                    QStringLiteral("Abra la caja: la nota de débito cobra, y ese cobro necesita sesión."));
        }
        QCOMPARE(findItem(everything, MenuAction::PendingDocuments) != nullptr, fiscal);
        for (auto action : { MenuAction::NewQuote, MenuAction::LoadQuote, MenuAction::ShortcutHelp })
            QVERIFY(!findItem(everything, action)->disabled);
        if (fiscal) {
            for (auto action : { MenuAction::ReprintInvoice, MenuAction::PendingFiscalNotes, MenuAction::ZReport })
                QVERIFY(!findItem(everything, action)->disabled);
        }

        // The direct "Separados" button follows its only item.
        for (const auto& menu : bar.shown) {
            // Separados is among the shown menus at 1440 but not at the narrower widths, so those
            // rows skip this check.
            if (menu.key == QStringLiteral("separados")) {
                QVERIFY(menu.direct);
                QCOMPARE(menu.disabled, !session);
            }
        }
    }

    void itemsInOrderWithTheirLooks()
    {
        // All flags are on, which fixes the positions used below: 0 Documentos, 1 Caja, 2 Fiscal,
        // 3 Separados, 4 Atajos. Without the fiscal printer the last two would move up by one.
        const auto menus = buildHeaderMenus({ true, true, true });
        QCOMPARE(menus[0].itemLabels(), QStringList({ "Nueva proforma", "Cargar proforma", "Por facturar" }));
        QCOMPARE(menus[1].itemLabels(),
            QStringList({ "Recibir abono de un cliente", "Entrada o salida de efectivo", "Reporte X",
                "Cierre de lote del punto de venta", "Cerrar jornada" }));
        QCOMPARE(menus[2].itemLabels(),
            QStringList(
                { "Reimprimir factura", "Notas fiscales pendientes", "Nota de débito", "Cierre fiscal del día (Z)" }));
        const auto* z = menus[2].item(MenuAction::ZReport);
        QCOMPARE(z->color, MenuColor::Error);
        QVERIFY(z->separateAbove);
        QCOMPARE(z->hint, QStringLiteral("Obligatorio por ley una vez al día"));
        QCOMPARE(menus[0].item(MenuAction::PendingDocuments)->color, MenuColor::Info);
        QCOMPARE(menus[1].item(MenuAction::BatchClose)->color, MenuColor::Warning);
        QCOMPARE(menus[4].items.first().hint, QStringLiteral("También con F1"));

        // Without a card terminal to close there is no batch close.
        QVERIFY(!buildHeaderMenus({ true, true, false })[1].item(MenuAction::BatchClose));
    }

    void overflowGroupsItemsUnderTheirMenu()
    {
        // No shift at the narrowest width: the four Fiscal entries take indexes 0 to 3, so
        // Separados falls at 4 and Atajos at 5. The very first entry has no divider because no
        // group stands above it.
        const MenuBar bar = arrangeMenus(buildHeaderMenus({ false, true, false }), 899);
        QVERIFY(bar.more);
        const auto& items = bar.more->items;
        QCOMPARE(items.first().section, QStringLiteral("Fiscal"));
        QVERIFY(!items.first().separateAbove);
        // A divider opens every later group.
        QCOMPARE(items[4].section, QStringLiteral("Separados"));
        QVERIFY(items[4].separateAbove);
        QVERIFY(items[4].disabled);
        QCOMPARE(items[5].section, QStringLiteral("Atajos"));
        QVERIFY(items[5].separateAbove);
    }
};

QTEST_GUILESS_MAIN(TestFrameMenus)
#include "test_frame_menus.moc"
