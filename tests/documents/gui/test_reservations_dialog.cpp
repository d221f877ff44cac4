/*
 * Tests the list of products reserved for a branch, over the point-of-sale screen and a simulated
 * server. The fixture creates two reservations through the client and shows the screen; open()
 * then builds the dialog, starts it and waits for its list. From there the tests press Delete to
 * release a reservation or Enter to sell it, and check the list, the notices, the cart and the
 * reservation the sale holds. They also cover a hidden sales screen and a server that refuses
 * connections.
 */
#include "pos_screen_fixture.h"
#include "screenshots.h"

#include "documents/gui/reservations_dialog.h"
#include "pos/pos_store.h"
#include "pos/quote_in_cart.h"
#include "sim/backend/till_books.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace talmir;
using namespace talmir::documents;

namespace {

struct ReservationsFixture
{
    ReservationsFixture()
    {
        // The order counts: the tests expect this one in row 0 and as the first reservation in the
        // server's books. The second has no customer name or document.
        reserve(u"p-atamel"_s, 2, u"Luis Gómez"_s, u"V-12345678"_s);
        reserve(u"p-dolex"_s, 1, {}, {});
        f.screen().resize(1280, 800);
        f.screen().show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.screen()));
    }

    void reserve(const QString& product, double quantity, const QString& name, const QString& doc)
    {
        const ReservationRequest request { product, test::kScreenBranch, quantity, u"B2"_s, name, doc };
        test::await(createReservation(f.backend.client, request));
    }

    // Returns the dialog after its first listing, or after 20 seconds without one. The caller owns
    // it, and the fixture has to outlive it because its parent is the fixture's screen.
    std::unique_ptr<gui::ReservationsDialog> open()
    {
        auto dialog = std::make_unique<gui::ReservationsDialog>(
            gui::ReservationsContext { f.backend.client, f.temp.db(), f.notices, test::kScreenBranch },
            test::useTillLook(), &f.screen());
        QSignalSpy listed(dialog.get(), &gui::ReservationsDialog::listed);
        dialog->show();
        dialog->activateWindow();
        // Some platforms do not activate a new window by themselves, so it is activated by hand
        // when the wait fails.
        if (!QTest::qWaitForWindowActive(dialog.get()))
            QApplication::setActiveWindow(dialog.get());
        dialog->start();
        // The list may have arrived inside start(). QSignalSpy::wait() counts only signals that
        // come while it waits, so calling it then would use up the whole timeout.
        if (listed.isEmpty())
            listed.wait(20'000);
        return dialog;
    }

    test::PosScreenFixture f;
};

} // namespace

class TestReservationsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::useTillLook(); }

    void soldAndReleased()
    {
        ReservationsFixture r;
        auto dialog = r.open();
        auto* list = dialog->findChild<QListWidget*>(u"reservationsList"_s);
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), u"Atamel 500 mg\n2 u. · Luis Gómez (V-12345678)"_s);
        QVERIFY(test::saveDialogShots(dialog.get(), u"separados-para-esta-tienda"_s));

        // Delete releases the chosen one; it leaves the list.
        list->setCurrentRow(1);
        // Row 1 is the reservation without a customer; the one for Luis Gómez stays for the sale
        // below.
        QSignalSpy released(dialog.get(), &gui::ReservationsDialog::released);
        QTest::keyClick(list, Qt::Key_Delete);
        QVERIFY(released.wait(20'000));
        QCOMPARE(list->count(), 1);
        QVERIFY(r.f.noticeTexts().contains(u"Reserva liberada (stock devuelto a disponible)."_s));

        // Enter sells it: the product enters the cart for the customer and the sale holds the reservation.
        list->setCurrentRow(0);
        // Selling ends in the screen's cart, so the wait is on the cart's own signal and not on
        // one from the dialog.
        QSignalSpy loaded(r.f.screen().quote(), &pos::QuoteInCart::loadEnded);
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(loaded.wait(20'000));
        QVERIFY(!dialog->isVisible());
        QVERIFY(r.f.noticeTexts().contains(u"Atamel 500 mg cargado al carrito para Luis Gómez. Proceda al cobro."_s));
        const auto& state = r.f.screen().store().state();
        QCOMPARE(state.lines.size(), 1);
        // A product with a barcode enters as units to scan.
        const auto& line = state.lines.first();
        // The two units may be in the line as quantity or as the target still to be scanned. With
        // 0 scanned and a target of 2, the larger is 2.
        QCOMPARE(std::max(line.quantity, line.targetQuantity.value_or(0)), 2.0);
        QVERIFY(state.customer);
        // Compared with the server's own id, which shows that the sale is tied to this reservation
        // and not just to the same product.
        QCOMPARE(r.f.screen().quote()->reservationId(),
            sim::tillBooks(r.f.backend.server.tenant()).reservations.first().value(u"id"_s).toString());
    }

    void offlineAndClosedScreen()
    {
        ReservationsFixture r;
        // With the screen hidden there is no sale to load into, so Enter must leave the dialog
        // open and say why.
        r.f.screen().hide();
        auto dialog = r.open();
        QTest::keyClick(dialog->findChild<QListWidget*>(u"reservationsList"_s), Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QVERIFY(r.f.noticeTexts().contains(u"Abra la pantalla de venta del POS para vender esta reserva."_s));

        // Set after the first dialog has been opened, so only the second one meets the refused
        // connection.
        r.f.backend.server.http().setRefusingConnections(true);
        auto offline = r.open();
        QCOMPARE(offline->findChild<QLabel*>(u"reservationsMessage"_s)->text(),
            u"Las reservas se consultan en el servidor y ahora no hay conexión. No se puede saber si hay alguna "
            "apartada."_s);
        // Two reservations still exist on the server. The empty list comes with the message above
        // so that it is not read as none reserved.
        QCOMPARE(offline->findChild<QListWidget*>(u"reservationsList"_s)->count(), 0);
    }
};

QTEST_MAIN(TestReservationsDialog)
#include "test_reservations_dialog.moc"
