#pragma once

#include "data/cash_repository.h"
#include "data/offline_ticket_view.h"

namespace talmir::data {

// The drawer's view of the offline documents: the cached and queued sales and returns of the given
// cash sessions, as the offline X report reads them.
OfflineDocumentsLoader offlineDrawerDocuments(db::Database& db);

OfflineDrawerDocument toDrawerDocument(const OfflineTicket& ticket);

} // namespace talmir::data
