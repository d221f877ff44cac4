#pragma once

#include "payments/bill_choice.h"
#include "ui/theme.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;

namespace talmir::payments {

class BillListModel;

// The list in which the cashier marks which drawer bills he is handing over: one group per denomination
// that leaves, a row per bill of the drawer (its serial, or "sin serial · n"), a mark on the chosen ones.
// Space or a click marks or unmarks the current bill; with the search field, Down goes to the list.
// Shows nothing when no denomination that leaves has a bill in the drawer.
//
// Children: "billChooserHeading", "billChooserChip", "billSearch" (with the search), "billList",
// "billChooserFooter".
class BillChooser : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        bool conBuscador = false; // a search by serial, focused
        bool sinEncabezado = false; // without the heading and its chip
    };

    BillChooser(const ui::Theme& theme, Options options, QWidget* parent = nullptr);

    void setBills(
        const QList<double>& denominaciones, const QList<data::DrawerBill>& enGaveta, const QStringList& elegidos);
    void setChosen(const QStringList& elegidos);
    const BillChoice& choice() const { return m_choice; }
    QListView* list() const { return m_list; }

signals:
    void changed(const QStringList& chosen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void toggle(const QModelIndex& index);

    const ui::Theme& m_theme;
    Options m_options;
    BillChoice m_choice;
    QWidget* m_body;
    QLabel* m_heading = nullptr;
    QLabel* m_chip = nullptr;
    QLineEdit* m_search = nullptr;
    QListView* m_list;
    BillListModel* m_model;
    QLabel* m_footer;
};

} // namespace talmir::payments
