#pragma once

// The checkout of the sales screen: a paid cart becomes a registered sale in one pass. Identity, price
// checks, the document the cashier chooses, the change by mobile payment, the fiscal document printed
// once, the registration (posted or queued under the sale's client UUID), the journals resolved, the
// banknotes recorded and the result shown. Every irreversible act is preceded by the journal write that
// makes it repeatable: the emission row before the printer, the card-charge row before the terminal, the
// change attempt before the provider; journals are resolved only after the sale is registered or queued.
//
// The dialogs are awaited prompts, so tests answer them and the application shows its dialogs:
//
//     Checkout checkout(services, prompts);       // services.sale: the session at the till
//     connect(&checkout, &Checkout::processingChanged, ...);
//     checkout.handleCheckout();                 // F2 or the charge button
//     checkout.registerRecoveredSale(sale);      // "talmir:register-recovered-sale"

#include "core/liveness.h"
#include "fiscal/contingency.h"
#include "fiscal/emission_recovery.h"
#include "fiscal/ticket_printer.h"
#include "payments/card_charges.h"
#include "payments/change_out.h"
#include "payments/sale_registration.h"
#include "payments/supervisor_prompt.h"
#include "pos/change_breakdown.h"
#include "pos/checkout_sale.h"
#include "pos/contingency_invoice.h"
#include "pos/lots_to_deliver.h"
#include "pos/price_checks.h"
#include "pos/quote_in_cart.h"
#include "pos/sale_record.h"

#include <QJsonObject>
#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace talmir {
class BackendClient;
class Clock;
class LocalStorage;
class Notices;
namespace db {
class Database;
}
namespace fiscal {
class FiscalEmission;
}
namespace sync {
class Connectivity;
}
} // namespace talmir

