/*
 * Checks how a parked sale is left in the branch's tray on a simulated server, taken by another
 * till or returned to its own. Each Till has its own database, client, store and tray, so a sale
 * can pass from one to the other only through the shared backend. A sale goes from the store's
 * suspended list to the server with dejar, shows up elsewhere after refrescar, and is claimed with
 * tomar; recoverParkedSale then turns it into the current sale. The tests stand in for time and
 * failure by editing the server's rows and injecting faults.
 */
#include "backend_fixture.h"
#include "pos_fixtures.h"
#include "temp_database.h"

#include "core/notices.h"
#include "pos/branch_tray.h"
#include "pos/parked_at_till.h"
#include "pos/parked_sale.h"
#include "pos/pos_json.h"
#include "pos/pos_store.h"
#include "sim/backend/till_books.h"
#include "sync/connectivity.h"

#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// One till of the branch: its own pos.db, client, parked sales and tray.
struct Till
{
    // Pairs the till while constructing it: posts the terminal's pairing code, waits for the
    // answer and keeps the apiKey in it. The client is created with credentials still empty;
    // tenant and key are filled in here. The code must be one of the tenant's terminals, since the
    // result is used at once.
    Till(BackendFixture& backend, const QString& code, ManualClock& clock)
        : storage(backend.dir.filePath(code + u".json"_s))
        , client(backend.server.url(), storage, credentials, quickClientSettings())
        , connectivity(clock)
        , notices(clock)
    {
        credentials.tenant = backend.server.tenant().data.tenantSubdomain;
        auto* terminal = backend.server.tenant().terminalByCode(code);
        const auto answer
            = await(client.post(endpoints.terminals.pair, QJsonObject { { u"code"_s, terminal->pairingCode } }));
        credentials.key = answer.data.toObject().value(u"apiKey"_s).toString();
        // Set by hand, because the tray sends and asks nothing while the till counts as offline.
        connectivity.setConnectivityOnline();
        store = std::make_unique<PosStore>(PosStoreContext { clock, nullptr, &temp.db() },
            PosStoreOptions { terminal->branchId, terminal->id, u"Ana"_s });
        tray = std::make_unique<BranchTray>(BranchTrayContext { *store, client, temp.db(), clock, connectivity, notices,
            terminal->id, terminal->branchId, u"u-"_s + code, u"Ana "_s + code });
    }

    // Compares only the beginning, so a test can look for a notice whose ending varies, such as
    // the one starting with "Tiene ".
    bool noticed(const QString& start) const
    {
        for (const Notice& notice : notices.all()) {
            if (notice.text.startsWith(start))
                return true;
        }
        return false;
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. storage and credentials must exist before client, and tray goes first because it
    // was given references to the store, the database and the rest.
    TempDatabase temp;
    LocalStorage storage;
    MemoryCredentials credentials;
    BackendClient client;
    sync::Connectivity connectivity;
    Notices notices;
    std::unique_ptr<PosStore> store;
    std::unique_ptr<BranchTray> tray;
};

// Builds a sale of one line without payments. The identity uuid-a / P-1 in its context is the
// marker the tests follow: it has to be gone when another till recovers the sale and intact when
// its own till does.
ParkedSale parkedSale(const QString& id, const QString& ref, qint64 createdAt)
{
    ParkedSale sale;
    sale.id = id;
    sale.docRef = ref;
    sale.lines = { posLine(u"p-atamel"_s, 2, 2.5) };
    sale.createdAt = createdAt;
    // The identity this till gave it at a checkout that did not finish.
    sale.context = QJsonObject { { u"identidad"_s, toJson(SaleIdentity { u"uuid-a"_s, u"P-1"_s }) },
        { u"quotedPricing"_s, QJsonValue(QJsonValue::Null) } };
    return sale;
}

} // namespace

class TestBranchTray : public QObject
{
    Q_OBJECT

private slots:
    void saleTravelsBetweenTwoTillsOfTheBranch();
    void salesHoldingMoneyOrOfflineStayHere();
    void aSaleNobodyTookComesBackOnce();
};

