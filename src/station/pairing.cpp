/*
 * Pairs this till with a tenant's server by means of a code, and wraps the calls a terminal makes
 * about itself. Redeeming runs in two stages: redeem asks the local database whether the tenant
 * may change and sets the cached subdomain, then completePairing sends the code, prepares the
 * database and stores the result. An exception in the second stage puts the cached subdomain back
 * before it reaches the caller. Up to the saving of the pairing record a failure can stop the
 * pairing; after the key is cached, failed local writes are only logged.
 */
#include "station/pairing.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/json_fields.h"
#include "data/numbering_repository.h"
#include "data/settings_repository.h"
#include "data/sync_marks_repository.h"
#include "db/database.h"
#include "platform/clock.h"
#include "sync/tenant_guard.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

Q_LOGGING_CATEGORY(lcPairing, "talmir.core.pairing")

} // namespace

const QString PairingService::localCheckFailedMessage
    = u"No se pudo revisar la base de datos de esta caja antes de emparejarla. Cierre el POS, vuelva a abrirlo e "
      u"intente de nuevo."_s;
const QString PairingService::incompleteAnswerMessage
    = u"La respuesta del servidor no trae los datos de la estación. Intente de nuevo con un código nuevo."_s;
const QString PairingService::storeFailedMessage
    = u"No se pudo guardar el emparejamiento en este equipo. Intente de nuevo."_s;

bool isPairingCode(const QString& code)
{
    // The whole text: the pattern's "$" alone would also take a code followed by a line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(PAIRING_CODE_PATTERN));
    return pattern.match(code).hasMatch();
}

PairingAnswer PairingAnswer::fromJson(const QJsonObject& answer)
{
    // The values are matched by position, and the first four share a type, so a swapped pair would
    // still compile.
    return PairingAnswer {
        stringField(answer, u"apiKey"_s),
        stringField(answer, u"terminalId"_s),
        stringField(answer, u"branchId"_s),
        stringField(answer, u"terminalCode"_s),
        answer.value(u"series"_s),
    };
}

MyTerminal MyTerminal::fromJson(const QJsonObject& answer)
{
    // Flags that are missing or not booleans read as false. The fields kept as raw JSON values
    // preserve the difference between absent and null, and the whole answer stays available in
    // record.
    MyTerminal terminal;
    terminal.id = stringField(answer, u"id"_s);
    terminal.code = stringField(answer, u"code"_s);
    terminal.name = stringField(answer, u"name"_s);
    terminal.branchId = stringField(answer, u"branchId"_s);
    terminal.isActive = answer.value(u"isActive"_s).toBool(false);
    terminal.series = answer.value(u"series"_s);
    terminal.igtfFiscalMedium = answer.value(u"igtfFiscalMedium"_s);
    terminal.fiscalPrinterSerial = answer.value(u"fiscalPrinterSerial"_s);
    terminal.fiscalPairingArmedAt = answer.value(u"fiscalPairingArmedAt"_s);
    terminal.fiscalIgtfEnabled = answer.value(u"fiscalIgtfEnabled"_s).toBool(false);
    if (answer.value(u"sucursal"_s).isObject())
        terminal.sucursal = answer.value(u"sucursal"_s).toObject();
    terminal.record = answer;
    return terminal;
}

// An empty maker is replaced by random UUIDs without braces; passing one makes the idempotency
// keys predictable, for instance in a test.
PairingService::PairingService(
    BackendClient& client, PairingStore& store, db::Database& db, const Clock& clock, UuidMaker newUuid)
    : m_client(client)
    , m_store(store)
    , m_db(db)
    , m_clock(clock)
    , m_newUuid(newUuid ? std::move(newUuid) : [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); })
{ }

// Repeating the last attempt yields the same key, so the server can recognise a retry whose first
// answer was lost. Only one attempt is remembered: code A, then B, then A again gets three
// different keys. The line break keeps tenant and code apart, so "ab" with "c" differs from "a"
// with "bc".
QString PairingService::idempotencyKeyFor(const QString& code, const QString& tenant)
{
    const auto attempt = tenant + u'\n' + code;
    if (attempt != m_lastAttempt || m_lastKey.isEmpty()) {
        m_lastAttempt = attempt;
        m_lastKey = m_newUuid();
    }
    return m_lastKey;
}

QCoro::Task<PairingAnswer> PairingService::redeemPairingCode(const QString& code, const QString& subdomain)
{
    // This is no coroutine itself: it hands copies to redeem, which owns them by value, so the
    // caller's strings need not outlive the call.
    QString ownCode = code;
    QString ownSubdomain = subdomain;
    return redeem(ownCode, ownSubdomain);
}

QCoro::Task<PairingAnswer> PairingService::redeem(QString code, QString subdomain)
{
    const QString tenant = subdomain.trimmed().toLower();
    std::optional<PairingRecord> previous;
    try {
        // A pairing record that cannot be read counts as no earlier pairing, and so as no previous
        // tenant.
        previous = m_store.getTerminalPairing();
    } catch (...) {
        previous.reset();
    }
    std::optional<QString> previousTenant;
    if (previous && !previous->tenantSubdomain.isEmpty())
        previousTenant = previous->tenantSubdomain;

    // What the database alone can refuse is refused before the one-time code is spent. A database
    // that cannot answer may hold another tenant's unsent work: the pairing stops.
    sync::TenantDecision decision;
    try {
        decision = sync::decidirCambioDeTenant(m_db, sync::TenantChange { tenant, previousTenant, {} });
    } catch (const std::exception& error) {
        qCWarning(lcPairing) << "tenant check failed before pairing:" << error.what();
        throw ChainedError(localCheckFailedMessage, std::current_exception());
    }
    if (decision.refusal)
        throw sync::NoSePuedeCambiarDeTenant(*decision.refusal);

    // Set before the request goes out and kept on success. The previous value, possibly none,
    // returns only through the failure path below.
    m_store.setCachedTenantSubdomain(tenant);
    std::exception_ptr failure;
    try {
        co_return co_await completePairing(code, tenant, previousTenant, decision.changesTenant);
    } catch (...) {
        failure = std::current_exception();
    }
    m_store.setCachedTenantSubdomain(previousTenant);
    std::rethrow_exception(failure);
}

