/*
 * Serves HTTP/1 from Qt's event loop with handlers set per route, keeps a journal of the requests
 * and can misbehave on demand. Incoming bytes collect in a buffer per connection, from which
 * complete requests are taken one at a time, journaled, matched against the injected faults and
 * passed to a handler. The connection stays busy until its answer is sent, which keeps answers in
 * request order. Postponed answers run from timers and look up their connection and journal entry
 * again, since either may be gone by then.
 */
#include "sim/http/http_server.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace talmir::sim {

namespace {

// Limits what may pile up while the blank line that ends the headers has not arrived.
constexpr qsizetype maxHeaderBytes = 64 * 1024;
// Checked against the declared Content-Length, so a body over the limit is refused before it is
// collected.
constexpr qsizetype maxBodyBytes = 64 * 1024 * 1024;

// Cuts a connection with a reset, the way a crashed server or a dropped link looks to a client.
void resetSocket(QTcpSocket* socket)
{
    const auto descriptor = socket->socketDescriptor();
    if (descriptor != -1) {
        // Lingering on with a time of zero makes closing send a reset and discard unsent data,
        // instead of the normal orderly end. It has to be set before abort() closes the
        // descriptor.
        linger option { 1, 0 };
#ifdef Q_OS_WIN
        ::setsockopt(SOCKET(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
#else
        ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_LINGER, &option, sizeof option);
#endif
    }
    socket->abort();
}

} // namespace

// The state of one client. It is held through a unique_ptr, so the raw pointer captured by the
// readyRead handler stays valid when the list grows; the socket is a QPointer, which turns null
// once the socket is deleted.
struct HttpServer::Connection
{
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool busy = false; // an answer is still owed; further requests wait in the buffer
};

Fault Fault::delayed(std::chrono::milliseconds by)
{
    auto fault = of(Kind::Delay);
    fault.delay = by;
    return fault;
}

Fault Fault::withStatus(int status, const QJsonValue& body, std::optional<int> retryAfterSeconds)
{
    auto fault = of(Kind::Status);
    fault.status = status;
    // Serialized here, once. An Undefined body becomes empty, and dispatch() then sends no
    // Content-Type.
    fault.body = toJson(body);
    fault.retryAfterSeconds = retryAfterSeconds;
    return fault;
}

HttpServer::HttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::accept);
}

HttpServer::~HttpServer()
{
    for (auto& connection : m_connections) {
        // Deleting an open socket can emit disconnected; as the cleanup is a queued call, it does
        // not erase from the list during this loop.
        if (connection->socket)
            delete connection->socket.data();
    }
}

bool HttpServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_server.listen(address, port))
        return false;
    m_address = address;
    // Asked back from the server because port 0 lets the system choose. The real port goes into
    // url() and is used again when connections are accepted after a refusal.
    m_port = m_server.serverPort();
    m_refusing = false;
    return true;
}

// Stops listening and aborts the open connections, dropping unsent data. The address and port are
// kept for listening again.
void HttpServer::close()
{
    m_server.close();
    for (auto& connection : m_connections) {
        if (connection->socket)
            connection->socket->abort();
    }
}

QUrl HttpServer::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_address.toString());
    url.setPort(m_port);
    return url;
}

void HttpServer::route(const QByteArray& method, const QString& pattern, Handler handler)
{
    // The same method and path again (whatever its parameters are called) replaces the earlier handler:
    // a test answers a route its own way.
    const auto parts = splitPattern(pattern);
    // Reduces parameters to "{}" so their names do not count: "/items/{id}" and "/items/{code}"
    // have the same shape and are one route.
    const auto shape = [](const QStringList& segments) {
        QStringList out;
        for (const auto& part : segments)
            out << (part.startsWith(QLatin1Char('{')) && part.endsWith(QLatin1Char('}')) ? QStringLiteral("{}") : part);
        return out;
    };
    for (auto& route : m_routes) {
        if (route.method == method.toUpper() && shape(route.pattern) == shape(parts)) {
            // The pattern is replaced together with the handler, which looks its parameters up
            // under the new names.
            route.pattern = parts;
            route.handler = std::move(handler);
            return;
        }
    }
    // handle() takes the first route that fits, so order matters: with "/items/{id}" added before
    // "/items/new" for the same method, the former also receives "/items/new".
    m_routes.push_back({ method.toUpper(), parts, std::move(handler) });
}

// A positive `times` counts down with use, a negative one lasts until the faults are cleared, and
// zero has no effect. An empty method applies to any method.
void HttpServer::injectFault(const QByteArray& method, const QString& pattern, Fault fault, int times)
{
    m_faults.push_back({ method.toUpper(), splitPattern(pattern), std::move(fault), times });
}

