/*
 * Turns the typed data of a mobile payment or bank transfer into a payment line, by hand or
 * through the provider. By hand, both public entries go through manualEntry, which checks amount,
 * rate and reference and builds the line at once. Through the provider, validationCheck comes
 * first, then validationRequestOf builds the query and validationFingerprint its identifying text;
 * the answer ends in validationAlert or validatedPaymentEntry. The reference, phone and document
 * checks are also used by other forms, so a change to them reaches further than this flow.
 */
#include "payments/mobile_payment_entry.h"

#include "core/formatters.h"
#include "payments/bs_shares.h"
#include "payments/payment_methods_offered.h"

#include <QJsonDocument>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

// Keeps the ASCII digits and drops blanks, dashes and letters, so "Ref 1234-5678" gives
// "12345678".
QString digitsOf(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    return digits;
}

QString orNa(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? u"N/A"_s : trimmed;
}

// More than the Bs due by over a cent.
bool paysMoreThanDue(double bs, double due)
{
    // With 100.00 due, 100.01 still passes and 100.02 is too much. Both sides are in whole cents,
    // so double noise does not shift the limit.
    return round2(bs) > round2(due) + Int128(1);
}

EntryResult manualEntry(const ManualTransferInput& input, const PanelMoney& money, bool mobile)
{
    const auto bs = parseAmount(input.amountBs);
    // An empty or zero amount is no attempt at all, so it returns nothing instead of an error
    // message.
    if (!bs || *bs <= 0)
        return EntryResult::nothing();
    // The line needs a USD amount, which cannot be worked out from the Bs without a rate.
    if (!knownRate(money.rate))
        return EntryResult::refused(NO_RATE);
    const auto reference = checkReference(input.reference);
    if (!reference)
        return EntryResult::refused(
            referenceError(mobile ? u"el pago móvil"_s : u"la transferencia"_s), u"reference"_s);

    PaymentSubmission submission;
    submission.method = mobile ? method_code::pagoMovil : method_code::transferencia;
    submission.amountUsd = usdForBs(*bs, money);
    QStringList parts { formatBs(*bs), u"Ref: "_s + *reference };
    if (mobile) {
        // Phone and document are not checked on this path; blank ones appear as N/A in the
        // details.
        parts << u"Bco: "_s + bankCode(input.bank) << u"Tel: "_s + orNa(input.phone)
              << u"CI: "_s + orNa(input.document);
    }
    submission.details = parts.join(u" | "_s);
    submission.extra.enteredBs = *bs;
    submission.extra.referenceNumber = *reference;
    return EntryResult::line(submission);
}

} // namespace

std::optional<QString> checkReference(const QString& text)
{
    // The length is counted on the digits alone and the cleaned digits are returned, so callers
    // should store the result and not the typed text.
    const QString digits = digitsOf(text);
    if (digits.size() < 8 || digits.size() > 12)
        return std::nullopt;
    return digits;
}

QString referenceError(const QString& what)
{
    return u"La referencia de %1 son al menos los últimos 8 dígitos (hasta 12), sin letras."_s.arg(what);
}

bool isMobilePhone(const QString& phone)
{
    static const QRegularExpression pattern(u"^04\\d{9}$"_s);
    return pattern.match(phone).hasMatch();
}

bool isPayerDocument(const QString& document)
{
    // The letter is optional but must be upper case, and separators fail the match;
    // keepDocumentChars brings typed text into this form.
    static const QRegularExpression pattern(u"^[VEJGP]?\\d{5,10}$"_s);
    return pattern.match(document).hasMatch();
}

QString keepDocumentChars(const QString& text)
{
    static const QString letters = u"VEJGP"_s;
    QString kept;
    // A letter is accepted only as the first kept character, while digits are kept wherever they
    // stand: "v-12.345" gives "V12345" and "12V34" gives "1234".
    for (const QChar raw : text.toUpper()) {
        if (raw >= u'0' && raw <= u'9')
            kept += raw;
        else if (letters.contains(raw) && kept.isEmpty())
            kept += raw;
    }
    const bool withLetter = !kept.isEmpty() && letters.contains(kept.front());
    // Ten digits, plus one place for the letter, is the longest document isPayerDocument accepts.
    return kept.left(withLetter ? 11 : 10);
}

