/*
 * Answers card-agent requests over HTTP and lets a test choose the outcome through separate
 * control routes. Requests under /api/ pass through m_state, which builds the reply, and then
 * agentAnswer(), which may replace it. Requests under /sim/ queue a refusal or a reply in that
 * same state, or switch the current fault. Faults act at two levels: some change the response
 * body, others are handed to the HTTP server.
 */
#include "sim/card_agent/card_agent_simulator.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace talmir::sim {

namespace {

// Limits injected delays and drops to the agent's routes, so the /sim/ routes don't match them and
// can still change the fault.
const QString kAgentRoutes = QStringLiteral("/api/*");

} // namespace

CardAgentSimulator::CardAgentSimulator(CardAgentState::Settings settings, QObject* parent)
    : QObject(parent)
    , m_state(std::move(settings))
{
    m_http.route("GET", QStringLiteral("/api/verificarPinPad"), [this](HttpRequest&) {
        return agentAnswer(QJsonObject { { QStringLiteral("status"), QStringLiteral("ok") } });
    });
    m_http.route("POST", QStringLiteral("/api/ventaTransaccion"), [this](HttpRequest& request) {
        // The state is touched only when performs() is true; otherwise the answer starts from an
        // empty object. Time comes from m_now when set, else from the system clock.
        if (performs())
            return agentAnswer(m_state.sale(request.json().toObject(), m_now ? m_now() : QDateTime::currentDateTime()));
        return agentAnswer({});
    });
    m_http.route("POST", QStringLiteral("/api/menuTransaccion"), [this](HttpRequest& request) {
        if (performs())
            return agentAnswer(m_state.menu(request.json().toObject(), m_now ? m_now() : QDateTime::currentDateTime()));
        return agentAnswer({});
    });

    m_http.route("POST", QStringLiteral("/sim/rechazo"), [this](HttpRequest& request) {
        const auto refusal = refusalFromKey(request.json().toObject().value(QStringLiteral("rechazo")).toString());
        // An unknown key queues nothing, and the 400 answer lists the accepted keys.
        if (!refusal)
            return HttpResponse::json(
                400, QJsonObject { { QStringLiteral("rechazos"), QJsonArray::fromStringList(refusalKeys()) } });
        m_state.queueRefusal(*refusal);
        return HttpResponse::noContent();
    });
    m_http.route("POST", QStringLiteral("/sim/respuesta"), [this](HttpRequest& request) {
        const QJsonObject reply = request.json().toObject().value(QStringLiteral("respuesta")).toObject();
        // A missing, non-object or empty "respuesta" ends up here as an empty object, so an empty
        // reply can't be queued.
        if (reply.isEmpty())
            return HttpResponse::error(400, QStringLiteral("falta la respuesta"));
        m_state.queueReply(reply);
        return HttpResponse::noContent();
    });
    m_http.route("POST", QStringLiteral("/sim/falla"), [this](HttpRequest& request) {
        const QJsonObject body = request.json().toObject();
        const QString name = body.value(QStringLiteral("falla")).toString();
        // Without a numeric "ms" the delay is 100000 ms; only "demora" and "tarde" use it.
        const auto delay = std::chrono::milliseconds(body.value(QStringLiteral("ms")).toInt(100000));
        static const QHash<QString, Fault> faults { { QStringLiteral("ninguna"), Fault::None },
            { QStringLiteral("demora"), Fault::Delay }, { QStringLiteral("tarde"), Fault::ChargedButLate },
            { QStringLiteral("corte"), Fault::DropAfterCharge }, { QStringLiteral("rechazo"), Fault::Refuse },
            { QStringLiteral("no-json"), Fault::NonJson }, { QStringLiteral("null"), Fault::JsonNull },
            { QStringLiteral("500"), Fault::ServerError } };
        // Checked first because value() would return a default Fault for an unknown name instead
        // of failing.
        if (!faults.contains(name))
            return HttpResponse::error(400, QStringLiteral("falla desconocida"));
        setFault(faults.value(name), delay);
        return HttpResponse::noContent();
    });
}

CardAgentSimulator::~CardAgentSimulator() = default;

bool CardAgentSimulator::listen(quint16 port, const QHostAddress& address)
{
    return m_http.listen(address, port);
}

void CardAgentSimulator::setFault(Fault fault, std::chrono::milliseconds delay)
{
    m_fault = fault;
    // Old injections go first so that faults replace each other rather than pile up; the next call
    // likewise ends refusal for any fault but Refuse.
    m_http.clearFaults();
    m_http.setRefusingConnections(fault == Fault::Refuse);
    if (fault == Fault::Delay)
        m_http.injectFault({}, kAgentRoutes, sim::Fault::delayed(delay));
    if (fault == Fault::ChargedButLate)
        m_http.injectFault({}, kAgentRoutes, sim::Fault::lateAnswer(delay));
    if (fault == Fault::DropAfterCharge)
        m_http.injectFault({}, kAgentRoutes, sim::Fault::storeThenDrop());
}

HttpResponse CardAgentSimulator::agentAnswer(const QJsonObject& reply) const
{
    // The reply is already computed here, so a body fault hides the result of a sale without
    // undoing it.
    switch (m_fault) {
    case Fault::NonJson: {
        HttpResponse page;
        page.status = 200;
        page.body = "<html><body>Merchant API: error interno</body></html>";
        page.setHeader("Content-Type", "text/html");
        return page;
    }
    case Fault::JsonNull: {
        HttpResponse null;
        null.status = 200;
        // Valid JSON with status 200, but not an object.
        null.body = "null";
        null.setHeader("Content-Type", "application/json");
        return null;
    }
    case Fault::ServerError:
        return HttpResponse::json(
            500, QJsonObject { { QStringLiteral("message"), QStringLiteral("Internal Server Error") } });
    // Also covers the faults that setFault() gives to the server, which need the normal reply.
    default:
        return HttpResponse::json(reply);
    }
}

} // namespace talmir::sim
