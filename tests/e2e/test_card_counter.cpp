#include "checkout_screen_keys.h"
#include "screenshots.h"

#include "data/settings_repository.h"
#include "payments/change_attempts.h"
#include "payments/change_out.h"
#include "payments/gui/card_charge_dialog.h"
#include "payments/gui/card_charges_dialog.h"
#include "payments/gui/card_void_dialog.h"
#include "payments/gui/punto_de_venta_settings_dialog.h"
#include "payments/gui/vuelto_pago_movil_form.h"
#include "payments/payment_services.h"
#include "payments/payment_validation.h"
#include "pos/gui/card_counter_dialogs.h"
#include "pos/gui/counter_card_menu.h"
#include "pos/gui/payment_entry_forms.h"
#include "pos/gui/sale_result_dialog.h"
#include "sim/backend/payment_desk.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

const QString kAllServices
    = uR"({"proveedor":{"clave":"sitef","nombre":"SiTef"},)"
      uR"("servicios":["pinpad","validar_pago_movil","validar_transferencia","vuelto_pago_movil"],)"
      uR"("vuelto":{"pidePin":false}})"_s;

// "4", the amount, Enter, and Enter on the charge dialog: the card form's charge of `bs`.
payments::CardChargeDialog* chargeFromTheCardForm(CheckoutRig& rig, const QString& bs)
{
    QDialog* card = openMethodEntry(rig, Qt::Key_4);
    if (!card)
        return nullptr;
    auto* amount = card->findChild<QLineEdit*>(u"chargeAmountField"_s);
    if (!amount)
        return nullptr;
    amount->setFocus();
    amount->selectAll();
    QTest::keyClicks(amount, bs);
    QTest::keyClick(amount, Qt::Key_Return);
    auto* charge = visibleDialog<payments::CardChargeDialog>(rig);
    if (!charge)
        return nullptr;
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    return charge;
}

// Presses the menu entry, continues its form or confirmation, and waits for the result.
bool runMenuEntry(payments::PuntoDeVentaSettingsDialog* menu, const QString& key)
{
    auto* button = menu->findChild<QPushButton*>(u"action-"_s + key);
    if (!button || !button->isEnabled())
        return false;
    QSignalSpy finished(menu, &payments::PuntoDeVentaSettingsDialog::actionFinished);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    if (QDialog* prompt = menu->openPrompt()) {
        auto* go = prompt->findChild<QPushButton*>(u"continueButton"_s);
        if (!go || !go->isEnabled())
            return false;
        QTest::mouseClick(go, Qt::LeftButton);
    }
    return finished.size() == 1 || finished.wait(30'000);
}

int chargeRows(CheckoutRig& rig, const QString& provisional)
{
    return rig.temp.db()
        .select(u"SELECT 1 FROM terminal_charges WHERE provisional_number = ?"_s, { provisional })
        .size();
}

} // namespace

// The card terminal at the counter: the sales screen's «Menú del punto de venta», the charge of a sale that a
// stop left without its payment, an unanswered charge settled from the screen, a validated payment taken off
// the sale, and a sale refused after its change went out that holds a card.
class CardCounterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTillLook(); }
    void menuAtTheCounter();
    void chargeApprovedBeforeAStopComesBack();
    void chargeApprovedBeforeAStopGoesBackAtCheckout();
    void unansweredChargeIsSettledFromTheScreen_data();
    void unansweredChargeIsSettledFromTheScreen();
    void approvalTheJournalMissedIsSaid();
    void validatedPaymentLeavesTheSale();
    void stuckSaleWithACardKeepsItsChange();
};

