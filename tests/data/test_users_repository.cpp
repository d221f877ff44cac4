/*
 * Checks how the till signs cashiers in and authorises supervisor PINs without the server, from
 * hashes downloaded earlier, and how it journals those authorisations for upload. The two tables
 * of cases read a shared database that is filled once and must not be changed by a test; the
 * others start from their own empty one. Verification runs as a coroutine, so the tests wait for
 * each answer before comparing. Downloads replace the whole list, which is why a cashier or
 * supervisor missing from the latest one loses access.
 */
#include "data/users_repository.h"
#include "platform/bcrypt.h"
#include "repository_case.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <qcoro/qcorotask.h>

using namespace talmir;
using namespace talmir::data;
using namespace Qt::StringLiterals;

namespace {

// Hashes as the server sends them, one of each kind the till accepts.
const QString kHash2a135790 = u"$2a$04$21wIvCVGaRf905ftXQL1puZDTICh9C/CZox4IUntUdD3Lo4ZVIUmq"_s;
// The hash of the PIN 4821, shared by several cashiers and supervisors. The 04 in these hashes is
// the bcrypt cost, the lowest there is, which keeps the many comparisons quick.
const QString kHash2b4821 = u"$2b$04$O7bgpI/4i9njq8DgC1Z4KuFo3wzLhO9hSxTNxXNNk.NPZUc9saXAK"_s;
const QString kHash2yPassword = u"$2y$04$MzXNqAgFJF/soNg.4qSpw.zKS4bhiOZpilggEThNk7Rk6GWLeM.qe"_s; // Contraseña*2026

// Leaves the branches and the permissions unset, so a test can tell a list that was never sent
// from one that was.
LocalCashier cashier(const QString& id, const QString& email, const QString& username, const QString& hash)
{
    LocalCashier c;
    c.id = id;
    c.email = email;
    c.username = username;
    c.passwordHash = hash;
    c.fullName = u"Cajera "_s + id;
    c.role = u"cashier"_s;
    return c;
}

LocalSupervisor supervisor(const QString& id, const QString& hash, const QStringList& permissions)
{
    return { id, u"Supervisor "_s + id, hash, permissions };
}

} // namespace

class TestUsersRepository : public QObject, private test::RepositoryCase
{
    Q_OBJECT

private:
    // One database for the tables of cases, filled once.
    std::unique_ptr<test::TempDatabase> shared;

private slots:
    void initTestCase()
    {
        shared = std::make_unique<test::TempDatabase>();
        // Capitals in the e-mail and the user name, so the cases below prove that both are matched
        // without regard to case.
        auto ana = cashier(u"c1"_s, u"Ana@Farmacia.com"_s, u"Ana.P"_s, kHash2yPassword);
        ana.authorizedBranchIds = { u"suc-1"_s };
        ana.permissions = QStringList { u"pos.sell"_s };
        upsertLocalCashiers(shared->db(), clock,
            { ana, cashier(u"c2"_s, {}, u"luis"_s, kHash2b4821),
                cashier(u"c3"_s, u"rosa@farmacia.com"_s, u"rosa"_s, kHash2a135790) });
        // A row from before user names existed: an empty identifier must not reach it.
        shared->db().execute(
            u"INSERT INTO local_cashiers (id, email, password_hash, user_json) VALUES ('viejo', NULL, ?, '{}')"_s,
            { kHash2b4821 });
        // s1 and s2 share the PIN 4821, but only s2 may void. s3 has a PIN of its own and no
        // permissions. The cases below depend on this order and on these lists.
        upsertLocalSupervisors(shared->db(), clock,
            { supervisor(u"s1"_s, kHash2b4821, { u"pos.discount"_s }),
                supervisor(u"s2"_s, bcryptHash(u"4821"_s, 4, u"$2y$"_s), { u"pos.void"_s, u"pos.discount"_s }),
                supervisor(u"s3"_s, kHash2a135790, {}) });
    }

    void init() { startAfresh(); }

