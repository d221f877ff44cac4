/*
 * Decides whether a typed PIN authorizes an operation that needs a supervisor, and words the texts
 * shown for asking and refusing. The check rejects a missing session or a malformed PIN first,
 * then tries the local supervisors cache, and asks the server only when the cache has no answer
 * for that PIN. Both routes hold the supervisor's permissions against the full list the request
 * needs. An authorized outcome is journaled locally before it is returned, and a failed journal
 * write raises a notice and an error report without undoing the authorization.
 */
#include "payments/supervisor_pin.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/notices.h"
#include "db/database.h"
#include "sync/error_log.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

Q_LOGGING_CATEGORY(lcPin, "talmir.payments.pin")

const QString CONTROLADOS = u"controlados.dispense"_s;

constexpr std::chrono::milliseconds journalNoticeDuration { 10'000 };

PinCheckOutcome refused(const QString& message, bool clearPin)
{
    PinCheckOutcome outcome;
    outcome.kind = PinCheckOutcome::Kind::Refused;
    outcome.message = message;
    outcome.clearPin = clearPin;
    return outcome;
}

// Failed means that no verdict on the PIN was obtained, unlike Refused, and clearPin keeps its
// default.
PinCheckOutcome failed(const QString& message)
{
    PinCheckOutcome outcome;
    outcome.kind = PinCheckOutcome::Kind::Failed;
    outcome.message = message;
    return outcome;
}

// The server's verdict read strictly: anything but {valid: bool} (with the user's id when valid) is
// no verdict at all.
std::optional<data::SupervisorAuthorization> verdictOf(const QJsonValue& answer)
{
    if (!answer.isObject())
        return std::nullopt;
    const QJsonObject object = answer.toObject();
    const QJsonValue valid = object.value(u"valid"_s);
    if (!valid.isBool())
        return std::nullopt;
    data::SupervisorAuthorization verdict;
    verdict.valid = valid.toBool();
    // A negative verdict needs no user id, so it returns before the id is demanded.
    if (!verdict.valid)
        return verdict;
    verdict.userId = object.value(u"userId"_s).toString().trimmed();
    // The journal records this id as the authorizer, so a positive verdict with a blank one is
    // rejected as unreadable.
    if (verdict.userId.isEmpty())
        return std::nullopt;
    verdict.fullName = object.value(u"fullName"_s).toString();
    // A missing or non-array "permissions" gives an empty list, which then fails holdsAll for a
    // request that needs a permission.
    for (const QJsonValue& permission : object.value(u"permissions"_s).toArray()) {
        if (permission.isString())
            verdict.permissions.append(permission.toString());
    }
    return verdict;
}

// Tells an error that carries a server response from one where no response came back; askServer
// falls back to the cached supervisor count only for the second.
bool answered(const std::exception& error)
{
    const auto* backend = dynamic_cast<const BackendError*>(&error);
    return backend && backend->response().has_value();
}

// The caller does not await this, so the entry is taken by value to live in the coroutine's frame
// after journal() returns. The client is only pointed to and must outlive the upload.
QCoro::Task<> sendToErrorLog(BackendClient* client, sync::ErrorLogEntry entry)
{
    co_await sync::reportError(*client, entry);
}

} // namespace

bool isPinForm(const QString& pin)
{
    // Anchored so that the whole text must match: "1234" and "123456" pass, "123", "1234567" and
    // "12 34" do not.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(u"[0-9]{4,6}"_s));
    return form.match(pin).hasMatch();
}

QStringList requiredPermissions(const PinRequest& request)
{
    // The list wins over the single permission, which is then ignored.
    if (!request.autorizaciones.isEmpty()) {
        QStringList permissions;
        for (const PinAuthorization& authorization : request.autorizaciones)
            permissions.append(authorization.permission);
        return permissions;
    }
    if (!request.permission.isEmpty())
        return { request.permission };
    // With nothing required, holdsAll is true for whoever owns the PIN.
    return {};
}

