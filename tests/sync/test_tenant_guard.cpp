/*
 * Binds a till's local database to one tenant and checks the three outcomes of
 * prepararLaBaseParaElTenant: the database is kept, the change is refused with
 * NoSePuedeCambiarDeTenant, or the tables are emptied and the new tenant is stored. Each test
 * works on its own TempDatabase, filled through the helpers below, and looks at both the outcome
 * and the rows left behind. The stored tenant decides, or the one of the previous pairing if none
 * is stored. Unsent operations and unresolved emissions block a change.
 */
#include "repository_case.h"
#include "temp_database.h"

#include "data/settings_repository.h"
#include "db/migrations.h"
#include "platform/clock.h"
#include "sync/tenant_guard.h"

#include <QTest>

using namespace talmir;
using namespace talmir::sync;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Leaves a database paired with farmacia-vieja. The three settings part ways in a wipe:
// pos_sitef_agente stays, the tenant is replaced and iva_general_pct goes. Tests count these rows,
// so adding one here changes their expected numbers.
void fillOldTenant(db::Database& db, const Clock& clock)
{
    data::setLocalSetting(db, clock, CLAVE_TENANT_DE_LA_BASE, u"farmacia-vieja"_s);
    data::setLocalSetting(db, clock, u"pos_sitef_agente"_s, u"C:/SiTef/agente.exe"_s);
    data::setLocalSetting(db, clock, u"iva_general_pct"_s, u"16"_s);
    // The customer goes in before the prescription that names it, so the order also holds where
    // foreign keys are enforced.
    db.execute(u"INSERT INTO customers (id, full_name) VALUES ('c1', 'Ana')"_s);
    db.execute(u"INSERT INTO prescriptions (id, customer_id) VALUES ('r1', 'c1')"_s);
    db.execute(u"INSERT INTO local_branches (id, name, is_active, cached_at) VALUES ('b1', 'Centro', 1, 'x')"_s);
}

// Only the id and the status vary, because the guard's answer turns on the status: in_flight and
// pending block a change of tenant, done does not.
void addEmission(db::Database& db, const QString& id, const QString& status)
{
    db.execute(u"INSERT INTO pending_emissions (client_uuid, ticket_client_uuid, method_key, commands_json, status)"
               u" VALUES (?, 't', 'factura', '[]', ?)"_s,
        { id, status });
}

// Reads the first column of the first row, so the query must return at least one row. A plain
// COUNT(*) does, even over an empty table.
qint64 count(db::Database& db, const QString& sql)
{
    return db.select(sql).first().first().toLongLong();
}

// Tables of the database that hold rows, but for the migration bookkeeping.
QStringList tablesWithRows(db::Database& db)
{
    QStringList found;
    // SQLite keeps its own tables, such as sqlite_sequence, in the same catalogue; they are left
    // out by their name prefix.
    for (const auto& row :
        db.select(u"SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"_s)) {
        const auto name = row.value(u"name"_s).toString();
        if (name == QLatin1String(db::migrationsTableName))
            continue;
        if (count(db, u"SELECT COUNT(*) FROM \""_s + name + u'"') > 0)
            found.append(name);
    }
    return found;
}

} // namespace

class TestTenantGuard : public QObject
{
    Q_OBJECT

private slots:
    void firstPairingStoresTheTenant()
    {
        TempDatabase temp;
        ManualClock clock;
        // The three values are the tenant to pair with, the tenant of the previous pairing if
        // there was one, and an optional counter of unsent work. The name is trimmed and
        // lower-cased before it is stored.
        const auto result = prepararLaBaseParaElTenant(temp.db(), clock, { u"  Farmacia-Demo "_s, std::nullopt, {} });
        QVERIFY(!result.vaciada);
        QCOMPARE(leerTenantDeLaBase(temp.db()), u"farmacia-demo"_s);
    }

