/*
 * Tests how a customer is found, restored or created from a typed identity document, with a local
 * mirror table and a simulated server behind it. The fixture joins a temporary database, a manual
 * clock, a paired backend and a customer desk, and hands them to the functions under test through
 * services(). The tests check which side answered by looking at the requests the server received,
 * the ids reported as pulled, the mirror rows and the pending_customers queue. Together they fix
 * the order of the steps: mirror first, then server, with changes queued when there is no
 * connection.
 */
#include "backend_fixture.h"
#include "customer_desk.h"
#include "temp_database.h"

#include "data/customers_repository.h"
#include "documents/customer_records.h"

#include <QJsonDocument>
#include <QTest>

using namespace talmir;
using namespace talmir::documents;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Each test builds its own, so database, server and queue start afresh. The desk is built from
// backend.server and therefore has to be declared after backend.
struct Fixture
{
    Fixture()
        : desk(backend.server)
    {
        backend.pair();
    }

    // The two callbacks make hidden effects visible: pulled records the ids handed to the first,
    // and the second gives a fixed id so that a customer created offline can be recognised. The
    // first captures this, so the fixture must outlive the call being awaited.
    CustomerServices services()
    {
        return { temp.db(), clock, backend.client, [this](const QString& id) { pulled << id; },
            [] { return u"4f1c2b1e-0000-4000-8000-000000000001"_s; } };
    }

    // Writes a row straight into the mirror, without the server knowing of it. The balance of 12.5
    // is what the first test expects to read back.
    void local(const QString& id, const QString& type, const QString& number, bool active = true, double limit = 0)
    {
        data::LocalCustomer customer;
        customer.id = id;
        customer.fullName = u"Cliente "_s + id;
        customer.docType = type;
        customer.document = number;
        customer.isActive = active;
        customer.customerType = u"frecuente"_s;
        customer.creditLimitUsd = limit;
        customer.outstandingBalanceUsd = 12.5;
        data::upsertLocalCustomers(temp.db(), clock, { customer });
    }

    int requests(const QByteArray& method, const QString& pattern)
    {
        return backend.server.http().count(method, pattern);
    }

    // Reads the queue table itself, oldest first, so the tests see the exact payload stored to be
    // sent later.
    QList<QJsonObject> pendingCustomers()
    {
        QList<QJsonObject> rows;
        for (const auto& row : temp.db().select(u"SELECT payload_json FROM pending_customers ORDER BY created_at"_s))
            rows << QJsonDocument::fromJson(row.value(u"payload_json"_s).toByteArray()).object();
        return rows;
    }

    TempDatabase temp;
    ManualClock clock;
    BackendFixture backend;
    CustomerDesk desk;
    QStringList pulled;
};

QJsonObject serverCustomer(const QString& id, const QString& type, const QString& number, QJsonObject more = {})
{
    QJsonObject customer { { u"id"_s, id }, { u"documentType"_s, type }, { u"documentNumber"_s, number },
        { u"fullName"_s, u"Ana Pérez"_s }, { u"customerType"_s, u"corporativo"_s }, { u"isActive"_s, true } };
    // insert() replaces a key that is already there, so a test can override a default, as with
    // isActive false for s-9, as well as add fields.
    for (auto it = more.begin(); it != more.end(); ++it)
        customer.insert(it.key(), it.value());
    return customer;
}

// The document is part of the path, so the wildcard covers whichever one is looked up, both for
// counting requests and for injecting faults.
const QString kByDocument = u"/api/v1/customers/by-document/*"_s;

} // namespace

class CustomerRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void localCustomerFoundWhateverTheTypedForm();
    void serverCustomerBroughtWithItsCredit();
    void lookupFailuresAreNotFound_data();
    void lookupFailuresAreNotFound();
    void restoreOnlineOfflineAndRekeyed();
    void nothingToRestore();
    void resolveFindsRestoresOrCreates();
    void createOfflineIsFoundAtOnceAndQueued();
    void createRefusalsRaiseAndKeepNothing();
};

