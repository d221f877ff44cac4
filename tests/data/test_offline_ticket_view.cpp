/*
 * Checks how tickets stored on the till, cached or queued, become one view of a document. A stored
 * row and its JSON payload are normalised into an OfflineTicket; the list merges the two copies of
 * a ticket, drops voided and unreadable ones and sorts by time. Choosing the documents of one
 * fiscal machine, finding its last document and asking whether a number is taken work on the same
 * stored tickets. The tests fill both kinds of ticket by hand, often with the data split between
 * the copies, so the order of precedence shows.
 */
#include "data/offline_ticket_view.h"
#include "data/till_values.h"
#include "raw_ticket_rows.h"
#include "temp_database.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::data;

namespace {

// Wraps a payload in a row with fixed id, time and terminal, the values a payload may leave out. A
// payload that cannot be read gives an empty ticket, so the comparisons fail instead of the test
// dereferencing nothing.
OfflineTicket normalized(const QJsonObject& payload, const QString& type = "sale")
{
    const auto t = normalizeOfflineTicket({ "id-1", type, "2026-01-15 10:00:00", test::jsonText(payload), "term-1" });
    return t.value_or(OfflineTicket {});
}

// Builds the view directly, without payload or database, for tests that only filter a list.
OfflineTicket sale(const QString& id, const QString& terminal, std::optional<double> number, const QString& serial)
{
    OfflineTicket t;
    t.id = id;
    t.type = "sale";
    t.terminalId = terminal;
    t.fiscalDocumentNumber = number;
    t.fiscalMachineSerial = serial;
    return t;
}

} // namespace

class TestOfflineTicketView : public QObject
{
    Q_OBJECT

private slots:
    void totalsOfADocument()
    {
        // The bolivar total is 10 + 100 + 16 plus the IGTF of 1 USD at 40, which makes 166. The
        // dollar total comes from localDetail, 3.2, and not from the payment of 1.
        const QJsonObject fiscal { { "subtotalExemptBs", 10 }, { "subtotalTaxableBs", 100 }, { "vatAmountBs", 16 },
            { "exchangeRateUsdBs", 40 }, { "localDetail", QJsonObject { { "igtfAmountUsd", 1 }, { "totalUsd", 3.2 } } },
            { "payments", QJsonArray { QJsonObject { { "amountUsd", 1 } } } } };
        auto t = normalized(fiscal);
        QCOMPARE(t.totalBs, 166.0);
        QCOMPARE(t.igtfAmountUsd, 1.0);
        QCOMPARE(t.totalUsd, 3.2);
        // A payment without a method gets a general one, while a missing amount stays empty: it
        // must not read as a payment of 0.
        QCOMPARE(t.payments.first().paymentMethod, QStringLiteral("OTRO"));
        QVERIFY(!t.payments.first().amountBs);

        // No fiscal breakdown: the payments decide.
        t = normalized({ { "payments",
            QJsonArray { QJsonObject { { "amountBs", -40.006 }, { "amountUsd", -1.006 }, { "paymentMethod", "TDD" } },
                QJsonObject { { "amountBs", 10 }, { "amountUsd", 0.25 } } } } });
        // Amounts count without their sign and the sum has two decimals: 40.006 + 10 gives 50.01,
        // and 1.006 + 0.25 gives 1.26.
        QCOMPARE(t.totalBs, 50.01);
        QCOMPARE(t.totalUsd, 1.26);
        QVERIFY(!t.fiscalDocumentNumber);
        // The payload has neither time nor terminal, so those of the row stand in.
        QCOMPARE(t.createdAt, QStringLiteral("2026-01-15 10:00:00"));
        QCOMPARE(t.terminalId, QStringLiteral("term-1"));

        // Valid JSON that is not an object and text that is not JSON both give no ticket, and
        // neither throws.
        QVERIFY(!normalizeOfflineTicket({ "x", "sale", "", "[1,2]", "" }));
        QVERIFY(!normalizeOfflineTicket({ "x", "sale", "", "{", "" }));
    }

