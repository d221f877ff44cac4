/*
 * Opens the daily fiscal closing dialog over a simulated printer and server, works it from the
 * keyboard and checks which controls and notices each situation leaves. DialogRig joins the
 * printer, notices, scripted supervisor and dialog; a test first prepares the day, the server's
 * summary or a fault, then calls openAndWait(), because the dialog reads them while loading. Later
 * actions finish with the flow's settled signal, so a spy must exist before the key that starts
 * them. The printer's Z counter tells whether a closing really happened: it goes from 87 to 88, or
 * stays at 87.
 */
#include "fiscal_fixtures.h"
#include "screenshots.h"
#include "supervisor_prompts.h"

#include "core/notices.h"
#include "data/fiscal_journals_repository.h"
#include "fiscal/gui/pre_z_reconciliation_panel.h"
#include "fiscal/gui/x_report_media_table.h"
#include "fiscal/gui/z_report_dialog.h"
#include "sim/backend/sale_void_desk.h"
#include "sim/backend/till_books.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Joins both accounts of the day: the server's summary is filed under this serial, and the
// finished closing shows the same one in its title.
const QString kSerial = u"Z1B8000001"_s;
const QString kPreZ = u"/api/v1/fiscal-z-reports/pre-z"_s;

// Returns null when no descendant has both the name and the type. Tests that accept a missing
// widget pass the result through shown(); the others use it directly and expect it to exist.
template <typename T> T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

// A notice of the dialog, by its accessible name.
QFrame* notice(QWidget* parent, const QString& name)
{
    // The search goes by accessible name and not by object name, so renaming a notice for screen
    // readers changes what these tests find. The first match wins.
    for (QFrame* frame : parent->findChildren<QFrame*>()) {
        if (frame->accessibleName() == name)
            return frame;
    }
    return nullptr;
}

QString noticeTextOf(QWidget* parent, const QString& name)
{
    QFrame* box = notice(parent, name);
    if (!box)
        return {};
    QString text;
    // Labels are joined without a separator. isVisibleTo(box) leaves out those hidden inside the
    // notice, yet still counts the rest when the notice itself is not on screen. A missing notice
    // gives an empty text, the same as a notice without visible labels.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->isVisibleTo(box))
            text += label->text();
    }
    return text;
}

// Accepts null, so a control that was never created and one that is hidden both count as not
// shown.
bool shown(QWidget* widget)
{
    return widget && widget->isVisible();
}

// The flow may settle at once (a prompt that answers straight away) or later.
bool settledOnce(QSignalSpy& settled, int timeout)
{
    // QSignalSpy::wait() waits for a new emission and would time out if the signal had already
    // come, hence the look at the recorded ones first.
    return !settled.isEmpty() || settled.wait(timeout);
}

bool showActive(QWidget* dialog)
{
    dialog->show();
    dialog->activateWindow();
    return QTest::qWaitForWindowActive(dialog);
}

void dayWithSales(test::FiscalRig& rig)
{
    // Amounts are in hundredths. They add up to 2550 + 50000 + 8002 + 50000 + 4001 = 114553, or
    // 1145.53, where the server says 1145.50; the VAT is 120.03 against 120. Those three cents of
    // rounding must still count as balanced, so they are part of the test and not a slip in the
    // data.
    rig.printer.updateState([](sim::FiscalPrinterState& s) {
        // Two rates; the printer's accumulator rounds its VAT once, at the end.
        s.day.freeSales = 2550;
        s.day.generalRate1Sale = 50000;
        s.day.generalRate1Tax = 8002;
        s.day.reducedRate2Sale = 50000;
        s.day.reducedRate2Tax = 4001;
        s.invoicesToday = 14;
        s.lastInvoice = 1534;
    });
}