void CardCounterTest::menuAtTheCounter()
{
    CheckoutRig rig;
    QVERIFY(showSalesScreen(rig));
    auto* button = rig.screen().findChild<QPushButton*>(u"providerMenu"_s);
    QVERIFY(button);
    // No provider with services: no menu at the counter.
    QVERIFY(!button->isVisible());
    rig.closeScreen();

    withCardTerminal(rig, kAllServices);
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    button = screen.findChild<QPushButton*>(u"providerMenu"_s);
    QTRY_VERIFY(button->isVisible());
    QCOMPARE(button->text(), u"Menú del punto de venta"_s);
    QVERIFY(!button->icon().isNull()); // the provider's badge
    QVERIFY(!saveScreenshot(screen, u"pos-screen-menu-punto-de-venta"_s, 1280, 800).isEmpty());
    QVERIFY(!saveScreenshot(screen, u"pos-screen-menu-punto-de-venta"_s, 1440, 900).isEmpty());
    screen.resize(1280, 800);

    QTest::mouseClick(button, Qt::LeftButton);
    auto* menu = visibleDialog<payments::PuntoDeVentaSettingsDialog>(rig);
    QVERIFY(menu);
    QCOMPARE(menu->windowTitle(), u"Menú del punto de venta"_s);
    QVERIFY(!menu->isEmpty());
    // Every counter operation of the till's services, none of the installation's.
    for (const char* key : { "venta", "anulacion", "reimpresion", "sin-respaldo", "comunicacion", "ultimas3",
             "consulta-lote", "total-platco", "total-consorcio", "detalle-platco", "detalle-consorcio", "cierre-platco",
             "cierre-consorcio", "forzado-platco", "forzado-consorcio", "validar-pago-movil", "validar-transferencia",
             "vuelto", "sin-usar", "revisar-vueltos", "comunicacion-pagos", "reporte-totales", "reporte-detallado",
             "cierre-banco" })
        QVERIFY2(menu->findChild<QPushButton*>(u"action-"_s + QLatin1String(key)), key);
    QVERIFY(!menu->findChild<QPushButton*>(u"action-detectar-puerto"_s));
    QVERIFY(saveDialogShots(menu, u"menu-punto-de-venta-mostrador"_s));

    // Each entry does its operation, against the terminal and the server.
    QVERIFY(runMenuEntry(menu, u"comunicacion"_s));
    QVERIFY(menu->lastResult() && menu->lastResult()->approved);
    QCOMPARE(menu->lastResult()->message, u"SiTef activo: el servicio responde."_s);
    QVERIFY(runMenuEntry(menu, u"sin-usar"_s));
    QVERIFY2(menu->lastResult() && menu->lastResult()->approved, qPrintable(noticesOf(rig)));
    QVERIFY(runMenuEntry(menu, u"revisar-vueltos"_s));
    QVERIFY(menu->lastResult() && menu->lastResult()->approved);
    QCOMPARE(menu->lastResult()->message, u"No hay vueltos sin confirmar en esta caja."_s);
    QVERIFY(runMenuEntry(menu, u"consulta-lote"_s));
    QVERIFY(menu->lastResult() && menu->lastResult()->approved);

    // The list of unbacked charges opens over the menu.
    QVERIFY(runMenuEntry(menu, u"sin-respaldo"_s));
    QTRY_VERIFY(screen.cardMenu().chargesDialog() && screen.cardMenu().chargesDialog()->isVisible());
    auto* charges = screen.cardMenu().chargesDialog();
    QVERIFY(charges->findChild<QLabel*>(u"emptyText"_s)->isVisible());
    QTest::keyClick(charges, Qt::Key_Escape);
    QTRY_VERIFY(!screen.cardMenu().chargesDialog());

    // The reprint the voucher notices send the cashier to: the terminal's last voucher.
    QVERIFY(runMenuEntry(menu, u"reimpresion"_s));
    QVERIFY(menu->lastResult() && menu->lastResult()->approved);
    QVERIFY(menu->lastResult()->voucher && menu->lastResult()->voucher->contains(u"REPORTE DE LOTE"_s));
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(!menu->isVisible());
}

