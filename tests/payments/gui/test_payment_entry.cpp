/*
 * Drives the payment box with simulated key presses, from choosing a method to the recorded line,
 * and checks the model, the widgets' texts and, for cards, the stored charge. EntryFixture gives a
 * model its props, builds a PaymentEntry over it in a shown window, and sends keys to whichever
 * widget has the focus, so the right window must be active before a test types. Payments land in
 * the model, which announces them through pagosChange, and the fixture collects them in proposed.
 * The list's own behaviour is checked on a PaymentsList fed directly by setPayments.
 */
#include "card_terminal_fixture.h"
#include "screenshots.h"

#include "core/notices.h"
#include "payments/gui/card_charge_dialog.h"
#include "payments/gui/card_void_dialog.h"
#include "payments/gui/payment_entry.h"
#include "payments/gui/payment_method_grid.h"
#include "payments/gui/payments_list.h"
#include "ui/notice_box.h"
#include "ui/theme.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace talmir;
using namespace talmir::payments;
using namespace Qt::StringLiterals;

namespace {

// The order matters: the grid gives out the digit keys by position, so EFECTIVO_USD is 1,
// PAGO_MOVIL 3, TDD 4 and ZELLE 6. The pinpad gets no button of its own and is reached through a
// card method. A method inserted earlier in the list shifts the keys the tests press.
QList<ActivePaymentMethod> tillMethods()
{
    const auto method
        = [](const QString& code, const QString& label, const QString& currency, const QString& kind, bool fx) {
              ActivePaymentMethod m;
              m.code = code;
              m.label = label;
              m.currency = currency;
              m.kind = kind;
              m.isFx = fx;
              return m;
          };
    ActivePaymentMethod pinpad = method(u"PV1"_s, u"Banesco pinpad"_s, u"VES"_s, u"punto_venta"_s, false);
    pinpad.posDriver = u"sitef"_s;
    // The same id as the bank account EntryFixture puts in the panel setup; change both together.
    pinpad.bankAccountId = u"acc-1"_s;
    return { method(u"EFECTIVO_USD"_s, u"Efectivo ($)"_s, u"USD"_s, u"efectivo"_s, true),
        method(u"EFECTIVO_BS"_s, u"Efectivo (Bs)"_s, u"VES"_s, u"efectivo"_s, false),
        method(u"PAGO_MOVIL"_s, u"Pago Móvil"_s, u"VES"_s, u"pago_movil"_s, false),
        method(u"TDD"_s, u"Tarjeta de débito"_s, u"VES"_s, u"tarjeta"_s, false),
        method(u"TDC"_s, u"Tarjeta de crédito"_s, u"VES"_s, u"tarjeta"_s, false),
        method(u"ZELLE"_s, u"Zelle"_s, u"USD"_s, u"otro"_s, true), pinpad };
}

// A debit note of 365.00 Bs at 36.5 Bs/USD, IGTF 3 %, with the card terminal's agent simulator behind the
// pinpad, shown in a window as the note dialog shows it.
struct EntryFixture
{
    // The model takes the clock, the notices and the terminal deps, all members declared before
    // it. The body sets the props before the entry is built, and sets the focus last, after the
    // window is shown and active, because keys are sent to the application's focus widget.
    explicit EntryFixture(const QList<ActivePaymentMethod>& methods = tillMethods(), double storeCreditUsd = 0)
        : model(methods, f.clock, notices, &deps)
    {
        PaymentEntryProps props;
        props.documentoBs = 365;
        props.modo = IgtfModo::Documento;
        props.tasa = 36.5;
        // With these two values a payment in foreign currency carries the tax and one in bolívares
        // does not. 200 Bs by mobile payment cover 200 Bs of the document, while $5, or 182.50 Bs,
        // lose 5.48 to IGTF and cover 177.02.
        props.percibeIgtf = true;
        props.tasaIgtf = 0.03;
        props.customer = { u"c-1"_s, u"V-12.345.678"_s, u"Ana Pérez"_s };
        props.referenciaDelCobro = u"00001234"_s;
        props.rotulo = u"Nota de débito"_s;
        props.rotuloDeLoQueFalta = u"Falta cobrar"_s;
        props.storeCreditUsd = storeCreditUsd;
        model.setProps(props);

        PaymentPanelSetup setup;
        setup.services.proveedor = PaymentProvider { u"sitef"_s, u"SiTef"_s };
        setup.services.servicios = { u"pinpad"_s };
        data::BankAccountRow account;
        account.id = u"acc-1"_s;
        account.bank = u"Banesco"_s;
        setup.bankAccounts = { account };
        setup.providers = &f.registry;
        setup.notices = &notices;
        window.resize(720, 860);
        entry = new PaymentEntry(model, test::useTillLook(), setup, &window);
        entry->setGeometry(16, 16, 688, 820);
        // Each emission appends the whole list of payments, so proposed.size() counts
        // announcements, not payments. With the window as context, the recording ends when the
        // window is destroyed.
        QObject::connect(&model, &PaymentEntryModel::pagosChange, &window,
            [this](const QList<PaymentLine>& pagos) { proposed << pagos; });
        window.show();
        activate(&window);
        entry->setFocus();
    }

