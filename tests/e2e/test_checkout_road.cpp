#include "checkout_screen_keys.h"
#include "screenshots.h"

#include "core/event_bus.h"
#include "core/formatters.h"
#include "data/fiscal_journals_repository.h"
#include "data/payment_methods_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/quotes_repository.h"
#include "data/settings_repository.h"
#include "data/tickets_repository.h"
#include "documents/quote_to_sale.h"
#include "fiscal/fiscal_line.h"
#include "fiscal/sale_emission.h"
#include "payments/change_attempts.h"
#include "payments/change_out.h"
#include "payments/gui/card_charge_dialog.h"
#include "payments/gui/card_void_dialog.h"
#include "payments/gui/vuelto_pago_movil_form.h"
#include "payments/payment_services.h"
#include "payments/payment_validation.h"
#include "pos/gui/customer_registration_form.h"
#include "pos/gui/document_choice_dialog.h"
#include "pos/gui/lots_to_deliver_dialog.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/payment_entry_forms.h"
#include "pos/gui/payment_panel.h"
#include "pos/gui/sale_result_dialog.h"
#include "pos/pos_reducer.h"
#include "pos/quote_in_cart.h"
#include "pos/sale_record.h"
#include "sim/backend/payment_desk.h"
#include "sync/notice_sink.h"
#include "sync/sync_context.h"
#include "sync/ticket_upload.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// A debit card charged on the terminal for `bs`, then entered as the card form enters it.
QString payByCard(CheckoutRig& rig, double bs)
{
    CardChargeRequest request { u"corriente"_s, bs, u"debito"_s, kCheckoutCustomerDoc, u"sitef"_s };
    const CardChargeAnswer charged = await(rig.screen().checkout().handleChargeCard(request));
    if (!charged.approved)
        return {};
    PaymentSubmission card;
    card.method = u"TDD"_s;
    card.amountUsd = std::floor(bs / 36.5 * 10000 + 0.5) / 10000;
    card.details = u"Débito"_s;
    card.extra.cardType = charged.cardType;
    card.extra.posTerminalCode = u"TDD"_s;
    card.extra.referenceNumber = charged.reference.value_or(QString());
    card.extra.terminalChargeId = charged.chargeId;
    card.extra.terminalChargeBs = bs;
    card.extra.enteredBs = bs;
    if (!submitThrough(rig, Qt::Key_4, card))
        return {};
    return charged.chargeId;
}

std::optional<data::EmissionRow> emissionOf(CheckoutRig& rig, const QString& uuid)
{
    for (const auto& row : rig.temp.db().select(
             u"SELECT status, document_number FROM pending_emissions WHERE client_uuid = ?"_s, { uuid })) {
        data::EmissionRow emission;
        emission.status = row.value(u"status"_s).toString();
        emission.documentNumber = row.value(u"document_number"_s).toString();
        return emission;
    }
    return std::nullopt;
}

qint64 cents(double bs)
{
    return qint64(std::floor(bs * 100 + 0.5));
}

enum class Case {
    Offline,
    PrintedThenRegistrationFails,
    InvoiceLater,
    CreditWithoutPort,
    CreditWithInvoice,
    RejectedAfterPrint,
    AboveMaximumPrice,
    PrinterOutOfPaper,
    CreditRefusedThenRegistered,
};

int queued(CheckoutRig& rig, const QString& uuid)
{
    return rig.temp.db().select(u"SELECT 1 FROM pending_tickets WHERE client_uuid = ?"_s, { uuid }).size();
}

} // namespace

Q_DECLARE_METATYPE(Case)

class CheckoutRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTillLook(); }
    void saleThroughTheScreen();
    void customerRegisteredHereGoesWithTheSale();
    void checkoutCases_data();
    void checkoutCases();
    void stuckAfterSentChange();
    void recoveredSaleComesBack();
    void recoveredSaleTakesItsStockOnce_data();
    void recoveredSaleTakesItsStockOnce();
    void lotsToDeliverFromCartToResult();
    void cardPaymentLeavesOnlyByItsVoid();
    void saleThroughTheRealPaymentColumn();
    void quoteIsHonouredOnce();
    void quotedPriceHoldsAtTheRecheck();
    void storeCreditPaysUpToItsBalance();
    void changeByMobilePaymentGoesOnce();
};

// Two products found by keyboard, the customer by her document, $ 5 in a serial-numbered bill, a debit card
// charged on the terminal and the rest in Bs; F2 and Enter on "Factura fiscal": one invoice on the printer
// with the cart's figures, the sale on the server once, the journals settled and the bill recorded.
void CheckoutRoadTest::saleThroughTheScreen()
{
    CheckoutRig rig;
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));
    QVERIFY(takeProduct(rig, u"crema"_s, u"p-crema"_s));
    QVERIFY(takeCustomer(rig));

    QVERIFY(payUsdBills(rig, { { 5, u"AB 1234 5678"_s } }));
    const QString chargeId = payByCard(rig, 100);
    QVERIFY(!chargeId.isEmpty());
    QVERIFY(payRestInBolivares(rig));
    // The card charge drew the sale's identity: the terminal's invoice number is the sale's.
    const auto identity = screen.store().state().saleIdentity;
    QVERIFY(identity);
    QCOMPARE(firstValue(rig, u"SELECT status AS v FROM terminal_charges WHERE id = ?"_s, { chargeId }), u"approved"_s);
    const SaleTotals totals = screen.store().totals();
    const QList<PosLine> lines = screen.store().state().lines;

    pressCheckoutKey(rig);
    // While the cashier chooses, the checkout holds its flag: another F2 or the button starts nothing.
    auto* choice = visibleDialog<DocumentChoiceDialog>(rig);
    QVERIFY(choice);
    QVERIFY(screen.checkout().processing());
    QVERIFY(rig.saleInProgress);
    screen.checkout().handleCheckout();
    emit screen.payments()->checkoutRequested();
    QTest::qWait(50);
    QCOMPARE(screen.findChildren<DocumentChoiceDialog*>().size(), 1);
    QVERIFY(answerDocument(rig));
    auto* result = visibleDialog<SaleResultDialog>(rig, 60'000);
    QVERIFY(result);

    // One invoice, with the cart's figures to the cent.
    QCOMPARE(rig.invoicesFor(identity->provisionalNumber), 1);
    const auto papers = rig.printer.state().fiscalPapersHolding(
        QByteArrayLiteral("NRO DE CONTROL: ") + identity->provisionalNumber.toLatin1());
    QList<fiscal::FiscalLine> printedLines;
    for (const PosLine& line : lines)
        printedLines << fiscal::FiscalLine { line.name, line.shortName, line.unitPrice, line.discount, {},
            line.quantity, line.vatRate };
    const fiscal::DocumentTotalsBs expected = fiscal::documentTotalsBs(printedLines, 36.5);
    QCOMPARE(qint64(papers.first().totals->total), cents(expected.subtotalBs));
    QCOMPARE(qint64(papers.first().totals->taxTotal()), cents(expected.vatBs));
    // Prices carry their VAT: what the screen charged is the paper's total.
    QCOMPARE(cents(*totals.totalBs), cents(expected.subtotalBs));

    // The sale on the server once, under its client UUID, with its invoice.
    QCOMPARE(rig.serverSales(), 1);
    QCOMPARE(rig.salePosts(), 1);
    const auto& posted = rig.books().sales.first();
    QCOMPARE(posted.idempotencyKey, identity->clientUuid);
    QCOMPARE(posted.body.value(u"provisionalNumber"_s).toString(), identity->provisionalNumber);
    QCOMPARE(posted.body.value(u"emittedDocuments"_s).toArray().first()[u"documentNumber"_s].toString(), u"1521"_s);
    QCOMPARE(posted.body.value(u"customerId"_s).toString(), rig.customerId);

    // Journals resolved only now: the emission done, the charge settled to this sale.
    const auto emission = emissionOf(rig, identity->clientUuid);
    QVERIFY(emission);
    QCOMPARE(emission->status, u"done"_s);
    QCOMPARE(emission->documentNumber, u"1521"_s);
    QCOMPARE(firstValue(rig, u"SELECT status AS v FROM terminal_charges WHERE id = ?"_s, { chargeId }), u"settled"_s);
    // The bill came in with its serial, and the drawer's records go up.
    QCOMPARE(firstValue(rig, u"SELECT serial AS v FROM cash_bills WHERE client_uuid = ? AND denomination = 5"_s,
                 { identity->clientUuid }),
        u"AB 1234 5678"_s);
    QCOMPARE(rig.cashUploads, 1);

    // The result, and the cart free for the next sale.
    QCOMPARE(result->findChild<QLabel*>(u"documentChip"_s)->text(), u"Factura fiscal Nº 1521"_s);
    QVERIFY(!result->findChild<QPushButton*>(u"voidButton"_s)->isVisible());
    QVERIFY(screen.store().state().lines.isEmpty());
    QVERIFY(!screen.store().state().saleIdentity);
    QVERIFY(!screen.checkout().processing());
    QVERIFY(rig.noticeTexts().join(u"\n"_s).contains(u"procesado"_s));
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    QTRY_VERIFY(!result || !result->isVisible());
    QVERIFY(activateWindow(&screen));
    QTRY_COMPARE(focusedWidget(), screen.omnibar()->field());
    QVERIFY(!saveScreenshot(screen, u"pos-screen-after-sale"_s, 1280, 800).isEmpty());
    QVERIFY(!saveScreenshot(screen, u"pos-screen-after-sale"_s, 1440, 900).isEmpty());
}

