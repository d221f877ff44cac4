#pragma once

// The seam between the payment column and the payment entry of the payments subsystem: the column is
// built of a method chooser, the payments subsystem's list of the payments entered and one entry form
// per method, the chooser and the forms made by factories. The column hands them what they show and
// listens to what the cashier does; the payment components slot in by giving their own factories (and
// their amount rule), without the column or the screen changing.
//
// Until they are handed in, basicPaymentWidgets() gives plain stand-ins: a numbered grid of the
// methods and a form with the amount (in Bs for a Bs method) and a reference where the method asks
// for one.

#include "data/banknotes_repository.h"
#include "pos/checkout.h"
#include "pos/payment_panel_rules.h"
#include "ui/theme.h"

#include <QMap>
#include <QWidget>

#include <functional>

namespace talmir::pos::gui {

class MethodChooser : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    // The methods in the order the digit keys number them; `allowed` empty: all of them.
    virtual void setMethods(const QList<PaymentMethodConfig>& methods, const QStringList& allowed) = 0;
    // The method being chosen or entered; empty: none.
    virtual void setActive(const QString& code) = 0;

signals:
    void chosen(const QString& code);
};

// What an entry form is opened with.
struct PaymentFormContext
{
    PaymentMethodConfig method {};
    double remainingUsd = 0;
    std::optional<double> remainingBs {}; // exact, with the IGTF this payment adds when it does
    std::optional<double> rate {};
    std::optional<double> eurRate {}; // Bs per EUR
    std::optional<PosCustomer> customer {};
    double storeCreditUsd = 0;
    bool returnMode = false;
    QList<PaymentMethodConfig> methods {}; // all of the till's, for the card terminals among them
    // The sale's card charge (invoiced under its provisional number); empty: no charges from here.
    std::function<QCoro::Task<CardChargeAnswer>(CardChargeRequest)> chargeCard {};
    // Return mode: the drawer's dollar bills and the cashier's picks among them; empty: no bill choice.
    QMap<double, qint64> usdStock {};
    QList<data::DrawerBill> drawer {};
    QStringList picks {};
    std::function<void(const QStringList&)> pickBills {};
};

class PaymentForm : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    // The amount field takes the focus when the entry opens.
    virtual void focusAmount() = 0;

    // Whether the column took the last submission: a form that must tell its own parts reads it right
    // after emitting `submitted`.
    bool lastAccepted() const { return m_lastAccepted; }
    void setLastAccepted(bool accepted) { m_lastAccepted = accepted; }

signals:
    // The cashier confirmed a payment; the column checks it before it joins the sale.
    void submitted(const talmir::pos::PaymentSubmission& payment);

private:
    bool m_lastAccepted = false;
};

struct PaymentWidgets
{
    std::function<MethodChooser*(QWidget* parent)> methodChooser {};
    // The payment provider's name, for the mark of a payment it confirmed; empty: the list's own.
    std::function<QString()> providerName {};
    std::function<PaymentForm*(const PaymentFormContext& context, QWidget* parent)> entryForm {};
    AmountCheck amountCheck {};
};

PaymentWidgets basicPaymentWidgets(const ui::Theme& theme);

// An amount as a cashier types it: "1.234,50" and "1234,5" (a comma before the decimals, dots between
// thousands) or "12.5" (a lone dot before at most two decimals); none for anything else.
std::optional<double> parseAmountText(const QString& text);

} // namespace talmir::pos::gui
