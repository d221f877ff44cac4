/*
 * Checks the draft of returned lines kept for each ticket: filtered on save, replaced by a later
 * save, and absent once deleted or unreadable. The steps run in order on one temporary database,
 * and later checks depend on the rows left before them. A manual clock fixes the stored times.
 */
#include "data/return_drafts_repository.h"
#include "repository_case.h"

#include <QJsonObject>
#include <QtTest>

using namespace talmir;
using namespace talmir::data;
using namespace Qt::StringLiterals;

namespace {

// The quantity is a QJsonValue so that a test can pass text where a number belongs, as for p5.
QJsonObject line(const QString& product, const QJsonValue& quantity)
{
    return { { u"productId"_s, product }, { u"quantity"_s, quantity } };
}

} // namespace

class TestReturnDraftsRepository : public QObject
{
    Q_OBJECT

private slots:
    void draftsKeepOnlyWhatIsReturned()
    {
        test::TempDatabase temp;
        ManualClock clock;
        auto& db = temp.db();

        QCOMPARE(findReturnDraft(db, u"venta-1"_s), std::nullopt);
        saveReturnDraft(db, clock, u"venta-1"_s,
            { line(u"p1"_s, 2), line(u"p2"_s, 0), line(u"p3"_s, 0.5), line(u"p4"_s, -1), line(u"p5"_s, u"x"_s) });
        // Zero, negative and non-numeric quantities are dropped; fractions such as 0.5 and the
        // order of the lines are kept.
        QCOMPARE(findReturnDraft(db, u"venta-1"_s), (QJsonArray { line(u"p1"_s, 2), line(u"p3"_s, 0.5) }));

        // Nothing to return: the older draft stays.
        saveReturnDraft(db, clock, u"venta-1"_s, { line(u"p1"_s, 0) });
        saveReturnDraft(db, clock, u"venta-1"_s, {});
        saveReturnDraft(db, clock, {}, { line(u"p1"_s, 1) });
        QCOMPARE(findReturnDraft(db, u"venta-1"_s)->size(), 2);

        clock.advance(std::chrono::hours(2));
        saveReturnDraft(db, clock, u"venta-1"_s, { line(u"p9"_s, 1) });
        QCOMPARE(findReturnDraft(db, u"venta-1"_s), QJsonArray { line(u"p9"_s, 1) });
        // Replacing a draft renews created_at: the clock starts at 14:00 and has moved two hours.
        QCOMPARE(db.select(u"SELECT created_at FROM return_drafts"_s).first().value(u"created_at"_s).toString(),
            u"2026-01-15 16:00:00"_s);

        db.execute(u"INSERT INTO return_drafts (ticket_id, payload_json) VALUES ('venta-2', '{\"no\": \"lista\"}'),"
                   " ('venta-3', 'roto')"_s);
        // Stored text that is a JSON object, or isn't JSON, reads as no draft instead of raising
        // an error.
        QCOMPARE(findReturnDraft(db, u"venta-2"_s), std::nullopt);
        QCOMPARE(findReturnDraft(db, u"venta-3"_s), std::nullopt);
        QCOMPARE(findReturnDraft(db, {}), std::nullopt);

        deleteReturnDraft(db, {});
        deleteReturnDraft(db, u"venta-1"_s);
        QCOMPARE(findReturnDraft(db, u"venta-1"_s), std::nullopt);
        // The two unreadable drafts remain: deleting by a blank id or by venta-1 doesn't touch
        // them.
        QCOMPARE(db.select(u"SELECT ticket_id FROM return_drafts"_s).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestReturnDraftsRepository)
#include "test_return_drafts_repository.moc"