// A customer registered at the till carries the server's id, whatever its form; the sale goes up with it.
void CheckoutRoadTest::customerRegisteredHereGoesWithTheSale()
{
    CheckoutRig rig;
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));

    Omnibar* omnibar = screen.omnibar();
    omnibar->focusField();
    QTest::keyClicks(omnibar->field(), u"v 20111222"_s);
    QTRY_VERIFY(omnibar->isListOpen() && !omnibar->model().results().isEmpty()
        && omnibar->model().results().first().kind == OmnibarResult::Kind::CustomerNew);
    QTest::keyClick(omnibar->field(), Qt::Key_Return);
    CustomerRegistrationForm* form = screen.registrationForm();
    QTRY_VERIFY(form->isVisible());
    auto* name = form->findChild<QLineEdit*>(u"nameField"_s);
    QTRY_COMPARE(focusedWidget(), name);
    QTest::keyClicks(name, u"ana perez"_s);
    auto* registerButton = form->findChild<QPushButton*>(u"registerButton"_s);
    registerButton->setFocus();
    QTest::keyClick(registerButton, Qt::Key_Space);
    QTRY_VERIFY(screen.store().state().customer && !screen.store().state().customer->id.isEmpty());
    QTRY_COMPARE(rig.books().customers.size(), 1);
    const QString serverId = rig.books().customers.first().id;
    QVERIFY(!isCustomerUuid(serverId));
    QCOMPARE(screen.store().state().customer->id, serverId);

    QVERIFY(payRestInBolivares(rig));
    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig));
    QVERIFY(visibleDialog<SaleResultDialog>(rig, 60'000));
    QCOMPARE(rig.serverSales(), 1);
    QCOMPARE(rig.books().sales.first().body.value(u"customerId"_s).toString(), serverId);
}

void CheckoutRoadTest::checkoutCases_data()
{
    QTest::addColumn<Case>("kind");
    QTest::newRow("offline: queued, with its provisional number") << Case::Offline;
    QTest::newRow("printed, registration failed, F2 again: no second paper") << Case::PrintedThenRegistrationFails;
    QTest::newRow("Facturar después") << Case::InvoiceLater;
    QTest::newRow("credit without a fiscal port") << Case::CreditWithoutPort;
    QTest::newRow("credit with its invoice") << Case::CreditWithInvoice;
    QTest::newRow("server refusal after the print") << Case::RejectedAfterPrint;
    QTest::newRow("above the maximum price, offline too") << Case::AboveMaximumPrice;
    QTest::newRow("printer out of paper: contingency invoice") << Case::PrinterOutOfPaper;
    QTest::newRow("credit refused, then registered: one debt voucher") << Case::CreditRefusedThenRegistered;
}

void CheckoutRoadTest::checkoutCases()
{
    QFETCH(Case, kind);
    const bool credit = kind == Case::CreditWithoutPort || kind == Case::CreditWithInvoice
        || kind == Case::CreditRefusedThenRegistered;
    CheckoutRig rig(CheckoutRigOptions {
        .fiscalPort = kind != Case::CreditWithoutPort && kind != Case::CreditRefusedThenRegistered });
    QStringList contingencyAsked;
    rig.checkout.contingencyInvoice
        = [&contingencyAsked](QString provisional) -> QCoro::Task<std::optional<fiscal::ContingencyFormData>> {
        contingencyAsked << provisional;
        fiscal::ContingencyFormData form;
        form.series = u"A"_s;
        form.number = 123;
        form.control = 4567;
        form.controlPrefix = u"00"_s;
        form.reason = u"maquina_inoperante"_s;
        form.emittedAt = u"2026-01-15T14:00:00.000Z"_s;
        co_return form;
    };
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));
    QVERIFY(takeCustomer(rig));
    if (credit) {
        PaymentSubmission debt;
        debt.method = u"CREDITO"_s;
        debt.amountUsd = screen.store().totals().totalUSD;
        debt.details = u"Crédito"_s;
        QVERIFY(submitThrough(rig, Qt::Key_5, debt));
        QVERIFY(screen.store().isPayable());
    } else {
        QVERIFY(payRestInBolivares(rig));
    }
    const QString tickets = u"/api/v1/sales/tickets"_s;
    const auto refusal = sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Producto desconocido"_s } });

    switch (kind) {
    case Case::Offline: {
        rig.offline();
        rig.connectivity.setConnectivityOffline();
        pressCheckoutKey(rig);
        // The document is still asked for.
        QVERIFY(answerDocument(rig, u"deferButton"_s));
        auto* result = visibleDialog<SaleResultDialog>(rig);
        QVERIFY(result);
        const SaleResult& sale = result->result();
        QVERIFY(sale.isPending);
        QVERIFY(!sale.provisionalNumber.isEmpty());
        QVERIFY(noticesOf(rig).contains(u"Venta offline (%1) guardada"_s.arg(sale.provisionalNumber)));
        QCOMPARE(result->findChild<QLabel*>(u"statusChip"_s)->text(), u"OFFLINE"_s);
        QCOMPARE(queued(rig, sale.clientUuid), 1);
        QCOMPARE(rig.serverSales(), 0);

        // Back online the queue sends it up; the open dialog sees it on the server.
        rig.offline(false);
        rig.connectivity.setConnectivityOnline();
        sync::SilentNotices silent;
        sync::SyncContext upload { rig.temp.db(), rig.backend.client, rig.clock, rig.connectivity, silent };
        const auto pending = data::listPendingTickets(rig.temp.db());
        QCOMPARE(pending.size(), 1);
        await(sync::uploadPendingTicket(upload, pending.first()));
        QCOMPARE(rig.serverSales(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(result->findChild<QLabel*>(u"statusChip"_s)->text(), u"GUARDADA"_s, 5'000);
        QCOMPARE(result->findChild<QLabel*>(u"statusText"_s)->text(), u"Ya está en el servidor · Ticket #1"_s);
        QCOMPARE(result->findChild<QLabel*>(u"saleTitle"_s)->text(), u"Ticket #1"_s);
        break;
    }
    case Case::PrintedThenRegistrationFails: {
        // The server refuses and the till cannot keep the sale either: nothing registered.
        rig.backend.server.http().injectFault("POST", tickets, refusal, 1);
        rig.temp.db().execute(u"CREATE TEMP TRIGGER queue_full BEFORE INSERT ON main.pending_tickets "
                              "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"_s);
        pressCheckoutKey(rig);
        QVERIFY(answerDocument(rig));
        QTRY_VERIFY_WITH_TIMEOUT(noticesOf(rig).contains(u"No se pudo registrar la venta."_s), 60'000);
        QTRY_VERIFY(!screen.checkout().processing());
        const auto identity = screen.store().state().saleIdentity;
        QVERIFY(identity);
        QCOMPARE(rig.invoicesFor(identity->provisionalNumber), 1);
        QVERIFY(!screen.store().state().lines.isEmpty());
        QCOMPARE(emissionOf(rig, identity->clientUuid)->status, u"orphan"_s);

        rig.temp.db().execute(u"DROP TRIGGER queue_full"_s);
        pressCheckoutKey(rig);
        auto* result = visibleDialog<SaleResultDialog>(rig);
        QVERIFY(result);
        QVERIFY(noticesOf(rig).contains(u"Esta venta ya imprimió la factura N° 1521: se registra con ese número, "
                                        "sin imprimir otro papel."_s));
        QCOMPARE(rig.invoicesFor(identity->provisionalNumber), 1);
        QCOMPARE(rig.serverSales(), 1);
        QCOMPARE(rig.books().sales.first().idempotencyKey, identity->clientUuid);
        QCOMPARE(
            rig.books().sales.first().body[u"emittedDocuments"_s].toArray().first()[u"documentNumber"_s], u"1521"_s);
        QCOMPARE(emissionOf(rig, identity->clientUuid)->status, u"done"_s);
        QCOMPARE(result->result().fiscalNumber, u"1521"_s);
        break;
    }
    case Case::InvoiceLater: {
        pressCheckoutKey(rig);
        QVERIFY(answerDocument(rig, u"deferButton"_s));
        auto* result = visibleDialog<SaleResultDialog>(rig);
        QVERIFY(result);
        QCOMPARE(rig.papers(), 0);
        QCOMPARE(result->findChild<QLabel*>(u"documentChip"_s)->text(), u"Pendiente de emisión de documento fiscal"_s);
        QVERIFY(result->findChild<QPushButton*>(u"voidButton"_s)->isVisible());
        QCOMPARE(rig.serverSales(), 1);
        QVERIFY(!rig.books().sales.first().body.contains(u"emittedDocuments"_s));
        break;
    }
    case Case::CreditWithoutPort: {
        pressCheckoutKey(rig);
        auto* dialog = visibleDialog<DocumentChoiceDialog>(rig);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>(u"documentText"_s)->text(),
            u"Esta estación no tiene máquina fiscal vinculada: la factura queda para después."_s);
        QVERIFY(dialog->findChildren<QPushButton*>(u"methodButton"_s).isEmpty());
        // Enter: "Facturar después", the one choice there is.
        QTest::keyClick(focusedWidget(), Qt::Key_Return);
        QVERIFY(visibleDialog<SaleResultDialog>(rig));
        QVERIFY(noticesOf(rig).contains(u"Venta a crédito de"_s));
        QTRY_COMPARE(rig.receipts.size(), 1);
        const fiscal::TicketDocument& paper = rig.receipts.first();
        QCOMPARE(paper.title, u"COMPROBANTE DE DEUDA"_s);
        QCOMPARE(paper.rows.at(3).label, u"Referencia"_s);
        QVERIFY(paper.notes.contains(u"Pendiente de emision de documento fiscal."_s));
        QCOMPARE(rig.papers(), 0);
        break;
    }
    case Case::CreditWithInvoice: {
        pressCheckoutKey(rig);
        QVERIFY(answerDocument(rig));
        QVERIFY(visibleDialog<SaleResultDialog>(rig, 60'000));
        QTRY_COMPARE(rig.receipts.size(), 1);
        QCOMPARE(rig.receipts.first().rows.at(3).value, u"N° 1521"_s);
        QVERIFY(!noticesOf(rig).contains(u"Venta a crédito de"_s));
        // The copy comes out of the fiscal printer after the invoice, as a non-fiscal paper.
        QTRY_VERIFY2_WITH_TIMEOUT(rig.printer.state().printed.size() == 2, qPrintable(noticesOf(rig)), 90'000);
        QCOMPARE(rig.printer.state().printed.last().what, u"no fiscal"_s);
        break;
    }
    case Case::AboveMaximumPrice: {
        // PMVP $ 3.00: the syrup at $ 4.10 (exempt) is refused before anything prints, with no server to ask.
        rig.temp.db().execute(u"UPDATE products SET pmvp = 3 WHERE id = 'p-jarabe'"_s);
        rig.connectivity.setConnectivityOffline();
        pressCheckoutKey(rig);
        QTRY_VERIFY(noticesOf(rig).contains(u"No se puede cobrar por encima del precio máximo de venta al público"_s));
        QTRY_VERIFY(!screen.checkout().processing());
        QVERIFY(screen.findChildren<DocumentChoiceDialog*>().isEmpty());
        QCOMPARE(rig.papers(), 0);
        QCOMPARE(rig.salePosts(), 0);
        QVERIFY(!screen.store().state().lines.isEmpty());
        break;
    }
    case Case::PrinterOutOfPaper: {
        rig.printer.updateState([](sim::FiscalPrinterState& state) { state.paperOut = true; });
        pressCheckoutKey(rig);
        QVERIFY(answerDocument(rig));
        auto* result = visibleDialog<SaleResultDialog>(rig, 60'000);
        QVERIFY(result);
        QCOMPARE(contingencyAsked.size(), 1);
        QCOMPARE(contingencyAsked.first(), result->result().provisionalNumber);
        QCOMPARE(result->result().fiscalNumber, u"A-00000123"_s);
        QCOMPARE(result->result().controlContingencia, u"00-00004567"_s);
        QCOMPARE(rig.invoicesFor(result->result().provisionalNumber), 0);
        const QJsonObject document = rig.books().sales.first().body[u"emittedDocuments"_s].toArray().first().toObject();
        QCOMPARE(document[u"documentType"_s].toString(), u"factura_contingencia"_s);
        QCOMPARE(document[u"documentNumber"_s].toString(), u"A-00000123"_s);
        QCOMPARE(emissionOf(rig, result->result().clientUuid)->status, u"done"_s);
        QVERIFY(noticesOf(rig).contains(u"No se emitió"_s));
        break;
    }
    case Case::CreditRefusedThenRegistered: {
        // The voucher of a debt comes only once the debt is on record.
        rig.backend.server.http().injectFault("POST", tickets, refusal, 1);
        pressCheckoutKey(rig);
        QVERIFY(answerDocument(rig, u"deferButton"_s));
        QTRY_VERIFY(noticesOf(rig).contains(u"No se pudo registrar la venta. Producto desconocido"_s));
        QTRY_VERIFY(!screen.checkout().processing());
        QVERIFY(rig.receipts.isEmpty());
        QVERIFY(!noticesOf(rig).contains(u"Venta a crédito de"_s));
        pressCheckoutKey(rig);
        QVERIFY(answerDocument(rig, u"deferButton"_s));
        QVERIFY(visibleDialog<SaleResultDialog>(rig));
        QTRY_COMPARE(rig.receipts.size(), 1);
        QCOMPARE(rig.serverSales(), 1);
        break;
    }
    case Case::RejectedAfterPrint: {
        rig.backend.server.http().injectFault("POST", tickets, refusal, 1);
        pressCheckoutKey(rig);
        QVERIFY(answerDocument(rig));
        auto* result = visibleDialog<SaleResultDialog>(rig, 60'000);
        QVERIFY(result);
        QVERIFY(result->result().isPending);
        QVERIFY(noticesOf(rig).contains(u"La factura N° 1521 ya se imprimió, pero el servidor no aceptó la venta"_s));
        QCOMPARE(queued(rig, result->result().clientUuid), 1);
        QCOMPARE(rig.invoicesFor(result->result().provisionalNumber), 1);
        break;
    }
    }
}

// A change sent by mobile payment holds the cart; when the server then refuses the sale, a supervisor's
// PIN lets it go instead of leaving the till stuck with it.
void CheckoutRoadTest::stuckAfterSentChange()
{
    CheckoutRig rig;
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));
    QVERIFY(takeCustomer(rig));
    QVERIFY(payRestInBolivares(rig));
    QVERIFY(screen.checkout().ensureSaleIdentity());
    screen.store().setChangeOut(ChangeOutAttempt { u"vuelto-1"_s, 10 },
        QJsonObject {
            { u"id"_s, u"pv-1"_s }, { u"estado"_s, u"enviado"_s }, { u"referenciaDelBanco"_s, u"884422"_s } });
    auto* clear = screen.payments()->findChild<QPushButton*>(u"clearButton"_s);

    QTest::mouseClick(clear, Qt::LeftButton);
    QTRY_VERIFY(noticesOf(rig).contains(u"Ya salió un vuelto por SiTef: cobre la venta como está."_s));
    QVERIFY(rig.supervisor.asked().isEmpty());

    rig.backend.server.http().injectFault("POST", u"/api/v1/sales/tickets"_s,
        sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Turno cerrado"_s } }), 1);
    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig, u"deferButton"_s));
    QTRY_VERIFY(noticesOf(rig).contains(u"No se pudo registrar la venta. Turno cerrado"_s));
    QTRY_VERIFY(!screen.checkout().processing());
    QVERIFY(screen.checkout().stuckAfterRefusal());
    QCOMPARE(rig.books().sales.size(), qsizetype(0));
    // The change's reference went with the refused sale.
    QVERIFY(!screen.store().state().lines.isEmpty());

    rig.supervisor.cancels();
    QTest::mouseClick(clear, Qt::LeftButton);
    QTRY_COMPARE(rig.supervisor.asked().size(), qsizetype(1));
    QVERIFY(!screen.store().state().lines.isEmpty());

    rig.supervisor.authorizes(u"sup-1"_s, { u"pos.void"_s });
    QTest::mouseClick(clear, Qt::LeftButton);
    QTRY_VERIFY(screen.store().state().lines.isEmpty());
    QCOMPARE(rig.supervisor.asked().size(), qsizetype(2));
    QCOMPARE(rig.supervisor.asked().last().permission, u"pos.void"_s);
    QVERIFY(!screen.store().state().changeOutResult);
    QVERIFY(noticesOf(rig).contains(u"Venta descartada con autorización."_s));
}

// "talmir:register-recovered-sale": the printed sale is registered with its number, without a second paper,
// only when the cart on screen is that sale and is paid.
void CheckoutRoadTest::recoveredSaleComesBack()
{
    CheckoutRig rig;
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    EventBus bus;
    connect(&bus, &EventBus::registerRecoveredSale, &screen, &PosScreen::registerRecoveredSale);
    fiscal::OrphanSale orphan;
    orphan.clientUuid = u"0190f3a2-7c4d-7e21-9b3a-5d6e7f8a9b0c"_s; // time-ordered, as newer tills make them
    orphan.fiscalNumber = u"1600"_s;
    orphan.provisionalNumber = u"7000099"_s;
    orphan.documentType = u"hka_fiscal"_s;
    orphan.methodKey = u"hka_fiscal"_s;
    orphan.emittedAt = u"2026-01-15T13:50:00.000Z"_s;
    orphan.lineas = QList<fiscal::SaleLineRef> { { u" jarabe infantil "_s, 1, 4.10 } };
    const RecoveredSale event { orphan.toJson() };

    emit bus.registerRecoveredSale(event);
    QTRY_VERIFY(noticesOf(rig).contains(u"La factura N° 1600 se imprimió pero el carrito ya no está."_s));
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));
    QVERIFY(takeCustomer(rig));
    // Two units on screen where one was printed: another sale.
    const auto quantity = [&screen] { return findLine(screen.store().state(), u"p-jarabe"_s)->quantity; };
    activateWindow(&screen);
    screen.omnibar()->focusField();
    QTest::keyClick(focusedWidget(), Qt::Key_Plus);
    QTRY_COMPARE(quantity(), 2.0);
    emit bus.registerRecoveredSale(event);
    QTRY_VERIFY(noticesOf(rig).contains(u"El carrito en pantalla no es la venta de la factura N° 1600"_s));
    screen.omnibar()->focusField();
    QTest::keyClick(focusedWidget(), Qt::Key_Minus);
    QTRY_COMPARE(quantity(), 1.0);
    emit bus.registerRecoveredSale(event);
    QTRY_VERIFY(noticesOf(rig).contains(u"Complete el pago para registrar la venta de la factura N° 1600."_s));

    QVERIFY(payRestInBolivares(rig));
    emit bus.registerRecoveredSale(event);
    auto* result = visibleDialog<SaleResultDialog>(rig);
    QVERIFY(result);
    QCOMPARE(result->result().fiscalNumber, u"1600"_s);
    QCOMPARE(result->result().provisionalNumber, u"7000099"_s);
    QVERIFY(noticesOf(rig).contains(u"Venta registrada con la factura N° 1600."_s));
    QVERIFY(screen.findChildren<DocumentChoiceDialog*>().isEmpty());
    QCOMPARE(rig.papers(), 0);
    QCOMPARE(rig.serverSales(), 1);
    QCOMPARE(rig.books().sales.first().idempotencyKey, orphan.clientUuid);
    QCOMPARE(rig.books().sales.first().body[u"emittedDocuments"_s].toArray().first()[u"documentNumber"_s], u"1600"_s);
    QVERIFY(!screen.checkout().recoveredSale());
}

// "Lotes a entregar", first expiry first: from the cart before charging, and from the result once the sale
// is registered (the server does not say, so the checkout's plan shows); the sale takes those very units.
void CheckoutRoadTest::lotsToDeliverFromCartToResult()
{
    CheckoutRig rig;
    auto& db = rig.temp.db();
    db.execute(u"UPDATE inventory_lots SET lot_number = 'CR-1' WHERE id = 'lot-p-crema'"_s);
    insertLot(db, { u"lot-p-crema-0"_s, u"p-crema"_s, kScreenBranch, 1, u"2026-06-30"_s });
    db.execute(u"UPDATE inventory_lots SET lot_number = 'CR-0' WHERE id = 'lot-p-crema-0'"_s);
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"crema"_s, u"p-crema"_s));
    activateWindow(&screen);
    screen.omnibar()->focusField();
    QTest::keyClick(focusedWidget(), Qt::Key_Plus);
    QTRY_COMPARE(findLine(screen.store().state(), u"p-crema"_s)->quantity, 2.0);
    QVERIFY(takeCustomer(rig));
    const QList<LotsToDeliverRow> expected { { u"Crema Nivea 200 ml"_s, u"2"_s, u"CR-0"_s, u"1"_s, u"06/2026"_s },
        { {}, {}, u"CR-1"_s, u"1"_s, u"03/2027"_s } };

    auto* cartButton = screen.findChild<QPushButton*>(u"lotsButton"_s);
    QVERIFY(cartButton && cartButton->isVisible());
    cartButton->setFocus();
    QTest::keyClick(cartButton, Qt::Key_Space);
    auto* lots = visibleDialog<LotsToDeliverDialog>(rig);
    QVERIFY(lots);
    QTRY_COMPARE(lots->rows(), expected);
    QCOMPARE(focusedWidget(), lots->findChild<QPushButton*>(u"closeButton"_s));
    QVERIFY(saveDialogShots(lots, u"lots-to-deliver"_s));
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    QTRY_VERIFY(screen.findChildren<LotsToDeliverDialog*>().isEmpty());

    QVERIFY(payRestInBolivares(rig));
    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig, u"deferButton"_s));
    auto* result = visibleDialog<SaleResultDialog>(rig);
    QVERIFY(result);
    QVERIFY(result->result().entregasDeLaCopia.has_value());
    auto* resultButton = result->findChild<QPushButton*>(u"lotsButton"_s);
    QVERIFY(resultButton && resultButton->isVisible());
    QVERIFY(saveDialogShots(result, u"sale-result-lots"_s));
    QCOMPARE(focusedWidget(), result->findChild<QPushButton*>(u"continueButton"_s));
    QTest::keyClick(focusedWidget(), Qt::Key_Tab);
    QTRY_COMPARE(focusedWidget(), resultButton);
    QTest::keyClick(resultButton, Qt::Key_Space);
    lots = visibleDialog<LotsToDeliverDialog>(rig);
    QVERIFY(lots);
    QTRY_COMPARE(lots->rows(), expected);
    QTest::keyClick(focusedWidget(), Qt::Key_Escape);
    QTRY_VERIFY(result->findChildren<LotsToDeliverDialog*>().isEmpty());
    const auto units = [&db](const char* lot) {
        return db
            .select(u"SELECT quantity_available AS v FROM inventory_lots WHERE id = ?"_s, { QString::fromLatin1(lot) })
            .first()
            .value(u"v"_s)
            .toDouble();
    };
    QCOMPARE(units("lot-p-crema-0"), 0.0);
    QCOMPARE(units("lot-p-crema"), 3.0);
}

