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
// "POST /sim/respuesta" {"respuesta": {...}} answers the next charge with exactly that reply,
// "POST /sim/falla" {"falla": "ninguna" | "demora" | "tarde" | "corte" | "rechazo" | "no-json" | "null" | "500",
// "ms": n}.
// Lives on the thread that runs its event loop.
class CardAgentSimulator : public QObject
{
    Q_OBJECT

public:
    enum class Fault {
        None,
        Delay, // the agent answers only after the delay; a till that gave up meanwhile finds nothing done
        ChargedButLate, // the operation is done at once and answered only after the delay: a till that gave
                        // up meanwhile charged without knowing it
        DropAfterCharge, // the operation is done, then the connection is cut without an answer
        Refuse, // nothing listens on the port
        NonJson, // the operation is done, then HTTP 200 with an HTML page
        JsonNull, // the operation is done, then HTTP 200 with the JSON value null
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
    // Whether the agent does the operation: it does, then garbles or loses the answer, unless nothing listens
    // or it fails before doing anything (the HTTP 500).
    bool performs() const { return m_fault != Fault::Refuse && m_fault != Fault::ServerError; }
    HttpResponse agentAnswer(const QJsonObject& reply) const;

    CardAgentState m_state;
    HttpServer m_http;
    Fault m_fault = Fault::None;
    std::function<QDateTime()> m_now;
};

} // namespace talmir::sim
