#pragma once

// The change of a sale inside the payment panel: what is owed, how many dollars go out in bills, how
// the rest goes (Bs cash, mobile payment, transfer or store credit) and what the cashier hands over.
// It shows a ChangeComposer and reports the cashier's choices; the sales screen makes the new plan.

#include "payments/gui/bill_picker.h"
#include "pos/change_breakdown.h"

#include <QDialog>
#include <QFrame>
#include <QMap>
#include <QPointer>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace talmir::pos::gui {

class ChangePanel : public QFrame
{
    Q_OBJECT

public:
    explicit ChangePanel(QWidget* parent = nullptr);

    void setComposer(const ChangeComposer& composer);
    const ChangeComposer& composer() const { return m_composer; }

    // The form of a change sent by the payment provider (bank, phone, document), shown while the
    // rest goes by mobile payment through the provider. The panel takes it over.
    void setProviderForm(QWidget* form);

    // The picker of the drawer's bills by serial, shown while dollars go out. The panel takes it over.
    void setBillPicker(payments::BillPicker* picker);
    payments::BillPicker* billPicker() const { return m_billPicker; }

    // The dollars that can go out in bills with what the drawer holds.
    int maximumInBills() const;

signals:
    void usdBillsChosen(const QMap<int, int>& bills);
    void restMethodChosen(const QString& method);
    void restReferenceEdited(const QString& reference);
    // The drawer bills the cashier identified for the dollars that go out.
    void billsPicked(const QStringList& billIds);

private:
    void build();
    void refresh();
    void addBill(int denomination);
    QFrame* alert(const QString& name, const QString& kind);
    void showAlert(QFrame* box, const QString& text);

    ChangeComposer m_composer;
    QLabel* m_owedBs = nullptr;
    QLabel* m_owedUsd = nullptr;
    QWidget* m_billsRow = nullptr;
    QLabel* m_usdGiven = nullptr;
    QPushButton* m_none = nullptr;
    QMap<int, QPushButton*> m_billButtons;
    QPushButton* m_max = nullptr;
    QVBoxLayout* m_pickerSlot = nullptr;
    QPointer<payments::BillPicker> m_billPicker;
    QWidget* m_restBox = nullptr;
    QLabel* m_restLabel = nullptr;
    QButtonGroup* m_restGroup = nullptr;
    QMap<QString, QRadioButton*> m_restButtons;
    QLineEdit* m_reference = nullptr;
    QVBoxLayout* m_providerSlot = nullptr;
    QPointer<QWidget> m_providerForm;
    QLabel* m_summary = nullptr;
    QLabel* m_rounding = nullptr;
    QFrame* m_dollarsWarning = nullptr;
    QFrame* m_bsWarning = nullptr;
    QFrame* m_referenceInfo = nullptr;
    QFrame* m_creditInfo = nullptr;
};

} // namespace talmir::pos::gui