// The till stopped after the sale was registered and before its invoice's journal was settled: the
// recovery hands the printed sale back and the checkout registers it again under the same client UUID.
// The server keeps one sale, and the local lots give up their units once, whether the second try reaches
// the server or is queued.
void CheckoutRoadTest::recoveredSaleTakesItsStockOnce_data()
{
    QTest::addColumn<bool>("offline");
    QTest::newRow("registered again online") << false;
    QTest::newRow("queued on the second try") << true;
}

void CheckoutRoadTest::recoveredSaleTakesItsStockOnce()
{
    QFETCH(bool, offline);
    CheckoutRig rig;
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    EventBus bus;
    connect(&bus, &EventBus::registerRecoveredSale, &screen, &PosScreen::registerRecoveredSale);
    const auto lotUnits = [&rig] {
        return rig.temp.db()
            .select(u"SELECT quantity_available AS v FROM inventory_lots WHERE id = 'lot-p-jarabe'"_s)
            .first()
            .value(u"v"_s)
            .toDouble();
    };
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));
    QVERIFY(takeCustomer(rig));
    QVERIFY(payRestInBolivares(rig));
    const auto identity = screen.checkout().ensureSaleIdentity();
    QVERIFY(identity);

    // The first registration, as the checkout made it with invoice 1600 before the stop.
    fiscal::EmittedDocument invoice;
    invoice.documentNumber = u"1600"_s;
    invoice.documentType = u"hka_fiscal"_s;
    invoice.methodKey = u"hka_fiscal"_s;
    invoice.emittedAt = u"2026-01-15T13:50:00.000Z"_s;
    invoice.status = u"emitted"_s;
    SaleRecordInput record;
    record.identity = *identity;
    record.cashierUserId = u"u-1"_s;
    record.cashSessionId = rig.sessionId;
    record.terminalId = u"T1"_s;
    record.branchId = kScreenBranch;
    record.customer = screen.store().state().customer;
    record.rate = SaleRate { 36.5, false, u"2026-01-15"_s, false };
    record.totals = screen.store().totals();
    record.lines = screen.store().state().lines;
    record.payments = screen.store().state().payments;
    record.emittedDocuments = QJsonArray { invoice.toJson() };
    record.now = rig.clock.now();
    QVERIFY(await(screen.checkout().registration().mutateAsync(buildSaleTicketPayload(record))).online);
    QCOMPARE(lotUnits(), 1.0);

    fiscal::OrphanSale orphan;
    orphan.clientUuid = identity->clientUuid;
    orphan.fiscalNumber = u"1600"_s;
    orphan.provisionalNumber = identity->provisionalNumber;
    orphan.documentType = u"hka_fiscal"_s;
    orphan.methodKey = u"hka_fiscal"_s;
    orphan.emittedAt = invoice.emittedAt;
    orphan.lineas = QList<fiscal::SaleLineRef> { { u"Jarabe Infantil"_s, 1, 4.10 } };
    if (offline) {
        rig.offline();
        rig.connectivity.setConnectivityOffline();
    }
    emit bus.registerRecoveredSale(RecoveredSale { orphan.toJson() });
    auto* result = visibleDialog<SaleResultDialog>(rig);
    QVERIFY(result);
    QCOMPARE(result->result().fiscalNumber, u"1600"_s);
    QCOMPARE(result->result().isPending, offline);
    QCOMPARE(rig.papers(), 0);
    QCOMPARE(rig.serverSales(), 1);
    QCOMPARE(lotUnits(), 1.0);
    QCOMPARE(queued(rig, identity->clientUuid), offline ? 1 : 0);
}

