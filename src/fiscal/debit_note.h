#pragma once

// A debit note made at the till: a charge added to an invoice this till printed, collected like a sale,
// printed on the fiscal printer, recorded in the drawer and registered with the server (or queued when
// the server cannot take it). The paper comes first, because the printer's memory is final; nothing that
// fails after it undoes it.

#include "data/payment_methods_repository.h"
#include "fiscal/fiscal_line.h"
#include "fiscal/note_printing.h"
#include "fiscal/note_templates.h"
#include "fiscal/sale_lookup.h"
#include "payments/igtf.h"
#include "payments/payment_line.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace talmir {
class BackendClient;
class Clock;
}
namespace talmir::db {
class Database;
}

namespace talmir::fiscal {

class FiscalBinding;
class FiscalPrinterStore;

// How long the error notices of the note stay.
inline constexpr std::chrono::milliseconds kOtherTerminalNotice { 10'000 };
inline constexpr std::chrono::milliseconds kPrintFailureNotice { 10'000 };
inline constexpr std::chrono::milliseconds kIgtfRefusalNotice { 12'000 };
inline constexpr std::chrono::milliseconds kRegistrationNotice { 15'000 };

// The invoice the note is charged on.
struct AffectedInvoice
{
    QString ticketId;
    QString invoiceNumber;
    QString invoiceDate; // the sale's fiscal document date, else its creation time, as stored
    QString customerDocument; // "V-12345678"; empty without a customer
    QString customerName;
};

// "Factura 123 · 05/03/2026 · Consumidor final".
QString affectedInvoiceCaption(const AffectedInvoice& invoice);
// What fills the debit reasons: the invoice's number and its date as the station shows it.
NoteTemplateContext debitNoteContext(const AffectedInvoice& invoice);

// The outcome of "Buscar".
struct InvoiceSearch
{
    enum class Kind {
        Nothing, // nothing typed
        Pick, // several sales carry the number: the cashier picks one
        Found,
        Refused, // an error notice
    };
    Kind kind = Kind::Nothing;
    QList<SaleSearchMatch> matches;
    AffectedInvoice invoice;
    QString message;
    std::chrono::milliseconds duration { 0 }; // 0: the notices' default
};

struct InvoiceSearchInput
{
    QString terminalId;
    QString branchId;
    QString text;
    std::optional<QString> pickedId; // a sale just picked among several
};

// Looks the invoice up and refuses what cannot take a debit note here: not a finalized sale, no fiscal
// invoice, or printed at another till (even when this till has a copy of it).
QCoro::Task<InvoiceSearch> findAffectedInvoice(SaleLookup& lookup, db::Database& db, InvoiceSearchInput input);

// The charge as typed.
struct DebitNoteCharge
{
    QString concepto;
    QString amountText; // Bs, VAT included, as typed
    double vatRate = 0.16;
};

// Empty while the typed amount is empty or a valid amount above zero; else the text to show.
QString chargeAmountError(const QString& amountText);
// The amount when it is above zero.
std::optional<double> chargeAmount(const QString& amountText);
// One line: the concept (or "Cargo"), one unit at amount / rate USD (unrounded), the chosen VAT. None
// without a rate or a positive amount.
std::optional<FiscalLine> debitNoteLine(const DebitNoteCharge& charge, double rate);
// roundCents(exempt + base + VAT) of the line as the printer computes it; may differ by a cent from the
// amount typed.
double debitNoteTotal(const FiscalLine& line, double rate);

// Methods the note is not collected with: store credit always, and while the branch collects IGTF that
// the printer cannot print, every foreign-currency method.
QStringList excludedDebitNoteMethods(const QList<data::PaymentMethodRow>& methods, bool percibeIgtf, bool printerIgtf);

// Coverage, IGTF, change and rounding of the payments against the note's total ("documento" mode).
payments::IgtfResult debitNoteCoverage(double totalBs, const QList<payments::PaymentLine>& payments,
    const QList<payments::IgtfMethodInfo>& methods, double rate, bool percibeIgtf, double igtfRate);

struct DebitNoteInput
{
    std::optional<QString> cashSessionId;
    QString terminalId;
    QString branchId;
    QString cashierUserId;
    double rate = 0; // the USD rate in force; 0: none
    std::optional<AffectedInvoice> invoice;
    DebitNoteCharge charge;
    QString justification;
    QList<payments::PaymentLine> payments;
    QList<payments::IgtfMethodInfo> methods;
    bool percibeIgtf = false; // the branch is a withholding agent
    double igtfRate = payments::IGTF_POR_DEFECTO;
};

// What the result card shows.
struct DebitNoteSummary
{
    QString notaNumero;
    QString facturaAfectada;
    QString facturaFecha; // "DD/MM/YYYY"; empty when unknown
    QString concepto;
    double exentoBs = 0;
    double baseBs = 0;
    double ivaBs = 0;
    double totalBs = 0; // charged: the note plus IGTF
    double igtfBs = 0;
    double totalUsd = 0;
    QString metodo; // payment labels joined by " + "
    std::optional<QString> referencia; // references joined by " · "
    bool enCola = false; // the registration waits in the queue
};

struct DebitNoteOutcome
{
    enum class Kind {
        Refused, // checked before printing: nothing happened
        NotPrinted, // the printer refused or failed: payments stay, retrying is safe
        Uncertain, // it may have printed: payments stay, the next try asks the printer first
        Emitted, // printed, recorded, registered or queued
    };
    Kind kind = Kind::Refused;
    QString message; // the error notice, when there is one
    std::chrono::milliseconds duration { 0 }; // 0: the notices' default
    std::optional<DebitNoteSummary> summary; // Emitted
};

struct DebitNoteContext
{
    FiscalDocuments& documents;
    FiscalCounters& counters;
    FiscalBinding& binding;
    FiscalPrinterStore& store;
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    // Sends the till's pending bills and drawer report; fired, not awaited.
    std::function<void()> uploadTill {};
};

// One dialog's notes, one at a time. It remembers an attempt whose paper is in doubt until it is
// settled or the dialog is reset.
class DebitNoteEmission
{
public:
    explicit DebitNoteEmission(DebitNoteContext context);

    // The checks before printing, in order; none when the note may be printed.
    std::optional<DebitNoteOutcome> check(const DebitNoteInput& input);
    QCoro::Task<DebitNoteOutcome> emitNote(DebitNoteInput input);

    // An earlier attempt may have printed: the next one asks the printer before printing.
    bool inDoubt() const { return m_inDoubt.has_value(); }
    void reset() { m_inDoubt.reset(); }

    // The body of POST fiscalNotes.debitPos, also the payload of its queue row.
    static QJsonObject registrationBody(const DebitNoteInput& input, const FiscalCommandResult& printed,
        const QString& machineSerial, const QString& emittedAt, double noteTotalBs, double igtfBs, double igtfBaseBs,
        const payments::IgtfResult& coverage);

private:
    QCoro::Task<DebitNoteOutcome> afterPrinting(DebitNoteInput input, FiscalCommandResult printed,
        QString machineSerial, payments::IgtfResult coverage, double applied);
    // True when queued (not registered); `kept` is set once the registration is safe, on the server or in
    // the queue.
    QCoro::Task<bool> registerNote(QString clientUuid, QString number, QJsonObject body, QString* warning, bool* kept);
    QString configuredPort();
    bool printerIgtf();

    DebitNoteContext m_context;
    NotePrinting m_printing;
    std::optional<NoteAttempt> m_inDoubt;
};

} // namespace talmir::fiscal
