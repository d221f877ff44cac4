/*
 * Builds the till's figures since the last Z, from the server's answer or, when the request fails
 * in a retryable way, from the local database. fetchPreZSummary makes that choice:
 * preZSummaryFromJson validates and reads the answer, while buildLocalPreZSummary gathers the last
 * Z, the tickets and the debit notes and hands them to summarizePreZ, which does the arithmetic
 * without touching the database. Both paths fill the same PreZSummary, so the reconciliation
 * treats them alike. A valid answer's last Z is also recorded locally, after the answer has been
 * checked.
 */
#include "fiscal/pre_z_summary.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/endpoints.h"
#include "core/money.h"
#include "data/offline_ticket_view.h"
#include "data/till_values.h"
#include "db/database.h"
#include "fiscal/fiscal_printer_store.h"
#include "payments/igtf.h"

#include <QJsonArray>
#include <QLocale>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcPreZ, "talmir.fiscal.prez")

namespace {

using data::jsonNumber;
using data::jsonValueText;

// For document numbers: a fraction, a negative or a value too large for a double to hold exactly
// gives none, not an approximate number. 12.5 gives none; 0 is accepted.
std::optional<qint64> wholeNumber(const std::optional<double>& number)
{
    if (!number || !std::isfinite(*number) || *number < 0 || *number > 9.0e15 || std::floor(*number) != *number)
        return std::nullopt;
    return static_cast<qint64>(*number);
}

// For counts, where a missing, negative or oversized value is read as 0 and a fraction is cut:
// 12.9 gives 12.
qint64 countOf(const QJsonValue& value)
{
    const auto number = jsonNumber(value);
    if (!number || *number <= 0 || *number > 9.0e15)
        return 0;
    return static_cast<qint64>(std::trunc(*number));
}

// Missing and zero become the same here. Where the difference matters, as in the breakdown of a
// debit note, jsonNumber is used directly.
double amountOf(const QJsonValue& value)
{
    return jsonNumber(value).value_or(0);
}

bool allDigits(const QString& text)
{
    // Only the digits 0 to 9 pass, not those of other scripts that QChar::isDigit would accept. An
    // empty text is not a number.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Gives one spelling to each rate, so that "0.160", " 0.16 " and "0.16" share an entry of the map.
// A key that is not a number is kept as it came.
QString rateKey(const QString& key)
{
    bool ok = false;
    const double rate = key.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(rate))
        return key;
    return QString::number(rate, 'g', QLocale::FloatingPointShortest);
}

// ---- the server's answer ----------------------------------------------------------------------------

[[noreturn]] void unreadable()
{
    // Being noreturn, it lets objectOf and arrayOf end with this call without returning a value.
    throw PreZAnswerError(u"El servidor envió un cuadre previo que no se puede leer."_s);
}

QJsonObject objectOf(const QJsonObject& parent, const QString& key, bool required)
{
    const QJsonValue value = parent.value(key);
    if (value.isObject())
        return value.toObject();
    // Only an absent or null value may stand for an empty object, and only if it is optional. A
    // value of another type is an error even then: read as empty, it would pass for a period
    // without figures.
    if (!required && (value.isUndefined() || value.isNull()))
        return {};
    unreadable();
}

QJsonArray arrayOf(const QJsonObject& parent, const QString& key)
{
    const QJsonValue value = parent.value(key);
    if (value.isArray())
        return value.toArray();
    // A missing list is an empty one, which simply leaves its section out of the panel; a value of
    // another type is refused.
    if (value.isUndefined() || value.isNull())
        return {};
    unreadable();
}

RateBases rateBasesOf(const QJsonValue& value)
{
    RateBases bases;
    const QJsonObject map = value.toObject();
    for (auto it = map.begin(); it != map.end(); ++it)
        bases.insert(rateKey(it.key()), amountOf(it.value()));
    return bases;
}

PreZPeriod periodOf(const QJsonObject& p)
{
    PreZPeriod period;
    period.invoiceCount = countOf(p.value(u"invoiceCount"_s));
    // The first and last invoice stay without a value when they are missing, and the panel shows a
    // dash; the counts fall back to 0.
    period.firstInvoice = wholeNumber(jsonNumber(p.value(u"firstInvoice"_s)));
    period.lastInvoice = wholeNumber(jsonNumber(p.value(u"lastInvoice"_s)));
    period.invoiceGaps = countOf(p.value(u"invoiceGaps"_s));
    period.invoiceDuplicates = countOf(p.value(u"invoiceDuplicates"_s));
    period.creditNoteCount = countOf(p.value(u"creditNoteCount"_s));
    period.creditNotesPending = countOf(p.value(u"creditNotesPending"_s));
    period.debitNoteCount = countOf(p.value(u"debitNoteCount"_s));
    period.ticketsWithoutMachineBs = countOf(p.value(u"ticketsWithoutMachineBs"_s));
    period.salesWithoutDocument = countOf(p.value(u"salesWithoutDocument"_s));
    return period;
}

PreZSystem systemOf(const QJsonObject& s)
{
    PreZSystem system;
    system.salesGrossBs = amountOf(s.value(u"salesGrossBs"_s));
    system.salesNetBs = amountOf(s.value(u"salesNetBs"_s));
    system.exemptBs = amountOf(s.value(u"exemptBs"_s));
    system.taxableBaseBs = amountOf(s.value(u"taxableBaseBs"_s));
    system.vatBs = amountOf(s.value(u"vatBs"_s));
    system.devolutionBs = amountOf(s.value(u"devolutionBs"_s));
    system.debitBs = amountOf(s.value(u"debitBs"_s));
    system.igtfBs = amountOf(s.value(u"igtfBs"_s));
    // Without the flag the IGTF is not taken as exact, so its row gets the tolerance instead of
    // failing by a cent.
    system.igtfExacto = s.value(u"igtfExacto"_s).toBool(false);
    // The three optional blocks stay unset when they are missing or null. Filling them with zeros
    // would tell the reconciliation that there were no notes, when in fact it is not known. If a
    // block is there it must be an object.
    if (s.contains(u"notesNet"_s) && !s.value(u"notesNet"_s).isNull()) {
        const QJsonObject n = objectOf(s, u"notesNet"_s, true);
        system.notesNet = PreZNotesNet { amountOf(n.value(u"exemptBs"_s)), amountOf(n.value(u"taxableBaseBs"_s)),
            amountOf(n.value(u"vatBs"_s)) };
    }
    if (s.contains(u"notesBase"_s) && !s.value(u"notesBase"_s).isNull()) {
        const QJsonObject n = objectOf(s, u"notesBase"_s, true);
        system.notesBase
            = PreZNotesBase { amountOf(n.value(u"creditExemptBs"_s)), amountOf(n.value(u"creditTaxableBaseBs"_s)),
                  amountOf(n.value(u"debitExemptBs"_s)), amountOf(n.value(u"debitTaxableBaseBs"_s)) };
    }
    if (s.contains(u"basePorAlicuota"_s) && !s.value(u"basePorAlicuota"_s).isNull()) {
        const QJsonObject b = objectOf(s, u"basePorAlicuota"_s, true);
        // An absent "completo" counts as false, so a split that does not declare itself whole is
        // not used to reproduce the VAT.
        system.basePorAlicuota
            = PreZBasePorAlicuota { rateBasesOf(b.value(u"ventas"_s)), rateBasesOf(b.value(u"debito"_s)),
                  rateBasesOf(b.value(u"credito"_s)), b.value(u"completo"_s).toBool(false) };
    }
    return system;
}

// ---- the local summary --------------------------------------------------------------------------------

bool hasBreakdown(const PreZDocument& d)
{
    // What counts is that a figure is present, not its value: a document with an exempt subtotal
    // of 0 has a breakdown.
    return d.subtotalExemptBs || d.subtotalTaxableBs || d.vatAmountBs;
}

double machineSum(const PreZDocument& d)
{
    return d.subtotalExemptBs.value_or(0) + d.subtotalTaxableBs.value_or(0) + d.vatAmountBs.value_or(0);
}

double igtfOf(const PreZDocument& d)
{
    // Without the machine's breakdown there is nothing to subtract from the total, so the dollars
    // are converted at the document's rate. With it, a return of −119.48 with 100.00 of base and
    // 16.00 of VAT gives 119.48 − 116.00 = 3.48.
    if (!hasBreakdown(d))
        return d.igtfAmountUsd * d.exchangeRateUsdBs;
    // A note may carry its total and its breakdown with opposite signs; its IGTF is what the total adds.
    if (d.type == u"return"_s || d.type == u"debit"_s)
        return std::fabs(d.totalBs) - std::fabs(machineSum(d));
    return d.totalBs - machineSum(d);
}

bool hasIgtfBase(const PreZDocument& d)
{
    return d.igtfBaseBs && std::fabs(*d.igtfBaseBs) > 0.005;
}

bool lacksIgtfBase(const PreZDocument& d)
{
    // Such a document has IGTF but not the amount it was charged on, so base × rate cannot be
    // recomputed for the period.
    return std::fabs(igtfOf(d)) > 0.005 && !d.igtfBaseBs;
}

double igtfRateOf(const PreZDocument& d)
{
    payments::StoredSaleIgtf sale;
    sale.igtfRate = d.igtfRate;
    // The magnitudes are passed because a return may carry its figures with a negative sign.
    sale.igtfBaseBs = std::fabs(d.igtfBaseBs.value_or(0));
    sale.igtfAmountBs = std::fabs(igtfOf(d));
    return payments::igtfRateOfSale(sale);
}

// The one rate of the documents that carry an IGTF base: 0 when none does, none when they disagree.
std::optional<double> listRate(const QList<PreZDocument>& documents)
{
    QSet<qint64> seen;
    double rate = 0;
    for (const PreZDocument& d : documents) {
        if (!hasIgtfBase(d))
            continue;
        rate = igtfRateOf(d);
        // Rates are compared as whole billionths, so the noise of a division does not make two
        // equal rates look different. 0.03 and 0.02 do differ, and then there is no common rate.
        seen.insert(std::llround(rate * 1e9));
    }
    if (seen.size() > 1)
        return std::nullopt;
    return seen.isEmpty() ? 0.0 : rate;
}

double absBaseSum(const QList<PreZDocument>& documents)
{
    // The bases are added up first and rounded once; summarizePreZ multiplies the result by the
    // rate of the list.
    double sum = 0;
    for (const PreZDocument& d : documents)
        sum += std::fabs(d.igtfBaseBs.value_or(0));
    return roundCents(sum);
}

// The bases of a list of documents added up by rate, and whether the split covers the taxable base
// of all of them.
struct RateBasesOfList
{
    RateBases bases;
    bool complete = true;
};

RateBasesOfList ratesOf(const QList<PreZDocument>& documents)
{
    RateBasesOfList out;
    for (const PreZDocument& d : documents) {
        const QJsonObject map = d.taxableBaseByRateBs.toObject();
        // Amounts are added without their sign, under the normalised key: {"0.16": 100} and
        // {"0.160": −50} leave 150 in "0.16". The reconciliation later subtracts the credit notes
        // as a group.
        if (d.taxableBaseByRateBs.isObject() && !map.isEmpty()) {
            for (auto it = map.begin(); it != map.end(); ++it) {
                const QString key = rateKey(it.key());
                out.bases[key] = roundCents(out.bases.value(key) + std::fabs(amountOf(it.value())));
            }
        } else if (roundCents(std::fabs(d.subtotalTaxableBs.value_or(0))) != 0) {
            out.complete = false;
        }
    }
    return out;
}

template <typename F> double sumOf(const QList<PreZDocument>& documents, F figure)
{
    // The sum is rounded only at the end, which removes the noise left by adding doubles.
    double sum = 0;
    for (const PreZDocument& d : documents)
        sum += figure(d);
    return roundCents(sum);
}

PreZDocument documentOf(const data::OfflineTicket& t)
{
    PreZDocument d;
    d.type = t.type;
    // A sale belongs to the period in which its invoice was issued: one made before the Z and
    // invoiced after it counts after it. A return keeps its creation date, even if it has a fiscal
    // one.
    d.createdAt = t.type != u"return"_s && !t.fiscalDocumentDate.isEmpty() ? t.fiscalDocumentDate : t.createdAt;
    d.fiscalDocumentNumber = wholeNumber(t.fiscalDocumentNumber);
    d.exchangeRateUsdBs = t.exchangeRateUsdBs;
    d.totalBs = t.totalBs;
    d.subtotalExemptBs = t.subtotalExemptBs;
    d.subtotalTaxableBs = t.subtotalTaxableBs;
    d.vatAmountBs = t.vatAmountBs;
    d.taxableBaseByRateBs = t.taxableBaseByRateBs;
    d.igtfAmountUsd = t.igtfAmountUsd;
    d.igtfBaseBs = t.igtfBaseBs;
    d.igtfRate = t.igtfRate;
    return d;
}

} // namespace

