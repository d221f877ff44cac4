/*
 * Checks the local store of prescriptions, its upload queue and its prescriber search against a
 * real temporary database. Before each test function and each data row, init() opens a fresh
 * database holding customer c1, so no stored row passes from one case to the next. The tests write
 * through the repository functions and then read back either through them or with plain SQL, which
 * shows what was really stored. Time comes from m_clock, which starts at a fixed moment and is
 * passed to the calls that need it.
 */
#include "data/prescriptions_repository.h"
#include "raw_ticket_rows.h"
#include "temp_database.h"

#include <QTest>

using namespace talmir;
using namespace talmir::data;

namespace {

PrescriptionItem item(const QString& id, double prescribed, double dispensed = 0)
{
    PrescriptionItem i;
    i.id = id;
    i.productId = "prod-" + id;
    i.quantityPrescribed = prescribed;
    i.quantityDispensed = dispensed;
    return i;
}

// The defaults are valid as they stand: c1 is the customer that init() inserts, and a prescription
// with an unknown customer is refused. Status and expiry are left at the defaults of the struct,
// so a test that needs others sets them itself.
Prescription prescription(const QString& id, QList<PrescriptionItem> items)
{
    Prescription p;
    p.id = id;
    p.customerId = "c1";
    p.doctorName = "Dra. Gómez";
    p.issuedAt = "2026-01-01";
    p.items = std::move(items);
    return p;
}

QString statusOf(db::Database& db, const QString& id)
{
    return test::scalar(db, "SELECT status FROM prescriptions WHERE id = ?", { id }).toString();
}

double dispensedOf(db::Database& db, const QString& itemId)
{
    return test::scalar(db, "SELECT quantity_dispensed FROM prescription_items WHERE id = ?", { itemId }).toDouble();
}

} // namespace

