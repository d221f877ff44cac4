/*
 * Drives the receipt printer dialog with real key events over a simulated station, and checks what
 * reaches the spooler, the settings file, the server and the notices. The first test is one long
 * session on a single dialog: its stages build on what earlier ones left, and the reports to the
 * server are read by position, so the steps cannot be reordered. The second test starts from a
 * stored configuration with no branch record, a server that refuses connections and a printer
 * address where nobody listens. Results that depend on the network or the spooler are awaited with
 * the QTRY macros.
 */
#include "../receipt_golden.h"
#include "note_dialog_keys.h"
#include "screenshots.h"
#include "station_printers_fixture.h"

#include "data/branches_repository.h"
#include "fiscal/gui/ticket_printer_dialog.h"
#include "platform/json_store.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using test::child;
using test::childText;
using test::showActive;
using test::tabTo;

namespace {

// The branch of goldenHeader(), as the local database keeps it.
void storeGoldenBranch(test::StationPrintersRig& rig)
{
    // goldenTestReceipt() is written for this same header, so a paper printed from the stored
    // branch can be compared byte for byte. The footer is not copied here: the dialog shows and
    // edits it in a field of its own.
    const BusinessHeader golden = test::goldenHeader();
    data::LocalBranch branch;
    branch.id = rig.terminal->branchId;
    branch.name = QStringLiteral("Sucursal Los Ruices");
    branch.legalName = golden.name;
    branch.rif = golden.rif;
    branch.address = golden.address;
    branch.cityState = golden.cityState;
    branch.phone = golden.phone;
    data::guardarSucursalDeLaCaja(rig.database.db(), rig.clock, branch);
}

// Opens the store anew on each call, so the checks read what was saved and not what the dialog
// holds in memory.
QJsonObject storedSettings(test::StationPrintersRig& rig)
{
    return JsonStore(rig.thermalStorePath()).entries();
}

} // namespace

