#include "checkout_screen_keys.h"
#include "core_await.h"
#include "returns_fixtures.h"
#include "screenshots.h"

#include "cash/cash_bill_entries.h"
#include "data/banknotes_repository.h"
#include "data/sync_marks_repository.h"
#include "data/terminal_charges_repository.h"
#include "documents/returns.h"
#include "payments/card_charges.h"
#include "pos/gui/card_refund_list.h"
#include "pos/gui/cart_table.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/payment_entry_forms.h"
#include "pos/gui/payment_panel.h"
#include "pos/gui/return_dialogs.h"
#include "pos/gui/return_mode_controller.h"
#include "pos/gui/totals_panel.h"
#include "pos/pos_store.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cmath>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

void typeInOmnibar(CheckoutRig& rig, const QString& text)
{
    QVERIFY(searchFor(rig, text));
    QTest::keyClick(rig.screen().omnibar()->field(), Qt::Key_Return);
}

// The cached sale "venta-srv-1" of this terminal and branch, which the omnibar's "#123" finds.
void cacheTheSale(CheckoutRig& rig)
{
    CachedSale sale;
    sale.terminalId = u"T1"_s;
    sale.branchId = kScreenBranch;
    cacheSale(rig.temp.db(), rig.clock, sale);
}

// The screen shown and activated, and the cached sale's return started from the omnibar ("#123").
bool enterReturnMode(CheckoutRig& rig)
{
    auto& screen = rig.screen();
    if (!showSalesScreen(rig))
        return false;
    typeInOmnibar(rig, u"#123"_s);
    return QTest::qWaitFor([&screen] { return screen.store().state().returnMode.active; }, 20'000);
}

// F2 on a return, and its reason: the goods go back on sale, for the second reason of the list.
bool giveBackOnSale(CheckoutRig& rig)
{
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    auto* reason = visibleDialog<ReturnReasonDialog>(rig);
    if (!reason) {
        for (const auto& notice : rig.notices.all())
            qWarning() << notice.text;
        return false;
    }
    QTest::keyClick(reason->findChild<QRadioButton*>(u"backOnSaleButton"_s), Qt::Key_Space);
    auto* reasons = reason->findChild<QComboBox*>(u"reasonBox"_s);
    reasons->setFocus();
    QTest::keyClick(reasons, Qt::Key_Down);
    QTest::keyClick(reason, Qt::Key_Return);
    return true;
}

int creditNotes(CheckoutRig& rig)
{
    int notes = 0;
    for (const auto& paper : rig.printer.state().printed)
        notes += paper.what == u"nota de credito"_s ? 1 : 0;
    return notes;
}

// A card charge of the cached sale (provisional number "TA1-77") on the simulated terminal, settled with
// the sale as the checkout leaves it.
QString settledCharge(CheckoutRig& rig, double amountBs)
{
    payments::CardChargeInput input;
    input.provider = u"sitef"_s;
    input.amountBs = amountBs;
    input.cardType = u"debito"_s;
    input.accountType = u"corriente"_s;
    input.customerDoc = u"V-12345678"_s;
    input.invoiceNumber = u"TA1-77"_s;
    input.methodCode = u"TDD"_s;
    const auto charged = await(payments::chargeCard(*rig.cards, input));
    if (!charged.result.approved)
        return {};
    data::settleTerminalCharges(rig.temp.db(), rig.clock, { charged.chargeId }, u"venta-srv-1"_s);
    return charged.chargeId;
}

QVariant chargeColumn(CheckoutRig& rig, const QString& id, const QString& column)
{
    const auto rows = rig.temp.db().select(u"SELECT %1 AS v FROM terminal_charges WHERE id = ?"_s.arg(column), { id });
    return rows.isEmpty() ? QVariant() : rows.first().value(u"v"_s);
}

int agentVoids(CheckoutRig& rig)
{
    int voids = 0;
    for (const auto& charge : rig.agent.state().openBatch(u"platco"_s).charges)
        voids += charge.voided ? 1 : 0;
    return voids;
}

} // namespace

