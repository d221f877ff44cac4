#pragma once

// A copy of an invoice from the printer's audit memory ("RS"), marked COPIA by the printer: it does not
// advance any counter. And the printer's last invoice number, to offer it.

#include <QString>

#include <QCoroTask>

namespace talmir::fiscal {

class FiscalQueue;
class FiscalReports;

// The printer takes invoice numbers of up to 7 digits.
inline constexpr int kReprintDigits = 7;

struct ReprintCommand
{
    QString digits; // what the field holds, digits only
    QString command; // "RS" + the number twice, 7 digits each; empty with an error
    QString error;
};

// The command for the number typed: "12" gives "RS00000120000012". Refused when there are no digits,
// and when the number has more than 7 significant digits (the printer would reprint another invoice).
ReprintCommand reprintCommand(const QString& fieldText);

struct ReprintOutcome
{
    bool ok = false;
    QString message;
    QString number; // "Última": the number to put in the field
};

class InvoiceReprint
{
public:
    InvoiceReprint(FiscalQueue& queue, FiscalReports& reports);

    // The last invoice of the printer's X report (read, not printed).
    QCoro::Task<ReprintOutcome> lastInvoice(QString port);
    // Reprints the invoice typed in the field; never throws.
    QCoro::Task<ReprintOutcome> reprint(QString port, QString fieldText);

private:
    FiscalQueue& m_queue;
    FiscalReports& m_reports;
};

} // namespace talmir::fiscal
