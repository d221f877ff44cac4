#pragma once

// The exchange-difference notes the server generated for a payment on account, printed at once on this
// till's fiscal printer through the pending-notes desk, so that a note that came out is confirmed to
// the server and leaves its list, and one left in doubt is asked about before it could print twice.

#include "documents/receivable_registration.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>

namespace talmir::fiscal {
class PendingNotesDesk;
}

namespace talmir::documents {

// printReceivableFxNotes: {emitted, failed}. Nothing is printed without ids, with the fiscal printer
// disabled or without a port, or when the server's list cannot be read; an id the list does not hold
// (already printed) is skipped, and each note prints at most once per call.
QCoro::Task<FxNotesPrinted> printReceivableFxNotes(
    std::shared_ptr<fiscal::PendingNotesDesk> desk, QStringList noteIds, QString branchId, QString terminalId);

} // namespace talmir::documents