class TestReturnRoad : public QObject
{
    Q_OBJECT

private slots:
    // "#123" in the omnibar, the supervisor's PIN, one unit back, F2, the reason by keyboard: one credit
    // note, the return on the server, the screen back to selling.
    void returnFromTheOmnibar()
    {
        if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS"))
            useTillLook();
        CheckoutRig rig;
        cacheTheSale(rig);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });

        auto& screen = rig.screen();
        QVERIFY(showSalesScreen(rig));
        Omnibar* omnibar = screen.omnibar();
        omnibar->focusField();
        QTest::keyClicks(omnibar->field(), u"#123"_s);
        QTRY_VERIFY(omnibar->isListOpen());
        QTest::keyClick(omnibar->field(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().returnMode.active, 20'000);
        QCOMPARE(rig.supervisor.asked().first().permission, u"pos.return"_s);
        QCOMPARE(screen.store().state().lines.size(), 2);
        QCOMPARE(screen.store().state().returnMode.invoiceId, u"venta-srv-1"_s);
        // The return is worked out at the sale's rate, not the day's.
        QTRY_COMPARE(screen.payments()->state().input.rate.value_or(0), 40.0);
        // Refunds only in the ways the sale allows: it was paid in dollars and by mobile payment.
        QCOMPARE(screen.payments()->state().allowedRefundMethods,
            (QStringList { u"EFECTIVO_USD"_s, u"ZELLE"_s, u"EFECTIVO_BS"_s, u"PAGO_MOVIL"_s, u"CREDITO_FAVOR"_s }));
        QVERIFY(screen.payments()->state().refundCustomerRegistered);
        if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS")) {
            saveScreenshot(screen, u"return-mode"_s, 1280);
            saveScreenshot(screen, u"return-mode"_s, 1440);
        }

        screen.store().dispatch(act::SetQty { u"prod-2"_s, 1 });
        QVERIFY(giveBackOnSale(rig));

        auto* result = visibleDialog<ReturnResultDialog>(rig, 60'000);
        QVERIFY(result);
        QCOMPARE(creditNotes(rig), 1);
        QCOMPARE(rig.books().returns.size(), 1);
        QCOMPARE(rig.books().returns.first().body.value(u"items"_s).toArray().size(), 1);
        QVERIFY(!screen.store().state().returnMode.active);
        QCOMPARE(result->findChild<QLabel*>(u"refundMethods"_s)->text(), u"Reintegrado con: Pago Móvil"_s);
        QTRY_COMPARE(screen.payments()->state().input.rate.value_or(0), 36.5);
        QTest::keyClick(result, Qt::Key_Return);
        QTRY_VERIFY(!result->isVisible());
    }

    // The till stops in the middle of a return: the next start is still in return mode with the units set,
    // and F2 finishes that return. Without the till's copy of the sale it says so and leaves return mode.
    void returnResumesAfterRestart()
    {
        CheckoutRig rig;
        cacheTheSale(rig);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        {
            auto& screen = rig.screen();
            QVERIFY(enterReturnMode(rig));
            screen.store().dispatch(act::SetQty { u"prod-2"_s, 1 });
        }
        rig.closeScreen();

        auto& screen = rig.screen();
        QVERIFY(showSalesScreen(rig));
        QVERIFY(screen.store().state().returnMode.active);
        auto* controller = screen.findChild<ReturnModeController*>();
        QVERIFY(controller && controller->loaded());
        QCOMPARE(controller->loaded()->context.ticketId, u"venta-srv-1"_s);
        QCOMPARE(screen.store().state().lines.at(1).quantity, 1.0);

        QVERIFY(giveBackOnSale(rig));
        auto* result = visibleDialog<ReturnResultDialog>(rig, 60'000);
        QVERIFY(result);
        QCOMPARE(creditNotes(rig), 1);
        QCOMPARE(rig.books().returns.size(), 1);
        const QJsonArray items = rig.books().returns.first().body.value(u"items"_s).toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().toObject().value(u"productId"_s).toString(), u"prod-2"_s);
        QTest::keyClick(result, Qt::Key_Return);

        // Stopped after that return was registered but before the screen left it (the note's mark still
        // there): the next start knows the return is done and prints nothing.
        const auto& registered = rig.books().returns.first();
        HeldCreditNote left;
        left.ticketId = u"venta-srv-1"_s;
        left.devolucionUuid = registered.idempotencyKey;
        left.emittedNote = registered.body.value(u"emittedNote"_s).toObject();
        data::guardarMarca(rig.temp.db(), rig.clock, documents::creditNotePrintedKey(u"venta-srv-1"_s),
            QString::fromUtf8(QJsonDocument(left.toJson()).toJson()));
        screen.store().dispatch(
            act::BeginReturn { LocalInvoice { u"venta-srv-1"_s, {}, { PosLine { .productId = u"prod-2"_s } } } });
        rig.closeScreen();
        auto& third = rig.screen();
        QVERIFY(!third.store().state().returnMode.active);
        QVERIFY(rig.noticeTexts().contains(u"La devolución en curso ya se había registrado antes de reiniciar (nota de "
                                           "crédito N° %1). No se emitió otra nota de crédito."_s.arg(
                                               left.emittedNote.value(u"documentNumber"_s).toString())));
        QCOMPARE(creditNotes(rig), 1);
        QCOMPARE(rig.books().returns.size(), 1);

        // A return whose sale the till no longer holds cannot be rebuilt.
        third.store().dispatch(
            act::BeginReturn { LocalInvoice { u"venta-desconocida"_s, {}, { PosLine { .productId = u"prod-2"_s } } } });
        QVERIFY(third.store().state().returnMode.active);
        rig.closeScreen();
        auto& again = rig.screen();
        QVERIFY(!again.store().state().returnMode.active);
        QVERIFY(rig.noticeTexts().contains(u"La devolución quedó a medias tras reiniciar y no se pudo recuperar. "
                                           "Vuelva a iniciarla desde el número de la factura."_s));
    }

    // Store credit: the voucher the customer takes goes to the receipt printer from its dialog.
    void storeCreditVoucherOnTheReceiptPrinter()
    {
        CheckoutRig rig;
        cacheTheSale(rig);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        auto& screen = rig.screen();
        QVERIFY(enterReturnMode(rig));
        screen.store().dispatch(act::SetQty { u"prod-2"_s, 1 });
        auto* controller = screen.findChild<ReturnModeController*>();
        QVERIFY(controller);
        payments::PaymentLine credit;
        credit.method = u"CREDITO_FAVOR"_s;
        QList<ReturnLine> back = controller->loaded()->lines;
        back[1].quantity = 1;
        credit.amountUSD = controller->registration().totalToGiveBackUsd(back);
        screen.store().dispatch(act::AddPayment { credit });

        QVERIFY(giveBackOnSale(rig));
        auto* result = visibleDialog<ReturnResultDialog>(rig, 60'000);
        QVERIFY(result);
        QTest::keyClick(result, Qt::Key_Return);
        auto* voucher = visibleDialog<StoreCreditIssuedDialog>(rig);
        QVERIFY(voucher);
        QTest::mouseClick(voucher->findChild<QPushButton*>(u"printButton"_s), Qt::LeftButton);
        QTRY_COMPARE(rig.receipts.size(), 1);
        QCOMPARE(rig.receipts.first().title, u"CREDITO A FAVOR"_s);
        QCOMPARE(rig.receipts.first().rows.first().value, u"María González"_s);
        QTRY_VERIFY(rig.noticeTexts().contains(u"Comprobante enviado a la ticketera."_s));
    }

    // A dollar refund names the bill the cashier hands back: that bill leaves the drawer, under the return.
    void dollarsGivenBackByTheirSerial()
    {
        if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS"))
            useTillLook();
        CheckoutRig rig;
        cacheTheSale(rig);
        cash::SaleBills earlier;
        earlier.bills = { { 10, u"A1"_s }, { 10, u"B2"_s } };
        earlier.cashSessionId = rig.sessionId;
        earlier.clientUuid = u"venta-anterior"_s;
        data::recordCashBills(rig.temp.db(), cash::billsFromSale(earlier));
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        PaymentEntrySetup setup;
        setup.panel.notices = &rig.notices;
        setup.panel.storage = &rig.storage;
        setup.cashSessionId = rig.cashSessionId;
        rig.payments = paymentEntryWidgets(rig.theme, setup);

        auto& screen = rig.screen();
        QVERIFY(enterReturnMode(rig));
        screen.store().dispatch(act::SetQty { u"prod-1"_s, 1 });

        // The dollars: a $10 tapped, then "Identificar" and the bill "B2" marked in the list.
        screen.payments()->selectMethod(u"EFECTIVO_USD"_s);
        QTRY_VERIFY(screen.payments()->entryDialog() && screen.payments()->entryDialog()->isVisible());
        QDialog* entry = screen.payments()->entryDialog();
        QVERIFY(activateWindow(entry));
        auto* ten = entry->findChild<QPushButton*>(u"bill_10"_s);
        QVERIFY(ten && ten->isEnabled());
        QTest::mouseClick(ten, Qt::LeftButton);
        auto* identify = entry->findChild<QPushButton*>(u"billPickerButton"_s);
        QTRY_VERIFY(identify && identify->isVisible());
        QTest::mouseClick(identify, Qt::LeftButton);
        QDialog* chooser = nullptr;
        QTRY_VERIFY((chooser = entry->findChild<QDialog*>(u"billChooserDialog"_s)) && chooser->isVisible());
        auto* list = chooser->findChild<QListView*>(u"billList"_s);
        QCOMPARE(list->model()->index(2, 0).data().toString(), u"B2"_s);
        list->setFocus();
        list->setCurrentIndex(list->model()->index(2, 0));
        QTest::keyClick(list, Qt::Key_Space);
        QTest::mouseClick(chooser->findChild<QPushButton*>(u"doneButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!chooser->isVisible());
        if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS")) {
            for (const int width : { 1280, 1440 })
                shootDialog(entry, rig.theme, u"return-refund-bills"_s, width, 800);
        }
        QTest::mouseClick(entry->findChild<QPushButton*>(u"cashButton"_s), Qt::LeftButton);
        QTRY_COMPARE(screen.store().state().payments.size(), 1);
        QCOMPARE(screen.store().state().payments.first().bills.size(), 1);

        auto* controller = screen.findChild<ReturnModeController*>();
        QList<ReturnLine> back = controller->loaded()->lines;
        back[0].quantity = 1;
        payments::PaymentLine rest;
        rest.method = u"EFECTIVO_BS"_s;
        rest.amountUSD = controller->registration().totalToGiveBackUsd(back) - 10;
        screen.store().dispatch(act::AddPayment { rest });

        QVERIFY(activateWindow(&screen));
        QVERIFY(giveBackOnSale(rig));
        QVERIFY(visibleDialog<ReturnResultDialog>(rig, 60'000));
        QCOMPARE(rig.books().returns.size(), 1);

        const db::Rows out = rig.temp.db().select(
            u"SELECT serial, chosen_by, reason, client_uuid FROM cash_bills WHERE direction = 'out'"_s);
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.first().value(u"serial"_s).toString(), u"B2"_s);
        QCOMPARE(out.first().value(u"chosen_by"_s).toString(), u"cajero"_s);
        QCOMPARE(out.first().value(u"reason"_s).toString(), u"return"_s);
        QCOMPARE(out.first().value(u"client_uuid"_s).toString(), rig.books().returns.first().idempotencyKey);
        QCOMPARE(data::billetesEnGaveta(rig.temp.db(), rig.sessionId).first().serial, u"A1"_s);
    }

    // Money already went back by mobile payment: leaving the return asks twice (the dialog, then a PIN), and
    // the same return started again comes back with its units.
    void abandonAfterTheMoneyWentBack()
    {
        if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS"))
            useTillLook();
        CheckoutRig rig;
        cacheTheSale(rig);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s }).authorizes(u"sup-1"_s, { u"pos.return"_s });
        auto& screen = rig.screen();
        QVERIFY(enterReturnMode(rig));
        screen.store().dispatch(act::SetQty { u"prod-2"_s, 1 });
        payments::PaymentLine mobile;
        mobile.method = u"PAGO_MOVIL"_s;
        mobile.amountUSD = 5;
        mobile.paymentValidationId = u"val-9"_s;
        screen.store().dispatch(act::AddPayment { mobile });
        auto* abort = screen.findChild<QPushButton*>(u"abortReturn"_s);
        QVERIFY(abort && abort->isVisible());

        // "Seguir con la devolución" (the default): nothing changes.
        QTest::mouseClick(abort, Qt::LeftButton);
        auto* dialog = visibleDialog<AbandonReturnDialog>(rig);
        QVERIFY(dialog);
        if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS")) {
            for (const int width : { 1280, 1440 })
                shootDialog(dialog, rig.theme, u"return-abandon"_s, width, 800);
        }
        QCOMPARE(dialog->findChild<QLabel*>(u"moneyOutText"_s)->text(),
            u"Se le mandó al cliente un reembolso por Pago Móvil, y eso <b>no se puede deshacer</b>."_s);
        const QPointer<AbandonReturnDialog> first = dialog;
        QTest::keyClick(dialog, Qt::Key_Return);
        QTRY_VERIFY(!first);
        QVERIFY(screen.store().state().returnMode.active);
        QCOMPARE(rig.supervisor.asked().size(), 1);

        // "Abandonar igual", then the PIN: the units are kept as a draft.
        QTest::mouseClick(abort, Qt::LeftButton);
        dialog = visibleDialog<AbandonReturnDialog>(rig);
        QVERIFY(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"abandonButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!screen.store().state().returnMode.active);
        QCOMPARE(rig.supervisor.asked().last().reason, u"abandonar una devolución con la plata ya devuelta"_s);
        QCOMPARE(rig.supervisor.asked().last().permission, u"pos.return"_s);
        QVERIFY(rig.noticeTexts().contains(u"Devolución abandonada. El cobro anulado queda marcado como \"devuelto "
                                           "sin devolución\" hasta que alguien lo resuelva."_s));

        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        typeInOmnibar(rig, u"#123"_s);
        QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().returnMode.active, 20'000);
        QCOMPARE(screen.store().state().lines.at(0).quantity, 0.0);
        QCOMPARE(screen.store().state().lines.at(1).quantity, 1.0);
    }

    // The sale's card charges in the refund column: one voided on the terminal by keyboard becomes a card
    // refund, one worth more than the pending refund says why it cannot be voided, one the terminal refuses
    // stays as it was. Started again after abandoning, the voided charge comes back as already refunded
    // and is never voided twice.
    void cardChargesGoBackToTheCard()
    {
        if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS"))
            useTillLook();
        CheckoutRig rig;
        cacheTheSale(rig);
        const QString small = settledCharge(rig, 200); // $5.00 at the sale's 40 Bs/USD
        const QString large = settledCharge(rig, 800); // $20.00: more than goes back
        QVERIFY(!small.isEmpty() && !large.isEmpty());
        // A charge whose operation number the terminal does not know.
        data::beginTerminalCharge(
            rig.temp.db(), rig.clock, { u"charge-lost"_s, {}, u"TA1-77"_s, u"sitef"_s, u"TDD"_s, u"debito"_s, 40 });
        data::TerminalChargeResolution lost;
        lost.id = u"charge-lost"_s;
        lost.status = u"approved"_s;
        lost.outcome = u"approved"_s;
        lost.reference = u"999999"_s;
        lost.batch = u"000015"_s;
        data::resolveTerminalCharge(rig.temp.db(), rig.clock, lost);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s }).authorizes(u"sup-1"_s, { u"pos.return"_s });

        auto& screen = rig.screen();
        QVERIFY(enterReturnMode(rig));
        screen.store().dispatch(act::SetQty { u"prod-2"_s, 1 });
        CardRefundList* list = screen.payments()->cardRefunds();
        QTRY_VERIFY(list->isVisible());
        QCOMPARE(list->findChildren<QFrame*>(u"cardRefundBox"_s).size(), 3);
        const auto reasons = list->findChildren<QLabel*>(u"cardVoidReason"_s);
        QCOMPARE(reasons.size(), 1);
        QCOMPARE(reasons.first()->text(),
            u"La anulación devuelve el cobro completo y eso es más de lo que falta reintegrar. Use otra vía por el "
            "monto que corresponde."_s);
        QVERIFY(screen.payments()->findChild<QLabel*>(u"cardNotVoidableNote"_s)->isVisible());
        QCOMPARE(list->findChild<QLabel*>(u"otherRefundCaption"_s)->text(), u"O reintegre por otra vía:"_s);
        if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS")) {
            saveScreenshot(screen, u"return-card-refunds"_s, 1280);
            saveScreenshot(screen, u"return-card-refunds"_s, 1440);
        }
        const auto buttonOf = [list](const QString& id) -> QPushButton* {
            for (QPushButton* button : list->voidButtons()) {
                if (button->property("chargeId").toString() == id)
                    return button;
            }
            return nullptr;
        };

        // The terminal refuses: nothing is refunded and the charge stays as it was.
        QPushButton* refused = buttonOf(u"charge-lost"_s);
        QVERIFY(refused);
        refused->setFocus();
        QTest::keyClick(refused, Qt::Key_Space);
        auto* confirm = visibleDialog<CardRefundConfirmDialog>(rig);
        QVERIFY(confirm);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), u"confirmVoidButton"_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        const auto refusedNotice = [&rig] {
            for (const auto& text : rig.noticeTexts()) {
                if (text.startsWith(u"No se pudo anular: "_s))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(refusedNotice(), 30'000);
        QVERIFY(screen.store().state().payments.isEmpty());
        QCOMPARE(chargeColumn(rig, u"charge-lost"_s, u"status"_s).toString(), u"approved"_s);
        QCOMPARE(chargeColumn(rig, u"charge-lost"_s, u"awaiting_return"_s).toInt(), 0);
        QTRY_VERIFY(buttonOf(u"charge-lost"_s) && buttonOf(u"charge-lost"_s)->isEnabled());

        // "Volver" (Enter on the default) voids nothing.
        QPushButton* voidSmall = buttonOf(small);
        QVERIFY(voidSmall);
        voidSmall->setFocus();
        QTest::keyClick(voidSmall, Qt::Key_Space);
        confirm = visibleDialog<CardRefundConfirmDialog>(rig);
        QVERIFY(confirm);
        QCOMPARE(confirm->findChild<QLabel*>(u"cardVoidText"_s)->text(),
            u"Se le devuelven Bs. 200,00 a la tarjeta VISA ***1111."_s);
        if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS")) {
            for (const int width : { 1280, 1440 })
                shootDialog(confirm, rig.theme, u"return-card-void"_s, width, 800);
        }
        const QPointer<CardRefundConfirmDialog> backed = confirm;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!backed || !backed->isVisible());
        QCOMPARE(agentVoids(rig), 0);

        // Confirmed: voided once on the terminal, journalled for the return, and a card refund of $5.00.
        QTRY_VERIFY(buttonOf(small) && buttonOf(small)->isEnabled());
        voidSmall = buttonOf(small);
        voidSmall->setFocus();
        QTest::keyClick(voidSmall, Qt::Key_Space);
        confirm = visibleDialog<CardRefundConfirmDialog>(rig);
        QVERIFY(confirm);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().payments.size() == 1, 30'000);
        const payments::PaymentLine refund = screen.store().state().payments.first();
        QCOMPARE(refund.method, u"TDD"_s);
        QCOMPARE(refund.amountUSD, 5.0);
        QCOMPARE(refund.terminalChargeId, small);
        QVERIFY(refund.details.startsWith(u"Anulación Nº "_s));
        QVERIFY(!refund.details.contains(u"devuelta antes"_s));
        QVERIFY(rig.noticeTexts().contains(u"Anulado: la plata ya volvió a la tarjeta del cliente."_s));
        QCOMPARE(agentVoids(rig), 1);
        QCOMPARE(chargeColumn(rig, small, u"status"_s).toString(), u"voided"_s);
        QCOMPARE(chargeColumn(rig, small, u"awaiting_return"_s).toInt(), 1);
        QVERIFY(rig.cardVouchers.last().startsWith(u"ANULACION"_s));
        QTRY_VERIFY(!buttonOf(small));

        // Abandoned with the money out, then started again: the void is a refund already, never asked again.
        auto* abort = screen.findChild<QPushButton*>(u"abortReturn"_s);
        QTest::mouseClick(abort, Qt::LeftButton);
        auto* abandon = visibleDialog<AbandonReturnDialog>(rig);
        QVERIFY(abandon);
        QTest::mouseClick(abandon->findChild<QPushButton*>(u"abandonButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!screen.store().state().returnMode.active);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        typeInOmnibar(rig, u"#123"_s);
        QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().returnMode.active, 20'000);
        QTRY_COMPARE(screen.store().state().payments.size(), 1);
        const payments::PaymentLine again = screen.store().state().payments.first();
        QCOMPARE(again.terminalChargeId, small);
        QCOMPARE(again.amountUSD, 5.0);
        QVERIFY(again.details.contains(u" · devuelta antes"_s));
        auto* earlier = screen.payments()->findChild<QLabel*>(u"earlierRefundNote"_s);
        QTRY_VERIFY(earlier->isVisible());
        QVERIFY(earlier->text().contains(u"Esta venta ya tiene Bs. 200,00 devueltos"_s));
        QVERIFY(earlier->text().contains(u"<b>no lo entregue otra vez</b>"_s));
        QVERIFY(!buttonOf(small));
        QCOMPARE(agentVoids(rig), 1);
    }

    // A sale in progress is parked before the return, unless a park by hand would be refused.
    void parkBeforeTheReturn()
    {
        CheckoutRig rig;
        cacheTheSale(rig);
        auto& screen = rig.screen();
        QVERIFY(showSalesScreen(rig));
        typeInOmnibar(rig, u"jarabe"_s);
        QTRY_COMPARE(screen.store().state().lines.size(), 1);

        // A change already went out by mobile payment: no park, no PIN, no return.
        screen.store().dispatch(
            act::SetChangeOut { ChangeOutAttempt { u"uuid-1"_s, 50 }, QJsonObject { { u"ok"_s, true } } });
        typeInOmnibar(rig, u"#123"_s);
        QTRY_VERIFY(!rig.notices.all().isEmpty()
            && rig.notices.all().first().text == u"Ya salió un vuelto por SiTef: cobre la venta como está."_s);
        QVERIFY(rig.supervisor.asked().isEmpty());
        QVERIFY(!screen.store().state().returnMode.active);
        QCOMPARE(screen.store().state().lines.size(), 1);

        screen.store().dispatch(act::SetChangeOut {});
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        typeInOmnibar(rig, u"#123"_s);
        QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().returnMode.active, 20'000);
        QCOMPARE(screen.store().state().suspendedTickets.size(), 1);
        QVERIFY(screen.store().state().suspendedTickets.first().docRef.startsWith(u"PARQUEO-AUTO-"_s));
    }

    // A sale that paid IGTF gives back its share with the goods: the totals, the column and the confirm
    // button all work with goods plus IGTF; the rate the sale was charged at is said against today's; a
    // typed 0 leaves a line out; a Bs refund beyond what the drawer holds warns and still goes.
    void returnOfASaleThatPaidIgtf()
    {
        if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS"))
            useTillLook();
        CheckoutRig rig;
        cacheTheSale(rig);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        auto& screen = rig.screen();
        QVERIFY(enterReturnMode(rig));
        auto* warning = screen.findChild<QLabel*>(u"rateWarning"_s);
        QTRY_VERIFY(warning->isVisible());
        QCOMPARE(warning->text(),
            u"Se devuelve a la tasa de la factura: Bs 40,0000 (hoy es 36,5000). Una devolución reversa lo que se "
            "cobró, no lo que valdría hoy."_s);
        auto* note = screen.payments()->findChild<QLabel*>(u"refundNote"_s);
        QVERIFY(note->isVisible());
        QVERIFY(note->text().startsWith(u"Los dólares salen en billetes"_s));

        // The quantity typed in the row, as the cashier does: a click on it, the units, Enter.
        CartTable* cart = screen.cart();
        const auto typeUnits = [&](const QString& productId, const QString& units) {
            int row = -1;
            for (int i = 0; i < screen.store().state().lines.size(); ++i) {
                if (screen.store().state().lines.at(i).productId == productId)
                    row = i;
            }
            QVERIFY(row >= 0);
            const QRect cell = cart->view()->visualRect(cart->model().index(row, CartModel::Quantity));
            auto* delegate = static_cast<CartDelegate*>(cart->view()->itemDelegate());
            QPoint at;
            for (int x = cell.left(); x < cell.right() && at.isNull(); ++x) {
                if (delegate->hitAt(
                        cell, CartModel::Quantity, screen.store().state().lines.at(row), QPoint(x, cell.center().y()))
                    == CartHit::QuantityText)
                    at = QPoint(x + 4, cell.center().y());
            }
            QVERIFY(!at.isNull());
            QTest::mouseClick(cart->view()->viewport(), Qt::LeftButton, {}, at);
            QLineEdit* editor = nullptr;
            QTRY_VERIFY((editor = cart->view()->viewport()->findChild<QLineEdit*>()) && editor->isVisible());
            editor->selectAll();
            QTest::keyClicks(editor, units);
            QTest::keyClick(editor, Qt::Key_Return);
        };
        typeUnits(u"prod-1"_s, u"1"_s);
        QTRY_COMPARE(findLine(screen.store().state(), u"prod-1"_s)->quantity, 1.0);
        typeUnits(u"prod-1"_s, u"0"_s);
        QTRY_COMPARE(findLine(screen.store().state(), u"prod-1"_s)->quantity, 0.0);
        QCOMPARE(screen.store().state().lines.size(), 2);
        typeUnits(u"prod-2"_s, u"1"_s);
        QTRY_COMPARE(findLine(screen.store().state(), u"prod-2"_s)->quantity, 1.0);

        // $5.00 of goods and the IGTF share: 0.2 of 16.80 Bs at the sale's 40 Bs is 3.36 Bs, $0.08.
        QTRY_COMPARE(screen.totals()->findChild<QLabel*>(u"totalUsd"_s)->text(), u"$5,08"_s);
        QCOMPARE(screen.payments()->figures().shownTotalUsd, 5.08);
        QStringList rows;
        for (QLabel* label : screen.totals()->findChild<QWidget*>(u"breakdown"_s)->findChildren<QLabel*>())
            rows << label->text();
        QVERIFY(rows.contains(u"IGTF a reintegrar (3%):"_s));
        QVERIFY(rows.contains(u"Bs. 3,36"_s));
        if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS")) {
            saveScreenshot(screen, u"return-with-igtf"_s, 1280, 800);
            saveScreenshot(screen, u"return-with-igtf"_s, 1440, 900);
        }

        // The whole of it in Bs: the drawer holds none, so the cashier is warned, and it goes in.
        screen.payments()->selectMethod(u"EFECTIVO_BS"_s);
        QTRY_VERIFY(screen.payments()->entryDialog() && screen.payments()->entryDialog()->isVisible());
        QVERIFY(activateWindow(screen.payments()->entryDialog()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(screen.store().state().payments.size(), 1);
        const payments::PaymentLine refund = screen.store().state().payments.first();
        QCOMPARE(std::floor(refund.amountUSD * 100 + 0.5) / 100, 5.08);
        // The Bs the credit note reverses: the goods and the IGTF share as the sale charged it.
        QCOMPARE(refund.enteredBs.value_or(0), 203.36);
        QVERIFY(rig.noticeTexts().contains(u"El sistema ve Bs. 0,00 en la gaveta y el reembolso pide Bs. 203,36. Si la "
                                           "gaveta sí los tiene, reembolse y registre la carga de efectivo (Caja → "
                                           "Carga / retiro): hasta entonces, el arqueo va a mostrar un faltante de Bs. "
                                           "203,36."_s));
        QTRY_VERIFY(screen.payments()->findChild<QPushButton*>(u"checkoutButton"_s)->isEnabled());

        QVERIFY(activateWindow(&screen));
        QVERIFY(giveBackOnSale(rig));
        QVERIFY(visibleDialog<ReturnResultDialog>(rig, 60'000));
        QCOMPARE(rig.books().returns.size(), 1);
        const QJsonArray items = rig.books().returns.first().body.value(u"items"_s).toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().toObject().value(u"productId"_s).toString(), u"prod-2"_s);
    }
};

QTEST_MAIN(TestReturnRoad)
#include "test_return_road.moc"
