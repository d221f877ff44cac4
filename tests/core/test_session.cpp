/*
 * Checks who may sign in at a till, when a stored session comes back after a restart, and what
 * ends it. Apart from restoreRule, the tests build a StationFixture with a simulated server,
 * storage, local database and clock, pair it, and then change what the session meets: the server,
 * an answer, a permission or the shift. login asks the server and falls back to the local copy of
 * cashiers when the server is down or fails with a 5xx status; checkUserSession then settles the
 * state the tests read. Restarts are played by a second Session over the same storage, client and
 * database.
 */
#include "station_fixture.h"

#include "data/cash_repository.h"
#include "sim/backend/bcrypt.h"
#include "station/terminal_context.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// What signInDecision changes between pairing and sign-in; Online changes nothing.
enum class Setup {
    Online,
    ServerDown,
    LoginFails500,
    ProfileFails503,
    ServerPasswordChanged, // the server no longer takes the password the local copy still holds
    AdminWithoutPermissions,
};

const auto mePath = u"/api/v1/auth/me"_s;

// Nothing means the call ended well; otherwise the text is what errorMessage makes of the
// exception, the one the tests compare.
std::optional<QString> failureOf(QCoro::Task<> call)
{
    try {
        await(std::move(call));
    } catch (const std::exception& error) {
        return errorMessage(error);
    }
    return std::nullopt;
}

// Puts just the two ids in storage; a restarted session needs the terminal's to find its shift.
void storeSelection(LocalStorage& storage, const QString& terminalId)
{
    TerminalSelection selection;
    selection.branch.id = u"b1"_s;
    selection.terminal.id = terminalId;
    writeStoredSelection(storage, selection);
}

// Writes the shift into the local database with the status as given, so tests can pass it in
// either case.
void storeShift(StationFixture& station, const QString& terminalId, const QString& status)
{
    data::LocalCashSession shift;
    shift.id = u"turno-1"_s;
    shift.terminalId = terminalId;
    shift.branchId = u"b1"_s;
    shift.status = status;
    shift.openedAt = u"2026-01-15T12:00:00Z"_s;
    data::upsertLocalCashSession(station.db(), station.clock, shift);
}

