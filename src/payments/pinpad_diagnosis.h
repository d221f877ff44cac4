#pragma once

#include "payments/agent_result.h"

#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <stdexcept>

namespace talmir {
class Clock;
namespace db {
class Database;
}
namespace native {
class Dispatcher;
}
} // namespace talmir

// Where the pinpad is plugged in against where the card-terminal agent looks for it, and the repair that
// points the agent at the pinpad. Support staff run both from the card-terminal menu at installation.
namespace talmir::payments {

// One serial port of the PC as `pinpad_puertos` lists it.
struct PinpadPort
{
    QString puerto;
    bool usb = false;
    QString fabricante;
    QString producto;
    bool pinpad = false;
    friend bool operator==(const PinpadPort&, const PinpadPort&) = default;
};

// The agent as `sitef_agente` finds it.
struct SitefAgentInfo
{
    bool corriendo = false;
    std::optional<QString> ejecutable;
    std::optional<QString> ini;
    std::optional<QString> puerto;
};

struct PinpadSituation
{
    SitefAgentInfo agente;
    QList<PinpadPort> puertos;
};

struct PinpadDiagnosis
{
    bool coincide = false;
    std::optional<PinpadPort> pinpad; // the single marked port
    AgentResult resultado;
};

// A listing command refused or answered something unreadable: the action has no result to show.
class PinpadSituationError : public std::runtime_error
{
public:
    explicit PinpadSituationError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// "COM4 — Gertec PPC930  ← pinpad".
QString pinpadPortLabel(const PinpadPort& port);

// Pure: the ports compared with the agent's configured port, worded for the menu.
PinpadDiagnosis diagnosePinpadPort(const QList<PinpadPort>& puertos, const SitefAgentInfo& agente);

// The answers of the two listing commands read; throw PinpadSituationError for text of the wrong shape.
QList<PinpadPort> parsePinpadPorts(const QString& json);
SitefAgentInfo parseSitefAgentInfo(const QString& json);

class PinpadPortService
{
public:
    // Everything referred to outlives the service.
    PinpadPortService(native::Dispatcher& dispatcher, db::Database& db, const Clock& clock);

    // Both listings at once; remembers where a running agent lives. Throws PinpadSituationError.
    QCoro::Task<PinpadSituation> readPinpadSituation();
    // Changes nothing. Throws PinpadSituationError.
    QCoro::Task<AgentResult> detectPinpadPort();
    // Writes the pinpad's port into the agent's configuration and restarts the agent, only when there is
    // one pinpad, a known agent and a different port. Throws PinpadSituationError.
    QCoro::Task<AgentResult> fixPinpadPort();

private:
    native::Dispatcher& m_dispatcher;
    db::Database& m_db;
    const Clock& m_clock;
};

} // namespace talmir::payments