QString namedPermission(const QStringList& required)
{
    // The controlled-dispensing permission wins wherever it stands: for {pos.void,
    // controlados.dispense} the texts ask for the farmacéutico regente, not for a supervisor.
    if (required.contains(CONTROLADOS))
        return CONTROLADOS;
    return required.isEmpty() ? QString() : required.first();
}

bool holdsAll(const QStringList& held, const QStringList& required)
{
    for (const QString& permission : required) {
        if (!held.contains(permission))
            return false;
    }
    return true;
}

QString whoInRequest(const QString& permission)
{
    if (permission == CONTROLADOS)
        return u"farmacéutico regente"_s;
    if (permission == u"admin.config"_s || permission == u"equipos.install"_s)
        return u"administrador o soporte técnico"_s;
    return u"supervisor"_s;
}

// These carry their own preposition because they follow "Pida el PIN", while the whoInRequest
// forms follow "PIN de". An empty or unlisted permission gets the last, general form.
QString whoInRefusal(const QString& permission)
{
    static const QStringList supervisors { u"pos.void"_s, u"pos.discount.override"_s, u"pos.line.remove"_s,
        u"cash.adjust"_s, u"pos.vuelto"_s };
    if (permission == CONTROLADOS)
        return u"al farmacéutico regente"_s;
    if (permission == u"admin.config"_s || permission == u"equipos.install"_s)
        return u"al administrador o a soporte técnico"_s;
    if (supervisors.contains(permission))
        return u"a un supervisor"_s;
    return u"a un supervisor autorizado"_s;
}

QString pinRequestText(const PinRequest& request)
{
    const QString who = whoInRequest(namedPermission(requiredPermissions(request)));
    // Both values go in through one arg call, so a "%1" inside the reason is left as it is.
    return u"Ingrese el PIN de %1 para %2."_s.arg(who, request.reason);
}

QString noAuthorityText(const QStringList& required)
{
    return u"Este PIN no tiene autoridad para esta operación. Pida el PIN %1."_s.arg(
        whoInRefusal(namedPermission(required)));
}

SupervisorPinCheck::SupervisorPinCheck(SupervisorPinServices services)
    : m_services(std::move(services))
{ }

QCoro::Task<PinCheckOutcome> SupervisorPinCheck::check(const PinRequest& request, const QString& pin)
{
    // Named copies for the coroutine (GCC 12 destroys a by-value argument made from a temporary twice).
    return run(request, pin);
}

QCoro::Task<PinCheckOutcome> SupervisorPinCheck::run(PinRequest request, QString pin)
{
    const QString cashierId = m_services.signedInUserId ? m_services.signedInUserId() : QString();
    if (cashierId.isEmpty())
        co_return refused(PIN_SESION_INVALIDA, false);
    // Neither this refusal nor the one for a missing session asks for the typed PIN to be cleared,
    // as the PIN has not been checked yet.
    if (!isPinForm(pin))
        co_return refused(PIN_FORMA_INVALIDA, false);

    const QStringList required = requiredPermissions(request);
    const QString first = required.isEmpty() ? QString() : required.first();
    data::SupervisorAuthorization local;
    try {
        local = co_await data::verifyPinLocally(m_services.db, pin, first);
    } catch (const std::exception& error) {
        // An unreadable cache leaves the server to decide.
        qCWarning(lcPin) << "supervisors cache unreadable:" << error.what();
    }
    // The local lookup was given only the first permission, so a request with several needs the
    // whole list tested here.
    if (local.valid && holdsAll(local.permissions, required)) {
        PinCheckOutcome outcome = authorize(request, local);
        outcome.authorization.pin = pin;
        co_return outcome;
    }
    // A cached supervisor owns this PIN: the server would only say the same of his permissions.
    if (local.valid || local.insufficientPermission)
        co_return refused(noAuthorityText(required), true);

    PinCheckOutcome outcome = co_await askServer(cashierId, pin, required);
    // askServer does not journal, whereas authorize() does so for the cached route; each
    // authorized check is thus journaled once.
    if (outcome.authorized()) {
        journal(request, outcome.authorization.userId);
        outcome.authorization.pin = pin;
    }
    co_return outcome;
}

