#include "receipt_golden.h"
#include "station_printers_fixture.h"

#include "data/branches_repository.h"
#include "fiscal/ticket_printer.h"

#include <QDir>
#include <QTcpServer>
#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace std::chrono_literals;

namespace {

// A card voucher as the card terminal hands it: CR LF line ends, accents, a line past the width and a last
// line end.
const QString kVoucherText = QStringLiteral("VOUCHER DE PRUEBA\r\nTarjeta de débito N° 4521\rMonto: Bs 1.234,56\n"
                                            "0123456789012345678901234567890123456789ABCDEFGHIJ\n");

// Expected bytes for kVoucherText under the title "Comprobante de tarjeta". CR LF, a lone CR and
// LF each end one line, "débito" loses its accent and "N°" becomes "Nro.". The 50-character line
// is cut at 44, the length of the dashed rule, so it stops at "ABCD" and "EFGHIJ" is dropped, not
// wrapped. The text's last line end leaves one blank line before the closing bytes.
QByteArray goldenPlainText()
{
    // QByteArrayLiteral takes its length from the literal, so the zero bytes below survive; a
    // plain C string would end at the first one. The literal must also stop before "Comprobante":
    // a hex escape swallows all hex digits that follow, and "C" is one.
    return QByteArrayLiteral("\x1b@\x1b\x61\x01\x1b\x45\x01") + "Comprobante de tarjeta\n"
        + QByteArrayLiteral("\x1b\x45\x00\x1b\x61\x00") + QByteArray(44, '-') + "\n" + "VOUCHER DE PRUEBA\n"
        + "Tarjeta de debito Nro. 4521\n" + "Monto: Bs 1.234,56\n" + "0123456789012345678901234567890123456789ABCD\n"
        + "\n" + QByteArrayLiteral("\x1b\x64\x03\x1d\x56\x42\x00");
}

// The till's branch as the local database keeps it: what goldenVoucherHeader() holds.
void storeBranch(test::StationPrintersRig& rig, const QString& legalName)
{
    data::LocalBranch branch;
    branch.id = rig.terminal->branchId;
    branch.name = QStringLiteral("Sucursal Los Ruices");
    branch.legalName = legalName;
    branch.rif = QStringLiteral("J-31234567-8");
    data::guardarSucursalDeLaCaja(rig.database.db(), rig.clock, branch);
}

// Changes one field in the server's record of the till's own branch. If no record has the
// terminal's branch id, the list stays as it was.
void setServerBranch(test::StationPrintersRig& rig, const QString& key, const QString& value)
{
    // Qt's JSON arrays and objects are values, so this is a copy. The changed object has to go
    // back into the array, and the array back into the tenant, or the server would still answer
    // with the old field.
    QJsonArray branches = rig.server.tenant().data.branches;
    for (qsizetype i = 0; i < branches.size(); ++i) {
        QJsonObject branch = branches[i].toObject();
        if (branch.value(QStringLiteral("id")).toString() == rig.terminal->branchId) {
            branch.insert(key, value);
            branches[i] = branch;
        }
    }
    rig.server.tenant().data.branches = branches;
}

// Gives a local port where nobody listens. With no port named, listen() lets the system choose a
// free one, and the number must be read before the server is destroyed on return.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort(); // closed again when the server goes
}

} // namespace

