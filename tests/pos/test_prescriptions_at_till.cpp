/*
 * Checks how a prescription is chosen, dated and recorded at the till, with and without a
 * connection. Choosing and dating are tested as plain functions with fixed dates. Recording goes
 * through createPrescription with a temporary database and a simulated server, and the fault
 * injected into that server decides the path: a refused connection leaves the prescription in the
 * local queue, an answer from the server does not. Patient defaults are read from the same kind of
 * database.
 */
#include "backend_fixture.h"
#include "temp_database.h"

#include "data/customers_repository.h"
#include "data/prescriptions_repository.h"
#include "pos/prescriptions_at_till.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Builds an active prescription of customer c-1 with a single item. A null expiresAt stands for
// one without an end date, and the units left are prescribed minus dispensed.
data::Prescription prescription(const QString& id, const QString& issuedAt, const QString& expiresAt, double prescribed,
    double dispensed, const QString& productId = u"p-amox"_s)
{
    data::Prescription rx;
    rx.id = id;
    rx.customerId = u"c-1"_s;
    rx.doctorName = u"ANA ROJAS"_s;
    rx.issuedAt = issuedAt;
    rx.expiresAt = expiresAt;
    rx.status = u"active"_s;
    data::PrescriptionItem item;
    item.id = id + u"-i"_s;
    item.prescriptionId = id;
    item.productId = productId;
    item.quantityPrescribed = prescribed;
    item.quantityDispensed = dispensed;
    rx.items << item;
    return rx;
}

// Names, number and posology are given in lower case, some with spaces around them, so the tests
// can see that they are tidied before they are stored.
NewPrescription controlledInput()
{
    NewPrescription input;
    input.customerId = QString(); // the simulator checks only customers it knows
    input.doctorName = u" ana rojas "_s;
    input.doctorIdNumber = u"V-1234567"_s;
    input.doctorMpps = u"MPPS-12345"_s;
    input.prescriptionNumber = u" rx-77 "_s;
    input.patientName = u"luis perez"_s;
    input.patientDocument = u"V-7654321"_s;
    input.issuedAt = QDateTime::fromString(u"2026-01-15T16:00:00Z"_s, Qt::ISODate);
    // Brings in both special rules for controlled drugs: the expiry after 5 days and the ban on
    // using a number twice.
    input.controlled = true;
    input.items = { { u"p-morfina"_s, 2, u" 1 cada 12 h "_s } };
    return input;
}

} // namespace

class TestPrescriptionsAtTill : public QObject
{
    Q_OBJECT

private slots:
    void coveringAndShortPrescriptions();
    void expiryDependsOnControlledProducts();
    void offlineKeepsItAndRefusesARepeatedControlledNumber();
    void onlineTakesTheServersId();
    void patientStartsAsTheCustomer_data();
    void patientStartsAsTheCustomer();
    void captureDateIsNoonInCaracas();
};

void TestPrescriptionsAtTill::coveringAndShortPrescriptions()
{
    const QDateTime now = QDateTime::fromString(u"2026-01-15T14:00:00Z"_s, Qt::ISODate);
    // The newer one stands before the older on purpose, so the order of the result comes from
    // sorting by date. Each of the other three fails for one reason: past its date, nothing left
    // (3 - 3), or another product.
    const QList<data::Prescription> all { prescription(u"newer"_s, u"2026-01-10T10:00:00.000Z"_s, {}, 5, 0),
        prescription(u"older"_s, u"2026-01-02T10:00:00.000Z"_s, u"2026-02-01T10:00:00.000Z"_s, 10, 8),
        prescription(u"expired"_s, u"2025-12-01T10:00:00.000Z"_s, u"2026-01-01T10:00:00.000Z"_s, 10, 0),
        prescription(u"used"_s, u"2026-01-03T10:00:00.000Z"_s, {}, 3, 3),
        prescription(u"other"_s, u"2026-01-04T10:00:00.000Z"_s, {}, 9, 0, u"p-otro"_s) };

    // 10 prescribed and 8 dispensed covers 2 units, oldest first.
    PrescriptionChoices two = choosePrescriptions(all, u"p-amox"_s, 2, now);
    // The used-up prescription is in neither list: with 0 units left it isn't even reported as not
    // enough.
    QCOMPARE(two.covering.size(), 2);
    QCOMPARE(two.covering.at(0).prescription.id, u"older"_s);
    QCOMPARE(two.covering.at(0).remaining, 2.0);
    QCOMPARE(two.covering.at(1).prescription.id, u"newer"_s);
    QVERIFY(two.notEnough.isEmpty());

    // ...but not 3; the expired one is never offered.
    PrescriptionChoices three = choosePrescriptions(all, u"p-amox"_s, 3, now);
    // Each prescription is judged alone. The 2 units left on the older one are not joined to the 5
    // of the newer, so it moves to notEnough, where the cashier can still be told of it.
    QCOMPARE(three.covering.size(), 1);
    QCOMPARE(three.covering.first().prescription.id, u"newer"_s);
    QCOMPARE(three.notEnough.size(), 1);
    QCOMPARE(three.notEnough.first().prescription.id, u"older"_s);
}

