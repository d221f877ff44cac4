/*
 * Runs the cash movement dialog against a fixture with an open cash session and known bills in the
 * drawer. A rig opens that session, records the bills and builds dialogs whose ticket printing
 * only notes the title. The cases fill in the dialog, register the movement and then check what
 * came out: the signal, the notices, the papers, the server's books, the local database or the
 * offline queue. Loading and sending are asynchronous, so the cases wait for a condition before
 * they go on.
 */
#include "cash_fixture.h"
#include "screenshots.h"

#include "cash/cash_bill_entries.h"
#include "cash/gui/cash_movement_dialog.h"
#include "cash/gui/denomination_counter.h"
#include "core/notices.h"
#include "payments/gui/bill_picker.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Passing a nested widget as the parent narrows the search, as is done for the label inside the
// "overText" notice.
template <typename T> T* child(QWidget& parent, const QString& name)
{
    auto* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

// Must outlive the dialogs it makes, because their print callback captures this. The cases declare
// the rig first, so the dialog is destroyed before it.
struct MovementDialogRig
{
    MovementDialogRig()
        : notices(f.clock)
    {
        // Opens with $45.00 and Bs 1,000.00, given in cents. The session id is needed before the
        // bills can be recorded under it.
        shiftId = await(f.cash().openCashSession(f.openingOf(4500, 100000))).session.id;
        // The drawer: two $20 and a $5.
        data::recordCashBills(f.db(),
            billsFromCounts(USD, { { 20, u"2"_s }, { 5, u"1"_s } }, shiftId, {}, { { 20, { u"MB1"_s, u"MB2"_s } } }));
    }

    // Without a shift the movement context and the rate are still filled in, but the session id
    // and opening amounts keep their defaults. The dialog is already shown when it is returned,
    // though it may still be loading.
    std::unique_ptr<CashMovementDialog> dialog(std::optional<double> rate = 36.5, bool withShift = true)
    {
        MovementContext movement { f.cash(), notices };
        // Stands in for the printer: it keeps the title, so a case can tell which ticket was asked
        // for, and reports success at once.
        movement.printTicket = [this](fiscal::TicketDocument document) -> QCoro::Task<payments::PrintOutcome> {
            papers.append(document.title);
            co_return payments::PrintOutcome { true, u"ok"_s };
        };
        MovementShift shift;
        if (withShift) {
            shift.sessionId = shiftId;
            // Matches the drawer: 2 × $20 + 1 × $5 = $45. Change the bills, the opening and this
            // figure together.
            shift.openingUsd = 45;
            shift.openingBs = 1000;
        }
        shift.rate = rate;
        shift.cashierUserId = u"supervisor-1"_s;
        auto made = std::make_unique<CashMovementDialog>(CashMovementDialogContext { movement, shift }, useTillLook());
        made->show();
        return made;
    }

    QStringList noticeTexts() const
    {
        QStringList list;
        for (const auto& notice : notices.all())
            list.append(notice.text);
        return list;
    }

    // Declared before notices, which is built from its clock; members are initialised in
    // declaration order.
    CashFixture f;
    Notices notices;
    QString shiftId;
    QStringList papers;
};

} // namespace