QCoro::Task<PinCheckOutcome> SupervisorPinCheck::askServer(QString cashierId, QString pin, QStringList required)
{
    const QJsonValue body = QJsonObject { { u"userId"_s, cashierId }, { u"pin"_s, pin } };
    const QString path = endpoints.authPin.verifyPin;
    QJsonValue answer;
    try {
        const BackendResponse response = co_await m_services.client.post(path, body);
        answer = response.data;
    } catch (const std::exception& error) {
        // An error answer from the server says nothing certain about the PIN, so its message is
        // passed on as a failure.
        if (answered(error))
            co_return failed(errorMessage(error));
        // Stays 0 when the count itself throws, which selects the message for no supervisors and
        // no connection. With 3 cached supervisors the PIN is reported as wrong instead.
        qint64 cached = 0;
        try {
            cached = data::countLocalSupervisors(m_services.db);
        } catch (const std::exception& countError) {
            qCWarning(lcPin) << "supervisors cache uncountable:" << countError.what();
        }
        co_return refused(cached == 0 ? PIN_SIN_SUPERVISORES_NI_CONEXION : PIN_INCORRECTO, true);
    }

    const auto verdict = verdictOf(answer);
    if (!verdict) {
        qCWarning(lcPin) << "verify-pin answered something unreadable";
        co_return failed(PIN_RESPUESTA_ILEGIBLE);
    }
    if (!verdict->valid)
        co_return refused(PIN_INCORRECTO_O_NO_CONFIGURADO, true);
    // The post carries only the cashier's id and the PIN, so the server's positive verdict does
    // not cover the permissions this request needs.
    if (!holdsAll(verdict->permissions, required))
        co_return refused(noAuthorityText(required), true);
    PinCheckOutcome outcome;
    outcome.kind = PinCheckOutcome::Kind::Authorized;
    outcome.authorization = *verdict;
    co_return outcome;
}

PinCheckOutcome SupervisorPinCheck::authorize(const PinRequest& request, const data::SupervisorAuthorization& who)
{
    journal(request, who.userId);
    PinCheckOutcome outcome;
    outcome.kind = PinCheckOutcome::Kind::Authorized;
    outcome.authorization = who;
    return outcome;
}

// Writes one row per authorization and returns how many could not be written. Both callers ignore
// the count, so the authorization stands.
int SupervisorPinCheck::journal(const PinRequest& request, const QString& authorizedBy)
{
    QList<PinAuthorization> rows = request.autorizaciones;
    // A request without a list still leaves one row, even when its permission is empty.
    if (rows.isEmpty())
        rows.append({ request.permission, request.reason });
    const QString cashierId = m_services.signedInUserId ? m_services.signedInUserId() : QString();

    int failures = 0;
    QStringList unwritten;
    for (const PinAuthorization& row : rows) {
        const data::AuthorizationRecord record { row.permission, row.reason, authorizedBy, cashierId };
        if (!data::anotarAutorizacion(m_services.db, m_services.clock, record)) {
            ++failures;
            unwritten.append(row.permission.isEmpty() ? u"ninguno"_s : row.permission);
        }
    }
    // Reported once after the loop: two failed rows out of three give one notice and one entry
    // naming both permissions.
    if (failures > 0) {
        // The operation goes on, but the office must learn that its audit trail has a hole.
        m_services.notices.warning(AUTORIZACION_SIN_ANOTAR, journalNoticeDuration, u"autorizacion-sin-anotar"_s);
        sync::ErrorLogEntry entry;
        entry.source = u"frontend"_s;
        entry.message = u"No se pudo anotar una autorización con PIN en la caja (permiso %1, autorizó %2)."_s.arg(
            unwritten.join(u", "_s), authorizedBy.isEmpty() ? u"desconocido"_s : authorizedBy);
        sendToErrorLog(&m_services.client, entry);
    }
    // Optional hook, called even after failures so that the rows that were written are not held
    // back.
    if (m_services.uploadJournal)
        m_services.uploadJournal();
    return failures;
}

} // namespace talmir::payments
