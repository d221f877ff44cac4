#pragma once

// The totals under the cart: what is to be paid (or given back in a return) in USD and Bs, the
// customer's savings, the fiscal breakdown (exempt, taxable base per VAT rate, VAT, IGTF) and the
// balance still due. A slot beside the total takes the screen's action ("Lotes a entregar").
//
// Children: "totalsHeading", "totalUsd", "totalBs", "savings", "invoiceLine", "breakdown" (a grid of
// label/USD/Bs rows), "remainingUsd", "remainingBs", "totalsAction".

#include "pos/sale_totals.h"
#include "ui/theme.h"

#include <QFrame>

class QGridLayout;
class QHBoxLayout;
class QLabel;

namespace talmir::pos::gui {

struct AffectedInvoice
{
    QString numero {};
    QString fecha {};
    std::optional<double> tasa {};
    std::optional<double> tasaIgtf {};
};

struct TotalsView
{
    SaleTotals totals {};
    QList<payments::PaymentLine> payments {};
    bool returnMode = false;
    std::optional<double> rate {};
    std::optional<double> displayTotalUsd {};
    std::optional<double> igtfDevueltoBsAnclado {};
    std::optional<AffectedInvoice> facturaAfectada {};
};

// "16%" for a whole percent, "8,50%" otherwise.
QString vatRateText(double rate);

class TotalsPanel : public QFrame
{
    Q_OBJECT

public:
    explicit TotalsPanel(const ui::Theme& theme, QWidget* parent = nullptr);

    void setView(const TotalsView& view);
    // The widget beside the total; the panel takes it over.
    void setAction(QWidget* action);

private:
    struct Row
    {
        QString label;
        QString usd;
        QString bs;
        bool ruleAbove = false;
        friend bool operator==(const Row&, const Row&) = default;
    };
    void showRows(const QList<Row>& rows);

    const ui::Theme& m_theme;
    QLabel* m_heading;
    QLabel* m_totalUsd;
    QLabel* m_totalBs;
    QLabel* m_invoiceLine;
    QLabel* m_savings;
    QWidget* m_breakdown;
    QGridLayout* m_grid;
    QList<Row> m_rows;
    QList<QLabel*> m_rowLabels; // label, USD and Bs of each row
    QLabel* m_remainingUsd;
    QLabel* m_remainingBs;
    QHBoxLayout* m_actionSlot;
};

} // namespace talmir::pos::gui
