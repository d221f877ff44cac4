#pragma once

// The server's side of the wireless terminals' batch closes, added to the back-end simulator by the tests
// that need it: the summary of what every till charged through a terminal since its last close, and the
// closes received, kept once per id. Header-only (tests that link talmir_sim_backend include it).

#include "sim/backend/backend_simulator.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>

#include <cmath>
#include <optional>

namespace talmir::test {

struct LoteDelPuntoBooks
{
    // Per method code: {"desde", "ultimoLote", "sistema": {"cobros", "debitoBs", "creditoBs"}}.
    QHash<QString, QJsonObject> summaries;
    QMap<QString, QJsonObject> closes; // by close id, the first body received
    int closePosts = 0;
    // Answers the close with this instead (a refusal, or a body of the wrong shape).
    std::optional<sim::HttpResponse> closeAnswer;
};

inline double cents(double value)
{
    return std::floor(value * 100 + 0.5) / 100;
}

inline void addLoteDelPuntoRoutes(sim::BackendSimulator& server, LoteDelPuntoBooks& books)
{
    server.route("GET", QStringLiteral("/v1/control-de-caja/lote-del-punto/{punto}"), sim::Access::Terminal,
        [&books](sim::RequestContext& context) {
            const QString punto = context.request.params.value(QStringLiteral("punto"));
            if (!books.summaries.contains(punto))
                return sim::HttpResponse::error(404, QStringLiteral("El punto %1 no existe.").arg(punto));
            return sim::HttpResponse::json(books.summaries.value(punto));
        });
    server.route("POST", QStringLiteral("/v1/control-de-caja/lote-del-punto"), sim::Access::Terminal,
        [&books](sim::RequestContext& context) {
            ++books.closePosts;
            if (books.closeAnswer)
                return *books.closeAnswer;
            const QJsonObject body = context.body();
            const QString id = body.value(QStringLiteral("id")).toString();
            if (!books.closes.contains(id))
                books.closes.insert(id, body);
            const QJsonObject system = books.summaries.value(body.value(QStringLiteral("metodo")).toString())
                                           .value(QStringLiteral("sistema"))
                                           .toObject();
            const double debit = cents(body.value(QStringLiteral("debitoBs")).toDouble()
                - system.value(QStringLiteral("debitoBs")).toDouble());
            const double credit = cents(body.value(QStringLiteral("creditoBs")).toDouble()
                - system.value(QStringLiteral("creditoBs")).toDouble());
            const double total = cents(debit + credit);
            const bool squares = std::abs(total) < 0.005;
            return sim::HttpResponse::json(201,
                QJsonObject { { QStringLiteral("lote"), body.value(QStringLiteral("lote")) },
                    { QStringLiteral("comparacion"),
                        QJsonObject { { QStringLiteral("cuadra"), squares }, { QStringLiteral("totalBs"), total },
                            { QStringLiteral("debitoBs"), debit }, { QStringLiteral("creditoBs"), credit },
                            { QStringLiteral("desgloseTorcido"),
                                squares && (std::abs(debit) >= 0.005 || std::abs(credit) >= 0.005) } } },
                    { QStringLiteral("sistemaCobros"), system.value(QStringLiteral("cobros")) },
                    { QStringLiteral("sistemaDebitoBs"), system.value(QStringLiteral("debitoBs")) },
                    { QStringLiteral("sistemaCreditoBs"), system.value(QStringLiteral("creditoBs")) },
                    { QStringLiteral("desde"), QStringLiteral("2026-01-15T14:00:00.000Z") } });
        });
}

} // namespace talmir::test