QString documentFieldStart(const QString& customerDoc)
{
    return keepDocumentChars(customerDoc);
}

QString missingAccountWarning(const QString& methodLabel)
{
    return u"%1 no tiene la cuenta donde recibe: no hay a dónde decirle al cliente que pague, y tesorería no lo "
           u"asienta. Se asigna en el administrativo: Empresa → Tiendas → la tienda, pestaña «Cobros», «Pago Móvil y "
           u"Transferencia: dónde reciben»."_s.arg(methodLabel);
}

QStringList bankAccountLines(const data::BankAccountRow& account)
{
    // The third line is there even without a holder: a dash takes the name's place, and document
    // and phone are added when present.
    QString holder = account.holderName.trimmed().isEmpty() ? u"—"_s : account.holderName.trimmed();
    if (!account.holderDoc.trimmed().isEmpty())
        holder += u" · "_s + account.holderDoc.trimmed();
    if (!account.phone.trimmed().isEmpty())
        holder += u" · "_s + account.phone.trimmed();
    return { account.bank, account.accountNumber, holder };
}

EntryResult manualMobilePaymentEntry(const ManualTransferInput& input, const PanelMoney& money)
{
    return manualEntry(input, money, true);
}

EntryResult manualTransferEntry(const ManualTransferInput& input, const PanelMoney& money)
{
    return manualEntry(input, money, false);
}

QString validationCheck(const QString& servicio, const ValidationFields& fields, double remainingBs)
{
    const bool mobile = servicio == SERVICIO_PAGO_MOVIL;
    // Separators do not count towards the length, in line with the digits validationRequestOf
    // sends.
    const qsizetype digits = digitsOf(fields.referencia).size();
    if (digits < 8 || digits > 12)
        return mobile ? u"La referencia son al menos los últimos 8 dígitos (hasta 12)."_s
                      : u"La referencia completa de la transferencia (de 8 a 12 dígitos)."_s;
    // The service decides who is identified: a mobile payment by phone, a transfer by document.
    // The other field is not checked, and validationRequestOf does not send it.
    if (mobile && !isMobilePhone(fields.telefono))
        return u"El teléfono de quien pagó son 11 dígitos: 04…"_s;
    if (!mobile && !isPayerDocument(fields.documento))
        return u"La cédula o el RIF de quien pagó: letra y números."_s;
    const auto amount = parseAmount(fields.montoBs);
    if (!amount || *amount <= 0)
        return u"Falta el monto en Bs."_s;
    if (paysMoreThanDue(*amount, remainingBs))
        return u"Faltan %1: con este medio no se puede pagar de más."_s.arg(formatBs(remainingBs));
    return {};
}

ValidationRequest validationRequestOf(const QString& servicio, const QString& metodo, const ValidationFields& fields)
{
    ValidationRequest request;
    request.servicio = servicio;
    request.origen = ORIGEN_VENTA;
    request.metodo = metodo;
    // An amount that does not parse would go out as 0, so validationCheck has to pass before this
    // is called.
    request.monto = parseAmount(fields.montoBs).value_or(0);
    request.referencia = digitsOf(fields.referencia);
    request.bancoDelCliente = bankCode(fields.banco);
    if (servicio == SERVICIO_PAGO_MOVIL)
        request.telefono = fields.telefono;
    else
        request.documento = fields.documento;
    return request;
}

QString validationFingerprint(const ValidationRequest& request)
{
    QJsonObject data { { u"bancoDelCliente"_s, request.bancoDelCliente }, { u"monto"_s, request.monto },
        { u"referencia"_s, request.referencia } };
    // Tests for null and not for empty: a field that was set to an empty text still enters the
    // fingerprint, while one never set stays out.
    if (!request.telefono.isNull())
        data.insert(u"telefono"_s, request.telefono);
    if (!request.documento.isNull())
        data.insert(u"documento"_s, request.documento);
    return QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
}

