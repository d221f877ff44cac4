#pragma once

#include "fiscal/debit_note.h"

#include <QDialog>

namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

// "Nota de débito emitida": the note's number and invoice, the concept, the amounts, what was collected and
// how, and, when the registration waits in the queue, why. "Listo" (or Enter, or Esc) closes.
//
// Children: "noteChip", "invoiceChip", "amountRows", "chargedTotal", "chargedUsd", "paidWith", "queuedWarning",
// "doneButton".
class DebitNoteResultDialog : public QDialog
{
    Q_OBJECT
public:
    DebitNoteResultDialog(const DebitNoteSummary& nota, const ui::Theme& theme, QWidget* parent = nullptr);
};

} // namespace talmir::fiscal
