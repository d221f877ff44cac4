/*
 * Drives the fiscal printer dialog with key presses and then checks each step in several places:
 * the dialog's own texts, the settings store, the simulated terminal record and the simulated
 * printer. A StationPrintersRig supplies those back ends and is declared before the dialog that
 * uses its context. Actions run asynchronously, so a step presses a button, waits until
 * setup.busy() clears or a panel shows, and then compares. The first test is one long session
 * whose later steps need the port found and saved earlier. The others cover refusals and which
 * IGTF medium wins, the server's or the stored one.
 */
#include "note_dialog_keys.h"
#include "screenshots.h"
#include "station_printers_fixture.h"

#include "fiscal/gui/fiscal_printer_setup_dialog.h"
#include "fiscal/gui/fiscal_report_summary.h"
#include "platform/json_store.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace talmir;
using namespace talmir::fiscal;
using Action = FiscalPrinterSetup::Action;
using test::child;
using test::childText;
using test::showActive;
using test::tabTo;

namespace {

// Tab to the button and press Enter.
bool press(QWidget* dialog, const char* name)
{
    // False here means that tabbing never reached the button, so a QVERIFY around press() also
    // checks that the keyboard can get there.
    if (!tabTo(dialog, name))
        return false;
    // The key goes to whatever holds the focus, which after tabTo is the named button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    return true;
}

// A printer whose day has no fiscal document yet: it takes new rates.
sim::FiscalPrinterState printerBeforeTheFirstSale()
{
    sim::FiscalPrinterState state = test::printerOfTheDay();
    state.invoicesToday = 0;
    return state;
}

// Opens its own JsonStore on the rig's path, so the checks read what was stored and not what the
// dialog holds in memory.
QJsonObject storedFiscalSettings(test::StationPrintersRig& rig)
{
    return JsonStore(rig.fiscalStorePath()).entries();
}

} // namespace

// "Impresora fiscal" driven by the keyboard against the printer simulator, the companion program and the
// back-end simulator: detection, the connection test, the port saved, the binding, the IGTF medium and the
// printer's programming, and the diagnostics.
class TestFiscalPrinterSetupDialog : public QObject
{
    Q_OBJECT

private slots:
    // Fonts and theme are set once for the application, before a dialog is built, because they
    // affect layout and the screenshots.
    void initTestCase()
    {
        test::loadTillFonts();
        ui::applyTheme(*qApp, m_theme);
    }

