#pragma once

// The Bs change of a sale sent to the customer by mobile payment through the till's payment provider, at
// checkout (after the emission method is chosen, before the fiscal document prints). The provider moves
// real money at once and cannot undo it, so:
//   - every send is written to the till's record (ChangeAttemptJournal) before it leaves and carries its
//     attempt's id as idempotency key;
//   - a send without an answer keeps its id: the next checkout of the same amount asks again under it;
//   - an answer "enviado" or "no_se_sabe" means the money may have left: it is never sent again, and it
//     stays with the sale (also across a restart) until the sale is registered;
//   - a send left without an answer by an earlier run of the till (closed or killed meanwhile) stops the
//     checkout of that sale until the cashier reviews it (revisar), which asks again under the same id.
//
//     ChangeOut change(services);
//     change.setSale(identity.provisionalNumber);
//     const ChangeOutStep step = co_await change.mandarVuelto(request);
//     if (!step.seguir) co_return;            // the reason is already on screen
//     sale.changeValidationId = step.salio ? step.salio->id : QString();
//     ... after registration: change.saleFinished();

#include "core/liveness.h"
#include "payments/card_charges.h"
#include "payments/change_attempts.h"
#include "payments/mobile_change_rules.h"
#include "payments/supervisor_prompt.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class Clock;
class Notices;
} // namespace talmir

namespace talmir::payments {

class PaymentValidationService;

// What the change and refund flows need of the till; everything referred to outlives them.
struct MobileChangeServices
{
    PaymentValidationService& service;
    ChangeAttemptJournal& journal;
    const Clock& clock;
    Notices& notices;
    SupervisorPinPrompt supervisorPin;
    std::function<QString()> cajeroId {}; // the signed-in user's id; empty: none
    UuidSource newUuid {}; // empty: random UUIDs
};

inline const QString PERMISO_VUELTO = QStringLiteral("pos.vuelto");

// What the checkout knows when it reaches the change.
struct ChangeOutRequest
{
    bool providerOffersVuelto = false; // the till's provider offers "vuelto_pago_movil"
    bool returnMode = false;
    QString restMethod; // how the rest of the change goes
    double restUsd = 0;
    double montoBs = 0; // the exact Bs rest
    VueltoData datos;
    QString conexion = CONEXION_LISTA;
    bool pidePin = true;
    QString referenciaDeVenta; // the sale's provisional number
};

struct ChangeOutStep
{
    std::optional<PaymentValidation> salio; // the change that went out (or may have)
    bool seguir = false; // the checkout goes on
};

// How one send ended; the record is settled by it (out: kept with its answer; no answer: kept for the
// same id; anything else: taken off).
struct SendResult
{
    enum class Kind {
        Out, // it left, or may have ("enviado", "no_se_sabe")
        NotOut, // refused, or failed for good
        NoAnswer, // no answer, or the server failed on its side: it may have left
        Unrecorded, // the record could not be written, so nothing was sent
    } kind
        = Kind::NotOut;
    std::optional<PaymentValidation> answer;
    QString message; // a refusal's or a failure's own text
};

// Writes the attempt as sending, sends it under its own id (with the supervisor's authorisation, which is
// never written) and settles the record by the outcome.
QCoro::Task<SendResult> sendChangeAttempt(
    MobileChangeServices services, ChangeAttempt attempt, std::optional<ChangeAuthorization> authorization);

enum class ReviewOutcome {
    Out, // it left (or may have): never again
    NotOut, // it did not leave: the checkout may send the change anew
    NoAnswer, // still unknown: it stays for review
    Cancelled, // the supervisor's PIN was not given
    CannotAsk, // the record could not be written: nothing was asked
};

class ChangeOut : public QObject
{
    Q_OBJECT

public:
    explicit ChangeOut(MobileChangeServices services, QObject* parent = nullptr);

    // The sale the form and the checkout speak of (its provisional number; empty: no sale yet). A change
    // of that sale that went out, as the record keeps it, comes back with it.
    void setSale(const QString& saleReference);
    QString sale() const { return m_sale; }

    // Runs the change step of the checkout.
    QCoro::Task<ChangeOutStep> mandarVuelto(ChangeOutRequest request);

    // The change went out (or may have) for this sale.
    const std::optional<PaymentValidation>& enviado() const { return m_enviado; }
    const std::optional<Aviso>& aviso() const { return m_aviso; }
    // A send of this sale without an answer that the next checkout repeats under the same id.
    bool intentoPendiente() const;
    bool isSending() const { return m_sending; }

    // The sends of changes nobody waits on: shown for review, asked again only by revisar().
    QList<ChangeAttempt> toReview() const;
    // Asks again, under its own id and with the data it had, about a send left without an answer.
    QCoro::Task<ReviewOutcome> revisar(QString clientUuid, bool pidePin);

    // The change fell to 0.01 USD or less while nothing went out: the notice goes, and an attempt without
    // an answer is left for review instead of being forgotten.
    void changeDropped();
    // The sale is registered: the change that went out is done with.
    void saleFinished();
    // The sale is let go without being registered (the server refused it after its change went out): the
    // screen forgets it, but the record keeps the change that left.
    void saleReleased();

signals:
    void changed();

private:
    std::optional<ChangeAttempt> attemptOfSale(bool review) const;
    std::optional<ChangeAttempt> outOfSale() const;
    QCoro::Task<std::optional<ChangeAuthorization>> authorize(double montoBs);
    void setAviso(bool pendiente, const QString& texto);
    void orphanLiveAttempts();

    MobileChangeServices m_services;
    QString m_sale;
    std::optional<PaymentValidation> m_enviado;
    std::optional<Aviso> m_aviso;
    bool m_sending = false;
    Liveness m_liveness; // last: ends first
};

// What the change form (VueltoPagoMovilForm) shows.
struct VueltoFormState
{
    VueltoData datos;
    std::optional<PaymentValidation> enviado;
    QString proveedor; // the provider key, for its mark
    QString conexion = CONEXION_LISTA;
    std::optional<Aviso> aviso;
    bool intentoPendiente = false;
    double montoBs = 0; // the exact Bs rest
    int pendientes = 0; // the server's unconfirmed changes of this till
    bool pidePin = true;
    bool sending = false;
    QList<ChangeAttempt> toReview; // sends nobody waits on: shown with "Consultar el vuelto"
};

class VueltoConnection;
// The form's state from the change flow, its connection and the sales screen's own data.
VueltoFormState vueltoFormState(const ChangeOut& change, const VueltoConnection& connection, const VueltoData& datos,
    double montoBs, bool pidePin, const QString& proveedor);

} // namespace talmir::payments