    // Tenants are compared in their normalized form, so " FARMACIA-VIEJA" is the stored
    // farmacia-vieja. The queued ticket, which would block a real change, has no say here.
    void sameTenantWrittenOtherwiseKeepsEverything()
    {
        TempDatabase temp;
        ManualClock clock;
        fillOldTenant(temp.db(), clock);
        queueTicket(temp.db(), u"v1"_s, u"t1"_s);
        const auto result = prepararLaBaseParaElTenant(temp.db(), clock, { u" FARMACIA-VIEJA"_s, std::nullopt, {} });
        QVERIFY(!result.vaciada);
        QCOMPARE(count(temp.db(), u"SELECT COUNT(*) FROM prescriptions"_s), 1);
        QCOMPARE(count(temp.db(), u"SELECT COUNT(*) FROM pending_tickets"_s), 1);
    }

    void pendingWorkRefusesTheChange()
    {
        TempDatabase temp;
        ManualClock clock;
        fillOldTenant(temp.db(), clock);
        for (const auto& id : { u"v1"_s, u"v2"_s, u"v3"_s })
            queueTicket(temp.db(), id, u"t1"_s);
        // One emission of each kind: the message below counts 1 fiscal document, because e2 is
        // already done, next to the 3 queued tickets.
        addEmission(temp.db(), u"e1"_s, u"in_flight"_s);
        addEmission(temp.db(), u"e2"_s, u"done"_s);

        try {
            prepararLaBaseParaElTenant(temp.db(), clock, { u"otra-farmacia"_s, std::nullopt, {} });
            QFAIL("the change went through");
        } catch (const NoSePuedeCambiarDeTenant& refusal) {
            QCOMPARE(refusal.message(),
                u"Este equipo tiene 3 operación(es) sin subir y 1 documento(s) fiscal(es) por resolver de la farmacia "
                u"con que estaba emparejado. Empareje de nuevo con esa farmacia, deje que suba todo y después "
                u"empareje con la otra."_s);
            QCOMPARE(refusal.code(), u"NoSePuedeCambiarDeTenant"_s);
        }
        // A refusal comes before anything is touched: the old tenant and its rows are still there.
        QCOMPARE(leerTenantDeLaBase(temp.db()), u"farmacia-vieja"_s);
        QCOMPARE(count(temp.db(), u"SELECT COUNT(*) FROM customers"_s), 1);
    }

    void refusalNamesOnlyWhatIsPending_data()
    {
        QTest::addColumn<int>("unsent");
        QTest::addColumn<int>("emissions");
        QTest::addColumn<QString>("start");
        QTest::newRow("operations only") << 2 << 0 << u"Este equipo tiene 2 operación(es) sin subir de la farmacia"_s;
        QTest::newRow("emissions only") << 0 << 1
                                        << u"Este equipo tiene 1 documento(s) fiscal(es) por resolver de la farmacia"_s;
        // An empty start stands for no refusal at all: the test compares has_value() with it.
        QTest::newRow("nothing") << 0 << 0 << QString();
    }

    void refusalNamesOnlyWhatIsPending()
    {
        QFETCH(int, unsent);
        QFETCH(int, emissions);
        QFETCH(QString, start);
        TempDatabase temp;
        // The emissions are counted from the database and so need rows, while the number of unsent
        // operations is handed in as an argument.
        for (int i = 0; i < emissions; ++i)
            addEmission(temp.db(), u"e%1"_s.arg(i), u"pending"_s);
        const auto refusal = motivoParaNoVaciar(temp.db(), unsent);
        QCOMPARE(refusal.has_value(), !start.isEmpty());
        if (refusal)
            QVERIFY2(refusal->startsWith(start), qPrintable(*refusal));
    }