    void aReturnTakesItsAmountsFromTheCreditNote()
    {
        // The note uses other field names than a sale: vatBs ends up as vatAmountBs and
        // documentNumber as the fiscal number.
        const QJsonObject note { { "exemptBs", 5 }, { "taxableBaseBs", 50 }, { "vatBs", 8 }, { "igtfBaseBs", 0 },
            { "taxableBaseByRateBs", QJsonObject { { "16", 50 } } }, { "documentNumber", "00000077" } };
        const auto t = normalized({ { "type", "return" }, { "subtotalExemptBs", 999 }, { "emittedNote", note },
                                      { "clientCreatedAt", "2026-01-15T11:00:00.000Z" },
                                      { "refunds", QJsonArray { QJsonObject { { "amountUsd", -2 } } } } },
            "sale");
        // The row says "sale" and the payload "return"; the payload wins.
        QCOMPARE(t.type, QStringLiteral("return"));
        // The note's 5 replaces the 999 at the top of the payload, which would otherwise inflate
        // the total.
        QCOMPARE(t.subtotalExemptBs, std::optional<double>(5));
        QCOMPARE(t.vatAmountBs, std::optional<double>(8));
        QCOMPARE(t.taxableBaseByRateBs.toObject().value("16").toInt(), 50);
        // 5 exempt + 50 taxable + 8 of VAT; the IGTF base is 0 and adds nothing.
        QCOMPARE(t.totalBs, 63.0);
        // Money handed back is stored as -2 and shown as 2.
        QCOMPARE(t.totalUsd, 2.0);
        QCOMPARE(t.fiscalDocumentNumber, std::optional<double>(77));
        QCOMPARE(t.createdAt, QStringLiteral("2026-01-15T11:00:00.000Z"));
    }

    void fiscalNumberOfADocument_data()
    {
        QTest::addColumn<QJsonValue>("own");
        QTest::addColumn<QJsonValue>("firstEmitted");
        QTest::addColumn<QVariant>("number");
        QTest::newRow("own") << QJsonValue("00000124") << QJsonValue("1") << QVariant(124.0);
        QTest::newRow("own as number") << QJsonValue(125) << QJsonValue() << QVariant(125.0);
        // An empty text must not become the number 0, nor hide the number of the emitted document.
        QTest::newRow("empty own is no number") << QJsonValue("") << QJsonValue("00000124") << QVariant(124.0);
        QTest::newRow("blank everywhere") << QJsonValue(" ") << QJsonValue("") << QVariant();
        // A contingency number has letters in front and is not a number of the machine, so it
        // gives none.
        QTest::newRow("contingency") << QJsonValue("A-00000123") << QJsonValue() << QVariant();
        QTest::newRow("from the emitted document") << QJsonValue() << QJsonValue("00000126") << QVariant(126.0);
    }
    void fiscalNumberOfADocument()
    {
        QFETCH(QJsonValue, own);
        QFETCH(QJsonValue, firstEmitted);
        QFETCH(QVariant, number);
        QJsonObject payload;
        // QJsonValue() is null and not undefined, so rows without an own number write an explicit
        // null here, which must be passed over like a missing key.
        if (!own.isUndefined())
            payload["fiscalDocumentNumber"] = own;
        payload["emittedDocuments"] = QJsonArray { QJsonObject { { "documentNumber", firstEmitted } } };
        const auto t = normalized(payload);
        // An invalid QVariant in the row means that no number is expected.
        QCOMPARE(t.fiscalDocumentNumber.has_value(), number.isValid());
        if (number.isValid())
            QCOMPARE(*t.fiscalDocumentNumber, number.toDouble());
    }

