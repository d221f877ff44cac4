#include "platform/agent_http_client.h"

#include "core_await.h"
#include "platform_http_stub.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace talmir;
using talmir::test::HttpStub;

namespace {

std::optional<AgentFailureKind> failureOf(QCoro::Task<AgentHttpResponse> task)
{
    try {
        talmir::test::await(std::move(task));
    } catch (const AgentTransportError& e) {
        return e.kind();
    }
    return std::nullopt;
}

constexpr std::chrono::milliseconds longEnough { 10000 };

} // namespace

class TestAgentHttpClient : public QObject
{
    Q_OBJECT
private slots:
    void onlyTheAgentAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("address, port 5000") << "http://127.0.0.1:5000/api/verificarPinPad" << true;
        QTest::newRow("name, port 5000") << "http://localhost:5000/api/menuTransaccion" << true;
        QTest::newRow("name in capitals") << "http://LOCALHOST:5000/" << true;
        QTest::newRow("port 5001") << "http://127.0.0.1:5001/api/verificarPinPad" << false;
        QTest::newRow("no port") << "http://127.0.0.1/api" << false;
        QTest::newRow("https") << "https://127.0.0.1:5000/api" << false;
        QTest::newRow("other host") << "http://192.168.1.10:5000/api" << false;
        QTest::newRow("other name") << "http://agent.example.com:5000/api" << false;
        QTest::newRow("ipv6 loopback") << "http://[::1]:5000/api" << false;
        QTest::newRow("other loopback address") << "http://127.0.0.2:5000/api" << false;
        QTest::newRow("user info") << "http://admin@127.0.0.1:5000/api" << false;
        QTest::newRow("host hidden after user info") << "http://127.0.0.1:5000@evil.example/api" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
    }

    void onlyTheAgentAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        AgentHttpClient client;
        QCOMPARE(client.isAllowed(QUrl(url)), allowed);
    }

    void refusedAddressIsNeverConnected()
    {
        HttpStub stub;
        QVERIFY(stub.listen());
        AgentHttpClient client(stub.port());
        const QString port = QString::number(stub.port());
        for (const QString& url : { QStringLiteral("https://127.0.0.1:%1/x").arg(port),
                 QStringLiteral("http://127.0.0.2:%1/x").arg(port), QStringLiteral("http://[::1]:%1/x").arg(port) })
            QCOMPARE(
                failureOf(client.request("GET", QUrl(url), std::nullopt, longEnough)), AgentFailureKind::NotAllowed);
        QCOMPARE(stub.connections(), 0);
    }

    void postsJsonAndReadsAnyStatus()
    {
        HttpStub stub;
        QVERIFY(stub.listen());
        stub.setResponse("/api/ventaTransaccion", { 500, R"({"codigo":"05","resultado":"NEGADA"})", {} });
        AgentHttpClient client(stub.port());
        const auto response = QCoro::waitFor(client.request("POST",
            client.urlFor(QStringLiteral("/api/ventaTransaccion")), QByteArray(R"({"value":12.5})"), longEnough));
        QCOMPARE(response.status, 500);
        QCOMPARE(response.body, QByteArray(R"({"codigo":"05","resultado":"NEGADA"})"));
        QCOMPARE(stub.requests().size(), 1);
        const auto& request = stub.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(request.body, QByteArray(R"({"value":12.5})"));

        stub.setResponse("/api/verificarPinPad", { 200, "OK", {} });
        const auto plain = QCoro::waitFor(
            client.request("GET", client.urlFor(QStringLiteral("/api/verificarPinPad")), std::nullopt, longEnough));
        QCOMPARE(plain.status, 200);
        QVERIFY(!stub.requests().last().headers.contains("content-type"));
    }

    void redirectAwayIsNotFollowed()
    {
        HttpStub elsewhere;
        QVERIFY(elsewhere.listen());
        HttpStub agent;
        QVERIFY(agent.listen());
        agent.setResponse("/api/menuTransaccion",
            { 302, {}, { { "Location", elsewhere.url(QStringLiteral("/steal")).toEncoded() } } });
        AgentHttpClient client(agent.port());
        const auto response = QCoro::waitFor(client.request(
            "POST", client.urlFor(QStringLiteral("/api/menuTransaccion")), QByteArray("{}"), longEnough));
        QCOMPARE(response.status, 302);
        QCOMPARE(elsewhere.connections(), 0);
    }

    void proxyIsNeverUsed()
    {
        HttpStub proxy;
        QVERIFY(proxy.listen());
        HttpStub agent;
        QVERIFY(agent.listen());
        agent.setResponse("/api/verificarPinPad", { 200, "{}", {} });
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
        AgentHttpClient client(agent.port());
        const auto response = QCoro::waitFor(
            client.request("GET", client.urlFor(QStringLiteral("/api/verificarPinPad")), std::nullopt, longEnough));
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QCOMPARE(response.status, 200);
        QCOMPARE(proxy.connections(), 0);
    }

    void transportFailuresAreClassified()
    {
        // Nothing listens: refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        AgentHttpClient down(closedPort);
        QCOMPARE(failureOf(down.request(
                     "GET", down.urlFor(QStringLiteral("/api/verificarPinPad")), std::nullopt, longEnough)),
            AgentFailureKind::Refused);

        // An agent that never answers: the request's own time-out.
        HttpStub hung;
        QVERIFY(hung.listen());
        hung.setSilent(true);
        AgentHttpClient client(hung.port());
        QCOMPARE(failureOf(client.request("POST", client.urlFor(QStringLiteral("/api/ventaTransaccion")),
                     QByteArray("{}"), std::chrono::milliseconds(300))),
            AgentFailureKind::TimedOut);
    }

    // A charge must leave once: an agent that drops the connection without answering sees one request,
    // and the till is told the connection closed (never a silent second try).
    void droppedConnectionIsNeverSentAgain()
    {
        QTcpServer agent;
        QVERIFY(agent.listen(QHostAddress::LocalHost, 0));
        int requests = 0;
        connect(&agent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* socket = agent.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [&requests, socket] {
                    if (socket->readAll().contains("\r\n\r\n{}")) {
                        ++requests;
                        socket->abort();
                    }
                });
            }
        });
        AgentHttpClient client(agent.serverPort());
        QCOMPARE(failureOf(client.request(
                     "POST", client.urlFor(QStringLiteral("/api/ventaTransaccion")), QByteArray("{}"), longEnough)),
            AgentFailureKind::Closed);
        QTest::qWait(200);
        QCOMPARE(requests, 1);
    }

    void chunkedAndUnsizedAnswersAreRead_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("content length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
        QTest::newRow("chunked") << QByteArray(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n{\"a\r\n4\r\n\":1}\r\n0\r\n\r\n");
        QTest::newRow("until close") << QByteArray("HTTP/1.0 200 OK\r\n\r\n{\"a\":1}");
    }

    void chunkedAndUnsizedAnswersAreRead()
    {
        QFETCH(QByteArray, answer);
        QTcpServer agent;
        QVERIFY(agent.listen(QHostAddress::LocalHost, 0));
        connect(&agent, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* socket = agent.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                socket->readAll();
                socket->write(answer);
                socket->disconnectFromHost();
            });
        });
        AgentHttpClient client(agent.serverPort());
        const auto response = talmir::test::await(
            client.request("GET", client.urlFor(QStringLiteral("/api/verificarPinPad")), std::nullopt, longEnough));
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray("{\"a\":1}"));
    }
};

QTEST_GUILESS_MAIN(TestAgentHttpClient)
#include "test_agent_http_client.moc"