    QWidget* focus() const
    {
        // With no focus widget the key goes to the active window instead.
        QWidget* focused = QApplication::focusWidget();
        return focused ? focused : QApplication::activeWindow();
    }
    void type(const QString& text) { QTest::keyClicks(focus(), text); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(focus(), key, modifiers);
    }
    // The method dialog of the key pressed, with its amount field focused.
    QDialog* openWithKey(Qt::Key digit)
    {
        // The key goes to the current focus, so the box must hold it. When the box refuses the
        // method there is no dialog and this returns null, which callers check before going on.
        press(digit);
        QDialog* dialog = entry->methodDialog();
        if (dialog)
            activate(dialog);
        return dialog;
    }
    // A window shown over another becomes the active one, as the cashier's click or the window manager does.
    static void activate(QWidget* window)
    {
        // Activation is requested from the window system and waited for. Where it is not granted,
        // the fallback tells Qt directly, because without an active window there is no focus
        // widget to type into.
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window) || QApplication::activeWindow() != window)
            QApplication::setActiveWindow(window);
    }
    template <typename T> T* in(QWidget* parent, const QString& name) { return parent->findChild<T*>(name); }
    // Back in the box once a dialog closed: the window is the active one again.
    void backToBox()
    {
        // The focus moves only if it lies outside the entry. After a dialog closes it may already
        // be back on a method's button, and a test checks exactly that, so an unconditional
        // setFocus() could hide a fault.
        activate(&window);
        if (!entry->isAncestorOf(QApplication::focusWidget()))
            entry->setFocus();
    }

    // Declaration order is construction order, and destruction runs backwards: the window, with
    // the entry it owns, goes before the model, the notices and the deps.
    test::CardTerminalFixture f;
    CardTerminalDeps deps = f.deps();
    Notices notices { f.clock };
    PaymentEntryModel model;
    QWidget window;
    PaymentEntry* entry = nullptr;
    QList<QList<PaymentLine>> proposed;
};

} // namespace