    void listMergesTheCachedAndQueuedCopies()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        // The cached copy has the machine's breakdown; the queued one has the change.
        test::CachedTicket("u1")
            .payload({ { "clientCreatedAt", "2026-01-15T10:00:00Z" }, { "cashSessionId", "s1" }, { "vatAmountBs", 16 },
                { "changeBs", QJsonValue::Null } })
            .put(db);
        // Same id as the cached ticket above. Its 25 must fill the null there, while the VAT of
        // 16, absent here, has to survive the merge.
        test::QueuedTicket("u1")
            .payload({ { "clientCreatedAt", "2026-01-15T10:00:00Z" }, { "cashSessionId", "s1" }, { "changeBs", 25 },
                { "changeRestMethod", "EFECTIVO_BS" } })
            .put(db);
        // The other way round: queued copy carries the breakdown.
        test::CachedTicket("u2")
            .payload({ { "clientCreatedAt", "2026-01-15T09:00:00Z" }, { "changeUsdGiven", 2 } })
            .put(db);
        // A failed queued ticket still counts as a copy: its taxable base must reach the view
        // beside the change of the cached one.
        test::QueuedTicket("u2")
            .payload({ { "clientCreatedAt", "2026-01-15T09:00:00Z" }, { "subtotalTaxableBs", 100 } })
            .status("failed")
            .put(db);
        // Neither this one nor "broken" may appear, and the broken payload must not stop the
        // reading of the rest.
        test::CachedTicket("voided").status("voided").put(db);
        test::QueuedTicket("broken").payloadText("{").put(db);
        test::QueuedTicket("u3").payload({ { "clientCreatedAt", "not a date" }, { "cashSessionId", "s2" } }).put(db);

        auto all = listOfflineTickets(db);
        // Five ids are stored; u1 and u2 appear once although they have two copies, and u3 is the
        // third.
        QCOMPARE(all.size(), 3);
        // Oldest first: u2 is from 09:00 and u1 from 10:00, although u1 was stored first.
        QCOMPARE(all[0].id, QStringLiteral("u2"));
        QCOMPARE(all[0].subtotalTaxableBs, std::optional<double>(100));
        QCOMPARE(all[0].changeUsdGiven, std::optional<double>(2));
        QCOMPARE(all[1].id, QStringLiteral("u1"));
        QCOMPARE(all[1].vatAmountBs, std::optional<double>(16));
        QCOMPARE(all[1].changeBs, std::optional<double>(25));
        QCOMPARE(all[1].changeRestMethod, QStringLiteral("EFECTIVO_BS"));