namespace talmir::pos {

class PosStore;

// One button of the document dialog.
struct DocumentOption
{
    QString key;
    QString label;
};

struct DocumentChoice
{
    enum class Kind {
        Method,
        Defer,
        Cancel,
    };
    Kind kind = Kind::Cancel;
    QString key; // the method's, for Kind::Method
};

// "Documento": which document to hand the customer; the options may be empty (no fiscal machine here).
using DocumentChoicePrompt = std::function<QCoro::Task<DocumentChoice>(QList<DocumentOption> options)>;

// What the result dialog is opened with.
struct SaleResult
{
    QString id; // the server's ticket id, or the client UUID while queued
    QString clientUuid;
    std::optional<QString> ticketNumber;
    QString provisionalNumber;
    double totalUsd = 0;
    std::optional<double> totalBs;
    double changeUsd = 0;
    double igtfAmountUsd = 0;
    double vatAmountUsd = 0;
    double igtfRate = 0;
    QString status;
    QString type;
    bool isPending = false;
    bool enSegundoPlano = false;
    std::optional<QString> fiscalNumber;
    std::optional<QString> controlContingencia;
    QList<SoldLine> lineasVendidas;
    // The lots the checkout planned for the lines sold, by product; none without a branch.
    std::optional<QMap<QString, LotAllocation>> entregasDeLaCopia;
    // The methods the sale was paid with, and the mobile-payment change that went out: a void gives back
    // only cash and credit.
    QStringList paymentCodes;
};

// Shows the result; the checkout does not wait for it to close.
using SaleResultPrompt = std::function<void(SaleResult result)>;

// A paper on the receipt printer (the debt voucher).
using TicketPrinter = fiscal::DocumentPrinter;

// The non-fiscal copy of a credit sale, printed on the fiscal printer.
struct NonFiscalCopy
{
    struct Item
    {
        QString name;
        double quantity = 0;
        double subtotalUsd = 0;
    };
    QString port;
    QString customerName;
    QString customerDoc;
    QString invoiceNumber;
    QString provisionalNumber;
    QList<Item> items;
    double debtUsd = 0;
};
using NonFiscalPrinter = std::function<QCoro::Task<payments::PrintOutcome>(NonFiscalCopy copy)>;

// The card charge the payment panel asks for.
struct CardChargeRequest
{
    QString accountType;
    double amountBs = 0;
    QString cardType; // "credito" or "debito"
    QString customerDoc;
    QString driver; // the payment method's card-terminal provider
};

struct CardChargeAnswer
{
    bool approved = false;
    QString cardType;
    QString chargeId;
    QString message;
    std::optional<QString> reference;
    // What the card was charged, when not what was asked: a charge of this sale approved before a stop,
    // handed back to the cart instead of charging the card again.
    std::optional<double> chargedBs;
};

// An approved charge of this sale that no payment of the cart holds: the till stopped after the terminal
// approved it and before its payment reached the cart. It comes back to the sale or is given back; the card
// is never charged again for it.
struct ChargeWithoutPayment
{
    QString chargeId;
    double amountBs = 0;
    QString reference;
    QString cardType; // as the terminal charged it
    QString cardLast4;
    QString provider;
    QString methodCode; // "TDC" or "TDD"
    QString createdAt;
};

enum class ChargeWithoutPaymentChoice {
    BackToSale, // the payment comes back to the cart
    Void, // the money goes back to the card
    Leave, // nothing now: no charge, no checkout
};
using ChargeWithoutPaymentPrompt = std::function<QCoro::Task<ChargeWithoutPaymentChoice>(ChargeWithoutPayment)>;

struct CheckoutServices
{
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    sync::Connectivity& connectivity;
    Notices& notices;
    CheckoutSale& sale;
    LocalStorage* storage = nullptr; // the printer-failure record; none: contingency is not reported
    fiscal::FiscalEmission* emission = nullptr; // none: this station emits nothing
    fiscal::EmissionRecovery* recovery = nullptr;
    const payments::CardTerminalDeps* cards = nullptr; // none: no card terminal here
    payments::ChangeOut* changeOut = nullptr; // none: no change by mobile payment
    QString branchId {};
    QString terminalId {};
    QString terminalCode {};
    QString userId {};
    PriceQuestion resolvePrices {}; // the server's prices of the cart; empty: no re-check
    std::function<QString()> newUuid {};
    std::function<void()> uploadCashRecords {}; // not awaited
    // The lots the lines sold take from the local stock, first expiry first; empty: no plan is shown.
    std::function<QMap<QString, LotAllocation>(const QList<PosLine>& lines)> lotPlan {};
    std::chrono::milliseconds registrationTimeout = payments::SUBIDA_TIMEOUT_MS;
};

struct CheckoutPrompts
{
    DocumentChoicePrompt chooseDocument {};
    ContingencyInvoicePrompt contingencyInvoice {};
    payments::SupervisorPinPrompt supervisor {};
    SaleResultPrompt showResult {};
    TicketPrinter printTicket {};
    NonFiscalPrinter printNonFiscal {};
    ChargeWithoutPaymentPrompt chargeWithoutPayment {}; // empty: such a charge stops the card and the checkout
    // Opens «Cobros con tarjeta sin respaldo» over the screen; empty: the list is not at hand here.
    std::function<void()> reviewUnbackedCharges {};
};

class Checkout : public QObject
{
    Q_OBJECT

public:
    Checkout(CheckoutServices services, CheckoutPrompts prompts, QObject* parent = nullptr);
    ~Checkout() override;

    // F2 and the charge button. Ignored while a checkout runs.
    QCoro::Task<> handleCheckout();
    // A sale whose fiscal document printed but was not registered, handed back by the emission recovery.
    QCoro::Task<> registerRecoveredSale(fiscal::OrphanSale sale);

    // The held identity, else a new one drawn now; none without a terminal.
    std::optional<SaleIdentity> ensureSaleIdentity();
    // The payment panel's card charge, invoiced under the sale's provisional number.
    QCoro::Task<CardChargeAnswer> handleChargeCard(CardChargeRequest request);

    // The prompts that need the checkout itself (the contingency form asks its machine state).
    void setContingencyPrompt(ContingencyInvoicePrompt prompt) { m_prompts.contingencyInvoice = std::move(prompt); }
    void setResultPrompt(SaleResultPrompt prompt) { m_prompts.showResult = std::move(prompt); }
    void setChargeWithoutPaymentPrompt(ChargeWithoutPaymentPrompt prompt)
    {
        m_prompts.chargeWithoutPayment = std::move(prompt);
    }

