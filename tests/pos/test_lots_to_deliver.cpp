/*
 * Checks two steps that show a cashier which lots to hand over. One step turns sold lines and
 * their allocations into table rows. The other turns a server's JSON answer into those same
 * allocations, keyed by product id. Both tests are data-driven: each row carries a whole input and
 * the complete expected result, so texts, row order and shortfalls are compared in one go. An
 * unusable answer is expected as an empty optional, which differs from a map saying that units
 * lack a lot.
 */
#include "pos/lots_to_deliver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace talmir::pos;
using namespace Qt::StringLiterals;

using Lines = QList<SoldLine>;
using Rows = QList<LotsToDeliverRow>;
using Allocations = QMap<QString, LotAllocation>;
using MaybeAllocations = std::optional<Allocations>;
// The aliases matter here: the macro takes one argument, so the comma inside QMap<QString,
// LotAllocation> would split it in two. Declaring the types lets the data tables keep them in a
// QVariant.
Q_DECLARE_METATYPE(Lines)
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Allocations)
Q_DECLARE_METATYPE(MaybeAllocations)

namespace {

// The sold quantities, 5 and 2, are what the shortfalls expected in serverLots_data() are counted
// against, so changing them changes those numbers.
const QList<SoldLine> kLines { { u"amox"_s, u"Amoxicilina 500 mg"_s, 5 }, { u"gasa"_s, u"Gasa estéril"_s, 2 } };

// Wraps either kind of JSON root in a QJsonValue. Text that does not parse comes out as an empty
// object and raises no error, so a typo in a test literal would look like an answer of the wrong
// shape.
QJsonValue json(const char* text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

} // namespace

class LotsToDeliverTest : public QObject
{
    Q_OBJECT

private slots:
    // What the cashier reads for each line: its lots with units and month of expiry, the units without a
    // lot, a line still being asked, a line without lots and a line not scanned yet.
    void rows_data()
    {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<Allocations>("allocations");
        QTest::addColumn<Rows>("rows");
        const SoldLine amox = kLines.first();
        // Of 5 units sold, 3 come from L-01 and 1 from the lot without a number, which leaves 1
        // for the closing row. Only the first row carries the product and its quantity; the others
        // leave both blank.
        QTest::newRow("two lots and a shortfall")
            << Lines { amox }
            << Allocations { { u"amox"_s,
                   { { { u"L-01"_s, u"2026-03-31"_s, 3 }, { u"Sin número"_s, QString(), 1 } }, 1 } } }
            << Rows { { u"Amoxicilina 500 mg"_s, u"5"_s, u"L-01"_s, u"3"_s, u"03/2026"_s },
                   { {}, {}, u"Sin número"_s, u"1"_s, u"Sin vencimiento"_s },
                   { {}, {}, u"1 sin lote disponible"_s, {}, {} } };
        QTest::newRow("no lot at all: the shortfall on the line's row")
            << Lines { amox } << Allocations { { u"amox"_s, { {}, 5 } } }
            << Rows { { u"Amoxicilina 500 mg"_s, u"5"_s, u"5 sin lote disponible"_s, {}, {} } };
        QTest::newRow("still asking") << Lines { amox } << Allocations {}
                                      << Rows { { u"Amoxicilina 500 mg"_s, u"5"_s, u"Consultando…"_s, {}, {} } };
        // An entry that exists but is empty means the answer arrived and holds no lots; in the
        // case above the key is absent, which means the answer is still awaited.
        QTest::newRow("a service") << Lines { amox } << Allocations { { u"amox"_s, {} } }
                                   << Rows { { u"Amoxicilina 500 mg"_s, u"5"_s, u"No lleva lote"_s, {}, {} } };
        // Same empty entry as for the service, so the sold quantity of 0 alone changes the text.
        QTest::newRow("not scanned yet") << Lines { { u"amox"_s, u"Amoxicilina 500 mg"_s, 0 } }
                                         << Allocations { { u"amox"_s, {} } }
                                         << Rows { { u"Amoxicilina 500 mg"_s, u"0"_s, u"Falta escanear"_s, {}, {} } };
        QTest::newRow("weight") << Lines { { u"queso"_s, u"Queso"_s, 0.75 } }
                                << Allocations { { u"queso"_s, { { { u"Q1"_s, u"2026-01-20"_s, 0.75 } }, 0 } } }
                                << Rows { { u"Queso"_s, u"0,75"_s, u"Q1"_s, u"0,75"_s, u"01/2026"_s } };
    }
    void rows()
    {
        QFETCH(Lines, lines);
        QFETCH(Allocations, allocations);
        QFETCH(Rows, rows);
        QCOMPARE(lotsToDeliverRows(lines, allocations), rows);
    }

    // The server's record of a sale's lots over its lines; an answer of another shape is no record at all,
    // so the checkout's own plan stays on screen.
    void serverLots_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<MaybeAllocations>("allocations");
        // With 5 sold and 4 in L-01, 1 unit is short. The case also fixes the clean-up: the lot
        // name is trimmed, the time is cut from the date, an empty lot number gets a label,
        // 2099-12-31 becomes no expiry, and both sets of key names are read.
        QTest::newRow("lots of both lines, one short")
            << json(R"([{"productId":"amox","lote":" L-01 ","vence":"2026-03-31T00:00:00Z","cantidad":4},
                        {"productId":"gasa","lotNumber":"","expirationDate":"2099-12-31","quantity":2}])")
            << std::optional(Allocations { { u"amox"_s, { { { u"L-01"_s, u"2026-03-31"_s, 4 } }, 1 } },
                   { u"gasa"_s, { { { u"Sin número"_s, QString(), 2 } }, 0 } } });
        // The answer does not mention amox, so all 5 of its units count as short instead of the
        // line being dropped.
        QTest::newRow("wrapped in data") << json(R"({"data":[{"productId":"gasa","lote":"G","cantidad":2}]})")
                                         << std::optional(Allocations { { u"amox"_s, { {}, 5 } },
                                                { u"gasa"_s, { { { u"G"_s, QString(), 2 } }, 0 } } });
        // Null is accepted as a record without lots, giving shortfalls of 5 and 2, while the
        // object in the next case is rejected.
        QTest::newRow("no answer: every unit without its lot") << QJsonValue(
            QJsonValue::Null) << std::optional(Allocations { { u"amox"_s, { {}, 5 } }, { u"gasa"_s, { {}, 2 } } });
        QTest::newRow("an object") << json(R"({"lotes":"no"})") << MaybeAllocations();
        QTest::newRow("a lot without its product") << json(R"([{"lote":"L","cantidad":1}])") << MaybeAllocations();
        // The quantity must be a JSON number; a word is not read as 0, which would pass for a
        // shortfall of 5.
        QTest::newRow("a quantity in words")
            << json(R"([{"productId":"amox","lote":"L","cantidad":"tres"}])") << MaybeAllocations();
        QTest::newRow("a negative quantity")
            << json(R"([{"productId":"amox","lote":"L","cantidad":-1}])") << MaybeAllocations();
    }
    void serverLots()
    {
        QFETCH(QJsonValue, answer);
        QFETCH(MaybeAllocations, allocations);
        QCOMPARE(saleLotsFromAnswer(answer, kLines), allocations);
    }
};

QTEST_GUILESS_MAIN(LotsToDeliverTest)
#include "test_lots_to_deliver.moc"
