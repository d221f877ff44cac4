/*
 * Carries one HTTP/1.1 request to the loopback agent over a raw socket and turns the outcome into
 * a response or an AgentTransportError. request() checks the address, builds the bytes and hands
 * them to an AgentExchange, whose socket and timer signals drive the rest. Received bytes gather
 * in one buffer that parseAnswer() reads again from the start at each arrival, until the answer is
 * complete, malformed or cut off. Every ending goes through finish(), which wakes the waiting
 * coroutine.
 */
#include "platform/agent_http_client.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <QCoro/QCoroSignal>

namespace talmir {

namespace {

// What came back on the wire, read as far as the answer goes.
struct ParsedAnswer
{
    // With both flags false the answer needs more bytes; readMore() then waits, or reports Closed
    // if the connection has ended.
    bool complete = false;
    bool malformed = false;
    int status = 0;
    QByteArray body;
};

// The body of a chunked answer, or nothing while it is still incomplete.
std::optional<QByteArray> dechunk(const QByteArray& data, bool& malformed)
{
    QByteArray body;
    qsizetype at = 0;
    for (;;) {
        // In "4\r\nabcd\r\n0\r\n" the first size line ends at 1, so the data starts at 3 and 3 + 4
        // + 2 = 9 bytes must be there. "abcd" is taken, reading goes on at 9, and the size 0 ends
        // the body.
        const qsizetype lineEnd = data.indexOf("\r\n", at);
        if (lineEnd < 0)
            return std::nullopt;
        QByteArray sizeText = data.mid(at, lineEnd - at);
        // Anything after a semicolon is a chunk extension, not part of the hexadecimal size.
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0)
            sizeText.truncate(semi);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            malformed = true;
            return std::nullopt;
        }
        at = lineEnd + 2;
        if (size == 0)
            return body; // trailers, if any, are of no interest
        if (data.size() < at + size + 2)
            return std::nullopt;
        body += data.mid(at, size);
        at += size + 2;
    }
}

ParsedAnswer parseAnswer(const QByteArray& data, bool connectionClosed)
{
    ParsedAnswer answer;
    const qsizetype headerEnd = data.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return answer;
    // Splitting at '\n' leaves a '\r' on the lines, which the trims below remove.
    const QList<QByteArray> lines = data.left(headerEnd).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    bool ok = false;
    // "HTTP/1.1 200 OK" gives 200. Without the "HTTP/" prefix or a second word, ok stays false and
    // the answer is malformed.
    answer.status = statusLine.size() >= 2 && statusLine.first().startsWith("HTTP/") ? statusLine.at(1).toInt(&ok) : 0;
    if (!ok || answer.status < 100) {
        answer.malformed = true;
        return answer;
    }
    std::optional<qlonglong> contentLength;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            contentLength = value.toLongLong();
        else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
            chunked = true;
    }
    const QByteArray rest = data.mid(headerEnd + 4);
    // Chunked framing takes precedence over a Content-Length. With neither, the body has no stated
    // end, so it is complete when the connection closes, or at once for 204 and 304.
    if (chunked) {
        if (auto body = dechunk(rest, answer.malformed)) {
            answer.body = *body;
            answer.complete = true;
        }
    } else if (contentLength) {
        if (rest.size() >= *contentLength) {
            answer.body = rest.left(*contentLength);
            answer.complete = true;
        }
    } else if (connectionClosed || answer.status == 204 || answer.status == 304) {
        answer.body = rest;
        answer.complete = true;
    }
    return answer;
}