    void anotherTenantWithNothingPendingEmptiesTheDatabase()
    {
        TempDatabase temp;
        ManualClock clock;
        fillOldTenant(temp.db(), clock);
        // Counted before the wipe and compared after it: losing these rows would make the schema
        // look as if no migration had run.
        const auto migrations = count(temp.db(), u"SELECT COUNT(*) FROM "_s + QLatin1String(db::migrationsTableName));

        const auto result = prepararLaBaseParaElTenant(temp.db(), clock, { u"otra-farmacia"_s, std::nullopt, {} });
        QVERIFY(result.vaciada);
        QCOMPARE(tablesWithRows(temp.db()), QStringList { u"app_settings"_s });
        const auto settings = temp.db().select(u"SELECT key, value FROM app_settings ORDER BY key"_s);
        // Ordered by key, the agent's path comes first and the tenant second. Two rows out of the
        // original three means that iva_general_pct was removed.
        QCOMPARE(settings.size(), 2);
        QCOMPARE(settings[0].value(u"key"_s).toString(), u"pos_sitef_agente"_s);
        QCOMPARE(settings[1].value(u"value"_s).toString(), u"otra-farmacia"_s);
        QCOMPARE(count(temp.db(), u"SELECT COUNT(*) FROM "_s + QLatin1String(db::migrationsTableName)), migrations);
    }

    void withoutStoredTenantThePreviousPairingDecides()
    {
        TempDatabase temp;
        ManualClock clock;
        // No tenant is stored here, so " Vieja " from the previous pairing is what differs from
        // nueva, and the queued ticket then blocks the change.
        queueTicket(temp.db(), u"v1"_s, u"t1"_s);
        QVERIFY_THROWS_EXCEPTION(
            NoSePuedeCambiarDeTenant, prepararLaBaseParaElTenant(temp.db(), clock, { u"nueva"_s, u" Vieja "_s, {} }));
        // The refusal does not write down the previous tenant either; the database stays without
        // one.
        QVERIFY(!leerTenantDeLaBase(temp.db()));

        // The counter the caller hands in is the one asked.
        temp.db().execute(u"DELETE FROM pending_tickets"_s);
        int asked = 0;
        const auto result = prepararLaBaseParaElTenant(temp.db(), clock, { u"nueva"_s, u"vieja"_s, [&asked] {
                                                                              ++asked;
                                                                              return qint64(0);
                                                                          } });
        QVERIFY(result.vaciada);
        QCOMPARE(asked, 1);
        QCOMPARE(leerTenantDeLaBase(temp.db()), u"nueva"_s);
    }

    void aWipeThatFailsChangesNothing()
    {
        TempDatabase temp;
        ManualClock clock;
        fillOldTenant(temp.db(), clock);
        // The trigger aborts the delete on local_branches, which stands in for a disk error in the
        // middle of the wipe.
        temp.execRaw(u"CREATE TRIGGER keep_branches BEFORE DELETE ON local_branches"
                     u" BEGIN SELECT RAISE(ABORT, 'disco dañado'); END;"_s);

        QVERIFY_THROWS_EXCEPTION(
            std::exception, prepararLaBaseParaElTenant(temp.db(), clock, { u"otra-farmacia"_s, std::nullopt, {} }));
        // Neither the tables emptied before the failure nor the tenant changed.
        QCOMPARE(leerTenantDeLaBase(temp.db()), u"farmacia-vieja"_s);
        QCOMPARE(count(temp.db(), u"SELECT COUNT(*) FROM prescriptions"_s), 1);
        QCOMPARE(count(temp.db(), u"SELECT COUNT(*) FROM customers"_s), 1);
        // All three settings are back, iva_general_pct among them, so the settings belong to the
        // same all-or-nothing step as the tables.
        QCOMPARE(count(temp.db(), u"SELECT COUNT(*) FROM app_settings"_s), 3);
    }

    void anotarTenantSiFalta()
    {
        TempDatabase temp;
        ManualClock clock;
        // The sync:: prefix is needed: this slot has the same name and would hide the function. A
        // blank tenant is ignored, the first real one is stored lower-cased, and a later one does
        // not replace it.
        sync::anotarTenantSiFalta(temp.db(), clock, u"   "_s);
        QVERIFY(!leerTenantDeLaBase(temp.db()));
        sync::anotarTenantSiFalta(temp.db(), clock, u"Primera"_s);
        sync::anotarTenantSiFalta(temp.db(), clock, u"segunda"_s);
        QCOMPARE(leerTenantDeLaBase(temp.db()), u"primera"_s);
    }
};

// The test needs an event loop but no GUI. The moc file is included because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestTenantGuard)
#include "test_tenant_guard.moc"
