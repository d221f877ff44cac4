#pragma once

// The till's own record of every change or refund it sends by mobile payment, written before the request
// leaves and kept until the outcome is known and used. A send that got no answer (the server did not
// reply, or the till was closed or killed while waiting) is therefore never forgotten, and the same
// attempt is only ever asked again under its own id, so the money cannot leave twice. The supervisor's
// PIN is never kept here.

#include "payments/payment_validation.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace talmir {
class LocalStorage;
}

namespace talmir::payments {

// Local storage key of the record: a JSON list of attempts.
inline const QString CHANGE_ATTEMPTS_KEY = QStringLiteral("talmir.vueltos-en-curso");

inline const QString PURPOSE_VUELTO = QStringLiteral("vuelto");
inline const QString PURPOSE_REEMBOLSO = QStringLiteral("reembolso");

struct ChangeAttempt
{
    enum class State {
        Sending, // written before the request: no answer came yet
        Unanswered, // the request failed without an answer: the money may have left
        Out, // the answer says it went out (or may have): kept until the sale or return uses it
    };

    QString clientUuid;
    QString purpose; // "vuelto" or "reembolso"
    QString saleReference; // a change: the sale's provisional number
    QString fingerprint; // a refund: the JSON text of its bank, document, amount and phone
    double montoBs = 0;
    ChangeRequest request; // as sent, without its authorisation
    State state = State::Sending;
    std::optional<PaymentValidation> answer; // when out
    QString sentAt; // ISO moment of the first send
    // Nobody waits on it any more (a later run of the till loaded it, or the sale moved on without it):
    // nobody knows how it ended. It is shown for review and asked again only when the cashier says so.
    bool needsReview = false;
    // Read from the record by a later run: its sender is gone. Such a send of a sale's change holds that
    // sale's checkout until it is reviewed.
    bool loaded = false;
};

// What the record says of an attempt's state, and back.
QString attemptStateName(ChangeAttempt::State state);

class ChangeAttemptJournal
{
public:
    // Without storage nothing is kept and every write fails: a send that cannot be recorded must not leave.
    explicit ChangeAttemptJournal(LocalStorage* storage);

    // The attempts of the record, read when the journal was made (marked for review) and kept
    // since. Entries that cannot be read are skipped and left in the storage as they are.
    const QList<ChangeAttempt>& attempts() const { return m_attempts; }

    std::optional<ChangeAttempt> find(const QString& clientUuid) const;
    // The attempts of one purpose that wait for review: nobody waits on them, and they were sent without
    // an answer that was used (a refund that went out may not have reached its return).
    QList<ChangeAttempt> toReview(const QString& purpose) const;

    // Each returns false when the record could not be written; nothing changes in memory then.
    bool put(const ChangeAttempt& attempt);
    bool remove(const QString& clientUuid);

private:
    bool save(const QList<ChangeAttempt>& attempts);

    LocalStorage* m_storage;
    QList<ChangeAttempt> m_attempts;
    QList<QJsonValue> m_unreadable; // entries of another shape, written back untouched
};

} // namespace talmir::payments
