/*
 * Runs real client calls against a simulated backend and checks what the caller gets when the
 * exchange goes wrong. Each test builds its own fixture, injects a fault on a route, makes the
 * call and examines the failure that comes back. The first table covers the classification and
 * then proves the client recovers; the second checks the limit on the message length. The last
 * test follows one idempotency key through a lost answer, a replay and a request without the key.
 * Faults are injected before the call they are meant for.
 */
#include "backend_fixture.h"

#include "core/backend_messages.h"

#include <QTest>

#include <functional>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

using Script = std::function<void(sim::BackendSimulator&)>;
// Needed for a table column that holds a callable; each row brings its own way of upsetting the
// server.
Q_DECLARE_METATYPE(Script)

// Every fault the simulator can inject, seen through the client: each lands in the class that
// decides whether the till keeps the work for later or shows a refusal.
class TestBackendFaults : public QObject
{
    Q_OBJECT

private slots:
    void classes_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("slow");
        QTest::addColumn<bool>("unavailable");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        // Copied into the row lambdas, because they run in classes() after this function has
        // returned.
        const auto me = u"/api/v1/terminals/me"_s;
        const auto offline = OFFLINE_MESSAGE;
        QTest::newRow("connection cut on the route")
            << Script([=](auto& s) { s.http().injectFault("GET", me, sim::Fault::refuse()); }) << u"ERR_NETWORK"_s
            << true << false << false << true << 0 << offline;
        QTest::newRow("server not listening") << Script([](auto& s) { s.http().setRefusingConnections(true); })
                                              << u"ERR_NETWORK"_s << true << false << false << true << 0 << offline;
        // The five-second delay is set against the 150 ms time-out that classes() gives this row.
        // It is the only row expected to be slow.
        QTest::newRow("answer later than the time-out")
            << Script([=](auto& s) { s.http().injectFault("GET", me, sim::Fault::delayed(std::chrono::seconds(5))); })
            << u"ECONNABORTED"_s << true << true << false << true << 0 << offline;
        // The last argument becomes the Retry-After header, which classes() reads back as "30".
        // The body has no message, so the text must come from the status.
        QTest::newRow("503 with Retry-After") << Script([=](auto& s) {
            s.http().injectFault("GET", me, sim::Fault::withStatus(503, QJsonObject { { u"statusCode"_s, 503 } }, 30));
        }) << u"ERR_BAD_RESPONSE"_s << false << false
                                              << true << true << 503 << u"Servicio no disponible temporalmente"_s;
        QTest::newRow("502 without a body")
            << Script([=](auto& s) { s.http().injectFault("GET", me, sim::Fault::withStatus(502)); })
            << u"ERR_BAD_RESPONSE"_s << false << false << true << true << 502 << u"Algo salió mal"_s;
        // The server's English phrase is generic and gives way to the client's own text, whereas
        // the specific sentence in the 409 row is passed on unchanged.
        QTest::newRow("500") << Script([=](auto& s) {
            s.http().injectFault(
                "GET", me, sim::Fault::withStatus(500, QJsonObject { { u"message"_s, u"Internal server error"_s } }));
        }) << u"ERR_BAD_RESPONSE"_s
                             << false << false << false << true << 500
                             << u"Error del servidor. Intente de nuevo más tarde."_s;
        QTest::newRow("409 refusal") << Script([=](auto& s) {
            s.http().injectFault("GET", me,
                sim::Fault::withStatus(
                    409, QJsonObject { { u"message"_s, u"La caja ya tiene una jornada abierta"_s } }));
        }) << u"ERR_BAD_REQUEST"_s << false
                                     << false << false << false << 409 << u"La caja ya tiene una jornada abierta"_s;
        // The server has done the work, but the client sees the same as in the first row: no
        // answer, status 0, retryable. Nothing in the error tells the two apart, which is why a
        // repeat needs an idempotency key.
        QTest::newRow("handled, then the connection cut")
            << Script([=](auto& s) { s.http().injectFault("GET", me, sim::Fault::storeThenDrop()); })
            << u"ERR_NETWORK"_s << true << false << false << true << 0 << offline;
    }

    void classes()
    {
        QFETCH(Script, script);
        QFETCH(QString, code);
        QFETCH(bool, network);
        QFETCH(bool, slow);
        QFETCH(bool, unavailable);
        QFETCH(bool, retryable);
        QFETCH(int, status);
        QFETCH(QString, message);

        BackendFixture fixture;
        // Pairing comes before the script, so the fault strikes the call under test and not the
        // setup.
        fixture.pair();
        script(fixture.server);

        // Short only for the answer that comes too late; an answer that comes gets the client's own wait.
        RequestOptions options;
        // The expected code doubles as the mark of the delayed row. Applying 150 ms to all rows
        // could turn a merely sluggish answer into a time-out and change its class.
        if (code == u"ECONNABORTED"_s)
            options.timeout = std::chrono::milliseconds(150);
        const auto failure = backendFailureOf(fixture.client.get(endpoints.terminals.me, options));
        // Must precede the dereferences below; QVERIFY leaves the function when the call did not
        // fail.
        QVERIFY(failure);
        QCOMPARE(failure->code(), code);
        QCOMPARE(isNetworkError(*failure), network);
        QCOMPARE(isServerSlow(*failure), slow);
        QCOMPARE(isServerUnavailable(*failure), unavailable);
        QCOMPARE(isServerTardando(*failure), slow || unavailable);
        QCOMPARE(isRetryableBackendError(*failure), retryable);
        QCOMPARE(getHttpStatus(*failure).value_or(0), status);
        QCOMPARE(failure->message(), message);
        // The header has to survive into the error's response, so that a caller can learn how long
        // to wait.
        if (status == 503)
            QCOMPARE(failure->response()->header("Retry-After"), QByteArray("30"));
        // None of these failures may cost the till its pairing, not even the 409 refusal.
        QCOMPARE(fixture.credentials.unpairCount, 0);

        // Once the fault is gone the same call goes through.
        fixture.server.http().clearFaults();
        // Refusing connections is a switch apart from the injected faults. Both are reset for
        // every row, whichever one its script used.
        fixture.server.http().setRefusingConnections(false);
        QCOMPARE(await(fixture.client.get(endpoints.terminals.me)).status, 200);
    }

    void hugeRefusalsGiveABoundedText_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("opening");
        QJsonObject fields;
        // Five padded digits make the sorted key order match the numeric one: campo00002 comes
        // before campo00010. The message therefore opens with fields 0 and 1.
        for (int i = 0; i < 20'000; ++i)
            fields.insert(u"campo%1"_s.arg(i, 5, 10, QLatin1Char('0')), u"El campo %1 no es válido"_s.arg(i));
        QTest::newRow("20,000 field errors")
            << QJsonObject { { u"errors"_s, fields } } << u"El campo 0 no es válido \u2022 El campo 1 no es válido"_s;
        // 1 << 20 is 1,048,576 letters after a 13-character opening, so a single long text is
        // tested as well as a join of many short ones.
        QTest::newRow("a message of a megabyte")
            << QJsonObject { { u"message"_s, u"Lote vencido "_s + QString(1 << 20, u'x') } } << u"Lote vencido x"_s;
    }

    // A refusal is shown and stored: its text is cut, however much the server wrote.
    void hugeRefusalsGiveABoundedText()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QString, opening);
        BackendFixture fixture;
        fixture.pair();
        fixture.server.http().injectFault("GET", u"/api/v1/terminals/me"_s, sim::Fault::withStatus(422, body));
        const auto failure = backendFailureOf(fixture.client.get(endpoints.terminals.me));
        QVERIFY(failure);
        // The failure note is limited to 80 characters to keep the log readable.
        QVERIFY2(failure->message().startsWith(opening), qPrintable(failure->message().left(80)));
        // The size must equal the limit exactly, so the ellipsis checked next is counted within it
        // and not added on top.
        QCOMPARE(failure->message().size(), kBackendMessageLimit);
        QVERIFY(failure->message().endsWith(u'\u2026'));
    }

    // A request the server handled but never answered is sent again with its key, and the server
    // answers what it answered the first time instead of doing the work twice.
    void storedThenDroppedIsAnsweredOnRetry()
    {
        sim::SimulatorOptions options = quickSimulatorOptions();
        BackendFixture fixture(options);
        // The fixture is not paired first, because pairing is the request under test. The pointer
        // reads the server's own record, which shows what happened there even when the client gets
        // no answer.
        auto* terminal = fixture.server.tenant().terminalByCode(u"CAJA-02"_s);
        const QJsonObject body { { u"code"_s, terminal->pairingCode } };
        RequestOptions withKey;
        // The same options object goes with both the first request and the retry; an equal key is
        // what lets the server recognize the repeat.
        withKey.headers = { { "Idempotency-Key", "3b0c2f0e-7a51-4d52-9a8e-1f1b3c5d7e90" } };

        fixture.server.http().injectFault("POST", u"/api/v1/terminals/pair"_s, sim::Fault::storeThenDrop());
        const auto failure = backendFailureOf(fixture.client.post(endpoints.terminals.pair, body, withKey));
        QVERIFY(failure);
        QVERIFY(isRetryableBackendError(*failure));
        // Qt sends a request once more by itself when the connection closes before any byte of an
        // answer; the key makes that harmless too.
        QVERIFY(fixture.server.http().count("POST", u"/api/v1/terminals/pair"_s) >= 1);
        // A copy, so the later comparisons would notice if the retry issued a new key.
        const auto keyGiven = terminal->apiKey;
        QVERIFY(!keyGiven.isEmpty()); // the server did pair the till

        fixture.server.http().clearFaults();
        const auto answer = await(fixture.client.post(endpoints.terminals.pair, body, withKey));
        QCOMPARE(answer.data.toObject().value(u"apiKey"_s).toString(), keyGiven);
        // The header shows that the answer was replayed, and the unchanged key in the server's
        // record confirms that the pairing was not done twice.
        QCOMPARE(answer.header("Idempotent-Replayed"), QByteArray("true"));
        QCOMPARE(terminal->apiKey, keyGiven);

        // Without the key, the single-use code is spent.
        const auto refused = backendFailureOf(fixture.client.post(endpoints.terminals.pair, body));
        QVERIFY(refused);
        // The body is identical to the one just answered; only the missing header differs. This
        // proves the earlier success came from the key and not from a code that can be used again.
        QCOMPARE(getHttpStatus(*refused).value_or(0), 404);
    }
};

// The QCoreApplication created here provides the event processing that Qt networking relies on.
QTEST_GUILESS_MAIN(TestBackendFaults)
#include "test_backend_faults.moc"