// One request on one connection, driven by the socket's signals; `finished` fires exactly once.
class AgentExchange : public QObject
{
    Q_OBJECT
public:
    AgentExchange(QByteArray request, quint16 port, std::chrono::milliseconds timeout)
        : m_request(std::move(request))
    {
        m_socket.setProxy(QNetworkProxy::NoProxy);
        connect(&m_socket, &QTcpSocket::connected, this, [this] { m_socket.write(m_request); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { readMore(false); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { readMore(true); });
        connect(&m_socket, &QTcpSocket::errorOccurred, this, &AgentExchange::onError);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this,
            [this] { finish(AgentFailureKind::TimedOut, QStringLiteral("tiempo de espera agotado")); });
        // The timer starts before the connection attempt, so connecting counts towards the
        // time-out.
        m_timer.start(timeout);
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }

    bool done() const { return m_done; }
    const std::optional<AgentHttpResponse>& response() const { return m_response; }
    AgentFailureKind failure() const { return m_failure; }
    const QString& detail() const { return m_detail; }

Q_SIGNALS:
    void finished();

private:
    void readMore(bool closed)
    {
        if (m_done)
            return;
        m_received += m_socket.readAll();
        const ParsedAnswer answer = parseAnswer(m_received, closed);
        if (answer.malformed)
            return finish(AgentFailureKind::Other, QStringLiteral("respuesta HTTP no válida"));
        if (answer.complete) {
            // The response is stored before finish() wakes the waiter; the Other passed along
            // means nothing here, since request() looks at the response first.
            m_response = AgentHttpResponse { answer.status, answer.body };
            return finish(AgentFailureKind::Other, {});
        }
        if (closed)
            finish(AgentFailureKind::Closed, QStringLiteral("el agente cerró la conexión sin responder"));
    }

    void onError(QAbstractSocket::SocketError error)
    {
        // A close by the agent can be the normal end of an answer without a length, so the
        // received bytes are parsed before it counts as a failure.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return readMore(true);
        if (error == QAbstractSocket::ConnectionRefusedError)
            return finish(AgentFailureKind::Refused, m_socket.errorString());
        finish(AgentFailureKind::Other, m_socket.errorString());
    }

    void finish(AgentFailureKind kind, const QString& detail)
    {
        if (m_done)
            return;
        // Set before abort(), which can emit disconnected and re-enter readMore(); the flag makes
        // that call return, so the first outcome stands.
        m_done = true;
        m_failure = kind;
        m_detail = detail;
        m_timer.stop();
        m_socket.abort();
        Q_EMIT finished();
    }

    QByteArray m_request;
    QTcpSocket m_socket;
    QTimer m_timer;
    QByteArray m_received;
    bool m_done = false;
    std::optional<AgentHttpResponse> m_response;
    AgentFailureKind m_failure = AgentFailureKind::Other;
    QString m_detail;
};

QByteArray requestBytes(const QByteArray& method, const QUrl& url, const std::optional<QByteArray>& jsonBody)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\n";
    // url.port() is a real number here, as isAllowed() has already refused an address without one.
    bytes += "Host: " + url.host().toUtf8() + ':' + QByteArray::number(url.port()) + "\r\n";
    bytes += "Accept: application/json\r\n";
    // Asks the agent to close after answering, which also marks the end of a body sent without a
    // length.
    bytes += "Connection: close\r\n";
    if (jsonBody) {
        bytes += "Content-Type: application/json\r\n";
        bytes += "Content-Length: " + QByteArray::number(jsonBody->size()) + "\r\n\r\n";
        bytes += *jsonBody;
    } else {
        bytes += "\r\n";
    }
    return bytes;
}

} // namespace

AgentHttpClient::AgentHttpClient(quint16 port)
    : m_port(port)
{ }

bool AgentHttpClient::isAllowed(const QUrl& url) const
{
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty())
        return false;
    const QString host = url.host();
    if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost"))
        return false;
    return url.port() == int(m_port);
}

QUrl AgentHttpClient::urlFor(const QString& path) const
{
    // The path is filled in last, so percent sequences in it are not taken for placeholders.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QCoro::Task<AgentHttpResponse> AgentHttpClient::request(
    QByteArray method, QUrl url, std::optional<QByteArray> jsonBody, std::chrono::milliseconds timeout)
{
    if (!isAllowed(url))
        throw AgentTransportError(AgentFailureKind::NotAllowed,
            QStringLiteral("dirección no permitida para el agente: %1").arg(url.toString(QUrl::RemoveUserInfo)));

    // "localhost" is the loopback address itself: no name lookup that could lead elsewhere.
    auto exchange = std::make_unique<AgentExchange>(requestBytes(method, url, jsonBody), m_port, timeout);
    // An exchange that ended inside its constructor has already emitted finished(); waiting for
    // the signal then would never end.
    if (!exchange->done())
        co_await qCoro(exchange.get(), &AgentExchange::finished);
    // Any parsed status counts as a response, 500 included; the throw below is for exchanges that
    // ended without one.
    if (exchange->response())
        co_return *exchange->response();
    throw AgentTransportError(exchange->failure(), exchange->detail());
}

} // namespace talmir

#include "agent_http_client.moc"