    bool processing() const { return m_processing; }
    // A change went out by mobile payment and the server then refused the sale: the cart can neither be
    // charged nor changed. A supervisor may let it go (the change stays in the record for review).
    bool stuckAfterRefusal() const;
    void releaseStuckSale();
    const std::optional<fiscal::OrphanSale>& recoveredSale() const { return m_recovered; }
    payments::CreateSaleMutation& registration() { return *m_registration; }
    fiscal::FiscalContingency* contingency() { return m_contingency.get(); }

signals:
    void processingChanged(bool processing);
    // The checkout stopped for want of a customer: the search box takes the focus.
    void customerMissing();
    // The sale's bills were recorded in the drawer.
    void drawerChanged();

private:
    struct Run;
    // The steps of one checkout, in order; each false (or none) stops it.
    QCoro::Task<> run();
    bool preconditionsHold(Run& run);
    QCoro::Task<bool> chargeLeftBehindSettled(Run& run);
    void keepRecoveredSaleOfThisCart();
    QCoro::Task<bool> pricesHold(Run& run);
    bool belowMaximumPrices();
    void takeSnapshot(Run& run);
    bool settledByEarlierAttempt(Run& run);
    void fixIdentity(Run& run);
    QCoro::Task<bool> documentChosen(Run& run);
    QCoro::Task<bool> changeSent(Run& run);
    QCoro::Task<bool> documentPrinted(Run& run);
    QCoro::Task<std::optional<payments::SaleRegistrationResult>> registerSale(Run& run);
    std::optional<ChargeWithoutPayment> chargeWithoutPayment() const;
    struct SettledCharge
    {
        ChargeWithoutPaymentChoice choice = ChargeWithoutPaymentChoice::Leave;
        bool done = false; // back in the cart, or given back to the card
        QString message;
    };
    QCoro::Task<SettledCharge> settleChargeWithoutPayment(ChargeWithoutPayment charge);
    bool putBackInCart(const ChargeWithoutPayment& charge, double rate);
    QCoro::Task<bool> chooseDocument(Run& run);
    QCoro::Task<payments::ChangeOutStep> mandarVueltoDeLaVenta(QString saleReference);
    QCoro::Task<> emitDocument(Run& run);
    QCoro::Task<> contingencyInvoice(Run& run);
    void creditPapers(Run& run);
    bool settleRegisteredSale(Run& run, const SaleIdentity& identity, const QList<data::EmissionRow>& inFlight);
    bool saleAlreadyRegistered(const fiscal::OrphanSale& sale);
    void resolveAfterRegistration(Run& run, const payments::SaleRegistrationResult& result);
    void recordBills(Run& run, const QString& clientUuid);
    void showResult(Run& run, const payments::SaleRegistrationResult& result);
    void setProcessing(bool on);

    CheckoutServices m_services;
    CheckoutPrompts m_prompts;
    std::unique_ptr<payments::CreateSaleMutation> m_registration;
    std::shared_ptr<fiscal::FiscalContingency> m_contingency; // shared with the reports nobody waits for
    std::optional<fiscal::OrphanSale> m_recovered;
    bool m_processing = false;
    QString m_refusedWithChange; // the client UUID of a sale refused after its change went out
    Liveness m_liveness;
};

// "Venta offline (<n>) guardada · <USD>. Se sincronizará cuando vuelva la conexión." and the other
// queued notices, for a registration that queued the sale.
QString queuedSaleNotice(const payments::SaleRegistrationResult& result, const QString& provisionalNumber,
    double totalUsd, const std::optional<QString>& fiscalNumber);

// The debt voucher of a sale on credit.
fiscal::TicketDocument debtVoucher(const std::optional<PosCustomer>& customer, const QDateTime& now,
    const std::optional<QString>& fiscalNumber, const QString& provisionalNumber, double totalUsd, double creditUsd,
    std::optional<double> rate);

} // namespace talmir::pos
