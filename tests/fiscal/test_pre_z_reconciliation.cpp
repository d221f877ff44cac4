/*
 * Checks the comparison of a till's period with the figures of the printer's X report, and the
 * Spanish text the panel shows for it. Two builders make both sides by hand, so no printer,
 * database or network is involved. reconcilePreZ turns the pair into seven rows in a fixed order,
 * each exact or allowed a rounding bound that grows with the number of documents; preZPanelContent
 * takes the same pair and gives the chip, notices and captions. The expected lists go by row
 * position, so reordering the rows changes what they mean.
 */
#include "fiscal/pre_z_reconciliation.h"

#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace Qt::StringLiterals;

namespace {

// The printer's side: what the reconciliation reads of an X report.
FiscalReportFigures xReport(double salesNet, double exempt, double tax, double devolution = 0, double igtf = 0,
    const QString& lastInvoice = u"1514"_s)
{
    // No taxable base is set among these figures, so the base row must come from the others: net
    // sales less exempt less tax, as in 126 − 10 − 16 = 100.
    FiscalReportFigures x;
    x.totalSalesNet = salesNet;
    x.exemptNet = exempt;
    x.totalTax = tax;
    x.totalDevolution = devolution;
    x.igtfValueNet = igtf;
    x.lastInvoiceNumber = lastInvoice;
    return x;
}

// The till's side of a period with `documents` invoices and no notes.
PreZSummary summary(qint64 documents, double exempt, double taxable, double vat)
{
    PreZSummary s;
    s.machineSerial = u"Z1B8000001"_s;
    s.period.invoiceCount = documents;
    s.system.exemptBs = exempt;
    s.system.taxableBaseBs = taxable;
    s.system.vatBs = vat;
    // Without notes, gross and net sales are the same sum. A test that adds a note has to lower
    // salesNetBs itself, as toleranceOfEachRow does with 1160 − 116 = 1044.
    s.system.salesGrossBs = exempt + taxable + vat;
    s.system.salesNetBs = exempt + taxable + vat;
    s.system.igtfExacto = true;
    // Zeros rather than unset values: the notes are known and amount to nothing.
    // toleranceOfEachRow resets notesBase to get the case where they are unknown.
    s.system.notesNet = PreZNotesNet {};
    s.system.notesBase = PreZNotesBase {};
    return s;
}

// Flattens the flags so that one QCOMPARE covers the seven rows.
QList<bool> okOf(const QList<ReconciliationRow>& rows)
{
    QList<bool> ok;
    for (const auto& r : rows)
        ok.append(r.ok);
    return ok;
}

// A rounding flag means that the row differs but stays within its bound. Rows that match exactly
// and rows that fail both carry false, so this list has to be read together with okOf.
QList<bool> roundingOf(const QList<ReconciliationRow>& rows)
{
    QList<bool> rounding;
    for (const auto& r : rows)
        rounding.append(r.rounding);
    return rounding;
}

// Keeps the panel's order, which is part of what the tests expect: warnings come before infos.
QStringList noticeKinds(const PreZPanelContent& content)
{
    QStringList kinds;
    for (const auto& n : content.notices)
        kinds.append(n.kind);
    return kinds;
}

} // namespace

// Needed to carry these types in QTest::addColumn and QFETCH, which store values as meta-types.
// The macro has to stand outside the namespaces, hence the full names.
Q_DECLARE_METATYPE(talmir::fiscal::PreZSummary)
Q_DECLARE_METATYPE(talmir::fiscal::FiscalReportFigures)

// The printer's X figures against the till's: exact rows, the rounding tolerance, a missing document, and
// what the panel says about each.
class TestPreZReconciliation : public QObject
{
    Q_OBJECT

private slots:
    // Half a cent per document, rounded to whole cents: 3 documents give 0.015, so 0.02, and 14
    // give 0.07. Qt Test runs this function first and then calls roundingBound once per row.
    void roundingBound_data()
    {
        QTest::addColumn<qint64>("documents");
        QTest::addColumn<double>("bound");
        QTest::newRow("none") << qint64(0) << 0.0;
        QTest::newRow("one") << qint64(1) << 0.01;
        QTest::newRow("three") << qint64(3) << 0.02;
        QTest::newRow("fourteen") << qint64(14) << 0.07;
    }

    void roundingBound()
    {
        QFETCH(qint64, documents);
        QFETCH(double, bound);
        QCOMPARE(preZRoundingBound(documents), bound);
    }