void CustomerRecordsTest::localCustomerFoundWhateverTheTypedForm()
{
    Fixture f;
    f.local(u"c-1"_s, u"V"_s, u"12345678"_s);
    // Case, hyphens, dots and blanks must not matter: the four forms all come down to the letter V
    // and the digits 12345678.
    for (const QString& typed : { u"V-12345678"_s, u"v12345678"_s, u" V-12.345.678"_s, u"v 12 345 678"_s }) {
        const auto record = await(findCustomerByDocument(f.services(), typed));
        QVERIFY2(record, qPrintable(typed));
        QCOMPARE(record->id, u"c-1"_s);
        QCOMPARE(record->doc, u"V-12345678"_s);
        // The stored type is "frecuente"; the record carries its display label.
        QCOMPARE(record->type, u"Frecuente"_s);
        QCOMPARE(record->outstandingBalanceUsd, 12.5);
    }
    // The mirror answered: the server was never asked.
    QCOMPARE(f.requests("GET", kByDocument), 0);
    // Deactivated customers only when asked for.
    f.local(u"c-2"_s, u"E"_s, u"87654321"_s, false);
    QVERIFY(!await(findCustomerByDocument(f.services(), u"E-87654321"_s)));
    QCOMPARE(await(findCustomerByDocument(f.services(), u"E-87654321"_s, true))->id, u"c-2"_s);
}

void CustomerRecordsTest::serverCustomerBroughtWithItsCredit()
{
    Fixture f;
    // The limit and the discount come as text and the days as a number, and the checks below
    // expect plain numbers from both: "100" gives 100.0 and 15 gives 15.0.
    f.desk.add(serverCustomer(u"s-1"_s, u"J"_s, u"123456784"_s,
        { { u"creditLimitUsd"_s, u"100"_s }, { u"creditDays"_s, 15 }, { u"defaultDiscountPercent"_s, u"5"_s } }));
    // The balance is kept apart from the customer and has its own request, which is counted
    // further down.
    f.desk.balances()[u"s-1"_s] = 80;
    f.desk.add(serverCustomer(u"s-2"_s, u"V"_s, u"7654321"_s, { { u"creditLimitUsd"_s, 0 } }));

    // The hyphen before the check digit is dropped as well, giving J-123456784.
    const auto record = await(findCustomerByDocument(f.services(), u"j-12345678-4"_s));
    QVERIFY(record);
    QCOMPARE(record->id, u"s-1"_s);
    QCOMPARE(record->doc, u"J-123456784"_s);
    QCOMPARE(record->name, u"Ana Pérez"_s);
    QCOMPARE(record->type, u"Corporativo"_s);
    QCOMPARE(record->creditLimitUsd, 100.0);
    QCOMPARE(record->outstandingBalanceUsd, 80.0);
    QCOMPARE(record->creditDays, 15.0);
    QCOMPARE(record->defaultDiscountPercent, 5.0);
    // A customer that came from the server is reported once through the callback, by its id.
    QCOMPARE(f.pulled, QStringList { u"s-1"_s });

    // Without a credit limit the balance is not asked.
    const auto noCredit = await(findCustomerByDocument(f.services(), u"V-7654321"_s));
    QCOMPARE(noCredit->creditLimitUsd, 0.0);
    QVERIFY(!noCredit->outstandingBalanceUsd);
    // The one request belongs to s-1, whose limit is 100. The lookup of s-2, with limit 0, added
    // none.
    QCOMPARE(f.requests("GET", u"/api/v1/accounts-receivable/balance"_s), 1);

    // A balance the server leaves out is 0; a failed one stays unknown.
    f.desk.balances().remove(u"s-1"_s);
    // Zero and unknown are different results: here the optional holds 0.0, while after the failed
    // request below it holds nothing.
    QCOMPARE(await(getCustomerCreditInfo(f.services(), u"s-1"_s, 100.0)).outstandingBalanceUsd, 0.0);
    f.backend.server.http().injectFault("GET", u"/api/v1/accounts-receivable/balance"_s, sim::Fault::withStatus(500));
    const auto failed = await(getCustomerCreditInfo(f.services(), u"s-1"_s, 100.0));
    // The limit passed in comes back even though the balance could not be read.
    QCOMPARE(failed.creditLimitUsd, 100.0);
    QVERIFY(!failed.outstandingBalanceUsd);
}

