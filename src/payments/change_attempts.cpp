/*
 * Keeps the till's change and refund attempts as one JSON text in local storage. The constructor
 * reads that text once; from then on find and toReview answer from the list in memory. put and
 * remove build a changed copy of the list, write it whole through save, and adopt it only after
 * the write succeeded, so memory does not run ahead of the disk. Entries that fromJson refuses
 * stay as raw JSON and go back into the text on each save.
 */
#include "payments/change_attempts.h"

#include "core/json_fields.h"
#include "platform/json_store.h"
#include "platform/local_storage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

Q_LOGGING_CATEGORY(lcAttempts, "talmir.payments.change-attempts")

// A field of a stored request: text when it was sent, null when the key was left out.
ChangeRequest requestFromBody(const QJsonObject& body)
{
    // No authorisation is read back because none is stored, so a request loaded from the record
    // needs a fresh one if a PIN is asked. An amount that is not a number reads as 0 here.
    ChangeRequest request;
    request.origen = stringField(body, u"origen"_s);
    request.clientUuid = stringField(body, u"clientUuid"_s);
    request.cajeroId = stringField(body, u"cajeroId"_s);
    request.monto = body.value(u"monto"_s).toDouble();
    request.telefono = stringField(body, u"telefono"_s);
    request.documento = stringField(body, u"documento"_s);
    request.bancoDelCliente = stringField(body, u"bancoDelCliente"_s);
    request.bancoDelComercio = stringField(body, u"bancoDelComercio"_s);
    request.factura = stringField(body, u"factura"_s);
    request.referenciaDeVenta = stringField(body, u"referenciaDeVenta"_s);
    request.motivo = stringField(body, u"motivo"_s);
    return request;
}

QJsonObject bodyWithoutPin(ChangeRequest request)
{
    // The request is a copy, so the reset touches only what goes to disk, not the caller's
    // authorisation.
    request.autorizacion.reset();
    return changeBody(request);
}

// The reverse of attemptStateName; the two must change together. An unknown name gives none, and
// fromJson then refuses the entry instead of guessing whether money left.
std::optional<ChangeAttempt::State> stateOf(const QString& name)
{
    if (name == u"enviando"_s)
        return ChangeAttempt::State::Sending;
    if (name == u"sin_respuesta"_s)
        return ChangeAttempt::State::Unanswered;
    if (name == u"salio"_s)
        return ChangeAttempt::State::Out;
    return std::nullopt;
}

QJsonObject toJson(const ChangeAttempt& attempt)
{
    QJsonObject object {
        { u"clientUuid"_s, attempt.clientUuid },
        { u"purpose"_s, attempt.purpose },
        { u"saleReference"_s, attempt.saleReference },
        { u"fingerprint"_s, attempt.fingerprint },
        { u"montoBs"_s, attempt.montoBs },
        { u"request"_s, bodyWithoutPin(attempt.request) },
        { u"state"_s, attemptStateName(attempt.state) },
        { u"sentAt"_s, attempt.sentAt },
    };
    // fromJson rebuilds the answer from this raw form, and refuses an Out entry without it.
    if (attempt.answer)
        object.insert(u"answer"_s, attempt.answer->raw);
    return object;
}

// Refusing an entry does not lose it: the constructor puts it with the unreadable ones.
std::optional<ChangeAttempt> fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    ChangeAttempt attempt;
    attempt.clientUuid = object.value(u"clientUuid"_s).toString();
    attempt.purpose = object.value(u"purpose"_s).toString();
    const auto state = stateOf(object.value(u"state"_s).toString());
    // The default of -1 makes a missing or non-numeric amount fail the check for a positive one
    // below.
    const double monto = object.value(u"montoBs"_s).toDouble(-1);
    if (attempt.clientUuid.isEmpty() || !state || !std::isfinite(monto) || monto <= 0
        || (attempt.purpose != PURPOSE_VUELTO && attempt.purpose != PURPOSE_REEMBOLSO)
        || !object.value(u"request"_s).isObject())
        return std::nullopt;
    attempt.state = *state;
    attempt.montoBs = monto;
    attempt.saleReference = object.value(u"saleReference"_s).toString();
    attempt.fingerprint = object.value(u"fingerprint"_s).toString();
    attempt.request = requestFromBody(object.value(u"request"_s).toObject());
    // The entry's own id wins over the one in the request body, so a repeat goes out under the id
    // the journal finds it by.
    attempt.request.clientUuid = attempt.clientUuid;
    attempt.sentAt = object.value(u"sentAt"_s).toString();
    // An Out entry must carry its answer: ChangeOut takes that answer as the proof that the sale's
    // change has gone.
    if (attempt.state == ChangeAttempt::State::Out) {
        attempt.answer = paymentValidationFrom(object.value(u"answer"_s));
        if (!attempt.answer)
            return std::nullopt;
    }
    // toJson writes neither flag. Both are set on whatever is loaded, even if the attempt was
    // still being waited on when the till closed.
    attempt.needsReview = true;
    attempt.loaded = true;
    return attempt;
}

} // namespace

