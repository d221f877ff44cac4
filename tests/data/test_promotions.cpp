/*
 * Checks how promotions received from the server are stored and what they give on a sale line.
 * window() and lineDiscount() feed tables of cases to functions that need no database.
 * promotionsOfALine() and mirrorIsStoredAsSent() each open their own temporary one, store JSON
 * built by promotion() and scopes(), and then query it through the repository or with plain SQL.
 * Moments are mostly written in UTC, while weekdays and hours of a promotion are meant in Caracas
 * time, four hours behind, so the UTC date can be one day ahead of the local one.
 */
#include "catalog_fixtures.h"
#include "data/promotions_repository.h"
#include "temp_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace talmir;

namespace {

// The text must end in Z: without a zone Qt would read it as local time and the result would
// depend on the machine.
QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// A promotion as the server sends it: `fields` over a 10 % one, in force since January, on everything.
QJsonObject promotion(const QString& id, const QJsonObject& fields = {})
{
    QJsonObject p { { "id", id }, { "name", QStringLiteral("Promo ") + id }, { "type", "percentage" },
        { "value", "10.00" }, { "effectiveFrom", "2026-01-01T00:00:00.000Z" }, { "isActive", true },
        { "scopes", QJsonArray() } };
    // insert() replaces the value of a key that is already there, so fields can override any
    // default as well as add to them.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        p.insert(it.key(), it.value());
    return p;
}

// Ids are built from position and target, s1-prod-1 for the first, and the position starts again
// at 1 in each call. Two promotions with the same scope therefore get the same scope id, which
// mirrorIsStoredAsSent() uses to make storing fail. categoryIds is copied into each scope of the
// list.
QJsonArray scopes(std::initializer_list<std::pair<const char*, const char*>> list, const QJsonArray& categoryIds = {})
{
    QJsonArray array;
    int n = 0;
    for (const auto& [type, id] : list)
        array.append(QJsonObject { { "id", QStringLiteral("s%1-%2").arg(++n).arg(id) }, { "scopeType", type },
            { "scopeId", id }, { "categoryIds", categoryIds } });
    return array;
}

data::LocalPromotion local(const QString& type, double value)
{
    data::LocalPromotion p;
    p.id = "p";
    p.name = "P";
    p.type = type;
    p.value = value;
    return p;
}

} // namespace

class TestPromotions : public QObject
{
    Q_OBJECT

private slots:
    // days is the text of a JSON array with 1 for Monday, from and to are local hours, and an
    // empty text sets no limit.
    void window_data()
    {
        QTest::addColumn<QString>("days");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<bool>("open");

        // 2026-01-14 is a Wednesday; Caracas is UTC-4.
        QTest::newRow("weekdays 8-12, Wednesday 11:59") << "[1,2,3,4,5]"
                                                        << "08:00"
                                                        << "12:00" << utc("2026-01-14T15:59:00Z") << true;
        // 16:00 UTC is 12:00 in Caracas: the end hour is already outside.
        QTest::newRow("weekdays 8-12, Wednesday 12:00") << "[1,2,3,4,5]"
                                                        << "08:00"
                                                        << "12:00" << utc("2026-01-14T16:00:00Z") << false;
        // An end before the start runs past midnight. In UTC this moment is already Saturday, so
        // the weekday has to be taken in Caracas time.
        QTest::newRow("Friday night, Friday 23:00") << "[5]"
                                                    << "22:00"
                                                    << "02:00" << utc("2026-01-17T03:00:00Z") << true;
        // After midnight the window still belongs to the day it opened on: Saturday 01:00 counts
        // as Friday night.
        QTest::newRow("Friday night, Saturday 01:00") << "[5]"
                                                      << "22:00"
                                                      << "02:00" << utc("2026-01-17T05:00:00Z") << true;
        QTest::newRow("Friday night, Saturday 23:00") << "[5]"
                                                      << "22:00"
                                                      << "02:00" << utc("2026-01-18T03:00:00Z") << false;
        // The other side of the same rule: Friday 01:00 belongs to the night that opened on
        // Thursday.
        QTest::newRow("Friday night, Friday 01:00") << "[5]"
                                                    << "22:00"
                                                    << "02:00" << utc("2026-01-16T05:00:00Z") << false;
        // The moment is 20:30 in Caracas, outside 8 to 12, so it is open only because a malformed
        // hour drops the hour limit.
        QTest::newRow("one-digit hour: the whole day") << ""
                                                       << "8:00"
                                                       << "12:00" << utc("2026-01-15T00:30:00Z") << true;
        // A regular expression that ends in $ also matches before a final line break and would
        // take this for 08:00; then 20:30 would be closed.
        QTest::newRow("hour with a line break: the whole day") << ""
                                                               << "08:00\n"
                                                               << "12:00" << utc("2026-01-15T00:30:00Z") << true;
        QTest::newRow("equal hours: the whole day") << ""
                                                    << "09:00"
                                                    << "09:00" << utc("2026-01-15T00:30:00Z") << true;
        QTest::newRow("no hour 24") << ""
                                    << "20:00"
                                    << "24:00" << utc("2026-01-15T12:00:00Z") << true;
        QTest::newRow("Saturdays only, on a Friday") << "[6]"
                                                     << ""
                                                     << "" << utc("2026-01-16T15:00:00Z") << false;
        QTest::newRow("unreadable days: every day") << "[1,2"
                                                    << ""
                                                    << "" << utc("2026-01-16T15:00:00Z") << true;
    }