PreZSummary preZSummaryFromJson(const QJsonValue& answer, const QString& machineSerial)
{
    // Any failure throws before a summary is returned, so the caller does not receive a half-read
    // one.
    if (!answer.isObject())
        unreadable();
    const QJsonObject a = answer.toObject();
    PreZSummary summary;
    summary.machineSerial = machineSerial;
    const QString named = jsonValueText(a.value(u"machineSerial"_s));
    // The serials are compared in folded form, and an answer that names no machine is accepted.
    // The summary keeps the serial as it was requested.
    if (!named.isEmpty() && db::foldedKey(named) != db::foldedKey(machineSerial))
        throw PreZAnswerError(u"El servidor envió el cuadre de otra máquina (%1)."_s.arg(named));

    const QJsonObject lastZ = objectOf(a, u"lastZ"_s, false);
    const QString zNumber = jsonValueText(lastZ.value(u"zNumber"_s));
    // A last Z without its number counts as none, and the panel then says that there is no
    // previous closing.
    if (!zNumber.isEmpty()) {
        summary.lastZ = PreZLastZ { zNumber, jsonValueText(lastZ.value(u"lastInvoiceNumber"_s)),
            jsonValueText(lastZ.value(u"closedAt"_s)) };
    }
    for (const QJsonValue& entry : arrayOf(a, u"bySession"_s)) {
        if (!entry.isObject())
            unreadable();
        const QJsonObject s = entry.toObject();
        summary.bySession.append({ jsonValueText(s.value(u"sessionId"_s)), jsonValueText(s.value(u"cashierName"_s)),
            jsonValueText(s.value(u"status"_s)), countOf(s.value(u"invoiceCount"_s)),
            amountOf(s.value(u"totalBs"_s)) });
    }
    for (const QJsonValue& entry : arrayOf(a, u"byMedium"_s)) {
        if (!entry.isObject())
            unreadable();
        const QJsonObject m = entry.toObject();
        PreZMedium medium;
        // The value is limited before it is narrowed to int, so a huge number cannot wrap around
        // into another medium.
        medium.medium = static_cast<int>(std::clamp<qint64>(countOf(m.value(u"medium"_s)), 0, 99));
        // The method names are read leniently: a list of another type is empty and entries that
        // are not text are dropped, since the names do not enter any sum.
        for (const QJsonValue& name : m.value(u"methods"_s).toArray()) {
            if (name.isString())
                medium.methods.append(name.toString());
        }
        medium.amountBs = amountOf(m.value(u"amountBs"_s));
        summary.byMedium.append(medium);
    }
    // These two blocks are required. Without them all the figures would be zero and could pass for
    // a day without sales.
    summary.period = periodOf(objectOf(a, u"period"_s, true));
    summary.system = systemOf(objectOf(a, u"system"_s, true));
    return summary;
}