void HttpServer::clearFaults()
{
    m_faults.clear();
}

void HttpServer::setRefusingConnections(bool refusing)
{
    // Repeating the current setting does nothing, so a server that is already listening is not
    // told to listen again.
    if (refusing == m_refusing)
        return;
    m_refusing = refusing;
    if (refusing) {
        close();
        m_refusing = true;
    } else {
        // Asks for the remembered port, not a fresh one, so clients can come back to the same URL.
        m_server.listen(m_address, m_port);
    }
}

// Gives copies of the matching journal entries in order of arrival. An empty method matches any,
// and the pattern follows the same rules as a route's, a closing "*" included.
QList<JournalEntry> HttpServer::requests(const QByteArray& method, const QString& pattern) const
{
    const auto wanted = splitPattern(pattern);
    QList<JournalEntry> found;
    for (const auto& entry : m_journal) {
        if (!method.isEmpty() && entry.request.method != method.toUpper())
            continue;
        if (matches(wanted, entry.request.segments, nullptr))
            found.append(entry);
    }
    return found;
}

int HttpServer::count(const QByteArray& method, const QString& pattern) const
{
    return static_cast<int>(requests(method, pattern).size());
}

void HttpServer::accept()
{
    // Drains all the connections that are waiting, since several may have come in by the time this
    // runs.
    while (auto* socket = m_server.nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        auto* raw = connection.get();
        m_connections.push_back(std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { readFrom(raw); });
        // Queued, so that a connection cut while one of its requests is being dispatched is freed
        // only once that dispatch has returned.
        connect(
            socket, &QTcpSocket::disconnected, this,
            [this, socket] {
                std::erase_if(m_connections, [socket](const auto& c) { return c->socket == socket; });
                socket->deleteLater();
            },
            Qt::QueuedConnection);
    }
}

// Runs when bytes arrive, and again after a postponed answer, to take up requests that waited in
// the buffer meanwhile.
void HttpServer::readFrom(Connection* connection)
{
    auto* socket = connection->socket.data();
    if (!socket)
        return;
    connection->buffer += socket->readAll();

    // Handles several requests sent back to back. It stops when an answer is still owed, and also
    // after an answer that closes the connection, because the socket then leaves the connected
    // state.
    while (!connection->busy && connection->socket && connection->socket->state() == QAbstractSocket::ConnectedState) {
        auto& buffer = connection->buffer;
        const auto headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            // Refusals made while parsing pass -1 as the journal index: no request was journaled,
            // so none is updated or announced.
            if (buffer.size() > maxHeaderBytes)
                send(
                    connection, -1, HttpResponse::error(431, QStringLiteral("Request Header Fields Too Large")), false);
            return;
        }

        // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
        // removes.
        const auto lines = buffer.left(headerEnd).split('\n');
        const auto requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
            send(connection, -1, HttpResponse::error(400, QStringLiteral("Bad Request")), false);
            return;
        }

        HttpRequest request;
        request.method = requestLine[0].toUpper();
        request.target = requestLine[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const auto line = lines[i].trimmed();
            const auto colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
        }

        // Chunked bodies are not decoded, so where the body ends would be unknown; the client is
        // asked for a length instead.
        if (request.header("Transfer-Encoding").size() > 0) {
            send(connection, -1, HttpResponse::error(411, QStringLiteral("Length Required")), false);
            return;
        }
        bool lengthOk = true;
        const auto lengthText = request.header("Content-Length");
        // No Content-Length means no body. Text that is not a number clears `lengthOk` and is
        // refused along with negative and oversized lengths.
        const qsizetype length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&lengthOk);
        if (!lengthOk || length < 0 || length > maxBodyBytes) {
            send(connection, -1, HttpResponse::error(413, QStringLiteral("Payload Too Large")), false);
            return;
        }
        // The 4 is the blank-line marker: with headers ending at 100 and a length of 20, 124 bytes
        // are needed. Nothing has been removed yet, so the next call parses the headers again from
        // the start.
        if (buffer.size() < headerEnd + 4 + length)
            return; // the body is still on its way
        request.body = buffer.mid(headerEnd + 4, length);
        // Takes away just this request; what follows is the beginning of the next one.
        buffer.remove(0, headerEnd + 4 + length);

        const auto question = request.target.indexOf('?');
        request.rawPath = question < 0 ? request.target : request.target.left(question);
        if (question >= 0)
            request.query = QUrlQuery(QString::fromLatin1(request.target.mid(question + 1)));
        const auto parts = request.rawPath.split('/');
        // Starts at 1 because the leading slash gives an empty first part. Decoding after the
        // split keeps an encoded slash inside its segment: "/a%2Fb/c" becomes "a/b" and "c".
        for (qsizetype i = 1; i < parts.size(); ++i)
            request.segments.append(QUrl::fromPercentEncoding(parts[i]));

        const auto connectionHeader = request.header("Connection").toLower();
        // HTTP/1.0 closes unless the client asks to keep the connection; later 1.x versions keep
        // it unless the client asks to close.
        const bool keepAlive = requestLine[2] == "HTTP/1.0" ? connectionHeader.contains("keep-alive")
                                                            : !connectionHeader.contains("close");
        // Set before dispatching, because send() clears it, possibly before dispatch() returns.
        connection->busy = true;
        dispatch(connection, std::move(request), keepAlive);
    }
}