// The terminal approved the sale's card, and the till stopped before the payment reached the cart. Charging
// again from the card form finds that charge and puts it back: the card is charged once.
void CardCounterTest::chargeApprovedBeforeAStopComesBack()
{
    CheckoutRig rig;
    withCardTerminal(rig, kAllServices);
    QVERIFY(showSalesScreen(rig));
    QVERIFY(takeProduct(rig, u"crema"_s, u"p-crema"_s));
    QVERIFY(takeCustomer(rig));
    const CardChargeAnswer first = await(rig.screen().checkout().handleChargeCard(
        { u"corriente"_s, 100, u"debito"_s, kCheckoutCustomerDoc, u"sitef"_s }));
    QVERIFY(first.approved);
    const auto identity = rig.screen().store().state().saleIdentity;
    QVERIFY(identity);
    rig.screen().store().flush();
    rig.closeScreen();

    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QCOMPARE(screen.store().state().saleIdentity, identity);
    QVERIFY(screen.store().state().payments.isEmpty());
    QVERIFY(chargeFromTheCardForm(rig, u"100"_s));
    auto* asked = visibleDialog<ChargeWithoutPaymentDialog>(rig);
    QVERIFY(asked);
    QVERIFY(asked->findChild<QLabel*>(u"chargeText"_s)->text().contains(u"Nº "_s + *first.reference));
    QCOMPARE(focusedWidget(), asked->findChild<QPushButton*>(u"backToSaleButton"_s));
    QVERIFY(saveDialogShots(asked, u"cobro-aprobado-sin-pago"_s));
    QTest::keyClick(focusedWidget(), Qt::Key_Return);

    QTRY_COMPARE(screen.store().state().payments.size(), 1);
    const payments::PaymentLine card = screen.store().state().payments.first();
    QCOMPARE(card.terminalChargeId, first.chargeId);
    QCOMPARE(card.terminalChargeBs, std::optional<double>(100));
    QCOMPARE(card.referenceNumber, *first.reference);
    QCOMPARE(rig.agent.state().chargesFor(identity->provisionalNumber), 1);
    QCOMPARE(chargeRows(rig, identity->provisionalNumber), 1);
    QVERIFY(noticesOf(rig).contains(u"volvió a los pagos: la tarjeta no se cobró otra vez."_s));

    QVERIFY(payRestInBolivares(rig));
    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig));
    QVERIFY(visibleDialog<SaleResultDialog>(rig, 60'000));
    QCOMPARE(rig.serverSales(), 1);
    QCOMPARE(
        firstValue(rig, u"SELECT status AS v FROM terminal_charges WHERE id = ?"_s, { first.chargeId }), u"settled"_s);
    QCOMPARE(rig.agent.state().chargesFor(identity->provisionalNumber), 1);
}

// The same stop, but the customer paid the rest otherwise: at F2 the till asks about the charge, and the
// cashier gives it back to the card before the sale goes through.
void CardCounterTest::chargeApprovedBeforeAStopGoesBackAtCheckout()
{
    CheckoutRig rig;
    withCardTerminal(rig, kAllServices);
    QVERIFY(showSalesScreen(rig));
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));
    QVERIFY(takeCustomer(rig));
    const CardChargeAnswer first = await(rig.screen().checkout().handleChargeCard(
        { u"corriente"_s, 50, u"debito"_s, kCheckoutCustomerDoc, u"sitef"_s }));
    QVERIFY(first.approved);
    rig.screen().store().flush();
    rig.closeScreen();

    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    const auto identity = screen.store().state().saleIdentity;
    QVERIFY(payRestInBolivares(rig));
    // Left for now: nothing is charged, voided or registered.
    pressCheckoutKey(rig);
    auto* asked = visibleDialog<ChargeWithoutPaymentDialog>(rig);
    QVERIFY(asked);
    QTest::keyClick(asked, Qt::Key_Escape);
    QTRY_VERIFY(!screen.checkout().processing());
    QVERIFY(noticesOf(rig).contains(u"Esta venta ya tiene un cobro aprobado de"_s));
    QCOMPARE(rig.serverSales(), 0);

    pressCheckoutKey(rig);
    asked = visibleDialog<ChargeWithoutPaymentDialog>(rig);
    QVERIFY(asked);
    auto* giveBack = asked->findChild<QPushButton*>(u"voidChargeButton"_s);
    giveBack->setFocus();
    QTest::keyClick(giveBack, Qt::Key_Return);
    QVERIFY(answerDocument(rig));
    QVERIFY(visibleDialog<SaleResultDialog>(rig, 60'000));
    QCOMPARE(rig.serverSales(), 1);
    QCOMPARE(
        firstValue(rig, u"SELECT status AS v FROM terminal_charges WHERE id = ?"_s, { first.chargeId }), u"voided"_s);
    QCOMPARE(rig.agent.state().voidsAskedFor(*first.reference), 1);
    QCOMPARE(rig.agent.state().chargesFor(identity->provisionalNumber), 1);
}

// A charge the terminal left without an answer holds the sale's next charge back; the list of unbacked
// charges comes up from the refusal and the cashier settles it by the terminal's voucher: "No se cobró" lets
// the card be charged, "Sí se cobró" (with the voucher's operation number) puts that charge in the sale. The
// card is charged once either way.
void CardCounterTest::unansweredChargeIsSettledFromTheScreen_data()
{
    QTest::addColumn<bool>("charged");
    QTest::newRow("not charged") << false;
    QTest::newRow("charged") << true;
}

void CardCounterTest::unansweredChargeIsSettledFromTheScreen()
{
    QFETCH(bool, charged);
    CheckoutRig rig;
    withCardTerminal(rig, kAllServices);
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"crema"_s, u"p-crema"_s));
    QVERIFY(takeCustomer(rig));
    // The agent charges and garbles its answer, or fails on its side without charging.
    rig.agent.setFault(charged ? sim::CardAgentSimulator::Fault::NonJson : sim::CardAgentSimulator::Fault::ServerError);
    auto* charge = chargeFromTheCardForm(rig, u"100"_s);
    QVERIFY(charge);
    auto* error = charge->findChild<QLabel*>(u"chargeError"_s);
    QTRY_VERIFY(error && error->isVisible() && !error->text().isEmpty());
    rig.agent.setFault(sim::CardAgentSimulator::Fault::None);
    const auto identity = screen.store().state().saleIdentity;
    QVERIFY(identity);
    QCOMPARE(rig.agent.state().chargesFor(identity->provisionalNumber), charged ? 1 : 0);

    // Cobrar again: held back, and the list comes up over the screen.
    activateWindow(charge);
    charge->findChild<QPushButton*>(u"chargeButton"_s)->setFocus();
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    QTRY_VERIFY(screen.cardMenu().chargesDialog() && screen.cardMenu().chargesDialog()->isVisible());
    QVERIFY(noticesOf(rig).contains(u"quedó sin respuesta del punto de venta"_s));
    QCOMPARE(rig.agent.state().chargesFor(identity->provisionalNumber), charged ? 1 : 0);
    auto* list = screen.cardMenu().chargesDialog();
    activateWindow(list);
    auto* table = list->findChild<QTableView*>(u"chargesTable"_s);
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(table->model()->index(0, 0).data().toString(), u"Sin respuesta"_s);
    table->setFocus();
    table->selectRow(0);
    if (charged) {
        // The terminal's voucher shows the charge and its operation number.
        const QString reference = rig.agent.state().openBatch(u"platco"_s).charges.last().reference;
        auto* field = list->findChild<QLineEdit*>(u"chargedReferenceField"_s);
        QVERIFY(field->isVisible());
        field->setFocus();
        QTest::keyClicks(field, reference);
        QVERIFY(list->findChild<QPushButton*>(u"chargedButton"_s)->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(table->model()->index(0, 0).data().toString(), u"Cobrado sin venta"_s);
    } else {
        auto* notCharged = list->findChild<QPushButton*>(u"notChargedButton"_s);
        notCharged->setFocus();
        QTest::keyClick(notCharged, Qt::Key_Return);
        QTRY_VERIFY(list->findChild<QLabel*>(u"emptyText"_s)->isVisible());
    }
    QTest::keyClick(list, Qt::Key_Escape);
    QTRY_VERIFY(!screen.cardMenu().chargesDialog());

    // Back at the charge: charged now, or the charge that went through comes back to the sale.
    activateWindow(charge);
    charge->findChild<QPushButton*>(u"chargeButton"_s)->setFocus();
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    if (charged) {
        auto* asked = visibleDialog<ChargeWithoutPaymentDialog>(rig);
        QVERIFY(asked);
        QTest::keyClick(focusedWidget(), Qt::Key_Return);
    }
    QTRY_COMPARE_WITH_TIMEOUT(screen.store().state().payments.size(), 1, 30'000);
    QCOMPARE(rig.agent.state().chargesFor(identity->provisionalNumber), 1);
    QCOMPARE(chargeRows(rig, identity->provisionalNumber), charged ? 1 : 2);
}

// The terminal approved, but the journal could not take the answer: the payment is in the sale (the money moved)
// and the cashier is told, in a notice that stays, where to check it.
void CardCounterTest::approvalTheJournalMissedIsSaid()
{
    CheckoutRig rig;
    withCardTerminal(rig, kAllServices);
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"crema"_s, u"p-crema"_s));
    QVERIFY(takeCustomer(rig));
    rig.temp.execRaw(u"CREATE TRIGGER lost_answer BEFORE UPDATE OF status ON terminal_charges "
                     "WHEN NEW.status = 'approved' BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END;"_s);
    QVERIFY(chargeFromTheCardForm(rig, u"100"_s));
    QTRY_COMPARE_WITH_TIMEOUT(screen.store().state().payments.size(), 1, 30'000);
    std::optional<Notice> said;
    for (const Notice& notice : rig.notices.all()) {
        if (notice.text.startsWith(u"El cobro se aprobó, pero la caja no pudo anotarlo en su diario."_s))
            said = notice;
    }
    QVERIFY2(said, qPrintable(noticesOf(rig)));
    QCOMPARE(said->kind, NoticeKind::Error);
    QVERIFY(!said->duration); // until dismissed: money moved without its record
    QVERIFY(said->text.contains(u"«Cobros con tarjeta sin respaldo»"_s));
}