PreZSummary summarizePreZ(const PreZInputs& inputs)
{
    // Without a Z, or with a closing moment that cannot be read, since is invalid and every
    // document is taken.
    const QDateTime since = inputs.lastZ ? data::parseStoredMoment(inputs.lastZ->closedAt) : QDateTime();
    const auto after = [&since](const PreZDocument& d) {
        if (!since.isValid())
            return true;
        const QDateTime at = data::parseStoredMoment(d.createdAt);
        // The comparison is strict: a document dated at the very moment of the closing belongs to
        // the closed period. One with an unreadable date is kept, so it shows up in the figures
        // instead of vanishing.
        return !at.isValid() || at > since;
    };

    QList<PreZDocument> sales;
    QList<PreZDocument> returns;
    QList<PreZDocument> debits;
    qint64 creditNotesPending = 0;
    for (const PreZDocument& d : inputs.tickets) {
        if (!after(d))
            continue;
        // A return is recognised as printed by its breakdown. Those without one are only counted,
        // and do not enter any sum or the rounding tolerance.
        if (d.type != u"return"_s)
            sales.append(d);
        else if (hasBreakdown(d))
            returns.append(d);
        else
            ++creditNotesPending; // its credit note is not printed yet: the machine does not have it
    }
    for (const PreZDocument& d : inputs.notasDeDebito) {
        if (after(d))
            debits.append(d);
    }

    PreZSummary summary;
    summary.machineSerial = inputs.machineSerial;
    summary.lastZ = inputs.lastZ;
    PreZSystem& system = summary.system;
    const auto exempt = [](const PreZDocument& d) { return d.subtotalExemptBs.value_or(0); };
    const auto taxable = [](const PreZDocument& d) { return d.subtotalTaxableBs.value_or(0); };
    const auto vat = [](const PreZDocument& d) { return d.vatAmountBs.value_or(0); };
    // Wraps a figure so that it is added by magnitude, whatever sign the note carries. The inner
    // lambda copies the figure, so it stays valid after absOf returns; it takes lambdas and plain
    // functions such as igtfOf.
    const auto absOf = [](auto figure) { return [figure](const PreZDocument& d) { return std::fabs(figure(d)); }; };
    system.exemptBs = sumOf(sales, exempt);
    system.taxableBaseBs = sumOf(sales, taxable);
    system.vatBs = sumOf(sales, vat);
    system.salesGrossBs = sumOf(sales, [](const PreZDocument& d) { return d.totalBs; });
    system.devolutionBs = sumOf(returns, absOf([](const PreZDocument& d) { return d.totalBs; }));
    system.debitBs = sumOf(debits, absOf([](const PreZDocument& d) { return d.totalBs; }));
    // The notes were added as positive amounts, so their direction is set here: debit notes add
    // and credit notes subtract.
    system.salesNetBs = roundCents(system.salesGrossBs + system.debitBs - system.devolutionBs);

    // The fields are filled by position: exempt, taxable base and VAT, each as debit minus credit.
    // With debit notes of 10.00 and credit notes of 50.00 of base, the net is −40.00.
    system.notesNet = PreZNotesNet { roundCents(sumOf(debits, absOf(exempt)) - sumOf(returns, absOf(exempt))),
        roundCents(sumOf(debits, absOf(taxable)) - sumOf(returns, absOf(taxable))),
        roundCents(sumOf(debits, absOf(vat)) - sumOf(returns, absOf(vat))) };
    // Also by position, credit notes first and debit notes after, in the order that systemOf uses.
    // A change in the order of the struct's fields has to reach both places.
    system.notesBase = PreZNotesBase { sumOf(returns, absOf(exempt)), sumOf(returns, absOf(taxable)),
        sumOf(debits, absOf(exempt)), sumOf(debits, absOf(taxable)) };

    const RateBasesOfList salesRates = ratesOf(sales);
    const RateBasesOfList debitRates = ratesOf(debits);
    const RateBasesOfList creditRates = ratesOf(returns);
    // One incomplete list is enough to discard the split, because the VAT of the period needs the
    // three of them.
    system.basePorAlicuota = PreZBasePorAlicuota { salesRates.bases, debitRates.bases, creditRates.bases,
        salesRates.complete && debitRates.complete && creditRates.complete };

    const bool anyLacks = std::any_of(sales.begin(), sales.end(), lacksIgtfBase)
        || std::any_of(returns.begin(), returns.end(), lacksIgtfBase)
        || std::any_of(debits.begin(), debits.end(), lacksIgtfBase);
    const auto salesRate = listRate(sales);
    const auto debitRate = listRate(debits);
    const auto returnRate = listRate(returns);
    // Exact means that the IGTF can be recomputed from the bases: no document lacks its base and
    // each list has one rate. An empty list has rate 0 and does not prevent it, and the lists may
    // differ from one another.
    system.igtfExacto = !anyLacks && salesRate && debitRate && returnRate;
    if (system.igtfExacto) {
        // Three sales with a base of 10.20 at 3 % carry 0.31 each, 0.93 in all; on the sum, 30.60
        // × 0.03 gives 0.92. This branch yields the second figure, rounding each kind of document
        // by itself.
        system.igtfBs = roundCents(roundCents(absBaseSum(sales) * *salesRate)
            + roundCents(absBaseSum(debits) * *debitRate) - roundCents(absBaseSum(returns) * *returnRate));
    } else {
        // Here the IGTF of each document is added up instead, and since igtfExacto is false the
        // row is compared with the tolerance.
        system.igtfBs = roundCents(sumOf(sales, igtfOf) + sumOf(debits, absOf(igtfOf)) - sumOf(returns, absOf(igtfOf)));
    }

    QList<qint64> numbers;
    for (const PreZDocument& d : sales) {
        if (d.fiscalDocumentNumber)
            numbers.append(*d.fiscalDocumentNumber);
    }
    std::sort(numbers.begin(), numbers.end());
    // With 101, 102, 102 and 105 there are 3 distinct numbers: the gaps are 105 − 101 + 1 − 3 = 2
    // and the duplicates 4 − 3 = 1. Using the plain count would let a duplicate hide a gap.
    const qint64 distinct = QSet<qint64>(numbers.begin(), numbers.end()).size();
    PreZPeriod& period = summary.period;
    period.invoiceCount = numbers.size();
    // first and last need a non-empty list. Without numbers the ends stay unset and the gaps keep
    // their initial value.
    if (!numbers.isEmpty()) {
        period.firstInvoice = numbers.first();
        period.lastInvoice = numbers.last();
        period.invoiceGaps = numbers.last() - numbers.first() + 1 - distinct;
    }
    period.invoiceDuplicates = numbers.size() - distinct;
    period.creditNoteCount = returns.size();
    period.creditNotesPending = creditNotesPending;
    period.debitNoteCount = debits.size();
    // A sale lacks the breakdown for this count when both subtotals are missing, even if it has a
    // VAT amount.
    period.ticketsWithoutMachineBs = std::count_if(
        sales.begin(), sales.end(), [](const PreZDocument& d) { return !d.subtotalTaxableBs && !d.subtotalExemptBs; });
    return summary;
}

