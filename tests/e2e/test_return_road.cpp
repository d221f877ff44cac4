#include "checkout_fixture.h"
#include "dialog_shots.h"
#include "returns_fixtures.h"
#include "screenshots.h"

#include "cash/cash_bill_entries.h"
#include "data/banknotes_repository.h"
#include "data/sync_marks_repository.h"
#include "documents/returns.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/payment_entry_forms.h"
#include "pos/gui/payment_panel.h"
#include "pos/gui/return_dialogs.h"
#include "pos/gui/return_mode_controller.h"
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

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

bool activate(QWidget* window)
{
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

template <typename T> T* openDialog(CheckoutRig& rig, int timeoutMs = 30'000)
{
    T* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (T* dialog : rig.screen().findChildren<T*>()) {
                if (dialog->isVisible())
                    found = dialog;
            }
            return found != nullptr;
        },
        timeoutMs);
    if (!shown || !activate(found))
        return nullptr;
    return found;
}

void typeInOmnibar(CheckoutRig& rig, const QString& text)
{
    Omnibar* omnibar = rig.screen().omnibar();
    omnibar->focusField();
    if (!omnibar->text().isEmpty())
        QTest::keyClick(omnibar->field(), Qt::Key_Escape);
    QTest::keyClicks(omnibar->field(), text);
    QTRY_VERIFY(omnibar->isListOpen());
    QTest::keyClick(omnibar->field(), Qt::Key_Return);
}

