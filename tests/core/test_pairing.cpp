/*
 * Checks how a station is tied to a terminal by redeeming a pairing code. StationFixture brings
 * together a simulated server, a local database, a pairing file and a clock, and each test that
 * pairs builds its own. A pairing first passes checks against the local database, then asks the
 * server, and at the end leaves its result in three places: the file, the caches of PairingStore
 * and the database. Many tests therefore look beyond the error message and confirm that those
 * places, and the code on the server, are as they were.
 */
#include "repository_case.h"
#include "station_fixture.h"

#include "core/endpoints.h"
#include "data/branches_repository.h"
#include "data/numbering_repository.h"
#include "data/settings_repository.h"
#include "sync/tenant_guard.h"

#include <QFile>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

const auto pairPath = u"/api/v1/terminals/pair"_s;

// Turns a failed call into the message of its error, so that a refusal is checked with one
// comparison. A call that succeeds gives "(paired)", so an unexpected success shows up as a
// readable mismatch. The task is moved because a QCoro task cannot be copied.
QString failureOf(QCoro::Task<PairingAnswer> call)
{
    try {
        await(std::move(call));
    } catch (const std::exception& error) {
        return errorMessage(error);
    }
    return u"(paired)"_s;
}

} // namespace

class TestPairing : public QObject
{
    Q_OBJECT

private slots:
    // The code is the whole text: a line break after a good code is not a code.
    void pairingCodeForm()
    {
        QVERIFY(isPairingCode(u"52P-WCK-MFM"_s));
        // A pattern that ends in "$" would accept this, since "$" also matches just before a final
        // line break.
        QVERIFY(!isPairingCode(u"52P-WCK-MFM\n"_s));
        QVERIFY(!isPairingCode(u"\n52P-WCK-MFM"_s));
    }

    void pairingStoresTheRecordAndTheNextRequestCarriesIt()
    {
        StationFixture station;
        // A reference into the simulated server, not a copy: the series set on the next line is
        // the one the server knows when the code is redeemed.
        auto& till = *station.tenant().terminalByCode(u"CAJA-02"_s);
        till.series = 7;
        // Typed with blanks and in lower case: the screen's filters are not the only guard.
        const QString code = u"  "_s + till.pairingCode.toLower() + u" "_s;
        const QString subdomain = u" Farmacia-Demo "_s;
        // Both values are cleaned on the way: the code is accepted despite blanks and lower case,
        // and the subdomain is stored as "farmacia-demo".
        const auto answer = await(station.terminals.redeemPairingCode(code, subdomain));
        QCOMPARE(answer.terminalCode, u"CAJA-02"_s);

        // storedPairing gives the key in readable form, so it can be compared with the server's.
        // What is really written is checked separately, on the raw bytes below.
        const auto record = PairingRecord::fromJson(station.storedPairing());
        QVERIFY(record);
        QCOMPARE(record->apiKey, till.apiKey);
        QCOMPARE(record->terminalId, till.id);
        QCOMPARE(record->branchId, till.branchId);
        QCOMPARE(record->terminalCode, u"CAJA-02"_s);
        QCOMPARE(record->tenantSubdomain, u"farmacia-demo"_s);
        QCOMPARE(record->pairedAt, u"2026-01-15T14:00:00.000Z"_s);
        QCOMPARE(station.pairingFaults.writes, 1); // the six fields in one write
        // Two-space JSON whose key is sealed: the file never shows it.
        const auto bytes = station.pairingFileBytes();
        QVERIFY(bytes.startsWith("{\n  \"apiKey\": \"talmir-secret:v1:"));
        QVERIFY(!bytes.contains(till.apiKey.toUtf8()));
        QVERIFY(bytes.contains("\"terminalCode\": \"CAJA-02\""));
        // Pairing fills the caches itself; nothing has to be read back from the file before the
        // next request.
        QCOMPARE(station.pairing.getCachedApiKey(), till.apiKey);
        QCOMPARE(station.pairing.getCachedTenantSubdomain(), u"farmacia-demo"_s);

        // The database keeps its own note of terminal and tenant, apart from the pairing file.
        // Later pairings need it to tell whose data is stored here.
        QCOMPARE(data::getLocalSetting(station.db(), data::kSettingPairedTerminal), till.id);
        QCOMPARE(sync::leerTenantDeLaBase(station.db()), u"farmacia-demo"_s);
        // The series 7 leads and the counter starts at 000001, which gives 7000001.
        QCOMPARE(data::nextProvisionalNumber(station.db(), till.id, till.code), u"7000001"_s);

        const auto terminal = await(station.terminals.fetchMyTerminal());
        QCOMPARE(terminal.id, till.id);
        const auto me = station.server.http().requests("GET", u"/api/v1/terminals/me"_s);
        QCOMPARE(me.size(), 1);
        // Key and tenant travel as headers of the request, taken from what the pairing has just
        // stored.
        QCOMPARE(me.first().request.header("X-Terminal-Api-Key"), till.apiKey.toUtf8());
        QCOMPARE(me.first().request.header("x-tenant-subdomain"), QByteArray("farmacia-demo"));

        // A new start reads the same caches back.
        PairingStore again([&station] { return station.openPairing(); });
        // Fills the new store's caches from the file before they are read.
        again.hydrateApiKeyCache();
        QCOMPARE(again.apiKey(), till.apiKey);
        QCOMPARE(again.tenantSubdomain(), u"farmacia-demo"_s);
    }

