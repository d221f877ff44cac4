/*
 * Tests how a paired station works out which branch and terminal it is, and how that selection is
 * kept current. Resolving uses the local tables when they hold the rows and otherwise asks the
 * server; it ends in a selection, also saved in storage, or in a problem to show. Afterwards
 * branch data is refreshed by two paths: from the local table after a new pull, and from the
 * server for the withholding flag. Most tests pair the station first, then prepare local or server
 * rows, and only then sign in.
 */
#include "station_fixture.h"

#include "data/branches_repository.h"
#include "station/terminal_context.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Adds a terminal context to the base station. Base members are built first and pulledAt is
// declared ahead of context, so all that the context is given already exists when its constructor
// runs.
struct ContextFixture : StationFixture
{
    // The last service is a callback that reads pulledAt on each call, so a test can imitate a new
    // pull just by assigning that field.
    ContextFixture()
        : context(TerminalContextServices { storage, db(), client, pairing, terminals, [this] { return pulledAt; } })
    { }

    // The tenant's branch and terminal rows as a pull leaves them.
    void mirror(const sim::DemoTerminal& till, bool terminalActive = true, bool branchActive = true)
    {
        // Starts from the server's branch and replaces only the active flag, so the name and
        // withholding flag match the server until a test changes one side.
        auto branch = data::branchFromServer(tenant().data.branch(till.branchId));
        branch.isActive = branchActive;
        data::upsertLocalBranches(db(), clock, { branch });
        data::upsertLocalTerminals(
            db(), clock, { data::LocalTerminal { till.id, till.branchId, till.code, till.name, terminalActive, {} } });
    }

    void setServerBranch(const QString& id, const QString& field, const QJsonValue& value)
    {
        auto& branches = tenant().data.branches;
        for (qsizetype i = 0; i < branches.size(); ++i) {
            auto branch = branches[i].toObject();
            if (branch.value(u"id"_s).toString() == id) {
                branch.insert(field, value);
                // toObject() returns a copy, so the changed branch has to be written back into the
                // array or the edit is lost. An id that isn't found changes nothing.
                branches[i] = branch;
            }
        }
    }

    void signInAndResolve()
    {
        // Signing in comes first, as resolving belongs to a signed-in session. Awaiting the retry
        // means the outcome is settled when this returns.
        context.setSignedIn(true);
        await(context.reintentar());
    }

    std::optional<QString> pulledAt;
    TerminalContext context;
};

} // namespace

class TestTerminalContext : public QObject
{
    Q_OBJECT

private slots:
    void storedSelection()
    {
        QTemporaryDir dir;
        LocalStorage storage(dir.filePath(u"ls.json"_s));
        TerminalSelection selection;
        selection.branch = { u"b1"_s, u"Centro"_s, u""_s, true, true };
        selection.terminal = { u"t1"_s, u"b1"_s, u"CAJA-01"_s, u"Caja 1"_s, true };
        writeStoredSelection(storage, selection);
        QCOMPARE(readStoredSelection(storage), selection);

        storage.setItem(QLatin1String(TERMINAL_SELECTION_KEY), u"{no es json"_s);
        // Broken JSON reads as no selection, but the item itself stays in storage until it is
        // cleared.
        QVERIFY(!readStoredSelection(storage));
        clearStoredSelection(storage);
        QVERIFY(!storage.getItem(QLatin1String(TERMINAL_SELECTION_KEY)));
    }

    void resolvedFromTheLocalMirror_data()
    {
        QTest::addColumn<bool>("terminalActive");
        QTest::addColumn<bool>("branchActive");
        QTest::addColumn<QString>("problem");
        QTest::newRow("both active") << true << true << QString();
        // With both switched off, the terminal's problem is the one reported, ahead of the
        // branch's.
        QTest::newRow("both inactive") << false << false << CAJA_DESACTIVADA.tipo;
        QTest::newRow("branch inactive") << true << false << SUCURSAL_DESACTIVADA.tipo;
    }

    void resolvedFromTheLocalMirror()
    {
        QFETCH(bool, terminalActive);
        QFETCH(bool, branchActive);
        QFETCH(QString, problem);
        ContextFixture station;
        const auto& till = station.pair(u"CAJA-01"_s);
        station.mirror(till, terminalActive, branchActive);
        // Empties the request log after pairing, so the count below covers only what follows.
        station.server.http().clearJournal();

        station.signInAndResolve();
        QCOMPARE(station.context.problema() ? station.context.problema()->tipo : QString(), problem);
        QCOMPARE(station.context.selection().has_value(), problem.isEmpty());
        // No request has been logged by the time resolving ends, so the outcome came from the
        // mirrored rows.
        QCOMPARE(station.server.http().journal().size(), 0);
        if (problem.isEmpty()) {
            const auto& selection = *station.context.selection();
            QCOMPARE(selection.terminal.code, u"CAJA-01"_s);
            QCOMPARE(selection.branch.name, u"Farmacia Santa Elena Centro"_s);
            QVERIFY(selection.branch.isWithholdingAgent);
            QCOMPARE(readStoredSelection(station.storage), selection);
        }
    }

    void resolvedFromTheServer()
    {
        ContextFixture station;
        const auto& till = station.pair(u"CAJA-03"_s);
        // mirror() was not called, so the branch and terminal have to come from the server.
        station.signInAndResolve();
        QVERIFY(!station.context.problema());
        const auto& selection = *station.context.selection();
        QCOMPARE(selection.terminal.id, till.id);
        QCOMPARE(selection.terminal.name, u"Caja 1 Los Mangos"_s);
        QCOMPARE(selection.branch.id, till.branchId);
        QCOMPARE(selection.branch.rif, u"J-41234567-8"_s);
        QVERIFY(!selection.branch.isWithholdingAgent);
    }

