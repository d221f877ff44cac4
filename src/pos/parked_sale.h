#pragma once

// A parked sale's row in the local table (what a restart reads back and the office receives), its
// small measures (total, units, age) and the money already taken on parked sales.

#include "core/query_cache.h"
#include "data/parked_sales_repository.h"
#include "pos/pos_types.h"

#include <QSet>

namespace talmir::pos {

inline constexpr qint64 kParkedTooLongMinutes = 240;

// "V-12.345.678" and "v12345678" give the same key: blanks, dots and dashes out, upper case.
QString compactRef(const QString& text);

// The reference matches the text compacted, or contains it in lower case; never an empty text.
bool docRefMatches(const QString& reference, const QString& text);

double parkedTotalUsd(const QList<PosLine>& lines);
double parkedItemCount(const QList<PosLine>& lines);
qint64 minutesParked(qint64 createdAtMs, qint64 nowMs);
bool isParkedTooLong(qint64 createdAtMs, qint64 nowMs);

struct ParkedRowContext
{
    QString branchId {};
    QString cashierName {}; // empty when unknown
    QString terminalId {};
};

data::SuspendedTicket toParkedRow(const ParkedSale& sale, const ParkedRowContext& context);

// The row back as a parked sale; none when its JSON does not read or holds no lines.
std::optional<ParkedSale> parseParkedRow(const data::SuspendedTicket& row, qint64 nowMs);

// The quoted prices kept in a parked sale's context: the map byProduct is stored as a list of
// [product id, value] pairs.
QJsonValue serializeQuotedPricing(const QJsonValue& quotedPricing);
QJsonValue deserializeQuotedPricing(const QJsonValue& stored);

struct ParkedMoney
{
    int ticketCount = 0; // parked sales with at least one payment
    double totalUsd = 0;
    double cashUsd = 0;
    double cardUsd = 0;
    double cardLockedUsd = 0; // card charges already in a closed batch

    friend bool operator==(const ParkedMoney&, const ParkedMoney&) = default;
};

ParkedMoney parkedMoney(const QList<ParkedSale>& sales, const QSet<QString>& lockedChargeIds = {});
double paidOnParkedSale(const ParkedSale& sale);
QSet<QString> chargeIdsOf(const QList<ParkedSale>& sales);

// The terminal's parked sales from the local table; a failed read gives none, unreadable rows are
// left out.
QList<ParkedSale> loadParkedSales(db::Database& db, const Clock& clock, const QString& terminalId);

// The money held by the terminal's parked sales, with the card journal telling which charges are
// already in closed batches (a failed read counts none as locked).
ParkedMoney loadParkedMoney(db::Database& db, const Clock& clock, const QString& terminalId);

QSet<QString> getParkedChargeIds(db::Database& db, const Clock& clock, const QString& terminalId);

// ["parked-money", terminal id or null]: never fresh, so a screen that shows it reads it again.
QueryKey parkedMoneyKey(const QString& terminalId);
// The terminal's parked money (a ParkedMoney); disabled without a terminal or when not enabled.
QueryObserver* useParkedMoneyQuery(QueryCache& cache, db::Database& db, const Clock& clock, const QString& terminalId,
    QObject* parent, bool enabled = true);

} // namespace talmir::pos

Q_DECLARE_METATYPE(talmir::pos::ParkedMoney)
