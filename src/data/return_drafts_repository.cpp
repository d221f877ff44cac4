/*
 * Keeps at most one draft of return lines per ticket, stored as JSON text under the ticket's id.
 * Saving filters the lines first, and reading parses the text back into a list. All three
 * operations do nothing for an empty ticket id.
 */
#include "data/return_drafts_repository.h"

#include "data/till_values.h"

namespace talmir::data {

namespace {

// Saving again for the same ticket replaces the lines whole, without merging, and renews
// created_at.
const QString kSave = QStringLiteral(
    "INSERT INTO return_drafts (ticket_id, payload_json, created_at) VALUES (?,?,?)"
    " ON CONFLICT(ticket_id) DO UPDATE SET payload_json = excluded.payload_json, created_at = excluded.created_at");
const QString kFind = QStringLiteral("SELECT payload_json FROM return_drafts WHERE ticket_id = ?");
const QString kDelete = QStringLiteral("DELETE FROM return_drafts WHERE ticket_id = ?");

} // namespace

void saveReturnDraft(db::Database& db, const Clock& clock, const QString& ticketId, const QJsonArray& lines)
{
    if (ticketId.isEmpty())
        return;
    QJsonArray kept;
    for (const auto& line : lines) {
        // A line that is not an object, or has no quantity, counts as 0 and is left out.
        if (jsonNumber(line.toObject().value(QStringLiteral("quantity"))).value_or(0) > 0)
            kept.append(line);
    }
    if (kept.isEmpty())
        return;
    db.execute(kSave, { ticketId, jsonText(kept), sqliteNow(clock) });
}

std::optional<QJsonArray> findReturnDraft(db::Database& db, const QString& ticketId)
{
    if (ticketId.isEmpty())
        return std::nullopt;
    const auto rows = db.select(kFind, { ticketId });
    if (rows.isEmpty())
        return std::nullopt;
    return parseJsonArray(rows.first().value(QStringLiteral("payload_json")).toString());
}

void deleteReturnDraft(db::Database& db, const QString& ticketId)
{
    if (ticketId.isEmpty())
        return;
    db.execute(kDelete, { ticketId });
}

} // namespace talmir::data
