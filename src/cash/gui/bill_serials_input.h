#pragma once

// The serials of the bills just counted, optional: nothing while the count holds no bill; then a toggle
// "Seriales de los billetes" (collapsed at first) with a chip of how many are noted. Expanded, one field
// per bill of each denomination (up to 25 bills), or one text area with a serial per line beyond that.
// What is wrong with the serials (written twice, already in the drawer) shows below.
//
// Widgets by name: "serialsToggle", "serialsChip", "serialsBody", "serial-<face>-<k>" (k from 1),
// "serialLines-<face>", "serialProblems".

#include "cash/cash_counting.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace talmir::ui {
struct Theme;
}

namespace talmir::cash {

class BillSerialsInput : public QWidget
{
    Q_OBJECT

public:
    BillSerialsInput(const QString& currency, const ui::Theme& theme, QWidget* parent = nullptr);

    void setCounts(const CountMap& counts);
    void setSerials(const SerialMap& serials);
    const SerialMap& serials() const { return m_serials; }
    void setProblems(const QStringList& problems);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

signals:
    void serialsChanged(const talmir::cash::SerialMap& serials);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void refreshChip();
    void fieldEdited(int denomination, int index, const QString& text);
    void linesEdited(int denomination, QPlainTextEdit* area);

    const ui::Theme& m_theme;
    QString m_currency;
    CountMap m_counts;
    SerialMap m_serials;
    bool m_expanded = false;
    QPushButton* m_toggle;
    QLabel* m_chip;
    QWidget* m_body;
    QVBoxLayout* m_bodyLayout;
    QLabel* m_problems;
};

} // namespace talmir::cash