void CustomerRecordsTest::lookupFailuresAreNotFound_data()
{
    // Each row names a failure that the test below turns into a server fault or a typed text. The
    // caller sees the same result for the six: no customer and no exception.
    QTest::addColumn<QString>("failure");
    QTest::newRow("not found") << u"404"_s;
    QTest::newRow("server error") << u"500"_s;
    QTest::newRow("no connection") << u"refused"_s;
    QTest::newRow("an array") << u"array"_s;
    QTest::newRow("an object without id") << u"no-id"_s;
    QTest::newRow("not a document") << u"text"_s;
}

void CustomerRecordsTest::lookupFailuresAreNotFound()
{
    QFETCH(QString, failure);
    Fixture f;
    auto& http = f.backend.server.http();
    // "404" has no branch, since the test adds no customer with this document and the lookup
    // simply finds nobody.
    if (failure == u"500")
        http.injectFault("GET", kByDocument, sim::Fault::withStatus(500));
    else if (failure == u"refused")
        http.setRefusingConnections(true);
    else if (failure == u"array")
        http.injectFault("GET", kByDocument,
            sim::Fault::withStatus(200, QJsonArray { serverCustomer(u"x"_s, u"V"_s, u"12345678"_s) }));
    else if (failure == u"no-id")
        http.injectFault(
            "GET", kByDocument, sim::Fault::withStatus(200, QJsonObject { { u"fullName"_s, u"Sin id"_s } }));
    // This text cannot be read as a document; the other rows look up a well-formed one.
    const QString typed = failure == u"text" ? u"acetaminofén"_s : u"V-12345678"_s;
    QVERIFY(!await(findCustomerByDocument(f.services(), typed)));
    // A failed lookup must not report an id as pulled, not even from the array, whose customer has
    // one.
    QVERIFY(f.pulled.isEmpty());
}

void CustomerRecordsTest::restoreOnlineOfflineAndRekeyed()
{
    {
        // Online, same id: the mirror row is active again.
        Fixture f;
        f.local(u"c-1"_s, u"V"_s, u"12345678"_s, false);
        // The fault mechanism also serves to give a chosen success answer, here the restored
        // customer under the same id.
        f.backend.server.http().injectFault("PATCH", u"/api/v1/customers/c-1/restore"_s,
            sim::Fault::withStatus(200, QJsonObject { { u"id"_s, u"c-1"_s }, { u"isActive"_s, true } }));
        const auto record = await(reactivarClientePorDocumento(f.services(), u"V-12.345.678"_s));
        QVERIFY(record);
        QVERIFY(record->reactivado);
        QCOMPARE(record->id, u"c-1"_s);
        // Read from the mirror itself, because the returned record alone would not show that the
        // row was saved as active.
        QVERIFY(data::findLocalCustomerByDocument(f.temp.db(), u"V"_s, u"12345678"_s)->isActive);
        QCOMPARE(f.requests("PATCH", u"/api/v1/customers/c-1/restore"_s), 1);
        // The server has taken the change, so queueing it too would send it a second time.
        QVERIFY(f.pendingCustomers().isEmpty());
    }
    {
        // Online, the server answers another id: the local customer moves to it.
        Fixture f;
        f.local(u"c-local"_s, u"V"_s, u"12345678"_s, false);
        // The answer has a different id from the one in the path, as when the server knows this
        // customer under its own.
        f.backend.server.http().injectFault("PATCH", u"/api/v1/customers/c-local/restore"_s,
            sim::Fault::withStatus(200, QJsonObject { { u"id"_s, u"c-server"_s } }));
        const auto record = await(reactivarClientePorDocumento(f.services(), u"V-12345678"_s));
        QCOMPARE(record->id, u"c-server"_s);
        QVERIFY(data::findLocalCustomerById(f.temp.db(), u"c-server"_s));
        // The old row has to go; otherwise the same document would be in the mirror under two ids.
        QVERIFY(!data::findLocalCustomerById(f.temp.db(), u"c-local"_s));
    }
    {
        // Offline: restored here and queued, under the same id.
        Fixture f;
        f.local(u"c-1"_s, u"V"_s, u"12345678"_s, false);
        // With connections refused the restore must still succeed, using only the mirror row and
        // the queue.
        f.backend.server.http().setRefusingConnections(true);
        const auto record = await(reactivarClientePorDocumento(f.services(), u"V-12345678"_s));
        QVERIFY(record && record->reactivado);
        QCOMPARE(record->id, u"c-1"_s);
        QCOMPARE(record->name, u"Cliente c-1"_s);
        QVERIFY(data::findLocalCustomerByDocument(f.temp.db(), u"V"_s, u"12345678"_s)->isActive);
        const auto queued = f.pendingCustomers();
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.first().value(u"id"_s).toString(), u"c-1"_s);
        // This mark tells the queued row apart from a newly created customer, whose payload is
        // checked in createOfflineIsFoundAtOnceAndQueued.
        QCOMPARE(queued.first().value(u"reactivar"_s), QJsonValue(true));
    }
}