// The server's account of the day: two shifts, three media, and a VAT the till rounded invoice by invoice.
QJsonObject serverSummary()
{
    // The figures agree with one another, and a change to one needs the others changed too.
    // Shifts: 770.25 + 375.25 = 1145.50, with 9 + 5 = 14 invoices. Media: 385.5 + 500 + 260 =
    // 1145.5. Exempt, base and VAT: 25.5 + 1000 + 120 = 1145.5. Invoices 1521 to 1534 are 14 and
    // follow the 1520 of the last Z.
    return QJsonObject { { u"machineSerial"_s, kSerial },
        { u"lastZ"_s,
            QJsonObject { { u"zNumber"_s, 87 }, { u"lastInvoiceNumber"_s, u"1520"_s },
                { u"closedAt"_s, u"2026-01-14T23:30:00.000Z"_s } } },
        { u"bySession"_s,
            QJsonArray { QJsonObject { { u"sessionId"_s, u"s1"_s }, { u"cashierName"_s, u"Ana Pérez"_s },
                             { u"status"_s, u"closed"_s }, { u"invoiceCount"_s, 9 }, { u"totalBs"_s, 770.25 } },
                QJsonObject { { u"sessionId"_s, u"s2"_s }, { u"cashierName"_s, u"Luis Mora"_s },
                    { u"status"_s, u"open"_s }, { u"invoiceCount"_s, 5 }, { u"totalBs"_s, 375.25 } } } },
        { u"byMedium"_s,
            QJsonArray { QJsonObject { { u"medium"_s, 1 }, { u"methods"_s, QJsonArray { u"Efectivo (Bs)"_s } },
                             { u"amountBs"_s, 385.5 } },
                QJsonObject {
                    { u"medium"_s, 4 }, { u"methods"_s, QJsonArray { u"Pago Móvil"_s } }, { u"amountBs"_s, 500 } },
                QJsonObject { { u"medium"_s, 13 }, { u"methods"_s, QJsonArray { u"Débito"_s, u"Crédito"_s } },
                    { u"amountBs"_s, 260 } } } },
        { u"period"_s,
            QJsonObject { { u"invoiceCount"_s, 14 }, { u"firstInvoice"_s, 1521 }, { u"lastInvoice"_s, 1534 } } },
        { u"system"_s,
            QJsonObject { { u"salesNetBs"_s, 1145.5 }, { u"salesGrossBs"_s, 1145.5 }, { u"exemptBs"_s, 25.5 },
                { u"taxableBaseBs"_s, 1000 }, { u"vatBs"_s, 120 }, { u"igtfExacto"_s, true },
                { u"notesNet"_s, QJsonObject {} } } } };
}

// Everything the dialog needs, with the outside services replaced by fixed answers. One of the
// callbacks keeps a pointer to this object, so it has to stay where it was built.
struct DialogRig
{
    explicit DialogRig(bool cashOpen = false)
        : notices(rig.clock)
    {
        // Set before anything asks for the PIN, so that the prompt is answered as sup-1 without a
        // person at the keyboard.
        supervisor.authorizes(u"sup-1"_s);
        ZReportDialogContext context { *rig.station, rig.database.db(), rig.clock, rig.backend.client, notices,
            supervisor.prompt(),
            [] {
                return FiscalZStation { u"branch-1"_s, u"term-1"_s, std::nullopt };
            },
            [cashOpen]() -> QCoro::Task<bool> { co_return cashOpen; },
            [this](QString userId) -> QCoro::Task<PrinterBrokenMark> {
                // Keeps who authorized the mark, for the test to check. The answer says false,
                // meaning the report has not been sent yet, which is what brings up the offline
                // sentence in the notice.
                brokenBy = userId;
                co_return PrinterBrokenMark { false, u"2026-01-15T13:05:00.000Z"_s };
            } };
        dialog = std::make_unique<ZReportDialog>(std::move(context), test::useTillLook());
    }

    // Shows the dialog and waits for its load.
    bool openAndWait()
    {
        // The spy is created before the dialog is shown, since loading may end while the window is
        // still becoming active.
        QSignalSpy settled(&dialog->flow(), &ZReportFlow::settled);
        if (!showActive(dialog.get()))
            return false;
        return settledOnce(settled, 30'000);
    }

    // Declaration order matters: the notices are built with the rig's clock, and the dialog,
    // declared last, is destroyed first, while everything it refers to is still alive.
    test::FiscalRig rig;
    Notices notices;
    test::ScriptedSupervisor supervisor;
    QString brokenBy;
    std::unique_ptr<ZReportDialog> dialog;
};

void shoot(QWidget* dialog, const QString& name)
{
    // Posted layout requests and pending paints are handled here. A picture taken earlier could
    // show the previous arrangement.
    QCoreApplication::sendPostedEvents(); // the layouts settle before the picture
    QCoreApplication::processEvents();
    test::shootDialog(dialog, test::useTillLook(), name, 1280, 800);
    test::shootDialog(dialog, test::useTillLook(), name, 1440, 900);
}

} // namespace

