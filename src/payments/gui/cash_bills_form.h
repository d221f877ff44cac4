#pragma once

#include "payments/gui/panel_form.h"

#include <QList>
#include <QPointer>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace talmir::payments {

class BillPicker;

// Cash in dollars or euros counted bill by bill: each tap of a bill button adds a bill, each bill row has
// an optional serial and a remove button. In a refund in dollars the buttons say how many bills the drawer
// has ("{n} en caja", "0 en caja", "excede"), a suggestion taps a set of bills for the whole dollars, and
// the picker says which drawer bills leave. Keyboard: the arrows move between the bill buttons, Space or
// Enter taps one; Enter in a serial field, or on "Cobrar" ("Devolver"), records the line.
//
// Children: "bill_<n>" (the buttons), "billsPrompt", "billsSum", "billsHeader", "billRow" (one per bill,
// with "serialField" and "removeBill"), "suggestButton", "shortfallText", "eurWarning", "billPicker",
// "cashButton", "formError".
class CashBillsForm : public PanelForm
{
    Q_OBJECT

public:
    CashBillsForm(PaymentMethodPanel& panel, QWidget* parent = nullptr);
    void refresh(bool refill) override;
    QWidget* entryField() const override;

    const QList<PaymentBill>& bills() const { return m_bills; }
    void tap(int denomination);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool euros() const;
    void rebuildRows();
    void removeBill(int index);
    void submit();
    void suggest();

    QList<int> m_denominations;
    QList<QPushButton*> m_buttons;
    QLabel* m_prompt;
    QLabel* m_sum;
    QLabel* m_header;
    QWidget* m_rows;
    QVBoxLayout* m_rowsColumn;
    QPushButton* m_suggest;
    QLabel* m_shortfall;
    QLabel* m_eurWarning;
    BillPicker* m_picker;
    QPushButton* m_cash;
    QLabel* m_error;
    QList<PaymentBill> m_bills;
    QList<QPointer<QLineEdit>> m_serials;
    QMap<double, qint64> m_suggestion;
};

} // namespace talmir::payments
