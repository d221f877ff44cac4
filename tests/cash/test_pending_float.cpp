/*
 * Checks the float that one closing leaves for the next opening, from finding the bills to
 * building their rows. The till's list and the server's are merged into one offer, less the bills
 * already received. The answer given for each bill then decides the counts, the problems shown and
 * the rows to record. The merging and answering steps run on hand-made bills, while loading goes
 * through a CashFixture with its database and simulated server.
 */
#include "cash_fixture.h"

#include "cash/cash_bill_entries.h"
#include "cash/pending_float.h"

#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Takes serial last so that a bill without one can leave it out; PendingFloatBill holds serial
// before desde, so the two swap places in the return.
PendingFloatBill bill(const QString& id, const QString& shift, const QString& currency, int face, const QString& desde,
    const QString& serial = {})
{
    return { id, shift, currency, face, serial, desde };
}

// Keeps the order of the list, so comparing the ids also checks the sorting.
QStringList idsOf(const QList<PendingFloatBill>& bills)
{
    QStringList ids;
    for (const auto& b : bills)
        ids.append(b.id);
    return ids;
}

// A closing of this till that left bills as float.
void closeWithFloat(CashFixture& f, const QString& shift, const QList<QPair<QString, int>>& bills)
{
    QList<data::NewCashBill> rows;
    for (const auto& [currency, face] : bills) {
        data::NewCashBill row;
        row.cashSessionId = shift;
        row.currency = currency;
        row.denomination = face;
        // Out of the shift at its close, yet bound for the fondo: rows of this kind are what
        // fondoPendienteLocal gives back for the terminal.
        row.direction = BillDirection::out;
        row.reason = BillReason::close;
        row.destination = BillDestination::fondo;
        row.terminalId = f.terminalId;
        rows.append(row);
    }
    data::recordCashBills(f.db(), rows);
}

// The server's float list, answered in place of whatever the simulator keeps.
void serverFloat(CashFixture& f, const QJsonValue& answer)
{
    // The injected fault carries status 200, so its body is read as an ordinary answer and not as
    // a failure.
    f.http().injectFault("GET", u"/api/v1/cash-bills/fondo-pendiente"_s, sim::Fault::withStatus(200, answer));
}

} // namespace

class TestPendingFloat : public QObject
{
    Q_OBJECT

private slots:
    // Known on both sides: once, as the till has it; received or of an older shift: not offered.
    void mergesTheTwoLists()
    {
        const QList<PendingFloatBill> local {
            bill(u"a"_s, u"s2"_s, USD, 20, u"2026-03-13T22:00:00.000Z"_s, u"LOCAL"_s),
            bill(u"e"_s, u"s2"_s, USD, 20, u"2026-03-13T21:00:00.000Z"_s),
        };
        const QList<PendingFloatBill> server {
            bill(u"a"_s, u"s2"_s, USD, 20, u"2026-03-13T22:00:00.000Z"_s, u"SERVER"_s),
            bill(u"b"_s, u"s2"_s, EUR, 10, u"2026-03-13T22:00:00.000Z"_s),
            bill(u"c"_s, u"s1"_s, USD, 100, u"2026-03-12T22:00:00.000Z"_s),
            bill(u"d"_s, u"s2"_s, USD, 50, u"2026-03-13T22:00:00.000Z"_s),
            bill(u"f"_s, u"s2"_s, EUR, 50, u"2026-03-13T22:00:00.000Z"_s),
        };
        const auto merged = mergePendingFloat(local, server, { u"d"_s });
        // Dollars come before euros. Of the two $20 bills the earlier one, e, leads; among the
        // euros 50 goes before 10. Bill c drops out because its shift s1 closed a day before s2,
        // and d because its id is in the received list.
        QCOMPARE(idsOf(merged), (QStringList { u"e"_s, u"a"_s, u"f"_s, u"b"_s }));
        QCOMPARE(merged.at(1).serial, u"LOCAL"_s);
        // server.mid(3, 1) is d alone, so a received bill is dropped even when the till has no
        // bills of its own.
        QVERIFY(mergePendingFloat({}, server.mid(3, 1), { u"d"_s }).isEmpty());
        // 20 + 20 in dollars and 50 + 10 in euros.
        QCOMPARE(floatSummary(merged), u"$40 + €60"_s);
        // The latest time counts, not that of the first bill: e heads the list with 21:00.
        QCOMPARE(floatClosedAt(merged), u"2026-03-13T22:00:00.000Z"_s);
    }