// The charge box driven from the keyboard, as the cashier uses it.
class TestPaymentEntry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::useTillLook(); }

    // Pays the 365.00 Bs in two parts, 200 Bs by mobile payment and then a $5 bill, which
    // overpays, and ends by trying a third method on the covered box. Each step relies on the
    // focus the one before it left.
    void mixedPaymentByKeyboardOnly()
    {
        EntryFixture e;
        QCOMPARE(e.entry->grid()->buttonFor(u"PAGO_MOVIL"_s)->text(), u"3  Pago Móvil"_s);
        QVERIFY(!e.entry->grid()->buttonFor(u"PV1"_s));

        // 3: a mobile payment of 200 Bs written by hand; the reference missing sends the focus to it.
        QDialog* dialog = e.openWithKey(Qt::Key_3);
        QVERIFY(dialog);
        QCOMPARE(e.in<QLabel>(dialog, u"methodSubtitle"_s)->text(), u"Falta cobrar: Bs. 365,00 · $10,00"_s);
        QCOMPARE(e.focus()->objectName(), u"amountField"_s);
        // The check of the object name above guards this cast, since a failed QCOMPARE returns
        // from the test.
        QCOMPARE(static_cast<QLineEdit*>(e.focus())->text(), u"365,00"_s);
        // Selecting all makes the typed amount replace the offered one instead of being inserted
        // into it.
        e.press(Qt::Key_A, Qt::ControlModifier);
        e.type(u"200"_s);
        e.press(Qt::Key_Return);
        QCOMPARE(e.focus()->objectName(), u"referenceField"_s);
        QCOMPARE(e.in<QLabel>(dialog, u"formError"_s)->text(),
            u"La referencia de el pago móvil son al menos los últimos 8 dígitos (hasta 12), sin letras."_s);
        e.type(u"98ab765432"_s); // letters are dropped as they are typed
        QCOMPARE(static_cast<QLineEdit*>(e.focus())->text(), u"98765432"_s);
        e.press(Qt::Key_Return);
        // The dialog need not be gone when the key press returns, so this runs the event loop
        // while it waits.
        QTRY_VERIFY(!e.entry->methodDialog());
        QCOMPARE(e.model.pagos().size(), 1);
        // The document is written without its dash and dots, and the phone nobody typed as N/A.
        QCOMPARE(
            e.model.pagos().first().details, u"Bs. 200,00 | Ref: 98765432 | Bco: 0102 | Tel: N/A | CI: V12345678"_s);

        // 1: dollars in bills; the arrows reach the $5, Space taps it, Enter in its serial records it.
        e.backToBox();
        QCOMPARE(e.focus()->objectName(), u"method_PAGO_MOVIL"_s);
        // 165 Bs of the document are left. Paid in dollars, 3 % of the payment goes to IGTF, so it
        // takes 165 / 0.97 = 170.10 Bs; 170.10 / 36.5 = 4.6603, rounded up to $4.67.
        dialog = e.openWithKey(Qt::Key_1);
        QVERIFY(dialog);
        // The dollars that cover the Bs ($4,66 only makes Bs 170,09), as the amount field offers them.
        QCOMPARE(e.in<QLabel>(dialog, u"methodSubtitle"_s)->text(), u"Falta cobrar: Bs. 170,10 · $4,67"_s);
        QCOMPARE(e.focus()->objectName(), u"bill_1"_s);
        e.press(Qt::Key_Right);
        e.press(Qt::Key_Right);
        QCOMPARE(e.focus()->objectName(), u"bill_5"_s);
        e.press(Qt::Key_Space);
        QCOMPARE(e.in<QLabel>(dialog, u"billsSum"_s)->text(), u"$5,00"_s);
        QCOMPARE(e.in<QLabel>(dialog, u"billsPrompt"_s)->text(), u"Recibido — suma de los billetes"_s);
        test::loadTillFonts();
        for (const int width : { 1280, 1440 })
            test::shootDialog(
                dialog, test::useTillLook(), u"payment-method-dialog"_s, width, 800, test::DialogBackdrop::inkDimmed());
        e.press(Qt::Key_Tab);
        QCOMPARE(e.focus()->objectName(), u"serialField"_s);
        e.type(u"MB07711458A"_s);
        e.press(Qt::Key_Return);
        QTRY_VERIFY(!e.entry->methodDialog());

        QCOMPARE(e.model.pagos().size(), 2);
        const PaymentLine dollars = e.model.pagos().last();
        QCOMPARE(dollars.bills, (QList<PaymentBill> { { 5, u"MB07711458A"_s } }));
        QVERIFY(dollars.isFx);
        QCOMPARE(e.proposed.size(), 2);
        const IgtfResult result = *e.model.result();
        QVERIFY(result.cubierto);
        // $5 is 182.50 Bs, and 3 % of that is 5.475, rounded to 5.48. Received 200 + 182.50 =
        // 382.50, owed 365 + 5.48 = 370.48, which leaves 12.02 to hand back.
        QCOMPARE(result.vueltoBs, 12.02);
        QCOMPARE(result.igtfBs, 5.48);
        QCOMPARE(e.entry->list()->model()->rowCount(), 2);
        QCOMPARE(e.entry->list()->model()->index(1, 0).data(PaymentsListModel::AmountRole).toString(), u"$5,00"_s);
        // Several frames can share the name "notice", so the box's own is told by its entryNotice
        // property. It must also be visible, or a hidden box with the right text would pass.
        const auto boxes = e.entry->findChildren<QFrame*>(u"notice"_s);
        QVERIFY(std::any_of(boxes.cbegin(), boxes.cend(), [](QFrame* box) {
            return box->property("entryNotice").toBool() && box->isVisible()
                && talmir::ui::noticeText(box)->text()
                == u"Vuelto en efectivo: Bs. 12,02. Entrégueselo en bolívares, de la gaveta."_s;
        }));

        // Covered: a method cannot be chosen again, whichever part of the box has the keys.
        e.backToBox();
        e.entry->list()->view()->setFocus();
        e.press(Qt::Key_2);
        QVERIFY(!e.entry->methodDialog());
        QCOMPARE(e.notices.all().first().text, u"El cobro ya está cubierto. Quite un pago si quiere cambiarlo."_s);

        test::loadTillFonts();
        // The shot is loaded back as an image. One that could not be read has width 0 and fails
        // here, as does one of the wrong size.
        for (const int width : { 1280, 1440 })
            QCOMPARE(QImage(test::shootDialog(e.entry, test::useTillLook(), u"payment-entry"_s, width, 800,
                                test::DialogBackdrop::inkDimmed()))
                         .width(),
                width);
    }

    // One dialog takes three tries against the 170.10 Bs left: $4.68 is refused, 0 is passed over
    // and $4.67 is recorded. The dialog has to stay open and usable after the first two.
    void refusedAmountShowsWhyAndChangesNothing()
    {
        EntryFixture e;
        PaymentSubmission mobile;
        mobile.method = u"PAGO_MOVIL"_s;
        // 200 / 36.5 = 5.4795 to four decimals; enteredBs carries the bolívares as a round 200.
        mobile.amountUsd = 5.4795;
        mobile.details = u"Bs. 200,00"_s;
        mobile.extra.enteredBs = 200;
        QVERIFY(e.model.add(mobile));
        // Adding the payment above was itself announced. Clearing the record makes the later
        // isEmpty() speak for the refused amount alone.
        e.proposed.clear();

        QDialog* dialog = e.openWithKey(Qt::Key_6);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), u"Zelle"_s);
        QCOMPARE(e.focus()->objectName(), u"amountField"_s);
        QCOMPARE(static_cast<QLineEdit*>(e.focus())->text(), u"4,67"_s);
        e.press(Qt::Key_A, Qt::ControlModifier);
        // Typed with a point although the field shows a comma: both are read as the decimal
        // separator. $4.68 is 170.82 Bs, over the limit by more than rounding up to the next cent
        // explains.
        e.type(u"4.68"_s);
        e.press(Qt::Key_Return);
        QCOMPARE(e.in<QLabel>(dialog, u"formError"_s)->text(),
            u"Falta cobrar Bs. 170,10: con este medio no se cobra más que eso."_s);
        QVERIFY(e.entry->methodDialog());
        QCOMPARE(e.model.pagos().size(), 1);
        QVERIFY(e.proposed.isEmpty());

        // Nothing typed adds nothing and says nothing.
        e.press(Qt::Key_A, Qt::ControlModifier);
        e.type(u"0"_s);
        e.press(Qt::Key_Return);
        // This also shows that the message of the refused try is gone.
        QVERIFY(e.in<QLabel>(dialog, u"formError"_s)->text().isEmpty());
        QCOMPARE(e.model.pagos().size(), 1);

        e.press(Qt::Key_A, Qt::ControlModifier);
        e.type(u"4,67"_s);
        e.press(Qt::Key_Return);
        QTRY_VERIFY(!e.entry->methodDialog());
        QCOMPARE(e.model.pagos().size(), 2);
        // 4.67 × 36.5 = 170.455, rounded to 170.46, less the 170.10 needed: the 0.36 comes from
        // rounding the dollars up to a cent.
        QCOMPARE(e.model.result()->redondeoBs, 0.36);
    }

    // Follows one charge from the method dialog through the charge dialog to a line in the model,
    // then presses Delete twice, keeping the charge the first time and voiding it the second. The
    // stored row is read after the approval and after the void.
    void cardChargedThroughTheAgentIsLockedUntilVoided()
    {
        EntryFixture e;
        QDialog* dialog = e.openWithKey(Qt::Key_4);
        QVERIFY(dialog);
        QVERIFY(e.in<QWidget>(dialog, u"integratedBox"_s)->isVisible());
        QCOMPARE(e.focus()->objectName(), u"chargeAmountField"_s);
        QCOMPARE(e.in<QLabel>(dialog, u"chargeHelp"_s)->text(),
            u"Viene con el saldo pendiente. Cámbielo si el cliente pasa un monto menor."_s);
        // This Return accepts the offered balance and opens the charge dialog; the charge itself
        // starts with the Return pressed in that second dialog.
        e.press(Qt::Key_Return);
        auto* charge = dialog->findChild<CardChargeDialog*>();
        QVERIFY(charge);
        QTRY_VERIFY(charge->isVisible());
        EntryFixture::activate(charge);
        QCOMPARE(e.in<QLineEdit>(charge, u"holderDocField"_s)->text(), u"12345678"_s);
        QVERIFY(!e.in<QWidget>(charge, u"accountChoice"_s)->isVisible());
        test::loadTillFonts();
        for (const int width : { 1280, 1440 })
            test::shootDialog(
                charge, test::useTillLook(), u"card-charge-dialog"_s, width, 800, test::DialogBackdrop::inkDimmed());
        e.press(Qt::Key_Return);
        // The answer comes through the agent simulator, hence the wait of up to 20 000 ms. The
        // method dialog closes without another key.
        QTRY_VERIFY_WITH_TIMEOUT(!e.entry->methodDialog(), 20'000);

        // The agent counts by the referenciaDelCobro set in the fixture's props. One confirmation
        // must give exactly one charge.
        QCOMPARE(e.f.agent.state().chargesFor(u"00001234"_s), 1);
        QCOMPARE(e.model.pagos().size(), 1);
        const PaymentLine card = e.model.pagos().first();
        QCOMPARE(card.method, u"TDD"_s);
        QCOMPARE(*card.terminalChargeBs, 365.0);
        QCOMPARE(card.posTerminalCode, u"PV1"_s);
        QVERIFY(!card.referenceNumber.isEmpty());
        QCOMPARE(e.f.column(u"terminal_charges"_s, card.terminalChargeId, u"status"_s).toString(), u"approved"_s);

        // Where lines are locked (a return), the charged card shows its shield and Delete does nothing.
        PaymentsList locked(test::useTillLook());
        QSignalSpy removals(&locked, &PaymentsList::removeRequested);
        // The second argument is what locks the lines; the payments are the same ones the entry
        // holds.
        locked.setPayments(e.model.pagos(), true, false);
        QVERIFY(locked.model()->index(0, 0).data(PaymentsListModel::LockedRole).toBool());
        QCOMPARE(locked.model()->index(0, 0).data(PaymentsListModel::LockTipRole).toString(), LOCK_TIP_CARD);
        locked.show();
        locked.view()->setFocus();
        QTest::keyClick(locked.view(), Qt::Key_Delete);
        QCOMPARE(removals.size(), 0);

        // Here, removing it asks for the void on the terminal; keeping it keeps the line.
        QListView* view = e.entry->list()->view();
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Delete);
        // This pointer is used again after Escape and for the second Delete, so closing the dialog
        // must hide it, not destroy it.
        CardVoidDialog* voiding = e.entry->voidDialog();
        QTRY_VERIFY(voiding && voiding->isVisible());
        EntryFixture::activate(voiding);
        for (const int width : { 1280, 1440 })
            test::shootDialog(
                voiding, test::useTillLook(), u"card-void-dialog"_s, width, 800, test::DialogBackdrop::inkDimmed());
        // The focus starts on keeping the charge, and voiding takes a Tab first.
        QCOMPARE(e.focus()->objectName(), u"keepButton"_s);
        e.press(Qt::Key_Escape);
        QVERIFY(!voiding->isVisible());
        QCOMPARE(e.model.pagos().size(), 1);

        view->setFocus();
        QTest::keyClick(view, Qt::Key_Delete);
        QTRY_VERIFY(voiding->isVisible());
        EntryFixture::activate(voiding);
        e.press(Qt::Key_Tab);
        QCOMPARE(e.focus()->objectName(), u"voidButton"_s);
        e.press(Qt::Key_Return);
        // The line leaves the model some time after the key press, so the wait comes before the
        // stored status is read.
        QTRY_VERIFY_WITH_TIMEOUT(e.model.pagos().isEmpty(), 20'000);
        QCOMPARE(e.f.column(u"terminal_charges"_s, card.terminalChargeId, u"status"_s).toString(), u"voided"_s);
        QCOMPARE(e.notices.all().first().text, u"Cobro anulado en el punto de venta."_s);
    }

    // A voucher the receipt printer did not take is told in one sentence, the printer's words without their stop.
    void voucherNotPrintedIsTold()
    {
        EntryFixture e;
        // Set before the charge, and ending in a full stop: the expected notice has one stop, not
        // two, where the next sentence begins. The approved payment is recorded although its
        // voucher did not print.
        e.f.printerFailure = u"No hay impresora de recibos configurada."_s;
        QDialog* dialog = e.openWithKey(Qt::Key_4);
        QVERIFY(dialog);
        e.press(Qt::Key_Return);
        auto* charge = dialog->findChild<CardChargeDialog*>();
        QVERIFY(charge);
        QTRY_VERIFY(charge->isVisible());
        EntryFixture::activate(charge);
        e.press(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!e.entry->methodDialog(), 20'000);
        QCOMPARE(e.model.pagos().size(), 1);
        QStringList texts;
        for (const Notice& notice : e.notices.all())
            texts << notice.text;
        QVERIFY2(
            texts.contains(u"El cobro se aprobó pero el comprobante no salió por la ticketera: No hay impresora de "
                           u"recibos configurada. Reimprímalo desde el «Menú del punto de venta», al pie de la "
                           u"pantalla."_s),
            qPrintable(texts.join(u'\n')));
    }

    // Past the ninth method the tenth takes the 0 key, the last of the keyboard's row; the ones after it
    // are chosen by Tab or click.
    void theTenthMethodTakesTheZeroKey()
    {
        // Six methods already have buttons, so the added ones come seventh to eleventh: BIOPAGO is
        // 9, CREDITO_FAVOR the tenth and CHEQUE the eleventh. PV1 stands between them in the list
        // but uses up no number.
        QList<ActivePaymentMethod> methods = tillMethods();
        for (const auto& [code, label, currency] : { std::tuple { u"TRANSFERENCIA"_s, u"Transferencia"_s, u"VES"_s },
                 std::tuple { u"EFECTIVO_EUR"_s, u"Efectivo (€)"_s, u"EUR"_s },
                 std::tuple { u"BIOPAGO"_s, u"Biopago"_s, u"VES"_s },
                 std::tuple { u"CREDITO_FAVOR"_s, u"Crédito a favor"_s, u"USD"_s },
                 std::tuple { u"CHEQUE"_s, u"Cheque"_s, u"VES"_s } }) {
            ActivePaymentMethod method;
            method.code = code;
            method.label = label;
            method.currency = currency;
            method.kind = u"otro"_s;
            methods.append(method);
        }
        EntryFixture e(methods, 20);
        PaymentMethodGrid* grid = e.entry->grid();
        QCOMPARE(grid->buttonFor(u"BIOPAGO"_s)->text(), u"9  Biopago"_s);
        QCOMPARE(grid->buttonFor(u"CREDITO_FAVOR"_s)->text(), u"0  Crédito a favor"_s);
        QCOMPARE(grid->buttonFor(u"CHEQUE"_s)->text(), u"Cheque"_s);

        QDialog* dialog = e.openWithKey(Qt::Key_0);
        QVERIFY(dialog);
        QCOMPARE(grid->selectedCode(), u"CREDITO_FAVOR"_s);
    }

    // A refresh updates the rows in place: the payment the cashier is on stays current when others come
    // or go, and Delete removes that one.
    void listFollowsPaymentsInPlace()
    {
        PaymentsList list(test::useTillLook());
        QAbstractItemModelTester tester(list.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Watching starts before the first fill, so filling may not reset the model either. A
        // reset would make the view drop its current index.
        QSignalSpy resets(list.model(), &QAbstractItemModel::modelReset);
        QSignalSpy removals(&list, &PaymentsList::removeRequested);
        const auto line = [](qint64 id, const QString& method) {
            PaymentLine l;
            l.id = id;
            l.method = method;
            l.amountUSD = double(id);
            l.details = u"Ref. %1"_s.arg(id);
            return l;
        };
        const PaymentLine a = line(1, u"EFECTIVO_USD"_s), b = line(2, u"PAGO_MOVIL"_s), c = line(3, u"ZELLE"_s);
        list.show();
        QVERIFY(list.findChild<QLabel*>(u"paymentsEmpty"_s)->isVisible());
        list.setPayments({ a, b });
        QVERIFY(!list.findChild<QLabel*>(u"paymentsEmpty"_s)->isVisible());
        QCOMPARE(list.view()->currentIndex().row(), 0);
        QCOMPARE(list.model()->index(1, 0).data().toString(), u"PAGO_MOVIL"_s); // no label: the method's code
        list.view()->setCurrentIndex(list.model()->index(1, 0));
        // Gives the payment's id, not its row, because rows shift as payments come and go. Without
        // a current row it gives 0.
        const auto current = [&] { return list.view()->currentIndex().data(PaymentsListModel::IdRole).toLongLong(); };

        QSignalSpy changed(list.model(), &QAbstractItemModel::dataChanged);
        // It keeps the id of b, so it must be matched to row 1 and updated there. Payment a is
        // unchanged and c is an insertion, which leaves exactly one dataChanged.
        PaymentLine edited = b;
        edited.details = u"Ref. 9999"_s;
        list.setPayments({ a, edited, c });
        QCOMPARE(current(), 2);
        QCOMPARE(changed.size(), 1);
        // With a gone, payment 2 moves from row 1 to row 0 and must still be the current one.
        list.setPayments({ edited, c });
        QCOMPARE(current(), 2);
        // Now the current payment itself goes, and the one left becomes current.
        list.setPayments({ c });
        QCOMPARE(current(), 3);
        QCOMPARE(resets.size(), 0);

        list.view()->setFocus();
        QTest::keyClick(list.view(), Qt::Key_Delete);
        QCOMPARE(removals.size(), 1);
        QCOMPARE(removals.first().first().toLongLong(), 3);
        list.setPayments({});
        QCOMPARE(list.model()->rowCount(), 0);
        QVERIFY(list.findChild<QLabel*>(u"paymentsEmpty"_s)->isVisible());
    }

    void lockedBoxTakesNoKeys()
    {
        EntryFixture e;
        PaymentEntryProps props = e.model.props();
        props.bloqueado = true;
        e.model.setProps(props);
        e.entry->setFocus();
        e.press(Qt::Key_1);
        QVERIFY(!e.entry->methodDialog());
        QVERIFY(!e.entry->grid()->buttonFor(u"EFECTIVO_USD"_s)->isEnabled());

        // Without a rate nothing can be chosen, and the box says why.
        props.bloqueado = false;
        props.tasa.reset();
        e.model.setProps(props);
        QCOMPARE(e.entry->findChild<QLabel*>(u"noResultText"_s)->text(),
            u"No hay tasa USD/Bs vigente: no se puede cobrar."_s);
        e.backToBox();
        e.press(Qt::Key_1);
        QVERIFY(!e.entry->methodDialog());
    }
};

// The test class is declared in this source file, so the moc output has to be included after it.
QTEST_MAIN(TestPaymentEntry)
#include "test_payment_entry.moc"