int creditNotes(CheckoutRig& rig)
{
    int notes = 0;
    for (const auto& paper : rig.printer.state().printed)
        notes += paper.what == u"nota de credito"_s ? 1 : 0;
    return notes;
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
        CheckoutRig rig;
        CachedSale sale;
        sale.terminalId = u"T1"_s;
        sale.branchId = kScreenBranch;
        cacheSale(rig.temp.db(), rig.clock, sale);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });

        auto& screen = rig.screen();
        screen.resize(1280, 800);
        screen.show();
        QVERIFY(activate(&screen));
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
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        auto* reason = openDialog<ReturnReasonDialog>(rig);
        if (!reason) {
            for (const auto& notice : rig.notices.all())
                qWarning() << notice.text;
        }
        QVERIFY(reason);
        QTest::keyClick(reason->findChild<QRadioButton*>(u"backOnSaleButton"_s), Qt::Key_Space);
        auto* reasons = reason->findChild<QComboBox*>(u"reasonBox"_s);
        reasons->setFocus();
        QTest::keyClick(reasons, Qt::Key_Down);
        QTest::keyClick(reason, Qt::Key_Return);

        auto* result = openDialog<ReturnResultDialog>(rig, 60'000);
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
        CachedSale sale;
        sale.terminalId = u"T1"_s;
        sale.branchId = kScreenBranch;
        cacheSale(rig.temp.db(), rig.clock, sale);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        {
            auto& screen = rig.screen();
            screen.resize(1280, 800);
            screen.show();
            QVERIFY(activate(&screen));
            typeInOmnibar(rig, u"#123"_s);
            QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().returnMode.active, 20'000);
            screen.store().dispatch(act::SetQty { u"prod-2"_s, 1 });
        }
        rig.closeScreen();

        auto& screen = rig.screen();
        screen.resize(1280, 800);
        screen.show();
        QVERIFY(activate(&screen));
        QVERIFY(screen.store().state().returnMode.active);
        auto* controller = screen.findChild<ReturnModeController*>();
        QVERIFY(controller && controller->loaded());
        QCOMPARE(controller->loaded()->context.ticketId, u"venta-srv-1"_s);
        QCOMPARE(screen.store().state().lines.at(1).quantity, 1.0);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        auto* reason = openDialog<ReturnReasonDialog>(rig);
        QVERIFY(reason);
        QTest::keyClick(reason->findChild<QRadioButton*>(u"backOnSaleButton"_s), Qt::Key_Space);
        auto* reasons = reason->findChild<QComboBox*>(u"reasonBox"_s);
        reasons->setFocus();
        QTest::keyClick(reasons, Qt::Key_Down);
        QTest::keyClick(reason, Qt::Key_Return);
        auto* result = openDialog<ReturnResultDialog>(rig, 60'000);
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
        CachedSale sale;
        sale.terminalId = u"T1"_s;
        sale.branchId = kScreenBranch;
        cacheSale(rig.temp.db(), rig.clock, sale);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s });
        auto& screen = rig.screen();
        screen.resize(1280, 800);
        screen.show();
        QVERIFY(activate(&screen));
        typeInOmnibar(rig, u"#123"_s);
        QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().returnMode.active, 20'000);
        screen.store().dispatch(act::SetQty { u"prod-2"_s, 1 });
        auto* controller = screen.findChild<ReturnModeController*>();
        QVERIFY(controller);
        payments::PaymentLine credit;
        credit.method = u"CREDITO_FAVOR"_s;
        QList<ReturnLine> back = controller->loaded()->lines;
        back[1].quantity = 1;
        credit.amountUSD = controller->registration().totalToGiveBackUsd(back);
        screen.store().dispatch(act::AddPayment { credit });

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        auto* reason = openDialog<ReturnReasonDialog>(rig);
        QVERIFY(reason);
        QTest::keyClick(reason->findChild<QRadioButton*>(u"backOnSaleButton"_s), Qt::Key_Space);
        auto* reasons = reason->findChild<QComboBox*>(u"reasonBox"_s);
        reasons->setFocus();
        QTest::keyClick(reasons, Qt::Key_Down);
        QTest::keyClick(reason, Qt::Key_Return);
        auto* result = openDialog<ReturnResultDialog>(rig, 60'000);
        QVERIFY(result);
        QTest::keyClick(result, Qt::Key_Return);
        auto* voucher = openDialog<StoreCreditIssuedDialog>(rig);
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
        CachedSale sale;
        sale.terminalId = u"T1"_s;
        sale.branchId = kScreenBranch;
        cacheSale(rig.temp.db(), rig.clock, sale);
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
        screen.resize(1280, 800);
        screen.show();
        QVERIFY(activate(&screen));
        typeInOmnibar(rig, u"#123"_s);
        QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().returnMode.active, 20'000);
        screen.store().dispatch(act::SetQty { u"prod-1"_s, 1 });

        // The dollars: a $10 tapped, then "Identificar" and the bill "B2" marked in the list.
        screen.payments()->selectMethod(u"EFECTIVO_USD"_s);
        QTRY_VERIFY(screen.payments()->entryDialog() && screen.payments()->entryDialog()->isVisible());
        QDialog* entry = screen.payments()->entryDialog();
        QVERIFY(activate(entry));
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

        QVERIFY(activate(&screen));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        auto* reason = openDialog<ReturnReasonDialog>(rig);
        QVERIFY(reason);
        QTest::keyClick(reason->findChild<QRadioButton*>(u"backOnSaleButton"_s), Qt::Key_Space);
        auto* reasons = reason->findChild<QComboBox*>(u"reasonBox"_s);
        reasons->setFocus();
        QTest::keyClick(reasons, Qt::Key_Down);
        QTest::keyClick(reason, Qt::Key_Return);
        QVERIFY(openDialog<ReturnResultDialog>(rig, 60'000));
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
        CachedSale sale;
        sale.terminalId = u"T1"_s;
        sale.branchId = kScreenBranch;
        cacheSale(rig.temp.db(), rig.clock, sale);
        rig.supervisor.authorizes(u"sup-1"_s, { u"pos.return"_s }).authorizes(u"sup-1"_s, { u"pos.return"_s });
        auto& screen = rig.screen();
        screen.resize(1280, 800);
        screen.show();
        QVERIFY(activate(&screen));
        typeInOmnibar(rig, u"#123"_s);
        QTRY_VERIFY_WITH_TIMEOUT(screen.store().state().returnMode.active, 20'000);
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
        auto* dialog = openDialog<AbandonReturnDialog>(rig);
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
        dialog = openDialog<AbandonReturnDialog>(rig);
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

    // A sale in progress is parked before the return, unless a park by hand would be refused.
    void parkBeforeTheReturn()
    {
        CheckoutRig rig;
        CachedSale sale;
        sale.terminalId = u"T1"_s;
        sale.branchId = kScreenBranch;
        cacheSale(rig.temp.db(), rig.clock, sale);
        auto& screen = rig.screen();
        screen.resize(1280, 800);
        screen.show();
        QVERIFY(activate(&screen));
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
};

QTEST_MAIN(TestReturnRoad)
#include "test_return_road.moc"
