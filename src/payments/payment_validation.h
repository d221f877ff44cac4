#pragma once

// Mobile payments and transfers validated with the bank through the server (the till never talks to
// the validation service itself), and change or refunds sent back by mobile payment. The server's
// record is the only one: nothing here is kept at the till.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>

namespace talmir {
class BackendClient;
}

namespace talmir::payments {

// The Venezuelan banks by their SUDEBAN code, "0102 - Banco de Venezuela" and so on, in this order. The
// first is the default of the checkout's selectors.
extern const QStringList BANK_LIST;

struct BankOption
{
    QString label; // the whole text
    QString value; // the code: the text before the first "-", trimmed
};
QList<BankOption> bankOptions();
// The code of a bank's text or code ("0105 - Mercantil" and "0105" give "0105").
QString bankCode(const QString& text);

// The payment-services names this part serves.
inline const QStringList PAYMENT_VALIDATION_SERVICES { QStringLiteral("validar_pago_movil"),
    QStringLiteral("validar_transferencia"), QStringLiteral("vuelto_pago_movil") };

inline constexpr std::chrono::milliseconds PAYMENT_VALIDATION_TIMEOUT { 75'000 };
// How long the checkout's forms wait for a list when they test the connection.
inline constexpr std::chrono::milliseconds PAYMENT_LIST_PROBE_TIMEOUT { 6'000 };

inline const QString SERVICIO_PAGO_MOVIL = QStringLiteral("pago_movil");
inline const QString SERVICIO_TRANSFERENCIA = QStringLiteral("transferencia");
inline const QString ORIGEN_VENTA = QStringLiteral("venta");
inline const QString ORIGEN_MENU = QStringLiteral("menu");

// A validation asked of the server. Texts left null are left out of the body.
struct ValidationRequest
{
    QString servicio; // "pago_movil" or "transferencia"
    QString origen; // "venta" or "menu"
    QString clientUuid; // the attempt: repeated as it is while the bank has not answered
    QString cajeroId; // empty: the key is left out
    double monto = 0; // Bs
    QString referencia;
    QString bancoDelCliente;
    QString telefono; // mobile payment
    QString documento; // transfer
    QString metodo; // checkout only
    QString bancoReceptor; // menu only
    QString fecha; // menu only, YYYY-MM-DD
    QString factura; // menu only; trimmed, left out when empty
};

// The supervisor who authorised a change, sent when the till's change rule asks for a PIN.
struct ChangeAuthorization
{
    QString pin;
    QString usuarioId;
};

// A change (or a refund) sent by mobile payment. Texts left null are left out of the body.
struct ChangeRequest
{
    QString origen;
    QString clientUuid; // kept while the same amount is repeated
    QString cajeroId; // empty: the key is left out
    double monto = 0; // Bs
    QString telefono;
    QString documento;
    QString bancoDelCliente;
    QString bancoDelComercio; // menu only
    QString factura; // menu only; empty lets the server make one
    QString referenciaDeVenta; // the sale's provisional number (checkout)
    QString motivo; // "reembolso" for a refund; null for change
    std::optional<ChangeAuthorization> autorizacion;
};

QJsonObject validationBody(const ValidationRequest& request);
QJsonObject changeBody(const ChangeRequest& request);

// The server's answer to a validation, a change or a change look-up. Absent texts are empty.
struct PaymentValidation
{
    bool ok = false;
    QString estado; // "sin_respuesta", "enviado", "no_se_sabe", ...
    QString veredicto; // "banco_sin_respuesta", "configuracion", ...
    QString mensaje;
    QString codigo;
    QString textoDelBanco;
    QString id;
    QString tipo; // "pago_movil", "transferencia" or "vuelto"
    QString metodo;
    std::optional<double> montoBs;
    QString referencia;
    QString referenciaDelBanco;
    QString autorizacion;
    QString factura;
    QString voucher;
    QString creadoEl;
    QJsonObject raw; // the answer as it came
};

inline const QString ESTADO_SIN_RESPUESTA = QStringLiteral("sin_respuesta");
inline const QString ESTADO_ENVIADO = QStringLiteral("enviado");
inline const QString ESTADO_NO_SE_SABE = QStringLiteral("no_se_sabe");

// None for anything but an object whose `ok` is true or false (with an id when it is true).
std::optional<PaymentValidation> paymentValidationFrom(const QJsonValue& answer);

// The change may have left the shop's account: sent, or still open.
bool vueltoPudoSalir(const PaymentValidation& answer);

// A validated payment that no sale used.
struct UnusedPayment
{
    QString id;
    QString tipo;
    QString metodo;
    double montoBs = 0;
    QString referencia;
    QString referenciaDelBanco;
    QString creadoEl;

    friend bool operator==(const UnusedPayment&, const UnusedPayment&) = default;
};

// A change whose leaving is not confirmed.
struct UnconfirmedChange
{
    QString id;
    QJsonObject raw;
};

// No answer came: no response at all, or the client's time-out, or a network failure. Such a change
// may have left.
bool isNetworkFailure(const std::exception& error);
bool isNetworkFailure(const std::exception_ptr& error);

// "15/3/2025, 2:30:00 p. m." for an ISO moment, in the zone; the text itself when it does not read.
QString esVeDateTime(const QString& moment, const QTimeZone& zone);
// "150.50": two decimals, as the vouchers print amounts.
QString voucherAmount(double amount);

// The printable voucher of a validation or change: the server's own when it sent one, else lines made
// from the answer; both end with the validation service's code and the bank's text when present.
QString validationVoucherText(const PaymentValidation& answer, const QTimeZone& zone);

inline const QString RESPUESTA_ILEGIBLE
    = QStringLiteral("La respuesta del servidor no se entiende: el pago no se da por validado.");
inline const QString VUELTO_RESPUESTA_ILEGIBLE
    = QStringLiteral("La respuesta del servidor no se entiende: el vuelto pudo haber salido. No lo repita; búsquelo "
                     "con «Revisar vueltos sin confirmar».");
inline const QString FALTA_CLAVE_DEL_INTENTO
    = QStringLiteral("Falta el identificador del intento: sin él no se puede evitar un cobro o un vuelto repetido.");
inline const QString MONTO_INVALIDO = QStringLiteral("El monto en Bs tiene que ser mayor que cero.");

// The server calls. Each raises the back-end client's error (or a ChainedError for a request that is
// refused before it leaves, with nothing sent); callers catch it. A validation and a change carry their
// attempt's id as "Idempotency-Key", so the server never acts twice on one attempt.
class PaymentValidationService
{
public:
    // `timeout` for validation, change, look-up, connection test, report and bank close.
    explicit PaymentValidationService(
        BackendClient& client, std::chrono::milliseconds timeout = PAYMENT_VALIDATION_TIMEOUT);

    QCoro::Task<PaymentValidation> validarPago(const ValidationRequest& request);
    // An answer that cannot be read comes back as a change still open ("no_se_sabe"): it may have left.
    QCoro::Task<PaymentValidation> enviarVueltoPagoMovil(const ChangeRequest& request);
    // Asks the server to look the change up in the validation service's report.
    QCoro::Task<PaymentValidation> consultarVuelto(const QString& id);
    // none: the client's default time-out. An empty answer is an empty list.
    QCoro::Task<QList<UnusedPayment>> listarPagosSinUsar(std::optional<std::chrono::milliseconds> timeout = {});
    QCoro::Task<QList<UnconfirmedChange>> listarVueltosSinConfirmar(
        std::optional<std::chrono::milliseconds> timeout = PAYMENT_LIST_PROBE_TIMEOUT);

    // {conecta, mensaje}, {ok, mensaje, texto} and {ok, mensaje, texto}, each checked for its shape.
    QCoro::Task<QJsonObject> probarConexion();
    QCoro::Task<QJsonObject> reporte(const QString& desde, const QString& hasta, bool detallado);
    QCoro::Task<QJsonObject> cierre(int banco, const QString& cajeroId);

    BackendClient& client() { return m_client; }

private:
    QCoro::Task<PaymentValidation> postValidation(QString path, QJsonObject body, QString key, QString refusal);
    QCoro::Task<PaymentValidation> postChange(QJsonObject body, QString key, QString refusal);
    QCoro::Task<QList<UnusedPayment>> fetchUnused(std::optional<std::chrono::milliseconds> timeout);
    QCoro::Task<QList<UnconfirmedChange>> fetchUnconfirmed(std::optional<std::chrono::milliseconds> timeout);
    QCoro::Task<QJsonObject> postChecked(QString path, QJsonObject body, QStringList boolKeys);

    BackendClient& m_client;
    std::chrono::milliseconds m_timeout;
};

} // namespace talmir::payments