    void singleVatRate_data()
    {
        QTest::addColumn<double>("base");
        QTest::addColumn<double>("vat");
        QTest::addColumn<double>("rate"); // 0: none
        QTest::newRow("general") << 1000.0 << 160.0 << 0.16;
        QTest::newRow("reduced") << 1000.0 << 80.0 << 0.08;
        // 125 is 35 away from 160 (0.16) and 45 away from 80 (0.08). The nearer rate is tried,
        // misses the bound by far, and no rate results.
        QTest::newRow("nearer misses") << 1000.0 << 125.0 << 0.0;
        // 120 lies 40 from both 80 and 160, so neither rate can explain it within 0.07.
        QTest::newRow("tie takes 0.08 and misses") << 1000.0 << 120.0 << 0.0;
        QTest::newRow("within the bound") << 1000.0 << 160.03 << 0.16;
        QTest::newRow("no base") << 0.0 << 0.0 << 0.0;
    }

    void singleVatRate()
    {
        QFETCH(double, base);
        QFETCH(double, vat);
        QFETCH(double, rate);
        // The namespace is spelled out because this test method has the same name and would
        // otherwise hide the function. The last argument is the bound, here that of 14 documents.
        const auto found = fiscal::singleVatRate(base, vat, 0.07);
        QCOMPARE(found.value_or(0), rate);
    }

    void outcomes_data()
    {
        QTest::addColumn<PreZSummary>("till");
        QTest::addColumn<FiscalReportFigures>("printer");
        QTest::addColumn<QList<bool>>("ok");
        QTest::addColumn<QList<bool>>("rounding");
        QTest::addColumn<QString>("chip");

        // One flag per row, in this order: net sales, base, base plus VAT, VAT, exempt,
        // devolution, IGTF.
        const QList<bool> all(7, true);
        const QList<bool> none(7, false);
        QTest::newRow("equal") << summary(3, 10, 100, 16) << xReport(126, 10, 16) << all << none << u"Cuadra"_s;
        // Two rates and no per-rate bases: the printer's VAT cannot be worked out, so the VAT rows take the
        // tolerance of 14 documents (Bs 0,07).
        QTest::newRow("off by rounding") << summary(14, 0, 1000, 125) << xReport(1125.03, 0, 125.03) << all
                                         << QList<bool> { true, false, true, true, false, false, false } << u"Cuadra"_s;
        // The printer holds one more invoice than the till: the difference is a whole document.
        QTest::newRow("off by a missing document")
            << summary(14, 0, 1000, 125) << xReport(1241.03, 0, 141.03)
            << QList<bool> { false, false, false, false, true, true, true } << none << u"4 diferencia(s)"_s;
        // The base and the exempt amount never take a tolerance.
        QTest::newRow("a cent off the base")
            << summary(40, 0.01, 1000.01, 125) << xReport(1125, 0, 125)
            << QList<bool> { true, false, true, true, false, true, true }
            << QList<bool> { true, false, true, false, false, false, false } << u"2 diferencia(s)"_s;
        // Every document carried its per-rate bases: the VAT is reproduced and exact.
        PreZSummary complete = summary(40, 0, 1000, 120);
        // 500 × 0.08 + 500 × 0.16 = 120, so the VAT is known to the cent. The printer's 120.02
        // therefore fails, although 40 documents would otherwise allow 0.20.
        complete.system.basePorAlicuota
            = PreZBasePorAlicuota { { { u"0"_s, 0 }, { u"0.08"_s, 500 }, { u"0.16"_s, 500 } }, {}, {}, true };
        QTest::newRow("complete bases") << complete << xReport(1120.02, 0, 120.02)
                                        << QList<bool> { false, true, false, false, true, true, true } << none
                                        << u"3 diferencia(s)"_s;
    }

    void outcomes()
    {
        QFETCH(PreZSummary, till);
        QFETCH(FiscalReportFigures, printer);
        QFETCH(QList<bool>, ok);
        QFETCH(QList<bool>, rounding);
        QFETCH(QString, chip);
        const QList<ReconciliationRow> rows = reconcilePreZ(till, printer);
        // Checked before the rows are indexed: a failed QCOMPARE leaves the test here, so rows[6]
        // is not read from a shorter list.
        QCOMPARE(rows.size(), 7);
        QCOMPARE(rows[0].concepto, u"Ventas netas"_s);
        QCOMPARE(rows[6].concepto, u"IGTF"_s);
        QCOMPARE(okOf(rows), ok);
        QCOMPARE(roundingOf(rows), rounding);
        // The chip counts failed rows only; rows accepted as rounding still read as a match.
        QCOMPARE(preZPanelContent(till, printer).chip, chip);
    }