QList<PreZDocument> debitNotesOfStation(const QList<data::DebitNoteTrace>& rows, const QString& terminalId)
{
    QList<PreZDocument> notes;
    for (const data::DebitNoteTrace& row : rows) {
        const auto parsed = data::parseJsonObject(row.payloadJson);
        // A row that cannot be read is skipped by itself, so it does not take the other notes with
        // it.
        if (!parsed)
            continue;
        const QJsonObject& p = *parsed;
        // Rows of this kind may refer to either type of note, so the type is checked; rows of
        // other kinds are taken as debit notes.
        if (row.kind == u"mark_emitted"_s && p.value(u"tipoDeNota"_s).toString() != u"debit"_s)
            continue;
        const QString terminal = jsonValueText(p.value(u"terminalId"_s));
        // A note is discarded only when both terminals are known and differ. If either is missing
        // it is kept, since it cannot be shown to belong to another till.
        if (!terminal.isEmpty() && !terminalId.isEmpty() && terminal != terminalId)
            continue;
        const QJsonObject emitted = p.value(u"emitted"_s).toObject();
        QString emittedAt = jsonValueText(emitted.value(u"emittedAt"_s));
        // The moment of emission may be in the nested object or at the top level, and the nested
        // one wins. Without either, the note is not taken as printed and stays out.
        if (emittedAt.isEmpty())
            emittedAt = jsonValueText(p.value(u"emittedAt"_s));
        if (emittedAt.isEmpty())
            continue;
        QJsonValue number = emitted.value(u"documentNumber"_s);
        if (jsonValueText(number).isEmpty())
            number = p.value(u"documentNumber"_s);
        // A note written on a pre-printed form ("A-00000012") never went through the machine.
        const QString numberText = jsonValueText(number).trimmed();
        // A JSON number or a text of digits passes, and so does a note with no number at all.
        // "00000012" is kept; "A-00000012" is dropped.
        if (!numberText.isEmpty() && !number.isDouble() && !allDigits(numberText))
            continue;

        PreZDocument d;
        d.type = u"debit"_s;
        d.createdAt = emittedAt;
        d.exchangeRateUsdBs = amountOf(p.value(u"exchangeRateUsdBs"_s));
        const auto documentNumber = wholeNumber(jsonNumber(number));
        // Zero is not a document number, so the note is kept without one.
        if (documentNumber && *documentNumber > 0)
            d.fiscalDocumentNumber = documentNumber;
        // The three stay optional, so that a missing figure is not turned into a breakdown of
        // zeros.
        d.subtotalExemptBs = jsonNumber(p.value(u"exemptBs"_s));
        d.subtotalTaxableBs = jsonNumber(p.value(u"taxableBaseBs"_s));
        d.vatAmountBs = jsonNumber(p.value(u"vatBs"_s));
        d.taxableBaseByRateBs = p.value(u"taxableBaseByRateBs"_s);
        const double igtf = amountOf(p.value(u"igtfBs"_s));
        if (igtf > 0)
            d.igtfBaseBs = amountOf(p.value(u"igtfBaseBs"_s));
        // The total is rebuilt from its parts so that igtfOf can recover the tax by subtraction:
        // 100.00 + 16.00 + 3.48 = 119.48, and 119.48 − 116.00 gives back 3.48.
        d.totalBs = roundCents(machineSum(d) + igtf);
        notes.append(d);
    }
    return notes;
}

