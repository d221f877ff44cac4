#pragma once

// The right-hand column of the sales screen: what is still due, the choice of a payment method (the
// digit keys 1-9 or the mouse), the entry of that method in a dialog, the checks every payment passes
// before it joins the sale, the payments entered, the notes on Bs roundings and excesses, the change
// panel, and the buttons "Limpiar", "F8 — Suspender" and "F2 — Cobrar". The method grid, the payment
// list and the entry forms come from the payment components (payment_components.h).
//
// Children: "paymentHeading", "storeCredit", "storeCreditDebt", "unscanned", "missingCustomer",
// "earlierRefundNote", "cardRefundList", "cardNotVoidableNote", "refundNote" (return mode), "methodGrid" (through the
// chooser), "paymentsHeading", "redondeoNote", "sePasaNote", "changePanel", "clearButton", "suspendButton",
// "checkoutButton"; the entry dialog "paymentEntry" with "entryTitle", "entrySubtitle", "entryClose".

#include "core/notices.h"
#include "pos/change_breakdown.h"
#include "pos/gui/payment_components.h"
#include "pos/return_rules.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>
#include <QSet>
#include <QTimer>

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace talmir::payments {
class PaymentsList;
}

namespace talmir::pos::gui {

class CardRefundList;
class ChangePanel;

struct PaymentPanelState
{
    PaymentPanelInput input {};
    std::optional<PosCustomer> customer {};
    bool isPayable = false;
    bool hasLines = false;
    double storeCreditUsd = 0;
    double unsyncedCreditUsd = 0;
    double maxCreditRefundUsd = 0;
    QStringList unscannedNames {};
    QStringList allowedRefundMethods {};
    bool refundCustomerRegistered = false;
    bool processing = false;
    bool changeReady = true;
    std::optional<ChangeComposer> change {}; // shown while the change exceeds a cent
    // Return mode: the drawer's dollar bills (by face, less those already given back; one by one) and
    // the ones the cashier said go back.
    QMap<double, qint64> refundUsdStock {};
    QList<data::DrawerBill> refundDrawer {};
    QStringList refundPicks {};
    QDate businessDate {};
    // Return mode: the sale's card charges that can go back to the card, those being voided now, the
    // rate they are valued at, and the Bs an earlier attempt at this return already put back on cards.
    QList<ReturnCardCharge> refundCharges {};
    QSet<QString> voidingCharges {};
    double refundRate = 0;
    double earlierRefundedBs = 0;
};

class PaymentPanel : public QFrame
{
    Q_OBJECT

public:
    static constexpr qint64 kDigitGapMs = 70;

    PaymentPanel(const ui::Theme& theme, Notices& notices, PaymentWidgets widgets, QWidget* parent = nullptr);
    ~PaymentPanel() override;

    void setState(const PaymentPanelState& state);
    const PaymentPanelState& state() const { return m_state; }
    const PaymentPanelFigures& figures() const { return m_figures; }

    // Accepts or refuses a payment; true when it joined the sale.
    void setAddPayment(std::function<bool(const PaymentSubmission&)> addPayment);
    // Milliseconds of a monotonic clock for the digit keys; a steady clock when empty.
    void setClock(std::function<qint64()> nowMs);
    // The sale's card charge, handed to the entry forms.
    void setChargeCard(std::function<QCoro::Task<CardChargeAnswer>(CardChargeRequest)> chargeCard)
    {
        m_chargeCard = std::move(chargeCard);
    }

    // Chooses a method as a grid click does: a blocking notice, else the entry dialog.
    void selectMethod(const QString& code);
    QDialog* entryDialog() const { return m_entry; }
    ChangePanel* changePanel() const { return m_changePanel; }
    CardRefundList* cardRefunds() const { return m_cardRefunds; }
    QString activeMethod() const { return m_active; }

signals:
    void removePaymentRequested(qint64 paymentId);
    void suspendRequested();
    void checkoutRequested();
    void clearRequested();
    void refundMethodChanged(const QString& code);
    void refundBillsPicked(const QStringList& billIds);
    // The void button of a card charge, with the refund still pending.
    void cardVoidRequested(const QString& chargeId, double pendingUsd);
    void usdBillsChosen(const QMap<int, int>& bills);
    void restMethodChosen(const QString& method);
    void restReferenceEdited(const QString& reference);
    // The drawer bills identified by serial for the dollars of the change.
    void changeBillsPicked(const QStringList& billIds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void openEntry(const QString& code);
    void submit(const PaymentSubmission& payment);
    qint64 now() const;

    const ui::Theme& m_theme;
    Notices& m_notices;
    PaymentWidgets m_widgets;
    PaymentPanelState m_state;
    PaymentPanelFigures m_figures;
    std::function<bool(const PaymentSubmission&)> m_addPayment;
    std::function<qint64()> m_nowMs;
    std::function<QCoro::Task<CardChargeAnswer>(CardChargeRequest)> m_chargeCard;
    QElapsedTimer m_steady;
    QString m_active = QStringLiteral("EFECTIVO_USD");

    QLabel* m_storeCredit;
    QLabel* m_storeCreditDebt;
    QLabel* m_heading;
    QLabel* m_unscanned;
    QFrame* m_missingCustomer;
    QLabel* m_earlierRefund;
    CardRefundList* m_cardRefunds;
    QLabel* m_cardNotVoidable;
    QLabel* m_refundNote;
    MethodChooser* m_chooser;
    QLabel* m_paymentsHeading;
    payments::PaymentsList* m_payments;
    QLabel* m_redondeo;
    QLabel* m_sePasa;
    ChangePanel* m_changePanel;
    QPushButton* m_clear;
    QPushButton* m_suspend;
    QPushButton* m_checkout;
    QPointer<QDialog> m_entry;

    // Digit keys: the time of the last key press of any kind and the selection waiting to happen.
    qint64 m_lastKeyAt = -1;
    bool m_lastKeyFromStamp = false; // m_lastKeyAt is a key's own time stamp
    QTimer m_pendingSelection;
    int m_pendingIndex = -1;
    bool m_listening = false;
};

} // namespace talmir::pos::gui
