/*
 * Carries out one fiscal printer command on a FiscalPrinterState and returns ACK, NAK, or nothing
 * when the answer is to be lost. A command is recognized by its first characters and length,
 * checked against the open document, then applied or refused with an error kept in the state.
 * Headers, items, adjustments and payments gather in the open document; the closing command turns
 * them into taxes, day figures, a document number and a printed record. The interpreter object
 * serves a single command, so whatever has to last between commands lives in the state.
 */
#include "sim/fiscal_printer/fiscal_document_interpreter.h"

#include <algorithm>

namespace talmir::sim {

namespace {

constexpr char ACK = 0x06;
constexpr char NAK = 0x15;

const QByteArray kAck(1, ACK);

// Empty text fails, and so do the spaces and signs that a plain number conversion would let
// through.
bool allDigits(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A failed conversion would give 0, the same as a real zero, so callers check the digits first.
// The longest field read is the twelve-digit payment amount, which fits easily.
quint64 number(QByteArrayView digits)
{
    return digits.toByteArray().toULongLong();
}

// Keeps references to the state and the faults, so it must not outlive the call that passes them
// in.
class Interpreter
{
public:
    Interpreter(FiscalPrinterState& state, const DocumentFaults& faults)
        : m_state(state)
        , m_faults(faults)
    { }

    std::optional<QByteArray> run(const QByteArray& command)
    {
        // A configured refusal comes before the command is even looked at, so the open document
        // and the counters stay as they are.
        if (m_faults.refuse)
            return refuse(*m_faults.refuse);
        // Without paper, "7" still gets through, so an open document can be dropped.
        if (m_state.paperOut && command != "7")
            return refuse(PrinterError::PaperOut);
        // Set before dispatch because the handlers store the whole command, while their arguments
        // hold only the fields after the prefix.
        m_command = command;
        const std::optional<QByteArray> answer = dispatch(command);
        if (!answer || *answer == kAck)
            m_state.lastError = 0; // taken (also when the answer was lost on the way)
        return answer;
    }

private:
    // The first match wins, so order matters: "800" has to come before the "80" prefix, or opening
    // a non-fiscal document would be taken for one of its lines. Case matters too: "PT" programs
    // the rates, "Pt" prints them.
    std::optional<QByteArray> dispatch(const QByteArray& c)
    {
        if (c == "7")
            return cancel();
        if (c == "800")
            return openNonFiscal();
        if (c == "810")
            return closeNonFiscal();
        if (c.startsWith("80") && c.size() >= 3)
            return nonFiscalLine();
        if (c.startsWith("PJ"))
            return programFlag(c.mid(2));
        if (c.startsWith("PT"))
            return programRates(c.mid(2));
        if (c == "Pt")
            return idleOnly() ? printPaper(QStringLiteral("tasas")) : refuse(PrinterError::OutOfPlace);
        if (c == "I0X")
            return idleOnly() ? printPaper(QStringLiteral("reporte X")) : refuse(PrinterError::OutOfPlace);
        if (c == "I0Z")
            return closeZ();
        if (c.startsWith("RS"))
            return reprint(c.mid(2));
        if (c.startsWith("iR*") || c.startsWith("iS*") || c.startsWith("iF*") || c.startsWith("iD*")
            || c.startsWith("iI*") || (c.size() >= 3 && c.startsWith("i0") && c[2] >= '1' && c[2] <= '9'))
            return header();
        if (!c.isEmpty() && (c[0] == '!' || c[0] == '"' || c[0] == '#' || c[0] == ' '))
            return item(DocumentKind::Invoice, invoiceClass(c[0]), c.mid(1));
        // The digit is cast straight to VatClass; the limit of 3 keeps it within the four classes
        // that the totals loop over.
        if (c.size() >= 2 && (c[0] == 'd' || c[0] == '`') && c[1] >= '0' && c[1] <= '3')
            return item(
                c[0] == 'd' ? DocumentKind::CreditNote : DocumentKind::DebitNote, VatClass(c[1] - '0'), c.mid(2));
        if (c.startsWith("q-") || c.startsWith("q+"))
            return adjust(c[1] == '-', c.mid(2));
        if (c.startsWith("@"))
            return comment();
        if (c == "3")
            return subtotal();
        // After the "2" come two digits of medium and twelve of amount: 201000000001500 pays 1500
        // in medium 1.
        if (c.size() == 15 && c[0] == '2' && allDigits(c.mid(1)))
            return partialPayment(int(number(c.mid(1, 2))), number(c.mid(3)));
        // Has to come before the next rule, which would read "199" as medium 99. Without the IGTF
        // closing that is what happens, and the command is refused as invalid.
        if (c == "199" && m_state.igtfClosing())
            return closeWithIgtf();
        if (c.size() == 3 && c[0] == '1' && allDigits(c.mid(1)))
            return finalPayment(int(number(c.mid(1))));
        return refuse(PrinterError::Invalid);
    }

    // The default stands for the space, the one other mark that dispatch lets through.
    static VatClass invoiceClass(char mark)
    {
        switch (mark) {
        case '!':
            return General;
        case '"':
            return Reduced;
        case '#':
            return Additional;
        default:
            return Exempt;
        }
    }

    // Handlers call this before they change anything, so a refused command leaves the document as
    // it was and the host can go on from there.
    QByteArray refuse(PrinterError error)
    {
        m_state.lastError = quint8(error);
        return QByteArray(1, NAK);
    }

    bool idleOnly() const { return !m_state.document; }

    // A header line can open the document before there is any item; the first item then sets its
    // kind.
    OpenDocument& document()
    {
        if (!m_state.document)
            m_state.document = OpenDocument {};
        return *m_state.document;
    }

    // An optional that is still empty compares unequal to NonFiscal, so a document without a kind
    // yet counts as fiscal.
    bool fiscalOpen() const { return m_state.document && m_state.document->kind != DocumentKind::NonFiscal; }

    // Whether anything fiscal has been printed since the last Z.
    bool dayStarted() const { return m_state.invoicesToday + m_state.creditNotesToday + m_state.debitNotesToday > 0; }

    // For paper that carries no totals; the number stays 0 where the paper has none of its own.
    QByteArray printPaper(const QString& what, quint64 paperNumber = 0)
    {
        m_state.printed.append({ what, paperNumber, { m_command }, std::nullopt });
        return kAck;
    }

    // Works at any stage, even after the final payment while "199" is awaited. No number is used
    // and nothing is recorded as printed.
    QByteArray cancel()
    {
        if (!m_state.document)
            return refuse(PrinterError::OutOfPlace);
        m_state.document.reset();
        return kAck;
    }

    // The kind is set at once, which makes header() and item() refuse their commands until the
    // document is closed or cancelled.
    QByteArray openNonFiscal()
    {
        if (m_state.document)
            return refuse(PrinterError::OutOfPlace);
        OpenDocument open;
        open.kind = DocumentKind::NonFiscal;
        open.commands = { m_command };
        m_state.document = open;
        return kAck;
    }

    QByteArray nonFiscalLine()
    {
        if (!m_state.document || m_state.document->kind != DocumentKind::NonFiscal)
            return refuse(PrinterError::OutOfPlace);
        m_state.document->commands.append(m_command);
        return kAck;
    }

    std::optional<QByteArray> closeNonFiscal()
    {
        if (!m_state.document || m_state.document->kind != DocumentKind::NonFiscal)
            return refuse(PrinterError::OutOfPlace);
        // Takes the document out and leaves none open in one step. If the answer is then lost, a
        // host that sends "810" again is refused as out of place, since the first one was carried
        // out.
        OpenDocument done = *std::exchange(m_state.document, std::nullopt);
        done.commands.append(m_command);
        ++m_state.lastNonFiscal;
        ++m_state.nonFiscalToday;
        m_state.printed.append({ QStringLiteral("no fiscal"), m_state.lastNonFiscal, done.commands, std::nullopt });
        return completed();
    }

    // The answer to the command that completes a document.
    std::optional<QByteArray> completed() const
    {
        // Callers have changed the state by now, so a lost answer undoes nothing.
        if (m_faults.replyLost)
            return std::nullopt;
        return kAck;
    }

    // Two digits of flag and two of value: "5001" sets flag 50 to 1.
    QByteArray programFlag(const QByteArray& field)
    {
        if (field.size() != 4 || !allDigits(field))
            return refuse(PrinterError::Invalid);
        if (m_state.document)
            return refuse(PrinterError::OutOfPlace);
        const int flag = int(number(field.left(2)));
        const int value = int(number(field.mid(2)));
        // Only a change of flag 50 has to wait for a Z; sending its present value again is
        // accepted at any time of day.
        if (flag == 50 && m_state.flags.value(50) != value && dayStarted())
            return refuse(PrinterError::NeedsZ);
        m_state.flags.insert(flag, value);
        return kAck;
    }

    // Four fields "1" + rate in hundredths of a percent: general, reduced, additional, IGTF.
    QByteArray programRates(const QByteArray& fields)
    {
        if (fields.size() != 20 || !allDigits(fields))
            return refuse(PrinterError::Invalid);
        if (m_state.document)
            return refuse(PrinterError::OutOfPlace);
        FiscalRates rates;
        quint32* targets[] = { &rates.general, &rates.reduced, &rates.additional, &rates.igtf };
        // Skips the first digit of each group of five: 11600 gives 1600, which is 16.00 %.
        for (int i = 0; i < 4; ++i)
            *targets[i] = quint32(number(fields.mid(i * 5 + 1, 4)));
        // Sending the same rates again passes, but a real change needs a Z first, so that the
        // documents summed in one day are all taxed at the same rates.
        if (rates != m_state.rates && dayStarted())
            return refuse(PrinterError::NeedsZ);
        m_state.rates = rates;
        return kAck;
    }

    // The day is closed and its Z printed whether or not the answer reaches the host.
    std::optional<QByteArray> closeZ()
    {
        if (m_state.document)
            return refuse(PrinterError::OutOfPlace);
        // The day is closed before the paper is recorded because the closure supplies the Z
        // number.
        const ZClosure& closure = m_state.closeDay();
        printPaper(QStringLiteral("reporte Z"), closure.number);
        return completed();
    }

    // "RS" + first and last invoice, seven digits each: a copy, no counter moves.
    QByteArray reprint(const QByteArray& range)
    {
        if (range.size() != 14 || !allDigits(range))
            return refuse(PrinterError::Invalid);
        if (m_state.document)
            return refuse(PrinterError::OutOfPlace);
        const quint64 first = number(range.left(7));
        const quint64 last = number(range.mid(7));
        // The range has to lie within the invoices issued: 00000030000005 asks for 3 to 5 and
        // needs lastInvoice to be at least 5. Equal ends ask for a single copy.
        if (first == 0 || last < first || last > m_state.lastInvoice)
            return refuse(PrinterError::Invalid);
        return printPaper(QStringLiteral("copia"), first);
    }

    // Accepted until the first item; with no document open, it starts one.
    QByteArray header()
    {
        if (m_state.document && (m_state.document->kind == DocumentKind::NonFiscal || m_state.document->lastItemClass))
            return refuse(PrinterError::OutOfPlace);
        document().commands.append(m_command);
        return kAck;
    }

    // Price in hundredths (10 digits), quantity in thousandths (8 digits), then the description.
    QByteArray item(DocumentKind kind, VatClass vatClass, const QByteArray& body)
    {
        // The description may be empty: eighteen digits alone are a valid item.
        if (body.size() < 18 || !allDigits(body.left(18)))
            return refuse(PrinterError::Invalid);
        const quint64 price = number(body.left(10));
        const quint64 quantity = number(body.mid(10, 8));
        if (quantity == 0)
            return refuse(PrinterError::Invalid);
        if (m_state.document) {
            const OpenDocument& open = *m_state.document;
            // One document holds one kind, so a credit note line cannot enter an invoice. A
            // subtotal or a partial payment also ends the entry of items.
            if ((open.kind && *open.kind != kind) || open.subtotalled || open.paid > 0)
                return refuse(PrinterError::OutOfPlace);
        }
        OpenDocument& open = document();
        open.kind = kind;
        // Summed unrounded, in hundred-thousandths: a price of 150 (1.50) times a quantity of 2000
        // (2.000) adds 300000, which is 3.00.
        open.items[vatClass] += price * quantity;
        open.lastItemClass = vatClass;
        open.commands.append(m_command);
        return kAck;
    }

    // "q-" / "q+" and nine digits in hundredths, on the last item.
    QByteArray adjust(bool discount, const QByteArray& field)
    {
        if (field.size() != 9 || !allDigits(field))
            return refuse(PrinterError::Invalid);
        // Taken on invoices only, and like items only before a subtotal or a payment.
        if (!fiscalOpen() || !m_state.document->lastItemClass || m_state.document->kind != DocumentKind::Invoice
            || m_state.document->subtotalled || m_state.document->paid > 0)
            return refuse(PrinterError::OutOfPlace);
        OpenDocument& open = *m_state.document;
        const qint64 amount = qint64(number(field));
        // The amount goes to the VAT class of the last item, not to the item itself, and repeated
        // adjustments add up. It is kept apart from the items because it is in hundredths and they
        // are in hundred-thousandths.
        open.adjustments[*open.lastItemClass] += discount ? -amount : amount;
        open.commands.append(m_command);
        return kAck;
    }

    QByteArray comment()
    {
        if (!fiscalOpen())
            return refuse(PrinterError::OutOfPlace);
        m_state.document->commands.append(m_command);
        return kAck;
    }

    // With the IGTF closing the document stays open after its final payment; paymentClosed is what
    // stops further payments then.
    bool payable() const { return fiscalOpen() && m_state.document->lastItemClass && !m_state.document->paymentClosed; }

    QByteArray subtotal()
    {
        if (!payable())
            return refuse(PrinterError::OutOfPlace);
        m_state.document->subtotalled = true;
        m_state.document->commands.append(m_command);
        return kAck;
    }

    // Amounts paid in these media form the base of the IGTF.
    static bool foreignMedium(int medium) { return medium >= 20 && medium <= 24; }

    // Tax is worked out on the whole base of each class, not line by line, the same way
    // closeFiscal() does it. The IGTF is not included.
    quint64 total(const OpenDocument& open) const
    {
        const auto bases = open.bases();
        quint64 sum = 0;
        for (int c = 0; c < 4; ++c)
            sum += bases[c] + m_state.taxOf(VatClass(c), bases[c]);
        return sum;
    }

    // The amount is not compared with the total, so the payments may exceed it.
    QByteArray partialPayment(int medium, quint64 amount)
    {
        if (medium < 1 || medium > 24)
            return refuse(PrinterError::Invalid);
        if (!payable())
            return refuse(PrinterError::OutOfPlace);
        OpenDocument& open = *m_state.document;
        open.paid += amount;
        open.paidByMedium[medium] += amount;
        if (foreignMedium(medium))
            open.foreignPaid += amount;
        open.commands.append(m_command);
        return kAck;
    }

    // "1" + medium: the rest is paid in that medium and the document closes (with the IGTF closing,
    // "199" still has to come).
    std::optional<QByteArray> finalPayment(int medium)
    {
        if (medium < 1 || medium > 24)
            return refuse(PrinterError::Invalid);
        if (!payable())
            return refuse(PrinterError::OutOfPlace);
        OpenDocument& open = *m_state.document;
        const quint64 due = total(open);
        // The values are unsigned, so a plain subtraction would wrap round after an overpayment.
        // With 1160 due, 1000 paid leaves 160 for this medium and 1200 paid leaves 0.
        const quint64 rest = due > open.paid ? due - open.paid : 0;
        open.paid += rest;
        open.paidByMedium[medium] += rest;
        if (foreignMedium(medium))
            open.foreignPaid += rest;
        open.paymentClosed = true;
        open.commands.append(m_command);
        // No number has been used and no day figure has moved yet, so the document can still be
        // cancelled.
        if (m_state.igtfClosing())
            return kAck;
        return closeFiscal();
    }

    std::optional<QByteArray> closeWithIgtf()
    {
        if (!fiscalOpen() || !m_state.document->paymentClosed)
            return refuse(PrinterError::OutOfPlace);
        m_state.document->commands.append(m_command);
        return closeFiscal();
    }

    // Both callers come here after a final payment, which payable() allows only with an item
    // present, and item() sets the kind. That is why the document and its kind are read without a
    // check.
    std::optional<QByteArray> closeFiscal()
    {
        const OpenDocument done = *std::exchange(m_state.document, std::nullopt);
        const auto bases = done.bases();
        std::array<quint64, 4> taxes {};
        for (int c = 0; c < 4; ++c)
            taxes[c] = m_state.taxOf(VatClass(c), bases[c]);
        const quint64 igtfBase = m_state.igtfClosing() ? done.foreignPaid : 0;
        // The rate is in hundredths of a percent, hence the 10000; adding 5000 rounds halves up. A
        // base of 1050 at rate 300 gives 320000 / 10000 = 32, for an exact 31.5.
        const quint64 igtfValue = (igtfBase * m_state.rates.igtf + 5000) / 10000;
        PrintedTotals totals;
        totals.bases = bases;
        totals.taxes = taxes;
        totals.total = total(done);
        totals.paid = done.paid;
        totals.igtfBase = igtfBase;
        totals.igtfValue = igtfValue;

        FiscalFigures& day = m_state.day;
        // Each fiscal kind adds to its own day figures and moves its own counters; the amounts
        // stay positive for credit notes too.
        switch (*done.kind) {
        case DocumentKind::Invoice:
            day.freeSales += bases[Exempt];
            day.generalRate1Sale += bases[General];
            day.generalRate1Tax += taxes[General];
            day.reducedRate2Sale += bases[Reduced];
            day.reducedRate2Tax += taxes[Reduced];
            day.additionalRate3Sale += bases[Additional];
            day.additionalRate3Tax += taxes[Additional];
            day.igtfBase += igtfBase;
            day.igtfValue += igtfValue;
            // Sales by medium come from invoices alone; payments on debit and credit notes are not
            // added.
            for (auto it = done.paidByMedium.cbegin(); it != done.paidByMedium.cend(); ++it)
                m_state.salesByMediumToday[it.key()] += it.value();
            // Moved before the record is appended, so the printed paper carries the new number.
            ++m_state.lastInvoice;
            ++m_state.invoicesToday;
            m_state.printed.append({ QStringLiteral("factura"), m_state.lastInvoice, done.commands, totals });
            break;
        case DocumentKind::DebitNote:
            day.freeDebit += bases[Exempt];
            day.generalRate1Debit += bases[General];
            day.generalRate1TaxDebit += taxes[General];
            day.reducedRate2Debit += bases[Reduced];
            day.reducedRate2TaxDebit += taxes[Reduced];
            day.additionalRate3Debit += bases[Additional];
            day.additionalRate3TaxDebit += taxes[Additional];
            day.igtfBaseDebit += igtfBase;
            day.igtfValueDebit += igtfValue;
            ++m_state.lastDebitNote;
            ++m_state.debitNotesToday;
            m_state.printed.append({ QStringLiteral("nota de debito"), m_state.lastDebitNote, done.commands, totals });
            break;
        case DocumentKind::CreditNote:
            day.freeDevolution += bases[Exempt];
            day.generalRateDevolution += bases[General];
            day.generalRateTaxDevolution += taxes[General];
            day.reducedRateDevolution += bases[Reduced];
            day.reducedRateTaxDevolution += taxes[Reduced];
            day.additionalRateDevolution += bases[Additional];
            day.additionalRateTaxDevolution += taxes[Additional];
            day.igtfBaseDevolution += igtfBase;
            day.igtfValueDevolution += igtfValue;
            ++m_state.lastCreditNote;
            ++m_state.creditNotesToday;
            m_state.printed.append(
                { QStringLiteral("nota de credito"), m_state.lastCreditNote, done.commands, totals });
            break;
        // Not reached, because the payment checks keep non-fiscal documents out; they are closed
        // by closeNonFiscal().
        case DocumentKind::NonFiscal:
            break;
        }
        return completed();
    }

    FiscalPrinterState& m_state;
    const DocumentFaults& m_faults;
    QByteArray m_command;
};

} // namespace

// The caller has to pass the same state for each command of a document, since nothing else links
// one call to the next.
std::optional<QByteArray> carryOutCommand(
    const QByteArray& payload, FiscalPrinterState& state, const DocumentFaults& faults)
{
    return Interpreter(state, faults).run(payload);
}

} // namespace talmir::sim
