/*
 * Keeps two marks for a dataset, the instant to ask for changes from and the instant of the last
 * full download, and turns them into a choice between a delta and a full pull. leerCursorDelta
 * gives that choice before the request; guardarCursorDelta takes the server's asOf afterwards.
 * Storing it before the rows are written would let a failed pull skip them next time.
 */
#include "sync/delta_cursor.h"

#include "data/sync_marks_repository.h"
#include "sync/sqlite_time.h"

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

std::optional<QString> readMark(db::Database& db, const QString& key)
{
    try {
        auto value = data::leerMarca(db, key);
        if (value && value->isEmpty())
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

QString customersDataset(const QString& branchId)
{
    return u"customers:"_s + branchId;
}

QString prescriptionsDataset(const QString& branchId)
{
    return u"prescriptions:"_s + branchId;
}

QString ticketsDataset(const QString& branchId)
{
    return u"tickets:"_s + branchId;
}

QString lotsDataset(const QString& branchId)
{
    return u"lots:"_s + branchId;
}

QString deltaCursorKey(const QString& dataset)
{
    return u"delta:"_s + dataset;
}

QString deltaFullKey(const QString& dataset)
{
    return u"delta:"_s + dataset + u":completa"_s;
}

std::optional<QString> leerCursorDelta(
    db::Database& db, const Clock& clock, const QString& dataset, bool force, std::optional<qint64> maxAgeMs)
{
    if (force)
        return std::nullopt;
    const auto cursor = readMark(db, deltaCursorKey(dataset));
    const auto full = readMark(db, deltaFullKey(dataset));
    // A cursor alone is not enough: without the full mark nothing shows that the mirror was ever
    // complete.
    if (!cursor || !full)
        return std::nullopt;
    if (maxAgeMs) {
        const auto fullAt = parseSqliteUtc(*full);
        // An age equal to the limit still allows a delta.
        if (!fullAt || fullAt->msecsTo(clock.now()) > *maxAgeMs)
            return std::nullopt;
    }
    return cursor;
}

void guardarCursorDelta(db::Database& db, const Clock& clock, const QString& dataset, const QJsonValue& asOf, bool full)
{
    if (!asOf.isString())
        return;
    const auto moment = parseSqliteUtc(asOf.toString());
    if (!moment)
        return;
    // One transaction, so both marks move together: asOf 12:00 stores 11:50 as the cursor and,
    // when full, 12:00 as the download's moment.
    db.transaction([&] {
        data::guardarMarca(db, clock, deltaCursorKey(dataset), isoText(moment->addMSecs(-kDeltaOverlapMs)));
        if (full)
            data::guardarMarca(db, clock, deltaFullKey(dataset), isoText(*moment));
    });
}

} // namespace talmir::sync
