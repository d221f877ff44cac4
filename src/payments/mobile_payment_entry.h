#pragma once

// Mobile payments ("Pago Móvil") and transfers at the checkout: what the fields keep while typed, the
// checks of the hand-written entry and of the validation with the bank, and the lines they give.

#include "data/payment_methods_repository.h"
#include "payments/payment_amounts.h"
#include "payments/payment_submission.h"
#include "payments/payment_validation.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::payments {

// The digits of a typed reference when there are 8 to 12 of them.
std::optional<QString> checkReference(const QString& text);
// "La referencia de {what} son al menos los últimos 8 dígitos (hasta 12), sin letras."
QString referenceError(const QString& what);

// 11 digits starting "04".
bool isMobilePhone(const QString& phone);
// An optional V, E, J, G or P followed by 5 to 10 digits.
bool isPayerDocument(const QString& document);
// What a document field keeps: upper case, those letters and digits, a letter only first, at most 11
// characters with a letter and 10 without.
QString keepDocumentChars(const QString& text);
// The customer's document as a document field starts with it.
QString documentFieldStart(const QString& customerDoc);

// "{label} no tiene la cuenta donde recibe: ..." for a method without its bank account.
QString missingAccountWarning(const QString& methodLabel);

// The lines of the "Transferir a" box: bank, account number, then the holder's name (or "—") with its
// document and phone when known.
QStringList bankAccountLines(const data::BankAccountRow& account);

// What the cashier typed into the hand-written form.
struct ManualTransferInput
{
    QString amountBs;
    QString reference;
    QString phone; // mobile payment
    QString bank; // "0102 - Banco de Venezuela" or its code
    QString document; // mobile payment: the payer's
};

EntryResult manualMobilePaymentEntry(const ManualTransferInput& input, const PanelMoney& money);
EntryResult manualTransferEntry(const ManualTransferInput& input, const PanelMoney& money);

inline const QString TRANSFER_REFERENCE_PLACEHOLDER = QStringLiteral("Referencia completa de la transferencia");
inline const QString TRANSFER_REFUND_REFERENCE_PLACEHOLDER
    = QStringLiteral("Referencia de la transferencia que hizo la farmacia");

// What the validation form holds.
struct ValidationFields
{
    QString referencia;
    QString telefono; // mobile payment
    QString documento; // transfer
    QString banco;
    QString montoBs;
};

// The first check that fails, or empty when the payment may be asked about. `remainingBs` is the Bs due.
QString validationCheck(const QString& servicio, const ValidationFields& fields, double remainingBs);
// The request of a validation from the checkout, without its attempt id and cashier.
ValidationRequest validationRequestOf(const QString& servicio, const QString& metodo, const ValidationFields& fields);
// The JSON text of the data that identify an attempt: the same payment asked again has the same one.
QString validationFingerprint(const ValidationRequest& request);

// The alert after a validation that did not pass.
struct ValidationAlert
{
    QString text;
    bool warning = false; // else an error
};
ValidationAlert validationAlert(const PaymentValidation& answer, bool attemptKept);

// Using a validated payment: the line, or the refusal when it pays more than is due.
EntryResult validatedPaymentEntry(const QString& metodo, double montoBs, const QString& id, const QString& referencia,
    double remainingBs, const PanelMoney& money);
// "Pago confirmado por el banco: {Bs}, ref. {reference}."
QString validatedPaymentConfirmation(double montoBs, const QString& reference);

// The unused validated payments this form offers: of this method (or, without a method, of the service),
// not already in the charge.
QList<UnusedPayment> offeredUnusedPayments(
    const QList<UnusedPayment>& unused, const QString& metodo, const QString& servicio, const QStringList& usadas);
// "{Bs} · ref. {referencia} · {hh:mm}".
QString unusedPaymentText(const UnusedPayment& payment, const QTimeZone& zone);

} // namespace talmir::payments
