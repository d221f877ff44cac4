/*
 * Exercises the local customer store against a throwaway database: saving the server's records,
 * lookups, the clinical profile, edits and creations queued while offline, and the change from a
 * local customer id to the server's. Each test opens its own TempDatabase and ManualClock, so no
 * rows or time carry over from one test to the next. Data goes in through the repository functions
 * or raw ticket rows and is read back through the finders, with direct SQL where the stored column
 * itself matters. Queued work follows one path: an offline call changes the local row and adds a
 * queue entry, which is then marked failed or synced.
 */
#include "data/customers_repository.h"
#include "raw_ticket_rows.h"
#include "temp_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace talmir;
using namespace talmir::data;

namespace {

// Fills in only the fields given here, so what a test reads back for the others shows the store's
// handling of unset values. Customers built without a second argument share the document V
// 12345678, which the lookup by document relies on to set two rows against each other.
LocalCustomer customer(const QString& id, const QString& document = "12345678")
{
    LocalCustomer c;
    c.id = id;
    c.fullName = "Ramón Pérez";
    c.document = document;
    c.docType = "V";
    return c;
}

// Builds a prescription with a single item whose id derives from the prescription's, so "rx1"
// holds "rx1-i1" and several prescriptions can sit in one database without their item ids
// clashing. Three units are prescribed and nothing is recorded as dispensed. An empty expiresAt
// means no expiry date is given.
Prescription prescription(const QString& id, const QString& customerId, const QString& expiresAt = {})
{
    Prescription p;
    p.id = id;
    p.customerId = customerId;
    p.doctorName = "Dra. Gómez";
    p.issuedAt = "2026-01-01";
    p.expiresAt = expiresAt;
    PrescriptionItem item;
    item.id = id + "-i1";
    item.productId = "prod-1";
    item.quantityPrescribed = 3;
    item.productShortName = "Amoxicilina";
    p.items = { item };
    return p;
}

} // namespace

// The slots are independent and may run alone or in any order. The db reference in each one
// belongs to the TempDatabase declared just before it and must not outlive it.
class TestCustomersRepository : public QObject
{
    Q_OBJECT

private slots:
    // The first customer carries the values that are normalised on the way in or out, the second
    // carries real ones that must come back unchanged. Both are saved in one call, so a value
    // leaking from one row to the next would show too.
    void upsertStoresTheServersRecord()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        auto c = customer("c1");
        // A zero discount must read back as no discount at all, whereas the 5 given to the second
        // customer is kept.
        c.defaultDiscountPercent = 0;
        c.creditLimitUsd = 50;
        c.conditions = QJsonArray {};
        auto d = customer("c2", "999");
        d.creditDays = 15;
        d.defaultDiscountPercent = 5;
        d.outstandingBalanceUsd = 12.5;
        d.conditions = QJsonArray { QJsonObject { { "type", "allergy" }, { "name", "Penicilina" } } };
        upsertLocalCustomers(db, clock, { c, d });

