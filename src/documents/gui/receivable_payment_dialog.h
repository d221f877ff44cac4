#pragma once

// "Abono de un cliente": find the customer by document, see the debt, take the payment with the shared
// charge box and register it ("Registrar abono"). One registration at a time; closing with payments
// entered is refused.
//
// Children: "abonoSessionBanner", "abonoDocField", "abonoSearchButton", "abonoDocHint", "abonoStatus",
// "abonoCustomerCard", "abonoOfflineBanner", "abonoAmountField", "abonoAllButton", "abonoAmountHint",
// "abonoEntry" (the PaymentEntry), "abonoRestHint", "abonoCancelButton", "abonoRegisterButton".

#include "core/liveness.h"
#include "documents/receivable_registration.h"
#include "payments/payment_entry_model.h"
#include "payments/payment_panel_state.h"
#include "ui/theme.h"

#include <QDialog>

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace talmir::payments {
class PaymentEntry;
}

namespace talmir::documents::gui {

struct ReceivableDialogContext
{
    ReceivableServices services;
    Notices& notices;
    fiscal::DocumentPrinter printTicket {};
    QList<payments::ActivePaymentMethod> methods {};
    payments::PaymentPanelSetup setup {};
    const payments::CardTerminalDeps* cardDeps = nullptr;
    QString cashSessionId {}; // empty: no open shift
    QString branchId {};
    QString terminalId {};
    QString cashierUserId {};
    double rate = 0; // the day's USD rate
    std::optional<double> eurRate {}; // Bs per EUR in force; none: no payments in euros
    bool percibeIgtf = false;
    double igtfRate = payments::IGTF_POR_DEFECTO;
    std::function<void()> subirLoPendiente {};
    std::function<QCoro::Task<FxNotesPrinted>(QStringList)> printFxNotes {};
};

class ReceivablePaymentDialog : public QDialog
{
    Q_OBJECT

public:
    ReceivablePaymentDialog(ReceivableDialogContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~ReceivablePaymentDialog() override;

    payments::PaymentEntryModel& model() { return *m_model; }
    payments::PaymentEntry* entry() const { return m_entry; }
    bool isBusy() const { return m_searching || m_registering; }

    void reject() override;

signals:
    // A search or a registration ended.
    void settled();

private:
    void search();
    QCoro::Task<> runSearch(QString text);
    QCoro::Task<> runRegister();
    void refresh();
    std::optional<double> amount() const;
    std::optional<double> documentBs() const;
    void resetAll();

    ReceivableDialogContext m_context;
    const ui::Theme& m_theme;
    std::unique_ptr<payments::PaymentEntryModel> m_model;
    QFrame* m_sessionBanner;
    QLineEdit* m_doc;
    QPushButton* m_search;
    QLabel* m_docHint;
    QLabel* m_status;
    QFrame* m_card;
    QLabel* m_cardText;
    QFrame* m_offline;
    QLineEdit* m_amount;
    QPushButton* m_all;
    QLabel* m_amountHint;
    payments::PaymentEntry* m_entry;
    QLabel* m_rest;
    QPushButton* m_cancel;
    QPushButton* m_register;
    QList<payments::PaymentLine> m_lines;
    QString m_customerId;
    QString m_customerDoc;
    QString m_customerName;
    std::optional<ReceivableBalance> m_balance;
    bool m_searching = false;
    bool m_registering = false;
    Liveness m_liveness;
};

} // namespace talmir::documents::gui
