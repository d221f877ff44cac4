#pragma once

// A return's Bs refund sent to the customer by mobile payment through the till's payment provider. As
// with a sale's change, each send is written to the till's record first and carries its attempt's id;
// a send without an answer keeps its id for the same data (bank, document, amount, phone), and sends an
// earlier run left without an answer are shown for review and asked again only through revisar().

#include "core/liveness.h"
#include "payments/change_out.h"
#include "payments/payment_amounts.h"
#include "payments/payment_submission.h"

#include <QObject>

#include <QCoroTask>

namespace talmir::payments {

enum class RefundOutcome {
    Recorded, // the money left and the line is in the return
    NotRecorded, // the money left but the return did not take the line: told until dismissed
    NotSent, // it did not leave (refused, failed for good, PIN not given, record not written)
    NoAnswer, // it may have left: the same attempt is asked again
    Blocked, // a send of an earlier run waits for review first
};

class MobileRefund : public QObject
{
    Q_OBJECT

public:
    explicit MobileRefund(MobileChangeServices services, QObject* parent = nullptr);

    // Sends the refund (the fields passed refundCheck) and, once it left, submits its line.
    QCoro::Task<RefundOutcome> enviar(RefundFields fields, PanelMoney money, bool pidePin, SubmitPayment onSubmit);

    const std::optional<Aviso>& aviso() const { return m_aviso; }
    bool isSending() const { return m_sending; }
    // The last send ended for good without the money leaving.
    bool failedForGood() const { return m_failedForGood; }
    // A send of the same data is waiting for its answer: the next send repeats its id.
    bool intentoPendiente(const RefundFields& fields) const;

    // The refunds nobody waits on any more; asked again under their own id.
    QList<ChangeAttempt> toReview() const;
    QCoro::Task<RefundOutcome> revisar(QString clientUuid, PanelMoney money, bool pidePin, SubmitPayment onSubmit);

signals:
    void changed();

private:
    QCoro::Task<std::optional<ChangeAuthorization>> authorize(double montoBs);
    QCoro::Task<RefundOutcome> sendAndRecord(
        ChangeAttempt attempt, RefundFields fields, PanelMoney money, bool pidePin, SubmitPayment onSubmit);

    MobileChangeServices m_services;
    std::optional<Aviso> m_aviso;
    bool m_sending = false;
    bool m_failedForGood = false;
    Liveness m_liveness; // last: ends first
};

} // namespace talmir::payments
