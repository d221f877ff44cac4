/*
 * Checks the server paths built from parameters and the values that are refused. The builders run
 * while paths_data fills its table, so paths only compares two finished strings. Each value is
 * percent-encoded into a single segment or query value, so typed text cannot add a segment or a
 * second query parameter. Encoding cannot help with empty text or dot segments, so those end in a
 * ChainedError.
 */
#include "core/chained_error.h"
#include "core/endpoints.h"

#include <QTest>

using namespace talmir;
using namespace Qt::StringLiterals;

class TestEndpoints : public QObject
{
    Q_OBJECT

private slots:
    void paths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        // The slash becomes %2F and the blank %20, so "12/34 5" remains one segment.
        QTest::newRow("document type as is, number encoded")
            << endpoints.customers.byDocument(u"V"_s, u"12/34 5"_s) << u"/v1/customers/by-document/V/12%2F34%205"_s;
        // Leaving the terminal out drops the whole query. Passing an empty one, as in "empty query
        // value" below, keeps "?terminalId=".
        QTest::newRow("fiscal number without terminal: no query")
            << endpoints.sales.ticketByFiscal(u"b1"_s, u"00001234"_s) << u"/v1/sales/tickets/by-fiscal/b1/00001234"_s;
        QTest::newRow("fiscal number with terminal") << endpoints.sales.ticketByFiscal(u"b1"_s, u"0000#12"_s, u"t 1"_s)
                                                     << u"/v1/sales/tickets/by-fiscal/b1/0000%2312?terminalId=t%201"_s;
        QTest::newRow("branch number with terminal") << endpoints.sales.ticketByBranchNumber(u"b1"_s, u"42"_s, u"t/1"_s)
                                                     << u"/v1/sales/tickets/by-branch-number/b1/42?terminalId=t%2F1"_s;
        QTest::newRow("provisional without terminal") << endpoints.sales.ticketByProvisional(u"b1"_s, u"7000042"_s)
                                                      << u"/v1/sales/tickets/by-provisional/b1/7000042"_s;
        QTest::newRow("customer in the query string") << endpoints.accountsReceivable.balance(u"c 1&x=2"_s)
                                                      << u"/v1/accounts-receivable/balance?customerId=c%201%26x%3D2"_s;
        // The expected text is built from root, so this row checks the appended segment and not
        // the root itself.
        QTest::newRow("crud byId") << endpoints.branches.byId(u"b-9"_s) << endpoints.branches.root + u"/b-9"_s;
        QTest::newRow("terminals keep their crud leaves") << endpoints.terminals.byId(u"t1"_s) << u"/v1/terminals/t1"_s;
        QTest::newRow("wireless terminal code") << endpoints.terminals.loteDelPunto.resumen(u"PUNTO 1/B"_s)
                                                << u"/v1/control-de-caja/lote-del-punto/PUNTO%201%2FB"_s;
        QTest::newRow("two parameters") << endpoints.promotions.scopeById(u"p?1"_s, u"s#2"_s)
                                        << u"/v1/promotions/p%3F1/scopes/s%232"_s;
        // Dots are refused when they are the whole value, not when they sit inside one.
        QTest::newRow("dots inside a value") << endpoints.products.byId(u"a..b"_s) << u"/v1/products/a..b"_s;
        QTest::newRow("empty query value") << endpoints.sales.ticketByFiscal(u"b1"_s, u"9"_s, u""_s)
                                           << u"/v1/sales/tickets/by-fiscal/b1/9?terminalId="_s;
        // These are the marks that JavaScript's encodeURIComponent leaves alone.
        // QUrl::toPercentEncoding by default would also encode ! * ' ( and ).
        QTest::newRow("URI component marks stay")
            << endpoints.quotes.byId(u"a-b_c.d!e~f*g'h(i)j"_s) << u"/v1/quotes/a-b_c.d!e~f*g'h(i)j"_s;
        // "ñ" is the two bytes C3 B1 in UTF-8, hence two escapes.
        QTest::newRow("non-ASCII as UTF-8")
            << endpoints.storeCredit.voucher(u"año"_s) << u"/v1/store-credit/voucher/a%C3%B1o"_s;
        QTest::newRow("nested group") << endpoints.terminals.bandeja.recoger(u"e1"_s)
                                      << u"/v1/control-de-caja/bandeja/e1/recoger"_s;
        QTest::newRow("by client uuid, then a leaf")
            << endpoints.sales.descartarDeLaCola(u"u/1"_s) << u"/v1/sales/tickets/por-caja/u%2F1/descartar"_s;
    }

    void paths()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(path, expected);
    }

    // Values that would name another path: the collection, the path itself or the one above.
    void pathParametersThatClimbAreRefused()
    {
        for (const auto& value : { QString(), u"."_s, u".."_s }) {
            QVERIFY_THROWS_EXCEPTION(ChainedError, endpoints.products.byId(value));
            // The document type is valid here, so the refusal has to come from the second
            // parameter.
            QVERIFY_THROWS_EXCEPTION(ChainedError, endpoints.customers.byDocument(u"V"_s, value));
            QVERIFY_THROWS_EXCEPTION(ChainedError, endpoints.sales.voidTicket(value));
        }
        // The macro above checks the exception's type but not its text, so the message is read in
        // a catch of its own.
        try {
            endpoints.customers.byId(u".."_s);
        } catch (const ChainedError& error) {
            QCOMPARE(error.message(), u"Solicitud inválida"_s);
        }
    }
};

QTEST_GUILESS_MAIN(TestEndpoints)
#include "test_endpoints.moc"
