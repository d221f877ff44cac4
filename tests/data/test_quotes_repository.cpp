/*
 * Exercises the local store of quotes and the record of which sale used which quote, from an
 * offline save through failure and upload to lookup. QtTest runs init() before each test, so ids
 * such as srv-1 can recur between tests. Inside a test the order of calls matters, because later
 * checks read the rows that earlier calls left. Time comes from a manual clock, moved forward by
 * hand to settle which row is older.
 */
#include "data/quotes_repository.h"
#include "repository_case.h"

#include <QtTest>

using namespace talmir;
using namespace talmir::data;
using namespace Qt::StringLiterals;
using talmir::test::idsOf;

namespace {

// Sets neither quoteNumber nor syncStatus, so a test that plays the server's copy has to fill in
// both. Left alone, a saved quote is listed as pending, as loc-1 shows below.
LocalQuote quote(const QString& id, const QString& recipient, const QString& provisional = {})
{
    LocalQuote q;
    q.id = id;
    q.provisionalNumber = provisional;
    q.branchId = u"suc-1"_s;
    q.recipientName = recipient;
    q.recipientDoc = u"V-12.345.678"_s;
    q.issueDate = u"2026-01-15"_s;
    q.validUntil = u"2026-01-22"_s;
    q.totalUsd = 12.5;
    q.payload = QJsonObject { { u"id"_s, id }, { u"items"_s, QJsonArray() } };
    return q;
}

QStringList idsOf(const QList<LocalQuote>& quotes)
{
    QStringList ids;
    for (const auto& q : quotes)
        ids.append(q.id);
    return ids;
}

} // namespace

class TestQuotesRepository : public QObject, private test::RepositoryCase
{
    Q_OBJECT

private:
    void save(const LocalQuote& q)
    {
        upsertLocalQuote(db(), clock, q);
        // The minute between saves gives the rows distinct times; searchWithinTheBranch() relies
        // on it to expect the last saved quote first.
        clock.advance(std::chrono::minutes(1));
    }

private slots:
    void init() { startAfresh(); }

    // The paper the customer took carries the provisional number: it survives the upload.
    void offlineQuoteKeepsItsProvisionalNumber()
    {
        save(quote(u"loc-1"_s, u"Ana"_s, u"COT-7000012"_s));
        QCOMPARE(idsOf(listPendingQuotes(db())), QStringList { u"loc-1"_s });

        // The server's copy arrived with a pull before the upload was marked.
        auto pulled = quote(u"srv-1"_s, u"Ana (servidor)"_s);
        pulled.quoteNumber = u"P-000451"_s;
        pulled.syncStatus = u"synced"_s;
        save(pulled);

        // 600 characters go in and 500 are kept. The failure counts as one attempt, and the quote
        // stays in the pending list so that it can be sent again.
        markQuoteFailed(db(), clock, u"loc-1"_s, QString(600, u'x'));
        auto failed = findLocalQuoteById(db(), u"loc-1"_s);
        QCOMPARE(failed->syncStatus, u"failed"_s);
        QCOMPARE(failed->syncAttempts, 1);
        QCOMPARE(failed->lastError.size(), 500);
        QCOMPARE(idsOf(listPendingQuotes(db())), QStringList { u"loc-1"_s });

        // loc-1 has to take the id srv-1, which the pulled row already holds. The two merge into
        // one row: the local data and provisional number win, the server's number is set, and the
        // old id stops resolving.
        markQuoteSynced(db(), clock, u"loc-1"_s, u"P-000451"_s, u"srv-1"_s);
        QCOMPARE(findLocalQuoteById(db(), u"loc-1"_s), std::nullopt);
        const auto synced = findLocalQuoteById(db(), u"srv-1"_s);
        QCOMPARE(synced->recipientName, u"Ana"_s); // the local row's data
        QCOMPARE(synced->quoteNumber, u"P-000451"_s);
        QCOMPARE(synced->provisionalNumber, u"COT-7000012"_s);
        QCOMPARE(synced->syncStatus, u"synced"_s);
        QVERIFY(synced->lastError.isNull());
        QCOMPARE(db().select(u"SELECT id FROM local_quotes"_s).size(), 1);
        QVERIFY(listPendingQuotes(db()).isEmpty());

        // The same answer handled twice leaves the quote where it is.
        markQuoteSynced(db(), clock, u"loc-1"_s, u"P-000451"_s, u"srv-1"_s);
        QCOMPARE(findLocalQuoteById(db(), u"srv-1"_s)->provisionalNumber, u"COT-7000012"_s);

        // A later save without the provisional number (the server's form) keeps it; branch and date stay too.
        auto again = quote(u"srv-1"_s, u"Ana María"_s);
        again.quoteNumber = u"P-000451"_s;
        again.branchId = u"suc-9"_s;
        again.issueDate = u"2030-01-01"_s;
        again.syncStatus = u"synced"_s;
        save(again);
        const auto kept = findLocalQuoteById(db(), u"srv-1"_s);
        QCOMPARE(kept->provisionalNumber, u"COT-7000012"_s);
        QCOMPARE(kept->recipientName, u"Ana María"_s);
        QCOMPARE(kept->branchId, u"suc-1"_s);
        QCOMPARE(kept->issueDate, u"2026-01-15"_s);
    }

