#pragma once

// Money that leaves the shop by mobile payment: the Bs part of a sale's change and the Bs refund of a
// return. The form's data, why a change cannot be sent yet, and the checks and texts of a refund.

#include "payments/payment_amounts.h"
#include "payments/payment_submission.h"
#include "payments/payment_validation.h"

#include <QString>

#include <optional>

namespace talmir::payments {

inline const QString MODO_PROVEEDOR = QStringLiteral("proveedor");
inline const QString MODO_MANUAL = QStringLiteral("manual");

inline const QString CONEXION_PROBANDO = QStringLiteral("probando");
inline const QString CONEXION_LISTA = QStringLiteral("lista");
inline const QString CONEXION_SIN = QStringLiteral("sin_conexion");

// The change form's data.
struct VueltoData
{
    QString banco; // an entry of BANK_LIST
    QString documento;
    QString modo = MODO_PROVEEDOR;
    QString telefono;

    friend bool operator==(const VueltoData&, const VueltoData&) = default;
};

// The first bank, the document with only V, E, J, G, P and digits (upper case), by the provider.
VueltoData nuevoVuelto(const QString& document);

// The change is not sent yet when this says why.
struct VueltoStatusInput
{
    VueltoData datos;
    std::optional<PaymentValidation> enviado;
    QString conexion = CONEXION_LISTA;
    double montoBs = 0;
};
// Empty when the change can go (or is manual, or went out already).
QString vueltoStatusText(const VueltoStatusInput& input);

// A notice of the last send: pending when the server did not answer (the same attempt may be repeated).
struct Aviso
{
    bool pendiente = false;
    QString texto;

    friend bool operator==(const Aviso&, const Aviso&) = default;
};

inline const QString VUELTO_SIN_RESPUESTA = QStringLiteral(
    "El servidor no respondió: el vuelto pudo haber salido. Cobre de nuevo para saberlo; no se manda dos veces.");
inline const QString REEMBOLSO_SIN_RESPUESTA = QStringLiteral(
    "El servidor no respondió: el reembolso pudo haber salido. Envíe de nuevo para saberlo; no se manda dos veces.");
inline const QString VUELTO_YA_SALIO = QStringLiteral("Ya salió un vuelto por SiTef: cobre la venta como está.");

// "Esta caja tiene {n} vuelto(s) que no se sabe si salieron. ..." (the change form), "... envío(s) ..." (refunds).
QString pendientesText(int n, bool refund);

// The line of the change form that says what leaves: "Sale al cobrar, exactamente {Bs}: ...".
QString vueltoAmountText(double montoBs, bool pidePin);
// What the form says once the change went out.
QString vueltoSentText(const PaymentValidation& answer);

// What the refund form holds.
struct RefundFields
{
    QString referencia; // manual mode: the pharmacy's own transfer
    QString telefono;
    QString documento;
    QString banco;
    QString montoBs;
    QString modo = MODO_PROVEEDOR;
};

// The first check that fails, or empty. `remainingBs` is what is still to refund.
QString refundCheck(const RefundFields& fields, double remainingBs);
// The JSON text that identifies a refund attempt: bank code, document, amount and phone.
QString refundFingerprint(const RefundFields& fields);

// The refund line once the money left through the provider, and the one recorded by hand.
PaymentSubmission providerRefundLine(
    const RefundFields& fields, const PaymentValidation& answer, const PanelMoney& money);
PaymentSubmission manualRefundLine(const RefundFields& fields, const PanelMoney& money);
// The persistent error of a refund that left and was not taken by the return.
QString refundNotRecordedText(double montoBs, const QString& bankReference);

} // namespace talmir::payments