// A mobile payment the bank validated holds the sale until it is taken off: the till says what that means and
// keeps it unless the cashier chooses to remove it; then the sale can be cleared.
void CardCounterTest::validatedPaymentLeavesTheSale()
{
    CheckoutRig rig;
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));
    QVERIFY(takeCustomer(rig));
    PaymentExtra extra;
    extra.paymentValidationId = u"pv-77"_s;
    extra.referenceNumber = u"12345678"_s;
    extra.enteredBs = 100;
    QVERIFY(screen.store().addPayment(
        u"PAGO_MOVIL"_s, 100 / 36.5, u"Bs 100,00 | Ref: 12345678 | Validado con SiTef"_s, extra));
    auto* clear = screen.payments()->findChild<QPushButton*>(u"clearButton"_s);

    // Clearing is refused while it is there, before any PIN is asked.
    QTest::mouseClick(clear, Qt::LeftButton);
    QTRY_VERIFY(noticesOf(rig).contains(u"Esta venta tiene cobros con tarjeta o pagos validados"_s));
    QVERIFY(rig.supervisor.asked().isEmpty());

    // Delete on the payment: the till asks, and Enter keeps it.
    const auto removeFromList = [&] {
        auto* view = screen.payments()->findChild<QListView*>(u"paymentsView"_s);
        activateWindow(&screen);
        view->setFocus();
        view->setCurrentIndex(view->model()->index(0, 0));
        QTest::keyClick(view, Qt::Key_Delete);
        return visibleDialog<ValidatedPaymentDialog>(rig);
    };
    auto* asked = removeFromList();
    QVERIFY(asked);
    QCOMPARE(focusedWidget(), asked->findChild<QPushButton*>(u"keepButton"_s));
    QVERIFY(asked->findChild<QLabel*>(u"paymentText"_s)->text().contains(u"Validado con SiTef"_s));
    QVERIFY(saveDialogShots(asked, u"quitar-pago-validado"_s));
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    QTRY_VERIFY(!asked->isVisible());
    QCOMPARE(screen.store().state().payments.size(), 1);

    asked = removeFromList();
    QVERIFY(asked);
    auto* remove = asked->findChild<QPushButton*>(u"removeButton"_s);
    remove->setFocus();
    QTest::keyClick(remove, Qt::Key_Return);
    QTRY_VERIFY(screen.store().state().payments.isEmpty());
    QVERIFY(noticesOf(rig).contains(u"queda validado y sin usar"_s));

    rig.supervisor.authorizes(u"sup-1"_s, { u"pos.line.remove"_s });
    QTest::mouseClick(clear, Qt::LeftButton);
    QTRY_VERIFY(screen.store().state().lines.isEmpty());
}

