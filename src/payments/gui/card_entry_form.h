#pragma once

#include "payments/gui/panel_form.h"

#include <QPointer>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace talmir::payments {

class CardChargeDialog;

// "Tarjeta de débito" / "Tarjeta de crédito": the card terminal used, the warnings of the branch's set-up,
// then either the charge through the pinpad ("Monto a pasar por el punto de venta", "Cobrar en el punto de
// venta", which opens CardChargeDialog) or the voucher of a wireless terminal copied by hand ("Lote",
// "Referencia", "Últimos 4 de la tarjeta", "Monto Bs", "Agregar"). Enter in the amount charges or adds.
//
// Children: "terminalField", "cardWarning" (one notice box per warning), "integratedBox" (with
// "chargeAmountField", "chargeHelp", "chargeButton"), "manualBox" (with "batchField", "batchHelp",
// "voucherReferenceField", "voucherLast4Field", "amountField", "limitText", "addButton"), "formError".
class CardEntryForm : public PanelForm
{
    Q_OBJECT

public:
    CardEntryForm(PaymentMethodPanel& panel, QWidget* parent = nullptr);
    void refresh(bool refill) override;
    QWidget* entryField() const override;

    CardChargeDialog* chargeDialog() const;

private:
    CardSetup cardSetup() const;
    QString terminalCode() const;
    void render();
    void openCharge();
    void chargeApproved(double chargedBs, const CardChargeOutcome& outcome);
    void submitManual();

    QString m_chosen;
    QComboBox* m_terminal = nullptr;
    QWidget* m_warnings;
    QVBoxLayout* m_warningsColumn;
    QStringList m_warningTexts;
    QWidget* m_integrated;
    QWidget* m_badgeSlot;
    QString m_badgeKey;
    QLineEdit* m_chargeAmount;
    QLabel* m_chargeHelp;
    QPushButton* m_charge;
    QWidget* m_manual;
    QLineEdit* m_batch;
    QLabel* m_batchHelp;
    QLineEdit* m_reference;
    QLineEdit* m_last4;
    QLineEdit* m_amount;
    QLabel* m_limit;
    QPushButton* m_add;
    QLabel* m_error;
    QPointer<CardChargeDialog> m_dialog;
};

} // namespace talmir::payments