    void toleranceOfEachRow()
    {
        // A credit note without the bases of the notes: no reproduced VAT, so rows 1, 3, 4 and 6 take the
        // bound; rows 2 and 5 stay exact; IGTF is exact only when the summary says so.
        PreZSummary s = summary(14, 0, 1000, 160);
        // Notes count as documents for the bound: 14 invoices and 1 credit note make 15, and 15 ×
        // 0.005 = 0.075 becomes 0.08.
        s.period.creditNoteCount = 1;
        s.system.devolutionBs = 116;
        s.system.salesNetBs = 1044;
        s.system.notesBase.reset();
        s.system.igtfExacto = false;
        const auto rows = reconcilePreZ(s, xReport(1044, 0, 144, 116));
        const QList<double> bounds { 0.08, 0, 0.08, 0.08, 0, 0.08, 0.08 };
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(rows[i].roundingBoundBs, bounds[i]);

        // With the notes' bases and one rate, the devolution is the credit note with its VAT, exactly.
        s.system.notesBase = PreZNotesBase { 0, 100, 0, 0 };
        // The note lowers the period by a base of 100 and its VAT of 16. These are signed net
        // figures, while notesBase above holds the same 100 as a positive amount.
        s.system.notesNet = PreZNotesNet { 0, -100, -16 };
        s.system.igtfExacto = true;
        const auto reproduced = reconcilePreZ(s, xReport(1044, 0, 144, 116));
        QCOMPARE(reproduced[5].systemBs, 116.0);
        // QCOMPARE on doubles is relative, so against 0.0 only a true zero passes: the row has to
        // be exact, not merely close.
        QCOMPARE(reproduced[5].roundingBoundBs, 0.0);
        QVERIFY(reproduced[5].ok);
        QCOMPARE(reproduced[3].systemBs, 144.0); // 160 − 16
        QCOMPARE(okOf(reproduced), QList<bool>(7, true));
    }

    void differenceCell()
    {
        ReconciliationRow row;
        row.ok = true;
        // A row without a difference shows the mark alone; a tolerated one shows the mark and the
        // signed amount, so the operator still sees it.
        QCOMPARE(reconciliationDiffText(row), u"✓"_s);
        row.diffBs = -0.03;
        QCOMPARE(reconciliationDiffText(row), u"✓ -0,03"_s);
        row.ok = false;
        row.diffBs = -116;
        QCOMPARE(reconciliationDiffText(row), u"-116,00"_s);
    }

    void noticesOfThePanel()
    {
        // The base is off by 1241.03 − 141.03 − 1000 = 100, far beyond 0.07. The error has to come
        // first and name the failing rows in row order.
        const PreZPanelContent failing = preZPanelContent(summary(14, 0, 1000, 125), xReport(1241.03, 0, 141.03));
        QCOMPARE(failing.notices.first().kind, u"error"_s);
        QCOMPARE(failing.notices.first().html,
            u"Ventas netas, Base imponible, Base imponible + IVA, IVA no cuadra(n): la diferencia pasa lo que puede "
            u"aportar el redondeo (Bs. 0,07 con 14 documento(s)). Revise antes de cerrar: el Z es irreversible."_s);

        // The X report names invoice 1514 while this summary has no last invoice, and still the
        // rounding notice is the only one: an unset number is not compared.
        const PreZPanelContent tolerated = preZPanelContent(summary(14, 0, 1000, 125), xReport(1125.03, 0, 125.03));
        QCOMPARE(tolerated.notices.size(), 1);
        QVERIFY(tolerated.notices[0].html.startsWith(
            u"Ventas netas, Base imponible + IVA, IVA difiere(n) por Bs 0,03 / 0,03 / 0,03: es el redondeo"_s));
        QVERIFY(tolerated.notices[0].html.contains(
            u"acotado a Bs. 0,07 con 14 documento(s). <b>La base imponible y el exento cuadran exactos</b>, que es"_s));

        PreZSummary s = summary(3, 10, 100, 16);
        // Raises the six notices in one go; the count and order checked below depend on all of
        // these fields.
        s.period.lastInvoice = 1514;
        s.period.invoiceGaps = 2;
        s.period.invoiceDuplicates = 1;
        s.period.creditNotesPending = 1;
        s.period.ticketsWithoutMachineBs = 3;
        s.offline = true;
        // The printer's number is text with leading zeros. It is compared and quoted in the notice
        // as a number (1515), while the machine line shows it as received.
        const PreZPanelContent offline = preZPanelContent(s, xReport(126, 10, 16, 0, 0, u"0001515"_s));
        QCOMPARE(noticeKinds(offline),
            (QStringList { u"warning"_s, u"warning"_s, u"warning"_s, u"warning"_s, u"info"_s, u"info"_s }));
        QCOMPARE(offline.notices[0].html,
            u"La última factura del sistema (1514) no coincide con la de la máquina (1515)."_s);
        QCOMPARE(offline.notices[1].html, u"Hay 2 hueco(s) en el correlativo de facturas."_s);
        QCOMPARE(offline.notices[2].html, u"Hay 1 número(s) de factura repetido(s)."_s);
        QVERIFY(offline.notices[3].html.startsWith(u"Sin conexión: el cuadre se armó"_s));
        QVERIFY(offline.notices[4].html.startsWith(u"1 devolución(es) con la nota de crédito pendiente"_s));
        QVERIFY(offline.notices[5].html.startsWith(u"3 venta(s) sin el desglose Bs"_s));
        QCOMPARE(
            offline.caption, u"Sin cierre Z previo guardado en este equipo: incluye todo lo que tiene guardado."_s);
        // The first invoice was left unset, so a dash takes its place before the range sign.
        QCOMPARE(offline.invoicesLine, u"Facturas —–1514 · 3 doc."_s);
        QCOMPARE(offline.machineLine, u"Máquina: última 0001515"_s);

        // The same last invoice with leading zeros, or none from the printer, raises nothing.
        s = summary(3, 10, 100, 16);
        s.period.lastInvoice = 1514;
        QVERIFY(preZPanelContent(s, xReport(126, 10, 16, 0, 0, u"0001514"_s)).notices.isEmpty());
        QVERIFY(preZPanelContent(s, xReport(126, 10, 16, 0, 0, QString())).notices.isEmpty());
    }

