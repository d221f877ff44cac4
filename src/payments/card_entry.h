#pragma once

// Debit and credit cards at the checkout: which card terminal took the payment, what the panel warns
// about the branch's set-up, the charge through the pinpad (the caller charges; the money is on the card
// once it answers) and the voucher of a wireless terminal copied by hand.

#include "payments/payment_amounts.h"
#include "payments/payment_methods_offered.h"
#include "payments/payment_services.h"
#include "payments/payment_submission.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>

namespace talmir::payments {

inline const QString CARD_DEBITO = QStringLiteral("debito");
inline const QString CARD_CREDITO = QStringLiteral("credito");

// "debito" for "TDD", "credito" for "TDC".
QString cardTypeOfMethod(const QString& method);
// "TDC" for "credito", else "TDD".
QString methodOfCardType(const QString& cardType);

// The terminal taken when the cashier chose none (or one no longer listed): the first with a driver,
// else the first; empty without terminals.
QString chosenTerminalCode(const QList<ActivePaymentMethod>& posTerminals, const QString& chosen = {});
// The chosen terminal's label: "Punto de venta" when no listed terminal matches, empty without terminals.
QString terminalLabelOf(const QList<ActivePaymentMethod>& posTerminals, const QString& code);

inline const QString NO_TERMINALS_WARNING = QStringLiteral(
    "Esta sucursal no tiene puntos de venta configurados: el cobro queda registrado sin punto y sin cuenta destino. "
    "Se cargan en el administrativo: Empresa → Tiendas → la tienda, pestaña «Cobros», «Puntos de venta de esta "
    "sucursal».");

// What decides the card form.
struct CardSetup
{
    QList<ActivePaymentMethod> posTerminals;
    QString chosenCode; // as chosenTerminalCode gives it
    PaymentServices services;
    bool canCharge = false; // the caller charges cards
    bool returnMode = false;
};

// The warnings of the branch's set-up, in the order shown.
QStringList cardWarnings(const CardSetup& setup);
// The chosen terminal charges through the pinpad from here.
bool chargesIntegrated(const CardSetup& setup);
// The provider of the chosen terminal, for the charge.
QString chosenDriver(const CardSetup& setup);

// The help under the amount of an integrated charge.
QString integratedChargeHelp(std::optional<double> amountBs, const PanelMoney& money);

// What the panel asks the caller to charge, and what it answers.
struct CardChargeRequest
{
    QString accountType; // "corriente", "ahorro" or "especial"
    double amountBs = 0;
    QString cardType; // "debito" or "credito"
    QString customerDoc;
    QString driver; // the card-terminal provider
};

struct CardChargeOutcome
{
    bool approved = false;
    QString cardType; // as the terminal really charged; empty when it did not say
    QString chargeId; // the journal row
    QString message;
    QString reference;
    // What the card was charged when not what was asked: an earlier charge of the sale handed back to it.
    std::optional<double> chargedBs;
};

using ChargeCard = std::function<QCoro::Task<CardChargeOutcome>(CardChargeRequest)>;

// The line of an approved charge (no limit guard: the money is on the card) and, when the card was of the
// other kind, the notice that says so.
struct ApprovedCardLine
{
    PaymentSubmission submission;
    QString notice; // empty when the card was the kind chosen
};
ApprovedCardLine approvedCardEntry(const QString& chosenMethod, double chargedBs, const CardChargeOutcome& outcome,
    const QString& terminalLabel, const QString& posTerminalCode, const PanelMoney& money);

// A wireless terminal's voucher, copied by hand.
struct CardVoucherInput
{
    QString amountBs;
    QString lote;
    QString referencia;
    QString ultimos4;
};
EntryResult manualCardEntry(const QString& method, const CardVoucherInput& input, const QString& terminalLabel,
    const QString& posTerminalCode, const PanelMoney& money);

// The charge dialog.
inline const QString CARD_DOC_MISSING
    = QStringLiteral("Falta la cédula del titular de la tarjeta: el banco la verifica.");
QString cardDocError(const QString& document);
// "Tarjeta de crédito · la naturaleza real la define la tarjeta que pase el cliente".
QString cardNatureText(const QString& cardType);
// The account types a debit charge may ask: {value, label}.
QList<std::pair<QString, QString>> cardAccountTypes();

} // namespace talmir::payments
