#pragma once

// The record of every Z closing: the body kept in the local queue before it is posted, the marker
// written before the printer is told to close the day, and the recovery that asks the printer, after a
// closing whose answer never came, whether the Z came out.

#include "fiscal/fiscal_reports.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir {
class BackendClient;
class Clock;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::fiscal {

// The sync mark written while a closing runs.
inline const QString MARCA_Z_EN_CURSO = QStringLiteral("z-en-curso");

// A closing in progress, as its marker keeps it.
struct ZInProgress
{
    QString at; // ISO-8601 start of the closing
    QString machineSerial;
    qint64 zAnterior = 0; // the printer's last Z before the closing
};

// The station a Z is recorded for.
struct FiscalZStation
{
    QString branchId;
    QString terminalId;
    std::optional<QString> closedAt; // ISO-8601; none: now
};

struct FiscalZUploadResult
{
    bool synced = false;
    std::optional<QString> rechazo; // only when the server refused the body
};

enum class ZRecovery {
    Nada, // no closing in progress and nothing new in the printer
    Desconocido, // a closing was in progress and the printer cannot be read
    Recuperado, // the printer holds a Z this station had not recorded; it is now recorded
    NoSalio, // a closing was in progress and the printer shows no new Z
};

// "nada", "desconocido", "recuperado", "no-salio".
QString zRecoveryName(ZRecovery estado);

struct ZRecoveryOutcome
{
    ZRecovery estado = ZRecovery::Nada;
    std::optional<FiscalReportFigures> report; // "recuperado"
    FiscalZUploadResult upload; // "recuperado"
    bool printerRead = false; // the printer answered with its last Z
};

// What the till knows of the Z closings of one machine, for the shift opening's daily check.
struct ZClosingState
{
    // A closing whose outcome is not known yet: the Z dialog asks the printer when it opens.
    std::optional<ZInProgress> enCurso;
    // The last Z recorded here for the machine (its number as the printer gave it), and when it closed.
    QString lastZNumber; // empty when none
    QString lastZClosedAt;
};

// The body posted to the server and kept in the queue, from a Z report.
QJsonObject buildFiscalZBody(const FiscalReportFigures& report, const FiscalZStation& station, const Clock& clock);

// Whether a report read brought the printer's figures: a read the printer did not answer (nothing, or no
// report block, came after the report command) is not a report of any closing.
bool reportCameFromPrinter(const FiscalReportFigures& report);

// The last Z number a report names, 0 when it is not a whole number.
qint64 zNumberOf(const FiscalReportFigures& report);

// The marker of a closing in progress. Writing throws on a database failure; clearing ignores its own; an
// empty, missing or unreadable value (or one that cannot be read) is no closing in progress.
void markZInProgress(db::Database& db, const Clock& clock, const QString& machineSerial, qint64 zAnterior);
void clearZInProgress(db::Database& db, const Clock& clock);
std::optional<ZInProgress> readZInProgress(db::Database& db);

// What the till knows of the machine's Z closings; what cannot be read counts as unknown.
ZClosingState zClosingState(db::Database& db, const QString& machineSerial);

struct FiscalZContext
{
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    FiscalReports& reports;
};

class FiscalZ
{
public:
    explicit FiscalZ(FiscalZContext context);

    // Queues the Z (once per machine and number), then posts it. A server failure is an answer, never
    // thrown; a local database failure is.
    QCoro::Task<FiscalZUploadResult> uploadFiscalZ(FiscalReportFigures report, FiscalZStation station);

    void markZInProgress(const QString& machineSerial, qint64 zAnterior);
    void clearZInProgress();
    std::optional<ZInProgress> readZInProgress();

    // Asks the printer for its last Z and records it when this station had not: after a closing whose
    // answer was lost, or a Z taken before the station kept records. A local database failure is thrown
    // (the marker stays).
    QCoro::Task<ZRecoveryOutcome> recoverUncertainZ(QString port, FiscalZStation station);

private:
    FiscalZContext m_context;
};

} // namespace talmir::fiscal
