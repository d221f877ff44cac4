#pragma once

// The command strings of an invoice, a credit note and a debit note in the fiscal printer's command
// language. A command is one line of printable ASCII without a terminator; a document is an ordered
// list of commands, handed unchanged to the printer.

#include "fiscal/fiscal_line.h"
#include "fiscal/fiscal_media.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace talmir::fiscal {

// A document the printer cannot print as asked: a negative amount, or one wider than its field.
// Nothing is sent; the message is for the cashier.
class FiscalCommandError : public std::runtime_error
{
public:
    explicit FiscalCommandError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }
    QString message() const { return m_message; }

private:
    QString m_message;
};

struct FiscalCustomer
{
    QString doc; // "V-12345678"; empty or "MOSTRADOR" is an anonymous counter sale
    QString name;
    QString address;
};

struct NoteReference
{
    QString affectedInvoiceNumber;
    QString affectedInvoiceDate; // "DD/MM/YYYY"
    QString affectedMachineSerial;
};

struct InvoiceCommandRequest
{
    QList<FiscalLine> lines;
    double exchangeRateUsdBs = 0;
    FiscalCustomer customer;
    double fxPaidUsd = 0;
    QString provisional; // the provisional sale number
    QString terminalCode;
    bool igtfEnabled = false; // the machine closes with IGTF
    std::optional<double> igtfMedium;
    double igtfBs = 0;
    std::optional<double> igtfBaseBs;
    bool divisaComoNacional = false;
    QList<FiscalPaymentInput> payments;
};

enum class NoteKind {
    Credit,
    Debit,
};

struct NoteCommandRequest
{
    NoteKind kind = NoteKind::Credit;
    NoteReference reference;
    QList<FiscalLine> lines;
    double exchangeRateUsdBs = 0;
    FiscalCustomer customer;
    double fxPaidUsd = 0;
    bool igtfEnabled = false;
    std::optional<double> igtfMedium;
    std::optional<double> divisaBs;
};

// A payment as the payment section writes it.
struct FiscalPaymentEntry
{
    int medium = 1;
    double amountBs = 0;
    bool foreign = false;
};

struct PaymentSectionInput
{
    bool igtfEnabled = false;
    QList<FiscalPaymentEntry> payments; // none for notes
    double documentBs = 0;
    std::optional<double> igtfMedium;
    double fxPaidUsd = 0;
    double exchangeRateUsdBs = 0;
    std::optional<double> divisaBsAnclada;
    std::optional<double> divisaAplicadaBs;
};

// The closing of a document: "3", the payments by medium, and "199" when the machine closes with
// IGTF. Throws FiscalCommandError for a negative or oversized amount.
QStringList paymentSectionCommands(const PaymentSectionInput& input);

// Throw FiscalCommandError for a negative or oversized field; nothing is ever written as zeros.
QStringList buildInvoiceCommands(const InvoiceCommandRequest& request);
QStringList buildNoteCommands(const NoteCommandRequest& request);

// Medium 2 for a payment whose medium is a "DIVISA" one, else its medium.
int nationalMedium(const FiscalPaymentInput& payment);

struct IgtfConfigurationCheck
{
    bool ok = true;
    QString message;
    bool cierreIgtf = false;
    bool divisaComoNacional = false;
};

// Whether an invoice can be printed as charged: a sale that charged IGTF needs a machine that closes
// with it; a machine that does, on a sale without IGTF, prints foreign payments as national media.
IgtfConfigurationCheck checkIgtfConfiguration(bool cobroIgtf, bool maquinaIgtf);

} // namespace talmir::fiscal
