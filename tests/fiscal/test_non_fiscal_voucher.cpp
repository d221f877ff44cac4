/*
 * Checks the text commands a credit voucher is turned into, then sends them to a simulated printer
 * that can refuse them. Building is pure: the same voucher gives the same list, opened by 800 and
 * closed by 810, with each printed text cut to 40 columns after a three-character prefix. Sending
 * goes through the station's fiscal queue, with a wait before each attempt. Manual timers let
 * those waits pass at once while recording how long they would have been.
 */
#include "station_printers_fixture.h"

#include "fiscal/non_fiscal_voucher.h"
#include "sim/fiscal_printer/fiscal_document_interpreter.h"

#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace std::chrono_literals;

namespace {

// Has neither items nor an invoice number, so the voucher comes out without an item block or a
// FACTURA line. That gives the 14 commands which the sending tests count.
NonFiscalVoucher testVoucher()
{
    NonFiscalVoucher voucher;
    voucher.customerName = QStringLiteral("CLIENTE DE PRUEBA");
    voucher.customerDoc = QStringLiteral("V-00000000");
    voucher.provisional = QStringLiteral("PRUEBA");
    voucher.debtUsd = 12.34;
    return voucher;
}

// Fills the 40 columns exactly, so it also shows the width the other lines are cut to.
const QString kRule = QString(40, QLatin1Char('-'));

} // namespace

// The credit sale's non-fiscal copy: the printer commands it becomes, and how it reaches the printer through
// the fiscal queue, waiting for the invoice before it and trying again while the printer refuses it.
class TestNonFiscalVoucher : public QObject
{
    Q_OBJECT

private slots:
    void theCommandsOfTheSetUpsSample()
    {
        QCOMPARE(buildNonFiscalVoucherCommands(testVoucher()),
            (QStringList { QStringLiteral("800"), QStringLiteral("80!COPIA - SIN DERECHO A"),
                QStringLiteral("80!CREDITO FISCAL"), QStringLiteral("80!VENTA A CREDITO"),
                QStringLiteral("80@") + kRule, QStringLiteral("80@CLIENTE: CLIENTE DE PRUEBA"),
                QStringLiteral("80@CI/RIF: V-00000000"), QStringLiteral("80@NRO DE CONTROL: PRUEBA"),
                QStringLiteral("80@") + kRule, QStringLiteral("80*REF USD 12.34"), QStringLiteral("80@") + kRule,
                QStringLiteral("80@CONSERVE ESTE COMPROBANTE"), QStringLiteral("80@NO TIENE VALOR FISCAL"),
                QStringLiteral("810") }));
    }

    void aCreditSalesCopy()
    {
        NonFiscalVoucher voucher;
        // Accented letters turn into their plain ones, and the quotation marks vanish. The label
        // takes 9 columns, which leaves 31 for the name, and those end right after DE LA.
        voucher.customerName = QStringLiteral("Señor ñandú «el del frente» de la Urbanización Los Palos Grandes");
        voucher.invoiceNumber = QStringLiteral("00001520");
        voucher.items
            = { { QStringLiteral("Acetaminofén 500 mg"), 2, 3.5 }, { QStringLiteral("Ibuprofeno"), 1.5, 1.25 } };
        voucher.debtUsd = 15.5;
        const QStringList commands = buildNonFiscalVoucherCommands(voucher);
        // The label counts in the 40 columns; signs outside ASCII go; no document line for what is missing.
        QCOMPARE(commands.mid(5, 6),
            (QStringList { QStringLiteral("80@CLIENTE: SENOR NANDU EL DEL FRENTE DE LA"),
                QStringLiteral("80@FACTURA: 00001520"), QStringLiteral("80@") + kRule,
                QStringLiteral("80@2x ACETAMINOFEN 500 MG             $3.50"),
                QStringLiteral("80@1.5x IBUPROFENO                    $1.25"), QStringLiteral("80@") + kRule }));
        QCOMPARE(commands.at(11), QStringLiteral("80*REF USD 15.50"));
        // 43 is the three-character prefix plus 40 columns.
        for (const QString& command : commands)
            QVERIFY2(command.size() <= 43, qPrintable(command));
    }