void HttpServer::dispatch(Connection* connection, HttpRequest request, bool keepAlive)
{
    JournalEntry entry;
    entry.request = request;
    entry.receivedAt = QDateTime::currentDateTimeUtc();
    // Identifies the entry for postponed answers, whose position in the journal may no longer hold
    // when the timer fires.
    entry.sequence = ++m_sequence;
    // Journaled before any fault is applied, so requests that are refused or cut off are recorded
    // too.
    m_journal.append(entry);
    const auto index = static_cast<int>(m_journal.size() - 1);

    const auto fault = takeFault(request);
    if (fault)
        m_journal[index].fault = fault->kind;

    // Refuse and Status end here without running the handler, so the request changes nothing in
    // the simulated service.
    if (fault && fault->kind == Fault::Kind::Refuse) {
        cut(connection, index);
        return;
    }
    if (fault && fault->kind == Fault::Kind::Status) {
        HttpResponse response;
        response.status = fault->status;
        response.body = fault->body;
        if (!fault->body.isEmpty())
            response.setHeader("Content-Type", "application/json; charset=utf-8");
        if (fault->retryAfterSeconds)
            response.setHeader("Retry-After", QByteArray::number(*fault->retryAfterSeconds));
        send(connection, index, response, keepAlive);
        return;
    }

    if (fault && fault->kind == Fault::Kind::Delay) {
        // A slow server: the request waits its turn, and a client that gave up meanwhile finds
        // nothing done.
        const QPointer<QTcpSocket> socket = connection->socket;
        const auto sequence = entry.sequence;
        // With `this` as context the timer does nothing once the server is destroyed. The lambda
        // is mutable because handle() writes the route parameters into its copy of the request.
        QTimer::singleShot(fault->delay, this, [this, socket, sequence, request, keepAlive]() mutable {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                return;
            for (auto& c : m_connections) {
                if (c->socket != socket)
                    continue;
                const auto response = handle(request);
                // The journal may have been cleared while the request waited.
                int index = -1;
                for (qsizetype i = m_journal.size() - 1; i >= 0 && index < 0; --i) {
                    if (m_journal[i].sequence == sequence)
                        index = static_cast<int>(i);
                }
                if (index >= 0)
                    m_journal[index].request.params = request.params;
                send(c.get(), index, response, keepAlive);
                // send() has cleared the busy mark, but no new bytes may come to trigger reading,
                // so requests already in the buffer are taken up here.
                readFrom(c.get());
                return;
            }
        });
        return;
    }

    const auto response = handle(request);
    // The entry was copied before a route was matched, so the parameters are added now.
    m_journal[index].request.params = request.params;

    // The handler has done its work but the client sees a reset, as when an answer is lost after
    // the change was stored. This is the case that shows whether a retry repeats the work.
    if (fault && fault->kind == Fault::Kind::StoreThenDrop) {
        cut(connection, index);
        return;
    }
    // Unlike Delay, the handler has already run: its effects are in place at once and just the
    // answer waits, even if the client leaves meanwhile.
    if (fault && fault->kind == Fault::Kind::LateAnswer) {
        const QPointer<QTcpSocket> socket = connection->socket;
        const auto sequence = entry.sequence;
        QTimer::singleShot(fault->delay, this, [this, socket, sequence, response, keepAlive] {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                return;
            for (auto& c : m_connections) {
                if (c->socket != socket)
                    continue;
                int late = -1;
                for (qsizetype i = m_journal.size() - 1; i >= 0 && late < 0; --i) {
                    if (m_journal[i].sequence == sequence)
                        late = static_cast<int>(i);
                }
                send(c.get(), late, response, keepAlive);
                readFrom(c.get());
                return;
            }
        });
        return;
    }
    send(connection, index, response, keepAlive);
}

