/*
 * Drives the pending documents gate with real key events against a simulated till, server and
 * fiscal printer, then checks both what the cashier sees and what reached the simulators.
 * GateScreen owns the rig, the notices and the scripted supervisor; a test fills it with rows
 * first and then builds the gate from context(). Loading, invoicing and voiding end
 * asynchronously, so the tests wait on signal spies before they read rows, notices or simulator
 * state. The longer test is one sequence: its later steps count on the rows, signal counts and
 * notices left by the earlier ones.
 */
#include "fiscal_fixtures.h"
#include "note_dialog_keys.h"
#include "screenshots.h"
#include "supervisor_prompts.h"

#include "core/notices.h"
#include "data/fiscal_journals_repository.h"
#include "data/pending_tickets_repository.h"
#include "fiscal/gui/pending_documents_gate.h"
#include "fiscal/gui/sale_void_dialog.h"
#include "sim/backend/sale_void_desk.h"
#include "sim/backend/till_books.h"
#include "ui/row_widget_view.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace Qt::StringLiterals;
using test::noticeTexts;

namespace {

QJsonObject serverSale()
{
    return QJsonObject { { u"id"_s, u"tk-77"_s }, { u"clientUuid"_s, u"venta-77"_s },
        { u"provisionalNumber"_s, u"1000077"_s }, { u"ticketNumber"_s, 77 }, { u"totalUsd"_s, 11.6 },
        { u"totalBs"_s, 464 }, { u"exchangeRateUsdBs"_s, 40 }, { u"createdAt"_s, u"2026-01-15T13:00:00.000Z"_s },
        { u"customer"_s,
            QJsonObject { { u"fullName"_s, u"María Pérez"_s }, { u"documentType"_s, u"V"_s },
                { u"documentNumber"_s, u"12345678"_s } } },
        { u"items"_s,
            QJsonArray { QJsonObject { { u"productName"_s, u"Aspirina 500 mg"_s }, { u"unitPriceUsd"_s, 10 },
                { u"discountPercent"_s, 0 }, { u"quantity"_s, 1 }, { u"vatRate"_s, 0.16 } } } },
        { u"payments"_s,
            QJsonArray { QJsonObject {
                { u"paymentMethod"_s, u"EFECTIVO_BS"_s }, { u"amountUsd"_s, 11.6 }, { u"amountBs"_s, 464 } } } } };
}

// Searches all descendants and returns null when none has that type and name. The tests use the
// null to prove that a row has gone.
template <typename T> T* child(QWidget* parent, const QString& name)
{
    return parent->findChild<T*>(name);
}

// Focuses the button and sends Space, so the click takes the keyboard path. A missing or disabled
// button fails the test under its own name, but the check returns from this helper only and the
// caller goes on to its next line.
void press(QWidget* parent, const QString& name)
{
    auto* button = child<QPushButton>(parent, name);
    QVERIFY2(button && button->isEnabled(), qPrintable(name));
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
}

// The gate works on objects held here, and its refresh callback keeps this screen's address, so
// the screen has to be declared before the gate and outlive it.
struct GateScreen
{
    GateScreen()
        : notices(rig.clock)
    {
        server().pendingFiscal.append(serverSale());
        // The same sale goes into the tenant's books under the id it has in the pending list, so
        // the simulated server knows it in both places.
        sim::tillBooks(rig.backend.server.tenant()).sales.append({ u"tk-77"_s, serverSale(), {} });
    }

    // Stores a 5 USD sale in the till's own database, as one the server has not received. The uuid
    // ends up in the button name (queuedVoid-q-cash), the provisional number in the prompt and
    // notice, and the payment method decides whether the void is refused (ZELLE) or goes ahead
    // (EFECTIVO_BS).
    void queue(const QString& uuid, const QString& provisional, const QString& method)
    {
        data::NewPendingTicket ticket;
        ticket.clientUuid = uuid;
        ticket.terminalId = rig.terminal->id;
        ticket.branchId = rig.terminal->branchId;
        ticket.provisionalNumber = provisional;
        ticket.payload = QJsonObject { { u"provisionalNumber"_s, provisional },
            { u"payments"_s, QJsonArray { QJsonObject { { u"paymentMethod"_s, method }, { u"amountUsd"_s, 5 } } } },
            { u"localDetail"_s,
                QJsonObject {
                    { u"totalUsd"_s, 5 }, { u"customer"_s, QJsonObject { { u"fullName"_s, u"Ana Rojas"_s } } } } } };
        data::enqueuePendingTicket(rig.database.db(), ticket);
    }

    // The values are matched to the context's fields by position, so their order must follow its
    // declaration. The last one counts its calls in refreshes.
    PendingDocumentsGateContext context()
    {
        return { { rig.station->documents(), rig.station->counters(), rig.station->store(), rig.backend.client,
                     rig.database.db(), rig.clock },
            { rig.database.db(), rig.clock, rig.backend.client, [] { return true; } }, notices, supervisor.prompt(),
            rig.terminal->branchId, rig.terminal->id, u"CAJA-01"_s, [this] { ++refreshes; } };
    }