// "Impresora de recibos" driven by the keyboard: the printer chosen from the spooler's list, a test paper
// before saving, the other roads, the station left without a printer, and pictures of it.
class TestTicketPrinterDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once, before the tests. Fonts and theme go first because size hints and
    // pictures depend on them.
    void initTestCase()
    {
        test::loadTillFonts();
        ui::applyTheme(*qApp, m_theme);
    }

    void choosesThePrinterTestsAndSaves()
    {
        test::StationPrintersRig rig;
        storeGoldenBranch(rig);
        TicketPrinterDialog dialog(rig.ticketSetupContext(), m_theme);
        TicketPrinterSetup& setup = dialog.setup();
        QVERIFY(showActive(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Impresora de recibos"));
        // The spooler's list arrives after the dialog is shown. Typing before it is loaded would
        // find nothing to complete.
        QTRY_VERIFY(!setup.loading() && !setup.printers().isEmpty());

        auto* mode = child<QComboBox>(&dialog, "modeChoice");
        QVERIFY(mode->hasFocus());
        QCOMPARE(mode->currentText(), QStringLiteral("Cola de Windows"));
        QCOMPARE(childText(&dialog, "targetLabel"), QStringLiteral("Impresora"));
        QCOMPARE(child<QLineEdit>(&dialog, "targetField")->placeholderText(), QStringLiteral("Nombre de la impresora"));
        QCOMPARE(childText(&dialog, "targetHint"),
            QStringLiteral("La impresora aparece instalada en Windows. Selecciónela de la lista."));
        // With an empty target there is nowhere to send a test paper, so the button starts
        // disabled.
        QVERIFY(!child(&dialog, "testReceiptButton")->isEnabled());
        // The branch's identity, read only, with where it comes from.
        QCOMPARE(childText(&dialog, "headerPreview"),
            QStringLiteral("J-31234567-8\nFarmacia Talmir\nAv. Principal de Los Ruices, Edificio Centro Empresarial, "
                           "Piso 1\nCaracas, Miranda\n0212-5551234"));
        QVERIFY(childText(&dialog, "headerSource").startsWith(QStringLiteral("Sale de la ficha de la sucursal")));
        QCOMPARE(childText(&dialog, "footerField"), QStringLiteral("Gracias por elegirnos. Te esperamos pronto."));

        // The spooler's printers are offered while typing.
        QVERIFY(tabTo(&dialog, "targetField", 20));
        auto* target = child<QLineEdit>(&dialog, "targetField");
        // Four letters must narrow the list to a single printer; the completion count below proves
        // that the rest are filtered out.
        QTest::keyClicks(target, QStringLiteral("Tick"));
        QCompleter* completer = target->completer();
        QVERIFY(completer);
        QTRY_VERIFY(completer->popup()->isVisible());
        QCOMPARE(completer->completionCount(), 1);
        // The keys go to the popup, which is a window of its own: Down highlights the first match
        // and Return accepts it. Both the field and the setup behind it must then hold the full
        // name.
        QTest::keyClick(completer->popup(), Qt::Key_Down);
        QTest::keyClick(completer->popup(), Qt::Key_Return);
        QCOMPARE(target->text(), test::kSpoolerReceiptPrinter);
        QCOMPARE(setup.target(), test::kSpoolerReceiptPrinter);
        QVERIFY(showActive(&dialog)); // the offscreen platform leaves the closed list active

        // A test paper before saving goes with what the form says, under the branch's header.
        QVERIFY(child(&dialog, "testReceiptButton")->isEnabled());
        QVERIFY(tabTo(&dialog, "testReceiptButton", 20));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(rig.noticeTexts().value(0), QStringLiteral("Recibo de prueba enviado."));
        QCOMPARE(rig.cups.jobs().size(), 1);
        QCOMPARE(rig.cups.jobs().first().printer, test::kSpoolerReceiptPrinter);
        // Compares the whole paper, printer commands included, so a change in the receipt layout
        // shows up here too and needs the golden bytes updated.
        QCOMPARE(rig.cups.jobs().first().data, test::goldenTestReceipt());
        // No settings file exists yet, which proves that printing a test does not save the form as
        // a side effect.
        QVERIFY(!QFile::exists(rig.thermalStorePath()));

        for (const QSize window : { QSize(1280, 800), QSize(1440, 900) }) {
            // The height is the dialog's own wish, capped to leave 48 pixels of the window free:
            // at most 752 in a window of 800, and 852 in one of 900.
            dialog.resize(TicketPrinterDialog::dialogWidth, std::min(dialog.sizeHint().height(), window.height() - 48));
            QCoreApplication::processEvents();
            test::shootDialog(
                &dialog, m_theme, QStringLiteral("impresora-de-recibos"), window.width(), window.height());
        }

        // The footer is the one part of the header that is edited here; Enter in it saves.
        QVERIFY(tabTo(&dialog, "footerField", 20));
        // Selecting everything first makes the typed text replace the default footer; without it
        // the two would be joined.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("¡Vuelva pronto!"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Notices are read at index 0 at every stage, so the newest message is expected there. The
        // server reports below work the other way: the first one sent stays at index 0.
        QCOMPARE(rig.noticeTexts().value(0), QStringLiteral("Ticketera guardada en este equipo."));
        QJsonObject saved = storedSettings(rig);
        QCOMPARE(saved.value("enabled").toBool(), true);
        QCOMPARE(saved.value("mode").toString(), QStringLiteral("printer"));
        QCOMPARE(saved.value("target").toString(), test::kSpoolerReceiptPrinter);
        QCOMPARE(saved.value("business").toObject().value("footer").toString(), QStringLiteral("¡Vuelva pronto!"));
        QCOMPARE(saved.value("business").toObject().value("name").toString(), QStringLiteral("Farmacia Talmir"));
        // The whole body is compared, so the report may carry the printer's description and
        // nothing else. It joins the visible name of the mode and the target.
        QTRY_COMPARE(rig.posted("/me/equipo").value(0),
            (QJsonObject { { "thermalPrinterName", QStringLiteral("Cola de Windows: Ticketera") } }));

        // Another road empties the target.
        QVERIFY(tabTo(&dialog, "modeChoice", 20));
        // One step down moves from the Windows queue to the network mode. A queue name means
        // nothing as an address, so the target is cleared and the completer removed along with it.
        QTest::keyClick(mode, Qt::Key_Down);
        QCOMPARE(mode->currentText(), QStringLiteral("Red (IP)"));
        QCOMPARE(childText(&dialog, "targetField"), QString());
        QCOMPARE(childText(&dialog, "targetLabel"), QStringLiteral("Destino"));
        QCOMPARE(target->placeholderText(), QStringLiteral("192.168.1.50 o 192.168.1.50:9100"));
        QVERIFY(!target->completer());
        QVERIFY(!child(&dialog, "testReceiptButton")->isEnabled());
        QVERIFY(tabTo(&dialog, "targetField", 20));
        // The spaces around the address are deliberate: the file and the field must both end up
        // with the trimmed address.
        QTest::keyClicks(target, QStringLiteral(" ") + rig.sinkAddress() + QStringLiteral(" "));
        // The first save's report to the server may still be on its way back.
        QTRY_VERIFY(child(&dialog, "saveButton")->isEnabled());
        // A disabled button takes no focus from Tab, so tabbing here before it is enabled again
        // would fail.
        QVERIFY(tabTo(&dialog, "saveButton", 20));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(storedSettings(rig).value("target").toString(), rig.sinkAddress());
        QCOMPARE(childText(&dialog, "targetField"), rig.sinkAddress());
        QTRY_COMPARE(rig.posted("/me/equipo").size(), 2);
        QCOMPARE(rig.posted("/me/equipo").value(1).value("thermalPrinterName").toString(),
            QStringLiteral("Red (IP): ") + rig.sinkAddress());

        // A station without a receipt printer: the target left empty.
        QVERIFY(tabTo(&dialog, "targetField", 20));
        // Return in the emptied field saves as well. An empty target is accepted and stored as
        // enabled = false, not rejected as an incomplete form.
        target->selectAll();
        QTest::keyClick(target, Qt::Key_Delete);
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(rig.noticeTexts().value(0), QStringLiteral("Este equipo queda sin ticketera."));
        saved = storedSettings(rig);
        QCOMPARE(saved.value("enabled").toBool(), false);
        QCOMPARE(saved.value("target").toString(), QString());
        QTRY_COMPARE(rig.posted("/me/equipo").size(), 3);
        QCOMPARE(
            rig.posted("/me/equipo").value(2).value("thermalPrinterName").toString(), QStringLiteral("Desactivada"));

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    }

    void aStationThatDoesNotKnowItsBranch()
    {
        test::StationPrintersRig rig;
        // The header kept on the station is what the preview falls back to when the branch is
        // unknown. Its name is the one line expected there.
        BusinessHeader stored = defaultBusinessHeader();
        stored.name = QStringLiteral("Farmacia del equipo");
        QTcpServer gone;
        gone.listen(QHostAddress::LocalHost);
        // The system picks a free port for the listener, and closing it leaves an address that
        // refuses connections. The port has to be read before close(), since a closed server
        // reports port 0.
        const QString closed = QStringLiteral("127.0.0.1:%1").arg(gone.serverPort());
        gone.close();
        // Saved before the dialog is built, because the form is expected to open with these
        // values.
        rig.tickets->store().saveTicketPrinterConfig(true, QStringLiteral("network"), closed, stored);
        rig.server.http().setRefusingConnections(true);

        TicketPrinterDialog dialog(rig.ticketSetupContext(), m_theme);
        QVERIFY(showActive(&dialog));
        QTRY_VERIFY(!dialog.setup().loading());
        QCOMPARE(child<QComboBox>(&dialog, "modeChoice")->currentText(), QStringLiteral("Red (IP)"));
        QCOMPARE(childText(&dialog, "targetField"), closed);
        QCOMPARE(childText(&dialog, "headerPreview"), QStringLiteral("Farmacia del equipo"));
        QCOMPARE(childText(&dialog, "headerSource"),
            QStringLiteral("Esta caja todavía no tiene los datos de su sucursal: aparecen al sincronizar. Se cargan en "
                           "el administrativo, en la ficha de la sucursal."));

        // The printer does not answer: the answer's own words, and the form as it was.
        QVERIFY(tabTo(&dialog, "testReceiptButton", 20));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(!dialog.setup().printingTest());
        // The comparison stops at the colon, as the reason that follows comes from the failed
        // connection and may differ between systems.
        QVERIFY2(rig.noticeTexts().value(0).startsWith(QStringLiteral("No se pudo conectar a %1: ").arg(closed)),
            qPrintable(rig.noticeTexts().value(0)));
        // Focus stays on the button, so Enter can try again at once.
        QVERIFY(child(&dialog, "testReceiptButton")->hasFocus());
        QCOMPARE(childText(&dialog, "targetField"), closed);
    }

private:
    // One theme serves the application, the dialogs and the pictures, which keeps them consistent.
    const ui::Theme m_theme = ui::createAppTheme(DisplaySettings {});
};

QTEST_MAIN(TestTicketPrinterDialog)
#include "test_ticket_printer_dialog.moc"
