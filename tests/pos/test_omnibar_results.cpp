/*
 * Checks the list a search box shows for a typed text, and which of its rows can be chosen. Each
 * search goes through build(), which classifies the text and then combines parked sales, catalogue
 * and customers into rows of different kinds. The tests pin down the order of those kinds, the
 * searches that yield a single row, and the normalised values the rows carry. The last test leaves
 * the search out and sets the kinds by hand, to check only how the selection moves.
 */
#include "pos_fixtures.h"

#include "pos/omnibar_results.h"

#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;
using Kind = OmnibarResult::Kind;
Q_DECLARE_METATYPE(talmir::pos::OmnibarResult::Kind)

namespace {

// Reduces the results to their kinds, so one comparison checks the number of rows as well as their
// order.
QList<Kind> kindsOf(const QList<OmnibarResult>& results)
{
    QList<Kind> kinds;
    for (const auto& result : results)
        kinds << result.kind;
    return kinds;
}

// Classifies the very text it searches with, so the two arguments cannot disagree. Sources left
// out are empty, and a test names only those it needs.
QList<OmnibarResult> build(const QString& text, const QList<ParkedSale>& parked = {},
    const QList<CatalogItem>& catalog = {}, const QMap<QString, PosCustomer>& customers = {})
{
    return buildOmnibarResults(documents::classifySearchInput(text), text, parked, catalog, customers);
}

ParkedSale parked(const QString& id, const QString& ref)
{
    ParkedSale sale;
    sale.id = id;
    sale.docRef = ref;
    sale.lines = { posLine(u"p1"_s, 1) };
    return sale;
}

CatalogItem item(
    const QString& id, const QString& name, double stock, const QString& activo = {}, const QString& atc = {})
{
    CatalogItem product = catalogItem(id, 2, stock);
    product.name = name;
    product.activo = activo;
    product.atc = atc;
    return product;
}

} // namespace

class OmnibarResultsTest : public QObject
{
    Q_OBJECT

private slots:
    void shortTextsListNothing();
    void parkedSalesComeFirst();
    void invoiceAndCustomerSearchesStandAlone_data();
    void invoiceAndCustomerSearchesStandAlone();
    void productsDirectThenClinicalAndOutOfStockAsPointers();
    void selectionSkipsWhatCannotBePicked();
};

void OmnibarResultsTest::shortTextsListNothing()
{
    // One character is too few even though the parked reference "ab" contains it; the next check
    // shows that surrounding blanks do not count towards the length.
    QVERIFY(build(u"a"_s, { parked(u"t1"_s, u"ab"_s) }).isEmpty());
    QVERIFY(build(u" a  "_s).isEmpty());
    // Two characters are enough to search. Finding nothing then gives one Empty row that repeats
    // the query, not an empty list.
    const auto empty = build(u"zz"_s);
    QCOMPARE(kindsOf(empty), QList<Kind> { Kind::Empty });
    QCOMPARE(empty.first().query, u"zz"_s);
}

void OmnibarResultsTest::parkedSalesComeFirst()
{
    const QList<ParkedSale> sales
        = { parked(u"t1"_s, u"Sra Camisa Roja"_s), parked(u"t2"_s, u"V-12.345.678"_s), parked(u"t3"_s, u"Otro"_s) };
    // The word matches both the reference of t1 and the product name, whatever the case, so the
    // order of the two rows is really tested.
    const auto byWord = build(u"camisa"_s, sales, { item(u"c"_s, u"Camisa de algodón"_s, 5) });
    QCOMPARE(kindsOf(byWord), (QList<Kind> { Kind::Ticket, Kind::Product }));
    QCOMPARE(byWord.first().ticket.id, u"t1"_s);
    // A document typed without dots finds the reference written with them; the customer row follows.
    const auto byDocument = build(u"12345678"_s, sales);
    QCOMPARE(byDocument.first().ticket.id, u"t2"_s);
}

void OmnibarResultsTest::invoiceAndCustomerSearchesStandAlone_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("value");
    // The hash and the inner blank are both dropped, so "#12 3" becomes 123.
    QTest::newRow("hash with a blank") << u"#12 3"_s << Kind::Invoice << u"123"_s;
    QTest::newRow("ticket number") << u"t01-55"_s << Kind::Invoice << u"T01-55"_s;
    // The typed text has a small letter and dots, yet it must reach the customer stored under the
    // key V-12345678.
    QTest::newRow("known customer, dots") << u"v.12.345.678"_s << Kind::Customer << u"V-12345678"_s;
    QTest::newRow("valid, unknown") << u"E-87654321"_s << Kind::CustomerNew << u"E-87654321"_s;
    // The form is right but the last digit, which is the check digit, does not fit the others. The
    // row still carries the document, together with the reason checked in the test.
    QTest::newRow("RIF with a wrong digit") << u"J-123456785"_s << Kind::CustomerInvalid << u"J-123456785"_s;
}

