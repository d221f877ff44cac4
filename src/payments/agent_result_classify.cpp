#include "payments/agent_result.h"

#include <QRegularExpression>

#include <array>
#include <initializer_list>

namespace talmir::payments {

namespace {

// The agent's code for an amount it refuses to send.
const QString INVALID_AMOUNT_CODE = QStringLiteral("5173999");

struct OutcomeText
{
    std::initializer_list<const char*> words; // any of them, in the normalised text
    const QString& outcome;
    const char* message;
};

// Searched in order; the first row with a word in the text wins.
const std::array<OutcomeText, 17> AGENT_OUTCOME_TEXTS { {
    { { "tiempo excedido", "timeout" }, agent_outcome::timeout,
        "La operación no se completó a tiempo y NO se cobró. Verifique que el cliente pase la tarjeta y responda "
        "las pantallas del punto de venta, e intente de nuevo." },
    { { "operacion anulada" }, agent_outcome::cancelled,
        "El cliente canceló la operación desde el pinpad. No se cobró nada." },
    { { "clave invalida", "pin invalid" }, agent_outcome::rejected,
        "Clave incorrecta. Pida al cliente que la introduzca de nuevo." },
    { { "negada 116", "fondos insuficientes", "sin fondos" }, agent_outcome::rejected,
        "Fondos insuficientes en la cuenta del cliente." },
    { { "tarjeta vencida", "expirad" }, agent_outcome::rejected, "La tarjeta está vencida." },
    { { "negada 190" }, agent_outcome::rejected,
        "El banco no reconoció los datos del titular. Verifique el tipo de cuenta y que la cédula sea la del "
        "titular de la tarjeta." },
    { { "valide su conexion" }, agent_outcome::terminalError,
        "El punto de venta no llega a SiTef. Revise el internet del local y que no haya una VPN activa." },
    { { "error pinpad", "pinpad" }, agent_outcome::terminalError,
        "El pinpad no responde. Revise que esté conectado. Si lo está, soporte técnico revisa el puerto donde "
        "SiTef lo busca con Ctrl+Alt+I → «Pinpad del punto de venta» → «Detectar el puerto del pinpad»." },
    { { "terminal no registrad" }, agent_outcome::terminalError,
        "Esta terminal no está afiliada a esa red, así que por ahí no hay nada que procesar." },
    { { "documento incorrecto" }, agent_outcome::rejected,
        "No se encontró esa transacción en el lote abierto. Si el lote ya se cerró, la devolución del dinero se "
        "gestiona con el banco, no anulando." },
    { { "fallida" }, agent_outcome::rejected,
        "El procesador del banco falló al autorizar. No se cobró: intente de nuevo, y si vuelve a fallar use otro "
        "punto de venta." },
    { { "lote vacio" }, agent_outcome::rejected, "No hay transacciones en el lote." },
    { { "error cierre de lote" }, agent_outcome::terminalError,
        "El equipo no pudo completar el cierre con el adquirente. Revise la conexión y reintente; si vuelve a "
        "fallar, use el cierre forzado." },
    { { "sin comprobante" }, agent_outcome::rejected, "No hay ningún comprobante para reimprimir." },
    { { "cedula invalida" }, agent_outcome::badRequest, "La cédula del cliente no es válida para el punto de venta." },
    { { "todos los campos son requeridos" }, agent_outcome::badRequest,
        "El punto de venta rechazó el cobro por datos incompletos." },
    { { "valide el tipo de cuenta" }, agent_outcome::badRequest, "El tipo de cuenta enviado no es válido." },
} };

bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

// The ways acquirers write that the bank said no, in the normalised text. "NO APROBADA" holds
// "APROBADA" and "NO FUE AUTORIZADA" holds "AUTORIZADA": a negated approval is a denial, never an approval.
const std::initializer_list<const char*> kDenials { "negad", "denegad", "rechaz", "declinad", "no autoriz",
    "desaprobad", "declined", "denied", "rejected", "not approved" };

// Other words that say the operation did not go through as asked. On a voucher "CANCELADO" is how Venezuelan
// vouchers say paid, so there only a cancelled operation ("CANCELADA") counts.
const std::initializer_list<const char*> kFailureSigns { "error", "fondos insuficientes", "sin fondos",
    "tarjeta vencida", "expirad", "invalid", "fallid", "no procesad", "no completad", "tiempo excedido", "timeout",
    "reversad", "failed" };
const std::initializer_list<const char*> kTextFailureSigns { "cancelad", "anulad" };
const std::initializer_list<const char*> kVoucherFailureSigns { "cancelada", "anulada" };

// "no", up to three words, then an approval word: "no aprobada", "no fue autorizada", "no ha sido aprobada".
const QRegularExpression& negatedApproval()
{
    static const QRegularExpression pattern(QStringLiteral("\\bno\\b(?:\\s+\\S+){0,3}?\\s+(?:aprobad|autorizad)\\S*"));
    return pattern;
}

bool deniedIn(const QString& normalised)
{
    return containsAny(normalised, kDenials) || negatedApproval().match(normalised).hasMatch();
}

} // namespace

AgentWording readAgentWording(const QString& text, bool voucher)
{
    const QString normalised = normaliseAgentText(text);
    AgentWording wording;
    wording.denies = deniedIn(normalised);
    wording.failureSign = wording.denies || containsAny(normalised, kFailureSigns)
        || containsAny(normalised, voucher ? kVoucherFailureSigns : kTextFailureSigns);
    QString affirmed = normalised;
    affirmed.replace(negatedApproval(), QStringLiteral(" "));
    affirmed.remove(QStringLiteral("desaprobad"));
    affirmed.remove(QStringLiteral("not approved"));
    wording.affirmsApproval = containsAny(affirmed, { "aprobad", "autorizad", "approved" });
    return wording;
}

AgentClassification classify(const std::optional<QString>& detail, const std::optional<QString>& code)
{
    const QString said = detail.value_or(QString());
    const QString text = normaliseAgentText(said);
    if (text.isEmpty())
        return { agent_outcome::unknown, QStringLiteral("El punto de venta no informó el resultado.") };
    if (text.contains(QLatin1String("monto no autorizado"))) {
        if (code == INVALID_AMOUNT_CODE)
            return { agent_outcome::badRequest, QStringLiteral("El monto enviado al punto de venta no es válido.") };
        return { agent_outcome::rejected,
            QStringLiteral(
                "El banco no autorizó el monto. Puede estar por debajo del mínimo que acepta la terminal.") };
    }
    for (const OutcomeText& row : AGENT_OUTCOME_TEXTS) {
        if (containsAny(text, row.words))
            return { row.outcome, QString::fromUtf8(row.message) };
    }
    // "NO AUTORIZADA" or "DECLINADA" is the bank saying no as plainly as "NEGADA".
    if (deniedIn(text))
        return { agent_outcome::rejected,
            QStringLiteral("El banco negó la operación (%1). El cliente puede intentar con otra tarjeta o consultar "
                           "con su banco.")
                .arg(shortenText(said, 80)) };
    return { agent_outcome::unknown, QStringLiteral("El punto de venta respondió: %1").arg(shortenText(said, 160)) };
}

} // namespace talmir::payments