PreZSummary buildLocalPreZSummary(db::Database& db, const QString& machineSerial, const QString& terminalId)
{
    PreZInputs inputs;
    inputs.machineSerial = machineSerial;
    // Each source is read in its own try block: if one fails, the failure is logged and the
    // summary is built with the others.
    try {
        if (const auto last = data::findLastLocalFiscalZ(db, machineSerial)) {
            inputs.lastZ = PreZLastZ { jsonValueText(last->value(u"zNumber"_s)),
                jsonValueText(last->value(u"lastInvoiceNumber"_s)), jsonValueText(last->value(u"closedAt"_s)) };
        }
    } catch (const std::exception& error) {
        qCInfo(lcPreZ) << "last local Z not read:" << error.what();
    }
    try {
        // A sale whose number is a pre-printed form's ("A-00000123") carries no machine number, so it is
        // not the machine's and stays out of its totals.
        // Only what may come after the last Z is read: the days closed before it are not.
        data::OfflineTicketFilter since;
        // This filter only reduces what is read. The exact cut is made by summarizePreZ, which
        // compares the date of each document with the closing.
        if (inputs.lastZ)
            since.mayBeAfterIso = inputs.lastZ->closedAt;
        const auto tickets = data::deLaMaquina(data::listOfflineTickets(db, since), { machineSerial, terminalId });
        for (const data::OfflineTicket& ticket : tickets)
            inputs.tickets.append(documentOf(ticket));
    } catch (const std::exception& error) {
        qCInfo(lcPreZ) << "station's tickets not read:" << error.what();
    }
    try {
        inputs.notasDeDebito = debitNotesOfStation(data::notasDeDebitoDeLaCaja(db), terminalId);
    } catch (const std::exception& error) {
        qCInfo(lcPreZ) << "station's debit notes not read:" << error.what();
    }
    PreZSummary summary = summarizePreZ(inputs);
    // The flag makes the panel warn that the figures come from this device alone, so a document it
    // lacks appears as a difference.
    summary.offline = true;
    return summary;
}

