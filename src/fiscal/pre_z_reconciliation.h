#pragma once

// The till's figures since the last Z against the printer's X report, row by row, with the tolerance
// that the printer's own rounding may need; and what the panel "Cuadre con el sistema" says about them.
// It never blocks the closing: a Z is irreversible, so every difference is shown while it can still be
// looked into.

#include "fiscal/fiscal_reports.h"
#include "fiscal/pre_z_summary.h"

#include <QList>
#include <QString>

#include <optional>

namespace talmir::fiscal {

struct ReconciliationRow
{
    QString concepto;
    double systemBs = 0;
    double machineBs = 0;
    double diffBs = 0; // systemBs − machineBs, rounded to the cent
    bool ok = false; // the difference is within roundingBoundBs
    double roundingBoundBs = 0; // 0 for an exact row
    bool rounding = false; // matches only thanks to the tolerance
};

// Half a cent per document, rounded up to whole cents: 1 document Bs 0,01, 3 Bs 0,02, 14 Bs 0,07.
double preZRoundingBound(qint64 documents);

// The one VAT rate (0.08 or 0.16) that explains the period's VAT within the bound; none otherwise. On a
// tie 0.08 is taken.
std::optional<double> singleVatRate(double taxableBaseBs, double vatBs, double boundBs);

// The seven rows: "Ventas netas", "Base imponible", "Base imponible + IVA", "IVA", "Exento",
// "Devoluciones (NC)", "IGTF". Pure.
QList<ReconciliationRow> reconcilePreZ(const PreZSummary& summary, const FiscalReportFigures& xReport);

// What the difference cell shows: "✓", "✓" with the difference, or the difference alone for a failing row.
QString reconciliationDiffText(const ReconciliationRow& row);

// A notice of the panel; `html` is escaped text with its bold parts marked.
struct PreZNotice
{
    QString kind; // "error", "warning", "info"
    QString html;
};

// One line of the sessions or media sections.
struct PreZLine
{
    QString label;
    QString detail;
    QString amount;
};

// The panel "Cuadre con el sistema", top to bottom.
struct PreZPanelContent
{
    QString chip; // "Cuadra", "{n} diferencia(s)" or "{n} venta(s) sin factura"
    bool balanced = true;
    QString caption;
    QList<ReconciliationRow> rows;
    QString invoicesLine;
    QString machineLine;
    QList<PreZNotice> notices;

    QString sessionsCaption; // empty: no sessions section
    QList<PreZLine> sessions; // the last one is "Suma de turnos"

    QString mediaCaption; // empty: no media section
    QList<PreZLine> media;
    QString mediaIgtfNote; // html; empty when none
};

PreZPanelContent preZPanelContent(const PreZSummary& summary, const FiscalReportFigures& xReport);

} // namespace talmir::fiscal
