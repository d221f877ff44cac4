/*
 * Drives the dialog that takes a customer's payment on account, using real key presses and mouse
 * clicks against a simulated server, cash session and printer. DialogFixture seeds one customer
 * owing $100 and shows the dialog; the tests then search by document, set the amount, enter a
 * payment and register it. Searches end in the dialog's settled signal, while the payment steps
 * are awaited by polling the widgets. Results are read from the labels, the notices, the dialog's
 * model and the simulated server's books. Focus matters throughout, because most keys go to
 * whichever widget holds it at that moment.
 */
#include "cash_fixture.h"
#include "core_await.h"
#include "customer_desk.h"
#include "screenshots.h"

#include "core/notices.h"
#include "data/customers_repository.h"
#include "documents/gui/receivable_payment_dialog.h"
#include "payments/gui/payment_entry.h"
#include "receipt_printer_rig.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace talmir;
using namespace talmir::documents;
using test::await;

namespace {

// The order of this list is part of the tests: they pick a method by its digit, so 2 has to stay
// the cash in bolívares and 4 the cash in euros. Put a new method at the end.
QList<payments::ActivePaymentMethod> tillMethods(bool euros = false)
{
    const auto method
        = [](const QString& code, const QString& label, const QString& currency, const QString& kind, bool fx) {
              payments::ActivePaymentMethod m;
              m.code = code;
              m.label = label;
              m.currency = currency;
              m.kind = kind;
              m.isFx = fx;
              return m;
          };
    QList<payments::ActivePaymentMethod> methods { method(u"EFECTIVO_USD"_s, u"Efectivo ($)"_s, u"USD"_s, u"efectivo"_s,
                                                       true),
        method(u"EFECTIVO_BS"_s, u"Efectivo (Bs)"_s, u"VES"_s, u"efectivo"_s, false),
        method(u"PAGO_MOVIL"_s, u"Pago Móvil"_s, u"VES"_s, u"pago_movil"_s, false) };
    // Appended last so that the first three keep their digits whether or not euros are taken.
    if (euros)
        methods.append(method(u"EFECTIVO_EUR"_s, u"Efectivo (€)"_s, u"EUR"_s, u"efectivo"_s, true));
    return methods;
}

// Member order matters here. The desk, printers and notices are built from f, and sink refers into
// printers, so they come after what they use. The dialog is declared last and is therefore
// destroyed first, while the notices it points to still exist.
struct DialogFixture
{
    explicit DialogFixture(bool withSession = true, std::optional<double> eurRate = std::nullopt)
    {
        // The local customer takes the id of one the server already has, so that the debt seeded
        // below belongs to the same customer on both sides.
        const auto customer = f.backend.server.tenant().data.customers.first().toObject();
        customerId = customer.value(u"id"_s).toString();
        data::LocalCustomer local;
        local.id = customerId;
        local.fullName = u"María Pérez"_s;
        local.document = u"12345678"_s;
        local.docType = u"V"_s;
        local.outstandingBalanceUsd = 100;
        data::upsertLocalCustomers(f.db(), f.clock, { local });
        // The $100 debt is written to the local row, the server's books and the desk's balances.
        // Change the three together, since the expected texts (Bs 4.000,00 and $74,50) are worked
        // out from it.
        f.books().receivableDebtUsd[customerId] = 100;
        desk.balances()[customerId] = 100;
        // Stays empty when no session is opened; withoutAShift relies on that to get the banner
        // and a disabled register button.
        QString sessionId;
        if (withSession)
            sessionId = await(f.cash().openCashSession(f.openingOf(0, 0))).session.id;

        gui::ReceivableDialogContext c { ReceivableServices { f.db(), f.backend.client, f.clock, &f.cache }, notices };
        c.printTicket = printers.documents();
        // The euro method is offered only when the test gives a euro rate.
        c.methods = tillMethods(eurRate.has_value());
        c.setup.notices = &notices;
        c.cashSessionId = sessionId;
        c.branchId = f.branchId;
        c.terminalId = f.terminalId;
        c.cashierUserId = u"cajero-1"_s;
        // Bolívares per dollar. The amounts in the tests follow from it: $100 × 40 = Bs 4.000,00
        // and $25,50 × 40 = Bs 1.020,00.
        c.rate = 40;
        c.eurRate = eurRate;
        // The context is moved into the dialog, so its fields have to be set before this line.
        dialog = std::make_unique<gui::ReceivablePaymentDialog>(std::move(c), test::useTillLook());
        dialog->resize(760, 900);
        dialog->show();
        // Keyboard focus needs an active window, and the tests type into whatever focus() returns.
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Looked up again at each call, so it follows the focus as Enter moves it from the document to
    // the amount and on to the payment entry.
    QWidget* focus() const { return QApplication::focusWidget(); }
    template <typename T> T* child(const QString& name) { return dialog->findChild<T*>(name); }

    test::CashFixture f;
    test::CustomerDesk desk { f.backend.server };
    test::ReceiptPrinterRig printers { f.db(), f.clock, f.branchId };
    sim::PrintSink& sink = printers.sink;
    Notices notices { f.clock };
    QString customerId;
    std::unique_ptr<gui::ReceivablePaymentDialog> dialog;
};

QStringList texts(const Notices& notices)
{
    QStringList list;
    for (const auto& n : notices.visible())
        list.append(n.text);
    return list;
}

} // namespace

class TestReceivablePaymentDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::useTillLook(); }

    void paidByKeyboardAndRegistered()
    {
        DialogFixture d;
        QVERIFY(!d.child<QWidget>(u"abonoSessionBanner"_s)->isVisible());
        QCOMPARE(d.focus(), d.child<QLineEdit>(u"abonoDocField"_s));
        QVERIFY(!d.child<QPushButton>(u"abonoRegisterButton"_s)->isEnabled());

        // The document without a letter is read as a V- cédula; Enter searches.
        QTest::keyClicks(d.focus(), u"12345678"_s);
        // The spy is connected before Enter is pressed, and the wait covers the search that Enter
        // starts.
        QSignalSpy settled(d.dialog.get(), &gui::ReceivablePaymentDialog::settled);
        QTest::keyClick(d.focus(), Qt::Key_Return);
        QVERIFY(settled.wait(20'000));
        auto* amount = d.child<QLineEdit>(u"abonoAmountField"_s);
        QCOMPARE(amount->text(), u"100,00"_s);
        QCOMPARE(d.focus(), amount);
        QVERIFY(d.child<QLabel>(u"abonoAmountHint"_s)->text().startsWith(u"Bs 4.000,00 a la tasa de hoy."_s));

        // Over the debt is refused; a partial payment is allowed.
        QTest::keyClicks(amount, u"150"_s);
        QCOMPARE(d.child<QLabel>(u"abonoAmountHint"_s)->text(),
            u"El «Monto del abono» no puede pasar de la deuda ($100,00)."_s);
        // Selecting first makes the new figure replace the 150; otherwise the digits would be
        // added to it.
        amount->selectAll();
        QTest::keyClicks(amount, u"25,5"_s);
        QCOMPARE(d.child<QLabel>(u"abonoAmountHint"_s)->text(),
            u"Bs 1.020,00 a la tasa de hoy. Puede abonar menos que la deuda."_s);

        // 2: cash in Bs for what is missing; Enter records it.
        QTest::keyClick(amount, Qt::Key_Return);
        auto* entry = d.child<payments::PaymentEntry>(u"abonoEntry"_s);
        QVERIFY(entry->isAncestorOf(d.focus()) || d.focus() == entry);
        QTest::keyClick(d.focus(), Qt::Key_2);
        // The method dialog may open after the key press has returned, so it is polled for instead
        // of being read once.
        QTRY_VERIFY(entry->methodDialog());
        QDialog* method = entry->methodDialog();
        // Enter must reach the method dialog and not the payment entry below it, hence the wait
        // until the focus is inside it.
        method->activateWindow();
        QTRY_VERIFY(method->isAncestorOf(QApplication::focusWidget()));
        // No amount is typed: accepting the dialog as it opens pays what is missing, the whole Bs
        // 1.020,00.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!entry->methodDialog());
        QCOMPARE(d.dialog->model().pagos().size(), 1);
        auto* registerButton = d.child<QPushButton>(u"abonoRegisterButton"_s);
        QVERIFY(registerButton->isEnabled());
        QCOMPARE(registerButton->text(), u"Registrar abono de Bs 1.020,00"_s);
        // Once a payment is in, the amount it was worked out from can no longer be edited.
        QVERIFY(!amount->isEnabled());
        QVERIFY(test::saveDialogShots(d.dialog.get(), u"abono-de-un-cliente"_s));

        // Closing with a payment entered is refused.
        QTest::keyClick(d.dialog.get(), Qt::Key_Escape);
        QVERIFY(d.dialog->isVisible());
        QVERIFY(texts(d.notices).first().startsWith(u"Hay pagos cobrados en este abono"_s));

        registerButton->setFocus();
        QTest::keyClick(registerButton, Qt::Key_Space);
        // The dialog hides itself after the payment is registered, so its closing marks the point
        // from which the books can be read.
        QTRY_VERIFY_WITH_TIMEOUT(!d.dialog->isVisible(), 20'000);
        QCOMPARE(d.f.books().receivablePayments.size(), 1);
        // The server is sent the amount in dollars, 25.5, although the customer paid in bolívares.
        QCOMPARE(d.f.books().receivablePayments.first().body.value(u"amountUsd"_s).toDouble(), 25.5);
        QVERIFY(d.sink.waitForJobs(1, 20s));
        QVERIFY(texts(d.notices).contains(u"Abono de $25,50 registrado. Saldo restante: $74,50."_s));
    }

    // A payment on account in euro bills, at the euro's rate of the day.
    void paidInEuros()
    {
        // Opens a session and sets 44 bolívares per euro; the dollar stays at 40.
        DialogFixture d(true, 44);
        QTest::keyClicks(d.focus(), u"12345678"_s);
        QSignalSpy settled(d.dialog.get(), &gui::ReceivablePaymentDialog::settled);
        QTest::keyClick(d.focus(), Qt::Key_Return);
        QVERIFY(settled.wait(20'000));
        auto* amount = d.child<QLineEdit>(u"abonoAmountField"_s);
        amount->selectAll();
        QTest::keyClicks(amount, u"44"_s);
        QTest::keyClick(amount, Qt::Key_Return);

        auto* entry = d.child<payments::PaymentEntry>(u"abonoEntry"_s);
        QTest::keyClick(d.focus(), Qt::Key_4);
        QTRY_VERIFY(entry->methodDialog());
        QDialog* method = entry->methodDialog();
        QCOMPARE(method->findChild<QLabel*>(u"eurWarning"_s)->text(), QString());
        // Two €20 bills make the €40 that cover the $44 typed above.
        for (int i = 0; i < 2; ++i)
            QTest::mouseClick(method->findChild<QPushButton*>(u"bill_20"_s), Qt::LeftButton);
        QTest::mouseClick(method->findChild<QPushButton*>(u"cashButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!entry->methodDialog());
        QCOMPARE(d.dialog->model().pagos().size(), 1);
        // €40 at 44 Bs/€ are Bs 1.760,00: $44 at 40 Bs/$.
        QCOMPARE(d.dialog->model().pagos().first().amountUSD, 44.0);
        // Enabled because the bills cover the amount exactly, with nothing left to pay.
        QVERIFY(d.child<QPushButton>(u"abonoRegisterButton"_s)->isEnabled());
    }

    void withoutAShift()
    {
        DialogFixture d(false);
        QVERIFY(d.child<QWidget>(u"abonoSessionBanner"_s)->isVisible());
        QTest::keyClicks(d.focus(), u"V-12345678"_s);
        QSignalSpy settled(d.dialog.get(), &gui::ReceivablePaymentDialog::settled);
        QTest::keyClick(d.focus(), Qt::Key_Return);
        QVERIFY(settled.wait(20'000));
        // The customer was found, yet registering stays disabled because there is no cash session.
        QVERIFY(!d.child<QPushButton>(u"abonoRegisterButton"_s)->isEnabled());

        // Unknown documents say so.
        d.dialog->reject();
        // The same dialog is closed and shown again, which is allowed here because no payment was
        // entered.
        d.dialog->show();
        QTest::keyClicks(d.child<QLineEdit>(u"abonoDocField"_s), u"87654321"_s);
        QTest::keyClick(d.child<QLineEdit>(u"abonoDocField"_s), Qt::Key_Return);
        // The spy already holds the first search, but wait() returns true only for a signal that
        // arrives while it is waiting, so this is the second search.
        QVERIFY(settled.wait(20'000));
        QCOMPARE(d.child<QLabel>(u"abonoStatus"_s)->text(), u"No se encontró un cliente con ese documento."_s);
    }
};

QTEST_MAIN(TestReceivablePaymentDialog)
#include "test_receivable_payment_dialog.moc"
