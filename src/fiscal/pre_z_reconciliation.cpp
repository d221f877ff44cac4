/*
 * Checks the till's totals against the printer's and turns the outcome into the panel's texts.
 * preZPanelContent calls reconcilePreZ once and derives the chip, the balance flag and the first
 * notices from its rows. reconcilePreZ tries to recompute the VAT and the credit notes with the
 * printer's way of rounding; a row fed by such a figure must match to the cent, while one without
 * it gets a tolerance that grows with the number of documents. The functions keep no state between
 * calls.
 */
#include "fiscal/pre_z_reconciliation.h"

#include "core/formatters.h"
#include "core/money.h"
#include "fiscal/fiscal_media.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

// Amounts compared in whole cents: a sum of doubles is never exactly a bound of cents.
qint64 cents(double amount)
{
    // The sign is dropped, so a shortage and a surplus of 0.02 both give 2 and meet the same
    // bound.
    return std::llround(std::fabs(amount) * 100);
}

// Base × rate, each step rounded to the cent, over the rates above 0 (the exempt "0" entry is skipped).
double vatOfRates(const RateBases& bases)
{
    // With {"0.08": 50.05, "0.16": 100.02} the rates give 4.004 → 4.00 and 16.0032 → 16.00, in all
    // 20.00. Rounding only the sum would give 20.0072 → 20.01, a cent away from totals that are
    // kept rate by rate.
    double total = 0;
    for (auto it = bases.begin(); it != bases.end(); ++it) {
        bool ok = false;
        const double rate = it.key().toDouble(&ok);
        // A key that is not a number is passed over without an error: its base adds no VAT.
        if (!ok || !std::isfinite(rate) || rate <= 0)
            continue;
        total = roundCents(total + roundCents(it.value() * rate));
    }
    return total;
}

qint64 documentCount(const PreZPeriod& period)
{
    // Pending credit notes and sales without an invoice stay out: the printer does not have them,
    // so they cannot widen the tolerance.
    return period.invoiceCount + period.creditNoteCount + period.debitNoteCount;
}

// The VAT the printer's accumulator yields, when the period lets it be worked out.
std::optional<double> reproducedVat(const PreZSystem& s, std::optional<double> rate)
{
    // The split by rate comes first because it also works when the period mixes rates. An
    // incomplete split is ignored whole, since the VAT of the documents missing from it would be
    // lost.
    if (s.basePorAlicuota && s.basePorAlicuota->completo) {
        const PreZBasePorAlicuota& b = *s.basePorAlicuota;
        return roundCents(vatOfRates(b.ventas) + vatOfRates(b.debito) - vatOfRates(b.credito));
    }
    if (!rate)
        return std::nullopt;
    // Without the bases by type only the net of the notes is known, and debit and credit notes are
    // rounded apart, so the VAT cannot be rebuilt from it. When there is no notes' VAT and nothing
    // was returned, the missing bases can be read as zeros.
    const double notesVat = s.notesNet ? s.notesNet->vatBs : 0;
    if (!s.notesBase && (notesVat != 0 || s.devolutionBs != 0))
        return std::nullopt;
    const PreZNotesBase base = s.notesBase.value_or(PreZNotesBase {});
    // With rate 0.16, sales of 1000.03, debit notes of 10.00 and credit notes of 50.02: 160.00 +
    // 1.60 − 8.00 = 153.60.
    return roundCents(roundCents(*rate * s.taxableBaseBs) + roundCents(*rate * base.debitTaxableBaseBs)
        - roundCents(*rate * base.creditTaxableBaseBs));
}

