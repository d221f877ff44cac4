#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace talmir {

// Why the station cannot start selling, in words a cashier can act on. `pasajero`: the problem may
// pass by itself, so a retry makes sense.
struct ServerProblem
{
    QString tipo;
    QString titulo;
    QString queHacer;
    bool pasajero = false;

    friend bool operator==(const ServerProblem&, const ServerProblem&) = default;
};

extern const ServerProblem CAJA_DESACTIVADA;
extern const ServerProblem SUCURSAL_DESACTIVADA;
extern const ServerProblem CAJA_SIN_RESOLVER;
extern const ServerProblem SERVIDOR_LENTO;

// The first answered failure in an error's cause chain (the error and at most seven causes).
struct HttpFailure
{
    int status = 0;
    QString crudo; // the answer body's `message` when it is a text
    QString mensaje; // what to show: trimmed, without one final full stop
};

std::optional<HttpFailure> extractHttpFailure(const std::exception& error);

// Any failed call as a ServerProblem: the deactivated till, a slow server, no network, a refused
// session or permission, a server error, or a local failure (typically the database).
ServerProblem classifyServerProblem(const std::exception& error);
ServerProblem classifyServerProblem(const std::exception_ptr& error);

// CAJA_DESACTIVADA for an inactive terminal, else SUCURSAL_DESACTIVADA for an inactive branch.
std::optional<ServerProblem> inactiveProblem(bool terminalActive, bool branchActive);

} // namespace talmir
