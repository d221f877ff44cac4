/*
 * Turns a snapshot of a sale or a return into the texts of the panel. setView() first settles the
 * rate, the shown total and the balance, then writes the heading, invoice and savings lines, and
 * collects the breakdown as plain rows. showRows() compares those rows with the ones on screen and
 * does the least work that brings the grid up to date. Amounts in Bs that the view already carries
 * take precedence over converting USD by the rate.
 */
#include "pos/gui/totals_panel.h"

#include "core/formatters.h"
#include "core/money.h"
#include "payments/bs_shares.h"
#include "ui/plain_text.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

QString vatRateText(double rate)
{
    // The product can miss a whole number by a floating point hair: 0.07 * 100 gives
    // 7.000000000000001, which the tolerance still prints as "7%". 0.085 gives 8.5 and takes the
    // decimal form.
    const double percent = rate * 100;
    if (std::abs(percent - std::round(percent)) < 1e-9)
        return QString::number(qint64(std::round(percent))) + u'%';
    return formatDecimal(percent, 2, 2) + u'%';
}

namespace {

// Fixed at four decimals with the es_VE decimal comma, whatever the system locale: 36.5 becomes
// "36,5000".
QString rate4(double rate)
{
    return QLocale(u"es_VE"_s).toString(rate, 'f', 4);
}

QLabel* amountLabel(const ui::Theme& theme, double size, QFont::Weight weight, const QString& name)
{
    auto* label = ui::plainLabel(QString());
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui::useMonoFont(label, theme, size, weight);
    return label;
}

} // namespace

// Builds the fixed widgets with empty figures; setView() fills them. The theme is kept by
// reference because showRows() needs its fonts for rows built later, so it must outlive the panel.
TotalsPanel::TotalsPanel(const ui::Theme& theme, QWidget* parent)
    : QFrame(parent)
    , m_theme(theme)
{
    setObjectName(u"totalsPanel"_s);
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);

    auto* top = new QHBoxLayout;
    auto* headingColumn = new QVBoxLayout;
    m_heading = ui::plainLabel(QString());
    m_heading->setObjectName(u"totalsHeading"_s);
    m_heading->setFont(theme.font(ui::TextStyle::Overline));
    headingColumn->addWidget(m_heading);
    m_invoiceLine = ui::plainLabel(QString());
    m_invoiceLine->setObjectName(u"invoiceLine"_s);
    m_invoiceLine->setFont(theme.font(ui::TextStyle::Caption));
    headingColumn->addWidget(m_invoiceLine);
    m_savings = ui::plainLabel(QString());
    m_savings->setObjectName(u"savings"_s);
    m_savings->setFont(theme.font(ui::TextStyle::Subtitle2));
    ui::setTone(m_savings, u"success"_s);
    headingColumn->addWidget(m_savings);
    m_actionSlot = new QHBoxLayout;
    headingColumn->addLayout(m_actionSlot);
    headingColumn->addStretch(1);
    top->addLayout(headingColumn, 1);
    auto* totalColumn = new QVBoxLayout;
    m_totalUsd = amountLabel(theme, 34, QFont::Bold, u"totalUsd"_s);
    totalColumn->addWidget(m_totalUsd);
    m_totalBs = amountLabel(theme, 15, QFont::Medium, u"totalBs"_s);
    ui::setTone(m_totalBs, u"secondary"_s);
    totalColumn->addWidget(m_totalBs);
    top->addLayout(totalColumn);
    column->addLayout(top);

    m_breakdown = new QWidget;
    m_breakdown->setObjectName(u"breakdown"_s);
    m_grid = new QGridLayout(m_breakdown);
    m_grid->setContentsMargins(0, 6, 0, 0);
    m_grid->setHorizontalSpacing(16);
    m_grid->setVerticalSpacing(2);
    column->addWidget(m_breakdown);

    auto* remaining = new QHBoxLayout;
    auto* remainingLabel = ui::plainLabel(u"Saldo Restante"_s);
    remainingLabel->setFont(theme.font(ui::TextStyle::Subtitle1));
    remaining->addWidget(remainingLabel, 1);
    m_remainingUsd = amountLabel(theme, 18, QFont::Bold, u"remainingUsd"_s);
    remaining->addWidget(m_remainingUsd);
    m_remainingBs = amountLabel(theme, 13, QFont::Medium, u"remainingBs"_s);
    m_remainingBs->setMinimumWidth(140);
    remaining->addWidget(m_remainingBs);
    column->addLayout(remaining);
}

// The layout gives the widget a parent inside the panel. A second call adds another widget next to
// the first instead of replacing it.
void TotalsPanel::setAction(QWidget* action)
{
    m_actionSlot->addWidget(action, 0, Qt::AlignLeft);
}