// Signs a cashier of the demo in with the demo's password.
void signIn(StationFixture& station, const QString& username = u"maria.gonzalez"_s)
{
    const QString user = username;
    const QString password = u"caja1234"_s;
    await(station.session.login(user, password));
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void signInDecision_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("localCopy");
        QTest::addColumn<QString>("message"); // empty: signed in
        QTest::addColumn<bool>("tokens"); // tokens stored afterwards

        const auto roleText = Session::roleCannotSellMessage;
        QTest::newRow("online cashier") << Setup::Online << u"maria.gonzalez"_s << u"caja1234"_s << true << QString()
                                        << true;
        // The local copy would still accept this password, but a refusal by a server that answers
        // is final.
        QTest::newRow("online refusal, local copy not tried")
            << Setup::ServerPasswordChanged << u"maria.gonzalez"_s << u"caja1234"_s << true
            << u"Credenciales inválidas"_s << false;
        // The password is right and the role is not, so the tokens of the accepted login must not
        // stay.
        QTest::newRow("online without pos.sell")
            << Setup::Online << u"almacen"_s << u"almacen1234"_s << true << roleText << false;
        // The administrador gets in with an empty permission list, where almacen above is refused
        // for lacking pos.sell.
        QTest::newRow("online administrador without permissions")
            << Setup::AdminWithoutPermissions << u"admin"_s << u"admin1234"_s << false << QString() << true;
        QTest::newRow("online inactive user")
            << Setup::Online << u"pedro.blanco"_s << u"caja1234"_s << true
            << u"Su usuario está desactivado: no puede entrar a la caja. Consulte con el administrador."_s << false;
        QTest::newRow("online branch not authorised") << Setup::Online << u"ana.medina"_s << u"caja1234"_s << true
                                                      << Session::branchNotAuthorisedMessage << false;
        // Blanks around the user name and its capitals make no difference to the lookup.
        QTest::newRow("offline cashier, capitals and blanks")
            << Setup::ServerDown << u" MARIA.GONZALEZ "_s << u"caja1234"_s << true << QString() << false;
        // The 4 is the number of cashiers signInDecision stores. A wrong password and an unknown
        // user give the same message, so the text does not tell which of the two was wrong.
        QTest::newRow("offline wrong password") << Setup::ServerDown << u"maria.gonzalez"_s << u"caja9999"_s << true
                                                << Session::unknownOfflineUserMessage(4) << false;
        QTest::newRow("offline unknown user") << Setup::ServerDown << u"nadie"_s << u"caja1234"_s << true
                                              << Session::unknownOfflineUserMessage(4) << false;
        QTest::newRow("offline without local copy") << Setup::ServerDown << u"maria.gonzalez"_s << u"caja1234"_s
                                                    << false << Session::noLocalCashiersMessage << false;
        QTest::newRow("offline without pos.sell")
            << Setup::ServerDown << u"almacen"_s << u"almacen1234"_s << true << roleText << false;
        QTest::newRow("offline branch not authorised") << Setup::ServerDown << u"ana.medina"_s << u"caja1234"_s << true
                                                       << Session::branchNotAuthorisedMessage << false;
        // A 500 is treated like no server: the local copy decides, and no token is stored.
        QTest::newRow("server error falls back")
            << Setup::LoginFails500 << u"jose.perez"_s << u"caja1234"_s << true << QString() << false;
        // The login itself succeeded here; its token is dropped when the profile fails, so the
        // session goes on as an offline one.
        QTest::newRow("failing profile falls back, no token kept")
            << Setup::ProfileFails503 << u"jose.perez"_s << u"caja1234"_s << true << QString() << false;
    }

    void signInDecision()
    {
        QFETCH(Setup, setup);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, localCopy);
        QFETCH(QString, message);
        QFETCH(bool, tokens);

        StationFixture station;
        station.pair(u"CAJA-01"_s);
        // Stored before the switch, so the local copy keeps the password and permissions from
        // before the setup changes them.
        if (localCopy)
            station.storeLocalCashiers({ u"maria.gonzalez"_s, u"jose.perez"_s, u"ana.medina"_s, u"almacen"_s });
        switch (setup) {
        case Setup::ServerDown:
            station.serverDown();
            break;
        case Setup::LoginFails500:
            station.server.http().injectFault("POST", u"/api/v1/auth/email/login"_s, sim::Fault::withStatus(500));
            break;
        case Setup::ProfileFails503:
            station.server.http().injectFault("GET", mePath, sim::Fault::withStatus(503));
            break;
        case Setup::ServerPasswordChanged:
            station.user(user).passwordHash = sim::bcryptHash(u"otra-clave"_s, 4);
            break;
        case Setup::AdminWithoutPermissions:
            station.user(user).permissions.clear();
            break;
        case Setup::Online:
            break;
        }

        QSignalSpy signedIn(&station.session, &Session::signedIn);
        const QString typed = user;
        const QString secret = password;
        // Success gives no message and compares as the empty text of the row.
        QCOMPARE(failureOf(station.session.login(typed, secret)).value_or(QString()), message);
        // Read before checkUserSession, so it shows what login itself kept.
        QCOMPARE(station.client.tokens().accessToken().has_value(), tokens);
        await(station.session.checkUserSession());
        if (message.isEmpty()) {
            QVERIFY(station.session.authenticated());
            QCOMPARE(station.session.user()->username(), user.trimmed().toLower());
            QCOMPARE(signedIn.count(), 1);
            QVERIFY(station.session.hasShiftAuth());
            QCOMPARE(readLastActivity(station.storage), double(station.clock.now().toMSecsSinceEpoch()));
        } else {
            QVERIFY(station.session.unauthenticated());
            QVERIFY(!station.session.hasShiftAuth());
        }
    }

    // Signing in offline as the same user keeps the online token; signing in as another must drop
    // it, or jose's requests would go out as maria's.
    void offlineSignInKeepsOnlyItsOwnUsersTokens()
    {
        StationFixture station;
        station.pair();
        station.storeLocalCashiers({ u"maria.gonzalez"_s, u"jose.perez"_s });
        const QString maria = u"maria.gonzalez"_s;
        const QString jose = u"jose.perez"_s;
        const QString password = u"caja1234"_s;
        await(station.session.login(maria, password));
        const auto token = station.client.tokens().accessToken();
        QVERIFY(token);

        station.serverDown();
        await(station.session.login(maria, password));
        QCOMPARE(station.client.tokens().accessToken(), token);

        // Both tokens and the client's bearer belong to maria, so all three must be gone once jose
        // is in.
        await(station.session.login(jose, password));
        QVERIFY(!station.client.tokens().accessToken());
        QVERIFY(!station.client.tokens().refreshToken());
        QVERIFY(!station.client.bearer());
        await(station.session.checkUserSession());
        QCOMPARE(station.session.user()->username(), jose);
    }

    // A closed shift stops the restore just when nobody has signed in since. An unknown shift does
    // not, so a till that cannot tell keeps its session.
    void restoreRule_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("shiftAuth");
        QTest::addColumn<LocalShiftState>("shift");
        QTest::addColumn<bool>("restore");
        QTest::newRow("nothing stored") << false << true << LocalShiftState::Open << false;
        QTest::newRow("open shift") << true << false << LocalShiftState::Open << true;
        QTest::newRow("closed shift, nobody since") << true << false << LocalShiftState::Closed << false;
        QTest::newRow("closed shift, signed in since") << true << true << LocalShiftState::Closed << true;
        QTest::newRow("shift unknown") << true << false << LocalShiftState::Unknown << true;
    }

    void restoreRule()
    {
        QFETCH(bool, stored);
        QFETCH(bool, shiftAuth);
        QFETCH(LocalShiftState, shift);
        QFETCH(bool, restore);
        QCOMPARE(Session::shouldRestoreSession(stored, shiftAuth, shift), restore);
    }

    void startAfterARestart_data()
    {
        QTest::addColumn<QString>("shift"); // the terminal's local shift; empty: no stored selection
        QTest::addColumn<bool>("restored");
        QTest::newRow("shift open") << u"OPEN"_s << true;
        QTest::newRow("shift closed") << u"closed"_s << false;
        // Without a selection the terminal's shift cannot be looked up; it counts as unknown and
        // the session is restored.
        QTest::newRow("no selection") << QString() << true;
    }

    void startAfterARestart()
    {
        QFETCH(QString, shift);
        QFETCH(bool, restored);

        StationFixture station;
        const auto& till = station.pair();
        signIn(station);
        // Sign-in has just set this mark. Left in place, a closed shift would be restored too, as
        // in the restoreRule row "closed shift, signed in since".
        station.session.clearShiftAuth(); // the shift was closed (or opened) since
        if (!shift.isEmpty()) {
            storeSelection(station.storage, till.id);
            storeShift(station, till.id, shift);
        }

        // A second session over the same storage, client and database sees what a restarted
        // program would find.
        Session restarted(SessionContext {
            station.storage, station.client, station.pairing, station.db(), station.clock, &station.notices });
        QVERIFY(restarted.loading());
        await(restarted.start());
        QVERIFY(!restarted.loading());
        QCOMPARE(restarted.authenticated(), restored);
        // A session that is not restored is also wiped: tokens and cached user go, so a later
        // start cannot bring it back.
        QCOMPARE(station.client.tokens().accessToken().has_value(), restored);
        QCOMPARE(restarted.getCachedUser().has_value(), restored);
    }

    void expiredTokenRestoresTheCachedUserWithoutTheServer()
    {
        StationFixture station;
        station.pair();
        signIn(station, u"jose.perez"_s);
        station.clock.advance(std::chrono::hours(1));
        // Drops the requests made by the sign-in, so the zero below counts the restart alone.
        station.server.http().clearJournal();

        Session restarted(SessionContext {
            station.storage, station.client, station.pairing, station.db(), station.clock, &station.notices });
        // The clock is an hour further on, yet start neither renews the token nor asks for the
        // profile; the cached user is enough.
        await(restarted.start());
        QVERIFY(restarted.authenticated());
        QCOMPARE(restarted.user()->displayName(), u"José Pérez"_s);
        QCOMPARE(station.server.http().journal().size(), 0);
    }

    void logoutWithoutServerEndsTheSessionHere()
    {
        StationFixture station;
        const auto& till = station.pair();
        signIn(station);
        await(station.session.checkUserSession());
        // Puts a selection in storage so that logout has one to remove.
        storeSelection(station.storage, till.id);
        QSignalSpy signedOut(&station.session, &Session::signedOut);

        station.serverDown();
        await(station.session.logout());
        QVERIFY(station.session.unauthenticated());
        QCOMPARE(signedOut.count(), 1);
        // The key is also the message of the check, so a failure names the one that stayed.
        for (const auto* key : { "pos-jwt-access-token", "pos-jwt-refresh-token", "pos-jwt-expires-at",
                 "pos-jwt-user-cache", "pos-shift-auth-at", "pos-terminal-selection" })
            QVERIFY2(!station.storage.getItem(QLatin1String(key)), key);
        // Unlike the keys above, the last activity stays after logout.
        QVERIFY(station.storage.getItem(QLatin1String(LAST_ACTIVITY_KEY)));
    }

    void sessionCheck()
    {
        StationFixture station;
        station.pair();
        signIn(station);
        await(station.session.checkUserSession());

        // No server: the cached user carries on, tokens stay.
        station.serverDown();
        await(station.session.checkUserSession());
        QVERIFY(station.session.authenticated());
        QVERIFY(station.client.tokens().accessToken());

        // The server no longer knows the session and the renewal cannot fix it: the session ends.
        station.server.http().setRefusingConnections(false);
        // The server answers again but has dropped the session, so this is a refusal and not a
        // missing answer; that difference decides whether the cached user stays.
        station.server.state().closeSession(*station.client.tokens().accessToken());
        await(station.session.checkUserSession());
        QVERIFY(station.session.unauthenticated());
        QVERIFY(!station.session.getCachedUser());
    }

    void profileThatIsNoUserChangesNothing_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::newRow("empty object") << QJsonValue(QJsonObject {});
        QTest::newRow("list") << QJsonValue(QJsonArray { QJsonObject { { u"id"_s, u"u-1"_s } } });
        QTest::newRow("text") << QJsonValue(u"ok"_s);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
        // A number is not taken for an id, even next to a user name.
        QTest::newRow("numeric id") << QJsonValue(QJsonObject { { u"id"_s, 7 }, { u"username"_s, u"x"_s } });
        QTest::newRow("no id") << QJsonValue(QJsonObject { { u"username"_s, u"maria.gonzalez"_s } });
    }

    // A 200 from the profile that is not a user: the session check keeps the cached user (as without a
    // server), and a sign-in fails without keeping any token.
    void profileThatIsNoUserChangesNothing()
    {
        QFETCH(QJsonValue, answer);
        StationFixture station;
        station.pair();
        signIn(station);
        const auto before = station.session.getCachedUser();
        // Without a cached user with an id, the comparisons below could pass on two empty values.
        QVERIFY(before && !before->id().isEmpty());

        // The fault also answers the profile request of the login further down.
        station.server.http().injectFault("GET", mePath, sim::Fault::withStatus(200, answer));
        await(station.session.checkUserSession());
        QVERIFY(station.session.authenticated());
        QCOMPARE(station.session.user()->id(), before->id());
        QCOMPARE(station.session.getCachedUser(), before);
        QVERIFY(station.client.tokens().accessToken());

        // Removes the token of the first sign-in, so a token found below could only come from the
        // failed one.
        await(station.session.logout());
        const QString user = u"maria.gonzalez"_s;
        const QString password = u"caja1234"_s;
        QCOMPARE(
            failureOf(station.session.login(user, password)).value_or(QString()), Session::unreadableProfileMessage);
        QVERIFY(!station.client.tokens().accessToken());
        QVERIFY(station.session.unauthenticated());
    }

    void revokedCashierIsSignedOutOutsideASale()
    {
        StationFixture station;
        station.pair();
        signIn(station);
        await(station.session.checkUserSession());
        const auto maria = station.session.user()->id();
        const auto jose = station.user(u"jose.perez"_s).id;

        station.session.alRefrescarCajeros({}); // an empty list revokes nobody
        // The list names the cashiers still allowed, so a user is revoked by being absent from it.
        station.session.alRefrescarCajeros({ maria, jose });
        QVERIFY(station.session.authenticated());

        // While a sale runs, the revocation just warns and waits; maria stays signed in until the
        // sale ends.
        station.session.marcarVentaEnCurso(true);
        station.session.alRefrescarCajeros({ jose });
        const auto warning = station.notices.find(QLatin1String(Session::revokedNoticeId));
        QVERIFY(warning);
        QCOMPARE(warning->text, REVOKED_DURING_SALE_MESSAGE);
        QCOMPARE(warning->kind, NoticeKind::Warning);
        // No duration: the warning stays up until the session removes it at sign-out.
        QVERIFY(!warning->duration);
        QVERIFY(station.session.authenticated());

        station.session.marcarVentaEnCurso(false);
        // The sign-out may run on after marcarVentaEnCurso returns, hence the wait.
        QTRY_VERIFY(station.session.unauthenticated());
        QVERIFY(!station.notices.find(QLatin1String(Session::revokedNoticeId)));
        QCOMPARE(station.storage.getItem(QLatin1String(Session::expiredReasonKey)), u"revocado"_s);
        // The mark must be cleared with the session, or it would strike the next cashier to sign
        // in.
        QVERIFY(!station.session.revocation().revocado());
    }

    void revokedCashierWhoLeftDuringASaleDoesNotSignOutTheNext()
    {
        StationFixture station;
        station.pair();
        signIn(station);
        await(station.session.checkUserSession());
        const auto jose = station.user(u"jose.perez"_s).id;

        station.session.marcarVentaEnCurso(true);
        station.session.alRefrescarCajeros({ jose });
        await(station.session.logout()); // the revoked cashier leaves before the sale ends
        // Ending the sale would carry out a waiting revocation. Logout must have cleared it, so
        // nothing happens here and no reason for an expired session is stored.
        station.session.marcarVentaEnCurso(false);
        QVERIFY(station.session.unauthenticated());

        signIn(station, u"jose.perez"_s);
        await(station.session.checkUserSession());
        QVERIFY(station.session.authenticated());
        QCOMPARE(station.session.user()->id(), jose);
        QVERIFY(!station.storage.getItem(QLatin1String(Session::expiredReasonKey)));
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "test_session.moc"
