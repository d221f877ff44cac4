#include "checkout_screen_keys.h"
#include "core_await.h"
#include "screenshots.h"
#include "supervisor_prompts.h"

#include "core/event_bus.h"
#include "core/notices.h"
#include "data/pending_tickets_repository.h"
#include "fiscal/gui/pending_documents_gate.h"
#include "fiscal/sale_void.h"
#include "pos/gui/contingency_invoice_dialog.h"
#include "pos/gui/document_choice_dialog.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/payment_panel.h"
#include "pos/gui/sale_result_dialog.h"
#include "pos/pos_reducer.h"
#include "sim/backend/till_books.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Kind = sim::CommandFault::Kind;

namespace {

constexpr int kClosing = sim::CommandFault::kCompletingCommand;

// The exempt syrup, for the customer found by her document, paid in Bs cash: the cart ready for F2.
void readySale(CheckoutRig& rig)
{
    QVERIFY(showSalesScreen(rig));
    QVERIFY(takeProduct(rig, u"jarabe"_s, u"p-jarabe"_s));
    QVERIFY(takeCustomer(rig));
    QVERIFY(payRestInBolivares(rig));
}

// F2, and Enter on "Factura" in the document dialog.
void chargeWithInvoice(CheckoutRig& rig)
{
    QVERIFY(activateWindow(&rig.screen()));
    rig.screen().omnibar()->focusField();
    QTest::keyClick(focusedWidget(), Qt::Key_F2);
    QVERIFY(visibleDialog<DocumentChoiceDialog>(rig, 90'000));
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
}

QString emissionStatus(CheckoutRig& rig, const QString& uuid)
{
    const auto rows = rig.temp.db().select(u"SELECT status FROM pending_emissions WHERE client_uuid = ?"_s, { uuid });
    return rows.isEmpty() ? QString() : rows.first().value(u"status"_s).toString();
}

// The server's catalogue knows the syrup the till sold (the rig's products live only in the till).
void serverKnowsTheSyrup(CheckoutRig& rig)
{
    rig.backend.server.tenant().data.products.append(QJsonObject { { u"id"_s, u"p-jarabe"_s },
        { u"description"_s, u"Jarabe Infantil"_s }, { u"taxType"_s, u"exempt"_s }, { u"currentPriceUsd"_s, 4.10 } });
}

// "Por facturar" as the frame opens it for this station, over the rig's printer and server.
struct PendingGate
{
    explicit PendingGate(CheckoutRig& rig)
        : gate({ { rig.station->documents(), rig.station->counters(), rig.station->store(), rig.backend.client,
                     rig.temp.db(), rig.clock },
                   { rig.temp.db(), rig.clock, rig.backend.client, [] { return true; } }, rig.notices,
                   supervisor.prompt(), kScreenBranch, u"T1"_s, u"CAJA-01"_s },
            rig.theme)
        , loaded(&gate, &fiscal::PendingDocumentsGate::loaded)
        , invoiced(&gate, &fiscal::PendingDocumentsGate::invoiceEnded)
    {
        gate.show();
        activateWindow(&gate);
    }

    // "Facturar" on the sale, by keyboard.
    bool invoice(const QString& saleId)
    {
        if (loaded.isEmpty() && !loaded.wait(30'000))
            return false;
        auto* button = gate.findChild<QPushButton*>(u"serverInvoice-"_s + saleId);
        if (!button || !button->isEnabled())
            return false;
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        return invoiced.wait(120'000);
    }

    ScriptedSupervisor supervisor;
    fiscal::PendingDocumentsGate gate;
    QSignalSpy loaded;
    QSignalSpy invoiced;
};

enum class Power {
    BackBeforeTheSecondTry,
    StillOut,
};

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Power)

// The fiscal road of a sale at the counter with the printer simulator on a pseudo-terminal and the real
// companion program: an invoice whose fate is not known is never closed, voided or printed twice; a sale
// left without its invoice is invoiced once from «Por facturar»; a printer that took nothing offers the
// pre-printed form.
class FiscalRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTillLook(); }

    void anUnknownInvoiceIsSettledByTheCounter_data()
    {
        QTest::addColumn<Kind>("fault");
        QTest::addColumn<int>("at");
        QTest::addColumn<Power>("power");
        QTest::addColumn<bool>("printed");

        QTest::newRow("printed as the power went, power back")
            << Kind::PowerCutAfter << kClosing << Power::BackBeforeTheSecondTry << true;
        QTest::newRow("cut mid-document, power back") << Kind::PowerCut << 3 << Power::BackBeforeTheSecondTry << false;
        QTest::newRow("printed as the power went, still out")
            << Kind::PowerCutAfter << kClosing << Power::StillOut << true;
    }

    // The invoice's fate is lost with the power and the server refuses the sale: F2 again never prints a
    // second invoice. With the printer back its counter settles the first try; still out, the sale goes
    // without its number, its emission stays open (so it cannot be voided) and «Por facturar» settles it.
    void anUnknownInvoiceIsSettledByTheCounter()
    {
        QFETCH(Kind, fault);
        QFETCH(int, at);
        QFETCH(Power, power);
        QFETCH(bool, printed);

        CheckoutRig rig;
        readySale(rig);
        auto& screen = rig.screen();
        sim::FiscalPrinterFaults faults;
        faults.document.at = sim::CommandFault { fault, at, 0ms };
        rig.printer.setFaults(faults);
        rig.backend.server.http().injectFault("POST", u"/api/v1/sales/tickets"_s,
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Turno en revisión"_s } }), 1);

        chargeWithInvoice(rig);
        QTRY_VERIFY_WITH_TIMEOUT(noticesOf(rig).contains(u"No se pudo registrar la venta."_s), 120'000);
        QTRY_VERIFY(!screen.checkout().processing());
        const auto identity = screen.store().state().saleIdentity;
        QVERIFY(identity);
        const QString provisional = identity->provisionalNumber;
        QVERIFY(noticesOf(rig).contains(u"No se pudo confirmar si el documento se imprimió"_s));
        QCOMPARE(rig.invoicesFor(provisional), printed ? 1 : 0);
        QCOMPARE(emissionStatus(rig, identity->clientUuid), u"in_flight"_s);

        rig.printer.setFaults({});
        if (power == Power::BackBeforeTheSecondTry)
            rig.printer.restorePower();
        chargeWithInvoice(rig);
        auto* result = visibleDialog<SaleResultDialog>(rig, 90'000);
        QVERIFY(result);
        QCOMPARE(rig.invoicesFor(provisional), 1);
        QCOMPARE(rig.serverSales(), 1);
        QCOMPARE(rig.books().sales.first().idempotencyKey, identity->clientUuid);

        if (power == Power::BackBeforeTheSecondTry) {
            QCOMPARE(result->result().fiscalNumber, u"1521"_s);
            QCOMPARE(rig.books().sales.first().body[u"emittedDocuments"_s].toArray().first()[u"documentNumber"_s],
                u"1521"_s);
            QCOMPARE(emissionStatus(rig, identity->clientUuid), u"done"_s);
            return;
        }

        // Still out: registered without its number, the emission left open for the recovery, the Z and the
        // closing, and the sale cannot be voided.
        QVERIFY(!result->result().fiscalNumber);
        QVERIFY(noticesOf(rig).contains(u"Esta venta ya intentó imprimir su factura y no se sabe si salió"_s));
        QCOMPARE(emissionStatus(rig, identity->clientUuid), u"in_flight"_s);
        auto* voidButton = result->findChild<QPushButton*>(u"voidButton"_s);
        QVERIFY(voidButton && voidButton->isVisible());
        voidButton->setFocus();
        QTest::keyClick(voidButton, Qt::Key_Space);
        QCOMPARE(result->blockingMessage(), fiscal::textosDeAnulacion::facturaIncierta());
        result->accept();

        // The printer back, the recovery finds the invoice out; the sale is no longer on screen, so the
        // cashier is sent to «Por facturar», which asks the counter, registers it and prints nothing.
        rig.printer.restorePower();
        const QList<fiscal::RecoveryItem> reviewed = await(rig.station->recovery().reviewUncertainEmissions());
        QCOMPARE(reviewed.size(), 1);
        const auto orphan = rig.station->recovery().orphanSaleOf(reviewed.first());
        QVERIFY(orphan);
        EventBus bus;
        connect(&bus, &EventBus::registerRecoveredSale, &screen, &PosScreen::registerRecoveredSale);
        emit bus.registerRecoveredSale(RecoveredSale { orphan->toJson() });
        QTRY_VERIFY(noticesOf(rig).contains(u"La venta de la factura N° 1521 ya está registrada sin su número"_s));
        QCOMPARE(rig.serverSales(), 1);
        serverKnowsTheSyrup(rig);
        PendingGate pending(rig);
        QVERIFY(pending.invoice(rig.books().sales.first().id));
        QVERIFY2(noticesOf(rig).contains(u"La factura N° 1521 ya había salido: se registró sin imprimir otra."_s),
            qPrintable(noticesOf(rig)));
        QCOMPARE(rig.invoicesFor(provisional), 1);
        QCOMPARE(rig.books().saleDocuments.size(), 1);
        QCOMPARE(rig.books().saleDocuments.first().body[u"documentNumber"_s].toString(), u"1521"_s);
        QCOMPARE(emissionStatus(rig, identity->clientUuid), u"done"_s);
    }

    void aFailedPrinterLeavesTheSaleForLater_data()
    {
        QTest::addColumn<bool>("switchedOff");
        QTest::addColumn<QString>("fault");

        QTest::newRow("out of paper") << false << u"no tiene papel"_s;
        // A printer that took no command printed nothing: the form is offered, and the fault named.
        QTest::newRow("switched off") << true << u"La impresora fiscal no contesta"_s;
    }

    // The printer certainly did not print: the pre-printed form is offered, the cashier leaves it for
    // later, and «Por facturar» lists the sale and prints exactly one invoice for it.
    void aFailedPrinterLeavesTheSaleForLater()
    {
        QFETCH(bool, switchedOff);
        QFETCH(QString, fault);

        CheckoutRig rig;
        readySale(rig);
        rig.printer.updateState([switchedOff](sim::FiscalPrinterState& state) {
            if (switchedOff)
                state.powered = false;
            else
                state.paperOut = true;
        });
        chargeWithInvoice(rig);
        auto* form = visibleDialog<ContingencyInvoiceDialog>(rig, 90'000);
        QVERIFY2(form, qPrintable(noticesOf(rig)));
        QVERIFY2(noticesOf(rig).contains(fault, Qt::CaseInsensitive), qPrintable(noticesOf(rig)));
        auto* later = form->findChild<QPushButton*>(u"laterButton"_s);
        later->setFocus();
        QTest::keyClick(later, Qt::Key_Space);
        auto* result = visibleDialog<SaleResultDialog>(rig, 90'000);
        QVERIFY(result);
        QVERIFY(!result->result().fiscalNumber);
        const QString provisional = result->result().provisionalNumber;
        const QString uuid = result->result().clientUuid;
        QCOMPARE(rig.invoicesFor(provisional), 0);
        // Certainly not printed: closed, no number, nothing left for the counter to settle.
        QCOMPARE(emissionStatus(rig, uuid), u"done"_s);
        result->accept();

        rig.printer.updateState([](sim::FiscalPrinterState& state) {
            state.powered = true;
            state.paperOut = false;
        });
        serverKnowsTheSyrup(rig);
        PendingGate pending(rig);
        const QString saleId = rig.books().sales.first().id;
        QVERIFY2(pending.invoice(saleId), qPrintable(noticesOf(rig)));
        QVERIFY2(noticesOf(rig).contains(u"Factura N° 1521 emitida"_s), qPrintable(noticesOf(rig)));
        QCOMPARE(rig.invoicesFor(provisional), 1);
        // The invoice is the sale's: the syrup, exempt, for what was paid.
        const auto printed
            = rig.printer.state().fiscalPapersHolding(QByteArrayLiteral("NRO DE CONTROL: ") + provisional.toLatin1());
        QCOMPARE(qint64(printed.first().totals->total), qint64(std::llround(4.10 * 36.5 * 100)));
        QCOMPARE(rig.books().saleDocuments.size(), 1);
        QTRY_VERIFY(!pending.gate.findChild<QPushButton*>(u"serverInvoice-"_s + saleId));

        // Asked again, the server's list no longer has it and nothing prints.
        pending.gate.reload();
        QTRY_COMPARE(pending.loaded.size(), 2);
        QTRY_VERIFY(!pending.gate.findChild<QPushButton*>(u"serverInvoice-"_s + saleId));
        QCOMPARE(rig.invoicesFor(provisional), 1);
    }

    // A printer that answers with a number another sale already holds: the number is not taken and the
    // emission stays open for the counter to settle.
    void aRepeatedNumberIsNotTaken()
    {
        CheckoutRig rig;
        data::NewPendingTicket other;
        other.clientUuid = u"otra-venta"_s;
        other.terminalId = u"T1"_s;
        other.branchId = kScreenBranch;
        other.provisionalNumber = u"1000001"_s;
        other.payload = QJsonObject { { u"clientUuid"_s, u"otra-venta"_s }, { u"fiscalDocumentNumber"_s, u"1521"_s },
            { u"fiscalMachineSerial"_s, rig.printer.state().serial } };
        data::enqueuePendingTicket(rig.temp.db(), other);
        readySale(rig);
        chargeWithInvoice(rig);
        auto* result = visibleDialog<SaleResultDialog>(rig, 90'000);
        QVERIFY(result);
        QVERIFY(!result->result().fiscalNumber);
        QVERIFY2(noticesOf(rig).contains(u"contestó la factura N° 1521, que ya es de otra venta"_s),
            qPrintable(noticesOf(rig)));
        QCOMPARE(emissionStatus(rig, result->result().clientUuid), u"in_flight"_s);
        QVERIFY(!rig.books().sales.last().body.contains(u"emittedDocuments"_s));
    }
};

QTEST_MAIN(FiscalRoadTest)
#include "test_fiscal_road.moc"