// Identical rows change nothing, rows with the same labels and rules get new figures in place, and
// a different shape rebuilds the grid.
void TotalsPanel::showRows(const QList<Row>& rows)
{
    if (rows == m_rows)
        return;
    // Unequal sizes end the loop before its first pass, so both lists can be indexed with the same
    // i.
    bool sameShape = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameShape && i < rows.size(); ++i)
        sameShape = rows.at(i).label == m_rows.at(i).label && rows.at(i).ruleAbove == m_rows.at(i).ruleAbove;
    m_rows = rows;
    if (sameShape) {
        // Only the figures changed: the labels stay, so a keystroke does not rebuild the panel.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // Each row owns three consecutive labels: name, USD, Bs. Row 2 therefore has its USD
            // at index 7 and its Bs at 8. Rules are not in this list, so they don't shift the
            // indexes.
            ui::setPlainText(m_rowLabels.at(i * 3 + 1), rows.at(i).usd);
            ui::setPlainText(m_rowLabels.at(i * 3 + 2), rows.at(i).bs);
        }
        return;
    }
    // takeAt() hands over only the layout item, so the widget has to be deleted as well or it
    // would stay visible in the panel. The pointers in m_rowLabels dangle from here until the list
    // is cleared.
    while (QLayoutItem* item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_rowLabels.clear();
    // Counted apart from the data rows, since a rule takes up a grid row of its own.
    int gridRow = 0;
    for (const Row& row : rows) {
        if (row.ruleAbove) {
            auto* rule = new QFrame;
            rule->setFrameShape(QFrame::HLine);
            rule->setFrameShadow(QFrame::Plain);
            rule->setProperty("rule", u"dashed"_s);
            m_grid->addWidget(rule, gridRow++, 0, 1, 3);
        }
        auto* name = ui::plainLabel(row.label);
        name->setFont(m_theme.font(ui::TextStyle::Body2));
        m_grid->addWidget(name, gridRow, 0);
        auto* usd = amountLabel(m_theme, 12, QFont::Normal, QString());
        ui::setPlainText(usd, row.usd);
        m_grid->addWidget(usd, gridRow, 1);
        auto* bs = amountLabel(m_theme, 12, QFont::Normal, QString());
        ui::setPlainText(bs, row.bs);
        m_grid->addWidget(bs, gridRow, 2);
        m_rowLabels << name << usd << bs;
        ++gridRow;
    }
    m_grid->setColumnStretch(0, 1);
}

