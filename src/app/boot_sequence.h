#pragma once

#include "core/liveness.h"
#include "station/pairing.h"

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace talmir {

class LocalStorage;
class PairingStore;
namespace db {
class Database;
}

enum class PairingStatus {
    Loading,
    Unpaired,
    Paired,
};

// The five session keys an unpaired till drops, so that a session of an earlier pairing never comes back.
const QStringList& sessionKeys();
// Storage failures are ignored.
void clearSessionKeys(LocalStorage& storage);

// The first statement of the local database: it opens the file and applies the pending migrations.
struct LocalDbCheck
{
    bool ok = false;
    QStringList tables;
    // What the till's user reads (Spanish), and the details for the log.
    QString message;
    QString details;
};

// Lists the tables and writes "[local-db] OK · tablas: ..." or "[local-db] FAIL al abrir SQLite local: ..."
// to the log. A migration that cannot be applied gives its own Spanish text.
LocalDbCheck checkLocalDatabase(db::Database& db);

// What the paired boot sets going besides the pairing itself. Each may be empty; none may throw
// through (a failure of any of them is the boot's to ignore, and they are wrapped accordingly).
struct BootHooks
{
    std::function<void()> loadTaxRates;
    std::function<void()> loadSellByWeight;
    // The till's own uploads, started and not awaited.
    std::function<void()> startTillUploads;
    // The terminal's IGTF fiscal medium, into the fiscal-printer settings.
    std::function<void(const QJsonValue& medium)> setIgtfFiscalMedium;
    // A background pull of the reference data (not forced), started and not awaited.
    std::function<void(const QString& branchId, const QString& terminalId)> startBackgroundPull;
};

struct BootContext
{
    PairingStore& pairing;
    LocalStorage& storage;
    PairingService& terminals;
    db::Database& db;
    BootHooks hooks;
};

// Restores the till's pairing when the front end starts: the key and tenant into memory, the tax and
// weight settings, then either "unpaired" (no key: the session keys go too) or "paired" once the
// server has said what it knows of this terminal, or failed to say it (the till works offline with
// what it has). A paired till then raises its provisional counter to the server's and starts a
// background pull. Every failure of these steps is swallowed: the till always reaches a screen.
//
//     auto* boot = new BootSequence(context, root);
//     connect(boot, &BootSequence::statusChanged, root, &AppRoot::onPairingStatus);
//     boot->start();
class BootSequence : public QObject
{
    Q_OBJECT

public:
    explicit BootSequence(BootContext context, QObject* parent = nullptr);
    ~BootSequence() override;

    PairingStatus status() const { return m_status; }
    // The terminal as the server answered at this boot; none when it could not be asked.
    const std::optional<MyTerminal>& terminal() const { return m_terminal; }
    bool isFinished() const { return m_finished; }

    // Runs the steps once (later calls do nothing). Nothing is written after the object is gone.
    void start();

signals:
    void statusChanged(talmir::PairingStatus status);
    // The till holds a key: what waits on the pairing alone (the session) may start while the server is
    // asked about the terminal.
    void keyFound();
    // Every step is over, the background work only started.
    void finished();

private:
    static QCoro::Task<> run(BootSequence* self, Liveness::Watch watch);
    void setStatus(PairingStatus status);
    void finish();

    BootContext m_context;
    PairingStatus m_status = PairingStatus::Loading;
    std::optional<MyTerminal> m_terminal;
    bool m_started = false;
    bool m_finished = false;
    Liveness m_liveness;
};

} // namespace talmir

Q_DECLARE_METATYPE(talmir::PairingStatus)
