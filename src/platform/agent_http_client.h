#pragma once

#include <QByteArray>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace talmir {

// Why a request to the card-terminal agent got no answer.
enum class AgentFailureKind {
    NotAllowed, // the address is not the agent's; nothing was sent
    Refused, // nothing listens on the port (agent not running)
    TimedOut, // the request's own time-out fired; the agent may still finish the operation
    Closed, // the agent closed the connection without answering
    Other, // any other transport failure
};

class AgentTransportError : public std::runtime_error
{
public:
    AgentTransportError(AgentFailureKind kind, const QString& detail)
        : std::runtime_error(detail.toStdString())
        , m_kind(kind)
    { }
    AgentFailureKind kind() const { return m_kind; }

private:
    AgentFailureKind m_kind;
};

// An answer of the agent, whatever its status.
struct AgentHttpResponse
{
    int status = 0;
    QByteArray body;
};

// HTTP to the card-terminal agent and nowhere else.
//
// The exchange is written by hand over one TCP connection: Qt's network access would silently send a
// request again when the connection drops before the answer, and a charge sent twice is a card
// charged twice. Here a request leaves exactly once; a drop is reported as Closed.
//
// Only "http://127.0.0.1:<port>/..." and "http://localhost:<port>/..." are requested (the port written
// out, 5000 in the till), checked before any connection; no user name in the address, no proxy, no
// cookies, no cache, and redirects are never followed: a 3xx answer comes back as it is.
//
// Lives on the thread that created it (the GUI thread) and is awaited there.
class AgentHttpClient
{
public:
    static constexpr quint16 agentPort = 5000;

    // Tests give the port of their stand-in agent.
    explicit AgentHttpClient(quint16 port = agentPort);

    bool isAllowed(const QUrl& url) const;
    // "http://127.0.0.1:<port>" followed by the path ("/api/ventaTransaccion").
    QUrl urlFor(const QString& path) const;

    // Sends one request and reads the whole answer. With a body, the header
    // "Content-Type: application/json" is sent with it; without one, neither. The time-out covers the
    // whole exchange and aborts it. Throws AgentTransportError; never throws for an HTTP status.
    QCoro::Task<AgentHttpResponse> request(
        QByteArray method, QUrl url, std::optional<QByteArray> jsonBody, std::chrono::milliseconds timeout);

private:
    quint16 m_port;
};

} // namespace talmir