    void window()
    {
        QFETCH(QString, days);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QDateTime, moment);
        QFETCH(bool, open);
        QCOMPARE(data::promotionWindowOpen(days, from, to, moment), open);
    }

    void lineDiscount_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("value");
        QTest::addColumn<QVariantMap>("extra"); // buy, get, min, maxAmount, maxPercent
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("quantity");
        QTest::addColumn<bool>("applicable");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<double>("gross");
        QTest::addColumn<double>("discount");
        QTest::addColumn<double>("freeUnits");

        QTest::newRow("10 % on 3 at 2.50")
            << "percentage" << 10.0 << QVariantMap() << 2.5 << 3.0 << true << QString() << 7.5 << 0.75 << 0.0;
        // Equal is already too much: 3.00 off a price of 3.00 would leave nothing to pay, so the
        // line keeps its full price.
        QTest::newRow("fixed not below the price")
            << "fixed_amount" << 3.0 << QVariantMap() << 3.0 << 1.0 << false
            << QStringLiteral("El descuento por unidad (USD 3.00) no es menor que el precio (USD 3.00)") << 3.0 << 0.0
            << 0.0;
        QTest::newRow("fixed per unit") << "fixed_amount" << 0.5 << QVariantMap() << 3.0 << 2.0 << true << QString()
                                        << 6.0 << 1.0 << 0.0;
        // A full group is 2 + 1 = 3 units; 7 holds two of them, so 2 units at 1.00 are free and
        // the seventh earns nothing.
        QTest::newRow("buy 2 get 1 on 7") << "buy_x_get_y" << 0.0 << QVariantMap { { "buy", 2 }, { "get", 1 } } << 1.0
                                          << 7.0 << true << QString() << 7.0 << 2.0 << 2.0;
        QTest::newRow("buy without get") << "buy_x_get_y" << 0.0 << QVariantMap { { "buy", 2 } } << 1.0 << 7.0 << true
                                         << QString() << 7.0 << 0.0 << 0.0;
        // 20 % of 100 is 20; the caps allow 1.00 and 5 % = 5.00, and the lower one decides.
        QTest::newRow("the smaller cap wins")
            << "percentage" << 20.0 << QVariantMap { { "maxAmount", 1.0 }, { "maxPercent", 5.0 } } << 100.0 << 1.0
            << true << QString() << 100.0 << 1.0 << 0.0;
        QTest::newRow("percent cap") << "percentage" << 20.0 << QVariantMap { { "maxPercent", 5.0 } } << 100.0 << 1.0
                                     << true << QString() << 100.0 << 5.0 << 0.0;
        QTest::newRow("below the minimum")
            << "percentage" << 10.0 << QVariantMap { { "min", 3.0 } } << 2.0 << 2.0 << false
            << QStringLiteral("Cantidad mínima requerida: 3") << 4.0 << 0.0 << 0.0;
        // 150 % of 10 would be 15; the discount stops at the gross, so the line ends at 0.
        QTest::newRow("never above the line")
            << "percentage" << 150.0 << QVariantMap() << 10.0 << 1.0 << true << QString() << 10.0 << 10.0 << 0.0;
        QTest::newRow("four decimals") << "percentage" << 33.333 << QVariantMap() << 1.0 << 1.0 << true << QString()
                                       << 1.0 << 0.3333 << 0.0;
        QTest::newRow("unknown type") << "mystery" << 50.0 << QVariantMap() << 1.0 << 1.0 << true << QString() << 1.0
                                      << 0.0 << 0.0;
        QTest::newRow("no quantity") << "percentage" << 10.0 << QVariantMap() << 2.0 << 0.0 << true << QString() << 0.0
                                     << 0.0 << 0.0;
    }

    void lineDiscount()
    {
        QFETCH(QString, type);
        QFETCH(double, value);
        QFETCH(QVariantMap, extra);
        QFETCH(double, price);
        QFETCH(double, quantity);
        QFETCH(bool, applicable);
        QFETCH(QString, reason);
        QFETCH(double, gross);
        QFETCH(double, discount);
        QFETCH(double, freeUnits);

        auto p = local(type, value);
        // A missing key leaves the field as local() made it, so the row without get tests a
        // quantity that was not set rather than an explicit 0.
        if (extra.contains("buy"))
            p.buyQuantity = extra.value("buy").toLongLong();
        if (extra.contains("get"))
            p.getQuantity = extra.value("get").toLongLong();
        if (extra.contains("min"))
            p.minQuantity = extra.value("min").toDouble();
        if (extra.contains("maxAmount"))
            p.maxDiscountAmount = extra.value("maxAmount").toDouble();
        if (extra.contains("maxPercent"))
            p.maxDiscountPercent = extra.value("maxPercent").toDouble();
        const auto line = data::calculateLocalPromotionDiscount(p, price, quantity);
        QCOMPARE(line.applicable, applicable);
        QCOMPARE(line.reason, reason);
        QCOMPARE(line.grossTotalUsd, gross);
        QCOMPARE(line.discountUsd, discount);
        QCOMPARE(line.finalTotalUsd, gross - discount);
        QCOMPARE(line.freeUnits, freeUnits);

        // Without a price nothing can be computed, and the promotion counts as applicable with its
        // totals at 0. This holds for each row, even those refused with a price, such as the one
        // below its minimum.
        const auto noPrice = data::calculateLocalPromotionDiscount(p, std::nullopt, quantity);
        QVERIFY(noPrice.applicable);
        QCOMPARE(noPrice.discountUsd + noPrice.grossTotalUsd + noPrice.finalTotalUsd, 0.0);
    }

    void promotionsOfALine()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::insertProduct(
            db, { .id = "prod-1", .description = "Uno", .brandId = "brand-x", .categoryId = "cat-child" });

        // p-cat names cat-root but lists cat-child among its category ids, and that is enough to
        // reach the product. p-lab has two scopes, of which only the brand fits, so one matching
        // scope suffices.
        const QJsonArray mirror {
            promotion("p-all", { { "priority", 1 } }),
            promotion("p-prod",
                { { "type", "fixed_amount" }, { "value", 0.5 }, { "priority", 5 },
                    { "scopes", scopes({ { "product", "prod-1" } }) } }),
            promotion("p-cat", { { "scopes", scopes({ { "category", "cat-root" } }, { "cat-root", "cat-child" }) } }),
            promotion("p-lab", { { "scopes", scopes({ { "laboratory", "brand-x" }, { "product", "prod-9" } }) } }),
            promotion("p-other", { { "scopes", scopes({ { "product", "prod-2" } }) } }),
            promotion("p-branch", { { "scopes", scopes({ { "branch", "B1" } }) } }),
            promotion("p-future", { { "effectiveFrom", "2026-02-01T00:00:00.000Z" } }),
            promotion("p-ended", { { "effectiveTo", "2026-01-15T13:00:00.000Z" } }),
            // 12:00 in Caracas is 16:00 UTC: still in force at 14:00 UTC, though "12" sorts before "14".
            promotion("p-offset", { { "effectiveTo", "2026-01-15T12:00:00-04:00" } }),
            promotion("p-used", { { "maxUses", 5 }, { "usesCount", 5 } }),
            promotion("p-off", { { "isActive", false } }),
            promotion("p-min", { { "minQuantity", 3 }, { "effectiveFrom", "2025-12-01T00:00:00.000Z" } }),
            promotion("p-hours",
                { { "hourFrom", "08:00" }, { "hourTo", "12:00" }, { "stackable", true }, { "discountMode", "SUMA" } }),
            promotion("p-night", { { "hourFrom", "20:00" }, { "hourTo", "23:00" } }),
        };
        data::upsertLocalPromotions(db, mirror);
        // One less than sent: p-off is the only inactive entry. The count takes no clock, so
        // p-future and p-ended are in it.
        QCOMPARE(data::countLocalPromotions(db), qint64(mirror.size() - 1));

        ManualClock clock; // 2026-01-15T14:00Z, 10:00 in Caracas
        const auto ids = [](const QList<data::LinePromotion>& lines) {
            QStringList list;
            for (const auto& line : lines)
                list << line.promotionId + (line.applicable ? "" : " (no)");
            return list;
        };
        const auto inB1 = data::findApplicablePromotions(db, clock, { "prod-1", "B1", 2.0, 2.0 });
        // Higher priority comes first: p-prod with 5, p-all with 1. Among those that send none,
        // p-min leads with its earlier start of 2025-12-01, and the rest, which share one start,
        // follow in alphabetical order. p-ended closed at 13:00 UTC, p-used has spent 5 of 5 uses
        // and p-night opens at 20:00, so they are absent.
        QCOMPARE(ids(inB1),
            (QStringList { "p-prod", "p-all", "p-min (no)", "p-branch", "p-cat", "p-hours", "p-lab", "p-offset" }));
        const auto& hours = inB1[5];
        QVERIFY(hours.stackable);
        QCOMPARE(hours.mode, QString("SUMA"));
        QCOMPARE(hours.discountUsd, 0.4);
        QCOMPARE(inB1[0].discountUsd, 1.0);
        QVERIFY(inB1[1].mode.isNull());
        // A promotion that falls short only of its minimum stays in the list and carries the
        // reason instead of being left out.
        QCOMPARE(inB1[2].reason, QStringLiteral("Cantidad mínima requerida: 3"));

        // A branch scope needs a branch.
        QVERIFY(!ids(data::findApplicablePromotions(db, clock, { "prod-1", {}, 2.0, 2.0 })).contains("p-branch"));
        // An unknown product only gets the promotions on everything.
        QCOMPARE(ids(data::findApplicablePromotions(db, clock, { "prod-x", "B2", 2.0, 2.0 })),
            (QStringList { "p-all", "p-min (no)", "p-hours", "p-offset" }));
        // At 21:00 in Caracas the morning one is closed and the evening one open.
        const auto evening = data::findApplicablePromotions(
            db, clock, { "prod-x", "B2", 2.0, 2.0, QDateTime::fromString("2026-01-16T01:00:00Z", Qt::ISODate) });
        // The moment in the query takes the place of the clock, which still says 14:00 UTC.
        // p-offset is gone too, since it ended at 16:00 UTC, nine hours earlier.
        QCOMPARE(ids(evening), (QStringList { "p-all", "p-min (no)", "p-night" }));
    }

    void mirrorIsStoredAsSent()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        data::upsertLocalPromotions(db,
            { promotion("a",
                  { { "value", "abc" }, { "minQuantity", 0 }, { "daysOfWeek", QJsonArray() }, { "discountMode", "" },
                      { "effectiveTo", "" }, { "buyQuantity", "2" }, { "stackable", 1 },
                      { "scopes", scopes({ { "category", "c1" } }) } }),
                promotion("b",
                    { { "daysOfWeek", QJsonArray { 1, 5 } }, { "maxDiscountAmount", "1.5" },
                        { "scopes", scopes({ { "category", "c2" } }, { "c2", "c3" }) } }) });
        const auto a = db.select("SELECT * FROM promotions WHERE id = 'a'")[0];
        // Text that is not a number becomes 0, whereas numeric text is read: buyQuantity "2" gives
        // 2.
        QCOMPARE(a.value("value").toDouble(), 0.0);
        // A minimum of 0 is raised to 1.
        QCOMPARE(a.value("min_quantity").toDouble(), 1.0);
        // An empty array, mode or end date is stored as NULL, so a missing value has one form in
        // these columns.
        QVERIFY(a.value("days_of_week").isNull());
        QVERIFY(a.value("discount_mode").isNull());
        QVERIFY(a.value("effective_to").isNull());
        QCOMPARE(a.value("buy_quantity").toLongLong(), 2);
        QCOMPARE(a.value("stackable").toLongLong(), 1);
        QCOMPARE(a.value("uses_count").toDouble(), 0.0);
        const auto b = db.select("SELECT * FROM promotions WHERE id = 'b'")[0];
        // Stored as compact JSON, the form in which promotionWindowOpen() takes the days.
        QCOMPARE(b.value("days_of_week").toString(), QString("[1,5]"));
        QCOMPARE(b.value("max_discount_amount").toDouble(), 1.5);
        QCOMPARE(b.value("value").toDouble(), 10.0);
        QCOMPARE(db.select("SELECT category_ids FROM promotion_scopes WHERE promotion_id = 'b'")[0]
                     .value("category_ids")
                     .toString(),
            QString("[\"c2\",\"c3\"]"));
        QVERIFY(db.select("SELECT category_ids FROM promotion_scopes WHERE promotion_id = 'a'")[0]
                    .value("category_ids")
                    .isNull());

        // The mirror is replaced whole; a list that cannot be stored leaves the previous one in place.
        data::upsertLocalPromotions(db, { promotion("c") });
        QCOMPARE(db.select("SELECT group_concat(id) AS ids FROM promotions")[0].value("ids").toString(), QString("c"));
        // Both scopes get the id s1-x from scopes(), so they cannot both be stored. The call as a
        // whole has to be undone, or c would be gone and d left in its place.
        QVERIFY_THROWS_EXCEPTION(db::DbError,
            data::upsertLocalPromotions(db,
                { promotion("d", { { "scopes", scopes({ { "product", "x" } }) } }),
                    promotion("e", { { "scopes", scopes({ { "product", "x" } }) } }) }));
        QCOMPARE(db.select("SELECT group_concat(id) AS ids FROM promotions")[0].value("ids").toString(), QString("c"));
        QCOMPARE(data::countLocalPromotions(db), 1);
    }
};

QTEST_GUILESS_MAIN(TestPromotions)
#include "test_promotions.moc"
