/*
 * Checks how the promotions on one line become a single discount. combinePromotions() handles the
 * modes EXCLUYE, FIJO and SUMA and hands the base candidates to a callback, which modes() replaces
 * with a stub to test the modes on their own. choosePromotionForLine() needs no callback, and
 * lineChoice() runs it over a table of whole cases with their caps. Both give the chosen
 * promotions, the discount, its fraction of the gross and the free units.
 */
#include "data/promotion_combiner.h"

#include <QTest>

using namespace talmir;
using data::LinePromotion;

// Lets QTest keep such a list in a data column and fetch it again; the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(QList<talmir::data::LinePromotion>)

namespace {

// The discount is given ready-made, as it would be for the promotion taken alone. A null mode puts
// the promotion in the base set.
LinePromotion promo(const QString& id, const QString& type, double discount, bool stackable = false,
    const QString& mode = {}, double freeUnits = 0)
{
    LinePromotion p;
    p.promotionId = id;
    p.promotionName = QStringLiteral("Promo ") + id;
    p.type = type;
    p.discountUsd = discount;
    p.stackable = stackable;
    p.mode = mode;
    p.freeUnits = freeUnits;
    return p;
}

QStringList idsOf(const QList<LinePromotion>& promos)
{
    QStringList ids;
    for (const auto& p : promos)
        ids << p.promotionId;
    return ids;
}

} // namespace

class TestPromotionsCombiner : public QObject
{
    Q_OBJECT

private slots:
    void modes()
    {
        // Both are captured by reference: base is what the next call gets back from the callback,
        // so it is set before the call, and baseSeen keeps the candidates the callback was last
        // given.
        QList<LinePromotion> baseSeen;
        data::BaseCombination base;
        const auto combiner = [&](const QList<LinePromotion>& set) {
            baseSeen = set;
            return base;
        };

        // EXCLUYE leaves the line without promotion and names the one that did it.
        auto excluding = promo("x", "percentage", 1, false, "EXCLUYE");
        auto result = data::combinePromotions({ 10, std::nullopt,
            { promo("a", "percentage", 2), excluding, promo("y", "percentage", 1, false, "EXCLUYE") }, combiner });
        QVERIFY(result.chosen.isEmpty());
        QCOMPARE(result.discountUsd, 0.0);
        QCOMPARE(result.excluidaPor, excluding);

        // ...unless it does not apply to the line.
        excluding.applicable = false;
        base = { { promo("a", "percentage", 2) }, 2, 0 };
        result = data::combinePromotions({ 10, std::nullopt, { promo("a", "percentage", 2), excluding }, combiner });
        QCOMPARE(result.discountUsd, 2.0);
        QVERIFY(!result.excluidaPor);

        // FIJO: the smallest fixed one alone, within the line cap.
        result = data::combinePromotions({ 12, 10.0,
            { promo("f1", "fixed_amount", 2, false, "FIJO"), promo("f2", "fixed_amount", 1.5, false, "FIJO"),
                promo("a", "percentage", 5) },
            combiner });
        // f2 wins with 1.50 against 2.00, and the cap of 10 % of 12 cuts it to 1.20. The 5.00 of a
        // is not considered.
        QCOMPARE(idsOf(result.chosen), QStringList { "f2" });
        QCOMPARE(result.discountUsd, 1.2);
        QCOMPARE(result.fraction, 0.1);

        // SUMA on top of the base: the base's gift is kept whole, the rest is capped.
        base = { { promo("g", "buy_x_get_y", 1, true, {}, 1), promo("p", "percentage", 2, true) }, 3, 1 };
        // The base gives 3, of which the gift is 1. The other 2 plus the 2 of s make 4, cut to the
        // cap of 30 % of 10 = 3, and 1 + 3 = 4.
        result = data::combinePromotions({ 10, 30.0,
            { promo("g", "buy_x_get_y", 1, true, {}, 1), promo("p", "percentage", 2, true),
                promo("s", "fixed_amount", 2, false, "SUMA"), promo("s0", "fixed_amount", 0, false, "SUMA"),
                promo("b", "percentage", 1, true, "BASE"), promo("w", "percentage", 1, false, "RARO") },
            combiner });
        QCOMPARE(result.discountUsd, 4.0);
        // s0 adds nothing and is not listed, and w has a mode that takes no part. b is missing
        // because the stub does not return it.
        QCOMPARE(idsOf(result.chosen), (QStringList { "g", "p", "s" }));
        QCOMPARE(result.freeUnits, 1.0);
        QCOMPARE(result.fraction, 0.4);
        // The base set: no mode or BASE (made not stackable); other modes take no part.
        QCOMPARE(idsOf(baseSeen), (QStringList { "g", "p", "b" }));
        QVERIFY(!baseSeen[2].stackable);

        // base still holds 3 from the case above, but a line of 0 has nothing to take it from.
        QCOMPARE(
            data::combinePromotions({ 0, std::nullopt, { promo("a", "percentage", 2) }, combiner }).discountUsd, 0.0);
        base = { { promo("a", "percentage", 30) }, 30, 0 };
        result = data::combinePromotions({ 10, std::nullopt, { promo("a", "percentage", 30) }, combiner });
        QCOMPARE(result.discountUsd, 10.0); // never more than the line
        QCOMPARE(result.fraction, 1.0);
    }

