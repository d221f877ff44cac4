#pragma once

// The entries of the per-method panel that need no outside party: cash counted bill by bill in dollars
// or euros, cash in bolívares, store credit and any other configured method. Each turns what the cashier
// typed into a line or a refusal; the limit guard and the caller's answer come after.

#include "payments/payment_amounts.h"
#include "payments/payment_methods_offered.h"
#include "payments/payment_submission.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace talmir::payments {

// Which form the panel shows for a method.
enum class PanelBranch {
    CashUsd,
    CashEur,
    CashBs,
    StoreCredit,
    MobilePayment, // validated with the bank or recorded by hand
    MobileRefund, // a refund sent by mobile payment
    Transfer,
    Card, // debit or credit: the pinpad or a wireless terminal's voucher
    Configured,
};

PanelBranch panelBranch(const QString& method, bool returnMode);

inline const QString SIN_TASA_EUR_EFECTIVO
    = QStringLiteral("Sin tasa EUR disponible — sincronice para poder cobrar en euros.");
inline const QString SIN_TASA_EUR_OTROS = QStringLiteral("Sin tasa EUR disponible — sincronice para cobrar en euros.");

// The texts of the cash forms, by sale or refund.
struct CashTexts
{
    QString caption; // under the sum, once a bill is tapped
    QString prompt; // before any tap
    QString button;
    QString header; // of the bill rows
};
CashTexts cashTexts(bool returnMode);

// Dollars or euros counted bill by bill; nothing while no bill is tapped.
EntryResult cashBillsEntry(const QString& method, const QList<PaymentBill>& bills, const PanelMoney& money);

// Bolívares in cash: needs the rate and an amount above 0.
EntryResult bsCashEntry(const QString& bsText, const PanelMoney& money);

// "Canje contra el saldo del cliente: disponible {USD}."
QString storeCreditCaption(double available);
EntryResult storeCreditEntry(const QString& usdText, const PanelMoney& money);

// What the cashier typed into a configured method's form.
struct ConfiguredInput
{
    QString amount;
    QString reference;
    QString cardLast4;
    QHash<QString, QString> custom; // by field label
};

// "Monto $", "Monto €" or "Monto Bs", by the method's currency.
QString configuredAmountLabel(const ActivePaymentMethod& method);
// A custom field's placeholder: its label, with " *" when required.
QString customFieldPlaceholder(const CustomField& field);

EntryResult configuredEntry(const ActivePaymentMethod& method, const ConfiguredInput& input, const PanelMoney& money);

// What a cash refund in dollars may hand out, with the drawer's bills.
struct RefundBillsView
{
    struct Button
    {
        int denomination = 0;
        QString note; // "{n} en caja", "0 en caja" or "excede"
        bool enabled = false;
    };
    QList<Button> buttons;
    QMap<double, qint64> suggestion; // the bills for the whole dollars still to refund
    QString suggestionText; // "Sugerido: 2×$20 + 1×$5 = $45"; empty without a suggestion
    QString shortfallText; // the drawer cannot make the whole dollars
};

// `usdStock` counts the drawer's bills by denomination; `tapped` are the bills already tapped.
RefundBillsView refundBillsView(
    double remainingUsd, const QMap<double, qint64>& usdStock, const QList<PaymentBill>& tapped);

} // namespace talmir::payments
