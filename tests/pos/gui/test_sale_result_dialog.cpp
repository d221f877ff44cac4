/*
 * Drives the sale result dialog and the document choice dialog. For a sale, each test or data row
 * builds its own PosScreenFixture with a simulated backend, the till's database and a scripted
 * supervisor; saleOf() supplies the sale and context() ties the dialog to the fixture. A void runs
 * through the void button, the reason field and the supervisor's prompt, and ends at the server or
 * in the till's queue of pending tickets, where clientUuid identifies the sale. Connectivity,
 * queued rows and the supervisor's permissions have to be in place before the step that uses them.
 */
#include "pos_screen_fixture.h"
#include "screenshots.h"

#include "data/pending_tickets_repository.h"
#include "pos/gui/document_choice_dialog.h"
#include "pos/gui/sale_result_dialog.h"
#include "pos/sale_void.h"
#include "sim/backend/sale_void_desk.h"
#include "sim/backend/till_books.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Turns a kind into the fields that tell the cases apart. "online", "invoiced" and "contingency"
// get ticket number 58; anything else, an unknown kind included, becomes a pending sale without
// one. "slow" is such a pending sale with enSegundoPlano set as well, and "contingency" is the
// only kind with a control number.
SaleResult saleOf(const QString& kind)
{
    SaleResult sale;
    sale.id = u"tk-1"_s;
    sale.clientUuid = u"5f0c6a8e-4b1d-4c2e-9f3a-7b6d5e4c3a21"_s;
    sale.provisionalNumber = u"7000042"_s;
    sale.totalUsd = 12.5;
    // Agrees with the 36.5 that context() passes: 12.5 × 36.5 = 456.25.
    sale.totalBs = 456.25;
    sale.changeUsd = 0.75;
    sale.vatAmountUsd = 1.2;
    sale.igtfAmountUsd = 0.15;
    sale.igtfRate = 0.03;
    sale.status = u"finalized"_s;
    sale.type = u"sale"_s;
    sale.paymentCodes = { u"EFECTIVO_USD"_s };
    sale.lineasVendidas = { { u"p-atamel"_s, u"Atamel 500 mg"_s, 2 } };
    if (kind == u"online" || kind == u"invoiced" || kind == u"contingency")
        sale.ticketNumber = u"58"_s;
    else
        sale.isPending = true;
    if (kind == u"slow")
        sale.enSegundoPlano = true;
    if (kind == u"invoiced")
        sale.fiscalNumber = u"1521"_s;
    if (kind == u"contingency") {
        sale.fiscalNumber = u"A-00000123"_s;
        sale.controlContingencia = u"00-00004567"_s;
    }
    return sale;
}

// Gives an empty string for a label that is missing or hidden as well as for one without text, so
// an expected empty value means that nothing is to be read on screen. isVisible() needs the
// parents shown too: call this after show().
QString textOf(QWidget* dialog, const QString& name)
{
    auto* label = dialog->findChild<QLabel*>(name);
    return label && label->isVisible() ? label->text() : QString();
}

bool shown(QWidget* dialog, const QString& button)
{
    auto* found = dialog->findChild<QPushButton*>(button);
    return found && found->isVisible();
}

void activate(QWidget* window)
{
    QApplication::setActiveWindow(window);
    // A failed QVERIFY returns from this helper only; the calling test goes on with the failure
    // recorded. Focus checks need the window active first.
    QVERIFY(QTest::qWaitForWindowActive(window));
}

} // namespace

class SaleResultDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        loadTillFonts();
        ui::applyTheme(*qApp, m_theme);
    }

    // What the dialog says of each kind of sale, and whether it offers the void.
    void statesOfASale_data()
    {
        // The column names are the link to statesOfASale(): QFETCH reads kind and online, and
        // QTEST compares a live value with the column it names.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("voidable");
        const QString pending = u"Pendiente de emisión de documento fiscal"_s;
        QTest::newRow("online") << u"online"_s << true << u"Ticket #58"_s << u"Procesado correctamente · Ref 7000042"_s
                                << pending << QString() << true;
        // A fiscal number, ordinary or contingency, takes the void button away and brings the
        // kConFacturaImpresa message instead.
        QTest::newRow("invoiced") << u"invoiced"_s << true << u"Ticket #58"_s
                                  << u"Procesado correctamente · Ref 7000042"_s << u"Factura fiscal Nº 1521"_s
                                  << kConFacturaImpresa << false;
        QTest::newRow("contingency") << u"contingency"_s << true << u"Ticket #58"_s
                                     << u"Procesado correctamente · Ref 7000042"_s
                                     << u"Factura de contingencia A-00000123 · control 00-00004567"_s
                                     << kConFacturaImpresa << false;
        QTest::newRow("queued offline") << u"queued"_s << false << u"Ticket 7000042"_s
                                        << u"Se sincronizará al volver la conexión"_s << pending << QString() << true;
        // Pending although the till is online: the title falls back on the provisional number, as
        // in the row above, while the status speaks of an upload under way.
        QTest::newRow("queued, server slow")
            << u"slow"_s << true << u"Ticket 7000042"_s << u"Guardando… se sube en segundo plano"_s << pending
            << QString() << true;
        // Offline, a sale already on the server says it cannot be voided before the cashier tries.
        QTest::newRow("on the server, till offline")
            << u"online"_s << false << u"Ticket #58"_s << u"Procesado correctamente · Ref 7000042"_s << pending
            << kSubidaSinRed << true;
    }

    void statesOfASale()
    {
        QFETCH(QString, kind);
        QFETCH(bool, online);
        PosScreenFixture f;
        // Set before the dialog is built, since the texts are read straight after show() without
        // waiting for a later change.
        if (online)
            f.connectivity.setConnectivityOnline();
        else
            f.connectivity.setConnectivityOffline();
        SaleResultDialog dialog(context(f), saleOf(kind), m_theme);
        dialog.show();
        QTEST(textOf(&dialog, u"saleTitle"_s), "title");
        QTEST(textOf(&dialog, u"statusText"_s), "status");
        QTEST(textOf(&dialog, u"documentChip"_s), "document");
        QTEST(textOf(&dialog, u"resultMessage"_s), "message");
        QTEST(shown(&dialog, u"voidButton"_s), "voidable");
        QCOMPARE(textOf(&dialog, u"totalUsd"_s), u"$12,50"_s);
        QCOMPARE(textOf(&dialog, u"totalBs"_s), u"Bs. 456,25"_s);
        // The IGTF shows only where it was charged or the branch withholds it.
        QCOMPARE(textOf(&dialog, u"igtfFigure"_s), u"$0,15"_s);
        if (kind == u"contingency") {
            shootDialog(&dialog, m_theme, u"sale-result-contingency"_s, 1280, 800);
            shootDialog(&dialog, m_theme, u"sale-result-contingency"_s, 1440, 900);
        }
        if (kind == u"queued") {
            shootDialog(&dialog, m_theme, u"sale-result-offline"_s, 1280, 800);
            shootDialog(&dialog, m_theme, u"sale-result-offline"_s, 1440, 900);
        }
    }

    // The void asks a reason of five characters (blanks aside) and then a supervisor's PIN for "pos.void";
    // with the server out of reach the sale stays and the dialog says why.
    void voidNeedsReasonAndPin()
    {
        PosScreenFixture f;
        f.connectivity.setConnectivityOnline();
        SaleResultDialog dialog(context(f), saleOf(u"online"_s), m_theme);
        dialog.show();
        activate(&dialog);
        auto* voidButton = dialog.findChild<QPushButton*>(u"voidButton"_s);
        QTest::mouseClick(voidButton, Qt::LeftButton);
        auto* reason = dialog.findChild<QLineEdit*>(u"reasonField"_s);
        QVERIFY(reason->isVisible());
        QCOMPARE(reason->placeholderText(), u"Motivo (mín. 5 caracteres)"_s);
        QCOMPARE(QApplication::focusWidget(), reason);
        auto* pin = dialog.findChild<QPushButton*>(u"pinButton"_s);
        // Eight characters are typed, but four remain without the blanks, one short of the
        // minimum.
        QTest::keyClicks(reason, u"  abcd  "_s);
        QVERIFY(!pin->isEnabled());
        reason->clear();
        QTest::keyClicks(reason, u"error de cobro"_s);
        QVERIFY(pin->isEnabled());
        shootDialog(&dialog, m_theme, u"sale-result-void-reason"_s, 1280, 800);
        shootDialog(&dialog, m_theme, u"sale-result-void-reason"_s, 1440, 900);

        // Escape leaves the reason step without closing.
        QTest::keyClick(reason, Qt::Key_Escape);
        QVERIFY(!reason->isVisible());
        QVERIFY(dialog.isVisible());

        // Connectivity still says online, so the dialog does not learn of the outage until its
        // request fails. That is why the message is awaited with QTRY below.
        f.backend.server.http().setRefusingConnections(true);
        f.supervisor.authorizes(u"sup-1"_s, { u"pos.void"_s });
        QTest::mouseClick(voidButton, Qt::LeftButton);
        QTest::keyClicks(reason, u"error de cobro"_s);
        QTest::keyClick(reason, Qt::Key_Return);
        QTRY_COMPARE(dialog.blockingMessage(), kSubidaSinRed);
        // One request in total: the attempt left with Escape never reached the supervisor. The
        // reason put to the supervisor names the ticket; the cashier's own text is not in it.
        QCOMPARE(f.supervisor.asked().size(), 1);
        QCOMPARE(f.supervisor.asked().first().permission, u"pos.void"_s);
        QCOMPARE(f.supervisor.asked().first().reason, u"anular ticket #58"_s);
        QVERIFY(dialog.isVisible());
        QVERIFY(!reason->isVisible());
        QCOMPARE(textOf(&dialog, u"resultMessage"_s), kSubidaSinRed);
    }

    // A queued sale the server never got is voided from the dialog: the till's copy is discarded; one the
    // server took in meanwhile is voided there, under the number the server gave it; a payment the void
    // cannot give back refuses it and the queue keeps the sale.
    void voidsAQueuedSaleAtTheTill_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<QString>("said"); // empty: refused
        QTest::newRow("cash") << u"EFECTIVO_USD"_s << false
                              << u"Venta descartada antes de llegar al servidor. Stock restituido."_s;
        QTest::newRow("cash, on the server") << u"EFECTIVO_USD"_s << true << u"Ticket #77 anulado en el servidor."_s;
        QTest::newRow("mobile payment") << u"PAGO_MOVIL"_s << false << QString();
    }

    void voidsAQueuedSaleAtTheTill()
    {
        QFETCH(QString, method);
        QFETCH(bool, onServer);
        QFETCH(QString, said);
        PosScreenFixture f;
        // The dialog gets a sale without a ticket number in every row. The 77 in the expected
        // notice can thus come only from the server's books, where the shared clientUuid
        // identifies the sale.
        SaleResult sale = saleOf(u"queued"_s);
        if (onServer) {
            sim::tillBooks(f.backend.server.tenant())
                .sales.append({ u"srv-77"_s,
                    QJsonObject { { u"clientUuid"_s, sale.clientUuid }, { u"ticketNumber"_s, 77 } }, sale.clientUuid });
        } else {
            f.connectivity.setConnectivityOffline();
        }
        data::NewPendingTicket queued;
        queued.clientUuid = sale.clientUuid;
        queued.terminalId = u"T1"_s;
        queued.branchId = kScreenBranch;
        queued.provisionalNumber = sale.provisionalNumber;
        // The method under test is written to the queued payload alone; sale.paymentCodes stays at
        // EFECTIVO_USD from saleOf(). The mobile payment row is therefore refused on what the
        // queue holds, after the reason has been entered, and not on what the dialog was given.
        queued.payload = QJsonObject { { u"clientUuid"_s, sale.clientUuid }, { u"terminalId"_s, u"T1"_s },
            { u"payments"_s, QJsonArray { QJsonObject { { u"paymentMethod"_s, method }, { u"amountUsd"_s, 12.5 } } } },
            { u"items"_s, QJsonArray {} } };
        data::enqueuePendingTicket(f.temp.db(), queued);
        SaleResultContext withClock = context(f);
        // context() leaves the clock and the branch out; they are added here, with the same branch
        // as the queued row.
        withClock.clock = &f.clock;
        withClock.branchId = kScreenBranch;
        SaleResultDialog dialog(withClock, sale, m_theme);
        dialog.show();
        activate(&dialog);
        f.supervisor.authorizes(u"sup-1"_s, { u"pos.void"_s });
        QTest::mouseClick(dialog.findChild<QPushButton*>(u"voidButton"_s), Qt::LeftButton);
        auto* reason = dialog.findChild<QLineEdit*>(u"reasonField"_s);
        QTest::keyClicks(reason, u"error de cobro"_s);
        QTest::keyClick(reason, Qt::Key_Return);
        if (!said.isEmpty()) {
            // Naming QDialog picks the base class's result code. The void is not finished when the
            // key click returns, hence the wait of up to ten seconds.
            QTRY_COMPARE_WITH_TIMEOUT(dialog.QDialog::result(), int(QDialog::Accepted), 10'000);
            // Holds for both accepted rows: whether the sale was discarded here or voided on the
            // server, no copy may stay behind in the queue.
            QVERIFY(data::listPendingTickets(f.temp.db()).isEmpty());
            QVERIFY(f.noticeTexts().contains(said));
            const auto& voids = sim::saleVoidDesk(f.backend.server.tenant()).voids;
            // A sale that never arrived leaves no void on the server. One that did is voided once,
            // under the server's id srv-77 and not under the tk-1 the dialog was given.
            QCOMPARE(voids.size(), onServer ? 1 : 0);
            if (onServer)
                QCOMPARE(voids.first().value(u"ticketId"_s).toString(), u"srv-77"_s);
        } else {
            // A refusal changes nothing: the ticket is still queued and the dialog stays open.
            QTRY_VERIFY(dialog.blockingMessage().startsWith(u"Esta venta se cobró con Pago Móvil"_s));
            QCOMPARE(data::listPendingTickets(f.temp.db()).size(), 1);
            QVERIFY(dialog.isVisible());
        }
    }

    // A queued sale being uploaded is waited for, with a notice that says so and goes when the wait ends.
    void voidWaitsForTheUpload()
    {
        PosScreenFixture f;
        f.connectivity.setConnectivityOffline();
        SaleResult sale = saleOf(u"queued"_s);
        data::NewPendingTicket queued;
        queued.clientUuid = sale.clientUuid;
        queued.terminalId = u"T1"_s;
        queued.branchId = kScreenBranch;
        queued.provisionalNumber = sale.provisionalNumber;
        // Cash, so that the payment gives no ground for refusal and the upload is the only thing
        // in the way.
        queued.payload = QJsonObject { { u"clientUuid"_s, sale.clientUuid }, { u"terminalId"_s, u"T1"_s },
            { u"payments"_s, QJsonArray { QJsonObject { { u"paymentMethod"_s, u"EFECTIVO_BS"_s } } } },
            { u"items"_s, QJsonArray {} } };
        data::enqueuePendingTicket(f.temp.db(), queued);
        // Puts the row in the state of an upload in progress before the dialog is built, so the
        // void meets it and has to wait.
        data::markSyncing(f.temp.db(), sale.clientUuid);
        SaleResultContext withClock = context(f);
        withClock.clock = &f.clock;
        withClock.branchId = kScreenBranch;
        SaleResultDialog dialog(withClock, sale, m_theme);
        dialog.show();
        activate(&dialog);
        f.supervisor.authorizes(u"sup-1"_s, { u"pos.void"_s });
        QTest::mouseClick(dialog.findChild<QPushButton*>(u"voidButton"_s), Qt::LeftButton);
        auto* reason = dialog.findChild<QLineEdit*>(u"reasonField"_s);
        QTest::keyClicks(reason, u"error de cobro"_s);
        QTest::keyClick(reason, Qt::Key_Return);
        // Finding this notice shows that the void is waiting, and only then is the row released
        // below; released earlier, the wait might never begin.
        QTRY_VERIFY(f.notices.find(u"anular-esperando"_s));
        QCOMPARE(f.notices.find(u"anular-esperando"_s)->text,
            u"La venta se está subiendo al servidor: se espera a que termine para anularla."_s);
        // The upload gave up: the sale is the till's again, and it is discarded here.
        f.temp.db().execute(
            u"UPDATE pending_tickets SET sync_status = 'pending' WHERE client_uuid = ?"_s, { sale.clientUuid });
        // The row's status is the only thing the test has changed, so the waiting void must pick
        // it up from there and finish without another click.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.QDialog::result(), int(QDialog::Accepted), 10'000);
        QVERIFY(!f.notices.find(u"anular-esperando"_s));
        QVERIFY(f.noticeTexts().contains(u"Venta descartada antes de llegar al servidor. Stock restituido."_s));
    }

    // A sale paid by card or with a change sent by mobile payment is not voided here, queued or not.
    void irreversiblePaymentsRefuseTheVoid_data()
    {
        // medios names the methods that block the void, each once and joined by "y": the cash in
        // EFECTIVO_BS is left out, and the doubled TDD gives a single "tarjeta de débito".
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("medios");
        QTest::newRow("online, card") << u"online"_s << QStringList { u"EFECTIVO_BS"_s, u"TDD"_s }
                                      << u"tarjeta de débito"_s;
        QTest::newRow("queued, card and change") << u"queued"_s << QStringList { u"TDD"_s, u"TDD"_s, u"PAGO_MOVIL"_s }
                                                 << u"tarjeta de débito y Pago Móvil"_s;
    }

    void irreversiblePaymentsRefuseTheVoid()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, codes);
        QFETCH(QString, medios);
        PosScreenFixture f;
        f.connectivity.setConnectivityOnline();
        SaleResult sale = saleOf(kind);
        // Replaces the cash code from saleOf(). The dialog itself now holds the blocking code, so
        // it can refuse at the first click, before the reason field opens.
        sale.paymentCodes = codes;
        SaleResultDialog dialog(context(f), sale, m_theme);
        dialog.show();
        QTest::mouseClick(dialog.findChild<QPushButton*>(u"voidButton"_s), Qt::LeftButton);
        QVERIFY(!dialog.findChild<QLineEdit*>(u"reasonField"_s)->isVisible());
        QVERIFY(
            dialog.blockingMessage().startsWith(u"Esta venta se cobró con %1: anularla no le devuelve"_s.arg(medios)));
        QVERIFY(f.supervisor.asked().isEmpty());
        // tk-1 is the id from saleOf(). The till is online in both rows, so a zero count shows the
        // refusal and not a lack of connection.
        QCOMPARE(f.backend.server.http().count("POST", u"/api/v1/sales/tickets/tk-1/void"_s), 0);
    }

    // "Documento": Enter prints on the first method, "Facturar después" defers, Escape cancels.
    void documentChoiceByKeyboard()
    {
        const QList<DocumentOption> options { { u"hka_fiscal"_s, u"Factura fiscal"_s },
            { u"otra"_s, u"Nota de entrega"_s } };
        {
            DocumentChoiceDialog dialog(options, m_theme);
            dialog.show();
            activate(&dialog);
            QCOMPARE(dialog.findChild<QLabel*>(u"documentText"_s)->text(), u"¿Qué documento entregar al cliente?"_s);
            QCOMPARE(dialog.findChildren<QPushButton*>(u"methodButton"_s).size(), 2);
            shootDialog(&dialog, m_theme, u"document-choice"_s, 1280, 800);
            shootDialog(&dialog, m_theme, u"document-choice"_s, 1440, 900);
            // Sent to the focused widget and not to a named button, so the test fails if the first
            // method does not start with the focus.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(dialog.choice().kind, DocumentChoice::Kind::Method);
            QCOMPARE(dialog.choice().key, u"hka_fiscal"_s);
        }
        {
            DocumentChoiceDialog dialog(options, m_theme);
            dialog.show();
            activate(&dialog);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            // A rejected dialog still answers choice(), with Cancel, which keeps it apart from
            // Defer.
            QCOMPARE(dialog.choice().kind, DocumentChoice::Kind::Cancel);
        }
        {
            DocumentChoiceDialog dialog({}, m_theme);
            dialog.show();
            activate(&dialog);
            // Without a fiscal machine the one choice there is has the focus.
            QCOMPARE(QApplication::focusWidget()->objectName(), u"deferButton"_s);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QCOMPARE(dialog.choice().kind, DocumentChoice::Kind::Defer);
        }
    }

private:
    // Fills the context from the fixture's own objects, so f has to outlive the dialog; the tests
    // declare f first, which destroys it last. The clock and the branch are not set here: the
    // tests that void from the queue add them.
    SaleResultContext context(PosScreenFixture& f)
    {
        return { f.backend.client, f.temp.db(), f.connectivity, f.notices, f.supervisor.prompt(), false, 36.5 };
    }

    ui::Theme m_theme = ui::createAppTheme(DisplaySettings {});
};

QTEST_MAIN(SaleResultDialogTest)
#include "test_sale_result_dialog.moc"
