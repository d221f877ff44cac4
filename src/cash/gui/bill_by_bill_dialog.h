#pragma once

// "¿Qué pasa con cada billete?": each bill the journal says came in during the shift, with the bills in
// the cashier's hand: it stays as float, goes to the safe, or is not there. Keyboard first: Tab walks the
// search, the bulk buttons and one choice per bill, the arrows move the choice, Enter on "Listo" closes.
// Every change goes back to the closing at once, which rebuilds the distribution from it.
//
// Widgets by name: "serialSearch", "byBillAllFondo", "byBillAllSafe", "group-<USD:20>" (its caption
// "groupCaption-<key>"), "bill-<id>" (the row; its choices "fondo-<id>", "safe-<id>", "missing-<id>"),
// "unregistered-<key>" (with "unregisteredFondo-<key>", "unregisteredSafe-<key>"), "byBillProblems",
// "doneButton".

#include "cash/bill_destinations.h"

#include <QDialog>
#include <QHash>

#include <functional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;

namespace talmir::ui {
struct Theme;
}

namespace talmir::cash {

class BillByBillDialog : public QDialog
{
    Q_OBJECT

public:
    BillByBillDialog(QList<CandidateBill> candidates, ClosingCounts counts, ManualChoices manual,
        std::function<void(const ManualChoices&)> changed, const ui::Theme& theme, QWidget* parent = nullptr);

    const ManualChoices& manual() const { return m_manual; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct BillRow
    {
        QWidget* row = nullptr;
        QLabel* serial = nullptr;
        QButtonGroup* choice = nullptr;
    };
    struct GroupRows
    {
        QWidget* box = nullptr;
        QLabel* caption = nullptr;
        QWidget* unregistered = nullptr;
        QLabel* unregisteredText = nullptr;
        QButtonGroup* unregisteredChoice = nullptr;
    };

    void build();
    void setBulk(const QString& mode);
    void choose(const QString& billId, const QString& state);
    void chooseUnregistered(const QString& key, const QString& destination);
    void refresh();

    QList<CandidateBill> m_candidates;
    ClosingCounts m_counts;
    ManualChoices m_manual;
    std::function<void(const ManualChoices&)> m_changed;
    const ui::Theme& m_theme;

    QLineEdit* m_search = nullptr;
    QLabel* m_problems = nullptr;
    QPushButton* m_done = nullptr;
    QHash<QString, BillRow> m_bills;
    QHash<QString, GroupRows> m_groups;
};

} // namespace talmir::cash