        // The first field of the filter is the session: u1 is the one document of s1.
        QCOMPARE(listOfflineTickets(db, { "s1", {} }).size(), 1);
        const auto since = listOfflineTickets(db, { {}, "2026-01-15T09:30:00Z" });
        QCOMPARE(since.size(), 2); // u1, and u3 whose time does not read
        QCOMPARE(since[0].id, QStringLiteral("u1"));
    }

    // The lists of a shift and of a period are read through indexes instead of every payload; what they
    // leave out must be what the whole reading would drop. Documents of other shifts and long closed days
    // stand around the few that count: a shift named by the payload alone or by the row alone, a queued
    // copy whose cached copy names no shift, a sale invoiced long after it was made, times that do not read.
    void narrowedReadingsKeepWhatCounts()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        const QDate first(2025, 6, 1);
        // Two documents a day over 150 days, from 2025-06-01 to 2025-10-28, with a shift per day.
        // shift-10, for one, holds old-20 and old-21.
        for (int n = 0; n < 300; ++n) {
            const QString day = first.addDays(n / 2).toString(Qt::ISODate);
            test::CachedTicket(QStringLiteral("old-%1").arg(n))
                .createdAt(day + QStringLiteral(" 12:00:00"))
                .payload({ { "clientCreatedAt", day + QStringLiteral("T12:00:00.000Z") },
                    { "cashSessionId", QStringLiteral("shift-%1").arg(n / 2) }, { "fiscalDocumentNumber", n } })
                .put(db);
        }
        const auto cached = [&](const QString& id, const QJsonObject& payload, const QString& createdAt) {
            test::CachedTicket(id).createdAt(createdAt).payload(payload).put(db);
        };
        cached("by-payload", { { "cashSessionId", "today" }, { "clientCreatedAt", "2026-01-15T09:00:00Z" } },
            "2026-01-15 09:00:00");
        // Changes the column alone; the payload of old-3 still says shift-1.
        db.execute("UPDATE local_sale_tickets SET cash_session_id = 'today' WHERE id = 'old-3'"); // by the row
        // Its shift is known only from the queued copy below. A reading that narrowed the cached
        // rows by shift before pairing the copies would lose the cached half.
        cached("queued", { { "clientCreatedAt", "2025-07-01T09:00:00Z" } }, "2025-07-01 09:00:00");
        test::QueuedTicket("queued")
            .payload(
                { { "cashSessionId", "today" }, { "clientCreatedAt", "2025-07-01T09:00:00Z" }, { "vatAmountBs", 16 } })
            .put(db);
        // Made in July but invoiced at 12:00 UTC on 2026-01-15. A search by creation time alone
        // would miss it.
        cached("invoiced-late",
            { { "clientCreatedAt", "2025-07-02T09:00:00Z" }, { "fiscalDocumentDate", "2026-01-15T08:00:00-04:00" },
                { "fiscalDocumentNumber", 9001 } },
            "2025-07-02 09:00:00");
        // This time and the next one are not ISO text, so no comparison can place them. They must
        // be kept, because leaving them out could lose a document that counts.
        cached("odd-time", { { "clientCreatedAt", "15/01/2025" } }, "2025-07-03 09:00:00");
        cached("number-time", { { "createdAt", 1736899200 } }, "2025-07-03 09:00:00");

        // The reading without a filter is the reference: the narrowed ones must give the same as
        // filtering this list by hand, in the same order.
        const auto whole = listOfflineTickets(db);
        const auto idsOf = [](const QList<OfflineTicket>& list) {
            QStringList ids;
            for (const auto& t : list)
                ids << t.id;
            return ids;
        };
        // Besides a shift with a few documents and one with old ones, this asks for a name that no
        // payload here carries, so a filter that lets too much through shows up too.
        for (const QString session : { "today", "shift-10", "session-1", "none" }) {
            QStringList expected;
            for (const auto& t : whole)
                if (t.cashSessionId == session)
                    expected << t.id;
            QCOMPARE(idsOf(listOfflineTickets(db, { session, {} })), expected);
        }
        // old-3 is missing although its row says today, because its payload names another shift
        // and the payload wins. The time orders the other two, July before January.
        QCOMPARE(idsOf(listOfflineTickets(db, { "today", {} })), (QStringList { "queued", "by-payload" }));

        // Every document one of whose times is later, or does not read, and none of the long closed days.
        OfflineTicketFilter period;
        // This filter is a coarse one: it may return documents that do not count, but may not drop
        // one that does.
        period.mayBeAfterIso = "2026-01-15T02:00:00Z";
        const QStringList read = idsOf(listOfflineTickets(db, period));
        for (const auto& t : whole) {
            const QDateTime created = parseStoredMoment(t.createdAt);
            const QDateTime invoiced = parseStoredMoment(t.fiscalDocumentDate);
            // An unreadable creation time is enough to count; an invoice date has to be later than
            // the limit.
            const bool counts = !created.isValid() || created > QDateTime::fromString(period.mayBeAfterIso, Qt::ISODate)
                || invoiced > QDateTime::fromString(period.mayBeAfterIso, Qt::ISODate);
            // Checks one direction only, and the bound on the size further down covers the other.
            // The id is the failure message, since the loop would not tell which document was
            // lost.
            QVERIFY2(!counts || read.contains(t.id), qPrintable(t.id));
        }
        QVERIFY(read.contains("invoiced-late") && read.contains("odd-time") && read.contains("number-time"));
        // The list must stay under 10 out of 305 documents, so returning everything, which would
        // satisfy the loop above, fails here.
        QVERIFY(!read.contains("old-0") && !read.contains("old-299") && read.size() < 10);
    }

    void documentsOfOneMachine()
    {
        // Neither return has a serial or a number; they differ in the terminal, one from term-2
        // and one unknown.
        OfflineTicket ret;
        ret.id = "r-other";
        ret.type = "return";
        ret.terminalId = "term-2";
        OfflineTicket retNoTerminal = ret;
        retNoTerminal.id = "r-none";
        retNoTerminal.terminalId.clear();
        // The sales cover the serial and the terminal agreeing and disagreeing, and " z1a " checks
        // that blanks and case do not matter.
        const QList<OfflineTicket> tickets { sale("other-terminal-same-serial", "term-2", 5, " z1a "),
            sale("other-serial", "term-1", 6, "Z2"), sale("no-serial-own", "term-1", 7, ""),
            sale("no-serial-other", "term-2", 8, ""), sale("no-number", "term-1", std::nullopt, "Z1A"), ret,
            retNoTerminal };
        QStringList kept;
        for (const auto& t : deLaMaquina(tickets, { "Z1A", "term-1" }))
            kept.append(t.id);
        // A serial decides when the document has one, even from another terminal. Without it the
        // terminal decides, and a return that names neither is kept. The sale without a number is
        // dropped in spite of its matching serial.
        QCOMPARE(kept, QStringList({ "other-terminal-same-serial", "no-serial-own", "r-none" }));
        // With no serial asked for, the terminal decides alone: other-serial now fits, besides
        // no-serial-own and r-none.
        QCOMPARE(deLaMaquina(tickets, { "", "term-1" }).size(), 3);
    }

    void lastDocumentOfTheMachine()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::CachedTicket("a")
            .payload({ { "fiscalDocumentNumber", "00000123" }, { "fiscalMachineSerial", "Z1A" },
                { "fiscalDocumentDate", "2026-01-15T10:00:00Z" } })
            .put(db);
        // Number and serial are inside the emitted document, the serial in lower case, and there
        // is no fiscal date, so the creation time has to serve.
        test::QueuedTicket("b")
            .payload(
                { { "emittedDocuments",
                      QJsonArray { QJsonObject { { "documentNumber", "00000124" }, { "machineSerial", "z1a" } } } },
                    { "clientCreatedAt", "2026-01-15T11:00:00Z" } })
            .put(db);
        // This ticket and "empty" are later than b and name the same machine, but neither has a
        // usable number, so they must not win.
        test::QueuedTicket("contingency")
            .payload({ { "fiscalDocumentNumber", "A-00000125" }, { "fiscalMachineSerial", "Z1A" },
                { "clientCreatedAt", "2026-01-15T12:00:00Z" } })
            .put(db);
        test::QueuedTicket("empty")
            .payload({ { "fiscalDocumentNumber", "" }, { "fiscalMachineSerial", "Z1A" },
                { "clientCreatedAt", "2026-01-15T13:00:00Z" } })
            .put(db);
        test::CachedTicket("other-machine")
            .payload({ { "fiscalDocumentNumber", "00000900" }, { "fiscalMachineSerial", "Z9" },
                { "fiscalDocumentDate", "2026-01-15T14:00:00Z" } })
            .terminal("term-9")
            .put(db);
        // Has no serial, so it can be found by its terminal alone.
        test::CachedTicket("no-serial")
            .payload({ { "fiscalDocumentNumber", "00000050" }, { "fiscalDocumentDate", "2026-01-15T10:30:00Z" } })
            .terminal("term-2")
            .put(db);

        auto last = findUltimoDocumentoFiscal(db, { "Z1A", "" });
        // The number comes back as stored, zeros included, and not as 124.
        QCOMPARE(last->numero, QStringLiteral("00000124"));
        QCOMPARE(last->iso, QStringLiteral("2026-01-15T11:00:00Z"));
        last = findUltimoDocumentoFiscal(db, { "", "term-2" });
        QCOMPARE(last->numero, QStringLiteral("00000050"));
        // Without serial or terminal nothing is filtered, and the document of 14:00 on the other
        // machine is the last.
        QCOMPARE(findUltimoDocumentoFiscal(db, {})->numero, QStringLiteral("00000900"));
        // No document names Z7, and the one without a serial must not be taken for it.
        QVERIFY(!findUltimoDocumentoFiscal(db, { "Z7", "" }));
    }

    void fiscalNumberHeldByAnotherSale_data()
    {
        QTest::addColumn<QString>("numero");
        QTest::addColumn<QString>("clientUuid");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("taken");
        // "124" meets the stored "00000124", and z1a meets Z1A.
        QTest::newRow("same machine, zeros ignored") << "124"
                                                     << "mine"
                                                     << "z1a" << true;
        // The sale is recognised by the clientUuid in its payload; the id of its row is
        // "srv-holder", so comparing row ids would report the sale against itself.
        QTest::newRow("the sale itself") << "124"
                                         << "holder"
                                         << "Z1A" << false;
        QTest::newRow("another machine") << "124"
                                         << "mine"
                                         << "Z2" << false;
        // An empty serial asks about all machines.
        QTest::newRow("any machine") << "0000124"
                                     << "mine"
                                     << "" << true;
        // The stored ticket has no serial, so it cannot be ruled out for Z2 and the number counts
        // as taken.
        QTest::newRow("queued with no serial") << "125"
                                               << "mine"
                                               << "Z2" << true;
        QTest::newRow("a return does not count") << "300"
                                                 << "mine"
                                                 << "" << false;
        // The ticket "blank" stores an empty number. A conversion that turned it into 0 would
        // report 0 as taken.
        QTest::newRow("empty stored number is not 0") << "0"
                                                      << "mine"
                                                      << "" << false;
        QTest::newRow("empty number") << " "
                                      << "mine"
                                      << "" << false;
        // Serials and numbers fold alike on both sides, letters beyond ASCII and blanks beyond spaces included.
        QTest::newRow("non-ASCII serial typed as stored") << "126"
                                                          << "mine" << QStringLiteral("zñ1") << true;
        // SQLite's own lower() and upper() change ASCII letters alone, so a comparison that relied
        // on them would miss ñ against Ñ.
        QTest::newRow("non-ASCII serial in capitals") << "126"
                                                      << "mine" << QStringLiteral("ZÑ1") << true;
        QTest::newRow("non-ASCII serial of another machine") << "126"
                                                             << "mine" << QStringLiteral("ZÑ2") << false;
        // Both the number and the serial are stored with a tab, which SQLite's trim() does not
        // remove unless told to.
        QTest::newRow("number stored with a tab") << "127"
                                                  << "mine"
                                                  << "Z1A" << true;
    }
    void fiscalNumberHeldByAnotherSale()
    {
        QFETCH(QString, numero);
        QFETCH(QString, clientUuid);
        QFETCH(QString, serial);
        QFETCH(bool, taken);
        test::TempDatabase temp;
        auto& db = temp.db();
        // All rows run against the same stored tickets, so a new ticket must not use a number that
        // another row expects to be free.
        test::CachedTicket("srv-holder")
            .payload({ { "clientUuid", "holder" }, { "fiscalDocumentNumber", "00000124" },
                { "fiscalMachineSerial", "Z1A" } })
            .put(db);
        test::QueuedTicket("q1")
            .payload({ { "emittedDocuments", QJsonArray { QJsonObject { { "documentNumber", "00000125" } } } } })
            .put(db);
        test::CachedTicket("ret").type("return").payload({ { "fiscalDocumentNumber", "300" } }).put(db);
        test::CachedTicket("blank").payload({ { "fiscalDocumentNumber", "" } }).put(db);
        // Its payload is not JSON; the search has to get past it and still answer.
        test::QueuedTicket("broken").payloadText("{").put(db);
        test::CachedTicket("srv-unicode")
            .payload({ { "fiscalDocumentNumber", "00000126" }, { "fiscalMachineSerial", QStringLiteral("zñ1") } })
            .put(db);
        test::CachedTicket("srv-tab")
            .payload({ { "fiscalDocumentNumber", "\t00000127" }, { "fiscalMachineSerial", "z1a\t" } })
            .put(db);
        QCOMPARE(facturaDeOtraVenta(db, { numero, clientUuid, serial }), taken);
    }
};

QTEST_GUILESS_MAIN(TestOfflineTicketView)
#include "test_offline_ticket_view.moc"