// A charged card leaves the sale only when the terminal voids it; one whose reference or amount was lost
// still opens the void, and stays when the void cannot be asked.
void CheckoutRoadTest::cardPaymentLeavesOnlyByItsVoid()
{
    CheckoutRig rig;
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"crema"_s, u"p-crema"_s));
    QVERIFY(takeCustomer(rig));
    const QString chargeId = payByCard(rig, 100);
    QVERIFY(!chargeId.isEmpty());
    const qint64 paymentId = screen.store().state().payments.first().id;

    emit screen.payments()->removePaymentRequested(paymentId);
    auto* dialog = visibleDialog<payments::CardVoidDialog>(rig);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"voidButton"_s), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().payments.isEmpty(), 30'000);
    QVERIFY(noticesOf(rig).contains(u"Cobro anulado en el punto de venta."_s));
    QCOMPARE(firstValue(rig, u"SELECT status AS v FROM terminal_charges WHERE id = ?"_s, { chargeId }), u"voided"_s);

    // A charge whose reference and exact amount were lost.
    PaymentSubmission lost;
    lost.method = u"TDD"_s;
    lost.amountUsd = 1;
    lost.details = u"Débito"_s;
    lost.extra.posTerminalCode = u"TDD"_s;
    lost.extra.terminalChargeId = u"charge-lost"_s;
    QVERIFY(submitThrough(rig, Qt::Key_4, lost));
    const qint64 lostId = screen.store().state().payments.first().id;
    emit screen.payments()->removePaymentRequested(lostId);
    dialog = visibleDialog<payments::CardVoidDialog>(rig);
    QVERIFY(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"voidButton"_s), Qt::LeftButton);
    QTRY_VERIFY(noticesOf(rig).contains(u"No se guardó el monto exacto de este cobro."_s));
    QCOMPARE(screen.store().state().payments.size(), 1);
}

