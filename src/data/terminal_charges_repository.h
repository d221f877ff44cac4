#pragma once

// The journal of card-terminal charges (written before the terminal is asked to charge) and of batch
// reads and closings, with what the upload of the till's journals needs.

#include "db/database.h"
#include "platform/clock.h"

#include <QJsonValue>
#include <QSet>
#include <QString>

#include <optional>

namespace talmir::data {

// A row of `terminal_charges`. Optional texts are null when absent.
struct TerminalChargeRow
{
    QString id {};
    QString clientUuid {};
    QString provisionalNumber {};
    QString provider {};
    QString methodCode {};
    QString cardType {};
    double amountBs = 0;
    QString status {};
    QString outcome {};
    QString reference {};
    QString authCode {};
    QString batch {};
    QString cardLast4 {};
    QString cardBrand {};
    QString cardBank {};
    QString acquirerBank {};
    QString txType {};
    QString message {};
    QString voucher {};
    QString rawJson {};
    bool awaitingReturn = false;
    QString receivableRef {};
    QString createdAt {};
    QString updatedAt {};
    qint64 syncRev = 1;
    std::optional<qint64> syncedRev {};
    QString syncError {};
    QString syncErrorAt {};
    bool batchClosed = false; // only filled by listSaleTerminalCharges
    QString acquirer {}; // the network it was taken on; null for charges made before it was kept
    QString voidState {}; // empty, or a void sent without a known answer (void_state)
    QString voidStartedAt {};
};

// A void journalled before the terminal is asked, until its answer is known.
namespace void_state {
inline const QString inFlight = QStringLiteral("in_flight");
inline const QString inFlightForReturn = QStringLiteral("in_flight_return"); // the money goes back for a return
} // namespace void_state

struct NewTerminalCharge
{
    QString id {};
    QString clientUuid {};
    QString provisionalNumber {};
    QString provider {};
    QString methodCode {};
    QString cardType {};
    double amountBs = 0;
    QString acquirer {}; // "platco" or "consorcio": the network whose batch it goes into
};

struct TerminalChargeResolution
{
    QString id {};
    QString status {};
    QString outcome {};
    QString reference {};
    QString authCode {};
    QString batch {};
    QString cardLast4 {};
    QString cardBrand {};
    QString cardBank {};
    QString acquirerBank {};
    QString txType {};
    QString message {};
    QString voucher {};
    QJsonValue raw {}; // the terminal's whole answer; undefined or null stores NULL
};

// The charge is journalled "in_flight" before the terminal is asked: after a power cut it is still here.
void beginTerminalCharge(db::Database& db, const Clock& clock, const NewTerminalCharge& charge);
void resolveTerminalCharge(db::Database& db, const Clock& clock, const TerminalChargeResolution& resolution);
void settleTerminalCharges(
    db::Database& db, const Clock& clock, const QStringList& chargeIds, const QString& saleClientUuid);
void settleChargeForReceivable(
    db::Database& db, const Clock& clock, const QString& chargeId, const QString& receivableRef);
void markTerminalChargeNotCharged(
    db::Database& db, const Clock& clock, const QString& chargeId, const QString& message);
void markTerminalChargeAccounted(db::Database& db, const Clock& clock, const QString& chargeId, const QString& message);
// A charge sent without an answer that the terminal's voucher shows charged, under its operation number: it is
// "approved", charged and not yet backed by a sale. False when the charge is no longer waiting for an answer.
bool markTerminalChargeCharged(
    db::Database& db, const Clock& clock, const QString& chargeId, const QString& reference, const QString& message);
// The charge voided on the terminal; a void in flight is settled with it.
void markTerminalChargeVoided(
    db::Database& db, const Clock& clock, const QString& chargeId, bool awaitingReturn = false);
// Journals a void before the terminal is asked. False, and nothing written, when the charge is not in the
// journal, is voided already, or has a void in flight.
bool beginTerminalChargeVoid(db::Database& db, const Clock& clock, const QString& chargeId, bool awaitingReturn);
// A void that certainly did not go through (the terminal said no, or its voucher shows nothing was voided):
// the charge is as it was before, and no longer marked as going back for a return.
void clearTerminalChargeVoid(db::Database& db, const Clock& clock, const QString& chargeId);
void settleVoidedForReturn(db::Database& db, const Clock& clock, const QStringList& chargeIds);
// Charges voided for a return that is not registered yet.
QList<TerminalChargeRow> listChargesAwaitingReturn(db::Database& db);
// Charges sent without an answer ("in_flight"), charged without a sale ("approved"), and charges whose void
// was sent without a known answer.
QList<TerminalChargeRow> listUnresolvedTerminalCharges(db::Database& db);

// The sale's charges (by client UUID or provisional number), each with `batchClosed`; oldest first.
QList<TerminalChargeRow> listSaleTerminalCharges(
    db::Database& db, const QString& clientUuid, const QString& provisionalNumber);
QList<TerminalChargeRow> listRecentTerminalCharges(db::Database& db, int count = 3);
std::optional<TerminalChargeRow> findTerminalCharge(db::Database& db, const QString& chargeId);

struct ChargesSum
{
    qint64 count = 0;
    double totalBs = 0;
};
// Charges "approved" or "settled".
ChargesSum sumSettledChargesBs(db::Database& db);

// Those of the given charges whose batch has a successful close of the same provider.
QSet<QString> listClosedBatchChargeIds(db::Database& db, const QStringList& chargeIds);

// Charges changed since their last upload that pass the rejection filter, oldest first.
QList<TerminalChargeRow> cobrosPorSubir(
    db::Database& db, const Clock& clock, int limit = 200, bool retryRejected = false);

// Each charge marked uploaded at the revision that was sent (a change made meanwhile keeps it unsent).
void marcarCobrosSubidos(db::Database& db, const QList<TerminalChargeRow>& sent);

// A row of `terminal_batches`.
struct TerminalBatchRow
{
    QString id {};
    QString kind {};
    QString provider {};
    QString acquirer {};
    QString methodCode {};
    bool ok = false;
    QString outcome {};
    QString message {};
    QString terminal {};
    QString batch {};
    std::optional<double> creditBs {};
    std::optional<double> debitBs {};
    std::optional<double> totalBs {};
    std::optional<qint64> creditCount {};
    std::optional<qint64> debitCount {};
    QString verifierCode {};
    std::optional<double> systemTotalBs {};
    std::optional<qint64> systemCount {};
    QString voucher {};
    QString rawJson {};
    QString createdAt {};
    QString syncedAt {};
    QString syncError {};
    QString syncErrorAt {};
};

struct TerminalBatchRecord
{
    QString id {};
    QString kind {};
    QString provider {};
    QString acquirer {};
    QString methodCode {};
    bool ok = false;
    QString outcome {};
    QString message {};
    QString terminal {};
    QString batch {};
    std::optional<double> creditBs {};
    std::optional<double> debitBs {};
    std::optional<double> totalBs {};
    std::optional<qint64> creditCount {};
    std::optional<qint64> debitCount {};
    QString verifierCode {};
    std::optional<double> systemTotalBs {};
    std::optional<qint64> systemCount {};
    QString voucher {};
    QJsonValue raw {};
};

void recordTerminalBatch(db::Database& db, const Clock& clock, const TerminalBatchRecord& batch);

// A batch close copied by hand from a wireless terminal.
struct TranscribedClose
{
    QString id {};
    QString metodo {};
    QString lote {};
    double creditoBs = 0;
    double debitoBs = 0;
    QString cajeroId {};
    std::optional<qint64> cantidad {};
    bool subido = false;
};
void anotarCierreTranscrito(db::Database& db, const Clock& clock, const TranscribedClose& close);

struct LatestTranscribedClose
{
    QString punto {};
    QString at {};
};
QList<LatestTranscribedClose> ultimosCierresTranscritos(db::Database& db);

struct OpenBatchGroup
{
    QString provider {};
    QString batch {};
    QString methodCodes {};
    qint64 count = 0;
    double totalBs = 0;
    double creditBs = 0;
    qint64 creditCount = 0;
    double debitBs = 0;
    qint64 debitCount = 0;
    QString acquirer {}; // the network; empty for charges that do not say
};

// Charged batches not closed yet, one group per provider, network and batch number, by provider, network
// then batch. Batch numbers compare as numbers ("0015" is 15); a close of one network leaves the other
// network's batch of the same number open. Charges that do not say their network are closed by a close
// of either network, as before the network was kept. A batch is closed only by an accepted close of its own
// provider: one provider's close of its batch 12 leaves another provider's batch 12 open. (A transcribed
// close, provider "manual", never closes a pinpad batch.)
QList<OpenBatchGroup> listOpenBatchGroups(db::Database& db);

// The batch number as the journal compares it: digits without their leading zeros, anything else as
// written (trimmed).
QString batchKey(const QString& batch);

QList<TerminalBatchRow> listRecentTerminalBatches(db::Database& db, int count = 20);
QList<TerminalBatchRow> lotesPorSubir(
    db::Database& db, const Clock& clock, int limit = 200, bool retryRejected = false);
void marcarLotesSubidos(db::Database& db, const Clock& clock, const QStringList& ids);

} // namespace talmir::data
