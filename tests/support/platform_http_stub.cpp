/*
 * Answers HTTP requests on the loopback interface from a table of responses keyed by path, and
 * records each complete request. Either listen call creates the server and must come before port()
 * or url(), which read from it. accept() then gives every connection its own buffer and a read
 * handler that parses, records and replies. The two free functions at the end supply the TLS
 * settings for the server side and the client side.
 */
#include "platform_http_stub.h"

#include "test_paths.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>

namespace talmir::test {

HttpStub::HttpStub(QObject* parent)
    : QObject(parent)
{ }

HttpStub::~HttpStub() = default;

bool HttpStub::listen()
{
    m_server = std::make_unique<QTcpServer>();
    // This signal fires once a connection is in the pending queue, which QSslServer does only
    // after the handshake, so accept() can serve plain and TLS sockets alike.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpStub::accept);
    // Port 0 lets the system pick a free port, so stubs can run side by side; port() reports the
    // one chosen.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

bool HttpStub::listenTls(const QSslConfiguration& server)
{
    auto ssl = std::make_unique<QSslServer>();
    // The configuration is set before the move, because m_server is a plain QTcpServer pointer
    // without this setter.
    ssl->setSslConfiguration(server);
    m_tls = true;
    m_server = std::move(ssl);
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpStub::accept);
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 HttpStub::port() const
{
    return m_server->serverPort();
}

QUrl HttpStub::url(const QString& path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(port())
                    .arg(path));
}

void HttpStub::setResponse(const QByteArray& path, Response response)
{
    // A second response for the same path replaces the first. The key must equal the whole request
    // target, query string included.
    m_responses.insert(path, std::move(response));
}

void HttpStub::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        ++m_connections;
        // The server is the socket's parent until here; the stub takes over that ownership.
        socket->setParent(this);
        // A request may arrive in several pieces, so the bytes must outlive one readyRead call.
        // The handler's shared pointer keeps one buffer per connection.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            // "GET /a HTTP/1.1" gives "GET" and "/a". trimmed() drops the "\r" left by splitting
            // at "\n", and value() yields empty text where a part is absent.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // Without the header this is 0 and the request ends at the blank line. With end = 100
            // and a length of 20, 124 bytes are needed; until then nothing is removed, and the
            // headers are parsed again on the next read.
            const qsizetype length = request.headers.value("content-length").toLongLong();
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            buffer->remove(0, end + 4 + length);
            // Recorded before the silent check, so a test can also inspect requests that were left
            // unanswered.
            m_requests.append(request);
            if (m_silent)
                return;
            const Response response = m_responses.value(request.path, Response { 404, "no such path", {} });
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Stub\r\n";
            for (const auto& [name, value] : response.headers)
                out += name + ": " + value + "\r\n";
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
            out += response.body;
            socket->write(out);
            // Qt sends the bytes still waiting to be written before it closes, so the reply is not
            // cut short.
            socket->disconnectFromHost();
        });
    }
}

QSslConfiguration platformTlsServerConfiguration()
{
    QFile cert(sourceFile(QStringLiteral("tests/platform/data/localhost-test.crt")));
    QFile key(sourceFile(QStringLiteral("tests/platform/data/localhost-test.key")));
    cert.open(QIODevice::ReadOnly);
    key.open(QIODevice::ReadOnly);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(cert.readAll(), QSsl::Pem));
    config.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem));
    // The server asks the client for no certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

// Changes the default for the whole process, so call it before the client under test takes its
// configuration. It extends the current default, which keeps the authorities already there.
void trustPlatformTlsCertificate()
{
    QFile cert(sourceFile(QStringLiteral("tests/platform/data/localhost-test.crt")));
    cert.open(QIODevice::ReadOnly);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(QSslCertificate(cert.readAll(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(config);
}

} // namespace talmir::test