// The payment column with the payments subsystem's own entry: $ 5 counted as a bill whose serial is typed in
// the cash form, a debit card charged from the card form through the terminal (under the sale's provisional
// number), the rest in Bs; F2 registers it with the bill and the charge settled to the sale.
void CheckoutRoadTest::saleThroughTheRealPaymentColumn()
{
    CheckoutRig rig;
    // The branch's card terminal, served by the pinpad the back office enabled.
    withCardTerminal(rig, uR"({"proveedor":{"clave":"sitef","nombre":"SiTef"},"servicios":["pinpad"]})"_s);

    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));
    QVERIFY(takeProduct(rig, u"crema"_s, u"p-crema"_s));
    QVERIFY(takeCustomer(rig));

    // "1": the bills form; Space taps the $ 5 bill, its serial is typed and Enter records the line.
    QDialog* cash = openMethodEntry(rig, Qt::Key_1);
    QVERIFY(cash);
    auto* five = cash->findChild<QPushButton*>(u"bill_5"_s);
    QVERIFY(five);
    five->setFocus();
    QTest::keyClick(five, Qt::Key_Space);
    QLineEdit* serial = nullptr;
    QTRY_VERIFY((serial = cash->findChild<QLineEdit*>(u"serialField"_s)));
    serial->setFocus();
    QTest::keyClicks(serial, u"AB 1234 5678"_s);
    QTest::keyClick(serial, Qt::Key_Return);
    QTRY_COMPARE(screen.store().state().payments.size(), 1);
    QCOMPARE(screen.store().state().payments.first().bills.size(), 1);

    // "4": the card form charges through the terminal; Enter in the amount opens the charge, Enter charges.
    QDialog* card = openMethodEntry(rig, Qt::Key_4);
    QVERIFY(card);
    auto* amount = card->findChild<QLineEdit*>(u"chargeAmountField"_s);
    QVERIFY(amount && amount->isVisible());
    QCOMPARE(focusedWidget(), amount);
    amount->selectAll();
    QTest::keyClicks(amount, u"100"_s);
    QTest::keyClick(amount, Qt::Key_Return);
    auto* charge = visibleDialog<payments::CardChargeDialog>(rig);
    QVERIFY(charge);
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(screen.store().state().payments.size(), 2, 30'000);
    const payments::PaymentLine cardLine = screen.store().state().payments.at(1);
    QCOMPARE(cardLine.method, u"TDD"_s);
    QVERIFY(!cardLine.terminalChargeId.isEmpty());
    QCOMPARE(cardLine.posTerminalCode, u"PV1"_s);
    // The charge drew the sale's identity: the terminal's journal row carries its provisional number.
    const auto identity = screen.store().state().saleIdentity;
    QVERIFY(identity);
    QCOMPARE(firstValue(rig, u"SELECT provisional_number AS v FROM terminal_charges WHERE id = ?"_s,
                 { cardLine.terminalChargeId }),
        identity->provisionalNumber);

    QVERIFY(payRestInBolivares(rig));
    QCOMPARE(screen.store().state().payments.size(), 3);
    rig.notices.dismissAll();
    screen.resize(1280, 800);
    QTest::qWait(50);
    QVERIFY(!saveScreenshot(screen, u"pos-screen-payment-column"_s, 1280, 800).isEmpty());
    QVERIFY(!saveScreenshot(screen, u"pos-screen-payment-column"_s, 1440, 900).isEmpty());
    screen.resize(1280, 800);

    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig));
    auto* result = visibleDialog<SaleResultDialog>(rig, 60'000);
    QVERIFY(result);
    QCOMPARE(rig.invoicesFor(identity->provisionalNumber), 1);
    QCOMPARE(rig.serverSales(), 1);
    QCOMPARE(rig.books().sales.first().idempotencyKey, identity->clientUuid);
    QCOMPARE(firstValue(rig, u"SELECT status AS v FROM terminal_charges WHERE id = ?"_s, { cardLine.terminalChargeId }),
        u"settled"_s);
    QCOMPARE(
        firstValue(rig, u"SELECT client_uuid AS v FROM terminal_charges WHERE id = ?"_s, { cardLine.terminalChargeId }),
        identity->clientUuid);
    QCOMPARE(firstValue(rig, u"SELECT serial AS v FROM cash_bills WHERE client_uuid = ? AND denomination = 5"_s,
                 { identity->clientUuid }),
        u"AB 1234 5678"_s);
}