    void sectionsOfThePanel()
    {
        PreZSummary s = summary(4, 0, 345.26, 55.24);
        // The Z has no last invoice number, which the caption shows as a dash.
        s.lastZ = PreZLastZ { u"40"_s, QString(), u"2026-03-14T02:00:00Z"_s };
        s.period.firstInvoice = 1511;
        s.period.lastInvoice = 1514;
        s.period.creditNoteCount = 1;
        s.period.debitNoteCount = 2;
        s.bySession = { { u"s1"_s, u"Ana"_s, u"closed"_s, 3, 300.5 } };
        const FiscalReportFigures x = xReport(400.5, 0, 55.24);
        PreZPanelContent c = preZPanelContent(s, x);
        QCOMPARE(c.caption, u"Desde el Z N° 40 (factura —)"_s);
        QCOMPARE(c.invoicesLine, u"Facturas 1511–1514 · 4 doc. · 1 NC · 2 ND"_s);
        QVERIFY(c.sessionsCaption.isEmpty()); // one session: no section
        QVERIFY(c.mediaCaption.isEmpty());

        // A second session makes the section appear. It also gets a closing row with the sum,
        // 300.5 + 100 = 400.5, so two sessions give three rows.
        s.bySession.append({ u"s2"_s, QString(), u"open"_s, 1, 100 });
        s.byMedium = { { 1, { u"Efectivo Bs"_s, u"Pago Móvil"_s }, 400.5 } };
        // The note on IGTF inside the national media appears only while IGTF has no line of its
        // own; the entry appended further down removes it.
        s.system.igtfBs = 12.34;
        c = preZPanelContent(s, x);
        QCOMPARE(c.sessions.size(), 3);
        QCOMPARE(c.sessions[1].label, u"Sin cajero · abierta"_s);
        QCOMPARE(c.sessions[1].detail, u"1 doc."_s);
        QCOMPARE(c.sessions[2].label, u"Suma de turnos"_s);
        QCOMPARE(c.sessions[2].amount, u"Bs. 400,50"_s);
        QVERIFY(c.mediaCaption.endsWith(u"El IGTF de las ventas en divisa cae en el medio nacional, no en DIVISA."_s));
        QCOMPARE(c.media[0].label, u"EFECTIVO 1"_s);
        QCOMPARE(c.media[0].detail, u"Efectivo Bs, Pago Móvil"_s);
        QVERIFY(c.mediaIgtfNote.startsWith(u"De los medios nacionales, <b>Bs. 12,34</b> son IGTF"_s));

        // IGTF on a line of its own: the other caption, and no note.
        s.byMedium.append({ 7, { u"IGTF"_s }, 12.34 });
        c = preZPanelContent(s, x);
        QVERIFY(c.mediaCaption.endsWith(
            u"El IGTF tiene su propio renglón: en el papel sale con el nombre de fábrica de ese medio."_s));
        QVERIFY(c.mediaIgtfNote.isEmpty());
    }
};

// Runs on QCoreApplication, so no display is needed. The moc include after it is required because
// the Q_OBJECT class lives in a source file.
QTEST_GUILESS_MAIN(TestPreZReconciliation)
#include "test_pre_z_reconciliation.moc"