// The credit notes with their VAT, as the printer totals them.
std::optional<double> reproducedDevolution(const PreZSystem& s, std::optional<double> rate)
{
    if (!s.notesBase)
        return std::nullopt;
    const double taxable = s.notesBase->creditTaxableBaseBs;
    const double exempt = s.notesBase->creditExemptBs;
    // Zero here is a known result, not a missing one: the row becomes exact and the printer must
    // show 0.00 too.
    if (taxable <= 0 && exempt <= 0)
        return 0.0;
    // The exempt part carries no VAT but belongs to the total of the notes, so it is added as it
    // is.
    if (s.basePorAlicuota && s.basePorAlicuota->completo)
        return roundCents(taxable + vatOfRates(s.basePorAlicuota->credito) + exempt);
    if (!rate)
        return std::nullopt;
    return roundCents(taxable + roundCents(taxable * *rate) + exempt);
}

ReconciliationRow row(const QString& concepto, double systemBs, double machineBs, bool exact, double bound)
{
    ReconciliationRow r;
    r.concepto = concepto;
    r.systemBs = systemBs;
    r.machineBs = machineBs;
    r.diffBs = roundCents(systemBs - machineBs);
    // An exact row has bound 0, so one cent already fails it. With a bound of 0.02, a difference
    // of 0.01 passes and is flagged as rounding, 0.00 passes unflagged and 0.03 fails.
    r.roundingBoundBs = exact ? 0 : bound;
    r.ok = cents(r.diffBs) <= cents(r.roundingBoundBs);
    r.rounding = r.ok && !exact && cents(r.diffBs) >= 1;
    return r;
}

// The html of the notices is put together from pieces of escaped and bold. Both take plain text
// and escape it themselves, so text that is already escaped must not be passed to them.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

QString bold(const QString& text)
{
    return u"<b>"_s + text.toHtmlEscaped() + u"</b>"_s;
}

QString number(qint64 value)
{
    return QString::number(value);
}

QString orDash(const std::optional<qint64>& value)
{
    return value ? number(*value) : u"—"_s;
}

QStringList conceptosOf(const QList<ReconciliationRow>& rows)
{
    QStringList conceptos;
    for (const ReconciliationRow& r : rows)
        conceptos.append(r.concepto);
    return conceptos;
}

std::optional<qint64> printerNumber(const QString& text)
{
    bool ok = false;
    // Going through a number drops the zeros on the left: "00000123" becomes 123 and can be
    // compared with the system's number. The upper limit stays under 2^53, where a double still
    // holds whole numbers exactly.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0 || value > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(value));
}

} // namespace

double preZRoundingBound(qint64 documents)
{
    if (documents <= 0)
        return 0;
    // The division is between integers, so an odd count goes up: 5 documents give 6 / 2 = 3 cents.
    // Without documents the bound is 0 and no row has any slack.
    return static_cast<double>((documents + 1) / 2) / 100.0;
}

std::optional<double> singleVatRate(double taxableBaseBs, double vatBs, double boundBs)
{
    if (taxableBaseBs <= 0)
        return std::nullopt;
    // Base 1000.00 with VAT 160.02 is 0.02 away from 16 % and is accepted with a bound of 0.02.
    // Half the base at each rate gives VAT 120.00, 40.00 away from both, so there is no single
    // rate.
    const double off8 = std::fabs(vatBs - taxableBaseBs * 0.08);
    const double off16 = std::fabs(vatBs - taxableBaseBs * 0.16);
    const double rate = off8 <= off16 ? 0.08 : 0.16;
    const double off = std::min(off8, off16);
    if (cents(roundCents(off)) > cents(boundBs))
        return std::nullopt;
    return rate;
}