    // The steps build on each other: the detected port is the one tested, saved, bound and
    // programmed, so moving a step changes what the later ones find.
    void setsUpANewStation()
    {
        test::StationPrintersRig rig(printerBeforeTheFirstSale());
        // An administrator opened the pairing window five minutes ago.
        rig.terminal->fiscalPairingArmedAt = rig.clock.now().addSecs(-300).toString(Qt::ISODateWithMs);
        FiscalPrinterSetupDialog dialog(rig.fiscalSetupContext(), m_theme);
        // The dialog's own setup object; its busy flags and panels tell the test when an
        // asynchronous action has ended.
        FiscalPrinterSetup& setup = dialog.setup();
        QVERIFY(showActive(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Impresora fiscal"));
        QCOMPARE(childText(&dialog, "portField"), QStringLiteral("COM3"));
        QVERIFY(child(&dialog, "portField")->hasFocus());
        QVERIFY(!child(&dialog, "diagnostics")->isVisible());
        QCOMPARE(childText(&dialog, "igtfStatus"),
            QStringLiteral("La máquina todavía no está configurada para IGTF. Hasta hacerlo, la factura cierra sin "
                           "desglosarlo."));

        // Detection finds the printer behind the USB adapter.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(child(&dialog, "detectButton")->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Read right after the key press with no wait between, so the button must change its text
        // before the detection has finished.
        QCOMPARE(childText(&dialog, "detectButton"), QStringLiteral("Detectando…"));
        QTRY_VERIFY_WITH_TIMEOUT(!setup.busy(Action::Detect), 20'000);
        QCOMPARE(childText(&dialog, "portField"), rig.fiscalPort());
        // Entry 0 is where each step looks for its own notice. value(0) yields an empty string on
        // an empty list, so a missing notice fails the comparison instead of crashing.
        QCOMPARE(rig.noticeTexts().value(0),
            QStringLiteral("Puerto detectado: %1 · serial Z1B8000001.").arg(rig.fiscalPort()));
        QVERIFY(child(&dialog, "detectButton")->hasFocus()); // given back once free

        // Enter in the port field tests the connection.
        QVERIFY(tabTo(&dialog, "portField"));
        QTest::keyClick(child(&dialog, "portField"), Qt::Key_Return);
        // The wait has to pass before runPanel() is dereferenced below; if it times out, the macro
        // leaves the test.
        QTRY_VERIFY_WITH_TIMEOUT(child(&dialog, "connectionPanel")->isVisible(), 20'000);
        QCOMPARE(setup.runPanel()->ok, true);
        QCOMPARE(child<QLabel>(child(&dialog, "connectionPanel"), "noticeTitle")->text(),
            QStringLiteral("Impresora conectada"));
        // The first three lines are fixed; whatever follows them is left open.
        QCOMPARE(setup.runPanel()->lines.mid(0, 3),
            (QStringList { QStringLiteral("Puerto abierto: sí"), QStringLiteral("Código de estado de la impresora: 0"),
                QStringLiteral("Código de error de la impresora: 0") }));

        // The medium takes two digits at most.
        QVERIFY(tabTo(&dialog, "mediumField"));
        // Letters are dropped and the length stops at two: of 1a2b3 the field keeps 1 and 2, and
        // the 3 no longer fits.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1a2b3"));
        QCOMPARE(childText(&dialog, "mediumField"), QStringLiteral("12"));
        // Selecting all makes the 8 replace the 12. Without it the field would already be full and
        // would stay at 12.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("8"));

        // Saves the port and the typed medium together; both are looked for below in the store and
        // in the body posted to the server.
        QVERIFY(press(&dialog, "savePortButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!setup.busy(Action::SavePort), 10'000);
        QCOMPARE(rig.noticeTexts().value(0),
            QStringLiteral("Configuración guardada (puerto %1). Este equipo factura fiscal en cada cobro.")
                .arg(rig.fiscalPort()));
        const QJsonObject saved = storedFiscalSettings(rig);
        QCOMPARE(saved.value("port").toString(), rig.fiscalPort());
        QCOMPARE(saved.value("enabled").toBool(), true);
        // Saving the port leaves IGTF off; it turns on after the printer has been programmed
        // further down.
        QCOMPARE(saved.value("igtfEnabled").toBool(), false);
        QCOMPARE(saved.value("igtfFiscalMedium").toInt(), 8);
        QCOMPARE(rig.terminal->igtfFiscalMedium, QJsonValue(8));
        // The whole body is compared, so an extra field sent to the server would fail here too.
        QCOMPARE(rig.posted("/me/equipo").value(0),
            (QJsonObject { { "port", rig.fiscalPort() }, { "igtfFiscalMedium", 8 } }));

        // Within the window the connected printer is bound to the till.
        QVERIFY(press(&dialog, "bindButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!setup.busy(Action::Bind), 30'000);
        QCOMPARE(rig.noticeTexts().value(0), QStringLiteral("Impresora fiscal vinculada (serial Z1B8000001)."));
        QCOMPARE(
            childText(&dialog, "bindingText"), QStringLiteral("Impresora vinculada a esta caja · serial Z1B8000001"));
        // The serial has to end up on both sides, in the server's terminal record and in the local
        // store.
        QCOMPARE(rig.terminal->fiscalPrinterSerial, QJsonValue(QStringLiteral("Z1B8000001")));
        QCOMPARE(storedFiscalSettings(rig).value("pairedFiscalSerial").toString(), QStringLiteral("Z1B8000001"));

        shoot(&dialog, QStringLiteral("impresora-fiscal"));

        // The programming asks first and shows what it sends.
        QCOMPARE(childText(&dialog, "programButton"), QStringLiteral("Configurar la máquina para IGTF…"));
        QVERIFY(press(&dialog, "programButton"));
        QVERIFY(child(&dialog, "confirmPanel")->isVisible());
        // The focus lands on the cancel button, so a second Enter pressed by habit does not
        // confirm the programming.
        QVERIFY(child(&dialog, "cancelProgramButton")->hasFocus());
        QCOMPARE(child<QLabel>(child(&dialog, "confirmPanel"), "noticeTitle")->text(),
            QStringLiteral("Esto PROGRAMA la impresora del puerto ") + rig.fiscalPort());
        // Just the opening is compared, so the rest of the warning can be reworded without
        // touching this test.
        QVERIFY(child<QLabel>(child(&dialog, "confirmPanel"), "noticeText")
                    ->text()
                    .startsWith(QStringLiteral("Reprograma las tasas a 16 % / 8 % / 31 % + IGTF 3 % (las de "
                                               "Configuración, tasa excluida) y activa el flag 50.")));
        // In the PT line each rate is a 1 followed by four digits in hundredths of a percent: 16 %
        // gives 11600, 8 % gives 10800, 31 % gives 13100 and IGTF 3 % gives 10300. PJ5001 sets
        // flag 50 to 1. The printer's state is compared with the same values after sending.
        QCOMPARE(childText(&dialog, "confirmCommands"), QStringLiteral("PJ5001\nPJ6316\nPT11600108001310010300\nPt"));
        shoot(&dialog, QStringLiteral("impresora-fiscal-igtf"), "confirmProgramButton");

        QVERIFY(press(&dialog, "confirmProgramButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!setup.busy(Action::Program), 30'000);
        // The four commands are the four lines that the confirmation listed.
        QCOMPARE(rig.noticeTexts().value(0),
            QStringLiteral("Máquina fiscal configurada para IGTF (4 comandos). La factura ya desglosa el IGTF."));
        QVERIFY(!child(&dialog, "confirmPanel")->isVisible());
        // The notice alone would not prove that the printer took the commands, so its flag and
        // rates are read from the simulator.
        QCOMPARE(rig.printer.state().flags.value(50), 1);
        QCOMPARE(rig.printer.state().rates, (sim::FiscalRates { 1600, 800, 3100, 300 }));
        const QJsonObject programmed = storedFiscalSettings(rig);
        QCOMPARE(programmed.value("igtfEnabled").toBool(), true);
        QCOMPARE(programmed.value("igtfFiscalMedium").toInt(), 8); // left as it was
        // The server may hear of the change after the action has stopped being busy, hence a
        // polling check here and a plain one for the local store.
        QTRY_VERIFY(rig.terminal->fiscalIgtfEnabled);
        QCOMPARE(childText(&dialog, "programButton"), QStringLiteral("Re-configurar la máquina para IGTF…"));
        QCOMPARE(childText(&dialog, "igtfStatus"),
            QStringLiteral("Máquina configurada: la factura desglosa el IGTF (3 %) sobre lo pagado en divisa."));

        // Diagnostics open on demand.
        QVERIFY(tabTo(&dialog, "diagnosticsToggle"));
        // The toggle is worked with Space, while press() sends Enter to the buttons.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(child(&dialog, "diagnostics")->isVisible());

        QVERIFY(press(&dialog, "testPrintButton"));
        QTRY_VERIFY_WITH_TIMEOUT(child(&dialog, "diagnosticsPanel")->isVisible(), 30'000);
        // The panel shows the printer's own reply, and the simulator's print log confirms that an
        // X report came out.
        QVERIFY(setup.runPanel()->lines.contains(QStringLiteral("Respuesta de la impresora a la orden: ACK")));
        QCOMPARE(rig.printer.state().printed.last().what, QStringLiteral("reporte X"));

        QVERIFY(press(&dialog, "readXButton"));
        // The summary widget does not exist until a report has been read, so its appearance is the
        // signal to wait for.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.findChild<FiscalReportSummary*>(), 30'000);
        QCOMPARE(child<QLabel>(dialog.findChild<FiscalReportSummary*>(), "noticeTitle")->text(),
            QStringLiteral("Reporte X · Máquina Z1B8000001"));
        // The reading succeeded, so the error line stays hidden; the wrong port test below sees
        // the opposite.
        QVERIFY(!child(&dialog, "errorLine")->isVisible());
        shoot(&dialog, QStringLiteral("impresora-fiscal-diagnostico"), "reportArea");

        QVERIFY(press(&dialog, "voucherButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!setup.busy(Action::Voucher), 40'000);
        QCOMPARE(rig.noticeTexts().value(0),
            QStringLiteral("Copia no fiscal enviada (14 comando(s)). Se enviaron 14 comandos a la impresora."));
        QCOMPARE(rig.printer.state().printed.last().what, QStringLiteral("no fiscal"));

        // "Enviar" waits for a command; Enter in the field sends it.
        QVERIFY(!child(&dialog, "sendManualButton")->isEnabled());
        QVERIFY(tabTo(&dialog, "manualField"));
        // The blanks around the command are deliberate: the printer receives 101 without them, as
        // the last check of this step shows.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" 101 "));
        QVERIFY(child(&dialog, "sendManualButton")->isEnabled());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!setup.busy(Action::Manual), 30'000);
        // A command that was delivered but answered with NAK still counts as failed.
        QCOMPARE(setup.runPanel()->ok, false); // the printer does not know it
        QVERIFY(setup.runPanel()->lines.contains(QStringLiteral("Respuesta de la impresora a la orden: NAK")));
        QCOMPARE(rig.printer.commands().last(), QByteArray("101"));

        QVERIFY(press(&dialog, "closeButton"));
        QVERIFY(!dialog.isVisible());
    }

    // Nothing is saved at any step, so the checks near the end can demand that the store file does
    // not exist and that the server received no post.
    void aWrongPortAndWhatIsRefused()
    {
        test::StationPrintersRig rig;
        FiscalPrinterSetupDialog dialog(rig.fiscalSetupContext(), m_theme);
        FiscalPrinterSetup& setup = dialog.setup();
        QVERIFY(showActive(&dialog));

        auto* port = child<QLineEdit>(&dialog, "portField");
        // The field already holds a port, so it is selected for the typed one to replace it.
        port->selectAll();
        QTest::keyClicks(port, test::missingSerialPort());
        QTest::keyClick(port, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(child(&dialog, "connectionPanel")->isVisible(), 20'000);
        QCOMPARE(setup.runPanel()->ok, false);
        QCOMPARE(setup.runPanel()->title, QStringLiteral("Impresora NO responde"));
        QCOMPARE(setup.runPanel()->lines.value(0), QStringLiteral("Puerto abierto: no"));
        // The text after the colon is the reason for the failure and is not pinned down, just the
        // sentence that leads to it.
        QVERIFY(setup.runPanel()->lines.last().startsWith(
            QStringLiteral("No se pudo abrir el puerto %1: ").arg(test::missingSerialPort())));

        // The binding cannot read the printer: what the reading said is shown and nothing is stored.
        QVERIFY(press(&dialog, "bindButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!setup.busy(Action::Bind), 30'000);
        // The outcome carries a fixed reason code besides the sentence shown to the user.
        QCOMPARE(setup.bindingOutcome()->reason, QStringLiteral("read-failed"));
        QVERIFY(childText(&dialog, "bindingText").startsWith(QStringLiteral("No se pudo abrir el puerto ")));
        QCOMPARE(rig.noticeTexts().value(0), childText(&dialog, "bindingText"));

        QVERIFY(tabTo(&dialog, "diagnosticsToggle"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(press(&dialog, "readXButton"));
        // Waits for the action to end and not for a summary, because a failed reading never
        // creates one.
        QTRY_VERIFY_WITH_TIMEOUT(!setup.busy(Action::ReadX), 30'000);
        QVERIFY(child(&dialog, "errorLine")->isVisible());
        QVERIFY(childText(&dialog, "errorLine").startsWith(QStringLiteral("No se pudo abrir el puerto ")));
        QVERIFY(!dialog.findChild<FiscalReportSummary*>());

        // Without a port the sample copy is not sent.
        port->clear();
        // Blanks alone must count as no port at all.
        QTest::keyClicks(port, QStringLiteral("   "));
        // Emptying the printer's log here makes the later check for no commands cover just the
        // refusals that follow.
        rig.printer.clearLog();
        QVERIFY(press(&dialog, "voucherButton"));
        QCOMPARE(rig.noticeTexts().value(0), QStringLiteral("Configure el puerto primero."));
        // Checked without waiting: the refusal comes before the action starts.
        QVERIFY(!setup.busy(Action::Voucher));

        // A medium outside 1..19 is refused and nothing is written.
        QVERIFY(tabTo(&dialog, "mediumField"));
        // 25 fits the two digits that the field accepts, so it is the range check on saving that
        // has to stop it.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("25"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(rig.noticeTexts().value(0),
            QStringLiteral("El medio fiscal del IGTF va de 1 a 19. Corríjalo o déjelo vacío."));
        QVERIFY(!QFile::exists(rig.fiscalStorePath()));
        QVERIFY(rig.posted("/me/equipo").isEmpty());
        QVERIFY(rig.printer.commands().isEmpty());

        // Esc closes the confirmation first, then the dialog.
        QVERIFY(press(&dialog, "programButton"));
        QVERIFY(child(&dialog, "confirmPanel")->isVisible());
        // The first Esc goes back to the button that opened the confirmation, leaving the dialog
        // open for the second one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!child(&dialog, "confirmPanel")->isVisible());
        QVERIFY(child(&dialog, "programButton")->hasFocus());
        QVERIFY(dialog.isVisible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    }

    // The local store holds medium 5 in each row, so the number shown tells the source: 8 came
    // from the server, 5 from the station.
    void theServersMedium_data()
    {
        QTest::addColumn<QJsonValue>("serverMedium");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("helpStart");
        QTest::addColumn<bool>("offlineNote");
        // The opening words of the two help texts: one for a medium fixed by the server, one for a
        // field the cashier may edit.
        const QString fixed = QStringLiteral("Está fijado en el administrativo");
        const QString free = QStringLiteral("Deja el impuesto en su propio renglón");
        QTest::newRow("set on the server") << QJsonValue(8) << false << false << QStringLiteral("8") << fixed << false;
        // 22 lies outside 1..19 and is treated as if the server had none: the stored 5 stays and
        // can be edited.
        QTest::newRow("out of range on the server")
            << QJsonValue(22) << false << true << QStringLiteral("5") << free << false;
        QTest::newRow("none on the server") << QJsonValue() << false << true << QStringLiteral("5") << free << false;
        // The server does hold 8, but the dialog cannot learn it, so it keeps 5 editable and adds
        // the offline note.
        QTest::newRow("server unreachable") << QJsonValue(8) << true << true << QStringLiteral("5") << free << true;
    }

    void theServersMedium()
    {
        QFETCH(QJsonValue, serverMedium);
        QFETCH(bool, offline);
        QFETCH(bool, editable);
        QFETCH(QString, shown);
        QFETCH(QString, helpStart);
        QFETCH(bool, offlineNote);
        test::StationPrintersRig rig;
        // The store, the server's value and the refused connections are all in place before the
        // dialog is built, so that its first load meets them.
        JsonStore(rig.fiscalStorePath()).set(QJsonObject { { "port", rig.fiscalPort() }, { "igtfFiscalMedium", 5 } });
        rig.terminal->igtfFiscalMedium = serverMedium;
        if (offline)
            rig.server.http().setRefusingConnections(true);
        FiscalPrinterSetupDialog dialog(rig.fiscalSetupContext(), m_theme);
        QVERIFY(showActive(&dialog));
        // This turns true in the offline row as well, so it means that the request has ended, not
        // that it succeeded.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.setup().serverAnswered(), 10'000);
        QCOMPARE(childText(&dialog, "mediumField"), shown);
        QCOMPARE(child(&dialog, "mediumField")->isEnabled(), editable);
        // When the server fixes the medium, the field is disabled but its save button is hidden
        // altogether.
        QCOMPARE(child(&dialog, "saveMediumButton")->isVisible(), editable);
        QVERIFY(childText(&dialog, "mediumHelp").startsWith(helpStart));
        // Comparing endsWith with the expected flag checks both that the note appears offline and
        // that it is absent otherwise.
        QCOMPARE(
            childText(&dialog, "mediumHelp")
                .endsWith(QStringLiteral(
                    " Sin conexión no se sabe si el administrativo ya tiene uno: si lo tiene, al sincronizar manda el "
                    "de allá.")),
            offlineNote);
        // The port comes from the local store in all the rows, whatever the server says about the
        // medium.
        QCOMPARE(childText(&dialog, "portField"), rig.fiscalPort());
    }

private:
    // As tall as the till's window lets it be, at both widths.
    void shoot(FiscalPrinterSetupDialog* dialog, const QString& name, const char* inView = nullptr)
    {
        auto* scroll = dialog->findChild<QScrollArea*>();
        for (const QSize window : { QSize(1280, 800), QSize(1440, 900) }) {
            // Leaves 48 pixels of the window's height free: 752 for the 800 window and 852 for the
            // 900 one.
            dialog->resize(FiscalPrinterSetupDialog::dialogWidth, window.height() - 48);
            // Lets the resize and layout take effect first, since the scroll positions set next
            // depend on the new size.
            QCoreApplication::processEvents();
            // Goes back to the top so that the second size does not inherit the first one's
            // position; a named widget is then scrolled into view.
            scroll->verticalScrollBar()->setValue(0);
            if (inView)
                scroll->ensureWidgetVisible(child(dialog, inView));
            test::shootDialog(dialog, m_theme, name, window.width(), window.height());
        }
    }

    // One theme for the application, the dialogs and the screenshots, so that they match.
    const ui::Theme m_theme = ui::createAppTheme(DisplaySettings {});
};

QTEST_MAIN(TestFiscalPrinterSetupDialog)
#include "test_fiscal_printer_setup_dialog.moc"
