#pragma once

#include "payments/agent_client.h"
#include "payments/voucher_printer.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class Clock;
namespace db {
class Database;
}
} // namespace talmir

// Card charges and voids through the card-terminal providers, each charge journalled in `terminal_charges`
// before the terminal is asked, so that money taken from a card can always be traced and given back.
namespace talmir::payments {

using UuidSource = std::function<QString()>;
// A new id from the source, or a random UUID without one.
QString makeUuid(const UuidSource& source);

// What the card-terminal flows work with; everything referred to outlives them.
struct CardTerminalDeps
{
    db::Database& db;
    const Clock& clock;
    const CardTerminalRegistry& providers;
    VoucherPrinter printPlainText {}; // empty: no receipt printer here
    UuidSource newUuid {}; // empty: random UUIDs

    QString makeId() const;
};

// The statuses of a journalled charge.
namespace charge_status {
inline const QString inFlight = QStringLiteral("in_flight"); // sent, no usable answer: it MAY be charged
inline const QString approved = QStringLiteral("approved"); // charged, no sale behind it yet
inline const QString settled = QStringLiteral("settled");
inline const QString voided = QStringLiteral("voided");
inline const QString failed = QStringLiteral("failed"); // the terminal said no: no money moved
} // namespace charge_status

struct CardChargeInput
{
    QString provider; // the payment method's `pos_driver`
    double amountBs = 0;
    QString cardType; // "debito" or "credito", as the cashier chose
    QString accountType; // "corriente", "ahorro" or "especial"; empty: "corriente"
    QString customerDoc;
    QString invoiceNumber; // sent as the sale's invoice and journalled as its provisional number
    QString methodCode; // "TDC", "TDD" or "MENU_PUNTO_VENTA"
    // The cashier decided to charge although an earlier charge of this invoice got no answer and may be on
    // the card already. Without it such a charge is held back.
    bool chargeAgainOverUnanswered = false;
};

struct CardChargeResult
{
    QString chargeId; // the journal row's id, made even when no row was written
    std::optional<PrintOutcome> voucherPrinted; // none: not approved, or no voucher came
    AgentResult result;
    // The terminal answered but the journal could not record it (tried three times): the row stays
    // "in_flight" and the cashier must be told, or the answer is lost.
    std::optional<QString> journalProblem;
    // The earlier unanswered charge of the same invoice that held this one back.
    std::optional<QString> unansweredChargeId;
};

struct CardVoidInput
{
    QString provider;
    double amountBs = 0; // exactly what was charged
    QString cardType; // used only when the journal does not know the card's real type
    QString reference; // the charge's operation number
    QString chargeId;
    bool awaitingReturn = false; // the money goes back for a return not registered yet
};

// Charges a card: journal row "in_flight", the terminal, the answer into the row, the voucher on the
// printer. Never throws.
QCoro::Task<CardChargeResult> chargeCard(const CardTerminalDeps& deps, CardChargeInput input);

// Voids a charge of the open batch: the void journalled in the charge's row before the terminal is asked,
// then the row "voided" (its voucher printed, titled "ANULACION") or as it was when the terminal said no. A void
// without a usable answer stays in flight, listed among the unbacked charges, and is never asked again until
// the cashier settles it there. Never throws.
QCoro::Task<AgentResult> voidCardCharge(const CardTerminalDeps& deps, CardVoidInput input);

// The refusal of a void asked while an earlier void of the same charge has no known answer.
extern const QString kVoidInFlightText;

// Prints the result's voucher (an empty title: none); none when the voucher is missing or blank.
QCoro::Task<std::optional<PrintOutcome>> printTerminalVoucher(
    const CardTerminalDeps& deps, const AgentResult& result, QString title = {});

// The journal status after an answer: "approved", "in_flight" for an unknown outcome (the card may be
// charged), "failed" for the rest.
QString chargeStatusFor(const AgentResult& result);

// "credito", "debito" or none, from the transaction type the terminal really charged.
std::optional<QString> cardTypeOf(const AgentResult& result);
std::optional<QString> cardTypeFromTxType(const QString& txType);

} // namespace talmir::payments