    void syncedWithoutServerIdOrNumber()
    {
        auto q = quote(u"q1"_s, u"Luis"_s);
        q.quoteNumber = u"P-1"_s;
        save(q);
        // Without a server id and number the row keeps its own id and P-1. In the next call the
        // server id equals the local id, so the row must not be removed as its own duplicate.
        markQuoteSynced(db(), clock, u"q1"_s);
        QCOMPARE(findLocalQuoteById(db(), u"q1"_s)->quoteNumber, u"P-1"_s);
        markQuoteSynced(db(), clock, u"q1"_s, u"P-2"_s, u"q1"_s);
        QCOMPARE(findLocalQuoteById(db(), u"q1"_s)->quoteNumber, u"P-2"_s);
    }

    void searchWithinTheBranch()
    {
        save(quote(u"q1"_s, u"Ana Pérez"_s, u"COT-1000001"_s));
        save(quote(u"q2"_s, u"Luis 100% Gómez"_s));
        save(quote(u"q3"_s, u"Ana Ruiz"_s));
        auto other = quote(u"q4"_s, u"Ana Otra"_s);
        other.branchId = u"suc-2"_s;
        save(other);

        // Newest first; q4 is left out because it belongs to suc-2.
        QCOMPARE(idsOf(searchLocalQuotes(db(), u"suc-1"_s)), (QStringList { u"q3"_s, u"q2"_s, u"q1"_s }));
        // The text is trimmed and its case ignored.
        QCOMPARE(idsOf(searchLocalQuotes(db(), u"suc-1"_s, u"  ana "_s)), (QStringList { u"q3"_s, u"q1"_s }));
        // The limit cuts after sorting: q3 and q1 both match, and the newer one remains.
        QCOMPARE(idsOf(searchLocalQuotes(db(), u"suc-1"_s, u"ana"_s, 1)), QStringList { u"q3"_s });
        QCOMPARE(idsOf(searchLocalQuotes(db(), u"suc-1"_s, u"1000001"_s)), QStringList { u"q1"_s });
        // The document number is searched too; the helper gives every quote the same one, hence 3
        // in this branch.
        QCOMPARE(idsOf(searchLocalQuotes(db(), u"suc-1"_s, u"12.345"_s)).size(), 3);
        QCOMPARE(idsOf(searchLocalQuotes(db(), u"suc-1"_s, u"100%"_s)), QStringList { u"q2"_s });
        // As a LIKE wildcard, % would match all three quotes of the branch; taken literally it
        // matches q2 alone.
        QVERIFY(searchLocalQuotes(db(), u"suc-1"_s, u"%"_s).size() == 1);
    }

    // A quote is honoured once; offline the till knows its own sales that used it.
    void quoteUses()
    {
        registrarUsoLocalDeCotizacion(db(), clock, { u"venta-2"_s, u"loc-1"_s, u"COT-7000012"_s, u"7000020"_s });
        clock.advance(std::chrono::minutes(5));
        registrarUsoLocalDeCotizacion(db(), clock, { u"venta-3"_s, u"srv-1"_s, u"P-000451"_s, u"7000021"_s });

        QCOMPARE(buscarUsoLocalDeCotizacion(db(), {}, { u""_s }), std::nullopt);
        // Ids and numbers are alternatives: srv-1 leads to venta-3 and COT-7000012 to venta-2, and
        // the earlier use wins. Blank and repeated ids change nothing.
        auto use = buscarUsoLocalDeCotizacion(db(), { u"srv-1"_s, u""_s, u"srv-1"_s }, { u"COT-7000012"_s });
        QCOMPARE(use->saleClientUuid, u"venta-2"_s); // the earlier one
        QCOMPARE(use->saleNumber, u"7000020"_s);
        QCOMPARE(buscarUsoLocalDeCotizacion(db(), { u"srv-1"_s }, {})->saleClientUuid, u"venta-3"_s);

        // The same sale again: the quote is replaced, the known sale number kept.
        registrarUsoLocalDeCotizacion(db(), clock, { u"venta-2"_s, u"srv-1"_s, u"P-000451"_s, {} });
        use = buscarUsoLocalDeCotizacion(db(), {}, { u"P-000451"_s });
        QCOMPARE(use->saleClientUuid, u"venta-2"_s);
        QCOMPARE(use->quoteId, u"srv-1"_s);
        QCOMPARE(use->saleNumber, u"7000020"_s);

        QCOMPARE(olvidarUsoLocalDeCotizacion(db(), {}), 0);
        // The result counts deleted rows, not the ids given: a repeat, a blank and an unknown id
        // add nothing.
        QCOMPARE(olvidarUsoLocalDeCotizacion(db(), { u"venta-2"_s, u"venta-2"_s, u""_s, u"otra"_s }), 1);
        QCOMPARE(buscarUsoLocalDeCotizacion(db(), { u"srv-1"_s }, {})->saleClientUuid, u"venta-3"_s);
    }
};

QTEST_GUILESS_MAIN(TestQuotesRepository)
#include "test_quotes_repository.moc"
