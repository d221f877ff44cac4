/*
 * Turns the simulated printer's remembered counters and amounts into the text of its status and
 * report answers, and closes the fiscal day. Sales build up in the running day figures, which the
 * status and X answers read live. Closing the day copies them into the last Z and zeroes them, so
 * the Z answer keeps reading that snapshot while a new day fills. Both reports go through one
 * layout routine, whose line order comes from the two arrays that list the figures.
 */
#include "sim/fiscal_printer/fiscal_printer_state.h"

#include <QTimeZone>

#include <algorithm>

namespace talmir::sim {

std::array<quint64, 21> FiscalFigures::amounts() const
{
    return { freeSales, generalRate1Sale, generalRate1Tax, reducedRate2Sale, reducedRate2Tax, additionalRate3Sale,
        additionalRate3Tax, freeDebit, generalRate1Debit, generalRate1TaxDebit, reducedRate2Debit, reducedRate2TaxDebit,
        additionalRate3Debit, additionalRate3TaxDebit, freeDevolution, generalRateDevolution, generalRateTaxDevolution,
        reducedRateDevolution, reducedRateTaxDevolution, additionalRateDevolution, additionalRateTaxDevolution };
}

std::array<quint64, 6> FiscalFigures::igtf() const
{
    return { igtfBase, igtfValue, igtfBaseDebit, igtfValueDebit, igtfBaseDevolution, igtfValueDevolution };
}

FiscalFigures& FiscalFigures::operator+=(const FiscalFigures& o)
{
    // The pointers follow the order of amounts() and then igtf(), because the loops below pair
    // them by position: 0 to 20 take the amounts, 21 to 26 the IGTF figures. A field moved in one
    // list but not in the other would be added to the wrong total.
    quint64* mine[] = { &freeSales, &generalRate1Sale, &generalRate1Tax, &reducedRate2Sale, &reducedRate2Tax,
        &additionalRate3Sale, &additionalRate3Tax, &freeDebit, &generalRate1Debit, &generalRate1TaxDebit,
        &reducedRate2Debit, &reducedRate2TaxDebit, &additionalRate3Debit, &additionalRate3TaxDebit, &freeDevolution,
        &generalRateDevolution, &generalRateTaxDevolution, &reducedRateDevolution, &reducedRateTaxDevolution,
        &additionalRateDevolution, &additionalRateTaxDevolution, &igtfBase, &igtfValue, &igtfBaseDebit, &igtfValueDebit,
        &igtfBaseDevolution, &igtfValueDevolution };
    // Both arrays are copies taken before the first addition, so adding an object to itself
    // doubles it correctly.
    const auto a = o.amounts();
    const auto g = o.igtf();
    std::size_t i = 0;
    for (const quint64 v : a)
        *mine[i++] += v;
    for (const quint64 v : g)
        *mine[i++] += v;
    return *this;
}

namespace {

QByteArray padded(quint64 value, int width)
{
    // Pads but does not cut: 42 at width 8 gives "00000042", while a five-digit number at width 4
    // keeps its five digits and makes the line longer.
    return QByteArray::number(value).rightJustified(width, '0');
}

QByteArray lines(const QList<QByteArray>& items)
{
    QByteArray out;
    for (const QByteArray& item : items) {
        out += item;
        out += '\n';
    }
    return out;
}

// A report: counters, then the amounts, as the printer lists them.
QByteArray reportPayload(quint64 zNumber, const QDateTime& at, quint64 lastInvoice, quint64 invoices,
    quint64 lastDebitNote, quint64 lastCreditNote, quint64 lastNonFiscal, const FiscalFigures& figures)
{
    QList<QByteArray> items {
        padded(zNumber, 4),
        at.toString(QStringLiteral("ddMMyy")).toLatin1(),
        at.toString(QStringLiteral("HHmm")).toLatin1(),
        padded(lastInvoice, 8),
        padded(invoices, 8),
        padded(0, 8),
        padded(lastDebitNote, 8),
        padded(lastCreditNote, 8),
        padded(lastNonFiscal, 8),
    };
    for (const quint64 amount : figures.amounts())
        items << padded(amount, 13);
    // Three zero amounts separate the sales figures from the IGTF ones. With the 9 heading lines,
    // 21 amounts and 6 IGTF amounts, a report has 39 lines, and a reader finds a figure by its
    // position.
    items << padded(0, 13) << padded(0, 13) << padded(0, 13);
    for (const quint64 amount : figures.igtf())
        items << padded(amount, 13);
    return lines(items);
}

} // namespace

bool PrintedPaper::holds(QByteArrayView text) const
{
    return std::any_of(commands.begin(), commands.end(), [&](const QByteArray& c) { return c.contains(text); });
}

QList<PrintedPaper> FiscalPrinterState::fiscalPapersHolding(QByteArrayView text) const
{
    QList<PrintedPaper> out;
    for (const PrintedPaper& paper : printed) {
        if (paper.isFiscalDocument() && paper.holds(text))
            out.append(paper);
    }
    return out;
}

QDateTime FiscalPrinterState::printerTime() const
{
    if (fixedTime)
        return *fixedTime;
    static const QTimeZone caracas("America/Caracas");
    return QDateTime::currentDateTimeUtc().toTimeZone(caracas);
}

std::array<quint64, 4> OpenDocument::bases() const
{
    std::array<quint64, 4> out {};
    for (std::size_t c = 0; c < out.size(); ++c) {
        // Items are hundredths times thousandths, so adding 500 before dividing by 1000 rounds
        // half up: 1999 times 1500 is 2998500, which gives 2999. The sum is signed because
        // discounts are negative; one larger than the items yields a base of 0 instead of wrapping
        // round.
        const qint64 base = qint64((items[c] + 500) / 1000) + adjustments[c];
        out[c] = base > 0 ? quint64(base) : 0;
    }
    return out;
}

quint64 FiscalPrinterState::taxOf(VatClass vatClass, quint64 base) const
{
    const quint32 rate = vatClass == General ? rates.general
        : vatClass == Reduced                ? rates.reduced
        : vatClass == Additional             ? rates.additional
                                             : 0;
    // The rate is in hundredths of a percent, hence the 10000, and 5000 rounds half up. A base of
    // 2999 at 1600 gives 4798400, plus 5000, divided: 480. Exempt falls through to rate 0.
    return (base * rate + 5000) / 10000;
}

QByteArray FiscalPrinterState::enqPayload() const
{
    int state = 0;
    if (document) {
        if (!document->kind)
            state = 5;
        else
            state = 1 + int(*document->kind);
    }
    QByteArray bytes;
    bytes += char(0x40 + state);
    bytes += char(0x40 + lastError);
    return bytes;
}

QByteArray FiscalPrinterState::statusPayload() const
{
    // Read once, so that the time and the date below belong to the same instant even around
    // midnight.
    const QDateTime now = printerTime();
    // Sales with their taxes; debit notes, devolutions and IGTF stay out of this total.
    const quint64 daySales = day.freeSales + day.generalRate1Sale + day.generalRate1Tax + day.reducedRate2Sale
        + day.reducedRate2Tax + day.additionalRate3Sale + day.additionalRate3Tax;
    return lines({
        QByteArrayLiteral("00"),
        padded(daySales, 13),
        padded(lastInvoice, 8),
        padded(invoicesToday, 5),
        padded(lastDebitNote, 8),
        padded(debitNotesToday, 5),
        padded(lastCreditNote, 8),
        padded(creditNotesToday, 5),
        padded(lastNonFiscal, 8),
        padded(nonFiscalToday, 5),
        padded(zCounter, 4),
        padded(0, 4),
        rif.toUtf8(),
        serial.toUtf8(),
        now.toString(QStringLiteral("HHmmss")).toLatin1(),
        now.toString(QStringLiteral("ddMMyy")).toLatin1(),
    });
}

QByteArray FiscalPrinterState::xReportPayload() const
{
    // The X report carries the number of the Z in course.
    return reportPayload(
        zCounter + 1, printerTime(), lastInvoice, invoicesToday, lastDebitNote, lastCreditNote, lastNonFiscal, day);
}

QByteArray FiscalPrinterState::zReportPayload() const
{
    // With no closure kept yet, the answer has the usual layout with zero figures, stamped with
    // the present time.
    if (!lastZ)
        return reportPayload(0, printerTime(), 0, 0, 0, 0, 0, {});
    return reportPayload(lastZ->number, lastZ->closedAt, lastZ->lastInvoice, lastZ->invoices, lastZ->lastDebitNote,
        lastZ->lastCreditNote, lastZ->lastNonFiscal, lastZ->figures);
}

const ZClosure& FiscalPrinterState::closeDay()
{
    ZClosure closure;
    // Incremented first, so the closure gets the number the X report was announcing.
    closure.number = ++zCounter;
    closure.closedAt = printerTime();
    closure.lastInvoice = lastInvoice;
    closure.lastDebitNote = lastDebitNote;
    closure.lastCreditNote = lastCreditNote;
    closure.lastNonFiscal = lastNonFiscal;
    closure.invoices = invoicesToday;
    closure.figures = day;
    closure.salesByMedium = salesByMediumToday;
    lastZ = closure;
    // The reset must follow the copy into the closure. Just the daily figures go back to zero; the
    // last document numbers carry on into the next day.
    day = {};
    salesByMediumToday.clear();
    invoicesToday = debitNotesToday = creditNotesToday = nonFiscalToday = 0;
    // The reference points into lastZ, so the next closing overwrites what the caller sees through
    // it.
    return *lastZ;
}

} // namespace talmir::sim
