/*
 * Tests how the backend client builds its requests and what it does when one is refused, late or
 * unanswered. BackendFixture joins the client to a simulated server: a test places faults, makes
 * its calls, then reads the failure, the requests that arrived and the stored tokens or key. Two
 * recoveries run through the cases. A refused token leads to one renewal and one repeat of the
 * call; a refused terminal key leads to one probe, and to un-pairing if the probe is refused too.
 * A server that cannot be reached must cost neither the tokens nor the pairing.
 */
#include "backend_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Paths as the simulated server sees them, for placing faults and counting requests.
const auto mePath = u"/api/v1/auth/me"_s;
const auto refreshPath = u"/api/v1/auth/refresh"_s;
const auto terminalPath = u"/api/v1/terminals/me"_s;

// The body of a 401 that is about the terminal key. The tests send it where a probe is to follow;
// a 401 that says "Unauthorized" leads to a token renewal instead, so the two must not be mixed
// up.
QJsonObject keyMessage()
{
    return QJsonObject { { u"statusCode"_s, 401 }, { u"message"_s, u"Invalid terminal API key"_s } };
}

// Every message the program writes while a scope runs.
class LogCapture
{
public:
    // Empties the shared list first, so lines from an earlier capture do not count. While the
    // capture lives, messages go into the list and are not printed.
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& line) { s_lines.append(line); });
    }
    // Puts back the handler that was there before, so later tests print as usual.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines() { return s_lines; }

private:
    // Static because a Qt message handler is a plain function pointer: the lambda can capture
    // nothing and so cannot reach an object. Only one capture can therefore be in use at a time.
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

} // namespace

// Lets a Fault travel as a column of test data through QVariant. The macro has to stand outside
// any namespace and before the first use.
Q_DECLARE_METATYPE(talmir::sim::Fault)