    // Each row is a refusal by the server or a server that cannot be reached. The station is
    // already paired with CAJA-01, so there is a working pairing to lose.
    void refusedPairingChangesNothing_data()
    {
        QTest::addColumn<QString>("till"); // whose code is redeemed; empty: a code nobody has
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown code") << QString() << u"farmacia-demo"_s << false
                                      << u"El código de emparejamiento no existe o ya fue usado. Pida uno nuevo al "
                                         u"encargado."_s;
        QTest::newRow("till switched off")
            << u"CAJA-04"_s << u"farmacia-demo"_s << false << u"Esta estación está desactivada en el administrativo."_s;
        QTest::newRow("unknown tenant") << u"CAJA-02"_s << u"otra-farmacia"_s << false
                                        << u"No existe la farmacia «otra-farmacia»."_s;
        QTest::newRow("no server") << u"CAJA-02"_s << u"farmacia-demo"_s << true << OFFLINE_MESSAGE;
    }

    void refusedPairingChangesNothing()
    {
        QFETCH(QString, till);
        QFETCH(QString, tenant);
        QFETCH(bool, serverDown);
        QFETCH(QString, message);

        StationFixture station;
        const auto& first = station.pair(u"CAJA-01"_s);
        const auto stored = station.pairingFileBytes();
        // Counting writes as well as comparing bytes also catches a file that was rewritten with
        // the same content.
        const int writes = station.pairingFaults.writes;
        // Has to come after pair(), which needs the server itself.
        if (serverDown)
            station.serverDown();

        // The made-up code has the form of a real one, so it gets as far as the server and is
        // refused there as unknown.
        const QString code = till.isEmpty() ? u"ZZZ-ZZZ-ZZZ"_s : station.tenant().terminalByCode(till)->pairingCode;
        QCOMPARE(failureOf(station.terminals.redeemPairingCode(code, tenant)), message);
        QCOMPARE(station.pairingFileBytes(), stored);
        QCOMPARE(station.pairingFaults.writes, writes);
        QCOMPARE(station.pairing.getCachedTenantSubdomain(), u"farmacia-demo"_s);
        // The old key has to survive a failed attempt, or the station would stop working as
        // CAJA-01 without having become another terminal.
        QCOMPARE(station.pairing.getCachedApiKey(), first.apiKey);
    }