HttpResponse HttpServer::handle(HttpRequest& request)
{
    bool pathKnown = false;
    for (const auto& route : m_routes) {
        // Fresh for each route, since a match that fails halfway may already have put parameters
        // in.
        QHash<QString, QString> params;
        if (!matches(route.pattern, request.segments, &params))
            continue;
        pathKnown = true;
        // Keeps looking, as another route may have the same path with the right method. If none
        // does, the known path gives 405 instead of 404.
        if (route.method != request.method)
            continue;
        request.params = params;
        try {
            return route.handler(request);
        } catch (const std::exception& e) {
            if (m_logging)
                qWarning().noquote() << "handler failed:" << e.what();
            // The client gets a general message; the exception's own text goes to the log, if
            // logging is on.
            return HttpResponse::error(500, QStringLiteral("Internal server error"));
        }
    }
    return pathKnown ? HttpResponse::error(405, QStringLiteral("Method Not Allowed"))
                     : HttpResponse::error(404, QStringLiteral("Not Found"));
}

void HttpServer::send(Connection* connection, int journalIndex, const HttpResponse& response, bool keepAlive)
{
    auto* socket = connection->socket.data();
    if (!socket)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // Taken from the body itself, so handlers need not supply it and the client knows where the
    // answer ends on a connection that stays open.
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!keepAlive)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head + response.body);

    // The index is -1 for parsing refusals and for entries cleared while the answer waited; the
    // answer still goes out, without a signal.
    if (journalIndex >= 0 && journalIndex < m_journal.size()) {
        auto& entry = m_journal[journalIndex];
        entry.status = response.status;
        if (m_logging)
            qInfo().noquote() << entry.request.method << QString::fromUtf8(entry.request.rawPath) << "->"
                              << response.status;
        emit requestHandled(entry);
    }
    connection->busy = false;
    // Closes after the pending bytes are written, unlike abort(), which would lose the answer.
    if (!keepAlive)
        socket->disconnectFromHost();
}

void HttpServer::cut(Connection* connection, int journalIndex)
{
    if (journalIndex >= 0 && journalIndex < m_journal.size()) {
        const auto& entry = m_journal[journalIndex];
        if (m_logging)
            qInfo().noquote() << entry.request.method << QString::fromUtf8(entry.request.rawPath) << "-> (cut)";
        emit requestHandled(entry);
    }
    // Requests queued behind this one are dropped with it. The busy mark stays set, so the reading
    // loop takes nothing more from this connection.
    connection->buffer.clear();
    if (connection->socket)
        resetSocket(connection->socket);
}

std::optional<Fault> HttpServer::takeFault(const HttpRequest& request)
{
    // Newest first, so a fault injected later takes precedence over an earlier one for the same
    // request.
    for (auto rule = m_faults.rbegin(); rule != m_faults.rend(); ++rule) {
        if (rule->remaining == 0)
            continue;
        if (!rule->method.isEmpty() && rule->method != request.method)
            continue;
        if (!matches(rule->pattern, request.segments, nullptr))
            continue;
        // With `times` 2 the count goes 2, 1, 0, and the third request falls through to older
        // rules or to none. A negative count is left as it is.
        if (rule->remaining > 0)
            --rule->remaining;
        return rule->fault;
    }
    return std::nullopt;
}

// Splits and decodes the path the way readFrom() does, after dropping the query, so the result
// agrees with what a real request would match.
bool HttpServer::hasRoute(const QByteArray& method, const QString& path) const
{
    const QString bare = path.section(QLatin1Char('?'), 0, 0);
    QStringList segments;
    const auto parts = bare.split(QLatin1Char('/'));
    for (qsizetype i = 1; i < parts.size(); ++i)
        segments.append(QUrl::fromPercentEncoding(parts[i].toUtf8()));
    for (const auto& route : m_routes) {
        if (route.method == method.toUpper() && matches(route.pattern, segments, nullptr))
            return true;
    }
    return false;
}

QStringList HttpServer::splitPattern(const QString& pattern)
{
    auto parts = pattern.split(QLatin1Char('/'));
    // Drops the empty part before a leading slash, making "/v1/items" and "v1/items" equal. "/"
    // leaves one empty part, which is also what a request for "/" has.
    if (!parts.isEmpty() && parts.first().isEmpty())
        parts.removeFirst();
    return parts;
}

bool HttpServer::matches(const QStringList& pattern, const QStringList& segments, QHash<QString, QString>* params)
{
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const auto& part = pattern[i];
        if (part == QLatin1String("*") && i == pattern.size() - 1)
            return true;
        if (i >= segments.size())
            return false;
        if (part.startsWith(QLatin1Char('{')) && part.endsWith(QLatin1Char('}'))) {
            // A parameter needs some text, so "/items/" does not match "/items/{id}".
            if (segments[i].isEmpty())
                return false;
            if (params)
                params->insert(part.mid(1, part.size() - 2), segments[i]);
        } else if (part != segments[i]) {
            return false;
        }
    }
    // Without a closing "*" the lengths must agree, or "/a" would also accept "/a/b".
    return pattern.size() == segments.size();
}

} // namespace talmir::sim