void OmnibarResultsTest::invoiceAndCustomerSearchesStandAlone()
{
    QFETCH(QString, text);
    QFETCH(Kind, kind);
    QFETCH(QString, value);
    const QMap<QString, PosCustomer> customers { { u"V-12345678"_s, customer(u"V-12345678"_s) } };
    // A product that would match the text is never added to an invoice or customer search.
    const auto results = build(text, {}, { item(u"x"_s, text, 5) }, customers);
    QCOMPARE(kindsOf(results), QList<Kind> { kind });
    const auto& result = results.first();
    // Invoice rows keep their value in invoiceId and the three customer kinds in doc, so one
    // column serves both.
    QCOMPARE(kind == Kind::Invoice ? result.invoiceId : result.doc, value);
    if (kind == Kind::CustomerInvalid)
        QCOMPARE(result.reason, documents::kVerificadorInvalido);
    if (kind == Kind::Customer)
        QCOMPARE(result.customerName, u"Cliente V-12345678"_s);
}

void OmnibarResultsTest::productsDirectThenClinicalAndOutOfStockAsPointers()
{
    // Only b has the searched word in its name, and it has no stock. Products a and c match
    // through the ingredient alone, and d matches nowhere.
    const QList<CatalogItem> catalog = {
        item(u"a"_s, u"Dolex Forte"_s, 4, u"Acetaminofén"_s, u"N02BE01"_s),
        item(u"b"_s, u"Acetaminofén Genven"_s, 0, u"Acetaminofén"_s, u"N02BE01"_s),
        item(u"c"_s, u"Atamel"_s, 9, u"Acetaminofén"_s, u"N02BE01"_s),
        item(u"d"_s, u"Ibuprofeno"_s, 3, u"Ibuprofeno"_s, u"M01AE01"_s),
    };
    // Accent-blind and case-blind; the name hit first, then the ingredient hits in catalogue order.
    const auto results = build(u"ACETAMINOFEN"_s, {}, catalog);
    QCOMPARE(kindsOf(results), (QList<Kind> { Kind::CrossSell, Kind::Product, Kind::Product }));
    QCOMPARE(results.at(0).product.id, u"b"_s);
    QCOMPARE(results.at(0).section, OmnibarResult::Section::Direct);
    QCOMPARE(results.at(1).product.id, u"a"_s);
    QCOMPARE(results.at(1).section, OmnibarResult::Section::Clinical);
    // The out-of-stock product points at what has the same ATC code and stock.
    QStringList alternatives;
    for (const auto& alternative : results.at(0).alternatives)
        alternatives << alternative.id;
    // Both share N02BE01 with the missing product and have stock, 4 and 9 units; d is in stock too
    // but has another code.
    QCOMPARE(alternatives, (QStringList { u"a"_s, u"c"_s }));
    // Enter picks the first selectable item, never the out-of-stock row.
    QCOMPARE(pickIndex(results, -1), 1);
    // Index 0 is the out-of-stock row, so picking it moves on to index 1, which is product a.
    QCOMPARE(results.at(pickIndex(results, 0)).product.id, u"a"_s);
    // Codes find products too.
    CatalogItem coded = item(u"e"_s, u"Crema"_s, 2);
    coded.codigos = { u"7591234567890"_s };
    // The first six digits of the code are enough, and the name "Crema" cannot have caused the
    // match.
    QCOMPARE(build(u"759123"_s, {}, { coded }).first().product.id, u"e"_s);
}

void OmnibarResultsTest::selectionSkipsWhatCannotBePicked()
{
    // Rows 1 and 3 can be selected; rows 0 and 2 cannot. The steps below depend on this
    // alternation.
    QList<OmnibarResult> results(4);
    results[0].kind = Kind::CrossSell;
    results[1].kind = Kind::Product;
    results[2].kind = Kind::CustomerInvalid;
    results[3].kind = Kind::Product;
    // A start of -1 stands for no selection yet, so a step forward must pass over row 0.
    QCOMPARE(nextSelectable(results, -1, 1), 1);
    QCOMPARE(nextSelectable(results, 1, 1), 3);
    QCOMPARE(nextSelectable(results, 3, 1), 3); // never past the end
    QCOMPARE(nextSelectable(results, 3, -1), 1);
    // Only row 0 lies before row 1 and it cannot be selected, so the selection stays where it is.
    QCOMPARE(nextSelectable(results, 1, -1), 1);
    // A highlighted row that cannot be picked falls back to the first selectable row, 1, and not
    // to the next one, 3.
    QCOMPARE(pickIndex(results, 2), 1);
    // With no rows the result is -1, so a caller has to check it before using it as an index.
    QCOMPARE(pickIndex({}, -1), -1);
}

QTEST_GUILESS_MAIN(OmnibarResultsTest)
#include "test_omnibar_results.moc"
