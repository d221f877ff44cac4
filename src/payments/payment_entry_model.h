#pragma once

// The rules of the self-contained charge box (PaymentEntry) that fiscal debit notes and payments on
// account embed: which methods it offers, the IGTF and coverage of the charge, the texts of its summary
// and notices, whether a method may be chosen and with what amounts, the lines it adds, card charges
// with the charge's reference and the void of a charged card when its line is removed. The caller owns
// the list of lines: every change is proposed through pagosChange and the caller sets the list back.

#include "core/liveness.h"
#include "payments/card_charges.h"
#include "payments/card_entry.h"
#include "payments/igtf.h"
#include "payments/payment_amounts.h"
#include "payments/payment_line.h"
#include "payments/payment_methods_offered.h"
#include "payments/payment_submission.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace talmir {
class Clock;
class Notices;
} // namespace talmir

namespace talmir::payments {

// The customer of a charge, as the entry forms use it.
struct PaymentCustomer
{
    QString id;
    QString doc;
    QString name;

    friend bool operator==(const PaymentCustomer&, const PaymentCustomer&) = default;
};

struct PaymentEntryProps
{
    std::optional<double> documentoBs; // the Bs to collect
    IgtfModo modo = IgtfModo::PorPago;
    std::optional<double> tasa; // Bs per USD
    std::optional<double> tasaEur; // Bs per EUR, for payments in euros; none: no euros
    bool percibeIgtf = false;
    double tasaIgtf = IGTF_POR_DEFECTO; // getIgtfRate()
    PaymentCustomer customer;
    double storeCreditUsd = 0;
    QStringList excluir;
    QString referenciaDelCobro; // the invoice number sent with card charges
    QString rotulo; // the summary's first label
    bool bloqueado = false;
    QString rotuloDeLoQueFalta = QStringLiteral("Falta cobrar");
    std::optional<double> quedaDebiendoUsd;
    QString cashSessionId;
    bool terminalAsksAccount = true; // the card terminal asks the account type on its own screen
    // The Bs the drawer should hold (its totals for the cash session); none when unknown.
    std::optional<double> gavetaBs;
};

// One row of the summary.
struct SummaryRow
{
    QString label;
    QString value;
    bool strong = false;

    friend bool operator==(const SummaryRow&, const SummaryRow&) = default;
};

// A notice under the list of lines.
struct EntryNotice
{
    QString kind; // "info", "warning" or "error"
    QString text;

    friend bool operator==(const EntryNotice&, const EntryNotice&) = default;
};

// The amounts a chosen method's panel works with.
struct MethodDue
{
    QString code;
    QString title; // the method's label
    QString subtitle; // "Falta cobrar: {Bs} · {USD}"
    double remainingBsExact = 0;
    double remainingUSD = 0;
    double storeCreditRemaining = 0;
};

class PaymentEntryModel : public QObject
{
    Q_OBJECT

public:
    // `cardDeps`, when given, charges cards through the pinpad and voids them; it outlives the model.
    PaymentEntryModel(QList<ActivePaymentMethod> methods, const Clock& clock, Notices& notices,
        const CardTerminalDeps* cardDeps = nullptr, QObject* parent = nullptr);

    void setProps(const PaymentEntryProps& props);
    const PaymentEntryProps& props() const { return m_props; }
    void setMethods(const QList<ActivePaymentMethod>& methods);
    const QList<ActivePaymentMethod>& methods() const { return m_methods; }
    // The caller's list of lines.
    void setPagos(const QList<PaymentLine>& pagos);
    const QList<PaymentLine>& pagos() const { return m_pagos; }

    // The active methods less the excluded ones, and the codes the grid allows, in their order.
    QList<ActivePaymentMethod> offeredMethods() const;
    QStringList allowedCodes() const;

    // The charge's IGTF and coverage; none without a document amount and a rate.
    std::optional<IgtfResult> result() const;
    // Why there is no result.
    QString noResultText() const;
    QList<SummaryRow> summary() const;
    // The IGTF a foreign payment would add, while none was made; empty when not shown.
    QString igtfHint() const;
    QList<EntryNotice> notices() const;

    // Whether a method may be chosen now: the refusal, or empty.
    QString chooseRefusal() const;
    // The amounts for a chosen method's panel; none when it may not be chosen (the refusal is shown).
    std::optional<MethodDue> choose(const QString& code);

    // Adds a line from a panel's submission; false (with the refusal shown) when it is refused.
    bool add(const PaymentSubmission& submission);

    // Charges a card for the panel with this charge's reference as invoice number.
    QCoro::Task<CardChargeOutcome> chargeCard(CardChargeRequest request);
    bool chargesCards() const { return m_cardDeps != nullptr; }

    // Removes a line. A card line charged on the terminal (charge id and reference) first asks for its
    // void: voidRequested is emitted and nothing is removed until confirmVoid() succeeds.
    void remove(qint64 id);
    // The line waiting for a void decision.
    const PaymentLine* voidPending() const;
    void keepVoidPending(); // "Dejarlo como está"
    QCoro::Task<bool> confirmVoid(); // "Anular el cobro"
    bool isVoiding() const { return m_voiding; }

signals:
    // The list the caller should hold now.
    void pagosChange(const QList<talmir::payments::PaymentLine>& pagos);
    void changed();
    void voidRequested(qint64 id);

private:
    IgtfSettings settings() const;
    void propose(const QList<PaymentLine>& pagos);

    QList<ActivePaymentMethod> m_methods;
    const Clock& m_clock;
    Notices& m_notices;
    const CardTerminalDeps* m_cardDeps;
    PaymentEntryProps m_props;
    QList<PaymentLine> m_pagos;
    std::optional<qint64> m_voidPending;
    bool m_voiding = false;
    Liveness m_liveness; // last: ends first
};

} // namespace talmir::payments