class TestPrescriptionsRepository : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_temp = std::make_unique<test::TempDatabase>();
        m_temp->db().execute("INSERT INTO customers (id, full_name) VALUES ('c1', 'Ana')");
    }
    void cleanup() { m_temp.reset(); }

    void dispensingFollowsTheStatusRule()
    {
        auto& db = m_temp->db();
        upsertLocalPrescriptions(db, m_clock, { prescription("one", { item("a", 3) }) });
        incrementLocalPrescriptionItemDispensed(db, m_clock, "a", 2);
        QCOMPARE(statusOf(db, "one"), QStringLiteral("partially_dispensed"));
        // 2 + 2 would be 4, but the stored quantity stops at the 3 prescribed.
        incrementLocalPrescriptionItemDispensed(db, m_clock, "a", 2);
        QCOMPARE(dispensedOf(db, "a"), 3.0);
        QCOMPARE(statusOf(db, "one"), QStringLiteral("fully_dispensed"));
        // Taking back 5 of 3 stops at 0 instead of going negative, and the status goes back with
        // it, so it is derived again on a change in either direction.
        decrementLocalPrescriptionItemDispensed(db, m_clock, "a", 5);
        QCOMPARE(dispensedOf(db, "a"), 0.0);
        QCOMPARE(statusOf(db, "one"), QStringLiteral("active"));

        // One item fully dispensed and the other untouched is still "active".
        upsertLocalPrescriptions(db, m_clock, { prescription("two", { item("b", 1), item("c", 2) }) });
        incrementLocalPrescriptionItemDispensed(db, m_clock, "b", 1);
        QCOMPARE(statusOf(db, "two"), QStringLiteral("active"));
        // 1.9995 of 2 is short by 0.0005, which still counts as complete; with b already full the
        // whole prescription is done.
        incrementLocalPrescriptionItemDispensed(db, m_clock, "c", 1.9995);
        QCOMPARE(statusOf(db, "two"), QStringLiteral("fully_dispensed"));

        incrementLocalPrescriptionItemDispensed(db, m_clock, "no-such-item", 1); // nothing to do
    }

    // Each row holds two parallel lists, one entry per item, and the status they must give
    // together. The rule is called directly here, without a database.
    void statusRule_data()
    {
        QTest::addColumn<QList<double>>("prescribed");
        QTest::addColumn<QList<double>>("dispensed");
        QTest::addColumn<QString>("status");
        QTest::newRow("untouched") << QList<double> { 2, 3 } << QList<double> { 0, 0 } << "active";
        QTest::newRow("one started") << QList<double> { 2, 3 } << QList<double> { 0, 1 } << "partially_dispensed";
        // No item is in between, 2 of 2 and 0 of 3, so this does not count as partial.
        QTest::newRow("one full, one untouched") << QList<double> { 2, 3 } << QList<double> { 2, 0 } << "active";
        QTest::newRow("all within tolerance")
            << QList<double> { 2, 3 } << QList<double> { 1.9995, 3 } << "fully_dispensed";
    }
    void statusRule()
    {
        QFETCH(QList<double>, prescribed);
        QFETCH(QList<double>, dispensed);
        QFETCH(QString, status);
        QList<PrescriptionItem> items;
        for (qsizetype i = 0; i < prescribed.size(); ++i)
            items.append(item(QString::number(i), prescribed[i], dispensed[i]));
        QCOMPARE(prescriptionStatusFor(items), status);
    }

    void activePrescriptionsOfACustomer()
    {
        auto& db = m_temp->db();
        db.execute("INSERT INTO products (id, description, short_name) VALUES ('prod-b', 'Ibuprofeno 400 mg', 'IBU')");
        auto expired = prescription("expired", { item("x", 1) });
        // One second before the 14:00:00 of m_clock. This expiry is written with a space and no
        // zone, the one of dated with T and Z, so both notations have to be understood.
        expired.expiresAt = "2026-01-15 13:59:59";
        auto open = prescription("open", { item("a", 1) });
        open.issuedAt = "2026-01-02";
        // The products table has no row for prod-a, so this name can come only from the item
        // itself. The items of dated carry no name, and b gets its own from products.
        open.items.first().productShortName = "Snap";
        auto dated = prescription("dated", { item("b", 1), item("c", 1) });
        dated.expiresAt = "2026-01-20T00:00:00Z";
        auto cancelled = prescription("cancelled", { item("d", 1) });
        cancelled.status = "cancelled";
        auto done = prescription("done", { item("e", 1, 1) });
        done.status = "fully_dispensed";
        upsertLocalPrescriptions(db, m_clock, { expired, open, dated, cancelled, done });

        const auto found = findActivePrescriptionsByCustomer(db, m_clock, "c1");
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].id, QStringLiteral("dated"));
        QCOMPARE(found[0].items.size(), 2);
        QCOMPARE(found[0].items[0].productShortName, QStringLiteral("IBU"));
        QCOMPARE(found[0].items[0].productDescription, QStringLiteral("Ibuprofeno 400 mg"));
        QCOMPARE(found[1].items[0].productShortName, QStringLiteral("Snap"));
        // One more than the two found: the count takes no clock, so expired is in it along with
        // open and dated.
        QCOMPARE(countLocalPrescriptions(db), 3);
        QVERIFY(findActivePrescriptionsByCustomer(db, m_clock, "nobody").isEmpty());
    }

    void upsertReplacesItemsAndFullPullsReplaceEverything()
    {
        auto& db = m_temp->db();
        upsertLocalPrescriptions(db, m_clock, { prescription("p1", { item("a", 1), item("b", 1) }) });
        // p1 comes back without b, so b has to go: a and c make the 2 rows counted below. If the
        // new items were only added or updated, b would be a third.
        upsertLocalPrescriptions(
            db, m_clock, { prescription("p1", { item("a", 2) }), prescription("p2", { item("c", 1) }) });
        QCOMPARE(test::scalar(db, "SELECT count(*) FROM prescription_items").toLongLong(), 2);
        QCOMPARE(test::scalar(db, "SELECT quantity_prescribed FROM prescription_items WHERE id = 'a'").toDouble(), 2.0);

        // With true the list is taken as the complete set, so p1 and p2, which are not in it, are
        // removed.
        upsertLocalPrescriptions(db, m_clock, { prescription("p3", { item("d", 1) }) }, true);
        QCOMPARE(test::scalar(db, "SELECT group_concat(id) FROM prescriptions").toString(), QStringLiteral("p3"));

        // A prescription whose customer is unknown is refused, and nothing of the call stays.
        auto orphan = prescription("p4", { item("e", 1) });
        orphan.customerId = "ghost";
        // p5 is valid and comes before the orphan, and the full pull would also drop p3. Both
        // effects have to be undone, so p3 alone remains afterwards.
        QVERIFY_THROWS_EXCEPTION(
            db::DbError, upsertLocalPrescriptions(db, m_clock, { prescription("p5", { item("f", 1) }), orphan }, true));
        QCOMPARE(test::scalar(db, "SELECT group_concat(id) FROM prescriptions").toString(), QStringLiteral("p3"));

        deleteLocalPrescriptions(db, { "p3", "unknown" });
        QCOMPARE(test::scalar(db, "SELECT count(*) FROM prescriptions").toLongLong(), 0);
        QCOMPARE(test::scalar(db, "SELECT count(*) FROM prescription_items").toLongLong(), 0);
    }

    void duplicateNumberOfTheSameDoctor_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("idNumber");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("found");
        // Case and outer spaces of the number do not count, nor do the hyphen and dots of the
        // identity: v12345678 equals V-12.345.678. Since the identities match, the different name
        // does not matter.
        QTest::newRow("same identity, other spelling") << " ctl-01 "
                                                       << "v12345678"
                                                       << "Otro"
                                                       << "with-id";
        // The number and the name both match with-id, but two different identities mean two
        // doctors, so the name is not used as a fallback.
        QTest::newRow("other identity") << "CTL-01"
                                        << "V-99"
                                        << "Dra. Gómez"
                                        << "";
        QTest::newRow("names without identity") << "CTL-02"
                                                << ""
                                                << "  DRA. GÓMEZ "
                                                << "by-name";
        QTest::newRow("cancelled does not block") << "CTL-03"
                                                  << ""
                                                  << "Dra. Gómez"
                                                  << "";
        // One fold on both sides: SQLite's own upper() and trim() know ASCII letters and spaces only.
        QTest::newRow("non-ASCII number typed as stored") << "rx-ñ01"
                                                          << ""
                                                          << "Dra. Gómez"
                                                          << "unicode";
        QTest::newRow("non-ASCII number in capitals") << "RX-Ñ01"
                                                      << ""
                                                      << "Dra. Gómez"
                                                      << "unicode";
        QTest::newRow("stored with a tab around") << "ctl-04"
                                                  << ""
                                                  << "Dra. Gómez"
                                                  << "tabbed";
        QTest::newRow("empty number") << ""
                                      << ""
                                      << "Dra. Gómez"
                                      << "";
    }
    void duplicateNumberOfTheSameDoctor()
    {
        QFETCH(QString, number);
        QFETCH(QString, idNumber);
        QFETCH(QString, name);
        QFETCH(QString, found);
        auto& db = m_temp->db();
        auto withId = prescription("with-id", {});
        withId.prescriptionNumber = "CTL-01";
        withId.doctorIdNumber = "V-12.345.678";
        auto byName = prescription("by-name", {});
        byName.prescriptionNumber = "ctl-02";
        byName.doctorName = "Dra. GÓMEZ";
        auto cancelled = prescription("cancelled", {});
        cancelled.prescriptionNumber = "CTL-03";
        cancelled.status = "cancelled";
        auto unicode = prescription("unicode", {});
        unicode.prescriptionNumber = QStringLiteral("rx-ñ01");
        unicode.doctorName = QStringLiteral("Dra. Gómez");
        auto tabbed = prescription("tabbed", {});
        tabbed.prescriptionNumber = QStringLiteral("\tCTL-04 ");
        tabbed.doctorName = QStringLiteral("Dra. Gómez");
        upsertLocalPrescriptions(db, m_clock, { withId, byName, cancelled, unicode, tabbed });
        const auto match = findLocalPrescriptionByNumber(db, number, { idNumber, name });
        QCOMPARE(match ? match->id : QString(), found);
    }

    void uploadQueue()
    {
        auto& db = m_temp->db();
        enqueuePendingPrescription(db, m_clock, "p1", { { "id", "p1" } });
        m_clock.advance(std::chrono::seconds(5));
        enqueuePendingPrescription(db, m_clock, "p2", { { "id", "p2" } });
        // A failure leaves the entry queued as pending, counts one attempt and keeps 500 of these
        // 501 characters.
        markPrescriptionFailed(db, m_clock, "p1", QString(501, QChar('e')));
        auto queued = listPendingPrescriptions(db);
        QCOMPARE(queued.size(), 2);
        QCOMPARE(queued[0].id, QStringLiteral("p1"));
        QCOMPARE(queued[0].syncStatus, QStringLiteral("pending"));
        QCOMPARE(queued[0].attempts, 1);
        QCOMPARE(queued[0].lastError.size(), 500);
        enqueuePendingPrescription(db, m_clock, "p1", { { "id", "p1" }, { "v", 2 } });
        QCOMPARE(listPendingPrescriptions(db).last().attempts, 0);
        // p1 was enqueued twice but has one entry, so marking it leaves only p2 to count.
        markPrescriptionSynced(db, "p1");
        QCOMPARE(countPendingPrescriptions(db), 1);
    }

    void prescriberSearch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("accent-blind name") << "perez" << QStringList { "José Pérez" };
        QTest::newRow("mpps") << "  4521 " << QStringList { "José Pérez" };
        // Case and accents are folded on both sides, so this finds Pediatría and pediatria. Ana
        // Ávila comes first although she was stored second, so the result is not in order of
        // insertion.
        QTest::newRow("specialty") << "PEDIATRÍA" << QStringList { "Ana Ávila", "José Pérez" };
        QTest::newRow("row without search text") << "Luis" << QStringList { "Luis Díaz" };
        QTest::newRow("blank") << "   " << QStringList {};
        QTest::newRow("typed percent is literal") << "%" << QStringList {};
        // As a LIKE wildcard the underscore would stand for the e and find Pérez, so it has to be
        // matched as a plain character.
        QTest::newRow("typed underscore is literal") << "p_rez" << QStringList {};
        QTest::newRow("underscore on a row without search text") << "L_is" << QStringList {};
    }
    void prescriberSearch()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        auto& db = m_temp->db();
        replaceLocalPrescribers(db, { { "x", "Viejo", "", "", "" } });
        replaceLocalPrescribers(
            db, { { "1", "José Pérez", "4521", "V-1", "Pediatría" }, { "2", "Ana Ávila", "77", "V-2", "pediatria" } });
        // Inserted by hand with no more than id and name, so this row lacks the search text that
        // the stored list gets; the search must still reach it by name.
        db.execute("INSERT INTO prescribers (id, full_name) VALUES ('3', 'Luis Díaz')");
        QStringList found;
        for (const auto& p : searchLocalPrescribers(db, text))
            found.append(p.fullName);
        QCOMPARE(found, names);
    }

    void prescriberSearchLimit()
    {
        auto& db = m_temp->db();
        QList<Prescriber> many;
        // The padding makes text order equal number order: with a limit of 5 the last hit is Dr
        // 004, the fifth name. Without a limit argument the search stops at 20.
        for (int i = 0; i < 200; ++i)
            many.append({ QString::number(i), QString("Dr %1").arg(i, 3, 10, QChar('0')), {}, {}, {} });
        replaceLocalPrescribers(db, many);
        QCOMPARE(test::scalar(db, "SELECT count(*) FROM prescribers").toLongLong(), 200);
        QCOMPARE(searchLocalPrescribers(db, "dr").size(), 20);
        QCOMPARE(searchLocalPrescribers(db, "dr", 5).last().fullName, QStringLiteral("Dr 004"));
    }

private:
    std::unique_ptr<test::TempDatabase> m_temp;
    // Fixed, so that expiry dates written in the tests stay on the same side of now. The one
    // object serves all test functions, so the advance in uploadQueue() lasts for those that run
    // after it.
    ManualClock m_clock { QDateTime::fromString("2026-01-15T14:00:00Z", Qt::ISODate) };
};

QTEST_GUILESS_MAIN(TestPrescriptionsRepository)
#include "test_prescriptions_repository.moc"