// 5 days with a controlled drug, 30 without: 15 January plus 30 days is 14 February. The hour of
// issue is kept, so the term is counted in full days.
void TestPrescriptionsAtTill::expiryDependsOnControlledProducts()
{
    const QDateTime issued = QDateTime::fromString(u"2026-01-15T16:00:00Z"_s, Qt::ISODate);
    QCOMPARE(prescriptionExpiry(issued, true), u"2026-01-20T16:00:00.000Z"_s);
    QCOMPARE(prescriptionExpiry(issued, false), u"2026-02-14T16:00:00.000Z"_s);
}

void TestPrescriptionsAtTill::offlineKeepsItAndRefusesARepeatedControlledNumber()
{
    TempDatabase temp;
    ManualClock clock;
    BackendFixture backend;
    backend.pair();
    // The connection itself fails, as it would with no network. Only this kind of failure lets the
    // till keep the prescription and go on.
    backend.server.http().injectFault("POST", u"/api/v1/prescriptions"_s, sim::Fault::refuse());
    int n = 0;
    PrescriptionServices services { temp.db(), clock, backend.client, [&n] { return u"uuid-%1"_s.arg(++n); } };

    const data::Prescription kept = await(createPrescription(services, controlledInput()));
    // With no answer from the server the id is the first local uuid, and the queued row has the
    // same one.
    QCOMPARE(kept.id, u"uuid-1"_s);
    QCOMPARE(kept.doctorName, u"ANA ROJAS"_s);
    QCOMPARE(kept.prescriptionNumber, u"RX-77"_s);
    QCOMPARE(kept.expiresAt, u"2026-01-20T16:00:00.000Z"_s);
    QCOMPARE(kept.items.size(), 1);
    QCOMPARE(kept.items.first().quantityPrescribed, 2.0);
    QCOMPARE(kept.items.first().quantityDispensed, 0.0);
    const auto queued = data::listPendingPrescriptions(temp.db());
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued.first().id, u"uuid-1"_s);
    const QJsonObject payload = QJsonDocument::fromJson(queued.first().payloadJson.toUtf8()).object();
    QCOMPARE(payload.value(u"patientName"_s).toString(), u"LUIS PEREZ"_s);
    // The online call sends enLinea as true, as the next test checks, and the queued payload
    // doesn't have it. The controlled flag stays at the till too.
    QVERIFY(!payload.contains(u"enLinea"_s));
    QVERIFY(!payload.contains(u"controlled"_s));
    QCOMPARE(payload.value(u"items"_s).toArray().first().toObject().value(u"posology"_s).toString(), u"1 CADA 12 H"_s);

    // The same number from the same doctor, offline: a controlled drug is not dispensed twice.
    try {
        // The input is the same, so number and doctor match the queued prescription once tidied.
        // The till can find the repetition in its own database, without the server.
        await(createPrescription(services, controlledInput()));
        QFAIL("a repeated controlled number was recorded");
    } catch (const PrescriptionError& error) {
        QCOMPARE(error.message(),
            u"El «Número del récipe» RX-77 ya está registrado para este médico. Un récipe de controlados no se "
            "dispensa dos veces."_s);
    }
    // The refusal comes before anything is written: still one entry in the queue.
    QCOMPARE(data::listPendingPrescriptions(temp.db()).size(), 1);
}