// These names are the stored format: renaming one makes entries already on disk unreadable to
// stateOf.
QString attemptStateName(ChangeAttempt::State state)
{
    switch (state) {
    case ChangeAttempt::State::Sending:
        return u"enviando"_s;
    case ChangeAttempt::State::Unanswered:
        return u"sin_respuesta"_s;
    case ChangeAttempt::State::Out:
        break;
    }
    return u"salio"_s;
}

ChangeAttemptJournal::ChangeAttemptJournal(LocalStorage* storage)
    : m_storage(storage)
{
    if (!m_storage)
        return;
    const auto text = m_storage->getItem(CHANGE_ATTEMPTS_KEY);
    if (!text)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    if (!document.isArray()) {
        // Kept as it is: nobody may lose what it says by a write over it.
        qCWarning(lcAttempts) << "the record of changes sent is unreadable; it is kept aside";
        // The whole text becomes one JSON string. The next save writes it as an element of a new
        // list, and a later load, finding a string where an object is expected, puts it back here
        // unchanged.
        m_unreadable.append(QJsonValue(*text));
        return;
    }
    for (const QJsonValue& entry : document.array()) {
        if (auto attempt = fromJson(entry))
            m_attempts.append(*attempt);
        else
            m_unreadable.append(entry);
    }
}

// Gives a copy; a change to it counts only once it is passed to put.
std::optional<ChangeAttempt> ChangeAttemptJournal::find(const QString& clientUuid) const
{
    for (const auto& attempt : m_attempts) {
        if (attempt.clientUuid == clientUuid)
            return attempt;
    }
    return std::nullopt;
}

QList<ChangeAttempt> ChangeAttemptJournal::toReview(const QString& purpose) const
{
    QList<ChangeAttempt> pending;
    for (const auto& attempt : m_attempts) {
        if (attempt.purpose != purpose || !attempt.needsReview)
            continue;
        // A sale's change that went out waits for its sale, not for review.
        if (attempt.state != ChangeAttempt::State::Out || purpose == PURPOSE_REEMBOLSO)
            pending.append(attempt);
    }
    return pending;
}

// Adds the attempt, or replaces the one with the same clientUuid in its place in the list.
bool ChangeAttemptJournal::put(const ChangeAttempt& attempt)
{
    QList<ChangeAttempt> next = m_attempts;
    bool replaced = false;
    for (auto& kept : next) {
        if (kept.clientUuid == attempt.clientUuid) {
            kept = attempt;
            replaced = true;
        }
    }
    if (!replaced)
        next.append(attempt);
    if (!save(next))
        return false;
    m_attempts = next;
    return true;
}

bool ChangeAttemptJournal::remove(const QString& clientUuid)
{
    QList<ChangeAttempt> next;
    for (const auto& kept : m_attempts) {
        if (kept.clientUuid != clientUuid)
            next.append(kept);
    }
    // An id that is not in the list counts as removed, without a write.
    if (next.size() == m_attempts.size())
        return true;
    if (!save(next))
        return false;
    m_attempts = next;
    return true;
}

bool ChangeAttemptJournal::save(const QList<ChangeAttempt>& attempts)
{
    if (!m_storage)
        return false;
    // The unreadable entries go first, so leaving them out here would erase them at the next
    // write.
    QJsonArray list;
    for (const auto& entry : m_unreadable)
        list.append(entry);
    for (const auto& attempt : attempts)
        list.append(toJson(attempt));
    // A failed write comes as an exception; it is turned into false here, which sendChangeAttempt
    // relies on to hold back a request it could not record.
    try {
        m_storage->setItem(CHANGE_ATTEMPTS_KEY, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    } catch (const std::exception& error) {
        qCWarning(lcAttempts) << "the record of changes sent could not be written:" << error.what();
        return false;
    }
    return true;
}

} // namespace talmir::payments
