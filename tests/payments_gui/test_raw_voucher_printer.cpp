#include "core_await.h"

#include "fiscal/receipt_layout.h"
#include "native/native_commands.h"
#include "payments/gui/raw_voucher_printer.h"
#include "sim/print_sink/print_sink.h"

#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;
using namespace talmir;
using namespace talmir::payments;
using test::await;

namespace {

class NoSpooler final : public native::PrinterSpooler
{
public:
    QStringList printers() override { return {}; }
    void printRaw(const QString&, QByteArrayView) override { throw std::runtime_error("sin cola de impresión"); }
};

struct PrinterFixture
{
    PrinterFixture()
    {
        native::NativeCommandContext context;
        context.spooler = std::make_shared<NoSpooler>();
        context.rawPrintTimings = { 5000ms, 5000ms, 5000ms };
        native::registerNativeCommands(dispatcher, context);
    }

    VoucherPrinter printerTo(const QString& target, const QString& mode = QStringLiteral("network"))
    {
        return rawVoucherPrinter(dispatcher, [target, mode] {
            return QJsonObject { { QStringLiteral("mode"), mode }, { QStringLiteral("target"), target } };
        });
    }

    native::Dispatcher dispatcher;
};

} // namespace

// Vouchers reach the receipt printer through raw printing, laid out for 44 columns.
class TestRawVoucherPrinter : public QObject
{
    Q_OBJECT

private slots:
    void aVoucherReachesThePrinterAsLaidOut();
    void papersThatCannotPrint();
};

void TestRawVoucherPrinter::aVoucherReachesThePrinterAsLaidOut()
{
    PrinterFixture f;
    sim::PrintSink sink;
    const QString voucher = QStringLiteral("        FARMACIA DEMO\nANULACION APROBADA\nMONTO Bs 1.234,56");
    const PrintOutcome printed
        = await(f.printerTo(QStringLiteral("127.0.0.1:%1").arg(sink.tcpPort()))(voucher, QStringLiteral("ANULACION")));
    QVERIFY2(printed.success, qPrintable(printed.message));
    QVERIFY(sink.waitForJobs(1, 20s));
    fiscal::PlainTextOptions options;
    options.title = QStringLiteral("ANULACION");
    QCOMPARE(sink.jobs().first(), fiscal::layoutPlainText(voucher, options));
}

void TestRawVoucherPrinter::papersThatCannotPrint()
{
    PrinterFixture f;
    QCOMPARE(await(f.printerTo(QStringLiteral("127.0.0.1:9"))(QStringLiteral("  \n "), {})),
        (PrintOutcome { false, QStringLiteral("No hay comprobante que imprimir.") }));
    QCOMPARE(await(f.printerTo(QStringLiteral("  "))(QStringLiteral("VOUCHER"), {})),
        (PrintOutcome { false, NO_RECEIPT_PRINTER }));

    // A printer that is not there: the command's own text, nothing thrown.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const PrintOutcome refused
        = await(f.printerTo(QStringLiteral("127.0.0.1:%1").arg(port))(QStringLiteral("VOUCHER"), {}));
    QVERIFY(!refused.success);
    QVERIFY(!refused.message.isEmpty());
}

QTEST_MAIN(TestRawVoucherPrinter)
#include "test_raw_voucher_printer.moc"