    void withoutLocalDataNorNetwork()
    {
        ContextFixture station;
        station.pair();
        station.serverDown();
        station.signInAndResolve();
        QVERIFY(!station.context.selection());
        const auto problem = station.context.problema();
        QVERIFY(problem);
        QCOMPARE(problem->tipo, u"sin-red"_s);
        // Only the opening and closing sentences are compared; the wording between them is free to
        // change.
        QVERIFY(problem->queHacer.startsWith(TerminalContext::missingLocalDataSentence));
        QVERIFY(problem->queHacer.endsWith(u"y pulse «Reintentar»."_s));
    }

    void storedSelectionOfATillSwitchedOffIsDropped()
    {
        ContextFixture station;
        // Taken as a non-const reference so that the till can be switched off later in the test.
        auto& till = station.pair(u"CAJA-01"_s);
        TerminalSelection stored;
        stored.branch = { till.branchId, u"Centro"_s, u""_s, true, false };
        stored.terminal = { till.id, till.branchId, till.code, till.name, true };
        writeStoredSelection(station.storage, stored);
        // The fixture's own context was built before this selection was stored. A new one is
        // needed to show that a saved selection is available right at construction, before any
        // sign-in.
        TerminalContext context(TerminalContextServices { station.storage, station.db(), station.client,
            station.pairing, station.terminals, [] { return std::optional<QString>(); } });
        QCOMPARE(context.selection(), stored);

        till.isActive = false;
        context.setSignedIn(true);
        await(context.reintentar());
        QVERIFY(!context.selection());
        QCOMPARE(context.problema(), CAJA_DESACTIVADA);
        // The saved copy must go too, or the next start would open with the disabled till again.
        QVERIFY(!readStoredSelection(station.storage));
    }

    void unreadablePairingLeavesTheStationUnresolved()
    {
        ContextFixture station;
        station.pair();
        // Set after pairing, so a pairing exists and only reading it fails.
        station.pairingFaults.failReads = true;
        station.signInAndResolve();
        QCOMPARE(station.context.problema(), CAJA_SIN_RESOLVER);
    }

    void aRunOfAnEndedSessionWritesNothing()
    {
        ContextFixture station;
        station.pair();
        station.context.setSignedIn(true);
        auto run = station.context.reintentar(); // waits for the server
        // The run is already under way when the session ends. Its late result must be dropped,
        // leaving neither a selection nor a problem behind.
        station.context.setSignedIn(false);
        await(std::move(run));
        QVERIFY(!station.context.selection());
        QVERIFY(!station.context.problema());
    }

    void branchDataFollowsThePulls()
    {
        ContextFixture station;
        const auto& till = station.pair();
        station.mirror(till);
        station.signInAndResolve();
        // Connected after resolving, so the single change counted below belongs to the refresh.
        QSignalSpy changes(&station.context, &TerminalContext::selectionChanged);

        // The pull moment goes from none to a value, and that difference is what makes the refresh
        // read the table again.
        station.pulledAt = u"2026-01-15 14:05:00"_s;
        station.db().execute(u"UPDATE local_branches SET name = 'Santa Elena Centro', is_withholding_agent = 0"_s);
        station.context.refreshBranchData();
        QCOMPARE(station.context.selection()->branch.name, u"Santa Elena Centro"_s);
        QVERIFY(!station.context.selection()->branch.isWithholdingAgent);
        QCOMPARE(readStoredSelection(station.storage)->branch.name, u"Santa Elena Centro"_s);
        QCOMPARE(changes.count(), 1);

        // Same pull moment: not read again.
        station.db().execute(u"UPDATE local_branches SET name = 'Otro nombre'"_s);
        // pulledAt has not moved, so the new name in the table is not picked up and the earlier
        // one stays.
        station.context.refreshBranchData();
        QCOMPARE(station.context.selection()->branch.name, u"Santa Elena Centro"_s);
    }

    void branchConditionFromTheServer()
    {
        ContextFixture station;
        const auto& till = station.pair();
        station.mirror(till);
        station.signInAndResolve();
        QVERIFY(station.context.selection()->branch.isWithholdingAgent);

        station.setServerBranch(till.branchId, u"isWithholdingAgent"_s, false);
        await(station.context.refreshBranchCondition());
        QVERIFY(!station.context.selection()->branch.isWithholdingAgent);
        // The answer is written to the local table as well as the selection, so a later read of
        // that table doesn't bring the old flag back.
        QVERIFY(!data::findLocalBranch(station.db(), till.branchId)->isWithholdingAgent);

        // Failures are silent.
        station.serverDown();
        await(station.context.refreshBranchCondition());
        // Losing the server must leave the current selection in place, not clear it.
        QVERIFY(station.context.selection());
    }

    void signingInAsksForTheBranchConditionAtOnce()
    {
        ContextFixture station;
        const auto& till = station.pair();
        station.mirror(till);
        QVERIFY(data::findLocalBranch(station.db(), till.branchId)->isWithholdingAgent);
        // Changed after mirror(), which copies the server's branch. The local row therefore still
        // says true, and only a request to the server can turn the flag off.
        station.setServerBranch(till.branchId, u"isWithholdingAgent"_s, false);

        station.signInAndResolve();
        QVERIFY(station.context.selection());
        // Well before the first 30 s period.
        QTRY_VERIFY(!station.context.selection()->branch.isWithholdingAgent);
        QVERIFY(!data::findLocalBranch(station.db(), till.branchId)->isWithholdingAgent);
    }
};

QTEST_GUILESS_MAIN(TestTerminalContext)
#include "test_terminal_context.moc"
