#pragma once

#include "sim/card_agent/card_agent_state.h"
#include "sim/http/http_server.h"

#include <QHostAddress>
#include <QObject>

#include <chrono>
#include <functional>

namespace talmir::sim {

// The card-terminal agent on a loopback port: "GET /api/verificarPinPad", "POST /api/ventaTransaccion" and
// "POST /api/menuTransaccion" answered from a CardAgentState, with the ways a real agent fails to answer.
// Control routes for the demo: "POST /sim/rechazo" {"rechazo": key} refuses the next charge,
// "POST /sim/falla" {"falla": "ninguna" | "demora" | "rechazo" | "no-json" | "null" | "500", "ms": n}.
// Lives on the thread that runs its event loop.
class CardAgentSimulator : public QObject
{
    Q_OBJECT

public:
    enum class Fault {
        None,
        Delay, // the agent answers only after the delay; a till that gave up meanwhile finds nothing done
        Refuse, // nothing listens on the port
        NonJson, // HTTP 200 with an HTML page
        JsonNull, // HTTP 200 with the JSON value null
        ServerError, // HTTP 500 with a JSON body that names no result
    };

    explicit CardAgentSimulator(CardAgentState::Settings settings = {}, QObject* parent = nullptr);
    ~CardAgentSimulator() override;

    bool listen(quint16 port = 0, const QHostAddress& address = QHostAddress::LocalHost);
    quint16 port() const { return m_http.port(); }

    CardAgentState& state() { return m_state; }
    HttpServer& http() { return m_http; }

    // In force for every agent route until changed.
    void setFault(Fault fault, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    // The terminal's clock for vouchers; the system clock when unset.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

private:
    bool answersNormally() const { return m_fault == Fault::None || m_fault == Fault::Delay; }
    HttpResponse agentAnswer(const QJsonObject& reply) const;

    CardAgentState m_state;
    HttpServer m_http;
    Fault m_fault = Fault::None;
    std::function<QDateTime()> m_now;
};

} // namespace talmir::sim