    void lineChoice_data()
    {
        QTest::addColumn<QList<LinePromotion>>("promos");
        QTest::addColumn<double>("gross");
        QTest::addColumn<double>("quantity");
        QTest::addColumn<double>("capPct"); // negative: none
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<double>("discount");
        QTest::addColumn<double>("freeUnits");
        QTest::addColumn<QString>("name");

        const auto pct2 = promo("pct", "percentage", 2.00, true);
        const auto fixed1 = promo("fix", "fixed_amount", 1.00, true);
        // 1.00 off leaves 19. The 2.00 of pct is 10 % of the gross of 20, and 10 % of 19 is 1.90,
        // so the sum is 2.90 and not 3.00. pct stands first in the list, so the order of working
        // does not follow it.
        QTest::newRow("stackable: fixed first, then the percentage on what is left")
            << QList<LinePromotion> { pct2, fixed1 } << 20.0 << 2.0 << -1.0 << QStringList { "fix", "pct" } << 2.9
            << 0.0 << "2 promos";
        QTest::newRow("a better single one wins")
            << QList<LinePromotion> { pct2, fixed1, promo("one", "fixed_amount", 3.00) } << 20.0 << 2.0 << -1.0
            << QStringList { "one" } << 3.0 << 0.0 << "Promo one";
        QTest::newRow("the cap stops stacked discounts") << QList<LinePromotion> { pct2, fixed1 } << 20.0 << 2.0 << 10.0
                                                         << QStringList { "fix", "pct" } << 2.0 << 0.0 << "2 promos";
        // The gift takes 5.00 in full. 4.00 of 20 is 20 %, which on the remaining 15 gives 3.00,
        // cut to the cap of 2.00: 5 + 2 = 7.
        QTest::newRow("free units are not capped")
            << QList<LinePromotion> { promo("gift", "buy_x_get_y", 5.00, true, {}, 1),
                   promo("pct", "percentage", 4.00, true) }
            << 20.0 << 4.0 << 10.0 << QStringList { "gift", "pct" } << 7.0 << 1.0 << "2 promos";
        QTest::newRow("a single gift is not capped either")
            << QList<LinePromotion> { promo("gift", "buy_x_get_y", 5.00, false, {}, 1) } << 20.0 << 4.0 << 10.0
            << QStringList { "gift" } << 5.0 << 1.0 << "Promo gift";
        // -5 reaches the function as it is, whereas -1 in this column is turned into no value at
        // all by lineChoice().
        QTest::newRow("a negative cap is no cap") << QList<LinePromotion> { pct2, fixed1 } << 20.0 << 2.0 << -5.0
                                                  << QStringList { "fix", "pct" } << 2.9 << 0.0 << "2 promos";
        QTest::newRow("the first of equal singles")
            << QList<LinePromotion> { promo("s1", "percentage", 1.5), promo("s2", "percentage", 1.5) } << 10.0 << 1.0
            << -1.0 << QStringList { "s1" } << 1.5 << 0.0 << "Promo s1";
        auto notApplicable = promo("na", "percentage", 5.0);
        notApplicable.applicable = false;
        QTest::newRow("nothing that applies") << QList<LinePromotion> { notApplicable, promo("z", "percentage", 0) }
                                              << 10.0 << 1.0 << -1.0 << QStringList() << 0.0 << 0.0 << QString();
        // FIJO goes before any comparison of amounts: 0.50 is taken although 3.00 would save more.
        QTest::newRow("FIJO beats the base") << QList<LinePromotion> { promo("one", "fixed_amount", 3.00),
            promo("fx", "fixed_amount", 0.5, false, "FIJO") }
                                             << 20.0 << 2.0 << -1.0 << QStringList { "fx" } << 0.5 << 0.0 << "Promo fx";
    }

    void lineChoice()
    {
        QFETCH(QList<LinePromotion>, promos);
        QFETCH(double, gross);
        QFETCH(double, quantity);
        QFETCH(double, capPct);
        QFETCH(QStringList, chosen);
        QFETCH(double, discount);
        QFETCH(double, freeUnits);
        QFETCH(QString, name);

        const auto choice = data::choosePromotionForLine(
            promos, gross, capPct == -1.0 ? std::nullopt : std::optional<double>(capPct), quantity);
        QCOMPARE(idsOf(choice.chosen), chosen);
        QCOMPARE(choice.discountUsd, discount);
        QCOMPARE(choice.fraction, gross > 0 ? discount / gross : 0.0);
        QCOMPARE(choice.freeUnits, freeUnits);
        QCOMPARE(choice.promoName, name);
    }
};

QTEST_GUILESS_MAIN(TestPromotionsCombiner)
#include "test_promotions_combiner.moc"