// The arguments are taken by value because the coroutine is suspended during the request: a
// reference to a caller's temporary could be gone when it resumes.
QCoro::Task<PreZSummary> fetchPreZSummary(PreZSummaryContext context, QString machineSerial)
{
    std::optional<int> igtfMedium;
    // Settings that cannot be read do not stop the request; it just goes out without igtfMedium.
    try {
        igtfMedium = context.store.getFiscalPrinterConfig().igtfFiscalMedium;
    } catch (const std::exception& error) {
        qCInfo(lcPreZ) << "fiscal settings not read:" << error.what();
    }
    RequestOptions options;
    options.query.append({ u"machineSerial"_s, machineSerial });
    if (igtfMedium)
        options.query.append({ u"igtfMedium"_s, QString::number(*igtfMedium) });

    std::optional<BackendResponse> response;
    std::exception_ptr failure;
    try {
        const QString path = endpoints.fiscalZReports.preZ;
        response = co_await context.client.get(path, options);
    } catch (...) {
        // The exception is stored so that the decision between rethrowing it and using the local
        // data is taken after the catch block.
        failure = std::current_exception();
    }
    if (failure) {
        // Only a retryable failure leads to the local summary. Any other error goes to the caller,
        // so that a refusal by the server is not covered up with local figures.
        if (!isRetryableBackendError(failure))
            std::rethrow_exception(failure);
        // Without a function to ask, the terminal is empty, and debitNotesOfStation then keeps the
        // notes of any terminal.
        const QString terminalId = context.terminalId ? context.terminalId() : QString();
        co_return buildLocalPreZSummary(context.db, machineSerial, terminalId);
    }

    // This is outside the try block on purpose of control flow: an unreadable answer, or one for
    // another machine, reaches the caller as PreZAnswerError and does not start the local summary.
    PreZSummary summary = preZSummaryFromJson(response->data, machineSerial);
    // It runs after the answer has been validated, so the Z of another machine is not stored under
    // this serial. A failure to write is only logged, because the summary is already complete.
    try {
        data::recordarUltimoZDelServidor(
            context.db, context.clock, machineSerial, response->data.toObject().value(u"lastZ"_s).toObject());
    } catch (const std::exception& error) {
        qCInfo(lcPreZ) << "server's last Z not recorded:" << error.what();
    }
    co_return summary;
}

} // namespace talmir::fiscal
