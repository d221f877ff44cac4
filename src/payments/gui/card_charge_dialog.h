#pragma once

#include "core/liveness.h"
#include "payments/card_entry.h"

#include <QDialog>

#include <functional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace talmir::ui {
struct Theme;
}

namespace talmir::payments {

class CardTerminalRegistry;

// "Cobrar con punto de venta": the amount that goes through the terminal, whose card it is ("Mismo
// cliente" or "Otra cédula" with the holder's document, which the bank checks), and for a debit card whose
// terminal does not ask it on its own screen, the account to debit. "Cobrar" (or Enter) charges; while the
// terminal works the dialog cannot be closed ("Cancelar" is disabled: the customer stops it with the
// pinpad's red button). Approved: `approved` is emitted and the dialog accepts; refused: the terminal's
// message stays in the dialog.
//
// Children: "holderSame", "holderOther", "holderDocField", "holderHelp", "accountChoice" (with
// "account_corriente", "account_ahorro", "account_especial"), "chargeError", "busyText", "cancelButton",
// "chargeButton".
class CardChargeDialog : public QDialog
{
    Q_OBJECT

public:
    struct Request
    {
        double amountBs = 0;
        QString cardType; // "debito" or "credito"
        QString terminalLabel;
        QString providerKey; // for the provider's mark
        bool asksAccountOnScreen = true;
        QString suggestedDoc; // the invoice's customer
    };
    // Charges with the holder's account type and document.
    using Charge = std::function<QCoro::Task<CardChargeOutcome>(QString accountType, QString customerDoc)>;

    CardChargeDialog(const ui::Theme& theme, const CardTerminalRegistry* providers, QWidget* parent = nullptr);

    // Opens for a charge: the customer's document, "Mismo cliente", account "corriente", no error.
    void ask(const Request& request, Charge charge);

    bool isBusy() const { return m_busy; }

public slots:
    void reject() override;

signals:
    void approved(const talmir::payments::CardChargeOutcome& outcome);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setHolder(bool same);
    void setBusy(bool busy);
    QCoro::Task<> charge();

    const ui::Theme& m_theme;
    const CardTerminalRegistry* m_providers;
    Request m_request;
    Charge m_charge;
    bool m_busy = false;
    QWidget* m_badgeSlot;
    QLabel* m_amountCaption;
    QLabel* m_amount;
    QLabel* m_nature;
    QRadioButton* m_same;
    QRadioButton* m_other;
    QLineEdit* m_doc;
    QLabel* m_help;
    QWidget* m_accounts;
    QButtonGroup* m_accountGroup;
    QLabel* m_error;
    QLabel* m_busyText;
    QPushButton* m_cancel;
    QPushButton* m_chargeButton;
    Liveness m_liveness; // last: ends first
};

} // namespace talmir::payments
