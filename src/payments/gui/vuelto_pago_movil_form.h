#pragma once

#include "payments/change_out.h"

#include <QFrame>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace talmir::ui {
struct Theme;
}

namespace talmir::payments {

class CardTerminalRegistry;
class ReviewList;

// "Vuelto por Pago Móvil": the customer's phone, document and bank for the Bs change the till's payment
// provider sends at checkout, or, by hand ("A mano, con la referencia"), the change sent from the bank. Once
// the change went out it only says so. Sends nobody waits on any more (the till was closed or killed
// before the answer) are listed first with "Consultar el vuelto"; the checkout of their sale waits for it.
// The sales screen places it in the change panel (ChangePanel::setProviderForm) and feeds it:
//
//     form->setState(vueltoFormState(changeOut, connection, datos, plan.bsRemainderExact, rule.pidePin, key));
//     connect(form, &VueltoPagoMovilForm::datosChanged, ...);        // the screen keeps the data
//     connect(form, &VueltoPagoMovilForm::reprobar, &connection, &VueltoConnection::reprobar);
//     connect(form, &VueltoPagoMovilForm::reviewRequested, ...);     // changeOut.revisar(uuid, pidePin)
//
// Children (notice boxes by their property "part"): "vueltoHeader", "connectionChip", "sentNotice", "modeProvider",
// "modeManual", "manualNote", "offlineNotice", "retryButton", "vueltoPhoneField", "vueltoDocumentField",
// "vueltoBankField", "amountNote", "avisoNotice", "statusText", "pendingNotice", "reviewBox" (with "reviewButton" per
// send).
class VueltoPagoMovilForm : public QFrame
{
    Q_OBJECT

public:
    VueltoPagoMovilForm(const ui::Theme& theme, const CardTerminalRegistry* providers, QWidget* parent = nullptr);

    void setState(const VueltoFormState& state);
    const VueltoFormState& state() const { return m_state; }

signals:
    void datosChanged(const talmir::payments::VueltoData& datos);
    void reprobar();
    void reviewRequested(const QString& clientUuid);

private:
    VueltoData editedDatos() const;
    void render();
    void rebuildReview();

    const ui::Theme& m_theme;
    const CardTerminalRegistry* m_providers;
    VueltoFormState m_state;
    QString m_badgeKey;
    QWidget* m_badgeSlot;
    QLabel* m_chip;
    QFrame* m_sent;
    QWidget* m_modes;
    QRadioButton* m_modeProvider;
    QRadioButton* m_modeManual;
    QLabel* m_manualNote;
    QFrame* m_offline;
    QPushButton* m_retry;
    QWidget* m_fields;
    QLineEdit* m_phone;
    QLineEdit* m_document;
    QComboBox* m_bank;
    QLabel* m_amountNote;
    QFrame* m_aviso;
    QLabel* m_status;
    QFrame* m_pending;
    ReviewList* m_review;
};

} // namespace talmir::payments