    void readsOnlyWholeServerAnswers_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<bool>("usable");
        // The currency sent is VES, while the bill expected from this entry in the test below is
        // in USD.
        const QJsonObject good { { u"id"_s, u"x"_s }, { u"cashSessionId"_s, u"s"_s }, { u"currency"_s, u"VES"_s },
            { u"denomination"_s, 20 }, { u"occurredAt"_s, u"2026-03-13T22:00:00.000Z"_s }, { u"serial"_s, u"AB"_s } };
        QJsonObject noId = good;
        noId.remove(u"id"_s);
        QJsonObject oddFace = good;
        oddFace.insert(u"denomination"_s, 3);
        QJsonObject textFace = good;
        textFace.insert(u"denomination"_s, u"20"_s);
        QTest::newRow("a list of bills") << QJsonValue(QJsonArray { good }) << true;
        // An empty list is a real answer, that no float is waiting, and must stay distinct from
        // null, which yields no value.
        QTest::newRow("an empty list") << QJsonValue(QJsonArray {}) << true;
        QTest::newRow("an object") << QJsonValue(good) << false;
        QTest::newRow("null") << QJsonValue() << false;
        // One bad entry discards the whole answer, the good bill beside it included, rather than
        // giving a shortened list.
        QTest::newRow("an entry without id") << QJsonValue(QJsonArray { good, noId }) << false;
        QTest::newRow("a face no bill has") << QJsonValue(QJsonArray { good, oddFace }) << false;
        // Text is not converted, even when it spells a valid face.
        QTest::newRow("a face as text") << QJsonValue(QJsonArray { textFace }) << false;
        QTest::newRow("an entry that is no object") << QJsonValue(QJsonArray { good, 7 }) << false;
    }

    void readsOnlyWholeServerAnswers()
    {
        QFETCH(QJsonValue, answer);
        QFETCH(bool, usable);
        const auto bills = floatFromServer(answer);
        QCOMPARE(bills.has_value(), usable);
        // The empty list is usable too, but has no first bill to compare.
        if (bills && !bills->isEmpty())
            QCOMPARE(bills->first(), bill(u"x"_s, u"s"_s, USD, 20, u"2026-03-13T22:00:00.000Z"_s, u"AB"_s));
    }

    void loadsTheTillsAndTheServersFloat()
    {
        CashFixture f;
        closeWithFloat(f, u"old-shift"_s, { { USD, 20 }, { USD, 5 } });
        const auto local = data::fondoPendienteLocal(f.db(), f.terminalId);
        QCOMPARE(local.size(), 2);

        // The server also knows a bill of that closing which a row here already took in.
        data::NewCashBill taken;
        taken.cashSessionId = u"earlier-opening"_s;
        taken.denomination = 10;
        taken.direction = BillDirection::in;
        taken.reason = BillReason::opening;
        // This link is what marks the server's bill as received. The load below is not told of any
        // shift, so it makes no difference which opening took the bill in.
        taken.fromBillId = u"server-taken"_s;
        data::recordCashBills(f.db(), { taken });
        serverFloat(f,
            QJsonArray { QJsonObject { { u"id"_s, local.first().id }, { u"cashSessionId"_s, u"old-shift"_s },
                             { u"currency"_s, USD }, { u"denomination"_s, 20 },
                             { u"occurredAt"_s, u"2000-01-01T00:00:00.000Z"_s } },
                QJsonObject { { u"id"_s, u"server-taken"_s }, { u"cashSessionId"_s, u"old-shift"_s },
                    { u"currency"_s, USD }, { u"denomination"_s, 10 },
                    { u"occurredAt"_s, u"2000-01-01T00:00:00.000Z"_s } } });

        const auto fondo = await(loadPendingFloat({ f.db(), f.backend.client }, f.terminalId));
        // The $20 bill is on both sides under one id and counts once, and server-taken is left
        // out. That gives 20 + 5 = $25, where simply joining the lists would give $55.
        QCOMPARE(fondo.size(), 2);
        QCOMPARE(floatSummary(fondo), u"$25"_s);
        QVERIFY(!idsOf(fondo).contains(u"server-taken"_s));
        QVERIFY(fondo.first().desde.endsWith(u'Z'));

        // Without the server, the till's own list stands.
        f.offline();
        QCOMPARE(await(loadPendingFloat({ f.db(), f.backend.client }, f.terminalId)).size(), 2);
    }

    void answersAndTheirRows()
    {
        const QList<PendingFloatBill> fondo { bill(u"p"_s, u"old"_s, USD, 50, u"t"_s, u"F50"_s),
            bill(u"m"_s, u"old"_s, USD, 20, u"t"_s), bill(u"q"_s, u"old"_s, EUR, 10, u"t"_s) };
        // A bill with no entry in answers is still undecided, not missing: with only p answered, m
        // and q are the two asked about.
        FloatAnswers answers { { u"p"_s, FloatAnswer::esta } };
        QCOMPARE(floatProblems(fondo, answers, {}),
            QStringList { u"Falta decir si están 2 billetes del fondo que dejó el cierre anterior."_s });
        answers.insert(u"q"_s, FloatAnswer::esta);
        QCOMPARE(floatProblems(fondo, answers, {}),
            QStringList { u"Falta decir si está 1 billete del fondo que dejó el cierre anterior."_s });
        // Once a bill is said to be gone a reason is required, and blanks alone do not count as
        // one.
        answers.insert(u"m"_s, FloatAnswer::noEsta);
        QCOMPARE(floatProblems(fondo, answers, u"  "_s),
            QStringList { u"Escriba en «Qué pasó con los billetes que faltan» por qué no están."_s });
        QVERIFY(floatProblems(fondo, answers, u"Al banco"_s).isEmpty());

        // Only the bills answered esta are counted, split by currency: p gives one 50 in dollars,
        // q one 10 in euros, and m adds nothing.
        const FloatCounts counts = floatCounts(fondo, answers);
        QCOMPARE(counts.usd, (CountMap { { 50, u"1"_s } }));
        QCOMPARE(counts.eur, (CountMap { { 10, u"1"_s } }));
        QCOMPARE(missingFloatText(fondo, answers, u" Al banco "_s), u"Faltaron del fondo anterior: $20. Al banco"_s);
        // Without a serial, the number passed in tells like bills apart.
        QCOMPARE(floatBillSerialLabel(fondo.at(1), 2), u"sin serial · 2"_s);

        // Gives one row for each bill in the order of fondo, whether it was found or not.
        const auto rows = floatBillRows({ u"new-shift"_s, u"T1"_s, fondo, answers, u" Al banco "_s });
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).cashSessionId, u"new-shift"_s);
        QCOMPARE(rows.at(0).direction, BillDirection::in);
        QCOMPARE(rows.at(0).reason, BillReason::opening);
        QCOMPARE(rows.at(0).fromBillId, u"p"_s);
        QCOMPARE(rows.at(0).serial, u"F50"_s);
        // The missing $20 goes out with no session, so it is not booked to new-shift, and the
        // reason given for it is stored trimmed.
        QCOMPARE(rows.at(1).cashSessionId, QString());
        QCOMPARE(rows.at(1).direction, BillDirection::out);
        QCOMPARE(rows.at(1).reason, BillReason::missing);
        QCOMPARE(rows.at(1).notes, u"Al banco"_s);
        QCOMPARE(rows.at(2).currency, EUR);
        QCOMPARE(rows.at(2).terminalId, u"T1"_s);
    }
};

QTEST_GUILESS_MAIN(TestPendingFloat)
#include "test_pending_float.moc"
