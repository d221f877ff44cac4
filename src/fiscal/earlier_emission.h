#pragma once

// Before a sale is printed again, an earlier attempt of that sale is settled from the journal and, when
// the journal cannot tell, from the printer's counter. A sale never gets a second invoice: a printed
// attempt gives its number back, and one whose outcome is still not known stops the new one.

#include "fiscal/fiscal_counters.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class Clock;
}
namespace talmir::db {
class Database;
}

namespace talmir::fiscal {

struct EarlierEmission
{
    enum class State {
        None, // nothing printed before: the sale may be printed
        Printed, // the sale's invoice is out, with `documentNumber`
        Unknown, // it may be out: nothing is printed until the counter tells (`reason`)
    };
    State state = State::None;
    QString documentNumber;
    QString port; // where it printed, when the journal says
    QString reason;
    bool registered = false; // Printed, and its sale already registered with it ("done")
};

// The invoice counter's verdict on an attempt (verifyInvoiceCounter, or a method's verifyEmitted).
using InvoiceCounterCheck
    = std::function<QCoro::Task<EmissionVerdict>(std::optional<CounterBefore> before, QString clientUuid)>;

// Settles the sale's earlier attempt: its journal row, read again; an attempt in flight, or one closed
// with its counter and no number, is asked of the counter. A printed one is marked "orphan" with its
// number; one that did not print leaves the way free. Journal writes are best effort; a journal that
// cannot be read throws.
QCoro::Task<EarlierEmission> settleEarlierEmission(
    db::Database& db, const Clock& clock, QString clientUuid, InvoiceCounterCheck verify);

// "Esta venta ya intentó imprimir su factura y no se sabe si salió (…)": the refusal of a new print, without
// a final stop (the checkout's notice goes on after it).
QString earlierEmissionUnknownText(const QString& reason);

} // namespace talmir::fiscal