void CustomerRecordsTest::nothingToRestore()
{
    Fixture f;
    // One active customer is only in the mirror and the other only on the server, so both places
    // are checked for being active already.
    f.local(u"c-1"_s, u"V"_s, u"12345678"_s, true);
    f.desk.add(serverCustomer(u"s-2"_s, u"E"_s, u"87654321"_s));
    QVERIFY(!await(reactivarClientePorDocumento(f.services(), u"V-12345678"_s))); // active
    QVERIFY(!await(reactivarClientePorDocumento(f.services(), u"E-87654321"_s))); // active on the server
    QVERIFY(!await(reactivarClientePorDocumento(f.services(), u"V-99999999"_s))); // nobody
    QVERIFY(!await(reactivarClientePorDocumento(f.services(), u"hola"_s)));
    // The empty results alone could hide a needless request; this shows that the four calls sent
    // no restore.
    QCOMPARE(f.requests("PATCH", u"/api/v1/customers/*"_s), 0);
}

void CustomerRecordsTest::resolveFindsRestoresOrCreates()
{
    Fixture f;
    // The three outcomes are tried in their order of preference: an active customer is returned,
    // an inactive one restored, and only an unknown one created.
    f.local(u"c-1"_s, u"V"_s, u"12345678"_s);
    // The document decides. A different name does not lead to a second customer.
    QCOMPARE(await(resolveOrCreateCustomer(f.services(), { u"V-12345678"_s, u"Otro nombre"_s }))->id, u"c-1"_s);

    // Inactive and known only to the server, so the restore has to start from what the server
    // returns.
    f.desk.add(serverCustomer(u"s-9"_s, u"E"_s, u"80000001"_s, { { u"isActive"_s, false } }));
    const auto restored = await(resolveOrCreateCustomer(f.services(), { u"E-80000001"_s, u"Luis"_s }));
    QVERIFY(restored->reactivado);
    QCOMPARE(restored->id, u"s-9"_s);

    // Unreadable document or no name: nothing at all.
    QVERIFY(!await(resolveOrCreateCustomer(f.services(), { u"12345678"_s, u"Ana"_s })));
    // A name made only of blanks counts as missing.
    QVERIFY(!await(resolveOrCreateCustomer(f.services(), { u"V-23456789"_s, u"   "_s })));

    // Blanks around the name, phone and address are to be trimmed, and the document is split into
    // letter and digits. The empty fourth value must not appear in the request.
    const auto created = await(resolveOrCreateCustomer(
        f.services(), { u"v-23.456.789"_s, u"  María Gómez "_s, u" 0414-1234567 "_s, QString(), u"  Av. Bolívar "_s }));
    QVERIFY(created);
    QVERIFY(!created->id.isEmpty());
    QCOMPARE(created->doc, u"V-23456789"_s);
    QCOMPARE(created->type, u"Nuevo"_s);
    const auto posts = f.backend.server.http().requests("POST", u"/api/v1/customers"_s);
    // Exactly one request also proves that the calls above, found, restored or rejected, did not
    // try to create anyone.
    QCOMPARE(posts.size(), 1);
    const QJsonObject body = posts.first().request.json().toObject();
    // The whole object is compared, so an extra key fails the test just as a wrong value does. The
    // type sent is "retail", which the record shows as "Nuevo".
    QCOMPARE(body,
        (QJsonObject { { u"documentType"_s, u"V"_s }, { u"documentNumber"_s, u"23456789"_s },
            { u"fullName"_s, u"María Gómez"_s }, { u"phone"_s, u"0414-1234567"_s }, { u"address"_s, u"Av. Bolívar"_s },
            { u"customerType"_s, u"retail"_s } }));
    QCOMPARE(f.pulled.last(), created->id);
}

