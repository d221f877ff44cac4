#pragma once

#include "payments/gui/panel_form.h"
#include "payments/mobile_refund.h"

#include <QPointer>

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace talmir::payments {

class ReviewList;
class VueltoConnection;

// A refund paid by mobile payment ("Pago Móvil" in a return): sent through the till's payment provider
// ("Por SiTef", when it offers it) or sent from the pharmacy's bank and recorded with its reference ("A
// mano"). Sends an earlier run left without an answer are listed first, each with "Consultar el
// reembolso", which asks again under the same attempt; while one is listed nothing new is sent. Enter in a
// field sends (or records) when the checks pass.
//
// Children (notice boxes by their property "part"): "refundHeader", "connectionChip", "modeProvider", "modeManual",
// "reviewBox" (with "reviewButton" per send), "offlineNotice", "retryButton", "pendingNotice", "refundReferenceField",
// "refundPhoneField", "refundDocumentField", "refundBankField", "refundAmountField", "refundCheck",
// "avisoNotice", "sendButton", "sendNote", "recordButton", "recordNote".
class MobilePaymentRefundForm : public PanelForm
{
    Q_OBJECT

public:
    MobilePaymentRefundForm(PaymentMethodPanel& panel, QWidget* parent = nullptr);
    void refresh(bool refill) override;
    QWidget* entryField() const override;

    MobileRefund* refund() const { return m_refund; }
    VueltoConnection* connection() const { return m_connection; }

private:
    bool providerPossible() const;
    QString modo() const;
    RefundFields fields() const;
    void render();
    void send();
    void record();
    void rebuildReview();
    void review(const QString& uuid);

    MobileRefund* m_refund = nullptr;
    VueltoConnection* m_connection = nullptr;
    bool m_typed = false;
    QLabel* m_chip = nullptr;
    QWidget* m_modes;
    QRadioButton* m_modeProvider;
    QRadioButton* m_modeManual;
    ReviewList* m_review;
    QFrame* m_offline;
    QPushButton* m_retry;
    QFrame* m_pending;
    QWidget* m_referenceBox;
    QLineEdit* m_reference;
    QLineEdit* m_phone;
    QLineEdit* m_document;
    QComboBox* m_bank;
    QLineEdit* m_amount;
    QLabel* m_check;
    QFrame* m_aviso;
    QPushButton* m_send;
    QLabel* m_sendNote;
    QPushButton* m_record;
    QLabel* m_recordNote;
};

} // namespace talmir::payments