QCoro::Task<PairingAnswer> PairingService::completePairing(
    QString code, QString tenant, std::optional<QString> previousTenant, bool changesTenant)
{
    // Built before the await: GCC 12 cannot braced-initialise with literals inside a co_await.
    const QString sentCode = code.trimmed().toUpper();
    const QJsonObject body { { u"code"_s, sentCode } };
    RequestOptions options;
    options.headers = { { "Idempotency-Key", idempotencyKeyFor(sentCode, tenant).toUtf8() } };
    const auto response = co_await m_client.post(endpoints.terminals.pair, body, options);
    const auto answer = PairingAnswer::fromJson(response.data.toObject());
    // An answer that is not a JSON object becomes an empty one and is refused here too. The
    // terminal code and the series are not required.
    if (answer.apiKey.isEmpty() || answer.terminalId.isEmpty() || answer.branchId.isEmpty())
        throw ChainedError(incompleteAnswerMessage);

    // Unsent work of another terminal of this database.
    std::optional<QString> otherTerminalWork;
    try {
        // Can only run now, because the terminal's id comes with the answer. A reason found stops
        // the pairing; a check that throws is logged and does not.
        otherTerminalWork = data::motivoParaNoEmparejar(m_db, answer.terminalId);
    } catch (const std::exception& error) {
        qCWarning(lcPairing) << "pending-work check failed:" << error.what();
    }
    if (otherTerminalWork)
        throw ChainedError(*otherTerminalWork);

    // The wipe for a new tenant and the tenant itself land together or not at all. When the tenant
    // changes and this fails, the old tenant's data stays and the pairing stops.
    try {
        sync::prepararLaBaseParaElTenant(m_db, m_clock, sync::TenantChange { tenant, previousTenant, {} });
    } catch (const sync::NoSePuedeCambiarDeTenant&) {
        // A refusal keeps its own reason and stops the pairing even when the tenant stays the
        // same; other errors do so only when it changes.
        throw;
    } catch (const std::exception& error) {
        qCWarning(lcPairing) << "tenant guard failed:" << error.what();
        if (changesTenant)
            throw ChainedError(localCheckFailedMessage, std::current_exception());
    }

    PairingRecord record;
    record.apiKey = answer.apiKey;
    record.terminalId = answer.terminalId;
    record.branchId = answer.branchId;
    record.terminalCode = answer.terminalCode;
    record.pairedAt = m_clock.now().toUTC().toString(Qt::ISODateWithMs);
    record.tenantSubdomain = tenant;
    try {
        // The record is stored before the key is cached, so a failed save leaves the cached key as
        // it was.
        m_store.setTerminalPairing(record);
    } catch (const std::exception& error) {
        qCWarning(lcPairing) << "pairing record not saved:" << error.what();
        throw ChainedError(storeFailedMessage, std::current_exception());
    }
    m_store.setCachedApiKey(answer.apiKey);

    // The pairing is stored by now, so this setting and the series below may each fail without
    // failing it or holding back the other.
    try {
        data::setLocalSetting(m_db, m_clock, data::CLAVE_CAJA_EMPAREJADA, answer.terminalId);
    } catch (const std::exception& error) {
        qCWarning(lcPairing) << "paired terminal setting not saved:" << error.what();
    }
    try {
        data::guardarSerieDeLaCaja(m_db, answer.terminalId, answer.series);
    } catch (const std::exception& error) {
        qCWarning(lcPairing) << "series not saved:" << error.what();
    }
    co_return answer;
}

QCoro::Task<MyTerminal> PairingService::fetchMyTerminal()
{
    const auto response = co_await m_client.get(endpoints.terminals.me);
    co_return MyTerminal::fromJson(response.data.toObject());
}

// Path and body are taken by value so that they live in the coroutine while the request is
// pending; its callers are plain functions whose locals end at their return.
QCoro::Task<QJsonValue> PairingService::postForAnswer(QString path, QJsonObject body)
{
    const auto response = co_await m_client.post(path, body);
    co_return response.data;
}

QCoro::Task<QJsonValue> PairingService::setFiscalIgtf(bool enabled)
{
    QString path = endpoints.terminals.fiscalIgtf;
    QJsonObject body { { u"enabled"_s, enabled } };
    return postForAnswer(path, body);
}

QCoro::Task<> PairingService::reportarEquipo(const QJsonObject& report)
{
    QString path = endpoints.terminals.equipo;
    // The report is copied for the same reason: the caller's object may be gone before the request
    // ends.
    QJsonObject body = report;
    return postIgnoringAnswer(path, body);
}

QCoro::Task<> PairingService::postIgnoringAnswer(QString path, QJsonObject body)
{
    co_await m_client.post(path, body);
}

QCoro::Task<QJsonValue> PairingService::fetchLastProvisional()
{
    const auto response = co_await m_client.get(endpoints.terminals.lastProvisional);
    co_return response.data;
}

QCoro::Task<QJsonValue> PairingService::bindFiscalPrinter(const QString& serial)
{
    QString path = endpoints.terminals.bindFiscalPrinter;
    QJsonObject body { { u"serial"_s, serial } };
    return postForAnswer(path, body);
}

} // namespace talmir
