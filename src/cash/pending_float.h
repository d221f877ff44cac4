#pragma once

// The foreign bills a closing of this till left in the drawer as float for the next opening. The
// opening asks, bill by bill, whether each one is really there: a present bill continues into the new
// shift, a missing one is recorded as missing with the cashier's note. Once an opening names a float
// bill, neither the till nor the server offers it again.

#include "cash/cash_counting.h"
#include "data/banknotes_repository.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>

#include <optional>

namespace talmir {
class BackendClient;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::cash {

struct PendingFloatBill
{
    QString id; // the closing row's id
    QString cashSessionId; // the closed shift
    QString currency = USD; // "USD" or "EUR"
    int denomination = 0;
    QString serial;
    QString desde; // ISO-8601 time of the closing row

    friend bool operator==(const PendingFloatBill&, const PendingFloatBill&) = default;
};

namespace FloatAnswer {
inline const QString esta = QStringLiteral("esta");
inline const QString noEsta = QStringLiteral("no_esta");
} // namespace FloatAnswer

// Float bill id → "esta" or "no_esta".
using FloatAnswers = QMap<QString, QString>;

// The till's float rows as float bills (their created_at read as UTC; unreadable: the epoch).
QList<PendingFloatBill> floatFromLocalRows(const QList<data::CashBillRow>& rows);
// The server's float list; none when it is not a list, or one of its entries is not a bill (no id, a
// face value outside the currency's table).
std::optional<QList<PendingFloatBill>> floatFromServer(const QJsonValue& answer);

// Server bills, then local ones (a local bill replaces a server bill of the same id), without the ids
// already received; only the bills of the shift with the latest closing, dollars first, then euros,
// each by face value descending, then oldest first. Empty: none.
QList<PendingFloatBill> mergePendingFloat(
    const QList<PendingFloatBill>& local, const QList<PendingFloatBill>& server, const QSet<QString>& received);

struct PendingFloatContext
{
    db::Database& db;
    BackendClient& client;
    // Writes the bills of a closing that stopped before its bills were written, so they are offered.
    std::function<void()> finishClosingBills {};
};

// The float waiting for this terminal: the till's own and the server's, merged. Failures of either side
// count as none; it never fails.
QCoro::Task<QList<PendingFloatBill>> loadPendingFloat(PendingFloatContext context, QString terminalId);

struct FloatCounts
{
    CountMap usd;
    CountMap eur;
};
// The count maps of the bills answered "esta".
FloatCounts floatCounts(const QList<PendingFloatBill>& fondo, const FloatAnswers& answers);

// What stops the opening about the float: bills without an answer, missing bills without a note.
QStringList floatProblems(const QList<PendingFloatBill>& fondo, const FloatAnswers& answers, const QString& note);

struct FloatRowsInput
{
    QString cashSessionId; // the new shift
    QString terminalId;
    QList<PendingFloatBill> fondo;
    FloatAnswers estados;
    QString nota;
};
// One journal row per answered float bill: "esta" continues it into the new shift ("opening", in);
// "no_esta" records it missing, outside any shift ("missing", out, with the note).
QList<data::NewCashBill> floatBillRows(const FloatRowsInput& input);

// "Faltaron del fondo anterior: $20 AB123, €10. <note>"; empty when nothing is missing.
QString missingFloatText(const QList<PendingFloatBill>& fondo, const FloatAnswers& answers, const QString& note);

// "$40 + €20": the float by currency.
QString floatSummary(const QList<PendingFloatBill>& fondo);
// The latest closing time of the float (ISO); empty when none.
QString floatClosedAt(const QList<PendingFloatBill>& fondo);
// The bill's serial, or "sin serial · {k}" for the k-th bill of the list (from 1).
QString floatBillSerialLabel(const PendingFloatBill& bill, int position);

} // namespace talmir::cash