    void anAnswerLostOnTheWayIsGivenAgain()
    {
        StationFixture station;
        auto& till = *station.tenant().terminalByCode(u"CAJA-02"_s);
        const QString code = till.pairingCode;
        const QString tenant = u"farmacia-demo"_s;

        // The server pairs the till, but its answer never arrives.
        station.server.http().injectFault("POST", pairPath, sim::Fault::storeThenDrop());
        QCOMPARE(failureOf(station.terminals.redeemPairingCode(code, tenant)), OFFLINE_MESSAGE);
        // The code is spent on the server while the station has neither a file nor a cached
        // tenant.
        QVERIFY(till.pairingCodeUsed);
        QVERIFY(!QFile::exists(station.pairingPath()));
        QVERIFY(!station.pairing.getCachedTenantSubdomain());

        // Trying the same code again gets that same answer instead of a spent code.
        station.server.http().clearFaults();
        const auto answer = await(station.terminals.redeemPairingCode(code, tenant));
        QCOMPARE(answer.apiKey, till.apiKey);
        QCOMPARE(PairingRecord::fromJson(station.storedPairing())->apiKey, till.apiKey);
        const auto sent = station.server.http().requests("POST", pairPath);
        // Checked first because two missing headers would also compare as equal.
        QVERIFY(!sent.first().request.header("Idempotency-Key").isEmpty());
        // The repeated key is how the server can tell a retry from a second use of the code, so it
        // must not change between attempts.
        QCOMPARE(sent.last().request.header("Idempotency-Key"), sent.first().request.header("Idempotency-Key"));
    }

    void anotherTerminalsPendingWorkRefuses()
    {
        StationFixture station;
        const auto& first = station.pair(u"CAJA-01"_s);
        // The queued ticket is given only the terminal's id. This row supplies the code that goes
        // with it, which the refusal quotes.
        data::upsertLocalTerminals(station.db(), station.clock,
            { data::LocalTerminal { first.id, first.branchId, first.code, first.name, true, {} } });
        queueTicket(station.db(), u"venta-1"_s, first.id);
        const auto stored = station.pairingFileBytes();

        // The new terminal belongs to the same tenant, so what is refused here is the change of
        // terminal alone.
        const auto code = station.tenant().terminalByCode(u"CAJA-02"_s)->pairingCode;
        QCOMPARE(failureOf(station.terminals.redeemPairingCode(code, u"farmacia-demo"_s)),
            u"Este equipo tiene 1 operación(es) sin subir de la caja CAJA-01. Suba primero lo pendiente: empareje de "
            u"nuevo con la caja CAJA-01, espere a que la cola quede vacía y después empareje con la otra."_s);
        // The old pairing has to stay whole, because the message tells the user to go on with
        // CAJA-01 until the queue is empty.
        QCOMPARE(station.pairingFileBytes(), stored);
        QCOMPARE(station.pairing.getCachedApiKey(), first.apiKey);
    }

    // A code works once, so whatever the station can refuse by itself has to be refused before the
    // server hears of the code.
    void localRefusalsComeBeforeTheCodeIsSpent()
    {
        StationFixture station;
        const auto& first = station.pair(u"CAJA-01"_s);
        queueTicket(station.db(), u"venta-1"_s, first.id);
        auto& second = *station.tenant().terminalByCode(u"CAJA-02"_s);
        // Taken after the first pairing, whose own request must not count.
        const auto requestsBefore = station.server.http().count("POST", pairPath);

        // Another tenant while a sale of the old one waits.
        const auto message = failureOf(station.terminals.redeemPairingCode(second.pairingCode, u"otra-farmacia"_s));
        QVERIFY2(message.startsWith(u"Este equipo tiene 1 operación(es) sin subir de la farmacia con que estaba"_s),
            qPrintable(message));

        // A database that cannot tell which tenant it holds.
        station.database.execRaw(u"DROP TABLE app_settings"_s);
        // The tenant asked for is the one already paired, and still the answer is no: without its
        // settings table the database cannot confirm whose data it holds.
        QCOMPARE(failureOf(station.terminals.redeemPairingCode(second.pairingCode, u"farmacia-demo"_s)),
            PairingService::localCheckFailedMessage);

        QCOMPARE(station.server.http().count("POST", pairPath), requestsBefore);
        // The code is still good, so the same one can be used once the obstacle is gone.
        QVERIFY(!second.pairingCodeUsed);
        QCOMPARE(station.pairing.getCachedTenantSubdomain(), u"farmacia-demo"_s);
    }

