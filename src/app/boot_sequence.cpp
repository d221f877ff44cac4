/*
 * Checks the local database and takes the till from start to a known pairing status. The boot runs
 * as one coroutine: local settings first, then the key, then the server's answer about the
 * terminal, and last the work that needs that answer. Optional steps go through a wrapper that
 * logs their failures, and the two server calls have handlers of their own, so a failed call does
 * not end the boot. The liveness watch guards the members after each wait.
 */
#include "app/boot_sequence.h"

#include "core/pairing_store.h"
#include "data/numbering_repository.h"
#include "db/database.h"
#include "db/migrations.h"
#include "platform/local_storage.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir {

Q_LOGGING_CATEGORY(lcBoot, "talmir.boot")

namespace {

// Leaves out SQLite's internal tables, such as sqlite_sequence.
constexpr auto kListTables
    = "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name";

// Runs one best-effort step; its failure is only logged.
void bestEffort(const char* step, const std::function<void()>& work)
{
    // A hook that was not set is skipped without a log line.
    if (!work)
        return;
    try {
        work();
    } catch (const std::exception& error) {
        qCInfo(lcBoot) << step << "failed:" << error.what();
    } catch (...) {
        qCInfo(lcBoot) << step << "failed";
    }
}

} // namespace

const QStringList& sessionKeys()
{
    static const QStringList keys { u"pos-jwt-access-token"_s, u"pos-jwt-refresh-token"_s, u"pos-jwt-expires-at"_s,
        u"pos-jwt-user-cache"_s, u"pos-session-expired-reason"_s };
    return keys;
}

void clearSessionKeys(LocalStorage& storage)
{
    for (const auto& key : sessionKeys()) {
        // Caught per key, so that one failed removal does not keep the remaining keys in the
        // storage.
        try {
            storage.removeItem(key);
        } catch (const std::exception& error) {
            qCWarning(lcBoot) << "session key not removed:" << key << error.what();
        }
    }
}

LocalDbCheck checkLocalDatabase(db::Database& db)
{
    LocalDbCheck check;
    try {
        for (const auto& row : db.select(QString::fromLatin1(kListTables)))
            check.tables << row.value(u"name"_s).toString();
        check.ok = true;
        qCInfo(lcBoot).noquote() << "[local-db] OK · tablas:" << check.tables.join(u", "_s);
        return check;
    } catch (const db::MigrationError& error) {
        check.message = QString::fromUtf8(error.what());
        check.details = error.runnerText;
    } catch (const std::exception& error) {
        check.message = u"No se pudo abrir la base de datos de esta caja (pos.db). Suele estar ocupada un "
                        u"momento: pulse «Reintentar». Si se repite, llame a soporte técnico."_s;
        check.details = QString::fromUtf8(error.what());
    }
    qCWarning(lcBoot).noquote() << "[local-db] FAIL al abrir SQLite local:" << check.message << check.details;
    return check;
}

BootSequence::BootSequence(BootContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{ }

BootSequence::~BootSequence()
{
    m_liveness.end();
}

void BootSequence::start()
{
    if (m_started)
        return;
    m_started = true;
    run(this, m_liveness.watch());
}

void BootSequence::setStatus(PairingStatus status)
{
    // Only a real change is announced, so setting the same status twice emits once.
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged(status);
}

void BootSequence::finish()
{
    m_finished = true;
    emit finished();
}

QCoro::Task<> BootSequence::run(BootSequence* self, Liveness::Watch watch)
{
    // This refers to a member of the object, so after a wait it may be used only while the watch
    // has not ended.
    auto& context = self->m_context;
    // Must come before the key check below, which reads only the cached key.
    bestEffort("hydrateApiKeyCache", [&] { context.pairing.hydrateApiKeyCache(); });
    bestEffort("loadTaxRates", context.hooks.loadTaxRates);
    bestEffort("loadSellByWeight", context.hooks.loadSellByWeight);

    if (!context.pairing.getCachedApiKey()) {
        // The keys go before the status changes, so a listener that reacts to "unpaired" no longer
        // meets the old session.
        clearSessionKeys(context.storage);
        self->setStatus(PairingStatus::Unpaired);
        self->finish();
        co_return;
    }

    emit self->keyFound();
    // A listener may have destroyed the object during the signal.
    if (watch.ended())
        co_return;
    std::optional<MyTerminal> terminal;
    try {
        // A failure leaves the terminal empty and the boot goes on as paired, because the stored
        // key alone decides that.
        terminal = co_await context.terminals.fetchMyTerminal();
    } catch (const std::exception& error) {
        if (!watch.ended())
            qCInfo(lcBoot) << "terminal not fetched, the till goes on offline:" << error.what();
    }
    if (watch.ended())
        co_return;
    // Stored before the status is announced, so listeners can read the terminal at once.
    self->m_terminal = terminal;
    self->setStatus(PairingStatus::Paired);
    // Without the server's answer there is no uploads hook, no counter and no background pull in
    // this boot.
    if (!terminal) {
        self->finish();
        co_return;
    }

    bestEffort("subirLoPendienteDeLaCaja", context.hooks.startTillUploads);
    // Tested here because the lambda around the hook is never empty itself, so the wrapper's own
    // test would not notice a missing hook.
    if (context.hooks.setIgtfFiscalMedium)
        bestEffort("setIgtfFiscalMedium", [&] { context.hooks.setIgtfFiscalMedium(terminal->igtfFiscalMedium); });

    // The series and the counter go together: the first failure ends the block.
    QString terminalId = terminal->id;
    try {
        // An answer without an id falls back on the stored pairing; with no record either, the id
        // stays empty. The background pull below uses the same id.
        if (terminalId.isEmpty()) {
            if (const auto record = context.pairing.getTerminalPairing())
                terminalId = record->terminalId;
        }
        // Saved before the server is asked for the counter, so the series is kept even if that
        // request fails.
        data::guardarSerieDeLaCaja(context.db, terminalId, terminal->series);
        const QJsonValue answer = co_await context.terminals.fetchLastProvisional();
        // An answer that is not an object turns into an empty one, and the counter step then
        // receives an undefined value.
        if (!watch.ended())
            data::seedProvisionalCounter(context.db, terminalId, answer.toObject().value(u"lastNumber"_s));
    } catch (const std::exception& error) {
        if (!watch.ended())
            qCInfo(lcBoot) << "provisional counter not raised:" << error.what();
    }
    if (watch.ended())
        co_return;

    if (context.hooks.startBackgroundPull) {
        const QString branchId = terminal->branchId;
        bestEffort("runBootstrap", [&] { context.hooks.startBackgroundPull(branchId, terminalId); });
    }
    self->finish();
}

} // namespace talmir
