/*
 * Runs the simulator's HTTP server and a Qt network client in one process and checks what passes
 * between them: route matching, injected faults, refused connections and the order of pipelined
 * answers. Each test builds its own Fixture, whose routes echo the parameters or the JSON body
 * they receive, so an answer shows what the server understood. A call goes through fetch, which
 * await runs to its end, and the server's journal can then be compared with what the client saw.
 * The ordering test writes to a bare socket instead.
 */
#include "core_await.h"

#include "platform/awaiters.h"
#include "sim/http/http_server.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>

using namespace talmir::sim;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

struct Answer
{
    int status = 0; // 0: no answer
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

// The coroutine keeps its own copies of url, method and body across the suspension, but only a
// reference to network, so the manager must live until the task ends. Fixture::call waits for it
// at once.
QCoro::Task<Answer> fetch(QNetworkAccessManager& network, QUrl url, QByteArray method, QByteArray body = {})
{
    QNetworkRequest request(url);
    auto* reply = network.sendCustomRequest(request, method, body);
    co_await talmir::replyFinished(reply);
    // Deletion waits for the event loop and nothing below suspends, so the reply can still be
    // read.
    reply->deleteLater();
    Answer answer;
    // Without a response the attribute is an invalid QVariant, which toInt turns into 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.body = reply->readAll();
    co_return answer;
}

// A server with two routes that answer with what they were given.
struct Fixture
{
    Fixture()
    {
        server.route("GET", u"/items/{id}"_s, [](HttpRequest& request) {
            return HttpResponse::json(QJsonObject { { u"id"_s, request.param(u"id"_s) } });
        });
        server.route("GET", u"/items/{id}/parts/{part}"_s, [](HttpRequest& request) {
            return HttpResponse::json(
                QJsonObject { { u"id"_s, request.param(u"id"_s) }, { u"part"_s, request.param(u"part"_s) } });
        });
        server.route("POST", u"/items"_s, [](HttpRequest& request) { return HttpResponse::json(201, request.json()); });
        server.listen();
    }

    Answer call(const QByteArray& method, const QString& target, const QByteArray& body = {})
    {
        // StrictMode rejects a malformed target instead of repairing it, so a row's target is sent
        // as it was written or not at all.
        return await(fetch(network, QUrl(server.url().toString() + target, QUrl::StrictMode), method, body));
    }

    // Declared before the manager, so it is destroyed after it.
    HttpServer server;
    QNetworkAccessManager network;
};

} // namespace

class TestHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void routes_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("parameter") << QByteArray("GET") << u"/items/42"_s << 200 << QByteArray("{\"id\":\"42\"}");
        // The path is split before it is decoded: decoded first, it would be /items/a/b, which has
        // one segment too many for /items/{id}.
        QTest::newRow("encoded slash stays in its segment")
            << QByteArray("GET") << u"/items/a%2Fb"_s << 200 << QByteArray("{\"id\":\"a/b\"}");
        QTest::newRow("two parameters") << QByteArray("GET") << u"/items/1/parts/x%20y"_s << 200
                                        << QByteArray("{\"id\":\"1\",\"part\":\"x y\"}");
        QTest::newRow("query does not change the route")
            << QByteArray("GET") << u"/items/7?x=1"_s << 200 << QByteArray("{\"id\":\"7\"}");
        // A parameter needs at least one character. The 404 also shows that the trailing slash is
        // not dropped, since /items is known to POST and would give 405.
        QTest::newRow("empty parameter") << QByteArray("GET") << u"/items/"_s << 404 << QByteArray();
        QTest::newRow("known path, other method") << QByteArray("DELETE") << u"/items/42"_s << 405 << QByteArray();
        QTest::newRow("unknown path") << QByteArray("GET") << u"/elsewhere"_s << 404 << QByteArray();
        QTest::newRow("body") << QByteArray("POST") << u"/items"_s << 201 << QByteArray("{\"n\":1}");
    }

    void routes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        Fixture fixture;
        // The body column is the expected answer and, for POST, also what is sent, because that
        // route echoes its JSON.
        const auto answer = fixture.call(method, target, method == "POST" ? body : QByteArray());
        QCOMPARE(answer.status, status);
        // An empty column means that the body is not checked, as in the 404 and 405 rows.
        if (!body.isEmpty())
            QCOMPARE(answer.body, body);
        QCOMPARE(fixture.server.journal().size(), 1);
        // The journal keeps the target undecoded and with its query, for example /items/7?x=1.
        QCOMPARE(fixture.server.journal().first().request.target, target.toUtf8());
        QCOMPARE(fixture.server.journal().first().status, status);
    }

    void faultRules()
    {
        Fixture fixture;
        fixture.server.injectFault("GET", u"/items/*"_s, Fault::withStatus(500), 1);
        fixture.server.injectFault("GET", u"/items/{id}"_s, Fault::withStatus(503, QJsonObject {}, 12), 1);

        const auto first = fixture.call("GET", u"/items/1"_s); // the later rule is tried first
        QCOMPARE(first.status, 503);
        QCOMPARE(fixture.call("GET", u"/items/1"_s).status, 500);
        QCOMPARE(fixture.call("GET", u"/items/1"_s).status, 200); // both used up
        QCOMPARE(fixture.server.journal()[0].fault, Fault::Kind::Status);
        QVERIFY(!fixture.server.journal()[2].fault);

        fixture.server.injectFault("POST", u"/items"_s, Fault::refuse());
        QCOMPARE(fixture.call("GET", u"/items/1"_s).status, 200); // other method
        const auto cut = fixture.call("POST", u"/items"_s, "{}");
        QCOMPARE(cut.status, 0);
        QVERIFY(cut.error != QNetworkReply::NoError);
        // A refused request is journaled too, with the same 0 that the client's Answer holds.
        QCOMPARE(fixture.server.requests("POST", u"/items"_s).last().status, 0);

        fixture.server.clearFaults();
        QCOMPARE(fixture.call("POST", u"/items"_s, "{}").status, 201);
    }

    void refusingConnections()
    {
        Fixture fixture;
        const auto port = fixture.server.port();
        fixture.server.setRefusingConnections(true);
        QCOMPARE(fixture.call("GET", u"/items/1"_s).error, QNetworkReply::ConnectionRefusedError);
        fixture.server.setRefusingConnections(false);
        // Fixture::call asks the server for its URL each time, so the port is compared on its own.
        QCOMPARE(fixture.server.port(), port);
        QCOMPARE(fixture.call("GET", u"/items/1"_s).status, 200);
    }

    // Requests that share a connection are answered in their order, even when the first one waits.
    void answersKeepTheirOrderOnOneConnection()
    {
        Fixture fixture;
        fixture.server.injectFault("GET", u"/items/slow"_s, Fault::delayed(std::chrono::milliseconds(100)));
        QTcpSocket socket;
        socket.connectToHost(fixture.server.address(), fixture.server.port());
        QVERIFY(socket.waitForConnected(2000));
        // Both requests leave in one write, so the second is already sent while the first is
        // delayed. The route echoes the last segment, which puts "slow" and "fast" in the answers.
        socket.write("GET /items/slow HTTP/1.1\r\nHost: x\r\n\r\n"
                     "GET /items/fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QByteArray received;
        connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
        QTRY_VERIFY(received.contains("fast"));
        QVERIFY(received.indexOf("slow") < received.indexOf("fast"));
        QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState); // closed as asked
    }
};

QTEST_GUILESS_MAIN(TestHttpServer)
#include "test_http_server.moc"
