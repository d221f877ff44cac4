#pragma once

// The drawer's cash as the counting screens take it: dollars and euros bill by bill (each with its
// serials), bolívares by total, and what was counted in one line ("$40 + €20 · Bs. 1.250,00"). Serials
// are checked as they are typed against each other and against the bills already in the drawer.
//
//     CashCountGrid grid(theme, { .dollars = u"Fondo de cambio en dólares — por billete"_s, ... });
//     grid.setDrawerBills(cash::USD, data::billetesEnGaveta(db, shift, cash::USD));
//     connect(&grid, &CashCountGrid::changed, screen, &Screen::refresh);
//
// Widgets by name: "dollars" and "euros" (DenominationCounter), "dollarSerials" and "euroSerials"
// (BillSerialsInput), "bolivares" (the bolívar field), "countSummary".

#include "cash/cash_counting.h"
#include "data/banknotes_repository.h"

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace talmir::ui {
struct Theme;
}

namespace talmir::cash {

class BillSerialsInput;
class DenominationCounter;

struct CashCountLabels
{
    QString dollars = QStringLiteral("Dólares — por billete");
    QString euros = QStringLiteral("Euros — por billete");
    QString bolivares = QStringLiteral("Efectivo Bs");
    QString summary = QStringLiteral("Efectivo contado:");
    bool withEuros = true;
    bool withSerials = true;
    bool withBolivares = true;
};

class CashCountGrid : public QWidget
{
    Q_OBJECT

public:
    CashCountGrid(const ui::Theme& theme, CashCountLabels labels = {}, QWidget* parent = nullptr);

    DenominationCounter* counter(const QString& currency) const;
    BillSerialsInput* serialsInput(const QString& currency) const;
    QLineEdit* bolivaresField() const { return m_bolivares; }

    CountMap counts(const QString& currency) const;
    SerialMap serials(const QString& currency) const;
    // The bolívares typed, in cents; none when the field is empty or holds no amount.
    std::optional<Cents> bolivares() const;

    // The bills the drawer already holds, which a counted serial must not repeat.
    void setDrawerBills(const QString& currency, const QList<data::DrawerBill>& bills);
    // What stops the count from being recorded as it stands (repeated serials); empty when nothing.
    QStringList problems() const;

signals:
    void changed();

private:
    void refresh();

    CashCountLabels m_labels;
    DenominationCounter* m_dollars;
    DenominationCounter* m_euros = nullptr;
    BillSerialsInput* m_dollarSerials = nullptr;
    BillSerialsInput* m_euroSerials = nullptr;
    QLineEdit* m_bolivares = nullptr;
    QLabel* m_summary;
    QList<data::DrawerBill> m_drawerUsd;
    QList<data::DrawerBill> m_drawerEur;
};

} // namespace talmir::cash
