#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>

namespace talmir::payments {

// What became of a paper sent to the receipt printer.
struct PrintOutcome
{
    bool success = false;
    QString message;

    friend bool operator==(const PrintOutcome&, const PrintOutcome&) = default;
};

// The one answer of every paper when the station has no receipt printer.
inline const QString NO_RECEIPT_PRINTER
    = QStringLiteral("Esta caja no tiene impresora de recibos configurada. Soporte técnico la configura con "
                     "Ctrl+Alt+I → «Impresora de recibos».");

// Prints a ready text on the till's receipt printer under an optional bold title (empty: none). It answers
// and does not throw; a caller still treats a throw as a failed print.
using VoucherPrinter = std::function<QCoro::Task<PrintOutcome>(QString text, QString title)>;

} // namespace talmir::payments
