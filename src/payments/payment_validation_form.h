#pragma once

// The validation of a mobile payment or a transfer with the bank, through the server, as the checkout's
// form runs it: the connection test with the list of validated payments nobody used, the checks, the
// request under an attempt id that is kept while the bank has not answered (so one payment is never
// validated twice), and the use of a validated payment as a line of the charge.

#include "core/liveness.h"
#include "payments/card_charges.h"
#include "payments/mobile_change_rules.h"
#include "payments/mobile_payment_entry.h"
#include "payments/payment_validation.h"

#include <QObject>
#include <QStringList>
#include <QTimeZone>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir::payments {

struct ValidationFormContext
{
    PaymentValidationService& service;
    QString servicio; // "pago_movil" or "transferencia"
    QString metodo; // the payment method code
    double remainingBs = 0; // the Bs due
    PanelMoney money; // for the Bs-to-USD conversion
    QStringList usadas; // validation ids already in this charge
    SubmitPayment onSubmit;
    std::function<QString()> cajeroId {};
    UuidSource newUuid {};
    QTimeZone zone = QTimeZone("America/Caracas");
};

class ValidationFormModel : public QObject
{
    Q_OBJECT

public:
    explicit ValidationFormModel(ValidationFormContext context, QObject* parent = nullptr);

    const ValidationFormContext& context() const { return m_context; }
    // What is due or already used changed (the caller's charge moved on).
    void setDue(double remainingBs, const PanelMoney& money, const QStringList& usadas);

    // "probando", "lista" or "sin_conexion".
    QString conexion() const { return m_conexion; }
    // The validated payments nobody used that this form may take, while the server answers.
    QList<UnusedPayment> offered() const;
    bool isValidating() const { return m_validating; }

    // The first failing check, or empty.
    QString check(const ValidationFields& fields) const;
    // The button runs only when the checks pass, nothing runs and the server answers.
    bool canValidate(const ValidationFields& fields) const;

    // The last alert (empty text: none).
    const ValidationAlert& alert() const { return m_alert; }
    // A warning came, or the server cannot be reached: the hand-written form may stand in.
    bool manualOffered() const { return m_conexion == CONEXION_SIN || (m_alertShown && m_alert.warning); }
    // The hand-written form stands in for the validation.
    bool isManual() const { return m_manual; }
    void setManual(bool manual);
    // The manual form's warning: offline, or the bank could not answer.
    QString manualWarning() const;

    // Asks the server for the unused validated payments (the connection test).
    QCoro::Task<> probe();
    // Validates the payment and, when it passes, offers it to the caller. True when the caller took it.
    QCoro::Task<bool> validate(ValidationFields fields);
    // Offers a validated payment to the caller; true when it took the line.
    bool use(const QString& id, double montoBs, const QString& referencia, const QString& referenciaDelBanco);

signals:
    void changed();
    // The caller took a validated payment: the form empties its reference and phone.
    void accepted(const QString& confirmation);

private:
    void showAlert(const ValidationAlert& alert);

    ValidationFormContext m_context;
    QString m_conexion = CONEXION_PROBANDO;
    QList<UnusedPayment> m_unused;
    bool m_validating = false;
    int m_probeRound = 0;
    ValidationAlert m_alert;
    bool m_alertShown = false;
    bool m_manual = false;
    // The attempt kept after the bank did not answer: asked again under the same id for the same data.
    QString m_keptFingerprint;
    QString m_keptUuid;
    Liveness m_liveness; // last: ends first
};

} // namespace talmir::payments
