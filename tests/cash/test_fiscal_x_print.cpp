/*
 * Runs imprimirReporteXFiscal with the settings reader and the printer call replaced by lambdas,
 * and checks the outcome row by row. Each row picks how the two lambdas behave and names the ports
 * that should be asked and the error that should come back. The printer lambda records its port
 * before it answers, so even a call that throws leaves its trace.
 */
#include "cash/fiscal_x_print.h"
#include "core/chained_error.h"
#include "core_await.h"

#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace Qt::StringLiterals;

class TestFiscalXPrint : public QObject
{
    Q_OBJECT

private slots:
    // The printer is asked only when the settings can be read and say it is enabled.
    void printsOnlyAnEnabledPrinter_data()
    {
        QTest::addColumn<QString>("settings"); // "unreadable", "disabled", "enabled"
        QTest::addColumn<QString>("printer"); // "report", "refused", "throws"
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("error");
        QTest::newRow("settings unreadable")
            << u"unreadable"_s << u"report"_s << QStringList {} << IMPRESORA_FISCAL_NO_HABILITADA;
        // The disabled target still carries COM3, so it is the flag, not a lacking port, that
        // keeps the call list empty.
        QTest::newRow("not enabled") << u"disabled"_s << u"report"_s << QStringList {}
                                     << IMPRESORA_FISCAL_NO_HABILITADA;
        QTest::newRow("printed") << u"enabled"_s << u"report"_s << QStringList { u"COM3"_s } << QString();
        QTest::newRow("refused by the printer") << u"enabled"_s << u"refused"_s << QStringList { u"COM3"_s }
                                                << u"La impresora rechazó imprimir el Reporte X"_s;
        QTest::newRow("the call fails") << u"enabled"_s << u"throws"_s << QStringList { u"COM3"_s }
                                        << u"Otro programa está usando el puerto"_s;
    }
    void printsOnlyAnEnabledPrinter()
    {
        QFETCH(QString, settings);
        QFETCH(QString, printer);
        QFETCH(QStringList, calls);
        QFETCH(QString, error);

        QStringList asked;
        FiscalXContext context;
        context.settings = [settings]() -> std::optional<FiscalPrinterTarget> {
            if (settings == u"unreadable"_s)
                throw std::runtime_error("store file unreadable");
            return FiscalPrinterTarget { settings == u"enabled"_s, u"COM3"_s };
        };
        // The captures of a coroutine lambda live in the lambda object, so context has to outlive
        // the await below. The port is taken by value and is therefore kept in the coroutine
        // itself.
        context.printFiscalX = [&asked, printer](QString port) -> QCoro::Task<FiscalXPrint> {
            asked.append(port);
            if (printer == u"throws"_s)
                throw ChainedError(u"Otro programa está usando el puerto"_s);
            if (printer == u"refused"_s)
                co_return FiscalXPrint { std::nullopt, u"La impresora rechazó imprimir el Reporte X"_s };
            co_return FiscalXPrint { QJsonObject { { u"totalSalesGross"_s, 120.5 } }, QString() };
        };

        const auto printed = test::await(imprimirReporteXFiscal(context));
        QCOMPARE(asked, calls);
        QCOMPARE(printed.error, error);
        // A report and an error exclude each other: a refusal gives text and no report, a printed
        // X gives a report and an empty text.
        QCOMPARE(printed.report.has_value(), error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFiscalXPrint)
#include "test_fiscal_x_print.moc"
