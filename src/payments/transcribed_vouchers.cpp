/*
 * Checks and formats the data copied from a card voucher, and keeps one batch number per method
 * code in a JSON object under a single local storage key. Validation and formatting touch no
 * storage. Recalling, remembering and forgetting start from rememberedBatches(); the two that
 * write change the parsed object and store it whole with storeBatches(). Their storage work runs
 * inside a try block, so a std::exception ends as a logged warning instead of reaching the caller.
 */
#include "payments/transcribed_vouchers.h"

#include "platform/local_storage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>

namespace talmir::payments {

Q_LOGGING_CATEGORY(lcTranscribed, "talmir.payments.transcribed")

namespace {

bool isDigits(const QString& text, int least, int most)
{
    // Only ASCII digits pass, and \z rather than $ refuses a trailing line break.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    return text.size() >= least && text.size() <= most && digits.match(text).hasMatch();
}

QJsonObject rememberedBatches(const LocalStorage* storage)
{
    const auto text = storage->getItem(REMEMBERED_BATCHES_KEY);
    if (!text)
        return {};
    // Text that does not parse, or whose top level is not an object, counts as no batches; the
    // next rememberBatchNumber() then replaces it with a new object.
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

void storeBatches(LocalStorage* storage, const QJsonObject& batches)
{
    storage->setItem(REMEMBERED_BATCHES_KEY, QString::fromUtf8(QJsonDocument(batches).toJson(QJsonDocument::Compact)));
}

} // namespace

QString keepDigits(const QString& text, int limit)
{
    QString digits;
    for (QChar c : text) {
        // The limit counts digits kept, not characters read: "12-3a45" with limit 4 gives "1234".
        // A limit of zero or less gives an empty string.
        if (digits.size() >= limit)
            break;
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    return digits;
}

std::variant<TranscribedCardVoucher, FieldError> validateTranscribedVoucher(
    const QString& lote, const QString& referencia, const QString& ultimos4)
{
    const QString batch = lote.trimmed();
    const QString reference = referencia.trimmed();
    const QString last4 = ultimos4.trimmed();
    if (batch.isEmpty())
        return FieldError { QStringLiteral("lote"), QStringLiteral("Falta el «Lote» del voucher del punto.") };
    // The message spells out the limit, as the one for the reference does, so a change in
    // voucher_limits needs the texts changed too.
    if (!isDigits(batch, 1, voucher_limits::lote))
        return FieldError { QStringLiteral("lote"), QStringLiteral("El «Lote» lleva sólo dígitos, hasta 10.") };
    if (reference.isEmpty())
        return FieldError { QStringLiteral("referencia"),
            QStringLiteral("Falta la «Referencia» del voucher del punto.") };
    if (!isDigits(reference, 4, voucher_limits::referencia))
        return FieldError { QStringLiteral("referencia"),
            QStringLiteral("La «Referencia» lleva sólo dígitos, de 4 a 12.") };
    if (!last4.isEmpty() && !isDigits(last4, 4, 4))
        return FieldError { QStringLiteral("ultimos4"),
            QStringLiteral("Los «Últimos 4 de la tarjeta» son 4 dígitos; si no los tiene, déjelo en blanco.") };
    // A blank field becomes nullopt, not an empty string; describeTranscribedVoucher() relies on
    // that to leave out the "***" part.
    return TranscribedCardVoucher { batch, reference, last4.isEmpty() ? std::nullopt : std::optional(last4) };
}

QString describeTranscribedVoucher(
    const TranscribedCardVoucher& voucher, const QString& amountText, const QString& terminalLabel)
{
    QStringList parts { amountText, QStringLiteral("Lote: ") + voucher.lote,
        QStringLiteral("Ref: ") + voucher.referencia };
    if (voucher.ultimos4)
        parts << QStringLiteral("***") + *voucher.ultimos4;
    parts << terminalLabel;
    return parts.join(QStringLiteral(" | "));
}

QString recallBatchNumber(
    const LocalStorage* storage, const QString& methodCode, const std::optional<QString>& cashSessionId)
{
    if (!storage || methodCode.isEmpty())
        return {};
    try {
        const QJsonValue entry = rememberedBatches(storage).value(methodCode);
        if (!entry.isObject())
            return {};
        const QJsonObject remembered = entry.toObject();
        const QJsonValue session = remembered.value(QStringLiteral("sesion"));
        // An entry is refused when both sessions are known and differ: saved under "A" and asked
        // for with "B" gives "". Asked for with nullopt, or saved with a null session, it is
        // returned.
        if (cashSessionId && session.isString() && session.toString() != *cashSessionId)
            return {};
        return remembered.value(QStringLiteral("lote")).toString();
    } catch (const std::exception& error) {
        qCWarning(lcTranscribed) << "remembered batches not read:" << error.what();
        return {};
    }
}

void rememberBatchNumber(
    LocalStorage* storage, const QString& methodCode, const QString& lote, const std::optional<QString>& cashSessionId)
{
    if (!storage || methodCode.isEmpty() || lote.isEmpty())
        return;
    try {
        // The whole object is read back first so that entries of other method codes survive the
        // write; insert() replaces an earlier entry for this one.
        QJsonObject batches = rememberedBatches(storage);
        batches.insert(methodCode,
            QJsonObject { { QStringLiteral("lote"), lote },
                { QStringLiteral("sesion"), cashSessionId ? QJsonValue(*cashSessionId) : QJsonValue() } });
        storeBatches(storage, batches);
    } catch (const std::exception& error) {
        qCWarning(lcTranscribed) << "batch number not remembered:" << error.what();
    }
}

void forgetBatchNumber(LocalStorage* storage, const QString& methodCode)
{
    if (!storage)
        return;
    try {
        QJsonObject batches = rememberedBatches(storage);
        // Returning here spares a write and leaves unparsable stored text as it was.
        if (!batches.contains(methodCode))
            return;
        batches.remove(methodCode);
        storeBatches(storage, batches);
    } catch (const std::exception& error) {
        qCWarning(lcTranscribed) << "batch number not forgotten:" << error.what();
    }
}

} // namespace talmir::payments