ValidationAlert validationAlert(const PaymentValidation& answer, bool attemptKept)
{
    QString text = answer.mensaje;
    QStringList sitef;
    if (!answer.codigo.isEmpty())
        sitef << answer.codigo;
    if (!answer.textoDelBanco.isEmpty())
        sitef << answer.textoDelBanco;
    // The provider's code and the bank's text share one pair of brackets, which is left out when
    // both are empty.
    if (!sitef.isEmpty())
        text += u" (SiTef: "_s + sitef.join(u" · "_s) + u")"_s;
    if (attemptKept)
        text += u" Puede reintentar: no se consulta dos veces el mismo pago."_s;
    const bool warning = answer.estado == ESTADO_SIN_RESPUESTA || answer.veredicto == u"banco_sin_respuesta"_s
        || answer.veredicto == u"configuracion"_s;
    // The trim matters when the answer has no message, as the added parts begin with a blank.
    return { text.trimmed(), warning };
}

EntryResult validatedPaymentEntry(const QString& metodo, double montoBs, const QString& id, const QString& referencia,
    double remainingBs, const PanelMoney& money)
{
    // validationCheck looked at the typed amount; this compares the amount of the validated
    // payment with what is due at this point, with the same tolerance of one cent.
    if (paysMoreThanDue(montoBs, remainingBs))
        return EntryResult::refused(u"Ese pago es de %1 y faltan %2: con este medio no se puede pagar de más."_s.arg(
            formatBs(montoBs), formatBs(remainingBs)));
    PaymentSubmission submission;
    submission.method = metodo;
    submission.amountUsd = usdForBs(montoBs, money);
    submission.details = u"%1 | Ref: %2 | Validado con SiTef"_s.arg(formatBs(montoBs), referencia);
    submission.extra.enteredBs = montoBs;
    // Links the line to its validation; offeredUnusedPayments compares such ids to leave out
    // payments already used.
    submission.extra.paymentValidationId = id;
    submission.extra.referenceNumber = referencia;
    return EntryResult::line(submission);
}

QString validatedPaymentConfirmation(double montoBs, const QString& reference)
{
    return u"Pago confirmado por el banco: %1, ref. %2."_s.arg(formatBs(montoBs), reference);
}

QList<UnusedPayment> offeredUnusedPayments(
    const QList<UnusedPayment>& unused, const QString& metodo, const QString& servicio, const QStringList& usadas)
{
    QList<UnusedPayment> offered;
    for (const UnusedPayment& payment : unused) {
        // A recorded method must match exactly. Without one, the payment's type is compared with
        // the service instead, so it may be offered under any method of that service.
        const bool ours = payment.metodo.isEmpty() ? payment.tipo == servicio : payment.metodo == metodo;
        if (ours && !usadas.contains(payment.id))
            offered.append(payment);
    }
    return offered;
}

QString unusedPaymentText(const UnusedPayment& payment, const QTimeZone& zone)
{
    QString time;
    const QDateTime moment = QDateTime::fromString(payment.creadoEl, Qt::ISODateWithMs);
    // A date that cannot be read leaves the time out, and the payment is still listed with amount
    // and reference.
    if (moment.isValid()) {
        const QTime local = moment.toTimeZone(zone).time();
        // Twelve-hour clock: hours 0 and 12 both show as 12, and 13 shows as 01, so 13:05 in the
        // given zone reads "01:05 p. m.".
        const int hour = local.hour() % 12 == 0 ? 12 : local.hour() % 12;
        time = u"%1:%2 %3"_s.arg(hour, 2, 10, QLatin1Char('0'))
                   .arg(local.minute(), 2, 10, QLatin1Char('0'))
                   .arg(local.hour() < 12 ? u"a. m."_s : u"p. m."_s);
    }
    QStringList parts { formatBs(payment.montoBs), u"ref. "_s + payment.referencia };
    if (!time.isEmpty())
        parts << time;
    return parts.join(u" · "_s);
}

} // namespace talmir::payments