    int invoices() const
    {
        int count = 0;
        // The printer records other kinds of paper too; only those marked "factura" count.
        for (const auto& paper : rig.printer.state().printed)
            count += paper.what == u"factura"_s ? 1 : 0;
        return count;
    }

    sim::SaleVoidDesk& server() { return sim::saleVoidDesk(rig.backend.server.tenant()); }

    // Must stay the first member: notices is built from rig.clock, and members are built in the
    // order they are declared.
    test::FiscalRig rig;
    Notices notices;
    test::ScriptedSupervisor supervisor;
    int refreshes = 0;
};

} // namespace

// "Por facturar" driven by the keyboard: a sale invoiced on the printer simulator, a void refused for its
// payment, a queued sale voided behind the PIN, a failed emission dismissed, the server unreachable.
class TestPendingDocumentsGate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::loadTillFonts();
        ui::applyTheme(*qApp, m_theme);
    }

    void settlesEachKindByKeyboard()
    {
        GateScreen screen;
        screen.queue(u"q-zelle"_s, u"P-0001"_s, u"ZELLE"_s);
        screen.queue(u"q-cash"_s, u"P-0002"_s, u"EFECTIVO_BS"_s);
        // Queued before the gate exists, so the first load already finds it.
        data::FailedEmission failed { u"em-1"_s, u"em-1"_s, u"hka_fiscal"_s, screen.rig.port(), {}, u"Sin papel"_s };
        (void)data::enqueuePendingEmission(screen.rig.database.db(), screen.rig.clock, failed);

        PendingDocumentsGate gate(screen.context(), m_theme);
        // Each tester watches its model through all the later changes and reports an inconsistent
        // signal or index as a test failure. The gate is their parent and deletes them.
        for (const char* list : { "pendingQueued", "pendingServer", "pendingEmissions" }) {
            new QAbstractItemModelTester(child<ui::RowWidgetView>(&gate, QString::fromLatin1(list))->model(),
                QAbstractItemModelTester::FailureReportingMode::QtTest, &gate);
        }
        // The spies are connected before the gate is shown; a load that ended earlier would not be
        // counted and the wait for 1 would time out.
        QSignalSpy loaded(&gate, &PendingDocumentsGate::loaded);
        QSignalSpy invoiced(&gate, &PendingDocumentsGate::invoiceEnded);
        QSignalSpy voided(&gate, &PendingDocumentsGate::voidEnded);
        QVERIFY(test::showActive(&gate));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 20000);
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(&gate, u"queuedVoid-q-zelle"_s));
        QVERIFY(child<QPushButton>(&gate, u"serverInvoice-tk-77"_s));
        QVERIFY(child<QPushButton>(&gate, u"emissionDiscard-em-1"_s));
        test::shootDialog(&gate, m_theme, u"pending-documents"_s, 1280, 800);
        test::shootDialog(&gate, m_theme, u"pending-documents"_s, 1440, 900);

        // Tab goes down the rows, then to "Refrescar" and "Cerrar".
        for (const QString& next : { u"queuedVoid-q-cash"_s, u"serverVoid-tk-77"_s, u"serverInvoice-tk-77"_s,
                 u"emissionDiscard-em-1"_s, u"refreshButton"_s, u"closeButton"_s }) {
            // The key goes to whichever widget has the focus at that moment, so the loop follows
            // the real tab order and stops at the first wrong step.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), child<QWidget>(&gate, next));
        }

        // "Refrescar" brings the same rows back in place: their buttons are the ones the cashier had.
        const QPointer<QPushButton> invoiceButton = child<QPushButton>(&gate, u"serverInvoice-tk-77"_s);
        press(&gate, u"refreshButton"_s);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 20000);
        // The QPointer turns null if its button is deleted, so a row that was rebuilt fails here
        // even if its button has the same name.
        QCOMPARE(child<QPushButton>(&gate, u"serverInvoice-tk-77"_s), invoiceButton.data());
        // press() had moved the focus to "Refrescar"; the reload brings it back to the first row,
        // which the next key relies on.
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(&gate, u"queuedVoid-q-zelle"_s));

        // Paid by Zelle: refused, nothing opens.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // Read without waiting: the refusal is given while the key press is being handled.
        QVERIFY(noticeTexts(screen.notices).last().startsWith(u"Esta venta se cobró con Zelle: "_s));
        QVERIFY(!gate.voidDialog());

        // The cash sale: the reason is checked as typed, the PIN asked, the sale discarded.
        screen.supervisor.authorizes(u"sup-1"_s, { u"pos.void"_s });
        press(&gate, u"queuedVoid-q-cash"_s);
        SaleVoidDialog* dialog = gate.voidDialog();
        QVERIFY(dialog);
        // The dialog exists as soon as the key is handled, but its showing and its focus may come
        // later, hence the retrying checks.
        QTRY_VERIFY(dialog->isVisible());
        auto* reason = child<QLineEdit>(dialog, u"voidReason"_s);
        QTRY_COMPARE(QApplication::focusWidget(), reason);
        // Five characters typed, three without the outer spaces: the confirm button stays off and
        // the hint shows.
        QTest::keyClicks(reason, u" Err "_s);
        QVERIFY(!child<QPushButton>(dialog, u"voidConfirm"_s)->isEnabled());
        QVERIFY(child<QLabel>(dialog, u"voidReasonHint"_s)->isVisible());
        test::shootDialog(dialog, m_theme, u"sale-void"_s, 1280, 800);
        test::shootDialog(dialog, m_theme, u"sale-void"_s, 1440, 900);
        QTest::keyClick(reason, Qt::Key_Return);
        QCOMPARE(voided.size(), 0);
        // Continues the text already in the field: " Err " plus "or de cobro" gives " Err or de
        // cobro". The server receives "Err or de cobro", with the leading space cut and the inner
        // one kept.
        QTest::keyClicks(reason, u"or de cobro"_s);
        QTest::keyClick(reason, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(voided.size(), 1, 20000);
        QCOMPARE(screen.supervisor.asked().first().permission, u"pos.void"_s);
        QCOMPARE(screen.supervisor.asked().first().reason, u"anular la venta P-0002"_s);
        QVERIFY(noticeTexts(screen.notices)
                    .contains(
                        u"Venta P-0002 descartada antes de llegar al servidor: la mercancía volvió al inventario."_s));
        QCOMPARE(screen.server().discards.first().value(u"reason"_s).toString(), u"Err or de cobro"_s);
        // Two loads and a refused void have gone by as well, so a count of 1 ties the callback to
        // the finished void and not to reloading.
        QCOMPARE(screen.refreshes, 1);
        QTRY_VERIFY(!gate.voidDialog());
        QTRY_VERIFY(!child<QPushButton>(&gate, u"queuedVoid-q-cash"_s));

        // The server's sale is invoiced once on the printer.
        press(&gate, u"serverInvoice-tk-77"_s);
        QTRY_COMPARE_WITH_TIMEOUT(invoiced.size(), 1, 30000);
        // Together with the single "emitida" notice below, this catches a sale printed or
        // announced twice.
        QCOMPARE(screen.invoices(), 1);
        QVERIFY2(noticeTexts(screen.notices).filter(u"emitida"_s).size() == 1,
            qPrintable(noticeTexts(screen.notices).join(u" | "_s)));
        QTRY_VERIFY(!child<QPushButton>(&gate, u"serverInvoice-tk-77"_s));

        // The failed emission no longer blocks the Z.
        press(&gate, u"emissionDiscard-em-1"_s);
        QVERIFY(noticeTexts(screen.notices).contains(u"Emisión pendiente descartada. Ya no bloquea el cierre Z."_s));
        // The notice alone would not prove it: the row must also be gone from the database.
        QCOMPARE(data::countPendingEmissions(screen.rig.database.db()), 0);

        // Focus came back to the first row left.
        gate.activateWindow();
        // The Zelle sale was refused, so its row is the one that remains. Qt reports no focus
        // widget while no window of the application is active, which is why the gate is activated
        // first.
        QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(&gate, u"queuedVoid-q-zelle"_s));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!gate.isVisible());
    }

    void showsTheQueueUnderTheErrorWhenOffline()
    {
        GateScreen screen;
        screen.queue(u"q-cash"_s, u"P-0002"_s, u"EFECTIVO_BS"_s);
        // Set before the gate is built, so even its first load meets a server that refuses
        // connections.
        screen.rig.backend.server.http().setRefusingConnections(true);
        PendingDocumentsGate gate(screen.context(), m_theme);
        QSignalSpy loaded(&gate, &PendingDocumentsGate::loaded);
        QVERIFY(test::showActive(&gate));
        // The signal also marks the end of a load that failed.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 20000);
        QTRY_VERIFY(child<QWidget>(&gate, u"pendingError"_s)->isVisible());
        QTRY_VERIFY(child<QPushButton>(&gate, u"queuedVoid-q-cash"_s)->isVisible());
        test::shootDialog(&gate, m_theme, u"pending-documents-offline"_s, 1280, 800);
        test::shootDialog(&gate, m_theme, u"pending-documents-offline"_s, 1440, 900);

        // Without queued sales only the error shows.
        data::discardLocalPendingTicket(screen.rig.database.db(), u"q-cash"_s);
        // The ticket was deleted directly in the database, so the gate learns of it only through
        // this reload.
        press(&gate, u"refreshButton"_s);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 20000);
        QVERIFY(child<QWidget>(&gate, u"pendingError"_s)->isVisible());
        // An empty list after a failed load does not mean that nothing is pending: the sale added
        // by GateScreen is still waiting on the server.
        QVERIFY(!child<QWidget>(&gate, u"pendingEmpty"_s)->isVisible());
        QVERIFY(!child<QPushButton>(&gate, u"queuedVoid-q-cash"_s));
    }

private:
    // Built with the test object, which QTEST_MAIN creates after the QApplication.
    const ui::Theme m_theme = ui::createAppTheme(DisplaySettings {});
};

QTEST_MAIN(TestPendingDocumentsGate)
#include "test_pending_documents_gate.moc"