        const auto first = findLocalCustomerById(db, "c1");
        // creditDays was not assigned for this customer and still reads back as 30; the second
        // customer's explicit 15 wins over that figure.
        QCOMPARE(first->creditDays, std::optional<double>(30));
        QVERIFY(!first->defaultDiscountPercent);
        QVERIFY(!first->outstandingBalanceUsd);
        QCOMPARE(first->creditLimitUsd, 50.0);
        // An empty conditions array is stored as SQL NULL, not as the text "[]", so queries on
        // this column must allow for NULL.
        QVERIFY(test::scalar(db, "SELECT conditions_json FROM customers WHERE id = 'c1'").isNull());
        const auto second = findLocalCustomerById(db, "c2");
        QCOMPARE(second->creditDays, std::optional<double>(15));
        QCOMPARE(second->defaultDiscountPercent, std::optional<double>(5));
        QCOMPARE(second->outstandingBalanceUsd, std::optional<double>(12.5));
        QCOMPARE(second->conditions, d.conditions);
        QCOMPARE(countLocalCustomers(db), 2);
    }

    // Saving a customer again must change the row without disturbing what hangs from it. One
    // prescription and one item exist before the second save and the same counts must remain after
    // it, so an upsert that removed the row and its dependents before writing it again would fail
    // here.
    void upsertKeepsTheCustomersPrescriptions()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        upsertLocalCustomers(db, clock, { customer("c1") });
        upsertLocalPrescriptions(db, clock, { prescription("rx1", "c1") });
        auto changed = customer("c1");
        changed.fullName = "Ramón Pérez Díaz";
        upsertLocalCustomers(db, clock, { changed });
        QCOMPARE(findLocalCustomerById(db, "c1")->fullName, QStringLiteral("Ramón Pérez Díaz"));
        QCOMPARE(test::scalar(db, "SELECT count(*) FROM prescriptions WHERE customer_id = 'c1'").toLongLong(), 1);
        QCOMPARE(test::scalar(db, "SELECT count(*) FROM prescription_items").toLongLong(), 1);
    }

    // Ids run from c0 to c99 with a different document for each. The second pass repeats the same
    // list, so the count stays at 100 only if every id already present is updated instead of
    // added.
    void upsertManyCustomersInBatches()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        QList<LocalCustomer> many;
        for (int i = 0; i < 100; ++i)
            many.append(customer(QString("c%1").arg(i), QString::number(i)));
        upsertLocalCustomers(db, clock, many);
        upsertLocalCustomers(db, clock, many);
        QCOMPARE(countLocalCustomers(db), 100);
    }

    // The final argument asks for inactive customers as well; without it an inactive match counts
    // as no match.
    void findByDocumentSkipsInactiveUnlessAsked()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        auto inactive = customer("old");
        inactive.isActive = false;
        upsertLocalCustomers(db, clock, { inactive });
        QVERIFY(!findLocalCustomerByDocument(db, "V", "12345678"));
        QCOMPARE(findLocalCustomerByDocument(db, "V", "12345678", true)->id, QStringLiteral("old"));
        upsertLocalCustomers(db, clock, { customer("new") });
        // Two rows now share V 12345678. Even with inactive ones allowed, the active "new" is
        // returned ahead of the inactive "old".
        QCOMPARE(findLocalCustomerByDocument(db, "V", "12345678", true)->id, QStringLiteral("new"));
        // The document type is part of the key: the same number under E finds nobody.
        QVERIFY(!findLocalCustomerByDocument(db, "E", "12345678", true));
    }

    // Everything in the profile that depends on dates is measured from the injected clock, here
    // 14:00 UTC on 15 January 2026. The dates below are chosen to fall on or just past a limit, so
    // moving the clock means recalculating them.
    void clinicalProfile()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock(QDateTime::fromString("2026-01-15T14:00:00Z", Qt::ISODate));
        auto c = customer("c1");
        // The padding must be trimmed, since the alert expected below reads "Alergias: Sulfas".
        c.allergies = "  Sulfas ";
        c.chronicConditions = "Hipertensión";
        c.birthDate = "1980-01-15";
        c.conditions = QJsonArray { QJsonObject { { "type", "allergy" }, { "name", "Penicilina" } },
            QJsonObject { { "type", "allergy" }, { "name", "Látex" } },
            QJsonObject { { "type", "chronic" }, { "name", "Diabetes" } } };
        upsertLocalCustomers(db, clock, { c });
        // "soon" expires exactly seven days after the clock's time and counts as expiring; "later"
        // is one hour beyond that and does not. The seven-day limit is therefore inclusive and
        // compared to the hour, not by calendar day.
        upsertLocalPrescriptions(db, clock,
            { prescription("soon", "c1", "2026-01-22T14:00:00Z"),
                prescription("later", "c1", "2026-01-22T15:00:00Z") });
        // The later ticket, "s2", is the last purchase. From 12 January 13:00 to 15 January 14:00
        // is three days and one hour, reported as 3 days ago.
        test::CachedTicket("s1").customer("c1").createdAt("2026-01-05T10:00:00Z").put(db);
        test::CachedTicket("s2")
            .customer("c1")
            .totalUsd(7.5)
            .createdAt("2026-01-12T13:00:00Z")
            .payload({ { "items",
                QJsonArray { QJsonObject { { "productName", "A" } }, QJsonObject { { "productName", "" } },
                    QJsonObject { { "productName", "C" } }, QJsonObject { { "productName", "D" } } } } })
            .put(db);

        auto profile = getLocalClinicalProfile(db, clock, "c1");
        QVERIFY(profile);
        // Order matters in this comparison: free-text allergies and conditions come first, then
        // the structured entries joined by type, then the prescription notice and the birthday.
        // The free text and the structured list each give their own line, even when both concern
        // allergies.
        QCOMPARE(profile->alerts,
            QStringList({ "Alergias: Sulfas", "Condiciones: Hipertensión", "Alergias: Penicilina, Látex",
                "Condiciones: Diabetes", "Tiene récipe(s) próximo(s) a vencer", "¡Hoy es su cumpleaños! 🎉" }));
        QCOMPARE(profile->commercial.purchaseCount, 2);
        QVERIFY(!profile->commercial.isRecurrent);
        QCOMPARE(profile->commercial.lastPurchase->daysAgo, 3);
        QCOMPARE(profile->commercial.lastPurchase->totalUsd, 7.5);
        // The blank product name is dropped and "D", the fourth item, does not reach the list.
        QCOMPARE(profile->commercial.lastPurchase->topProducts, QStringList({ "A", "C" }));
        QCOMPARE(profile->pendingPrescriptions.size(), 2);
        QVERIFY(profile->pendingPrescriptions[0].expiringSoon);
        QVERIFY(!profile->pendingPrescriptions[1].expiringSoon);
        QCOMPARE(profile->pendingPrescriptions[0].items.first().productName, QStringLiteral("Amoxicilina"));
        // Remaining is what was prescribed less what was dispensed: 3 units with none dispensed.
        QCOMPARE(profile->pendingPrescriptions[0].items.first().remaining, 3.0);
        QVERIFY(profile->customer.isBirthdayToday);
        QVERIFY(profile->offline);

        // The third valid ticket makes the customer recurrent, as two were not enough. The voided
        // one must not count, so the total is 3 and not 4.
        test::CachedTicket("s3").customer("c1").put(db);
        test::CachedTicket("voided").customer("c1").status("voided").put(db);
        // Conditions that cannot be parsed must yield an empty list and leave the rest of the
        // profile available.
        db.execute("UPDATE customers SET conditions_json = '{oops' WHERE id = 'c1'");
        // One day later the birthday flag goes out: it compares month and day with the clock's
        // date and ignores the birth year.
        clock.set(QDateTime::fromString("2026-01-16T14:00:00Z", Qt::ISODate));
        profile = getLocalClinicalProfile(db, clock, "c1");
        QCOMPARE(profile->commercial.purchaseCount, 3);
        QVERIFY(profile->commercial.isRecurrent);
        QVERIFY(profile->customer.conditions.isEmpty());
        QVERIFY(!profile->customer.isBirthdayToday);
        QVERIFY(!getLocalClinicalProfile(db, clock, "nobody"));
    }

    // Covers how a partial edit is applied locally, queued for the server and put back after a
    // pull. Fields missing from a patch are not all treated alike, and the checks below fix which
    // ones are cleared and which are kept.
    void offlineClinicalEdits()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        auto c = customer("c1");
        c.email = "a@b.ve";
        c.birthDate = "1980-01-01";
        upsertLocalCustomers(db, clock, { c });

        saveClinicalPatchOffline(db, clock, "c1", { { "allergies", "Aspirina" }, { "refillRemindersOptOut", true } });
        auto stored = findLocalCustomerById(db, "c1");
        QCOMPARE(stored->allergies, QStringLiteral("Aspirina"));
        QVERIFY(stored->birthDate.isEmpty()); // absent from the patch: cleared
        QCOMPARE(stored->email, QStringLiteral("a@b.ve")); // absent: kept
        QVERIFY(stored->refillRemindersOptOut);

        // An explicit null clears the email, unlike leaving it out, which kept it in the first
        // patch.
        const QJsonObject second { { "allergies", "Ibuprofeno" }, { "email", QJsonValue::Null },
            { "conditions", QJsonArray { QJsonObject { { "type", "chronic" }, { "name", "Asma" } } } } };
        saveClinicalPatchOffline(db, clock, "c1", second);
        const auto queued = listPendingCustomerUpdates(db);
        // A customer has at most one queued edit. The second patch takes the place of the first
        // and is not merged with it, so the refillRemindersOptOut sent earlier is no longer in the
        // payload.
        QCOMPARE(queued.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(queued.first().payloadJson.toUtf8()).object(), second);
        stored = findLocalCustomerById(db, "c1");
        QVERIFY(stored->email.isEmpty());
        QCOMPARE(stored->conditions.size(), 1);

        // A pull brings an older copy; the queued edit goes back on top.
        upsertLocalCustomers(db, clock, { c });
        reapplyPendingCustomerUpdates(db, clock);
        QCOMPARE(findLocalCustomerById(db, "c1")->allergies, QStringLiteral("Ibuprofeno"));

        // A failed upload stays pending so that it is tried again; only the attempt count and the
        // error change. The 700-character error is cut to 500.
        markCustomerUpdateFailed(db, clock, "c1", QString(700, QChar('e')));
        auto failed = listPendingCustomerUpdates(db).first();
        QCOMPARE(failed.syncStatus, QStringLiteral("pending"));
        QCOMPARE(failed.attempts, 1);
        QCOMPARE(failed.lastError.size(), 500);
        markCustomerUpdateSynced(db, "c1");
        QVERIFY(listPendingCustomerUpdates(db).isEmpty());
    }

    // Creations and reactivations share one queue, and both take effect locally at once, before
    // the server has heard of them.
    void customersCreatedAndReactivatedOffline()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        createCustomerOffline(db, clock, { "local-1", "Ana", "555", "V", "", "", "", "" }, { { "fullName", "Ana" } });
        const auto created = findLocalCustomerByDocument(db, "V", "555");
        // The fields after the document type were passed empty, yet the type reads back as
        // "retail".
        QCOMPARE(created->customerType, QStringLiteral("retail"));
        QVERIFY(created->isActive);

        auto gone = customer("c9");
        gone.isActive = false;
        upsertLocalCustomers(db, clock, { gone });
        reactivateCustomerOffline(db, clock, "c9");
        QVERIFY(findLocalCustomerById(db, "c9")->isActive);

        auto queued = listPendingCustomers(db);
        QCOMPARE(queued.size(), 2);
        // The reactivation comes second in the queue and its payload holds only the id and the
        // flag, not a copy of the customer.
        QCOMPARE(QJsonDocument::fromJson(queued[1].payloadJson.toUtf8()).object(),
            QJsonObject({ { "id", "c9" }, { "reactivar", true } }));
        markCustomerFailed(db, clock, "local-1", "rechazado");
        QCOMPARE(listPendingCustomers(db).first().attempts, 1);
        markCustomerSynced(db, "local-1");
        markCustomerSynced(db, "c9");
        QVERIFY(listPendingCustomers(db).isEmpty());
    }

    // When the server already has a row for the customer, the local row is dropped and whatever
    // pointed to it must point to the server's id, both in the id columns and inside the queued
    // JSON. A reference left behind would send the server an id it does not know.
    void remapMovesEveryReferenceToTheServersCustomer()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        upsertLocalCustomers(db, clock, { customer("local-1") });
        auto server = customer("srv-1");
        // The server's copy starts inactive so that the check after the remap proves it is made
        // active.
        server.isActive = false;
        upsertLocalCustomers(db, clock, { server });
        upsertLocalPrescriptions(db, clock, { prescription("rx1", "local-1") });
        test::QueuedTicket("sale-1").customer("local-1").payload({ { "customerId", "local-1" }, { "n", 1 } }).put(db);
        // This payload mentions the local id only within a note. It must come out unchanged, so
        // the remap has to replace customerId values and not search and replace text.
        test::QueuedTicket("sale-2").payload({ { "note", "local-1 in a text" } }).put(db);
        test::CachedTicket("sale-1").customer("local-1").put(db);
        db.execute("INSERT INTO pending_cash_ops (client_uuid, op_type, terminal_id, branch_id, payload_json, "
                   "local_session_id) VALUES ('op1', 'receivable_payment', 't', 'b', ?, 's')",
            { test::jsonText({ { "customerId", "local-1" } }) });
        enqueuePendingPrescription(db, clock, "rx1", { { "customerId", "local-1" } });
        // Both ids have a queued edit and only one can remain under srv-1. The edit made on the
        // local id is the one that survives.
        saveClinicalPatchOffline(db, clock, "srv-1", { { "allergies", "old edit" } });
        saveClinicalPatchOffline(db, clock, "local-1", { { "allergies", "new edit" } });

        remapLocalCustomerId(db, clock, "local-1", "srv-1");
        // By now local-1 has no row, and the repeated call must neither throw nor undo the first
        // one.
        remapLocalCustomerId(db, clock, "local-1", "srv-1"); // safe to run again

        QVERIFY(!findLocalCustomerById(db, "local-1"));
        QVERIFY(findLocalCustomerById(db, "srv-1")->isActive);
        QCOMPARE(test::scalar(db, "SELECT customer_id FROM prescriptions WHERE id = 'rx1'").toString(),
            QStringLiteral("srv-1"));
        QCOMPARE(test::scalar(db, "SELECT customer_id FROM pending_tickets WHERE client_uuid = 'sale-1'").toString(),
            QStringLiteral("srv-1"));
        QCOMPARE(test::scalar(db, "SELECT customer_id FROM local_sale_tickets WHERE id = 'sale-1'").toString(),
            QStringLiteral("srv-1"));
        for (const QString sql : { "SELECT payload_json FROM pending_tickets WHERE client_uuid = 'sale-1'",
                 "SELECT payload_json FROM pending_cash_ops", "SELECT payload_json FROM pending_prescriptions" }) {
            const auto payload = QJsonDocument::fromJson(test::scalar(db, sql).toString().toUtf8()).object();
            QCOMPARE(payload.value("customerId").toString(), QStringLiteral("srv-1"));
        }
        QCOMPARE(test::scalar(db, "SELECT payload_json FROM pending_tickets WHERE client_uuid = 'sale-2'").toString(),
            QStringLiteral("{\"note\":\"local-1 in a text\"}"));
        const auto edits = listPendingCustomerUpdates(db);
        QCOMPARE(edits.size(), 1);
        QCOMPARE(edits.first().id, QStringLiteral("srv-1"));
        QVERIFY(edits.first().payloadJson.contains("new edit"));
    }

    // Here the server's id has no row yet, so the local customer's data must be carried over to it
    // instead of being dropped.
    void remapCopiesTheRowWhenTheServersIdIsNew()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        auto local = customer("local-1");
        local.allergies = "Sulfas";
        upsertLocalCustomers(db, clock, { local });
        // Broken JSON that contains the local id cannot be rewritten, so the remap throws. The
        // customer must still be there under its old id afterwards, which lets the remap be
        // repeated once the bad row is gone.
        test::QueuedTicket("bad").payloadText("{ local-1").put(db);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, remapLocalCustomerId(db, clock, "local-1", "srv-1"));
        QVERIFY(findLocalCustomerById(db, "local-1"));

        db.execute("DELETE FROM pending_tickets");
        remapLocalCustomerId(db, clock, "local-1", "srv-1");
        QCOMPARE(findLocalCustomerById(db, "srv-1")->allergies, QStringLiteral("Sulfas"));
        QCOMPARE(countLocalCustomers(db), 1);
    }

    // Values are given by position, and the last two are the seed and active flags. Replacing the
    // catalogue removes "Vieja", added before it, while "Ácaros", added after it, joins the new
    // entries. "Inactiva" is not listed, which leaves three.
    void clinicalConditionsCatalogue()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        addLocalClinicalCondition(db, { "x", "allergy", "Vieja", false, true });
        replaceLocalClinicalConditions(db,
            { { "1", "chronic", "Diabetes", true, true }, { "2", "allergy", "Polen", false, true },
                { "3", "allergy", "Inactiva", false, false } });
        addLocalClinicalCondition(db, { "4", "allergy", "Ácaros", false, true });
        const auto list = listLocalClinicalConditions(db);
        QCOMPARE(list.size(), 3);
        // Allergies come before chronic conditions although "Diabetes" was given first. "Polen"
        // precedes "Ácaros", which alphabetical order in Spanish would swap; in UTF-8 an accented
        // capital sorts after the plain ASCII letters.
        QCOMPARE(list[0].name, QStringLiteral("Polen"));
        QCOMPARE(list[1].name, QStringLiteral("Ácaros"));
        QCOMPARE(list[2].type, QStringLiteral("chronic"));
        QVERIFY(list[2].isSeed);
    }
};

// Runs the slots under a QCoreApplication, with no display needed. The moc output is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCustomersRepository)
#include "test_customers_repository.moc"