// Every case makes its own rig, so bills, notices and queued movements do not carry over from one
// to the next.
class TestCashMovementDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTillLook(); }

    // A payout of dollar bills, chosen with the arrows, counted, checked against the drawer and sent.
    void aDollarPayoutWithTheKeyboard()
    {
        MovementDialogRig r;
        auto dialog = r.dialog();
        // hasFocus() is true only in the active window, so being exposed would not be enough for
        // the focus checks below.
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        // The drawer's stock is part of what the case checks, so it waits for loading to end. The
        // 20 seconds are a ceiling; the wait stops as soon as the condition holds.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isLoaded(), 20'000);

        auto* deposit = child<QRadioButton>(*dialog, u"depositChoice"_s);
        QVERIFY(deposit->hasFocus());
        // An arrow key moves the choice within a group of radio buttons, while Tab leaves the
        // group for the next one.
        QTest::keyClick(deposit, Qt::Key_Right);
        QVERIFY(child<QRadioButton>(*dialog, u"payoutChoice"_s)->isChecked());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto* bolivares = child<QRadioButton>(*dialog, u"bolivaresChoice"_s);
        QVERIFY(bolivares->hasFocus());
        QTest::keyClick(bolivares, Qt::Key_Right);
        QVERIFY(child<QRadioButton>(*dialog, u"dollarsChoice"_s)->isChecked());
        QCOMPARE(child<QLabel>(*dialog, u"stockLine"_s)->text(), u"En la gaveta: 2×$20 · 1×$5"_s);

        auto* counter = child<DenominationCounter>(*dialog, u"dollarCounter"_s);
        auto* twenties = counter->field(20);
        twenties->setFocus();
        // Three $20 bills against the two in the drawer leave one missing, hence "falta $20" and a
        // disabled button.
        QTest::keyClicks(twenties, u"3"_s);
        auto* over = child<QWidget>(*dialog, u"overText"_s);
        QVERIFY(over->isVisible());
        QCOMPARE(child<QLabel>(*over, u"noticeText"_s)->text(), u"No hay esos billetes en la gaveta: falta $20."_s);
        auto* send = child<QPushButton>(*dialog, u"registerButton"_s);
        QCOMPARE(send->text(), u"Registrar retiro"_s);
        QVERIFY(!send->isEnabled());

        // Removes the 3 first; typing 1 after it would make 31.
        QTest::keyClick(twenties, Qt::Key_Backspace);
        QTest::keyClicks(twenties, u"1"_s);
        QVERIFY(!over->isVisible());
        QVERIFY(child<payments::BillPicker>(*dialog, u"billPicker"_s)->isVisible());
        // $20 × 36.5 = Bs 730.
        QCOMPARE(child<QLabel>(*dialog, u"dollarTotal"_s)->text(), u"Total: $20,00 · ≈ Bs 730,00"_s);
        auto* reason = child<QPlainTextEdit>(*dialog, u"reasonField"_s);
        reason->setFocus();
        // Two characters are too short for a reason. The full text passes, but the exact minimum
        // is not pinned down here.
        QTest::keyClicks(reason, u"Ba"_s);
        QVERIFY(!send->isEnabled());
        QTest::keyClicks(reason, u"rrido a caja fuerte"_s);
        QVERIFY(send->isEnabled());
        QVERIFY(saveDialogShots(dialog.get(), u"cash-movement-dialog"_s));

        // The spy has to exist before the key is pressed, as it records only signals emitted after
        // it is created.
        QSignalSpy registered(dialog.get(), &CashMovementDialog::registered);
        // Ctrl+Return sends from inside the reason field, where a plain Return would start a new
        // line.
        QTest::keyClick(reason, Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(registered.size(), 1, 20'000);
        QVERIFY(!dialog->isVisible());
        // A payout is booked with a negative amount.
        QCOMPARE(r.f.books().sessions.first().movements.first().value(u"amountUsd"_s).toDouble(), -20.0);
        // One bill left the drawer, so exactly one row goes out with this reason.
        QCOMPARE(r.f.count(u"SELECT COUNT(*) FROM cash_bills WHERE direction = 'out' AND reason = 'movement'"_s), 1);
        QCOMPARE(r.noticeTexts(), QStringList { u"Retiro de efectivo registrado."_s });
        QCOMPARE(r.papers, QStringList { u"RETIRO DE EFECTIVO"_s });
    }

    // Types a bolívar amount instead of counting bills, first as a deposit, then as a payout, then
    // as a deposit again while offline.
    void bolivaresByAmount()
    {
        MovementDialogRig r;
        auto dialog = r.dialog();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isLoaded(), 20'000);
        auto* amount = child<QLineEdit>(*dialog, u"bolivaresAmount"_s);
        amount->setFocus();
        QTest::keyClicks(amount, u"3650,x5"_s); // digits and a dot only
        // The comma is dropped rather than read as a decimal mark, so the 5 joins the other
        // digits.
        QCOMPARE(amount->text(), u"36505"_s);
        amount->clear();
        QTest::keyClicks(amount, u"3650"_s);
        // Bs 3,650 / 36.5 = $100.
        QCOMPARE(child<QLabel>(*dialog, u"amountHint"_s)->text(), u"≈ $100,00"_s);
        QVERIFY(!child<QWidget>(*dialog, u"availableLine"_s)->isVisible());

        // As a payout it may not take more than the drawer's bolívares.
        child<QRadioButton>(*dialog, u"payoutChoice"_s)->click();
        // The limit belongs to payouts: Bs 3,650 is more than the Bs 1,000 of the opening, though
        // the same amount was fine as a deposit.
        auto* available = child<QLabel>(*dialog, u"availableLine"_s);
        QVERIFY(available->isVisible());
        QCOMPARE(available->text(), u"Disponible en la pila: Bs 1.000,00"_s);
        QCOMPARE(child<QLabel>(*child<QWidget>(*dialog, u"overText"_s), u"noticeText"_s)->text(),
            u"No puede retirar más de lo que hay en bolívares (Bs 1.000,00)."_s);

        // Offline the deposit is queued, and says so.
        child<QRadioButton>(*dialog, u"depositChoice"_s)->click();
        auto* reason = child<QPlainTextEdit>(*dialog, u"reasonField"_s);
        QTest::keyClicks(reason, u"Fondo de cambio"_s);
        // Goes offline only after the dialog has loaded, so what is tested is the sending.
        r.f.offline();
        auto* send = child<QPushButton>(*dialog, u"registerButton"_s);
        send->setFocus();
        QSignalSpy registered(dialog.get(), &CashMovementDialog::registered);
        QTest::keyClick(send, Qt::Key_Return);
        // The signal comes for a queued movement as well, not just for one the server has
        // accepted.
        QTRY_COMPARE_WITH_TIMEOUT(registered.size(), 1, 20'000);
        QCOMPARE(r.noticeTexts(), QStringList { u"Carga encolado — se sube al reconectar."_s });
        QCOMPARE(r.f.queued().size(), 1);
    }

    // One rig serves three dialogs in turn; the blocks destroy each before the next is made.
    void whatKeepsItFromGoing()
    {
        MovementDialogRig r;
        {
            // Amount and reason are both filled in below, so the missing rate is what keeps the
            // button disabled.
            auto dialog = r.dialog(std::nullopt);
            QTRY_VERIFY_WITH_TIMEOUT(dialog->isLoaded(), 20'000);
            QVERIFY(child<QWidget>(*dialog, u"noRate"_s)->isVisible());
            QTest::keyClicks(child<QLineEdit>(*dialog, u"bolivaresAmount"_s), u"100"_s);
            QCOMPARE(child<QLabel>(*dialog, u"amountHint"_s)->text(), u"Sin tasa"_s);
            QTest::keyClicks(child<QPlainTextEdit>(*dialog, u"reasonField"_s), u"Fondo de cambio"_s);
            QVERIFY(!child<QPushButton>(*dialog, u"registerButton"_s)->isEnabled());
        }
        {
            // With no session there is nothing to register: the button is hidden rather than
            // disabled, and the focus goes to cancel.
            auto dialog = r.dialog(36.5, false);
            QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
            QCOMPARE(child<QLabel>(*dialog, u"noShift"_s)->text(), u"No hay sesión de caja abierta."_s);
            QVERIFY(!child<QPushButton>(*dialog, u"registerButton"_s)->isVisible());
            QVERIFY(child<QPushButton>(*dialog, u"cancelButton"_s)->hasFocus());
        }
        {
            // The server refuses: its message, the dialog stays, nothing printed.
            auto dialog = r.dialog();
            QTRY_VERIFY_WITH_TIMEOUT(dialog->isLoaded(), 20'000);
            // Set up after loading and before submit(), so that the refusal meets the movement's
            // own request.
            r.f.http().injectFault("POST", u"/api/v1/cash-sessions/{id}/movements"_s,
                sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"El turno ya está cerrado."_s } }));
            QTest::keyClicks(child<QLineEdit>(*dialog, u"bolivaresAmount"_s), u"100"_s);
            QTest::keyClicks(child<QPlainTextEdit>(*dialog, u"reasonField"_s), u"Fondo de cambio"_s);
            // Calls submit() directly, since the button and the shortcut are covered by the other
            // cases.
            dialog->submit();
            auto* error = child<QLabel>(*dialog, u"movementError"_s);
            // The answer arrives later through the event loop, so the error is waited for. Only
            // then do the checks on the open dialog and the missing ticket mean anything.
            QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 20'000);
            QCOMPARE(error->text(), u"El turno ya está cerrado."_s);
            QVERIFY(dialog->isVisible());
            QVERIFY(r.papers.isEmpty());
        }
    }
};

QTEST_MAIN(TestCashMovementDialog)
#include "test_cash_movement_dialog.moc"
