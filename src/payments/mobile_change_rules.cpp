/*
 * Prepares and checks the data of money sent out by mobile payment and writes the texts shown
 * about it; nothing is sent from here. For a change, nuevoVuelto fills the form and
 * vueltoStatusText gives the first reason that holds it back. For a refund, refundCheck has to
 * pass first, because the fingerprint and both line builders read an amount that does not parse as
 * 0. The provider line also needs the answer to the send, while the manual one relies on the typed
 * reference.
 */
#include "payments/mobile_change_rules.h"

#include "core/formatters.h"
#include "payments/bs_shares.h"
#include "payments/mobile_payment_entry.h"
#include "payments/payment_methods_offered.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace talmir::payments {

VueltoData nuevoVuelto(const QString& document)
{
    QString kept;
    // Separators are dropped and letters raised first, so "v-12.345.678" becomes "V12345678". An
    // accepted letter is kept at any position.
    for (const QChar c : document.toUpper()) {
        if ((c >= u'0' && c <= u'9') || u"VEJGP"_s.contains(c))
            kept += c;
    }
    return { BANK_LIST.first(), kept, MODO_PROVEEDOR, QString() };
}

QString vueltoStatusText(const VueltoStatusInput& input)
{
    // Comes before the other reasons: a manual change needs no connection, and one that may have
    // left must not be held back over form fields.
    if (input.datos.modo == MODO_MANUAL || (input.enviado && vueltoPudoSalir(*input.enviado)))
        return {};
    if (input.conexion == CONEXION_PROBANDO)
        return u"Probando la conexión con el servidor…"_s;
    if (input.conexion == CONEXION_SIN)
        return u"Sin conexión con el servidor: el vuelto por SiTef no se puede mandar."_s;
    // Written as a negation so that NaN is also refused.
    if (!(input.montoBs > 0))
        return u"No hay vuelto que mandar."_s;
    if (!isMobilePhone(input.datos.telefono))
        return u"Falta el teléfono del cliente: 11 dígitos, 04…"_s;
    if (!isPayerDocument(input.datos.documento))
        return u"Falta la cédula del cliente: letra y números."_s;
    if (bankCode(input.datos.banco).isEmpty())
        return u"Falta el banco del cliente."_s;
    return {};
}

QString pendientesText(int n, bool refund)
{
    if (refund)
        return u"Esta caja tiene %1 envío(s) que no se sabe si salieron. Revíselos en el «Menú del punto de venta» → "
               u"«Revisar vueltos sin confirmar»."_s.arg(n);
    return u"Esta caja tiene %1 vuelto(s) que no se sabe si salieron. Revíselos en el «Menú del punto de venta» → "
           u"«Revisar vueltos sin confirmar»."_s.arg(n);
}

QString vueltoAmountText(double montoBs, bool pidePin)
{
    QString text = u"Sale al cobrar, exactamente %1: el vuelto que se le debe."_s.arg(formatBs(montoBs));
    if (pidePin)
        text += u" Pide el PIN de un supervisor."_s;
    return text;
}

QString vueltoSentText(const PaymentValidation& answer)
{
    if (answer.estado == ESTADO_ENVIADO) {
        QString text = u"Vuelto enviado por SiTef: %1"_s.arg(formatBs(answer.montoBs.value_or(0)));
        if (!answer.referenciaDelBanco.isEmpty())
            text += u", ref. "_s + answer.referenciaDelBanco;
        return text + u". Cobre la venta: el vuelto ya salió."_s;
    }
    // The trim removes the leading blank when the answer carries no message.
    return (answer.mensaje + u" Cobre la venta: el vuelto no se manda otra vez."_s).trimmed();
}

QString refundCheck(const RefundFields& fields, double remainingBs)
{
    const auto amount = parseAmount(fields.montoBs);
    if (!amount || *amount <= 0)
        return u"Falta el «Monto en Bs»."_s;
    // Compares rounded amounts, so double noise does not refuse a refund of exactly what remains.
    if (round2(*amount) > round2(remainingBs))
        return u"Falta reembolsar %1: no se reembolsa más que eso."_s.arg(formatBs(remainingBs));
    if (!isMobilePhone(fields.telefono))
        return u"El «Teléfono del cliente» son 11 dígitos: 04…"_s;
    if (!isPayerDocument(fields.documento))
        return u"La «Cédula del cliente»: letra y números."_s;
    // The reference matters in manual mode only; by the provider it comes from the bank's answer.
    if (fields.modo == MODO_MANUAL && !checkReference(fields.referencia))
        return u"La «Referencia» de lo que transfirió la farmacia son de 8 a 12 dígitos."_s;
    return {};
}

QString refundFingerprint(const RefundFields& fields)
{
    // Mode and reference are left out, so changing them keeps the same fingerprint. The amount
    // goes in as a number, so two spellings that parse alike match, and QJsonObject orders its
    // keys by name, which keeps the text stable.
    const QJsonObject data { { u"banco"_s, bankCode(fields.banco) }, { u"documento"_s, fields.documento },
        { u"montoBs"_s, parseAmount(fields.montoBs).value_or(0) }, { u"telefono"_s, fields.telefono } };
    return QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
}

PaymentSubmission providerRefundLine(
    const RefundFields& fields, const PaymentValidation& answer, const PanelMoney& money)
{
    const double bs = parseAmount(fields.montoBs).value_or(0);
    QStringList parts { formatBs(bs), u"Reembolso por SiTef"_s };
    if (!answer.referenciaDelBanco.isEmpty())
        parts << u"Ref: "_s + answer.referenciaDelBanco;
    parts << u"Bco: "_s + bankCode(fields.banco) << u"Tel: "_s + fields.telefono << u"CI: "_s + fields.documento;
    PaymentSubmission line;
    line.method = method_code::pagoMovil;
    line.amountUsd = usdForBs(bs, money);
    line.details = parts.join(u" | "_s);
    // Keeps the Bs figure itself, since the USD amount is derived from it.
    line.extra.enteredBs = bs;
    line.extra.paymentValidationId = answer.id;
    line.extra.referenceNumber = answer.referenciaDelBanco;
    return line;
}

PaymentSubmission manualRefundLine(const RefundFields& fields, const PanelMoney& money)
{
    const double bs = parseAmount(fields.montoBs).value_or(0);
    // checkReference returns digits only, so "1234-5678" is stored as "12345678"; a reference it
    // rejects is kept as typed, without outer blanks.
    const QString reference = checkReference(fields.referencia).value_or(fields.referencia.trimmed());
    PaymentSubmission line;
    line.method = method_code::pagoMovil;
    line.amountUsd = usdForBs(bs, money);
    // One arg call with all the values replaces the places in a single pass, so a "%1" inside a
    // typed field stays as it is.
    line.details = u"%1 | Ref: %2 | Reembolso al Bco: %3 | Tel: %4 | CI: %5"_s.arg(
        formatBs(bs), reference, bankCode(fields.banco), fields.telefono, fields.documento);
    line.extra.enteredBs = bs;
    line.extra.referenceNumber = reference;
    return line;
}

QString refundNotRecordedText(double montoBs, const QString& bankReference)
{
    QString text = u"El reembolso de %1 salió por SiTef"_s.arg(formatBs(montoBs));
    if (!bankReference.isEmpty())
        text += u" (ref. %1)"_s.arg(bankReference);
    return text
        + u", pero no quedó en la devolución. No lo mande otra vez: avísele al administrador con esa referencia."_s;
}

} // namespace talmir::payments
