/*
 * Checks how the catalogue of clinical conditions moves between the server and the till's own
 * copy. Loading asks the server first, stores its list locally and filters by type; when the
 * answer is unusable, the local copy serves instead. Creating has no such fallback and fails with
 * ClinicalSaveError. Fixture seeds one local allergy, and injected faults shape what the simulated
 * server answers.
 */
#include "backend_fixture.h"
#include "core_await.h"
#include "temp_database.h"

#include "data/customers_repository.h"
#include "pos/clinical_record.h"
#include "sync/connectivity.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

QStringList names(const QList<ClinicalCondition>& conditions)
{
    QStringList all;
    for (const ClinicalCondition& condition : conditions)
        all << condition.name;
    return all;
}

// services is built from the members above it and must stay declared after them. The constructor
// body runs once they all exist.
struct Fixture
{
    TempDatabase temp;
    ManualClock clock;
    BackendFixture backend;
    sync::Connectivity connectivity { clock };
    ClinicalConditionServices services { temp.db(), clock, backend.client, connectivity };

    Fixture()
    {
        // "Polen" works as a marker: seeing it after a load means that the local copy answered,
        // not the server.
        backend.pair();
        // What the till had before: one allergy of its own.
        data::replaceLocalClinicalConditions(temp.db(), { { u"local-1"_s, u"allergy"_s, u"Polen"_s, false, true } });
    }
};

} // namespace

class TestClinicalConditions : public QObject
{
    Q_OBJECT

private slots:
    void catalogueFromTheServerKeptHere();
    void localCatalogueWhenTheServerFails_data();
    void localCatalogueWhenTheServerFails();
    void creatingAConditionOnlineAndOffline();
};

void TestClinicalConditions::catalogueFromTheServerKeptHere()
{
    Fixture f;
    const QList<ClinicalCondition> allergies = await(loadClinicalConditions(f.services, u"allergy"_s));
    QVERIFY(names(allergies).contains(u"Penicilina"_s));
    QVERIFY(!names(allergies).contains(u"Polen"_s)); // the server's list replaces the copy
    QVERIFY(!names(allergies).contains(u"Asma"_s)); // only the picker's type
    const QList<ClinicalCondition> chronic = await(loadClinicalConditions(f.services, u"chronic"_s));
    QVERIFY(names(chronic).contains(u"Asma"_s));
    // The local table holds both types although each load returned one. The equal count also shows
    // that the second load replaced the rows and did not append them again.
    QCOMPARE(data::listLocalClinicalConditions(f.temp.db()).size(), allergies.size() + chronic.size());
}

void TestClinicalConditions::localCatalogueWhenTheServerFails_data()
{
    QTest::addColumn<int>("status"); // 0: the connection is refused
    QTest::addColumn<QJsonValue>("answer");
    QTest::newRow("no connection") << 0 << QJsonValue();
    QTest::newRow("server error") << 503 << QJsonValue();
    // A success status is not enough: an object where a list is expected falls back to the local
    // copy.
    QTest::newRow("not a list") << 200 << QJsonValue(QJsonObject { { u"rows"_s, 3 } });
    // An empty list is treated like a failure, so it cannot wipe the conditions the till already
    // has.
    QTest::newRow("empty list") << 200 << QJsonValue(QJsonArray());
}

void TestClinicalConditions::localCatalogueWhenTheServerFails()
{
    QFETCH(int, status);
    QFETCH(QJsonValue, answer);
    Fixture f;
    // The fault applies to this method and path and has to be in place before the load. Status 0
    // is the table's marker for a refused connection, not an HTTP code.
    f.backend.server.http().injectFault("GET", u"/api/v1/clinical-conditions"_s,
        status == 0 ? sim::Fault::refuse() : sim::Fault::withStatus(status, answer));
    const QList<ClinicalCondition> allergies = await(loadClinicalConditions(f.services, u"allergy"_s));
    // The list is compared whole, so first() below is reached only when it has exactly one entry.
    QCOMPARE(names(allergies), QStringList { u"Polen"_s });
    QCOMPARE(allergies.first().id, u"local-1"_s);
}

void TestClinicalConditions::creatingAConditionOnlineAndOffline()
{
    Fixture f;
    // The blanks around the name are trimmed before it is kept, both in the returned condition and
    // in the local row.
    const ClinicalCondition created = await(createClinicalCondition(f.services, u"allergy"_s, u" Ibuprofeno "_s));
    QCOMPARE(created.name, u"Ibuprofeno"_s);
    QCOMPARE(created.type, u"allergy"_s);
    QVERIFY(!created.id.isEmpty());
    // Taken after the successful creation, this snapshot is also the baseline that the failing
    // attempts below must not exceed.
    const auto local = data::listLocalClinicalConditions(f.temp.db());
    QVERIFY(std::any_of(local.cbegin(), local.cend(),
        [&created](const data::ClinicalCondition& c) { return c.id == created.id && c.name == u"Ibuprofeno"; }));

    // Without a connection, or with an answer that is not a condition, nothing is kept.
    for (const sim::Fault& fault : { sim::Fault::refuse(), sim::Fault::withStatus(201, QJsonArray { 1, 2 }) }) {
        // Clears the previous round's fault, so each attempt meets only its own.
        f.backend.server.http().clearFaults();
        f.backend.server.http().injectFault("POST", u"/api/v1/clinical-conditions"_s, fault);
        try {
            await(createClinicalCondition(f.services, u"allergy"_s, u"Níquel"_s));
            // Reached only if the call did not throw. An exception of another type would not be
            // caught here and would fail the test too.
            QFAIL("a condition was created without the server");
        } catch (const ClinicalSaveError& error) {
            // Only the prefix is fixed, since the detail after the colon differs between a refused
            // connection and a malformed answer.
            QVERIFY2(error.message().startsWith(u"No se pudo crear (¿sin conexión?): "_s), qPrintable(error.message()));
        }
        QCOMPARE(data::listLocalClinicalConditions(f.temp.db()).size(), local.size());
    }
}

QTEST_MAIN(TestClinicalConditions)
#include "test_clinical_conditions.moc"