void TestBranchTray::saleTravelsBetweenTwoTillsOfTheBranch()
{
    ManualClock clock;
    BackendFixture backend;
    Till a(backend, u"CAJA-01"_s, clock);
    Till b(backend, u"CAJA-02"_s, clock);
    const ParkedSale sale = parkedSale(u"s-1"_s, u"SRA CAMISA"_s, clock.now().toMSecsSinceEpoch());
    // The sale starts in the suspended list, so that the empty list below shows that leaving it
    // took it out.
    a.store->addSuspended(sale);

    // The spaces around the note are there on purpose: the other till has to read it trimmed.
    QVERIFY(await(a.tray->dejar(sale, u"  Paga con punto en la caja 2 "_s)));
    QVERIFY(a.store->state().suspendedTickets.isEmpty());
    QVERIFY(a.noticed(u"La venta SRA CAMISA quedó en espera para otra caja de esta sucursal."_s));

    // The second till learns of the sale only by asking the server.
    await(b.tray->refrescar());
    QCOMPARE(b.tray->enEspera().size(), 1);
    const TrayEntry entry = b.tray->enEspera().first();
    QCOMPARE(entry.referencia, u"SRA CAMISA"_s);
    QCOMPARE(entry.caja, u"Caja 1"_s);
    QCOMPARE(entry.nota, u"Paga con punto en la caja 2"_s);
    QVERIFY(!entry.deEstaCaja);

    // Empty when the sale could not be taken, so it is checked before being read.
    const auto taken = await(b.tray->tomar(entry.id));
    QVERIFY(taken);
    QCOMPARE(taken->ticket.lines.size(), 1);
    QCOMPARE(taken->ticket.docRef, u"SRA CAMISA"_s);
    QVERIFY(taken->ticket.payments.isEmpty());

    // Taken at another till: the cart comes without the other till's identity.
    RecoverDeps deps { *b.store, b.notices, {}, {} };
    // The ticket itself is passed because this till's store holds no suspended sale with that id.
    QVERIFY(await(recoverParkedSale(deps, taken->ticket.id, taken->ticket)));
    QCOMPARE(b.store->state().lines.size(), 1);
    QVERIFY(!b.store->state().saleIdentity);

    // A second take of the same sale is refused by the server.
    QVERIFY(!await(b.tray->tomar(entry.id)));
    QVERIFY(b.noticed(u"Otra caja ya tomó esa venta."_s));

    // If the leaving till still held it, the next poll drops it there.
    a.store->addSuspended(sale);
    await(a.tray->refrescar());
    QTRY_VERIFY(a.store->state().suspendedTickets.isEmpty());
}

