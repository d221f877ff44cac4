#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUrl>

#include <memory>

namespace talmir::test {

// A tiny HTTP/1.1 server on 127.0.0.1 (port 0), plain or over TLS, for the platform services' tests:
// canned answers per path, and a record of what arrived.
class HttpStub : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Response
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    explicit HttpStub(QObject* parent = nullptr);
    ~HttpStub() override;

    bool listen();
    bool listenTls(const QSslConfiguration& server);
    quint16 port() const;
    QUrl url(const QString& path) const;

    void setResponse(const QByteArray& path, Response response);
    // Accept connections but never answer (a hung agent).
    void setSilent(bool silent) { m_silent = silent; }

    const QList<Request>& requests() const { return m_requests; }
    int connections() const { return m_connections; }

private:
    void accept();
    void serve(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    bool m_silent = false;
    int m_connections = 0;
    QHash<QByteArray, Response> m_responses;
    QList<Request> m_requests;
};

// The self-signed certificate and key of tests/platform/data (for 127.0.0.1), as a server configuration,
// and a client default that trusts it.
QSslConfiguration platformTlsServerConfiguration();
void trustPlatformTlsCertificate();

} // namespace talmir::test
