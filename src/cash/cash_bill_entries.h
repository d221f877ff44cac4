#pragma once

// The bill journal's vocabulary and the builders that turn counts, a sale's cash and bills handed
// out into journal rows (`cash_bills`), with the check that a counted serial is not already in the
// drawer.

#include "cash/cash_counting.h"
#include "data/banknotes_repository.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::cash {

namespace BillReason {
inline const QString opening = QStringLiteral("opening");
inline const QString sale = QStringLiteral("sale");
inline const QString change = QStringLiteral("change");
inline const QString movement = QStringLiteral("movement");
inline const QString close = QStringLiteral("close");
inline const QString found = QStringLiteral("found");
inline const QString missing = QStringLiteral("missing");
inline const QString refund = QStringLiteral("return");
inline const QString debitNote = QStringLiteral("debit_note");
inline const QString debtPayment = QStringLiteral("debt_payment");
} // namespace BillReason

namespace BillDirection {
inline const QString in = QStringLiteral("in");
inline const QString out = QStringLiteral("out");
} // namespace BillDirection

// Who decided which bill went out.
namespace ChosenBy {
inline const QString cajero = QStringLiteral("cajero");
inline const QString sistema = QStringLiteral("sistema");
inline const QString cierre = QStringLiteral("cierre");
} // namespace ChosenBy

// Where a bill goes at a closing.
namespace BillDestination {
inline const QString fondo = QStringLiteral("fondo");
inline const QString cajaFuerte = QStringLiteral("caja_fuerte");
} // namespace BillDestination

// Fields a caller lays over the rows built from counts (a movement: "in", its notes, "movement").
struct BillOverrides
{
    std::optional<QString> direction;
    std::optional<QString> reason;
    std::optional<QString> notes;
    std::optional<QString> terminalId;
};

// For each denomination of the currency's table, largest first, as many rows as its count: incoming
// "opening" bills of the session, the k-th carrying the k-th serial of its denomination (trimmed; blank
// is none), with the overrides laid over them.
QList<data::NewCashBill> billsFromCounts(const QString& currency, const CountMap& counts, const QString& sessionId,
    const BillOverrides& overrides = {}, const SerialMap& serials = {});

// A bill taken in payment.
struct BillIn
{
    int denomination = 0;
    QString serial;
};

struct SaleBills
{
    QList<BillIn> bills;
    QString cashSessionId;
    QString clientUuid;
    QString currency = USD;
    QString customerDoc;
    QString customerName;
    QString provisionalNumber;
};
// One incoming "sale" row per bill above denomination 0.
QList<data::NewCashBill> billsFromSale(const SaleBills& sale);

// A bill handed out: which one the drawer gave and who chose it.
struct BillOut
{
    int denomination = 0;
    QString elegidoPor; // empty: "sistema"
    QString fromBillId;
    QString serial;
};

struct PayoutBills
{
    QList<BillOut> salen;
    QString cashSessionId;
    QString clientUuid;
    QString currency = USD;
    QString customerDoc;
    QString customerName;
    QString provisionalNumber;
    QString reason;
};
// One outgoing row per bill above denomination 0, with the given reason.
QList<data::NewCashBill> billsFromPayout(const PayoutBills& payout);

// The serial as bills are compared: trimmed, upper case, inner blanks dropped.
QString serialKey(const QString& serial);

// What is wrong with the serials typed for a count, in denomination order (largest first): a serial
// written twice in the count, or one of a bill that is already in the drawer. Empty when nothing is.
QStringList serialProblems(
    const QString& currency, const CountMap& counts, const SerialMap& serials, const QList<data::DrawerBill>& drawer);

} // namespace talmir::cash