void TestPrescriptionsAtTill::onlineTakesTheServersId()
{
    TempDatabase temp;
    ManualClock clock;
    BackendFixture backend;
    backend.pair();
    // No uuid generator is passed, since on this path the id is the server's.
    PrescriptionServices services { temp.db(), clock, backend.client, {} };
    const data::Prescription created = await(createPrescription(services, controlledInput()));
    const auto& books = sim::tillBooks(backend.server.tenant()).prescriptions;
    QCOMPARE(books.size(), 1);
    QCOMPARE(created.id, books.first().id);
    // The item has to point at the id the server gave, or it would belong to no prescription.
    QCOMPARE(created.items.first().prescriptionId, created.id);
    QVERIFY(books.first().body.value(u"enLinea"_s).toBool());
    QVERIFY(data::listPendingPrescriptions(temp.db()).isEmpty());

    // A refusal that is not the network's is the caller's to show.
    backend.server.http().injectFault("POST", u"/api/v1/prescriptions"_s, sim::Fault::withStatus(422));
    // 422 is an answer, so sending the same data later would not help. The error reaches the
    // caller as a BackendError and nothing is queued.
    QVERIFY_THROWS_EXCEPTION(BackendError, await(createPrescription(services, controlledInput())));
    QVERIFY(data::listPendingPrescriptions(temp.db()).isEmpty());
}

// An empty storedName means that the customer isn't in the till's database, and the name in the
// cart is then the only source.
void TestPrescriptionsAtTill::patientStartsAsTheCustomer_data()
{
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("docType");
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("cartName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("patientDocument");
    // The stored record wins over the shorter name in the cart, and the document is put together
    // from letter and number.
    QTest::newRow("the record") << u"Luis Pérez"_s << u"E"_s << u"8123456"_s << u"LUIS"_s << u"Luis Pérez"_s
                                << u"E-8123456"_s;
    QTest::newRow("no letter stored: V") << u"Luis Pérez"_s << QString() << u"8123456"_s << QString() << u"Luis Pérez"_s
                                         << u"V-8123456"_s;
    QTest::newRow("a company's RIF is no patient document")
        << u"Farmacia Sol"_s << u"J"_s << u"123456789"_s << QString() << u"Farmacia Sol"_s << QString();
    // The stored name is dropped and the one in the cart doesn't step in: the field stays empty
    // for the cashier to fill. The document is still used.
    QTest::newRow("a name with digits is left out")
        << u"Cliente 123"_s << u"V"_s << u"8123456"_s << u"Ana Rojas"_s << QString() << u"V-8123456"_s;
    QTest::newRow("not stored here: the cart's name")
        << QString() << QString() << QString() << u"Ana Rojas"_s << u"Ana Rojas"_s << QString();
}

void TestPrescriptionsAtTill::patientStartsAsTheCustomer()
{
    QFETCH(QString, storedName);
    QFETCH(QString, docType);
    QFETCH(QString, document);
    QFETCH(QString, cartName);
    TempDatabase temp;
    ManualClock clock;
    if (!storedName.isEmpty()) {
        data::LocalCustomer customer;
        customer.id = u"c-1"_s;
        customer.fullName = storedName;
        customer.docType = docType;
        customer.document = document;
        data::upsertLocalCustomers(temp.db(), clock, { customer });
    }
    const PatientDefaults patient = patientDefaults(temp.db(), u"c-1"_s, cartName);
    // QTEST compares with the column of that name in the current row, which is why these two
    // columns are not fetched above.
    QTEST(patient.name, "name");
    QTEST(patient.document, "patientDocument");
}

void TestPrescriptionsAtTill::captureDateIsNoonInCaracas()
{
    // Noon in Caracas is 16:00 UTC; with a controlled medicine it expires 5 days later.
    const QDateTime issued = captureIssuedAt(QDate(2026, 1, 15));
    QCOMPARE(issued.toUTC(), QDateTime::fromString(u"2026-01-15T16:00:00Z"_s, Qt::ISODate));
    QCOMPARE(prescriptionExpiry(issued, true), u"2026-01-20T16:00:00.000Z"_s);
}

QTEST_MAIN(TestPrescriptionsAtTill)
#include "test_prescriptions_at_till.moc"
