#pragma once

#include "payments/card_charges_list.h"

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace talmir::ui {
struct Theme;
}

namespace talmir::payments {

class ChargeRowsModel;

// "Cobros con tarjeta sin respaldo": the charges the cashier must settle one by one. Keyboard first: the
// arrows choose a charge in each list, Tab reaches its actions, F5 reloads, Esc closes.
//
// Children: "returnsTable", "settleReturnButton", "chargesTable", "voidButton", "accountedButton",
// "notChargedButton", "chargedReferenceField", "chargedButton", "parkedText", "voidInFlightText", "voidDoneButton",
// "voidNotDoneButton", "reprintButton",
// "refreshButton", "closeButton", "emptyText".
class CardChargesDialog : public QDialog
{
    Q_OBJECT

public:
    CardChargesDialog(CardChargesContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~CardChargesDialog() override;

    CardChargesList& list() { return *m_list; }

    static constexpr int dialogWidth = 860;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    QString selectedId(QTableView* table, ChargeRowsModel* model) const;
    void refreshActions();

    CardChargesList* m_list;
    ChargeRowsModel* m_returnsModel;
    ChargeRowsModel* m_chargesModel;
    QLabel* m_empty;
    QLabel* m_loadError;
    QFrame* m_returns;
    QTableView* m_returnsTable;
    QPushButton* m_settleReturn;
    QFrame* m_charges;
    QTableView* m_chargesTable;
    QPushButton* m_reprint;
    QPushButton* m_void;
    QPushButton* m_accounted;
    QPushButton* m_notCharged;
    QLineEdit* m_chargedReference;
    QPushButton* m_charged;
    QString m_chargedFor; // the charge whose number the field holds
    QPushButton* m_voidDone;
    QPushButton* m_voidNotDone;
    QLabel* m_voidText;
    QLabel* m_message;
    QLabel* m_parkedText;
    QPushButton* m_refresh;
};

} // namespace talmir::payments