    void itemLines_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("quantity");
        QTest::addColumn<double>("subtotal");
        QTest::addColumn<QString>("line");
        // The gap grows to push the amount to the right edge: 22 columns of text, 13 spaces and 5
        // for $3.50 make 40.
        QTest::newRow("fits") << QStringLiteral("Acetaminofén 500 mg") << 2.0 << 3.5
                              << QStringLiteral("2x ACETAMINOFEN 500 MG             $3.50");
        // The name gives way, not the amount: 4 columns for the quantity, 1 space and 7 for
        // $125.00 leave 28 for the name.
        QTest::newRow("name cut") << QStringLiteral("Amoxicilina con ácido clavulánico 875/125 mg") << 10.0 << 125.0
                                  << QStringLiteral("10x AMOXICILINA CON ACIDO CLAVUL $125.00");
        // Quantity and amount alone use up the line, yet one letter of the name stays. The result
        // is 42 columns, so the 40 column limit does not hold for numbers this long.
        QTest::newRow("no room left") << QStringLiteral("Gasa") << 1234567890123.0 << 1e20
                                      << QStringLiteral("1234567890123x G $100000000000000000000.00");
    }

    void itemLines()
    {
        QFETCH(QString, name);
        QFETCH(double, quantity);
        QFETCH(double, subtotal);
        QFETCH(QString, line);
        QCOMPARE(voucherItemLine({ name, quantity, subtotal }), line);
    }

    void waitsAndTriesAgain_data()
    {
        QTest::addColumn<bool>("realPort");
        QTest::addColumn<int>("busyAnswers");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<qint64>>("waits");
        QTest::addColumn<int>("papers");
        QTest::addColumn<QString>("message");
        // The first 2500 ms pass before the first attempt, even when the printer is free. A
        // refusal then adds 3000 and a second one 4000, and a third ends it.
        QTest::newRow("taken at once") << true << 0 << true << QList<qint64> { 2500 } << 1
                                       << QStringLiteral("Se enviaron 14 comandos a la impresora.");
        QTest::newRow("busy twice, then taken") << true << 2 << true << QList<qint64> { 2500, 3000, 4000 } << 1
                                                << QStringLiteral("Se enviaron 14 comandos a la impresora.");
        // Ten refusals are more than the three attempts can use up, so the printer never gives in.
        QTest::newRow("busy throughout") << true << 10 << false << QList<qint64> { 2500, 3000, 4000 } << 0
                                         << QStringLiteral("La impresora rechazó el comando 1 de 14");
        // A port name that is not valid fails before the printer is reached, yet goes through the
        // same three waits.
        QTest::newRow("refused by the till")
            << false << 0 << false << QList<qint64> { 2500, 3000, 4000 } << 0 << QStringLiteral("Error de impresión");
    }

    void waitsAndTriesAgain()
    {
        QFETCH(bool, realPort);
        QFETCH(int, busyAnswers);
        QFETCH(bool, ok);
        QFETCH(QList<qint64>, waits);
        QFETCH(int, papers);
        QFETCH(QString, message);
        test::StationPrintersRig rig;
        // A printer still busy with the paper before: it refuses to open the copy, then takes it.
        auto refusals = std::make_shared<int>(busyAnswers);
        rig.printer.setCommandHandler([refusals](const QByteArray& payload, sim::FiscalPrinterState& state) {
            // Only the opening command is refused, so a failed attempt stops at command 1 of 14
            // and leaves no half-printed paper. The one-byte answer is NAK in ASCII.
            if (payload == "800" && *refusals > 0) {
                --*refusals;
                state.lastError = quint8(sim::PrinterError::OutOfPlace);
                return std::optional<QByteArray>(QByteArray(1, '\x15'));
            }
            return sim::carryOutCommand(payload, state);
        });
        // Runs on the rig's clock, so the distance from now to the next due time is the exact wait
        // asked for.
        sync::ManualTimers timers(rig.clock);
        NonFiscalVouchers vouchers(rig.station->queue(), timers);

        const QString port = realPort ? rig.fiscalPort() : QStringLiteral("no es un puerto");
        const NonFiscalVoucher voucher = testVoucher();
        std::optional<NonFiscalVoucherReply> reply;
        auto printing = [&]() -> QCoro::Task<> { reply = co_await vouchers.printNonFiscalVoucher(port, voucher); }();
        // Each wait is let pass as soon as the voucher sleeps on it; the printer itself runs in real time.
        QList<qint64> waited;
        // qWaitFor keeps the event loop running between calls of the condition, which the queue
        // and the printer need to make progress. The minute is only an upper limit.
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (timers.pending() > 0) {
                    // Measured before the timer fires, since afterwards it is no longer pending.
                    waited << rig.clock.now().msecsTo(*timers.nextDue());
                    timers.fireNext();
                }
                return reply.has_value();
            },
            60'000));

        QCOMPARE(waited, waits);
        QCOMPARE(reply->ok, ok);
        QVERIFY2(reply->message.startsWith(message), qPrintable(reply->message));
        // Nothing counts as sent after a failure, because the refusal hits the first command.
        QCOMPARE(reply->sent, ok ? 14 : 0);
        if (!realPort)
            QCOMPARE(reply->error, QJsonValue(1));
        const QList<sim::PrintedPaper> printed = rig.printer.state().printed;
        QCOMPARE(printed.size(), papers);
        if (papers) {
            QCOMPARE(printed.first().what, QStringLiteral("no fiscal"));
            QCOMPARE(printed.first().commands.size(), 14);
        }
        const int attempts = realPort ? rig.printer.commands().count("800") : 0;
        // One opening command per wait shows that no attempt is made without its pause. With the
        // bad port the printer sees none.
        QCOMPARE(attempts, realPort ? waits.size() : 0);
    }
};

QTEST_GUILESS_MAIN(TestNonFiscalVoucher)
#include "test_non_fiscal_voucher.moc"