void TestBranchTray::salesHoldingMoneyOrOfflineStayHere()
{
    ManualClock clock;
    BackendFixture backend;
    Till a(backend, u"CAJA-01"_s, clock);
    ParkedSale paid = parkedSale(u"s-2"_s, u"V-1"_s, clock.now().toMSecsSinceEpoch());
    paid.payments << payment(1, u"EFECTIVO_USD"_s, 5.0);
    a.store->addSuspended(paid);
    QVERIFY(!await(a.tray->dejar(paid, QString())));
    // Only the start is compared.
    QVERIFY(a.noticed(u"Tiene "_s));
    QCOMPARE(a.store->state().suspendedTickets.size(), 1);
    // Zero requests: the payment of 5.0 stops the sale inside the till, before the server hears of
    // it.
    QCOMPARE(backend.server.http().count("POST", u"/api/v1/control-de-caja/bandeja"_s), 0);

    // Offline: no poll, nothing listed, nothing sent.
    const ParkedSale plain = parkedSale(u"s-3"_s, u"V-2"_s, clock.now().toMSecsSinceEpoch());
    a.connectivity.setConnectivityOffline();
    QVERIFY(!await(a.tray->dejar(plain, QString())));
    QVERIFY(a.noticed(kTrayOfflineText));
    await(a.tray->refrescar());
    QVERIFY(a.tray->enEspera().isEmpty());
    // The count covers the whole test so far, so 0 shows that the offline refresh gave up before
    // asking.
    QCOMPARE(backend.server.http().count("GET", u"/api/v1/control-de-caja/bandeja"_s), 0);

    // A network failure while leaving keeps the sale here and marks the connection down.
    a.connectivity.setConnectivityOnline();
    // Now there are two suspended sales, the paid s-2 and this s-3, and both must survive the
    // failures that follow.
    a.store->addSuspended(plain);
    backend.server.http().injectFault("POST", u"/api/v1/control-de-caja/bandeja"_s, sim::Fault::refuse());
    QVERIFY(!await(a.tray->dejar(plain, QString())));
    QCOMPARE(a.store->state().suspendedTickets.size(), 2);
    // Nobody set it offline this time; the refused connection did.
    QVERIFY(!a.connectivity.isCurrentlyOnline());

    // An answer of the wrong shape changes nothing.
    backend.server.http().clearFaults();
    // Needed again after the failure above: a till marked offline would not send the GET and the
    // fault would never be reached.
    a.connectivity.setConnectivityOnline();
    // The status is a good 200 and only the type is wrong, text where a list belongs, so nothing
    // but the shape check can catch it.
    backend.server.http().injectFault("GET", u"/api/v1/control-de-caja/bandeja"_s,
        sim::Fault::withStatus(200, QJsonObject { { u"enEspera"_s, u"nada"_s } }));
    await(a.tray->refrescar());
    QVERIFY(a.tray->enEspera().isEmpty());
    QCOMPARE(a.store->state().suspendedTickets.size(), 2);
}

void TestBranchTray::aSaleNobodyTookComesBackOnce()
{
    ManualClock clock;
    BackendFixture backend;
    Till a(backend, u"CAJA-01"_s, clock);
    const ParkedSale sale = parkedSale(u"s-4"_s, u"V-3"_s, clock.now().toMSecsSinceEpoch());
    a.store->addSuspended(sale);
    QVERIFY(await(a.tray->dejar(sale, u"vuelve"_s)));
    // A reference to the server's live rows: edits made here are what the till reads next, and
    // what the till reports shows up here.
    auto& rows = sim::tillBooks(backend.server.tenant()).tray;
    QCOMPARE(rows.size(), 1);
    // Marks the row as returned directly, without having to run out any waiting time.
    rows.first().insert(u"returnedAt"_s, u"2026-01-15T23:00:00.000Z"_s);

    await(a.tray->refrescar());
    QTRY_COMPARE(a.store->state().suspendedTickets.size(), 1);
    const ParkedSale back = a.store->state().suspendedTickets.first();
    QVERIFY(cameBackFromTray(back));
    QVERIFY(a.noticed(u"Volvió a esta caja la venta V-3: ninguna otra caja la tomó."_s));
    // The till confirms to the server that it has the sale back, which may finish after the
    // refresh does.
    QTRY_VERIFY(rows.first().value(u"collected"_s).toBool());
    // Back at its own till it keeps its own identity.
    RecoverDeps deps { *a.store, a.notices, {}, {} };
    // The id is enough here because the sale is in this till's own suspended list.
    QVERIFY(await(recoverParkedSale(deps, back.id)));
    QCOMPARE(a.store->state().saleIdentity, std::optional(SaleIdentity { u"uuid-a"_s, u"P-1"_s }));
    // Recovery moved the sale out of the suspended list and into the cart. Clearing it leaves the
    // till with neither, so a sale found below could only come from the second return.
    a.store->clearSale();

    // Returned again (already seen): collected again, not added a second time.
    rows.first().insert(u"collected"_s, false);
    await(a.tray->refrescar());
    // Awaited before the list is checked, so that an empty list means the return was handled and
    // not that it was still pending.
    QTRY_VERIFY(rows.first().value(u"collected"_s).toBool());
    QVERIFY(a.store->state().suspendedTickets.isEmpty());
}

QTEST_MAIN(TestBranchTray)
#include "test_branch_tray.moc"