// Safe to call on every change of the sale: all texts are derived anew from the view, and nothing
// but the last rows is remembered between calls.
void TotalsPanel::setView(const TotalsView& view)
{
    const SaleTotals& t = view.totals;
    // A rate of zero or less counts as no rate, which keeps the division by it further down from
    // ever seeing zero.
    const std::optional<double> rate = view.rate && *view.rate > 0 ? view.rate : std::nullopt;
    const double shownUsd = view.displayTotalUsd.value_or(t.totalUSD);
    std::optional<double> shownBs = t.totalBs;
    // The Bs total is worked out again only when the view overrides the USD total; otherwise the
    // sale's own figure stands.
    if (view.displayTotalUsd)
        shownBs = payments::applyRoundingToChange(t.totalBs, shownUsd, t.totalUSD, rate, view.igtfDevueltoBsAnclado);
    double paid = 0;
    for (const auto& payment : view.payments)
        paid += payment.amountUSD;
    // A return's balance is what is still to be handed back: 20.00 shown with 12.50 paid leaves
    // 7.50, and paying 25.00 leaves 0, not a negative amount. A sale uses the balance already in
    // its totals.
    const double remainingUsd = view.returnMode ? std::max(0.0, roundCents(shownUsd - paid)) : t.remainingUSD;
    std::optional<double> remainingBs;
    // A sale's missing Bs come from the same breakdown as its total; a return counts what was refunded.
    if (!view.returnMode && t.faltaBs)
        remainingBs = t.faltaBs;
    else if (rate)
        remainingBs = payments::remainingBs(view.payments, shownBs, rate);
    // Last resort when no Bs balance was found: 7.50 USD at a rate of 40 gives 300.00. Without a
    // rate it stays empty and is shown as a dash.
    if (!remainingBs && rate)
        remainingBs = roundCents(remainingUsd * *rate);

    // Prefers the known Bs amount and converts the USD one only when there is none. The rate
    // passed on may be empty.
    const auto bsText = [&](std::optional<double> bs, double usd) {
        if (bs)
            return formatBs(*bs);
        return formatUsdAsBs(usd, rate);
    };

    ui::setPlainText(m_heading, view.returnMode ? u"Total a Devolver al Cliente"_s : u"Total a Pagar"_s);
    ui::setPlainText(m_totalUsd, formatUsd(shownUsd));
    ui::setPlainText(m_totalBs, bsText(shownBs, shownUsd));

    QString invoice;
    // Only a return made with a usable rate gets this line. The rate printed is the one stored
    // with the affected invoice, or the view's current rate when the invoice has none.
    if (view.returnMode && rate) {
        const auto& affected = view.facturaAfectada;
        invoice
            = affected && !affected->numero.isEmpty() ? u"Factura N° "_s + affected->numero : u"Factura del ticket"_s;
        if (affected && !affected->fecha.isEmpty())
            invoice += u" del "_s + formatFecha(affected->fecha);
        invoice += u" · cobrada a Bs "_s + rate4(affected && affected->tasa ? *affected->tasa : *rate);
    }
    ui::setPlainText(m_invoiceLine, invoice);
    m_invoiceLine->setVisible(!invoice.isEmpty());
    const bool showSavings = !view.returnMode && t.savingsUSD > 0;
    ui::setPlainText(m_savings, showSavings ? u"¡Ahorro: %1!"_s.arg(formatUsd(t.savingsUSD)) : QString());
    m_savings->setVisible(showSavings);

    QList<Row> rows;
    const auto addRow = [&rows](const QString& label, const QString& usd, const QString& bs, bool rule = false) {
        rows.append({ label, usd, bs, rule });
    };
    // Unlike bsText, this yields a number, so a missing Bs amount without a rate becomes 0.
    const auto convert
        = [&](std::optional<double> bs, double usd) { return bs ? *bs : roundCents(usd * rate.value_or(0)); };
    if (view.returnMode) {
        addRow(u"Mercancía devuelta:"_s, formatUsd(t.totalUSD), bsText(t.totalBs, t.totalUSD));
        // The tax to give back is the shown total less the merchandise: 103.00 - 100.00 = 3.00.
        // Without an overriding total both are equal and no row is added; the limit, under half a
        // cent, ignores rounding residue.
        const double igtf = roundCents(shownUsd - t.totalUSD);
        if (igtf > 0.004) {
            const double igtfRate
                = view.facturaAfectada && view.facturaAfectada->tasaIgtf ? *view.facturaAfectada->tasaIgtf : t.igtfRate;
            // A Bs amount fixed by the view wins over converting at today's rate.
            const std::optional<double> igtfBs = view.igtfDevueltoBsAnclado
                ? view.igtfDevueltoBsAnclado
                : (rate ? std::optional<double>(roundCents(igtf * *rate)) : std::nullopt);
            addRow(u"IGTF a reintegrar (%1):"_s.arg(vatRateText(igtfRate)), formatUsd(igtf), bsText(igtfBs, igtf));
        }
    } else {
        const ShownTotalsUsd usd = shownTotalsUsd(t, rate);
        addRow(u"Exento (E):"_s, formatUsd(usd.exempt), formatBs(convert(t.exemptBs, t.exemptUSD)));
        addRow(u"Base Imponible (G):"_s, formatUsd(usd.base), formatBs(convert(t.taxableBaseBs, t.taxableBaseUSD)));
        // The map's keys are the rates in text form, turned into numbers here so they sort by
        // value, highest first.
        QList<double> rates;
        for (auto it = t.taxableBaseByRateBs.cbegin(); it != t.taxableBaseByRateBs.cend(); ++it)
            rates << it.key().toDouble();
        std::sort(rates.begin(), rates.end(), std::greater<>());
        // With a single rate the split would only repeat the taxable base row above.
        if (rates.size() > 1) {
            for (const double r : std::as_const(rates)) {
                double baseBs = 0;
                for (auto it = t.taxableBaseByRateBs.cbegin(); it != t.taxableBaseByRateBs.cend(); ++it) {
                    // Both sides come from the same conversion of the same key, so comparing the
                    // doubles exactly finds the entry.
                    if (it.key().toDouble() == r)
                        baseBs = it.value();
                }
                // The split is held in Bs, so the USD figure is worked backwards: 4000 Bs at a
                // rate of 40 is 100.00. Without a rate it shows 0.
                const double baseUsd = rate ? roundCents(baseBs / *rate) : 0;
                addRow(u"   al %1:"_s.arg(vatRateText(r)), formatUsd(baseUsd), formatBs(baseBs));
            }
        }
        QString vatLabel = u"IVA:"_s;
        // The label names the rates only when something is taxed, as in "IVA (16% + 8%):". A
        // change in the rates changes the label and so makes showRows() rebuild the grid.
        if (t.taxableBaseUSD > 0 && !rates.isEmpty()) {
            QStringList parts;
            for (const double r : std::as_const(rates))
                parts << vatRateText(r);
            vatLabel = u"IVA ("_s + parts.join(u" + "_s) + u"):"_s;
        }
        addRow(vatLabel, formatUsd(usd.vat), formatBs(convert(t.vatBs, t.vatUSD)));
        // The only row with a rule above it. Its appearing or going away also changes the shape of
        // the grid.
        if (t.percibeIgtf)
            addRow(u"IGTF (%1 Divisas):"_s.arg(vatRateText(t.igtfRate)), formatUsd(usd.igtf),
                formatBs(t.igtfBs.value_or(roundCents(t.igtfUSD * rate.value_or(0)))), true);
    }
    showRows(rows);

    ui::setPlainText(m_remainingUsd, formatUsd(remainingUsd));
    ui::setPlainText(m_remainingBs, remainingBs ? formatBs(*remainingBs) : u"Bs. —"_s);
}

} // namespace talmir::pos::gui
