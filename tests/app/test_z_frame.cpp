/*
 * Runs the Z report on a signed-in till whose configured printer path leads nowhere, presses the
 * button that marks the machine broken, authorises it with a PIN and follows the failure to the
 * simulated server's desk.
 */
#include "backend_fixture.h"
#include "signed_in_till.h"

#include "app/frame_actions.h"
#include "fiscal/fiscal_printer_store.h"
#include "fiscal/fiscal_station.h"
#include "fiscal/gui/z_report_dialog.h"
#include "sim/backend/fiscal_machine_desk.h"

#include <QPushButton>
#include <QtTest>

using namespace talmir;
using namespace Qt::StringLiterals;

// «Cierre fiscal del día (Z)» from the real frame, with a printer that does not answer: the supervisor
// can mark the machine broken, and the server hears it once.
class TestZFrame : public QObject
{
    Q_OBJECT

private slots:
    void aSilentPrinterCanBeMarkedBrokenFromTheFrame()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        test::SignedInTill till(server);
        MainFrame* frame = till.dashboard();
        QVERIFY(frame);
        // A fresh temporary directory is empty, so a path inside it is certain not to exist and no
        // device can answer there.
        const QTemporaryDir nowhere;
        till.services->fiscal().store().saveFiscalPrinterConfig(
            { true, nowhere.filePath(u"sin-impresora"_s), false, std::nullopt });

        frame->runAction(MenuAction::ZReport);
        fiscal::ZReportDialog* dialog = nullptr;
        QTRY_VERIFY(dialog = till.shell->window().findChild<fiscal::ZReportDialog*>());
        auto* broken = dialog->findChild<QPushButton*>(u"zBrokenButton"_s);
        QVERIFY(broken);
        // The button has to be both visible and enabled before the key press, as a disabled button
        // ignores it.
        QTRY_VERIFY_WITH_TIMEOUT(broken->isVisible() && broken->isEnabled(), 20'000);
        broken->setFocus();
        QTest::keyClick(broken, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(till.authorize(u"1234"_s), 10'000);

        const auto& desk = sim::fiscalMachineDesk(server.tenant());
        QTRY_COMPARE_WITH_TIMEOUT(desk.failures.size(), 1, 20'000);
        QCOMPARE(desk.status, u"averiada"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!broken->isVisible(), 10'000);
        // Counted again once the button has gone, to catch a second report sent after the first
        // one arrived.
        QCOMPARE(desk.failures.size(), 1);
    }
};

QTEST_MAIN(TestZFrame)
#include "test_z_frame.moc"
