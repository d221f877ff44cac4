/*
 * Checks the X report dialog on a shift opened through the cash service: its figures and warnings,
 * the printing of the fiscal X, and what it shows offline or for a shift it cannot find.
 * XDialogRig records the shift and a deposit on construction, and dialog() can then build several
 * dialogs on that data, one for each session id asked for. Reports load after the window is shown,
 * so the tests wait for isLoading() to end before reading figures. The rig must outlive its
 * dialogs, because their callbacks point into it.
 */
#include "drawer_fixture.h"
#include "screenshots.h"

#include "cash/gui/x_report_dialog.h"
#include "core/notices.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// A missing child ends the run, so the result can be used without a null check. Where absence is
// what is being tested, call findChild directly, as the first test does for a figure that must not
// be there.
template <typename T> T* child(QWidget& parent, const QString& name)
{
    auto* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

// A shift with a deposit in bolívares, the printer simulator on the fiscal queue.
struct XDialogRig
{
    XDialogRig()
        : notices(rig.cash.clock)
    {
        CashFixture& f = rig.cash;
        // These amounts are in cents: the shift opens with $40,00 and Bs. 500,00. await() returns
        // the finished result, so shiftId is set before a dialog can ask for it.
        shiftId = await(f.cash().openCashSession(f.openingOf(4000, 50000))).session.id;
        CashMovementRequest deposit;
        deposit.type = MovementType::deposit;
        deposit.paymentMethod = u"EFECTIVO_BS"_s;
        // Also cents: Bs. 3.650,00, the figure expected later among the deposits and in the
        // methods table.
        deposit.amountBs = 365000;
        deposit.amountUsd = 100;
        deposit.exchangeRateUsed = 36.5;
        deposit.notes = u"Fondo de cambio"_s;
        await(f.cash().recordCashMovement(shiftId, deposit));
    }

    std::unique_ptr<XReportDialog> dialog(const QString& sessionId)
    {
        XReportDialogContext context { rig.cash.cash(), notices, sessionId };
        // Two parked sales with $30 collected, $10 of it in bills; the parked warning is checked
        // against these three numbers.
        context.parkedMoney = [] { return std::optional(ParkedMoneyFigures { 2, 30, 10 }); };
        context.methodLabels = [] { return QHash<QString, QString> { { u"EFECTIVO_BS"_s, u"Efectivo (Bs)"_s } }; };
        context.fiscalX = rig.fiscalX();
        // The original function is copied first because the replacement calls it. Calling through
        // the context's own member would make the new function call itself.
        const auto settings = context.fiscalX.settings;
        context.fiscalX.settings = [this, settings]() -> std::optional<FiscalPrinterTarget> {
            if (settingsUnreadable)
                throw std::runtime_error("archivo dañado");
            return settings();
        };
        context.zone = Clock::caracas();
        auto made = std::make_unique<XReportDialog>(std::move(context), useTillLook());
        made->show();
        return made;
    }

    DrawerRig rig;
    Notices notices;
    QString shiftId;
    // Read on each settings call and not when the dialog is built, so a test can make the settings
    // fail while a dialog is already open.
    bool settingsUnreadable = false;
};

} // namespace

class TestXReportDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTillLook(); }

    // The report read afresh, then the fiscal printer's own X printed with the keyboard.
    void showsTheShiftAndPrintsTheFiscalX()
    {
        XDialogRig r;
        auto dialog = r.dialog(r.shiftId);
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        QVERIFY(dialog->isLoading());
        QVERIFY(child<QProgressBar>(*dialog, u"xSpinner"_s)->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isLoading(), 20'000);
        QVERIFY(!child<QProgressBar>(*dialog, u"xSpinner"_s)->isVisible());

        QVERIFY(!child<QWidget>(*dialog, u"offlineWarning"_s)->isVisible());
        QCOMPARE(child<QLabel>(*child<QWidget>(*dialog, u"parkedWarning"_s), u"noticeText"_s)->text(),
            u"Hay $30,00 cobrado en 2 venta(s) parqueada(s), que NO es venta y no entra en este arqueo. De eso, $10,00 "
            "son billetes que sí están en la gaveta: al contarla va a tener esa diferencia de más."_s);
        QCOMPARE(child<QLabel>(*dialog, u"expectedUsd"_s)->text(), u"$40,00"_s);
        // Opening Bs. 500,00 plus the deposit of Bs. 3.650,00 gives 4.150,00. The dollars stay at
        // the opening $40,00, since the deposit went in as bolívares.
        QCOMPARE(child<QLabel>(*dialog, u"expectedBs"_s)->text(), u"Bs. 4.150,00"_s);
        // A deposit in bolívares is shown in bolívares, as it went into the drawer.
        QCOMPARE(child<QLabel>(*dialog, u"figure-Depósitos"_s)->text(), u"Bs. 3.650,00"_s);
        // This shift has no payments on debts, and the dialog then has no label for them at all,
        // so child() would end the run here.
        QVERIFY(!dialog->findChild<QLabel*>(u"figure-Abonos a deuda"_s));
        auto* methods = child<QTableView>(*dialog, u"methodsTable"_s);
        QCOMPARE(methods->model()->rowCount(), 1);
        QCOMPARE(methods->model()->index(0, 0).data().toString(), u"Efectivo (Bs)"_s);
        QCOMPARE(methods->model()->index(0, 3).data().toString(), u"Bs. 3.650,00"_s);
        QVERIFY(dialog->fiscalEnabled());
        QVERIFY(saveDialogShots(dialog.get(), u"x-report-dialog"_s));

        auto* close = child<QPushButton>(*dialog, u"closeButton"_s);
        // The focus starts on the close button, so Enter pressed right after opening does not
        // print; the test has to move the focus first.
        QVERIFY(close->hasFocus());
        auto* print = child<QPushButton>(*dialog, u"printFiscalX"_s);
        print->setFocus();
        QSignalSpy done(dialog.get(), &XReportDialog::fiscalXDone);
        QTest::keyClick(print, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, 30'000);
        QVERIFY(dialog->fiscalReport());
        QVERIFY(!child<QLabel>(*dialog, u"fiscalError"_s)->isVisible());
        QCOMPARE(r.rig.printed(u"reporte X"_s), 1);
        QCOMPARE(r.notices.all().first().text, X_FISCAL_IMPRESO);
        QVERIFY(saveDialogShots(dialog.get(), u"x-report-dialog-fiscal"_s));

        // Settings that cannot be read by then: the message, and the printer is not asked.
        r.settingsUnreadable = true;
        // fiscalXDone is emitted for a failed attempt too, so the spy reaching 2 marks the end of
        // this one. The printed count staying at 1 shows that the failure came before the printer.
        dialog->printFiscalX();
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 20'000);
        QCOMPARE(child<QLabel>(*dialog, u"fiscalError"_s)->text(), IMPRESORA_FISCAL_NO_HABILITADA);
        QCOMPARE(r.rig.printed(u"reporte X"_s), 1);

        // Opened again: the spinner until the report is in once more.
        dialog->reload();
        QVERIFY(dialog->isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isLoading(), 20'000);
    }

    void offlineAndUnknownShifts()
    {
        XDialogRig r;
        // The connection drops after the rig has recorded the shift and the deposit, so the dialog
        // can still reach the same Bs. 4.150,00 and adds the offline warning.
        r.rig.cash.offline();
        auto dialog = r.dialog(r.shiftId);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isLoading(), 20'000);
        QVERIFY(child<QWidget>(*dialog, u"offlineWarning"_s)->isVisible());
        QCOMPARE(child<QLabel>(*dialog, u"expectedBs"_s)->text(), u"Bs. 4.150,00"_s);

        // An unknown shift must end the loading as well, with an error and no report, or the
        // spinner would stay on.
        auto unknown = r.dialog(u"turno-que-no-existe"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!unknown->isLoading(), 20'000);
        QVERIFY(child<QLabel>(*unknown, u"xError"_s)->isVisible());
        QVERIFY(!unknown->report());

        // Settings unreadable when it opens: no fiscal section at all.
        r.settingsUnreadable = true;
        // With a null session id the message for no open shift is there as soon as the dialog is
        // built, so nothing is awaited.
        auto noPrinter = r.dialog(QString());
        QCOMPARE(child<QLabel>(*noPrinter, u"noShift"_s)->text(), u"No hay sesión de caja abierta."_s);
        QVERIFY(!noPrinter->fiscalEnabled());
    }
};

QTEST_MAIN(TestXReportDialog)
#include "test_x_report_dialog.moc"