QList<ReconciliationRow> reconcilePreZ(const PreZSummary& summary, const FiscalReportFigures& x)
{
    const PreZSystem& s = summary.system;
    const double bound = preZRoundingBound(documentCount(summary.period));
    // The rate is deduced from the sales alone; the VAT of the notes is not part of it, though the
    // notes do count in the bound.
    const std::optional<double> rate = singleVatRate(s.taxableBaseBs, s.vatBs, bound);
    const PreZNotesNet notes = s.notesNet.value_or(PreZNotesNet {});
    const std::optional<double> vatRep = reproducedVat(s, rate);
    const std::optional<double> devolutionRep = reproducedDevolution(s, rate);
    const double vatSys = s.vatBs + notes.vatBs;
    // m moves the system from VAT rounded per invoice to VAT rounded once. Three invoices of base
    // 10.03 at 16 % carry 1.60 each, 4.80 in all, but 30.09 × 0.16 gives 4.81: m is 0.01, and the
    // rows that include VAT go up by that cent. When the VAT cannot be reproduced m is 0 and those
    // rows rely on the bound.
    const double m = vatRep ? *vatRep - vatSys : 0;
    const bool vatExact = vatRep.has_value();

    // The printer's taxable base is obtained by subtracting exempt sales and tax from its net
    // sales. That row and "Exento" are exact in every case because they hold no VAT computed by
    // the till.
    return {
        row(u"Ventas netas"_s, s.salesNetBs + m, x.totalSalesNet, vatExact, bound),
        row(u"Base imponible"_s, s.taxableBaseBs + notes.taxableBaseBs, x.totalSalesNet - x.exemptNet - x.totalTax,
            true, bound),
        row(u"Base imponible + IVA"_s, s.taxableBaseBs + s.vatBs + notes.taxableBaseBs + notes.vatBs + m,
            x.totalSalesNet - x.exemptNet, vatExact, bound),
        row(u"IVA"_s, vatRep.value_or(vatSys), x.totalTax, vatExact, bound),
        row(u"Exento"_s, s.exemptBs + notes.exemptBs, x.exemptNet, true, bound),
        row(u"Devoluciones (NC)"_s, devolutionRep.value_or(s.devolutionBs), x.totalDevolution,
            devolutionRep.has_value(), bound),
        row(u"IGTF"_s, s.igtfBs, x.igtfValueNet, s.igtfExacto, bound),
    };
}

QString reconciliationDiffText(const ReconciliationRow& r)
{
    // A failing row shows its signed difference without the tick; a tolerated one keeps both, so
    // the cents stay in sight.
    if (!r.ok)
        return formatNumber2(r.diffBs);
    if (cents(r.diffBs) == 0)
        return u"✓"_s;
    return u"✓ "_s + formatNumber2(r.diffBs);
}