    void cashierSignsInOfflineByEmailOrUserName_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("cashierId");
        QTest::newRow("e-mail in capitals with blanks") << u"  Ana@Farmacia.COM "_s << u"Contraseña*2026"_s << u"c1"_s;
        QTest::newRow("user name") << u"ANA.P"_s << u"Contraseña*2026"_s << u"c1"_s;
        QTest::newRow("2b hash") << u"luis"_s << u"4821"_s << u"c2"_s;
        QTest::newRow("2a hash") << u"rosa@farmacia.com"_s << u"135790"_s << u"c3"_s;
        // Only the first letter differs: the identifier ignores case, but the password does not.
        QTest::newRow("wrong password") << u"ana.p"_s << u"contraseña*2026"_s << QString();
        QTest::newRow("unknown cashier") << u"pedro"_s << u"4821"_s << QString();
        // The password is the right one for two rows without an e-mail, so only the refusal of an
        // empty identifier keeps this from signing somebody in.
        QTest::newRow("empty identifier") << u"  "_s << u"4821"_s << QString();
    }

    void cashierSignsInOfflineByEmailOrUserName()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, password);
        QFETCH(QString, cashierId);
        // Runs the event loop until the coroutine is done, which is why the test needs the
        // application object made by the macro at the end.
        const auto result = QCoro::waitFor(verifyCashierLocally(shared->db(), identifier, password));
        if (cashierId.isEmpty()) {
            QCOMPARE(result, std::nullopt);
            return;
        }
        QVERIFY(result);
        QCOMPARE(result->cashierId, cashierId);
        QCOMPARE(result->user.value(u"id"_s).toString(), cashierId);
        if (cashierId == u"c1"_s) {
            QCOMPARE(result->user.value(u"permissions"_s).toArray(), QJsonArray { u"pos.sell"_s });
            QCOMPARE(result->user.value(u"authorizedBranchIds"_s).toArray(), QJsonArray { u"suc-1"_s });
        } else {
            // Permissions that were never set leave no key at all in the user record, whereas
            // missing branches show up as an empty list.
            QVERIFY(!result->user.contains(u"permissions"_s));
            QCOMPARE(result->user.value(u"authorizedBranchIds"_s).toArray(), QJsonArray());
        }
    }

    void cashierListFollowsTheServer()
    {
        upsertLocalCashiers(db(), clock,
            { cashier(u"c1"_s, u"ana@f.com"_s, u"ana"_s, kHash2b4821),
                cashier(u"c2"_s, u"luis@f.com"_s, u"luis"_s, kHash2b4821) });
        QCOMPARE(countLocalCashiers(db()), 2);
        const QString newHash = bcryptHash(u"nueva"_s, 4);
        // The second download brings only c1, with a new hash. c2 disappears, and the old password
        // of c1 stops working at once.
        upsertLocalCashiers(db(), clock, { cashier(u"c1"_s, u"ana@f.com"_s, u"ana"_s, newHash) });
        QCOMPARE(countLocalCashiers(db()), 1);
        QCOMPARE(QCoro::waitFor(verifyCashierLocally(db(), u"luis"_s, u"4821"_s)), std::nullopt);
        QCOMPARE(QCoro::waitFor(verifyCashierLocally(db(), u"ana"_s, u"4821"_s)), std::nullopt);
        QVERIFY(QCoro::waitFor(verifyCashierLocally(db(), u"ana"_s, u"nueva"_s)));

        // An unreadable user record signs nobody in.
        db().execute(u"UPDATE local_cashiers SET user_json = 'roto'"_s);
        QCOMPARE(QCoro::waitFor(verifyCashierLocally(db(), u"ana"_s, u"nueva"_s)), std::nullopt);

        // The permission that is not text is dropped, and a missing list of branches is read as
        // empty.
        const auto fromServer = cashierFromServer(QJsonDocument::fromJson(
            R"({"id": "c9", "email": "X@Y.com", "username": "Xy", "passwordHash": "h", "fullName": "X Y",
                "role": "cashier", "permissions": ["a", 1, "b"]})")
                                                      .object());
        QCOMPARE(fromServer.permissions, (QStringList { u"a"_s, u"b"_s }));
        QVERIFY(fromServer.authorizedBranchIds.isEmpty());
        QCOMPARE(fromServer.role, u"cashier"_s);

        // The role as the server sends it today: an object whose name is kept, so an administrator
        // still signs in offline.
        const auto admin = cashierFromServer(QJsonObject { { u"id"_s, u"c10"_s },
            { u"role"_s, QJsonObject { { u"id"_s, u"r1"_s }, { u"name"_s, u"administrador"_s } } } });
        QCOMPARE(admin.role, u"administrador"_s);
    }

    void supervisorPin_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("permission");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("insufficient");
        // A match on the PIN is not enough to stop the search: s1 matches first but may not void,
        // so it goes on to s2.
        QTest::newRow("second holds the permission") << u"4821"_s << u"pos.void"_s << true << u"s2"_s << false;
        QTest::newRow("no permission asked: first match") << u"4821"_s << QString() << true << u"s1"_s << false;
        // The PIN is right but the permission is missing. The answer is not valid, yet it names
        // s3, so this can be told apart from a wrong PIN.
        QTest::newRow("only match lacks it") << u"135790"_s << u"pos.void"_s << false << u"s3"_s << true;
        QTest::newRow("wrong pin") << u"0000"_s << u"pos.void"_s << false << QString() << false;
        // PINs have 4 to 6 digits; this case and the next fall just outside, at three and seven.
        QTest::newRow("three digits") << u"482"_s << QString() << false << QString() << false;
        QTest::newRow("seven digits") << u"4821000"_s << QString() << false << QString() << false;
        QTest::newRow("a letter") << u"48a1"_s << QString() << false << QString() << false;
        // These characters spell 4821 in another script. They are digits for Unicode, but only 0
        // to 9 are accepted.
        QTest::newRow("arabic-indic digits")
            << u"\u0664\u0668\u0662\u0661"_s << QString() << false << QString() << false;
    }

    void supervisorPin()
    {
        QFETCH(QString, pin);
        QFETCH(QString, permission);
        QFETCH(bool, valid);
        QFETCH(QString, userId);
        QFETCH(bool, insufficient);
        const SupervisorAuthorization result = QCoro::waitFor(verifyPinLocally(shared->db(), pin, permission));
        QCOMPARE(result.valid, valid);
        QCOMPARE(result.userId, userId);
        QCOMPARE(result.insufficientPermission, insufficient);
        if (valid) {
            QCOMPARE(result.fullName, u"Supervisor "_s + userId);
            QVERIFY(result.permissions.contains(u"pos.discount"_s));
        }
        // A refused answer carries no permissions that a caller could act on.
        if (insufficient)
            QVERIFY(result.permissions.isEmpty());
    }

    void pinWithALineBreakIsRefusedWithoutComparing()
    {
        // Even a hash made of that very text never gets compared: the PIN is not 4 to 6 digits.
        upsertLocalSupervisors(db(), clock, { supervisor(u"s1"_s, bcryptHash(u"4821\n"_s, 4), { u"pos.void"_s }) });
        QVERIFY(!QCoro::waitFor(verifyPinLocally(db(), u"4821\n"_s, u"pos.void"_s)).valid);
        QVERIFY(!QCoro::waitFor(verifyPinLocally(db(), u"4821\n"_s, QString())).valid);
    }

    void supervisorsAreReplacedWhole()
    {
        upsertLocalSupervisors(db(), clock, { supervisor(u"s1"_s, kHash2b4821, { u"pos.void"_s }) });
        // A row of before the permission lists: it authorises nothing until the next download.
        db().execute(u"INSERT INTO local_supervisors (id, full_name, pin_hash) VALUES ('viejo', 'Viejo', ?)"_s,
            { kHash2a135790 });
        // The permissions of this row are not JSON. Like the row without a list, it recognises the
        // PIN but grants nothing.
        db().execute(u"INSERT INTO local_supervisors (id, full_name, pin_hash, permissions_json)"
                     " VALUES ('roto', 'Roto', ?, 'no es json')"_s,
            { bcryptHash(u"5555"_s, 4) });
        QCOMPARE(countLocalSupervisors(db()), 3);
        QVERIFY(QCoro::waitFor(verifyPinLocally(db(), u"135790"_s, u"pos.void"_s)).insufficientPermission);
        QVERIFY(QCoro::waitFor(verifyPinLocally(db(), u"5555"_s, u"pos.void"_s)).insufficientPermission);

        // Makes the insert of s9 fail, after the old rows were to be replaced and s8 comes before
        // it in the list.
        test::failInsertsInto(temp(), u"local_supervisors"_s, u"id"_s, u"s9"_s);
        QVERIFY_THROWS_EXCEPTION(db::DbError,
            upsertLocalSupervisors(db(), clock, { supervisor(u"s8"_s, kHash2b4821, {}), supervisor(u"s9"_s, {}, {}) }));
        // The replacement is all or nothing: after the failure the three earlier rows are there
        // and s8 is not, so a broken download cannot leave the till without supervisors.
        QCOMPARE(countLocalSupervisors(db()), 3);
        upsertLocalSupervisors(db(), clock, { supervisor(u"s8"_s, kHash2b4821, {}) });
        QCOMPARE(countLocalSupervisors(db()), 1);
        // No permissions are stored as an empty list and not as null, which keeps this row
        // distinct from those written before the lists existed.
        QCOMPARE(db().select(u"SELECT permissions_json FROM local_supervisors"_s).first().value(u"permissions_json"_s),
            QVariant(u"[]"_s));
    }

    void authorizationsAreJournalledAndUploaded()
    {
        // The fields are the permission, the reason, who authorised it and the cashier. This
        // reason is too long and is cut to 500 characters.
        QVERIFY(anotarAutorizacion(db(), clock, { u"pos.void"_s, QString(700, u'r'), u"sup-1"_s, u"caj-1"_s }));
        clock.advance(std::chrono::minutes(1));
        QVERIFY(anotarAutorizacion(db(), clock, { {}, u"descuento"_s, {}, u"caj-1"_s }));
        clock.advance(std::chrono::minutes(1));
        QVERIFY(anotarAutorizacion(db(), clock, { u"pos.return"_s, u"devolución"_s, u"sup-2"_s, u"caj-2"_s }));

        auto rows = autorizacionesPorSubir(db(), clock);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).reason.size(), 500);
        QCOMPARE(rows.at(0).occurredAt, u"2026-01-15 14:00:00"_s);
        // An empty permission or supervisor is stored as null and comes back as null, so it can be
        // told apart from a real value.
        QVERIFY(rows.at(1).permission.isNull());
        QVERIFY(rows.at(1).authorizedBy.isNull());
        // 36 characters is a UUID with its hyphens and without braces: 32 digits and 4 hyphens.
        QCOMPARE(rows.at(0).id.size(), 36);

        // The clock is at 14:02:00, so this refusal is just over an hour old and due for the retry
        // round.
        db().execute(u"UPDATE local_authorizations SET sync_error = 'no', sync_error_at = '2026-01-15 13:00:00'"
                     " WHERE id = ?"_s,
            { rows.at(2).id });
        marcarAutorizacionesSubidas(db(), clock, { rows.at(0).id });
        // One row was sent and another refused, so the normal round is left with the second. The
        // retry round brings only the refused one: the two rounds do not overlap.
        rows = autorizacionesPorSubir(db(), clock);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().reason, u"descuento"_s);
        const auto retry = autorizacionesPorSubir(db(), clock, 200, true);
        QCOMPARE(retry.size(), 1);
        QCOMPARE(retry.first().reason, u"devolución"_s);
    }

    // The authorised operation goes on, but a lost journal row is logged and answered, never silent.
    void failedJournalWriteIsReported()
    {
        db();
        test::failInsertsInto(temp(), u"local_authorizations"_s, u"reason"_s, u"anular venta"_s, u"disco lleno"_s);
        // Swallows the expected warning, and fails the test if it never appears. The pattern
        // checks that the message names the permission and the cause of the failure.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                u"^No se pudo anotar la autorización con PIN .* \\(permiso pos\\.void \\): disco lleno$"_s));
        // The failure comes back as false and not as an exception, so the caller can carry on with
        // the operation.
        QVERIFY(!anotarAutorizacion(db(), clock, { u"pos.void"_s, u"anular venta"_s, u"sup-1"_s, u"caj-1"_s }));
        QVERIFY(autorizacionesPorSubir(db(), clock).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUsersRepository)
#include "test_users_repository.moc"
