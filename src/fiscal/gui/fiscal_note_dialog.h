#pragma once

#include "core/liveness.h"
#include "fiscal/debit_note.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace talmir {
class Notices;
}
namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

class NotePaymentEntry;
class NoteReasonField;

struct FiscalNoteDialogContext
{
    DebitNoteContext emission;
    SaleLookup& lookup;
    Notices& notices;
    QString terminalId;
    QString branchId;
    std::optional<QString> cashSessionId;
    QString cashierUserId;
    double rate = 0; // the USD rate in force; 0: none
    bool percibeIgtf = false; // the branch is a withholding agent
    double igtfRate = payments::IGTF_POR_DEFECTO;
    // Makes the payment entry; empty: the simple entry over the till's active methods.
    std::function<NotePaymentEntry*(QWidget* parent)> paymentEntry {};
    std::optional<double> eurRate {}; // Bs per EUR in force; none: no payments in euros
};

// The debit note on an invoice of this till: "Paso 1 · Factura afectada" (the number, Enter or "Buscar"),
// "Paso 2 · Cargo" (concept, amount with VAT, VAT class and the reason), "Paso 3 · Cobro" (once the charge
// is complete) and "Emitir la nota". While payments exist the charge is locked; the dialog does not close
// while it emits or while payments exist. A note emitted closes it and is announced with `emitted`.
//
// Children: "invoiceField", "searchButton", "invoiceCaption", "conceptField", "amountField", "amountError",
// "vatCombo", "noteReasonField", "chargeLockedCaption", "collectStep", "emitButton", "cancelButton".
class FiscalNoteDialog : public QDialog
{
    Q_OBJECT
public:
    FiscalNoteDialog(FiscalNoteDialogContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~FiscalNoteDialog() override;

    const std::optional<AffectedInvoice>& invoice() const { return m_invoice; }
    bool isBusy() const { return m_searching || m_emitting; }
    NotePaymentEntry* paymentEntry() const { return m_entry; }
    // The note as it would be emitted now.
    DebitNoteInput input() const;

public slots:
    void search();
    void emitNote();
    void reject() override;

signals:
    void emitted(const talmir::fiscal::DebitNoteSummary& summary);
    // A search or an emission ended.
    void settled();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> runSearch(std::optional<QString> picked);
    QCoro::Task<> runEmission();
    void pickAmong(const QString& number, const QList<SaleSearchMatch>& matches);
    void refresh();
    void resetAll();
    std::optional<FiscalLine> line() const;
    double total() const;
    bool chargeComplete() const;

    FiscalNoteDialogContext m_context;
    const ui::Theme& m_theme;
    DebitNoteEmission m_emission;
    std::optional<AffectedInvoice> m_invoice;
    bool m_searching = false;
    bool m_emitting = false;
    bool m_refreshing = false;
    Liveness m_liveness;

    QLineEdit* m_search;
    QPushButton* m_find;
    QLabel* m_invoiceCaption;
    QLineEdit* m_concept;
    QLineEdit* m_amount;
    QLabel* m_amountError;
    QComboBox* m_vat;
    NoteReasonField* m_reason;
    QLabel* m_locked;
    QWidget* m_collect;
    NotePaymentEntry* m_entry;
    QPushButton* m_cancel;
    QPushButton* m_emit;
};

} // namespace talmir::fiscal
