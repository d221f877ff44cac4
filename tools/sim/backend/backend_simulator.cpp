/*
 * Puts one shared sequence of checks in front of every route handler. route() wraps a handler in
 * serve(), which finds the tenant, then the till, then the user, each step filling the context
 * that later steps and the handler rely on. After that a repeated idempotency key is answered from
 * the store, or the handler runs and its answer may be stored. Answer faults are applied last,
 * outside serve().
 */
#include "sim/backend/backend_simulator.h"

#include "sim/backend/backend_routes.h"

using namespace Qt::StringLiterals;

namespace talmir::sim {

BackendSimulator::BackendSimulator(SimulatorOptions options, QObject* parent)
    : QObject(parent)
    , m_state(options)
{
    // Registered during construction, so the routes exist before listen() can be called.
    addAuthRoutes(*this);
    addTerminalRoutes(*this);
    addStationRoutes(*this);
    addTillUploadRoutes(*this);
    addReferenceRoutes(*this);
    addPaymentValidationRoutes(*this);
    addContingencyRoutes(*this);
    addFiscalNoteRoutes(*this);
    addQuoteRoutes(*this);
    addReservationRoutes(*this);
    addSaleVoidRoutes(*this);
    addBranchTrayRoutes(*this);
    addCounterRoutes(*this);
}

BackendSimulator::~BackendSimulator() = default;

bool BackendSimulator::listen(quint16 port, const QHostAddress& address)
{
    return m_http.listen(address, port);
}

void BackendSimulator::route(const QByteArray& method, const QString& path, Access access, RouteHandler handler)
{
    // The fault rules get the path without "/api", the form in which they are added. As they act
    // after serve(), the idempotency store keeps the unchanged answer, and replays pass through
    // the rules as well.
    m_http.route(
        method, u"/api"_s + path, [this, method, path, access, handler = std::move(handler)](HttpRequest& request) {
            return m_answerFaults.apply(method, path, serve(request, access, handler));
        });
}

HttpResponse BackendSimulator::serve(HttpRequest& request, Access access, const RouteHandler& handler)
{
    RequestContext context { request, m_state };

    if (access != Access::Open) {
        const auto subdomain = QString::fromUtf8(request.header("x-tenant-subdomain"));
        if (subdomain.isEmpty())
            return HttpResponse::error(400, u"Falta la farmacia (subdominio) de la solicitud."_s);
        context.tenant = m_state.tenant(subdomain);
        if (!context.tenant)
            return HttpResponse::error(404, u"No existe la farmacia «%1»."_s.arg(subdomain));
    }

    if (access != Access::Open && access != Access::Pairing) {
        const auto key = QString::fromUtf8(request.header("X-Terminal-Api-Key"));
        // A key that is sent must be good even where it is optional: a wrong one is refused here
        // and does not fall back to the access token.
        if (!key.isEmpty()) {
            context.terminal = context.tenant->terminalByKey(key);
            if (!context.terminal)
                return HttpResponse::error(401, u"Invalid terminal API key"_s);
            if (!context.terminal->isActive)
                return HttpResponse::error(401, u"Esta caja está desactivada en el administrativo."_s);
        } else if (access == Access::Terminal) {
            return HttpResponse::error(401, u"Terminal API key required"_s);
        }
    }

    if (access == Access::User || access == Access::UserOrTerminal) {
        const auto authorization = QString::fromUtf8(request.header("Authorization"));
        if (authorization.startsWith(u"Bearer "_s)) {
            context.session = m_state.sessionByAccess(authorization.mid(7));
            // A token counts only for the tenant it was opened in; sent with another tenant's
            // subdomain it yields no user.
            if (context.session && context.session->tenant == context.tenant->data.tenantSubdomain)
                context.user = context.tenant->user(context.session->userId);
        }
        const bool allowed = context.user && context.user->isActive;
        if (!allowed && !(access == Access::UserOrTerminal && context.terminal))
            return HttpResponse::error(401, u"Unauthorized"_s);
        // Reached when a valid till key carries the request despite a bad token. Clearing both
        // keeps the handler from seeing an inactive user or another tenant's session.
        if (!allowed) {
            context.user = nullptr;
            context.session = nullptr;
        }
    }

    const auto key = request.header("Idempotency-Key");
    // Keeps equal keys of two tenants apart; open routes share the empty scope.
    const auto scope = context.tenant ? context.tenant->data.tenantSubdomain : QString();
    if (!key.isEmpty() && request.method != "GET") {
        // Comes after the access checks, so a replay needs valid credentials too. The same key
        // with, say, a different body gets 422 rather than an answer to another request.
        if (const auto* stored = m_state.storedAnswer(scope, key)) {
            if (stored->method != request.method || stored->path != request.rawPath || stored->body != request.body)
                return HttpResponse::error(422, u"Esa clave de idempotencia ya se usó con otra solicitud."_s);
            auto replay = stored->response;
            replay.setHeader("Idempotent-Replayed", "true");
            return replay;
        }
    }

    auto response = handler(context);

    // Refusals below 500 are stored and replayed like successes. A 5xx is not, so a retry with the
    // same key runs the handler again.
    if (!key.isEmpty() && request.method != "GET" && response.status < 500 && context.keepAnswer)
        m_state.storeAnswer(scope, key, { request.method, request.rawPath, request.body, response });
    return response;
}

} // namespace talmir::sim
