#pragma once

// The dialogs of a return at the till: its reason (the justification printed on the credit note, and
// whether the goods go back on sale), its result, and the store-credit voucher to hand over.

#include "fiscal/note_templates.h"
#include "pos/return_registration.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace talmir::ui {
struct Theme;
}

namespace talmir::pos::gui {

// "Motivo de la devolución". Confirm stays disabled until the goods question is answered and the text
// is complete; Enter confirms (Ctrl+Enter inside the text), Escape cancels.
//
// Children: "backOnSaleButton", "setAsideButton", "reasonBox", "reasonCaption", "reasonFieldLabel",
// "reasonField", "cancelButton", "confirmButton".
class ReturnReasonDialog : public QDialog
{
    Q_OBJECT

public:
    ReturnReasonDialog(const ReturnReasonRequest& request, const ui::Theme& theme, QWidget* parent = nullptr);

    // The trimmed text and the restock answer; meaningful once accepted.
    ReturnReason reason() const;
    bool canConfirm() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    fiscal::NoteReasonChoice m_choice;
    QButtonGroup* m_answer = nullptr;
    QRadioButton* m_yes = nullptr;
    QRadioButton* m_no = nullptr;
    QComboBox* m_reasons = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_fieldLabel = nullptr;
    QPlainTextEdit* m_field = nullptr;
    QPushButton* m_confirm = nullptr;
};

// "Devolución procesada": what went back, how, and whether it is on the server. Enter closes.
//
// Children: "resultCaption", "noteChip", "invoiceChip", "goodsFigure", "igtfFigure", "givenFigure",
// "refundMethods", "restockBox", "offlineBox", "doneButton".
class ReturnResultDialog : public QDialog
{
    Q_OBJECT

public:
    ReturnResultDialog(const ReturnResult& result, const ui::Theme& theme, QWidget* parent = nullptr);
};

// "Crédito a favor emitido": the voucher codes to hand over, with print and save-as-PDF. Enter closes.
//
// Children: "creditWarning", "creditCustomer", "voucherCode", "voucherAmount", "printButton", "pdfButton",
// "closeButton".
class StoreCreditIssuedDialog : public QDialog
{
    Q_OBJECT

public:
    StoreCreditIssuedDialog(const StoreCreditVoucher& voucher, const ui::Theme& theme, QWidget* parent = nullptr);

    void setPrinting(bool busy);
    void setSaving(bool busy);

signals:
    void printRequested();
    void savePdfRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* m_print = nullptr;
    QPushButton* m_pdf = nullptr;
    QPushButton* m_close = nullptr;
};

// "Ya se le devolvió la plata al cliente": a card charge was voided or a mobile payment went back, so
// leaving the return now leaves money out without a credit note. Rejected (Esc, Enter on the default):
// "Seguir con la devolución"; accepted: "Abandonar igual".
//
// Children: "moneyOutText", "abandonWarning", "keepButton", "abandonButton".
class AbandonReturnDialog : public QDialog
{
    Q_OBJECT

public:
    // `voidedCharges`: card charges voided for this return; 0 means a mobile-payment refund went out.
    AbandonReturnDialog(int voidedCharges, const ui::Theme& theme, QWidget* parent = nullptr);
};

} // namespace talmir::pos::gui