// A sale made from a loaded quote carries it and registers its use once: the next load finds that sale,
// so the quote is no longer honoured.
void CheckoutRoadTest::quoteIsHonouredOnce()
{
    CheckoutRig rig;
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeCustomer(rig));
    const documents::Quote quote = loadAtamelQuote(screen, u"q-0042"_s, u"COT-2026-000042"_s, 2.5);
    screen.scan(u"7590000000011"_s);
    QTRY_VERIFY(screen.quote()->quoteReferenceForSale().has_value());
    QVERIFY(payRestInBolivares(rig));

    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig));
    QVERIFY(visibleDialog<SaleResultDialog>(rig, 60'000));
    QCOMPARE(rig.serverSales(), 1);
    const auto& posted = rig.books().sales.first();
    QCOMPARE(posted.body.value(u"quoteId"_s).toString(), quote.id);
    const auto use = data::buscarUsoLocalDeCotizacion(rig.temp.db(), { quote.id }, {});
    QVERIFY(use);
    QCOMPARE(use->saleClientUuid, posted.idempotencyKey);
    // Registered online: the use names the server's ticket number, not the provisional one.
    QCOMPARE(use->saleNumber, QString::number(rig.books().lastTicketNumber));
    // Loading it again finds that sale: it enters at list prices, without the quote's reference.
    const auto usedIn = await(documents::findQuoteUse({ rig.temp.db(), rig.backend.client, rig.clock }, quote, {}));
    QCOMPARE(usedIn, std::optional<QString>(use->saleNumber));
    QTRY_VERIFY(screen.store().state().lines.isEmpty());
    await(screen.quote()->loadQuoteIntoSale(documents::LoadedQuote { quote, usedIn }));
    QVERIFY(!screen.quote()->quoteReferenceForSale());
}

// The server's list price rose between the quote and F2: the re-check keeps the quoted price as the
// quote's own discount and says so; nothing prints until F2 again, and the sale goes at the quoted price.
void CheckoutRoadTest::quotedPriceHoldsAtTheRecheck()
{
    CheckoutRig rig;
    double listPrice = 3.0;
    rig.backend.server.route(
        "POST", u"/v1/prices/resolver-varios"_s, sim::Access::UserOrTerminal, [&listPrice](sim::RequestContext&) {
            return sim::HttpResponse::json(QJsonObject { { u"precios"_s,
                QJsonArray { QJsonObject { { u"productId"_s, u"p-atamel"_s }, { u"priceUsd"_s, listPrice } } } } });
        });
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeCustomer(rig));
    const documents::Quote quote = loadAtamelQuote(screen, u"q-0043"_s, u"COT-2026-000043"_s, 2.0);
    screen.scan(u"7590000000011"_s);
    QTRY_VERIFY(screen.quote()->quoteReferenceForSale().has_value());
    const auto net = [&screen] {
        const PosLine* line = findLine(screen.store().state(), u"p-atamel"_s);
        return line ? std::floor(line->unitPrice * (1 - line->discount) * 10000 + 0.5) / 10000 : -1.0;
    };
    QCOMPARE(net(), 2.0);
    QVERIFY(payRestInBolivares(rig));

    pressCheckoutKey(rig);
    QTRY_VERIFY(
        noticesOf(rig).contains(u"Atamel 500 mg: cambió el precio de lista; se mantiene el de la cotización."_s));
    QTRY_VERIFY(!screen.checkout().processing());
    QVERIFY(!noticesOf(rig).contains(u"Cambió el precio antes de imprimir"_s));
    QVERIFY(screen.findChildren<DocumentChoiceDialog*>().isEmpty());
    QCOMPARE(rig.papers(), 0);
    const PosLine* line = findLine(screen.store().state(), u"p-atamel"_s);
    QVERIFY(line);
    QCOMPARE(line->unitPrice, 3.0);
    QCOMPARE(line->discountReason, u"Precio cotizado en COT-2026-000043"_s);
    QCOMPARE(net(), 2.0);

    // The cart already holds the list price: F2 goes on, at the quoted price.
    QTRY_VERIFY(screen.store().isPayable());
    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig));
    QVERIFY(visibleDialog<SaleResultDialog>(rig, 60'000));
    QCOMPARE(rig.serverSales(), 1);
    const QJsonObject sold = rig.books().sales.first().body.value(u"items"_s).toArray().first().toObject();
    QCOMPARE(sold.value(u"unitPriceUsd"_s).toDouble(), 3.0);
    QCOMPARE(sold.value(u"discountPercent"_s).toDouble(), 33.3333);
    QCOMPARE(rig.books().sales.first().body.value(u"quoteId"_s).toString(), quote.id);
}

// A customer with $ 3.00 of store credit on the server and $ 1.00 of it used by a sale still in the queue:
// the column shows $ 2.00 available, "Crédito a favor" offers those $ 2.00 and takes no more, and the sale
// goes up with them.
void CheckoutRoadTest::storeCreditPaysUpToItsBalance()
{
    CheckoutRig rig;
    auto rows = PosScreenFixture::methods();
    data::PaymentMethodRow storeCredit;
    storeCredit.id = u"pm-CREDITO_FAVOR"_s;
    storeCredit.code = u"CREDITO_FAVOR"_s;
    storeCredit.label = u"Crédito a favor"_s;
    storeCredit.currency = u"USD"_s;
    storeCredit.kind = u"credito"_s;
    storeCredit.sortOrder = 4;
    rows << storeCredit;
    data::replaceLocalPaymentMethods(rig.temp.db(), rows);
    PaymentEntrySetup setup;
    setup.panel.notices = &rig.notices;
    setup.panel.storage = &rig.storage;
    setup.cashSessionId = rig.cashSessionId;
    rig.payments = paymentEntryWidgets(rig.theme, setup);
    rig.backend.server.route("GET", u"/v1/store-credit/balance"_s, sim::Access::UserOrTerminal,
        [id = rig.customerId](sim::RequestContext& context) {
            const double balance = context.request.queryValue(u"customerId"_s) == id ? 3.0 : 0.0;
            return sim::HttpResponse::json(QJsonObject { { u"balanceUsd"_s, balance } });
        });
    data::NewPendingTicket queuedSale;
    queuedSale.clientUuid = u"7d0c55b4-1f7e-4a59-9c11-2f2b8a1e0a01"_s;
    queuedSale.terminalId = u"T1"_s;
    queuedSale.branchId = kScreenBranch;
    queuedSale.customerId = rig.customerId;
    queuedSale.payload = QJsonObject { { u"customerId"_s, rig.customerId },
        { u"payments"_s,
            QJsonArray { QJsonObject { { u"paymentMethod"_s, u"CREDITO_FAVOR"_s }, { u"amountUsd"_s, 1.0 } } } } };
    data::enqueuePendingTicket(rig.temp.db(), queuedSale);

    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));
    QVERIFY(takeCustomer(rig));
    auto* banner = screen.payments()->findChild<QLabel*>(u"storeCredit"_s);
    QVERIFY(banner);
    QTRY_VERIFY(banner->isVisible());
    QVERIFY2(banner->text().contains(formatUsd(2.0)), qPrintable(banner->text()));

    // "4": the store credit, offered up to what is left of it.
    QDialog* entry = openMethodEntry(rig, Qt::Key_4);
    QVERIFY(entry);
    auto* caption = entry->findChild<QLabel*>(u"creditCaption"_s);
    QVERIFY(caption);
    QCOMPARE(caption->text(), u"Canje contra el saldo del cliente: disponible %1."_s.arg(formatUsd(2.0)));
    auto* amount = qobject_cast<QLineEdit*>(focusedWidget());
    QVERIFY(amount);
    QCOMPARE(amount->objectName(), u"amountField"_s);
    QCOMPARE(amount->text().replace(u',', u'.').toDouble(), 2.0);
    QTest::keyClick(amount, Qt::Key_Return);
    QTRY_COMPARE(screen.store().state().payments.size(), qsizetype(1));
    QCOMPARE(screen.store().state().payments.first().method, u"CREDITO_FAVOR"_s);
    QCOMPARE(screen.store().state().payments.first().amountUSD, 2.0);
    QTRY_VERIFY(!entry->isVisible());

    // Nothing is left: another cent of it is refused.
    entry = openMethodEntry(rig, Qt::Key_4);
    QVERIFY(entry);
    amount = entry->findChild<QLineEdit*>(u"amountField"_s);
    QVERIFY(amount);
    amount->clear();
    QTest::keyClicks(amount, u"0.50"_s);
    QTest::keyClick(amount, Qt::Key_Return);
    QTest::qWait(50);
    QCOMPARE(screen.store().state().payments.size(), qsizetype(1));
    QTest::keyClick(entry, Qt::Key_Escape);
    QTRY_VERIFY(!entry->isVisible());
    if (!qEnvironmentVariableIsEmpty("TALMIR_SHOTS_DIR")) {
        QVERIFY(!saveScreenshot(screen, u"pos-screen-store-credit"_s, 1280, 800).isEmpty());
        QVERIFY(!saveScreenshot(screen, u"pos-screen-store-credit"_s, 1440, 900).isEmpty());
        screen.resize(1280, 800);
    }

    QVERIFY(payRestInBolivares(rig));
    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig, u"deferButton"_s));
    QVERIFY(visibleDialog<SaleResultDialog>(rig));
    QCOMPARE(rig.serverSales(), 1);
    const QJsonArray paid = rig.books().sales.first().body.value(u"payments"_s).toArray();
    QCOMPARE(paid.first().toObject().value(u"paymentMethod"_s).toString(), u"CREDITO_FAVOR"_s);
    QCOMPARE(paid.first().toObject().value(u"amountUsd"_s).toDouble(), 2.0);
}