// The receipt printer as the till's papers use it: the settings, the branch's header, and the bytes that
// reach the printer by each road.
class TestTicketPrinter : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with the test by the "_data" suffix and runs that test once per row, so
    // renaming one means renaming both.
    void papersReachThePrinterByEveryRoad_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("serial line") << QStringLiteral("serial");
        QTest::newRow("network") << QStringLiteral("network");
        QTest::newRow("print spooler") << QStringLiteral("printer");
    }

    void papersReachThePrinterByEveryRoad()
    {
        QFETCH(QString, mode);
        test::StationPrintersRig rig;
        storeBranch(rig, QStringLiteral("Farmacia Talmir"));
        // What a target means depends on the mode: a port path for serial, an address for network,
        // a printer name for the spooler.
        const QString target = mode == QLatin1String("serial") ? rig.sink.portPath()
            : mode == QLatin1String("network")                 ? rig.sinkAddress()
                                                               : test::kSpoolerReceiptPrinter;
        BusinessHeader saved = defaultBusinessHeader();
        saved.name = QStringLiteral("Nombre viejo del equipo"); // the branch's wins
        saved.footer.clear();
        // Blanks around the target are the settings' to trim.
        rig.tickets->store().saveTicketPrinterConfig(true, mode, QStringLiteral("  ") + target + u' ', saved);

        const TicketPrintResult document = test::await(rig.tickets->printTicketDocument(test::goldenVoucher()));
        QVERIFY2(document.success, qPrintable(document.message));
        QCOMPARE(document.message, QStringLiteral("ok"));
        // The sink tells serial papers apart by the port's closing: the first is taken before the next.
        if (mode != QLatin1String("printer"))
            QVERIFY(rig.sink.waitForJobs(1, 10s));
        PlainTextOptions options;
        options.title = QStringLiteral("Comprobante de tarjeta");
        const TicketPrintResult plain = test::await(rig.tickets->printPlainText(kVoucherText, options));
        QVERIFY2(plain.success, qPrintable(plain.message));

        // Spooler jobs carry the printer's name, so that is checked as well; the serial and
        // network roads both end in the sink.
        QList<QByteArray> received;
        if (mode == QLatin1String("printer")) {
            for (const auto& job : rig.cups.jobs()) {
                QCOMPARE(job.printer, test::kSpoolerReceiptPrinter);
                received << job.data;
            }
        } else {
            QVERIFY(rig.sink.waitForJobs(2, 10s));
            received = rig.sink.jobs();
        }
        // A failed QCOMPARE returns from the test, so this size check also guards the two index
        // reads below.
        QCOMPARE(received.size(), 2);
        QCOMPARE(received[0], test::goldenVoucherBytes());
        QCOMPARE(received[1], goldenPlainText());
    }

    void theHeaderIsTheBranchs_data()
    {
        QTest::addColumn<QString>("legalName");
        QTest::addColumn<QString>("shownName");
        // The blanks around the legal name must be gone from the header. In the second row the
        // legal name is null, and the branch's plain name takes its place.
        QTest::newRow("legal name") << QStringLiteral("  Farmacia Talmir C.A. ")
                                    << QStringLiteral("Farmacia Talmir C.A.");
        QTest::newRow("no legal name") << QString() << QStringLiteral("Sucursal Los Ruices");
    }

    void theHeaderIsTheBranchs()
    {
        QFETCH(QString, legalName);
        QFETCH(QString, shownName);
        test::StationPrintersRig rig;
        // Not in the local database yet: the till's record on the server carries it, and it is kept.
        setServerBranch(rig, QStringLiteral("legalName"), legalName);
        // Set for both rows, so the first one shows that a legal name wins over the name.
        setServerBranch(rig, QStringLiteral("name"), QStringLiteral("Sucursal Los Ruices"));
        setServerBranch(rig, QStringLiteral("cityState"), QStringLiteral("Caracas, Miranda"));
        // Without this precondition the header could come from the local database and the server
        // would not be tested.
        QVERIFY(!data::findLocalBranch(rig.database.db(), rig.terminal->branchId));

        const TicketPrinterConfig config = test::await(rig.tickets->getTicketPrinterConfig());
        QCOMPARE(config.encabezadoDe, HEADER_FROM_BRANCH);
        QCOMPARE(config.business.name, shownName);
        QCOMPARE(config.business.cityState, QStringLiteral("Caracas, Miranda"));
        QCOMPARE(config.business.footer, QStringLiteral("Gracias por elegirnos. Te esperamos pronto."));
        QVERIFY(data::findLocalBranch(rig.database.db(), rig.terminal->branchId));

        // Known here now: the next paper does not ask the server.
        rig.server.http().clearJournal();
        QCOMPARE(test::await(rig.tickets->getTicketPrinterConfig()).business.name, shownName);
        QVERIFY(rig.server.http().journal().isEmpty());
    }

    void offlineTheStationsHeaderIsUsed()
    {
        // The branch is neither stored locally nor reachable on the server, which leaves the
        // header saved with the printer settings.
        test::StationPrintersRig rig;
        BusinessHeader saved = defaultBusinessHeader();
        saved.name = QStringLiteral("Farmacia del equipo");
        rig.tickets->store().saveTicketPrinterConfig(true, QStringLiteral("network"), rig.sinkAddress(), saved);
        rig.server.http().setRefusingConnections(true);

        const TicketPrinterConfig config = test::await(rig.tickets->getTicketPrinterConfig());
        QCOMPARE(config.encabezadoDe, HEADER_FROM_STATION);
        QCOMPARE(config.business.name, QStringLiteral("Farmacia del equipo"));
        // Losing the server must not stop the paper: the printer has its own address.
        QVERIFY(test::await(rig.tickets->printTicketDocument(test::goldenVoucher())).success);
    }

    void aStationWithoutPrinterPrintsNothing()
    {
        // With nothing saved, the configuration falls back to the "printer" mode, an empty target
        // and disabled.
        test::StationPrintersRig rig; // no ".thermal.dat"
        const TicketPrinterConfig config = test::await(rig.tickets->getTicketPrinterConfig());
        QCOMPARE(config.mode, QStringLiteral("printer"));
        QCOMPARE(config.target, QString());
        QVERIFY(!config.enabled);

        const TicketPrintResult document = test::await(rig.tickets->printTicketDocument(test::goldenVoucher()));
        QCOMPARE(document.success, false);
        QCOMPARE(document.message, NO_TICKET_PRINTER);
        QCOMPARE(test::await(rig.tickets->printPlainText(kVoucherText)).message, NO_TICKET_PRINTER);
        // A target decides, whatever "enabled" says.
        rig.tickets->store().saveTicketPrinterConfig(
            true, QStringLiteral("network"), QStringLiteral("   "), defaultBusinessHeader());
        QCOMPARE(test::await(rig.tickets->printPlainText(kVoucherText)).message, NO_TICKET_PRINTER);

        // A blank text is refused before the settings are read: an unreadable store does not matter.
        QVERIFY(QFile::remove(rig.thermalStorePath()));
        // A directory now stands where the settings file was, so the path exists but can't be read
        // as a file. The file has to be removed first, since mkpath can't create a directory over
        // it.
        QVERIFY(QDir().mkpath(rig.thermalStorePath()));
        QCOMPARE(test::await(rig.tickets->printPlainText(QStringLiteral(" \n\t "))).message, NOTHING_TO_PRINT);
        const TicketPrintResult unreadable = test::await(rig.tickets->printTicketDocument(test::goldenVoucher()));
        QCOMPARE(unreadable.success, false);
        QVERIFY(!unreadable.message.isEmpty());
        // Waits a short while for a job that must not come, covering all the attempts above.
        QVERIFY(!rig.sink.waitForJobs(1, 200ms));
    }

    void aRefusedPrintIsAnAnswer_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        const QString closed = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        // The expected text stops after the colon because the rest of the message is not fixed
        // here; the test therefore compares the beginning only.
        QTest::newRow("nobody listens") << QStringLiteral("network") << closed
                                        << QStringLiteral("No se pudo conectar a %1: ").arg(closed);
        QTest::newRow("printer name in other case") << QStringLiteral("printer") << QStringLiteral("ticketera")
                                                    << QStringLiteral("No se encontró la impresora 'ticketera'");
        // Modes are matched exactly: "Network" with a capital is not "network". The refusal
        // arrives with the print result, not when the settings are saved.
        QTest::newRow("unknown mode") << QStringLiteral("Network") << QStringLiteral("127.0.0.1")
                                      << QStringLiteral("Modo de salida desconocido: Network");
    }

    void aRefusedPrintIsAnAnswer()
    {
        QFETCH(QString, mode);
        QFETCH(QString, target);
        QFETCH(QString, message);
        test::StationPrintersRig rig;
        rig.tickets->store().saveTicketPrinterConfig(true, mode, target, defaultBusinessHeader());
        const TicketPrintResult result = test::await(rig.tickets->printTicketDocument(test::goldenVoucher()));
        QCOMPARE(result.success, false);
        QVERIFY2(result.message.startsWith(message), qPrintable(result.message));
        QVERIFY(rig.cups.jobs().isEmpty());
    }
};

// Starts a core application without a GUI. The moc file included below is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestTicketPrinter)
#include "test_ticket_printer.moc"
