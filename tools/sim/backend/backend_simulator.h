#pragma once

#include "sim/backend/answer_faults.h"
#include "sim/backend/backend_state.h"
#include "sim/http/http_server.h"

#include <QHostAddress>
#include <QObject>
#include <QUrl>

#include <functional>

namespace talmir::sim {

// Who may call a route, checked before its handler runs.
enum class Access {
    Open, // nobody is checked (the token renewal finds its session by the token itself)
    Pairing, // a known tenant; a till key is not looked at
    Tenant, // a known tenant, and a till key, when one is sent, that the tenant knows
    User, // as Tenant, plus a valid access token
    Terminal, // as Tenant, and the till key is required
    UserOrTerminal // as Tenant, plus a valid access token or a valid till key
};

// What a handler gets: the request and who sent it.
struct RequestContext
{
    HttpRequest& request;
    BackendState& state;
    TenantState* tenant = nullptr;
    DemoTerminal* terminal = nullptr; // the till whose key came with the request
    DemoUser* user = nullptr; // the signed-in user of the access token
    Session* session = nullptr;
    // Whether the answer is kept for the request's "Idempotency-Key". An answer that leaves the attempt
    // open (the bank did not answer yet) is not: the same key asks again.
    bool keepAnswer = true;

    QJsonObject body() const { return request.json().toObject(); }
};

using RouteHandler = std::function<HttpResponse(RequestContext&)>;

// The back end as the till sees it, on a loopback port: routes under "/api", the tenant's demo data,
// sessions, idempotency keys, and the HTTP server's journal and faults for the tests.
//
// A new group of endpoints is one file with a function `void addXxxRoutes(BackendSimulator&)`
// (declared in backend_routes.h and called from the constructor) that calls route() once per
// endpoint; its data lives in TenantState or BackendState.
class BackendSimulator : public QObject
{
    Q_OBJECT

public:
    explicit BackendSimulator(SimulatorOptions options = {}, QObject* parent = nullptr);
    ~BackendSimulator() override;

    bool listen(quint16 port = 0, const QHostAddress& address = QHostAddress::LocalHost);
    // The server's address (the till's configured server URL); the API is under "/api".
    QUrl url() const { return m_http.url(); }

    HttpServer& http() { return m_http; }
    BackendState& state() { return m_state; }
    // The first tenant, which is the only one unless the options named more.
    TenantState& tenant() { return *m_state.tenants().front(); }

    // Registers a route; `path` is the endpoint path after "/api" ("/v1/terminals/me"), with
    // "{name}" segments. Requests with an "Idempotency-Key" get the first answer of that key again.
    void route(const QByteArray& method, const QString& path, Access access, RouteHandler handler);

    // Answers of the wrong shape, per route, for the tests (answer_faults.h).
    AnswerFaults& answerFaults() { return m_answerFaults; }

private:
    HttpResponse serve(HttpRequest& request, Access access, const RouteHandler& handler);

    BackendState m_state;
    HttpServer m_http;
    AnswerFaults m_answerFaults;
};

} // namespace talmir::sim