// The server refuses a sale whose change already went out by mobile payment and which a card also paid. The
// clear is refused before anything is let go: the change's record stays, so F2 never sends it again. The card
// is given back, and only then the supervisor lets the sale go, with the change kept in the till's record.
void CardCounterTest::stuckSaleWithACardKeepsItsChange()
{
    CheckoutRig rig;
    MobileChangeRig change(rig, std::chrono::milliseconds(3000));
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));
    QVERIFY(takeCustomer(rig));

    // A card for part, a $ 20 bill for the rest; the change by mobile payment.
    const CardChargeAnswer charged = await(
        screen.checkout().handleChargeCard({ u"corriente"_s, 50, u"debito"_s, kCheckoutCustomerDoc, u"sitef"_s }));
    QVERIFY(charged.approved);
    PaymentExtra card;
    card.cardType = u"debito"_s;
    card.posTerminalCode = u"TDD"_s;
    card.referenceNumber = *charged.reference;
    card.terminalChargeId = charged.chargeId;
    card.terminalChargeBs = 50;
    card.enteredBs = 50;
    QVERIFY(screen.store().addPayment(u"TDD"_s, 50 / 36.5, u"Débito"_s, card));
    PaymentExtra bill;
    bill.bills = { { 20, u"CD 0000 0002"_s } };
    QVERIFY(screen.store().addPayment(u"EFECTIVO_USD"_s, 20, u"Billetes"_s, bill));
    auto* mobile = screen.findChild<QRadioButton*>(u"changeRest_PAGO_MOVIL"_s);
    QTRY_VERIFY(mobile && mobile->isVisible());
    mobile->setFocus();
    QTest::keyClick(mobile, Qt::Key_Space);
    auto* form = screen.findChild<payments::VueltoPagoMovilForm*>();
    QTRY_VERIFY(form && form->isVisible());
    auto* phone = form->findChild<QLineEdit*>(u"vueltoPhoneField"_s);
    phone->setFocus();
    QTest::keyClicks(phone, u"04141234567"_s);
    auto* bank = form->findChild<QComboBox*>(u"vueltoBankField"_s);
    bank->setFocus();
    QTest::keyClick(bank, Qt::Key_Down);
    QTRY_VERIFY(screen.payments()->state().change && screen.payments()->state().change->vueltoProveedor
        && !screen.payments()->state().change->vueltoProveedor->banco.isEmpty());
    QTRY_COMPARE(screen.payments()->state().change->vueltoProveedor->conexion, u"lista"_s);

    // The change goes out; the server refuses the sale.
    const QString vueltos = u"/api/v1/payment-validations/vueltos"_s;
    rig.backend.server.http().injectFault("POST", u"/api/v1/sales/tickets"_s,
        sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Turno cerrado"_s } }), 2);
    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig, u"deferButton"_s));
    QTRY_VERIFY_WITH_TIMEOUT(noticesOf(rig).contains(u"No se pudo registrar la venta. Turno cerrado"_s), 30'000);
    QTRY_VERIFY(!screen.checkout().processing());
    QVERIFY(screen.checkout().stuckAfterRefusal());
    QCOMPARE(rig.backend.server.http().requests("POST", vueltos).size(), 1);

    // The clear is refused for the card before the supervisor is asked; the change's record stays.
    auto* clear = screen.payments()->findChild<QPushButton*>(u"clearButton"_s);
    rig.notices.dismissAll();
    QTest::mouseClick(clear, Qt::LeftButton);
    QTRY_VERIFY(noticesOf(rig).contains(u"Esta venta tiene cobros con tarjeta o pagos validados"_s));
    QVERIFY(rig.supervisor.asked().isEmpty());
    QVERIFY(screen.store().state().changeOutResult);
    QVERIFY(change.changeOut.enviado());

    // F2 again (refused again): the change is not sent a second time.
    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig, u"deferButton"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!screen.checkout().processing(), 30'000);
    QCOMPARE(rig.backend.server.http().requests("POST", vueltos).size(), 1);
    QCOMPARE(sim::paymentDesk(rig.backend.server.tenant()).changes.size(), 1);

    // The card goes back to the customer: its void is allowed on the refused sale.
    qint64 cardId = 0;
    for (const auto& payment : screen.store().state().payments) {
        if (!payment.terminalChargeId.isEmpty())
            cardId = payment.id;
    }
    emit screen.payments()->removePaymentRequested(cardId);
    auto* voidDialog = visibleDialog<payments::CardVoidDialog>(rig);
    QVERIFY(voidDialog);
    QTest::mouseClick(voidDialog->findChild<QPushButton*>(u"voidButton"_s), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(screen.store().state().payments.size(), 1, 30'000);
    QCOMPARE(
        firstValue(rig, u"SELECT status AS v FROM terminal_charges WHERE id = ?"_s, { charged.chargeId }), u"voided"_s);

    // Now the supervisor lets the sale go; the change that left stays in the till's record.
    rig.supervisor.authorizes(u"sup-1"_s, { u"pos.void"_s });
    QTest::mouseClick(clear, Qt::LeftButton);
    QTRY_VERIFY(screen.store().state().lines.isEmpty());
    QCOMPARE(rig.supervisor.asked().last().permission, u"pos.void"_s);
    bool kept = false;
    for (const auto& attempt : change.journal.attempts())
        kept = kept || attempt.state == payments::ChangeAttempt::State::Out;
    QVERIFY(kept);
    QCOMPARE(rig.backend.server.http().requests("POST", vueltos).size(), 1);
}

QTEST_MAIN(CardCounterTest)
#include "test_card_counter.moc"
