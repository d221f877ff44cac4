/*
 * Checks the till's local copy of branches and terminals. JSON from the server is turned into
 * rows, and a pull replaces the stored list as a whole, so whatever is absent from it disappears
 * and a failure must restore the earlier list. Saving the till's own branch follows another path:
 * it updates one row and keeps images that did not come with it. Inactive rows stay findable by id
 * but are left out of the lists.
 */
#include "data/branches_repository.h"
#include "repository_case.h"

#include <QJsonDocument>
#include <QtTest>

using namespace talmir;
using namespace talmir::data;
using namespace Qt::StringLiterals;

namespace {

// Text that is not valid JSON does not fail here: Qt gives an empty object, so a typo in a test
// shows up as a branch with no data.
LocalBranch branchOf(const char* json)
{
    return branchFromServer(QJsonDocument::fromJson(json).object());
}

// Filled by position, so the values must follow the field order of `LocalTerminal`.
LocalTerminal terminal(const QString& id, const QString& branch, const QString& code, bool active = true)
{
    return { id, branch, code, {}, active, {} };
}

} // namespace

class TestBranchesRepository : public QObject, private test::RepositoryCase
{
    Q_OBJECT

private slots:
    void init() { startAfresh(); }

    void branchesPulledAndRemoved()
    {
        // s2 does not say whether it is active and counts as active; s3 says false. The input
        // order is s2, s1, yet the list must return s1 first.
        upsertLocalBranches(db(), clock,
            { branchOf(R"({"id": "s2", "name": "Farmacia Oeste", "rif": "J-1", "legalName": "Oeste C.A.",
                           "cityState": "Maracay, Aragua", "isWithholdingAgent": true})"),
                branchOf(R"({"id": "s1", "name": "Farmacia Centro", "logoBase64": "bG9nbw==", "isActive": true})"),
                branchOf(R"({"id": "s3", "name": "Cerrada", "isActive": false})") });
        const auto active = listLocalBranches(db());
        QCOMPARE(active.size(), 2);
        QCOMPARE(active.at(0).id, u"s1"_s);
        QCOMPARE(active.at(1).legalName, u"Oeste C.A."_s);
        QVERIFY(active.at(1).isWithholdingAgent);
        QVERIFY(active.at(1).logoBase64.isNull());
        // An inactive branch is hidden from the list but still stored.
        QVERIFY(findLocalBranch(db(), u"s3"_s));

        // s2 is missing from this second pull, and that alone removes it.
        upsertLocalBranches(db(), clock, { branchOf(R"({"id": "s1", "name": "Farmacia Centro"})") });
        QCOMPARE(findLocalBranch(db(), u"s2"_s), std::nullopt);

        // The withholding flag is set and then cleared, so a function that could only switch it on
        // would fail.
        guardarCondicionDeLaSucursal(db(), u"s1"_s, true);
        QVERIFY(findLocalBranch(db(), u"s1"_s)->isWithholdingAgent);
        guardarCondicionDeLaSucursal(db(), u"s1"_s, false);
        QVERIFY(!findLocalBranch(db(), u"s1"_s)->isWithholdingAgent);
    }

    // The branch fetched on its own comes without images: the logo and stamp of the last pull stay.
    void savingTheTillsBranchKeepsItsImages()
    {
        upsertLocalBranches(db(), clock,
            { branchOf(R"({"id": "s1", "name": "Centro", "logoBase64": "bG9nbw==", "stampBase64": "c2VsbG8="})") });
        guardarSucursalDeLaCaja(
            db(), clock, branchOf(R"({"id": "s1", "name": "Centro Nuevo", "rif": "J-2", "isWithholdingAgent": true})"));
        auto branch = findLocalBranch(db(), u"s1"_s);
        QCOMPARE(branch->name, u"Centro Nuevo"_s);
        QCOMPARE(branch->rif, u"J-2"_s);
        QVERIFY(branch->isWithholdingAgent);
        QCOMPARE(branch->logoBase64, u"bG9nbw=="_s);
        QCOMPARE(branch->stampBase64, u"c2VsbG8="_s);

        // No row exists for s9, so the save has to insert one. It is active by default and gets no
        // logo, not that of s1.
        guardarSucursalDeLaCaja(db(), clock, branchOf(R"({"id": "s9", "name": "Nueva"})"));
        branch = findLocalBranch(db(), u"s9"_s);
        QVERIFY(branch);
        QVERIFY(branch->isActive);
        QVERIFY(branch->logoBase64.isNull());
    }

    void terminalsByBranchAndCode()
    {
        // t4 is inactive, so three of the four are listed. They come sorted by code, although t3
        // was given first.
        upsertLocalTerminals(db(), clock,
            { terminal(u"t3"_s, u"s1"_s, u"C-03"_s), terminal(u"t1"_s, u"s1"_s, u"C-01"_s),
                terminal(u"t2"_s, u"s2"_s, u"C-02"_s), terminal(u"t4"_s, u"s1"_s, u"C-04"_s, false) });
        auto all = listLocalTerminals(db());
        QCOMPARE(all.size(), 3);
        QCOMPARE(all.first().code, u"C-01"_s);
        const auto ofBranch = listLocalTerminals(db(), u"s1"_s);
        QCOMPARE(ofBranch.size(), 2);
        QCOMPARE(ofBranch.last().id, u"t3"_s);
        QVERIFY(!findLocalTerminal(db(), u"t4"_s)->isActive);

        // A failed pull leaves the previous list.
        test::failInsertsInto(temp(), u"local_terminals"_s, u"id"_s, u"roto"_s);
        // t9 is valid and goes before the failing row. The count of three is therefore the old
        // list restored: t9 must not remain, nor the removal of t1, t2 and t3.
        QVERIFY_THROWS_EXCEPTION(db::DbError,
            upsertLocalTerminals(
                db(), clock, { terminal(u"t9"_s, u"s1"_s, u"C-09"_s), terminal(u"roto"_s, u"s1"_s, u"X"_s) }));
        QCOMPARE(listLocalTerminals(db()).size(), 3);

        // A JSON null becomes a null name, not the text "null", and a missing `isActive` means
        // active.
        const LocalTerminal fromServer = terminalFromServer(
            QJsonDocument::fromJson(R"({"id": "t5", "branchId": "s1", "code": "C-05", "name": null})").object());
        QCOMPARE(fromServer.code, u"C-05"_s);
        QVERIFY(fromServer.name.isNull());
        QVERIFY(fromServer.isActive);
        // This pull carries t5 alone, so t1 goes away; the null name must also survive being
        // stored and read.
        upsertLocalTerminals(db(), clock, { fromServer });
        QCOMPARE(findLocalTerminal(db(), u"t1"_s), std::nullopt);
        QVERIFY(findLocalTerminal(db(), u"t5"_s)->name.isNull());
    }

    void failedBranchPullKeepsTheBranches()
    {
        upsertLocalBranches(db(), clock, { branchOf(R"({"id": "s1", "name": "Centro"})") });
        // The failing pull does not contain s1, so its removal has to be undone along with the
        // insert.
        test::failInsertsInto(temp(), u"local_branches"_s, u"id"_s, u"roto"_s);
        QVERIFY_THROWS_EXCEPTION(
            db::DbError, upsertLocalBranches(db(), clock, { branchOf(R"({"id": "roto", "name": "X"})") }));
        QCOMPARE(listLocalBranches(db()).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBranchesRepository)
#include "test_branches_repository.moc"