// "Cierre fiscal del día (Z)" driven by the keyboard: the preview with the reconciliation, the closing
// behind the PIN and its result, what keeps the closing disabled, the broken mark, and pictures of it.
class TestZReportDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::useTillLook(); }

    void closesTheDayFromTheKeyboard()
    {
        DialogRig f;
        dayWithSales(f.rig);
        // Filed before the dialog opens, because the preview asks for it during loading.
        sim::tillBooks(f.rig.backend.server.tenant()).preZ.insert(kSerial, serverSummary());
        QSignalSpy finished(f.dialog.get(), &QDialog::finished);
        QVERIFY(f.openAndWait());
        ZReportDialog* dialog = f.dialog.get();

        QVERIFY(!shown(child<QWidget>(dialog, "zLoading")));
        QVERIFY(!shown(notice(dialog, u"zError"_s)));
        auto* panel = dialog->findChild<PreZReconciliationPanel*>();
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(child<QLabel>(panel, "preZChip")->text(), u"Cuadra"_s);
        // The caption comes from lastZ in the summary: Z 87 and invoice 1520.
        QCOMPARE(child<QLabel>(panel, "preZCaption")->text(), u"Desde el Z N° 87 (factura 1520)"_s);
        QCOMPARE(child<QTableView>(panel, "preZRows")->model()->rowCount(), 7);
        QVERIFY(shown(child<QTableView>(panel, "preZSessions")));
        QVERIFY(shown(child<QTableView>(panel, "preZMedia")));
        QVERIFY(shown(notice(dialog, u"zIrreversible"_s)));
        auto* closeZ = child<QPushButton>(dialog, "zCloseButton");
        auto* cancel = child<QPushButton>(dialog, "zCancelButton");
        QVERIFY(closeZ->isEnabled());
        QTRY_VERIFY(closeZ->hasFocus());
        // The broken mark may be absent or hidden here, but if it is visible it has to be usable.
        QVERIFY(!shown(child<QPushButton>(dialog, "zBrokenButton"))
            || child<QPushButton>(dialog, "zBrokenButton")->isEnabled());
        shoot(dialog, u"z-report-preview"_s);
        // The lower part of the reconciliation: the shifts and the media to compare with the paper.
        auto* body = child<QScrollArea>(dialog, "zBody");
        // The dialog is shorter than its content, so the media table is scrolled into view for the
        // second picture, and the body then returns to the top.
        body->ensureWidgetVisible(child<QTableView>(panel, "preZMedia"));
        shoot(dialog, u"z-report-reconciliation"_s);
        body->verticalScrollBar()->setValue(0);

        // Shift+Tab goes back to "Cancelar"; Tab comes back to the closing, and Enter runs it.
        QTest::keyClick(closeZ, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(cancel->hasFocus());
        QTest::keyClick(cancel, Qt::Key_Tab);
        QVERIFY(closeZ->hasFocus());
        // A new spy, made before Enter: the one inside openAndWait() is gone, and this closing
        // could settle during the key press itself.
        QSignalSpy settled(&dialog->flow(), &ZReportFlow::settled);
        QTest::keyClick(closeZ, Qt::Key_Return);
        QVERIFY(settledOnce(settled, 60'000));

        // One closing asks for the PIN exactly once.
        QCOMPARE(f.supervisor.asked().size(), 1);
        QCOMPARE(f.rig.printer.state().zCounter, 88u);
        QVERIFY(!closeZ->isVisible());
        QVERIFY(!shown(child<QPushButton>(dialog, "zBrokenButton")));
        QVERIFY(!shown(child<QWidget>(dialog, "zReconciliation")));
        // The same button now reads as a way out, since nothing is left to cancel. The closing
        // button is hidden, so focus has to move here for the keyboard to go on working.
        QCOMPARE(cancel->text(), u"Cerrar"_s);
        QCOMPARE(child<QLabel>(dialog, "zResultCaption")->text(), u"Sincronizado con el servidor."_s);
        QVERIFY(child<QWidget>(dialog, "zReport")->findChild<QLabel*>(u"noticeTitle"_s)->text()
            == u"Cierre Z N° 88 · Máquina Z1B8000001"_s);
        QTRY_VERIFY(cancel->hasFocus());
        shoot(dialog, u"z-report-done"_s);

        QTest::keyClick(cancel, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        // Escape must end the dialog a single time; a second finished signal would run the
        // caller's follow-up twice.
        QCOMPARE(finished.size(), 1);
    }

    // A sale of this till still owed its invoice is in no figure of the machine: the day never "cuadra"
    // and the Z waits until it is invoiced from «Por facturar».
    void aSaleWithoutItsInvoiceKeepsTheDayOpen()
    {
        DialogRig f;
        dayWithSales(f.rig);
        sim::tillBooks(f.rig.backend.server.tenant()).preZ.insert(kSerial, serverSummary());
        // The terminal id decides whose sale it is. term-1 is the station given by DialogRig and
        // term-2 is another one, so with two sales waiting on the server the count shown must be
        // 1.
        sim::saleVoidDesk(f.rig.backend.server.tenant())
            .pendingFiscal.append(QJsonObject { { u"id"_s, u"tk-90"_s }, { u"clientUuid"_s, u"venta-90"_s },
                { u"provisionalNumber"_s, u"1000090"_s }, { u"terminalId"_s, u"term-1"_s }, { u"totalUsd"_s, 4.1 } });
        // Another till's sale waiting for its invoice is its own business.
        sim::saleVoidDesk(f.rig.backend.server.tenant())
            .pendingFiscal.append(QJsonObject { { u"id"_s, u"tk-91"_s }, { u"clientUuid"_s, u"venta-91"_s },
                { u"provisionalNumber"_s, u"2000091"_s }, { u"terminalId"_s, u"term-2"_s }, { u"totalUsd"_s, 2 } });
        QVERIFY(f.openAndWait());
        ZReportDialog* dialog = f.dialog.get();

        auto* panel = dialog->findChild<PreZReconciliationPanel*>();
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(child<QLabel>(panel, "preZChip")->text(), u"1 venta(s) sin factura"_s);
        // The amounts are the very ones that balance in the first test. What breaks the balance
        // here is the sale without an invoice, not a difference in the figures.
        QVERIFY(!panel->content().balanced);
        QVERIFY(shown(child<QWidget>(dialog, "zPendingEmissions")));
        QVERIFY(dialog->findChild<QWidget*>(u"zPendingEmissions"_s)->findChild<QLabel*>());
        // The notice spreads its text over several labels, so they are joined before looking for
        // the phrase.
        QString pending;
        for (QLabel* label : child<QWidget>(dialog, "zPendingEmissions")->findChildren<QLabel*>())
            pending += label->text();
        QVERIFY2(pending.contains(u"1 venta(s) sin factura fiscal"_s), qPrintable(pending));
        QVERIFY(!child<QPushButton>(dialog, "zCloseButton")->isEnabled());
        shoot(dialog, u"z-report-unprinted-sale"_s);
    }

    void blockersKeepTheClosingDisabled()
    {
        // Two blockers are active together, the open shift and a failed emission in the local
        // database. Each has its own notice, while the disabled button answers to both at once.
        DialogRig f(true); // the terminal's shift is open
        dayWithSales(f.rig);
        sim::tillBooks(f.rig.backend.server.tenant()).preZ.insert(kSerial, serverSummary());
        data::FailedEmission failed;
        failed.clientUuid = failed.ticketClientUuid = u"venta-1"_s;
        failed.methodKey = u"hka_fiscal"_s;
        failed.error = u"Sin papel"_s;
        // The write itself is checked, so that a failed setup stops here instead of looking like a
        // missing notice later on.
        QCOMPARE(data::enqueuePendingEmission(f.rig.database.db(), f.rig.clock, failed), data::JournalWrite::Written);
        QVERIFY(f.openAndWait());
        ZReportDialog* dialog = f.dialog.get();

        QVERIFY(noticeTextOf(dialog, u"zCashOpen"_s).startsWith(u"La caja de este terminal sigue <b>abierta</b>."_s));
        QVERIFY(shown(child<QWidget>(dialog, "zPendingEmissions")));
        QVERIFY(!shown(child<QPushButton>(dialog, "zPendingDocumentsButton"))); // nobody to send the cashier to
        auto* closeZ = child<QPushButton>(dialog, "zCloseButton");
        QVERIFY(!closeZ->isEnabled());
        QVERIFY(!closeZ->hasFocus());
        shoot(dialog, u"z-report-blocked"_s);

        // The broken mark, from the keyboard: Tab to it, Space, the PIN.
        auto* broken = child<QPushButton>(dialog, "zBrokenButton");
        QVERIFY(broken->isVisible() && broken->isEnabled());
        broken->setFocus();
        QSignalSpy settled(&dialog->flow(), &ZReportFlow::settled);
        // Space presses the focused button. The spy above already exists, as the scripted PIN can
        // settle the flow within this call.
        QTest::keyClick(broken, Qt::Key_Space);
        QVERIFY(settledOnce(settled, 10'000));
        // The supervisor must be told what is being authorized, so the wording of the request is
        // part of the contract.
        QCOMPARE(f.supervisor.asked().last().reason,
            u"marcar la máquina fiscal como averiada: el Z de lo que emitió queda pendiente por avería"_s);
        QCOMPARE(f.brokenBy, u"sup-1"_s);
        const QString mark = noticeTextOf(dialog, u"z-marcada-averiada"_s);
        // The mark carries 13:05 UTC and the notice shows 09:05, local time four hours behind.
        // Just the beginning is compared, and the ending is checked apart below.
        QVERIFY2(
            mark.startsWith(
                u"<b>Z pendiente por avería desde el 15/01/2026, 09:05.</b> La máquina quedó registrada como averiada"_s),
            qPrintable(mark));
        QVERIFY(mark.endsWith(u"Sin conexión: el aviso se manda en cuanto vuelva la red."_s));
        QVERIFY(!broken->isVisible());
        QVERIFY(!closeZ->isEnabled());
        // Marking the machine as broken prints no Z: the counter stays at 87, and the closing
        // remains disabled.
        QCOMPARE(f.rig.printer.state().zCounter, 87u);
    }

    void summaryFailureAsksForTheCheckBox()
    {
        DialogRig f;
        dayWithSales(f.rig);
        // The fault is set before opening, so that the first request for the summary already
        // fails. The printer answers normally and has a day to close.
        f.rig.backend.server.http().injectFault(
            "GET", kPreZ, sim::Fault::withStatus(400, QJsonObject { { u"message"_s, u"Máquina no registrada"_s } }));
        QVERIFY(f.openAndWait());
        ZReportDialog* dialog = f.dialog.get();

        auto* closeZ = child<QPushButton>(dialog, "zCloseButton");
        auto* skip = child<QCheckBox>(dialog, "zSkipSummary");
        QVERIFY(shown(child<QWidget>(dialog, "zSummaryFailed")));
        // Without a summary the panel is not created at all, which is stricter than being hidden.
        QVERIFY(!dialog->findChild<PreZReconciliationPanel*>());
        QVERIFY(!closeZ->isEnabled());
        QTRY_VERIFY(skip->hasFocus());
        // The check box is the explicit consent to close without the comparison. It works both
        // ways: ticking it enables the closing, and clearing it takes that back.
        QTest::keyClick(skip, Qt::Key_Space);
        QVERIFY(skip->isChecked());
        QVERIFY(closeZ->isEnabled());
        QTest::keyClick(skip, Qt::Key_Space);
        QVERIFY(!closeZ->isEnabled());
    }

    void withoutAPortNothingIsOffered()
    {
        DialogRig f;
        // The port is two spaces, so a port made of blanks must count as none even though the
        // printer is marked as enabled.
        JsonStore(f.rig.storePath).set(QJsonObject { { u"enabled"_s, true }, { u"port"_s, u"  "_s } });
        QVERIFY(f.openAndWait());
        ZReportDialog* dialog = f.dialog.get();
        QCOMPARE(noticeTextOf(dialog, u"zError"_s), u"No hay puerto de impresora fiscal configurado en este equipo."_s);
        QVERIFY(!child<QPushButton>(dialog, "zCloseButton")->isEnabled());
        QVERIFY(!shown(child<QPushButton>(dialog, "zBrokenButton")));
        // With nothing else to do, focus goes to the way out.
        QTRY_VERIFY(child<QPushButton>(dialog, "zCancelButton")->hasFocus());
        QTest::keyClick(child<QPushButton>(dialog, "zCancelButton"), Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
    }

    void mediaTable()
    {
        const ui::Theme& theme = test::useTillLook();
        XReportMediaTable empty({}, theme);
        QVERIFY(empty.isHidden());
        XReportMediaTable table(
            { { u"Efectivo (Bs)"_s, 1, u"EFECTIVO 1"_s }, { u"Dólares"_s, 20, u"DIVISA 1"_s } }, theme, true);
        auto* lines = child<QTableView>(&table, "mediaLines");
        QCOMPARE(lines->model()->rowCount(), 2);
        // Indexes start at zero: row 1, column 2 is the last text of the second medium, as given
        // to the constructor.
        QCOMPARE(lines->model()->index(1, 2).data().toString(), u"DIVISA 1"_s);
        QCOMPARE(child<QLabel>(&table, "mediaFootnote")->text(), X_REPORT_MEDIA_FOOTNOTE);
    }
};

QTEST_MAIN(TestZReportDialog)
#include "test_z_report_dialog.moc"
