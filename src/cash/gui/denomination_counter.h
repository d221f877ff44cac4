#pragma once

// How many bills of each denomination of one currency: one field per face value ("$20"), two per row
// on a narrow screen and three on a wider one, and the total counted below. Keyboard first: digits
// only, Enter or Down to the next field, Up to the one before.
//
//     auto* dollars = new DenominationCounter(cash::USD, theme);
//     dollars->setLabel(u"Fondo de cambio en dólares — por billete"_s);
//     connect(dollars, &DenominationCounter::countsChanged, screen, &Screen::onDollars);
//
// Widgets by name: "counterLabel", "count-<face>" (the fields), "countTotal".

#include "cash/cash_counting.h"

#include <QMap>
#include <QWidget>

class QGridLayout;
class QLabel;
class QLineEdit;

namespace talmir::ui {
struct Theme;
}

namespace talmir::cash {

class DenominationCounter : public QWidget
{
    Q_OBJECT

public:
    // Below this width the fields go two per row.
    static constexpr int narrowWidth = 520;

    DenominationCounter(const QString& currency, const ui::Theme& theme, QWidget* parent = nullptr);

    const QString& currency() const { return m_currency; }
    // The subtitle above the fields; empty hides it.
    void setLabel(const QString& label);
    void setCounts(const CountMap& counts);
    const CountMap& counts() const { return m_counts; }
    QLineEdit* field(int denomination) const { return m_fields.value(denomination); }
    int columns() const { return m_columns; }

signals:
    void countChanged(int denomination, const QString& text);
    void countsChanged(const talmir::cash::CountMap& counts);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(int columns);
    void edited(int denomination, const QString& text);
    void refreshTotal();

    QString m_currency;
    CountMap m_counts;
    QLabel* m_label;
    QGridLayout* m_grid;
    QMap<int, QLineEdit*> m_fields;
    QList<QWidget*> m_cells;
    QLabel* m_total;
    int m_columns = 0;
};

} // namespace talmir::cash
