#pragma once

// The payment column's arithmetic and checks: what is still due in USD and Bs (with the IGTF a
// foreign payment adds), whether the sale is covered, what stops the cashier from choosing a method,
// and the checks every payment passes before it joins the sale (the customer's credit among them).

#include "pos/pos_store.h"
#include "pos/reference_queries.h"
#include "pos/sale_totals.h"

#include <QDate>

#include <functional>
#include <optional>

namespace talmir::pos {

struct PaymentPanelInput
{
    SaleTotals totals {};
    QList<payments::PaymentLine> payments {};
    bool returnMode = false;
    std::optional<double> rate {};
    std::optional<double> eurRate {}; // Bs per EUR; none: no payments in euros
    std::optional<double> displayTotalUsd {}; // a return that also gives back IGTF
    std::optional<double> igtfDevueltoBsAnclado {};
    QList<PaymentMethodConfig> methods {};
    QString activeMethod {}; // the method being chosen or entered
};

struct PaymentPanelFigures
{
    double shownTotalUsd = 0;
    std::optional<double> shownTotalBs {};
    double paidUsd = 0;
    double remainingUsd = 0;
    std::optional<double> remainingBs {};
    bool covered = false;
    std::optional<double> dueWithIgtf {}; // the Bs due including the IGTF the active method adds
};

PaymentPanelFigures paymentPanelFigures(const PaymentPanelInput& input);

// The Bs due when `method` pays the rest: with that payment's own IGTF for a foreign method at a till
// that charges it, else the remaining Bs.
std::optional<double> dueWithIgtfOf(
    const PaymentPanelInput& input, const PaymentPanelFigures& figures, const QString& method);

// A method paid in foreign currency: its record's flag, else the known foreign codes.
bool isForeignMethod(const QString& code, const QList<PaymentMethodConfig>& methods);

// The methods a cashier chooses from, in the order the digit keys 1 to 9 number them: the card
// terminals themselves (kind "punto_venta") are where a card method charges, not methods to choose.
QList<PaymentMethodConfig> offeredMethods(const QList<PaymentMethodConfig>& methods);
// A payment in a currency other than Bs, for the Bs comparison of the amount check.
bool isForeignCurrencyPayment(const QString& code, const QList<PaymentMethodConfig>& methods);

// What stops the choice of a method, as an information notice; none when the choice goes on.
std::optional<QString> methodSelectionBlock(
    const PaymentPanelFigures& figures, bool returnMode, const QStringList& unscannedNames);

// The Bs comparison handed to the amount check.
struct AmountInBs
{
    double falta = 0;
    double delPago = 0;
    double conUnCentavoMenos = 0;
};

struct AmountCheckInput
{
    QString method {};
    QString methodKind {};
    double amountUsd = 0;
    QList<payments::PaymentLine> payments {};
    double totalUsd = 0;
    double storeCreditUsd = 0;
    std::optional<AmountInBs> enBolivares {};
};

// The payment components' amount rule: a refusal text, or none when the amount may be taken.
using AmountCheck = std::function<std::optional<QString>(const AmountCheckInput&)>;

// The rule the payment components apply until they hand theirs in: store credit within the balance
// left, and no method but cash paying more than is due (in Bs when the comparison is given).
std::optional<QString> basicAmountCheck(const AmountCheckInput& input);

struct PaymentSubmission
{
    QString method {};
    double amountUsd = 0;
    QString details {};
    PaymentExtra extra {};
};

struct SubmissionContext
{
    const PaymentPanelInput& panel;
    const PaymentPanelFigures& figures;
    std::optional<PosCustomer> customer {};
    double storeCreditUsd = 0;
    double unsyncedCreditUsd = 0;
    double maxCreditRefundUsd = 0;
    bool refundCustomerRegistered = false;
    QDate businessDate {}; // Caracas
    AmountCheck amountCheck {};
    // What the foreign payment's IGTF makes due, for this method; none: the remaining Bs.
    std::function<std::optional<double>(const QString& method)> dueWithIgtfFor {};
};

struct SubmissionVerdict
{
    bool accepted = false;
    QString error {}; // shown when refused
    int errorSeconds = 0; // 0: the default time
    QString warning {}; // shown (7 s) when accepted
    QString details {}; // the details to record (a credit sale's due date appended)
};

SubmissionVerdict checkPaymentSubmission(const SubmissionContext& context, const PaymentSubmission& payment);

// A UUID of versions 1 to 8: a customer this till knows by the server's (or its own recorded) id.
bool isCustomerUuid(const QString& id);

} // namespace talmir::pos