void CustomerRecordsTest::createOfflineIsFoundAtOnceAndQueued()
{
    Fixture f;
    // Refused from the start, so neither the lookup nor the creation can reach the server.
    f.backend.server.http().setRefusingConnections(true);
    const auto created = await(resolveOrCreateCustomer(f.services(), { u"V-23456789"_s, u"María"_s }));
    QVERIFY(created);
    // The id comes from the generator in services(), since there is no server to assign one.
    QCOMPARE(created->id, u"4f1c2b1e-0000-4000-8000-000000000001"_s);
    // Still offline, so this answer can only come from the mirror: the new customer can be used at
    // once.
    const auto found = await(findCustomerByDocument(f.services(), u"V-23456789"_s));
    QVERIFY(found);
    QCOMPARE(found->id, created->id);
    const auto queued = f.pendingCustomers();
    QCOMPARE(queued.size(), 1);
    // Mirror and queue share one id, so what is sent later refers to the customer already in use
    // here.
    QCOMPARE(queued.first().value(u"id"_s).toString(), created->id);
    QCOMPARE(queued.first().value(u"documentNumber"_s).toString(), u"23456789"_s);
    QCOMPARE(queued.first().value(u"customerType"_s).toString(), u"retail"_s);
}

void CustomerRecordsTest::createRefusalsRaiseAndKeepNothing()
{
    Fixture f;
    try {
        // A J document needs nine digits and this has eight. The call must throw; if it returns,
        // QFAIL ends the test.
        await(resolveOrCreateCustomer(f.services(), { u"J-12345678"_s, u"Empresa"_s }));
        QFAIL("an invalid document was accepted");
    } catch (const CustomerError& error) {
        QCOMPARE(error.message(), kRifEmpresaInvalido);
    }
    // A refusal is not the same as being offline. The server answered 422, so the error goes to
    // the caller and the customer is not kept for later.
    f.backend.server.http().injectFault("POST", u"/api/v1/customers"_s,
        sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Documento duplicado"_s } }));
    QVERIFY_THROWS_EXCEPTION(BackendError, await(resolveOrCreateCustomer(f.services(), { u"V-23456789"_s, u"Ana"_s })));
    // Both places are checked: a queued row would be sent again, and a mirror row would make the
    // refused customer appear in searches.
    QVERIFY(f.pendingCustomers().isEmpty());
    QVERIFY(!data::findLocalCustomerByDocument(f.temp.db(), u"V"_s, u"23456789"_s));
}

QTEST_GUILESS_MAIN(CustomerRecordsTest)
#include "test_customer_records.moc"