class TestBackendClient : public QObject
{
    Q_OBJECT

private slots:
    // The client adds "api" behind exactly one slash and keeps a path that is already there:
    // "/pos/" becomes "/pos/api", neither "/pos//api" nor "/api".
    void baseAddress_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("api");
        QTest::newRow("bare") << u"https://api.talmir.example"_s << u"https://api.talmir.example/api"_s;
        QTest::newRow("trailing slash") << u"https://api.talmir.example/"_s << u"https://api.talmir.example/api"_s;
        QTest::newRow("under a path") << u"https://talmir.example/pos/"_s << u"https://talmir.example/pos/api"_s;
        QTest::newRow("loopback with port") << u"http://127.0.0.1:8787"_s << u"http://127.0.0.1:8787/api"_s;
    }

    void baseAddress()
    {
        QFETCH(QString, server);
        QFETCH(QString, api);
        // Declared first, so the folder is removed only after the storage that writes into it is
        // gone.
        QTemporaryDir dir;
        LocalStorage storage(dir.filePath(u"ls.json"_s));
        MemoryCredentials credentials;
        BackendClient client(QUrl(server), storage, credentials);
        QCOMPARE(client.apiUrl().toString(), api);
    }

    void requestCarriesCredentials()
    {
        BackendFixture fixture;
        fixture.pair();
        // The answer to the sign-in holds the token that the header is compared with below.
        const auto session = fixture.signIn(u"maria.gonzalez"_s, u"caja1234"_s);

        RequestOptions options;
        options.headers = { { "Idempotency-Key", "f2b7c1d0-0000-4000-8000-000000000001" } };
        options.query = { { u"limit"_s, u"20"_s } };
        await(fixture.client.get(endpoints.terminals.me, options));

        const auto sent = fixture.server.http().journal().last().request;
        // The raw target is compared, so the path, the prefix and the query are checked in one go.
        QCOMPARE(sent.target, QByteArray("/api/v1/terminals/me?limit=20"));
        QCOMPARE(sent.header("Authorization"), "Bearer " + session.value(u"token"_s).toString().toUtf8());
        QCOMPARE(sent.header("X-Terminal-Api-Key"), fixture.credentials.key->toUtf8());
        QCOMPARE(sent.header("x-tenant-subdomain"), QByteArray("farmacia-demo"));
        QCOMPARE(sent.header("Idempotency-Key"), QByteArray("f2b7c1d0-0000-4000-8000-000000000001"));

        // Headers the caller set stay as they are; without a bearer value the stored token is used.
        fixture.client.setBearerToken(std::nullopt);
        options.headers = { { "x-tenant-subdomain", "otra" } };
        options.query.clear();
        // What comes back does not matter here, only what was sent, so the failure is dropped.
        backendFailureOf(fixture.client.get(endpoints.terminals.me, options));
        const auto second = fixture.server.http().journal().last().request;
        QCOMPARE(second.header("x-tenant-subdomain"), QByteArray("otra"));
        QCOMPARE(second.header("Authorization"), "Bearer " + session.value(u"token"_s).toString().toUtf8());

        // An unpaired till with nobody signed in sends none of them.
        fixture.credentials.key.reset();
        fixture.credentials.tenant.reset();
        fixture.client.clearStoredTokens();
        backendFailureOf(fixture.client.get(endpoints.terminals.me));
        const auto bare = fixture.server.http().journal().last().request;
        QVERIFY(!sim::hasHeader(bare.headers, "Authorization"));
        QVERIFY(!sim::hasHeader(bare.headers, "X-Terminal-Api-Key"));
        QVERIFY(!sim::hasHeader(bare.headers, "x-tenant-subdomain"));
    }

    void parametersReachTheServerIntact()
    {
        BackendFixture fixture;
        RequestOptions options;
        // Chosen because these characters mean something in a query: a bare "&" would start a new
        // parameter, and a bare "+" is often read as a space, which would also spoil the offset in
        // the time.
        options.query = { { u"q"_s, u"a+b&c=d ñ"_s }, { u"from"_s, u"2026-01-15T10:00:00+00:00"_s } };
        backendFailureOf(fixture.client.get(endpoints.customers.byDocument(u"V"_s, u"12/34 5"_s), options));

        const auto sent = fixture.server.http().journal().last().request;
        // Without encoding, the slash in the number would split it into two path segments. On the
        // wire it is "12%2F34%205", and the server reads "12/34 5" back as one segment.
        QVERIFY(sent.rawPath.endsWith("/by-document/V/12%2F34%205"));
        QCOMPARE(sent.segments.last(), u"12/34 5"_s);
        QCOMPARE(sent.queryValue(u"q"_s), u"a+b&c=d ñ"_s);
        QCOMPARE(sent.queryValue(u"from"_s), u"2026-01-15T10:00:00+00:00"_s);

        // This endpoint brings a customerId parameter of its own. The caller's query has to join
        // it, not replace it, and the "&" inside the id must not cut it short.
        backendFailureOf(fixture.client.get(endpoints.accountsReceivable.balance(u"c&1"_s), options));
        const auto balance = fixture.server.http().journal().last().request;
        QCOMPARE(balance.queryValue(u"customerId"_s), u"c&1"_s);
        QCOMPARE(balance.queryValue(u"q"_s), u"a+b&c=d ñ"_s);
    }

    void timeOutIsOfflineAndRetryable()
    {
        auto settings = quickClientSettings();
        // The default is 100 ms and the answer takes 5 seconds, so the plain call below is sure to
        // time out.
        settings.timeout = std::chrono::milliseconds(100);
        BackendFixture fixture(quickSimulatorOptions(), settings);
        // Only the call that is meant to time out has the short default.
        RequestOptions patient;
        patient.timeout = std::chrono::milliseconds(3000);
        fixture.pair(u"CAJA-01"_s, patient);
        fixture.server.http().injectFault("GET", terminalPath, sim::Fault::delayed(std::chrono::seconds(5)));

        const auto failure = backendFailureOf(fixture.client.get(endpoints.terminals.me));
        QVERIFY(failure);
        QCOMPARE(failure->message(), OFFLINE_MESSAGE);
        // With no response there is no status to read, so it is this code that tells a slow
        // server.
        QCOMPARE(failure->code(), u"ECONNABORTED"_s);
        QVERIFY(!failure->response());
        QVERIFY(isServerSlow(*failure));
        QVERIFY(isRetryableBackendError(*failure));

        // A call may wait longer than the default.
        fixture.server.http().clearFaults();
        // 300 ms is more than the default of 100 and less than the patient 3000, so a 200 shows
        // that the call's own limit was used.
        fixture.server.http().injectFault("GET", terminalPath, sim::Fault::delayed(std::chrono::milliseconds(300)));
        QCOMPARE(await(fixture.client.get(endpoints.terminals.me, patient)).status, 200);
    }

    void simultaneous401sShareOneRenewal()
    {
        BackendFixture fixture;
        fixture.pair();
        fixture.signIn(u"jose.perez"_s, u"caja1234"_s);
        // The tokens expire at the server only. The client still holds and sends the old one,
        // which earns a genuine 401.
        fixture.server.state().expireAccessTokens();
        // The renewal answers late, so that all three refusals arrive while it is running.
        fixture.server.http().injectFault("POST", refreshPath, sim::Fault::delayed(std::chrono::milliseconds(600)));

        // All three are started before the first is awaited, so they are under way together.
        auto first = fixture.client.get(endpoints.auth.me);
        auto second = fixture.client.get(endpoints.auth.me);
        auto third = fixture.client.get(endpoints.auth.me);
        // A braced list of the calls themselves would copy them, so the loop runs over pointers
        // and moves each call into await once.
        for (auto* call : { &first, &second, &third })
            QCOMPARE(await(std::move(*call)).data.toObject().value(u"username"_s).toString(), u"jose.perez"_s);

        QCOMPARE(fixture.server.http().count("POST", refreshPath), 1);
        QCOMPARE(fixture.server.http().count("GET", mePath), 6); // three refused, three repeated
        const auto renewed = fixture.server.http().requests("GET", mePath).last().request.header("Authorization");
        // The repeat must carry the renewed token, and the stored token and the value in memory
        // must agree with it.
        QCOMPARE(renewed, "Bearer " + fixture.client.tokens().accessToken()->toUtf8());
        QCOMPARE(fixture.client.bearer(), u"Bearer "_s + *fixture.client.tokens().accessToken());
        QVERIFY(fixture.client.tokens().refreshToken());
        QVERIFY(fixture.client.tokens().expiresAt());
    }

    void refusedRenewalEndsTheSession()
    {
        BackendFixture fixture;
        fixture.signIn(u"jose.perez"_s, u"caja1234"_s);
        fixture.server.state().expireAccessTokens();
        // This fault has no count, so it lasts for the whole test. A 401 here is a verdict on the
        // refresh token, unlike the missing answers tested further down.
        fixture.server.http().injectFault(
            "POST", refreshPath, sim::Fault::withStatus(401, QJsonObject { { u"message"_s, u"Unauthorized"_s } }));

        const auto failure = backendFailureOf(fixture.client.get(endpoints.auth.me));
        QVERIFY(failure);
        QCOMPARE(getHttpStatus(*failure), 401);
        QCOMPARE(failure->request().path, endpoints.auth.me); // the caller's own first refusal
        QCOMPARE(failure->message(), u"Credenciales inválidas"_s);
        // Everything goes together, the stored values and the one in memory, so no later call is
        // sent with a token that is known to be dead.
        QVERIFY(!fixture.client.tokens().accessToken());
        QVERIFY(!fixture.client.tokens().refreshToken());
        QVERIFY(!fixture.client.tokens().expiresAt());
        QVERIFY(!fixture.client.bearer());
    }

    void repeatRefusedAgainIsNotRenewedTwice()
    {
        BackendFixture fixture;
        fixture.signIn(u"jose.perez"_s, u"caja1234"_s);
        // Two refusals cover the call and its repeat. The renewal between them is left to work, so
        // this is a case of a new token that is refused as well.
        fixture.server.http().injectFault(
            "GET", mePath, sim::Fault::withStatus(401, QJsonObject { { u"message"_s, u"Unauthorized"_s } }), 2);

        const auto failure = backendFailureOf(fixture.client.get(endpoints.auth.me));
        QVERIFY(failure);
        QCOMPARE(getHttpStatus(*failure), 401);
        QVERIFY(!failure->request().retried); // the first refusal, not the repeat's
        // One renewal and two attempts: a second refusal ends the matter instead of starting
        // another round. The tokens go too, although the renewal itself succeeded.
        QCOMPARE(fixture.server.http().count("POST", refreshPath), 1);
        QCOMPARE(fixture.server.http().count("GET", mePath), 2);
        QVERIFY(!fixture.client.tokens().accessToken());
        QVERIFY(!fixture.client.tokens().refreshToken());
    }

    // A renewal that finds no server, or a failing one, is no refusal: the tokens stay and the caller
    // keeps its work for later.
    void renewalWithoutServerKeepsTheTokens_data()
    {
        // Three ways of getting no verdict: the connection is cut, the answer is too late, or the
        // server says it cannot serve.
        QTest::addColumn<sim::Fault>("fault");
        QTest::newRow("connection cut") << sim::Fault::refuse();
        QTest::newRow("later than its time-out") << sim::Fault::delayed(std::chrono::seconds(5));
        QTest::newRow("503") << sim::Fault::withStatus(503);
    }

    void renewalWithoutServerKeepsTheTokens()
    {
        QFETCH(sim::Fault, fault);
        auto settings = quickClientSettings();
        // Far below the 5 seconds of the late row, so that row ends by time-out. The limit is for
        // the renewal alone; other calls keep theirs.
        settings.renewalTimeout = std::chrono::milliseconds(150);
        BackendFixture fixture(quickSimulatorOptions(), settings);
        fixture.signIn(u"jose.perez"_s, u"caja1234"_s);
        // Kept for comparison, since the very same refresh token must still be there afterwards.
        const auto refreshToken = fixture.client.tokens().refreshToken();
        fixture.server.state().expireAccessTokens();
        fixture.server.http().injectFault("POST", refreshPath, fault);

        const auto failure = backendFailureOf(fixture.client.get(endpoints.auth.me));
        QVERIFY(failure);
        // The first call was refused with 401, yet the caller is told something it can try again,
        // because nobody has judged the session.
        QVERIFY(isRetryableBackendError(*failure));
        // Both texts are allowed because the rows fail differently: two get no answer in time and
        // one gets a 503.
        QVERIFY(
            failure->message() == OFFLINE_MESSAGE || failure->message() == u"Servicio no disponible temporalmente"_s);
        QCOMPARE(fixture.client.tokens().refreshToken(), refreshToken);
        QVERIFY(fixture.client.tokens().accessToken());

        // When the server is back, the same tokens renew the session.
        fixture.server.http().clearFaults();
        // This call is refused once more, renewed with the kept refresh token and repeated, all
        // inside one await.
        QCOMPARE(await(fixture.client.get(endpoints.auth.me)).status, 200);
    }

    void repeatWithoutAnswerStaysRetryable()
    {
        BackendFixture fixture;
        fixture.signIn(u"jose.perez"_s, u"caja1234"_s);
        // Later rules are tried first: the first call is refused with 401, its repeat finds no server.
        fixture.server.http().injectFault("GET", mePath, sim::Fault::refuse(), 3);
        fixture.server.http().injectFault("GET", mePath, sim::Fault::withStatus(401), 1);

        // The caller gets the repeat's network error and not the first 401, so it can tell work to
        // be retried from a session that has ended.
        const auto failure = backendFailureOf(fixture.client.get(endpoints.auth.me));
        QVERIFY(failure);
        QVERIFY(isNetworkError(*failure));
        QCOMPARE(failure->message(), OFFLINE_MESSAGE);
        QCOMPARE(fixture.server.http().count("POST", refreshPath), 1);
        QVERIFY(fixture.client.tokens().accessToken()); // the renewed tokens stay
        QVERIFY(fixture.client.tokens().refreshToken());
    }

    void wrongPasswordNeverRenews()
    {
        BackendFixture fixture;
        fixture.pair();
        fixture.signIn(u"jose.perez"_s, u"caja1234"_s);

        // The till is paired and somebody is signed in, so both recoveries would be possible. A
        // 401 from the login speaks of the password just typed, and neither may start.
        const auto failure = backendFailureOf(fixture.client.post(
            endpoints.auth.login, QJsonObject { { u"email"_s, u"jose.perez"_s }, { u"password"_s, u"otra"_s } }));
        QVERIFY(failure);
        QCOMPARE(getHttpStatus(*failure), 401);
        QCOMPARE(failure->message(), u"Credenciales inválidas"_s);
        QCOMPARE(fixture.server.http().count("POST", refreshPath), 0);
        QCOMPARE(fixture.server.http().count("GET", terminalPath), 0); // no key probe either
        QCOMPARE(fixture.credentials.unpairCount, 0);
    }

    void rejectedKeyIsProbedOnceThenUnpairs()
    {
        // A probe that waits long enough for all three refusals to arrive while it runs.
        auto settings = quickClientSettings();
        settings.keyProbeDelay = std::chrono::milliseconds(600);
        BackendFixture fixture(quickSimulatorOptions(), settings);
        fixture.pair();
        fixture.signIn(u"jose.perez"_s, u"caja1234"_s);
        // Connected before the calls, so that it counts every un-pairing they cause.
        QSignalSpy unpaired(&fixture.client, &BackendClient::terminalUnpaired);
        // The back office paired this station again elsewhere: our key is gone.
        fixture.server.tenant().terminalByCode(u"CAJA-01"_s)->apiKey = u"tk_other"_s;

        // The three calls go to different paths, and each is refused because of the key they all
        // carry.
        auto first = fixture.client.get(endpoints.terminals.me);
        auto second = fixture.client.get(endpoints.auth.me);
        auto third = fixture.client.get(endpoints.terminals.lastProvisional);
        for (auto* call : { &first, &second, &third }) {
            const auto failure = backendFailureOf(std::move(*call));
            QVERIFY(failure);
            QCOMPARE(getHttpStatus(*failure), 401);
            QCOMPARE(failure->message(), u"Request failed with status code 401"_s); // left as it was
        }
        // Only the first call and the probe use this path, so the other two refusals must have
        // shared the running probe.
        QCOMPARE(fixture.server.http().count("GET", terminalPath), 2); // the call and one probe
        // One of the calls was to auth.me, but its 401 was about the key, which a new token would
        // not mend.
        QCOMPARE(fixture.server.http().count("POST", refreshPath), 0);
        // Three refusals, but the pairing is dropped once and announced once.
        QCOMPARE(fixture.credentials.unpairCount, 1);
        QCOMPARE(unpaired.size(), 1);
        QVERIFY(!fixture.credentials.key);
        QVERIFY(!fixture.client.tokens().accessToken()); // the probe's own 401 ends the tokens
    }

    void keyAcceptedOnProbeKeepsThePairing()
    {
        BackendFixture fixture;
        fixture.pair();
        QSignalSpy unpaired(&fixture.client, &BackendClient::terminalUnpaired);
        // The fault is used up by the call, so the probe reaches the server itself, where the key
        // is still good.
        fixture.server.http().injectFault("GET", terminalPath, sim::Fault::withStatus(401, keyMessage()), 1);

        const auto failure = backendFailureOf(fixture.client.get(endpoints.terminals.me));
        QVERIFY(failure);
        QCOMPARE(getHttpStatus(*failure), 401);
        // The call and the probe. A repeat of the call would make three, so the caller keeps its
        // 401 even though the key was accepted.
        QCOMPARE(fixture.server.http().count("GET", terminalPath), 2);
        QCOMPARE(fixture.credentials.unpairCount, 0);
        QCOMPARE(unpaired.size(), 0);
        QVERIFY(fixture.credentials.key);
    }

    void probeWithoutServerKeepsThePairing()
    {
        BackendFixture fixture;
        fixture.pair();
        // The rule added last is tried first: the call meets the 401, and the probe then finds the
        // connection cut. Without a second refusal the pairing stays.
        fixture.server.http().injectFault("GET", terminalPath, sim::Fault::refuse());
        fixture.server.http().injectFault("GET", terminalPath, sim::Fault::withStatus(401, keyMessage()), 1);

        QVERIFY(backendFailureOf(fixture.client.get(endpoints.terminals.me)));
        QCOMPARE(fixture.credentials.unpairCount, 0);
    }

    void deactivatedTillIsLeftAlone()
    {
        BackendFixture fixture;
        fixture.pair();
        fixture.signIn(u"jose.perez"_s, u"caja1234"_s);
        // The key is still right, but the server answers 401 with a text of its own, which is
        // neither a refused key nor a refused token.
        fixture.server.tenant().terminalByCode(u"CAJA-01"_s)->isActive = false;

        const auto failure = backendFailureOf(fixture.client.get(endpoints.terminals.me));
        QVERIFY(failure);
        QCOMPARE(getHttpStatus(*failure), 401);
        QCOMPARE(failure->message(), u"Request failed with status code 401"_s);
        // The server's explanation is found in the response data, while message() stays the
        // general one.
        QCOMPARE(failure->response()->data.toObject().value(u"message"_s).toString(),
            u"Esta caja está desactivada en el administrativo."_s);
        // One request and no renewal: the refusal starts neither recovery, so the tokens and the
        // pairing are still there if the till is activated again.
        QCOMPARE(fixture.server.http().count("GET", terminalPath), 1);
        QCOMPARE(fixture.server.http().count("POST", refreshPath), 0);
        QVERIFY(fixture.client.tokens().accessToken());
        QCOMPARE(fixture.credentials.unpairCount, 0);
    }

    void noSecretReachesTheLog()
    {
        // Set up before the fixture, so lines written while pairing and signing in are caught as
        // well.
        LogCapture capture;
        BackendFixture fixture;
        const auto& terminal = fixture.pair();
        const auto session = fixture.signIn(u"carlos.rodriguez"_s, u"super1234"_s);
        // The list takes its own copies now, because the key is replaced at the server further
        // down.
        const QStringList secrets { u"super1234"_s, terminal.apiKey, session.value(u"token"_s).toString(),
            session.value(u"refreshToken"_s).toString() };

        // The calls from here on use the credentials in different ways: a PIN in a body, a refresh
        // token in a renewal, and a key that is refused and probed.
        await(fixture.client.post(
            endpoints.authPin.verifyPin, QJsonObject { { u"userId"_s, u"x"_s }, { u"pin"_s, u"1234"_s } }));
        fixture.server.state().expireAccessTokens();
        await(fixture.client.get(endpoints.auth.me)); // renewal
        // This token exists only after the renewal, so it joins the others in the loop below.
        const auto renewed = *fixture.client.tokens().accessToken();
        fixture.server.tenant().terminalByCode(u"CAJA-01"_s)->apiKey = u"tk_other"_s;
        const auto failure = backendFailureOf(fixture.client.get(endpoints.terminals.me)); // probe and un-pairing
        QVERIFY(failure);

        for (const auto& secret : secrets + QStringList { renewed }) {
            // The error's own text is searched too, since a caller may well write it to a log.
            QVERIFY(!QString::fromUtf8(failure->what()).contains(secret));
            for (const auto& line : LogCapture::lines())
                QVERIFY2(!line.contains(secret), qPrintable(u"a log line carries a secret: "_s + line.left(40)));
        }
    }
};

// No widgets are used here, so a core application with its event loop is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestBackendClient)
#include "test_backend_client.moc"
