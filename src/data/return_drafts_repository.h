#pragma once

// Lines of a return abandoned after its card charge was already voided, so that the replacing return
// can be rebuilt to the same amount. Deleted as soon as the return is registered.

#include "db/database.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QString>

#include <optional>

namespace talmir::data {

// Keeps the lines with a quantity above 0; without a ticket or such lines nothing changes (an older
// draft stays).
void saveReturnDraft(db::Database& db, const Clock& clock, const QString& ticketId, const QJsonArray& lines);

// The stored lines, or nothing without a draft or when it does not read as a list.
std::optional<QJsonArray> findReturnDraft(db::Database& db, const QString& ticketId);

void deleteReturnDraft(db::Database& db, const QString& ticketId);

} // namespace talmir::data