PreZPanelContent preZPanelContent(const PreZSummary& summary, const FiscalReportFigures& x)
{
    PreZPanelContent c;
    const PreZPeriod& period = summary.period;
    const qint64 documents = documentCount(period);
    c.rows = reconcilePreZ(summary, x);

    QList<ReconciliationRow> failing;
    QList<ReconciliationRow> tolerated;
    // A row that matches to the cent goes to neither list and produces no notice.
    for (const ReconciliationRow& r : c.rows) {
        if (!r.ok)
            failing.append(r);
        else if (r.rounding)
            tolerated.append(r);
    }
    // Sales without their invoice are outside every row: a day that has them never "cuadra".
    c.balanced = failing.isEmpty() && period.salesWithoutDocument <= 0;
    // Failing rows take the chip before the uninvoiced sales; the latter still get their own
    // notice below.
    if (!failing.isEmpty())
        c.chip = u"%1 diferencia(s)"_s.arg(failing.size());
    else if (period.salesWithoutDocument > 0)
        c.chip = u"%1 venta(s) sin factura"_s.arg(period.salesWithoutDocument);
    else
        c.chip = u"Cuadra"_s;

    if (summary.lastZ) {
        // Both values go in one arg call, which replaces them in a single pass: a "%1" inside a
        // value would not be expanded again.
        const QString invoice = summary.lastZ->lastInvoiceNumber.isEmpty() ? u"—"_s : summary.lastZ->lastInvoiceNumber;
        c.caption = u"Desde el Z N° %1 (factura %2)"_s.arg(summary.lastZ->zNumber, invoice);
    } else if (summary.offline) {
        c.caption = u"Sin cierre Z previo guardado en este equipo: incluye todo lo que tiene guardado."_s;
    } else {
        c.caption = u"Sin cierre Z previo en el sistema: incluye todo lo acumulado."_s;
    }

    c.invoicesLine = u"Facturas %1–%2 · %3 doc."_s.arg(
        orDash(period.firstInvoice), orDash(period.lastInvoice), number(period.invoiceCount));
    if (period.creditNoteCount > 0)
        c.invoicesLine += u" · %1 NC"_s.arg(period.creditNoteCount);
    if (period.debitNoteCount > 0)
        c.invoicesLine += u" · %1 ND"_s.arg(period.debitNoteCount);
    c.machineLine = u"Máquina: última %1"_s.arg(x.lastInvoiceNumber.isEmpty() ? u"—"_s : x.lastInvoiceNumber);

    const QString documentsText = u"%1 documento(s)"_s.arg(documents);
    // The notices keep the order in which they are appended, so what must be solved before closing
    // is added first.
    if (period.salesWithoutDocument > 0) {
        c.notices.append({ u"error"_s,
            escaped(u"Hay %1 venta(s) sin factura fiscal: la máquina no las tiene, así que el cuadre no las ve. "
                    u"Factúrelas en "_s.arg(period.salesWithoutDocument))
                + bold(u"Documentos → Por facturar"_s) + escaped(u" antes del cierre Z."_s) });
    }
    // The two notices exclude each other: while some row fails, the tolerated ones are not
    // explained.
    if (!failing.isEmpty()) {
        c.notices.append({ u"error"_s,
            escaped(u"%1 no cuadra(n): la diferencia pasa lo que puede aportar el redondeo (%2 con %3). Revise antes "
                    u"de cerrar: el Z es irreversible."_s.arg(conceptosOf(failing).join(u", "_s),
                        formatBs(failing.first().roundingBoundBs), documentsText)) });
    } else if (!tolerated.isEmpty()) {
        QStringList differences;
        for (const ReconciliationRow& r : tolerated)
            differences.append(formatNumber2(std::fabs(r.diffBs)));
        // Tolerated rows are never exact, so they share one bound and the first can speak for them
        // all. The bold sentence holds here because this branch needs every row to pass, and the
        // taxable base and exempt rows pass only without a cent of difference.
        c.notices.append({ u"info"_s,
            escaped(u"%1 difiere(n) por Bs %2: es el redondeo del acumulador de la máquina —cada factura redondea su "
                    u"IVA y la máquina redondea una sola vez al cerrar—. No se pudo reproducir su cálculo en este "
                    u"período (hace falta una sola alícuota y las bases de las notas por tipo), así que el margen "
                    u"queda acotado a %3 con %4. "_s.arg(conceptosOf(tolerated).join(u", "_s),
                        differences.join(u" / "_s), formatBs(tolerated.first().roundingBoundBs), documentsText))
                + bold(u"La base imponible y el exento cuadran exactos"_s)
                + escaped(u", que es el control que no depende del volumen."_s) });
    }
    // Nothing is said when either side has no readable number, as with a printer that has not
    // issued an invoice yet.
    const auto machineLast = printerNumber(x.lastInvoiceNumber);
    if (period.lastInvoice && machineLast && *period.lastInvoice != *machineLast) {
        c.notices.append({ u"warning"_s,
            escaped(u"La última factura del sistema (%1) no coincide con la de la máquina (%2)."_s.arg(
                number(*period.lastInvoice), number(*machineLast))) });
    }
    if (period.invoiceGaps > 0) {
        c.notices.append(
            { u"warning"_s, escaped(u"Hay %1 hueco(s) en el correlativo de facturas."_s.arg(period.invoiceGaps)) });
    }
    if (period.invoiceDuplicates > 0) {
        c.notices.append(
            { u"warning"_s, escaped(u"Hay %1 número(s) de factura repetido(s)."_s.arg(period.invoiceDuplicates)) });
    }
    if (summary.offline) {
        c.notices.append({ u"warning"_s,
            escaped(u"Sin conexión: el cuadre se armó con lo que guarda este equipo —sus facturas, las devoluciones "
                    u"con su nota de crédito impresa y las notas de débito que imprimió esta caja—. Un documento de "
                    u"esta máquina que el equipo no tenga aparece como diferencia."_s) });
    }
    if (period.creditNotesPending > 0) {
        c.notices.append({ u"info"_s,
            escaped(u"%1 devolución(es) con la nota de crédito pendiente de imprimir: no cuentan, porque la máquina "
                    u"no la tiene. Se imprimen desde «Notas fiscales pendientes»."_s.arg(period.creditNotesPending)) });
    }
    if (period.ticketsWithoutMachineBs > 0) {
        c.notices.append({ u"info"_s,
            escaped(u"%1 venta(s) sin el desglose Bs de la máquina: se convierten con la tasa y pueden diferir en "
                    u"céntimos."_s.arg(period.ticketsWithoutMachineBs)) });
    }

    // With a single session the section would only repeat the total, so it is left empty.
    if (summary.bySession.size() > 1) {
        c.sessionsCaption = u"El cierre fiscal es uno por día y abarca todos los turnos. Cada cajero arquea su "
                            u"propia gaveta; el Z es la suma."_s;
        double sum = 0;
        for (const PreZSession& session : summary.bySession) {
            QString name = session.cashierName.isEmpty() ? u"Sin cajero"_s : session.cashierName;
            if (session.status == u"open"_s)
                name += u" · abierta"_s;
            c.sessions.append({ name, u"%1 doc."_s.arg(session.invoiceCount), formatBs(session.totalBs) });
            sum += session.totalBs;
        }
        // The total is a line like the others, so it has to be appended last.
        c.sessions.append({ u"Suma de turnos"_s, QString(), formatBs(roundCents(sum)) });
    }

    if (!summary.byMedium.isEmpty()) {
        // The server may send IGTF as a method of its own medium. That changes the caption and
        // also removes the note below, which would otherwise ask to subtract IGTF from media that
        // do not contain it.
        const bool igtfLine = std::any_of(summary.byMedium.begin(), summary.byMedium.end(),
            [](const PreZMedium& m) { return m.methods.contains(u"IGTF"_s); });
        c.mediaCaption = u"La máquina no envía los medios en el frame: compare estos montos contra el reporte "
                         u"impreso. Incluye las notas fiscales del período —una nota de débito suma, una de crédito "
                         u"resta—, que es de donde suele salir el efectivo que la máquina declara y la gaveta no "
                         u"tiene. "_s
            + (igtfLine ? u"El IGTF tiene su propio renglón: en el papel sale con el nombre de fábrica de ese medio."_s
                        : u"El IGTF de las ventas en divisa cae en el medio nacional, no en DIVISA."_s);
        for (const PreZMedium& m : summary.byMedium)
            c.media.append({ fiscalMediumName(m.medium), m.methods.join(u", "_s), formatBs(m.amountBs) });
        // Half a cent is the threshold: less than that would be shown as 0.00.
        if (summary.system.igtfBs > 0.005 && !igtfLine) {
            c.mediaIgtfNote = escaped(u"De los medios nacionales, "_s) + bold(formatBs(summary.system.igtfBs))
                + escaped(u" son IGTF, no mercancía. Réstelos si está comparando contra las ventas. Para contar la "
                          u"gaveta van incluidos "_s)
                + bold(u"siempre que el cliente haya pagado el impuesto en bolívares"_s)
                + escaped(u", que es lo normal: si alguna venta se pagó ENTERA en divisa, esa parte la máquina la "
                          u"declara en el medio nacional y la gaveta no la tiene."_s);
        }
    }
    return c;
}

} // namespace talmir::fiscal
