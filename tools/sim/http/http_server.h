#pragma once

#include "sim/http/http_message.h"

#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace talmir::sim {

using Handler = std::function<HttpResponse(HttpRequest&)>;

// What a fault does to a request that matches its rule. A connection cut before any byte of an answer
// may be retried by the client on its own (Qt's network access sends such a request once more), so a
// rule meant to fail one call should stay in force until the test clears it.
struct Fault
{
    enum class Kind {
        Refuse, // the connection is cut as soon as the request is read; nothing is handled
        Delay, // the request is handled at once, its answer leaves only after `delay`
        Status, // the answer is `status` with `body` (and Retry-After), the handler never runs
        StoreThenDrop, // the request is handled and kept, then the connection is cut without an answer
        LateAnswer, // the request is handled at once, its answer leaves only after `delay`: a client that gave
                    // up meanwhile finds the work done
    };

    Kind kind = Kind::Refuse;
    std::chrono::milliseconds delay { 0 };
    int status = 503;
    QByteArray body;
    std::optional<int> retryAfterSeconds;

    static Fault refuse() { return of(Kind::Refuse); }
    static Fault delayed(std::chrono::milliseconds by);
    static Fault withStatus(int status, const QJsonValue& body = {}, std::optional<int> retryAfterSeconds = {});
    static Fault storeThenDrop() { return of(Kind::StoreThenDrop); }
    static Fault lateAnswer(std::chrono::milliseconds by)
    {
        auto fault = of(Kind::LateAnswer);
        fault.delay = by;
        return fault;
    }

private:
    static Fault of(Kind kind)
    {
        Fault fault;
        fault.kind = kind;
        return fault;
    }
};

// One request the server saw, with what became of it.
struct JournalEntry
{
    HttpRequest request;
    QDateTime receivedAt;
    int status = 0; // 0 when no answer left the server
    std::optional<Fault::Kind> fault;
    quint64 sequence = 0;
};

// A small HTTP/1.1 server for the simulators: a route table, a journal of every request, faults
// injected per route, and connections kept alive between requests. Single-threaded: it lives on
// the thread that runs its event loop (a test's own thread, or the simulator program's).
class HttpServer : public QObject
{
    Q_OBJECT

public:
    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    // Listens on the address and port (0: any free port). False when the port is taken.
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    void close();
    quint16 port() const { return m_port; }
    QHostAddress address() const { return m_address; }
    QUrl url() const;

    // Routes: the pattern's segments are literal, or "{name}" for one segment that lands in
    // HttpRequest::params. The first route whose method and pattern match handles the request; a route
    // given again with the same method and pattern replaces the earlier one.
    void route(const QByteArray& method, const QString& pattern, Handler handler);
    // Whether some route answers this method and path ("/api/v1/..."; a query string is ignored).
    bool hasRoute(const QByteArray& method, const QString& path) const;

    // Faults: a rule matches a method (empty: any) and a path pattern with the route syntax, where
    // a last segment "*" matches any rest. `times` < 0: until cleared. Later rules are tried first.
    void injectFault(const QByteArray& method, const QString& pattern, Fault fault, int times = -1);
    void clearFaults();

    // While refusing, nothing listens on the port (a client sees "connection refused") and every
    // open connection is cut.
    void setRefusingConnections(bool refusing);
    bool refusingConnections() const { return m_refusing; }

    const QList<JournalEntry>& journal() const { return m_journal; }
    void clearJournal() { m_journal.clear(); }
    // Requests seen whose method matches (empty: any) and whose path matches the pattern.
    QList<JournalEntry> requests(const QByteArray& method, const QString& pattern) const;
    int count(const QByteArray& method, const QString& pattern) const;

    // One line per request on stderr (method, path, status): for the simulator programs.
    void setLogging(bool on) { m_logging = on; }

signals:
    void requestHandled(const talmir::sim::JournalEntry& entry);

private:
    struct Route
    {
        QByteArray method;
        QStringList pattern;
        Handler handler;
    };
    struct FaultRule
    {
        QByteArray method;
        QStringList pattern;
        Fault fault;
        int remaining;
    };
    struct Connection;

    void accept();
    void readFrom(Connection* connection);
    void dispatch(Connection* connection, HttpRequest request, bool keepAlive);
    void send(Connection* connection, int journalIndex, const HttpResponse& response, bool keepAlive);
    void cut(Connection* connection, int journalIndex);
    std::optional<Fault> takeFault(const HttpRequest& request);
    HttpResponse handle(HttpRequest& request);

    static QStringList splitPattern(const QString& pattern);
    static bool matches(const QStringList& pattern, const QStringList& segments, QHash<QString, QString>* params);

    QTcpServer m_server;
    QHostAddress m_address;
    quint16 m_port = 0;
    bool m_refusing = false;
    bool m_logging = false;
    std::vector<Route> m_routes;
    std::vector<FaultRule> m_faults;
    QList<JournalEntry> m_journal;
    quint64 m_sequence = 0;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace talmir::sim