// The Bs change sent by mobile payment from the change panel's form: the first send is made by the server
// but its answer comes too late, so nothing prints and the cart stays; F2 again asks under the same attempt, the
// server answers with the change it already made, and the sale goes on: one change, one invoice, one sale.
void CheckoutRoadTest::changeByMobilePaymentGoesOnce()
{
    CheckoutRig rig;
    MobileChangeRig change(rig, std::chrono::milliseconds(800));
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));
    QVERIFY(takeCustomer(rig));
    QVERIFY(payUsdBills(rig, { { 20, u"CD 0000 0001"_s } }));

    // The rest of the change by mobile payment, to the customer's phone and bank.
    auto* mobile = screen.findChild<QRadioButton*>(u"changeRest_PAGO_MOVIL"_s);
    QVERIFY(mobile);
    QTRY_VERIFY(mobile->isVisible());
    mobile->setFocus();
    QTest::keyClick(mobile, Qt::Key_Space);
    auto* form = screen.findChild<payments::VueltoPagoMovilForm*>();
    QVERIFY(form);
    QTRY_VERIFY(form->isVisible());
    auto* phone = form->findChild<QLineEdit*>(u"vueltoPhoneField"_s);
    QVERIFY(phone);
    phone->setFocus();
    QTest::keyClicks(phone, u"04141234567"_s);
    auto* bank = form->findChild<QComboBox*>(u"vueltoBankField"_s);
    QVERIFY(bank);
    bank->setFocus();
    QTest::keyClick(bank, Qt::Key_Down);
    QTRY_VERIFY(screen.payments()->state().change && screen.payments()->state().change->vueltoProveedor
        && !screen.payments()->state().change->vueltoProveedor->banco.isEmpty());
    // F2 waits, as its button does, for the server's connection to be tried.
    QTRY_COMPARE(screen.payments()->state().change->vueltoProveedor->conexion, u"lista"_s);
    // The document follows the cart's customer, as the provider takes it.
    QCOMPARE(screen.payments()->state().change->vueltoProveedor->documento, u"V12345678"_s);
    const double montoBs = screen.payments()->state().change->plan.bsRemainderExact;
    QVERIFY(montoBs > 0);

    // The server makes the change and the answer is lost: the checkout stops before printing.
    const QString vueltos = u"/api/v1/payment-validations/vueltos"_s;
    rig.backend.server.http().injectFault("POST", vueltos, sim::Fault::lateAnswer(std::chrono::seconds(3)), 1);
    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig));
    QTRY_VERIFY2_WITH_TIMEOUT(
        noticesOf(rig).contains(payments::VUELTO_SIN_RESPUESTA), qPrintable(noticesOf(rig)), 30'000);
    QTRY_VERIFY(!screen.checkout().processing());
    const auto identity = screen.store().state().saleIdentity;
    QVERIFY(identity);
    QCOMPARE(rig.invoicesFor(identity->provisionalNumber), 0);
    QCOMPARE(rig.serverSales(), 0);
    QCOMPARE(sim::paymentDesk(rig.backend.server.tenant()).changes.size(), 1);

    // F2 again: the same attempt, answered with the change already made; the sale goes on.
    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig));
    QVERIFY(visibleDialog<SaleResultDialog>(rig, 60'000));
    const auto sends = rig.backend.server.http().requests("POST", vueltos);
    QCOMPARE(sends.size(), 2);
    QCOMPARE(sends.at(0).request.json().toObject().value(u"clientUuid"_s).toString(),
        sends.at(1).request.json().toObject().value(u"clientUuid"_s).toString());
    QCOMPARE(change.attempts, 1);
    QCOMPARE(sim::paymentDesk(rig.backend.server.tenant()).changes.size(), 1);
    QCOMPARE(
        sends.at(1).request.json().toObject().value(u"referenciaDeVenta"_s).toString(), identity->provisionalNumber);
    QCOMPARE(rig.invoicesFor(identity->provisionalNumber), 1);
    QCOMPARE(rig.serverSales(), 1);
    // The journal let the change go: nothing is left waiting for another send.
    QVERIFY(!change.changeOut.intentoPendiente());
}

QTEST_MAIN(CheckoutRoadTest)
#include "test_checkout_road.moc"
