#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace talmir {
class LocalStorage;
}

// Card payments taken on a wireless terminal, which the till cannot talk to: the cashier copies the
// voucher, and the till remembers the batch number per terminal within the cash session.
namespace talmir::payments {

struct TranscribedCardVoucher
{
    QString lote; // 1 to 10 digits
    QString referencia; // 4 to 12 digits
    std::optional<QString> ultimos4; // exactly 4 digits

    friend bool operator==(const TranscribedCardVoucher&, const TranscribedCardVoucher&) = default;
};

// What a form marks: the field at fault ("lote", "referencia", "ultimos4") and the text.
struct FieldError
{
    QString campo;
    QString error;

    friend bool operator==(const FieldError&, const FieldError&) = default;
};

namespace voucher_limits {
inline constexpr int lote = 10;
inline constexpr int referencia = 12;
inline constexpr int ultimos4 = 4;
} // namespace voucher_limits

// Only the digits of the text, at most `limit` of them: what a field keeps while it is typed.
QString keepDigits(const QString& text, int limit);

// Fields trimmed; the first failure wins.
std::variant<TranscribedCardVoucher, FieldError> validateTranscribedVoucher(
    const QString& lote, const QString& referencia, const QString& ultimos4);

// "Bs. 120,00 | Lote: 15 | Ref: 1234 | ***4321 | Punto Banesco" (the last digits only when known).
QString describeTranscribedVoucher(
    const TranscribedCardVoucher& voucher, const QString& amountText, const QString& terminalLabel);

// Local storage key of the remembered batch numbers: {method code: {"lote", "sesion"}}.
inline const QString REMEMBERED_BATCHES_KEY = QStringLiteral("talmir.lote-del-punto");

// The remembered batch, or "" when there is none or it belongs to another cash session. A storage that
// cannot be used (null, unreadable) remembers nothing and forgets nothing.
QString recallBatchNumber(
    const LocalStorage* storage, const QString& methodCode, const std::optional<QString>& cashSessionId);
void rememberBatchNumber(
    LocalStorage* storage, const QString& methodCode, const QString& lote, const std::optional<QString>& cashSessionId);
void forgetBatchNumber(LocalStorage* storage, const QString& methodCode);

} // namespace talmir::payments
