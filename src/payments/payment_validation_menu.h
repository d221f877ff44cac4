#pragma once

// The payment-validation actions of the card-terminal menu: validate, send a change, connection test,
// reports, bank close, the validated payments no sale used and the review of unconfirmed changes. Each
// answers a result shaped as the card terminal's and never throws.

#include "payments/agent_result.h"
#include "payments/payment_validation.h"

#include <QHash>
#include <QString>
#include <QTimeZone>

#include <QCoroTask>

#include <functional>

namespace talmir::payments {

// The menu form's values by field key ("monto", "origen", "receptor", ...).
using MenuValues = QHash<QString, QString>;

// The review looks up at most this many changes; the rest stay counted as unconfirmed.
inline constexpr int maxChangesReviewed = 100;

// "Sin conexión con el servidor: no se pudo {verb}. Sin conexión no hay validación con SiTef." for a
// network failure; else the error's own message, or "No se pudo {verb}.".
AgentResult menuFailure(const std::exception& error, const QString& verb);

class PaymentValidationMenu
{
public:
    // `newUuid` gives each request its own attempt id; `zone` is the one vouchers show moments in.
    PaymentValidationMenu(PaymentValidationService& service, std::function<QString()> newUuid,
        QTimeZone zone = QTimeZone::systemTimeZone());

    // servicio: "pago_movil" or "transferencia".
    QCoro::Task<AgentResult> validarDesdeMenu(
        const QString& servicio, const MenuValues& values, const QString& cajeroId);
    // `autorizacion`: the supervisor's, when the till asks a PIN for a change.
    QCoro::Task<AgentResult> mandarVueltoDesdeMenu(const MenuValues& values, const QString& cajeroId,
        std::optional<ChangeAuthorization> autorizacion = std::nullopt);
    QCoro::Task<AgentResult> probarConexionDePagos();
    QCoro::Task<AgentResult> reporteDePagos(const MenuValues& values, bool detallado);
    QCoro::Task<AgentResult> cierrePorBanco(const MenuValues& values, const QString& cajeroId);
    QCoro::Task<AgentResult> pagosValidadosSinUsar();
    QCoro::Task<AgentResult> revisarVueltosSinConfirmar();

    // The answer of a validation or a change as a menu result.
    AgentResult fromAnswer(const PaymentValidation& answer) const;

private:
    QCoro::Task<AgentResult> validate(ValidationRequest request);
    QCoro::Task<AgentResult> sendChange(ChangeRequest request);
    QCoro::Task<AgentResult> report(QString desde, QString hasta, bool detallado);
    QCoro::Task<AgentResult> closeBank(int banco, QString cajeroId);

    PaymentValidationService& m_service;
    std::function<QString()> m_newUuid;
    QTimeZone m_zone;
};

} // namespace talmir::payments