    void anotherTenantWithNothingPendingIsEmptiedFirst()
    {
        StationFixture station;
        // Marks the database as belonging to another tenant before any pairing. Nothing is queued,
        // so there is no pending work to hold the change back.
        sync::guardarTenantDeLaBase(station.db(), station.clock, u"farmacia-vieja"_s);
        station.storeLocalCashiers({ u"maria.gonzalez"_s });
        station.db().execute(u"INSERT INTO customers (id, full_name) VALUES ('c1', 'Ana')"_s);

        const auto& till = station.pair(u"CAJA-01"_s);
        // Cashiers and customers of the old tenant must not show up under the new one.
        QCOMPARE(station.db().select(u"SELECT id FROM local_cashiers"_s).size(), 0);
        QCOMPARE(station.db().select(u"SELECT id FROM customers"_s).size(), 0);
        // The new tenant's name is in place after the emptying, so the next pairing with it finds
        // its own data and has no reason to empty again.
        QCOMPARE(sync::leerTenantDeLaBase(station.db()), u"farmacia-demo"_s);
        QCOMPARE(data::getLocalSetting(station.db(), data::kSettingPairedTerminal), till.id);
        QCOMPARE(PairingRecord::fromJson(station.storedPairing())->terminalId, till.id);
    }

    void aRecordThatCannotBeSavedFailsThePairing()
    {
        StationFixture station;
        // The server accepts the code; only saving the record on the station fails.
        station.pairingFaults.failWrites = true;
        const auto code = station.tenant().terminalByCode(u"CAJA-01"_s)->pairingCode;
        QCOMPARE(failureOf(station.terminals.redeemPairingCode(code, u"farmacia-demo"_s)),
            PairingService::storeFailedMessage);
        // A key kept in memory but not on disk would work until the program closes and be gone at
        // the next start, so the caches have to stay empty too.
        QVERIFY(!station.pairing.getCachedApiKey());
        QVERIFY(!station.pairing.getCachedTenantSubdomain());
    }

    void unpairForgetsRecordAndKey()
    {
        StationFixture station;
        station.pair();
        station.pairing.unpair();
        QVERIFY(!station.pairing.apiKey());
        QVERIFY(!station.pairing.getTerminalPairing());
        // The record is emptied, which the reading rule below counts as not paired.
        QCOMPARE(station.storedPairing(), QJsonObject {});
    }

    void readingRule_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<bool>("paired");
        const QJsonObject full { { u"apiKey"_s, u"tk_1"_s }, { u"terminalId"_s, u"t1"_s }, { u"branchId"_s, u"b1"_s },
            { u"terminalCode"_s, u"CAJA-01"_s }, { u"pairedAt"_s, u"2026-01-15T14:00:00.000Z"_s },
            { u"tenantSubdomain"_s, u"farmacia-demo"_s } };
        // Works on a copy, so each row lacks exactly one member and "full" stays whole for the
        // next.
        auto without = [&](const QString& key) {
            auto copy = full;
            copy.remove(key);
            return copy;
        };
        QTest::newRow("whole record") << full << true;
        QTest::newRow("no apiKey") << without(u"apiKey"_s) << false;
        QTest::newRow("no branchId") << without(u"branchId"_s) << false;
        auto emptyTerminal = full;
        emptyTerminal.insert(u"terminalId"_s, u""_s);
        // An id that is present but empty counts the same as a missing one.
        QTest::newRow("empty terminalId") << emptyTerminal << false;
        // Only terminalCode is taken out here. A record without it still counts as paired, unlike
        // one without apiKey or branchId.
        QTest::newRow("no code nor tenant") << without(u"terminalCode"_s) << true;
        QTest::newRow("empty store") << QJsonObject {} << false;
    }

    void readingRule()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(bool, paired);
        QCOMPARE(PairingRecord::fromJson(stored).has_value(), paired);
    }
};

QTEST_GUILESS_MAIN(TestPairing)
#include "test_pairing.moc"
