/*
 * Records Z closings locally and on the server, and settles the ones whose outcome was lost. A
 * report becomes a JSON body that enters the local queue before it is posted, so a failed post
 * still leaves a row to send later. The marker holds the machine and its previous Z number while a
 * closing is in doubt. Recovery compares the printer's last Z with that marker and with the last Z
 * recorded here, and sends a new one down the same upload path. The work runs in free coroutines
 * that FiscalZ only starts.
 */
#include "fiscal/fiscal_z.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "data/fiscal_journals_repository.h"
#include "data/sync_marks_repository.h"
#include "data/till_values.h"
#include "db/database.h"
#include "platform/clock.h"

#include <QLoggingCategory>

#include <cmath>
#include <exception>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcFiscalZ, "talmir.fiscal.z")

namespace {

// Zero stands for "no usable number": " 0042 " gives 42, while "12.5", "-3" and "abc" give 0. The
// limit of 9.0e15 lies below 2^53, so each accepted value is exact as a double and fits the cast.
qint64 wholeOf(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0 || value > 9.0e15 || std::floor(value) != value)
        return 0;
    return static_cast<qint64>(value);
}

// Identifies the queued row when it is marked as synced. Only the number is trimmed, and its
// leading zeros stay: serial "A1" with " 0042 " gives "A1:0042".
QString queueIdOf(const QJsonObject& body)
{
    return body.value(u"machineSerial"_s).toString() + u':' + body.value(u"zNumber"_s).toString().trimmed();
}

// An empty text leaves its key out of the body, so the receiver sees an absent value and not a
// blank one.
void insertText(QJsonObject& body, const QString& key, const QString& text)
{
    if (!text.isEmpty())
        body.insert(key, text);
}

} // namespace

QString zRecoveryName(ZRecovery estado)
{
    switch (estado) {
    case ZRecovery::Nada:
        return u"nada"_s;
    case ZRecovery::Desconocido:
        return u"desconocido"_s;
    case ZRecovery::Recuperado:
        return u"recuperado"_s;
    case ZRecovery::NoSalio:
        return u"no-salio"_s;
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new state lacks its name.
    return {};
}

QJsonObject buildFiscalZBody(const FiscalReportFigures& r, const FiscalZStation& station, const Clock& clock)
{
    QJsonObject body;
    body.insert(u"machineSerial"_s, r.machineSerial);
    body.insert(u"zNumber"_s, r.lastZNumber);
    body.insert(u"terminalId"_s, station.terminalId);
    body.insert(u"branchId"_s, station.branchId);
    insertText(body, u"printerDatetime"_s, r.printerDateTime);
    insertText(body, u"zReportDate"_s, r.zReportDate);
    // Recovery supplies the time at which the closing began; otherwise the current time is used.
    body.insert(u"closedAt"_s, station.closedAt ? *station.closedAt : Clock::isoText(clock.now()));
    // This key carries the net exempt amount, and the IGTF pair below is net as well, while the
    // rate pairs carry sales alone.
    body.insert(u"exemptSales"_s, r.exemptNet);
    body.insert(u"generalRate1Sale"_s, r.generalRate1Sale);
    body.insert(u"generalRate1Tax"_s, r.generalRate1Tax);
    body.insert(u"reducedRate2Sale"_s, r.reducedRate2Sale);
    body.insert(u"reducedRate2Tax"_s, r.reducedRate2Tax);
    body.insert(u"additionalRate3Sale"_s, r.additionalRate3Sale);
    body.insert(u"additionalRate3Tax"_s, r.additionalRate3Tax);
    body.insert(u"igtfBase"_s, r.igtfBaseNet);
    body.insert(u"igtfValue"_s, r.igtfValueNet);
    body.insert(u"totalDevolution"_s, r.totalDevolution);
    body.insert(u"totalTax"_s, r.totalTax);
    body.insert(u"totalSalesGross"_s, r.totalSalesGross);
    body.insert(u"totalSalesNet"_s, r.totalSalesNet);
    insertText(body, u"lastInvoiceNumber"_s, r.lastInvoiceNumber);
    insertText(body, u"lastCreditNoteNumber"_s, r.lastCreditNoteNumber);
    insertText(body, u"lastDebitNoteNumber"_s, r.lastDebitNoteNumber);
    body.insert(u"rawJson"_s, r.raw);
    return body;
}

// One whole space-separated token has to be "02": "06 02 53" passes, while "06" alone or a missing
// `raw_frame` does not. This relies on `raw` still holding the reply as received.
bool reportCameFromPrinter(const FiscalReportFigures& report)
{
    // The bytes received after the report command, in hexadecimal; a report starts its block with STX.
    const QJsonValue frame = report.raw.value(u"raw_frame"_s);
    return frame.isString() && frame.toString().split(u' ', Qt::SkipEmptyParts).contains(u"02"_s);
}

qint64 zNumberOf(const FiscalReportFigures& report)
{
    return wholeOf(report.lastZNumber);
}

FiscalZ::FiscalZ(FiscalZContext context)
    : m_context(context)
{ }

namespace {

// The work of a Z runs on its own copy of the context (references to the till's services), so it may end
// after the object that started it is gone.
QCoro::Task<FiscalZUploadResult> uploadZ(FiscalZContext context, FiscalReportFigures report, FiscalZStation station)
{
    const QJsonObject body = buildFiscalZBody(report, station, context.clock);
    // Queued before the post, so a lost connection or a stopped program leaves the Z on record. A
    // database failure here is not caught: it reaches the caller before anything has been sent.
    data::enqueueFiscalZ(context.db, context.clock, body);
    const QString id = queueIdOf(body);

    // The failure is kept as a pointer so that it can be classified first and rethrown later for
    // its text.
    std::exception_ptr failure;
    try {
        const QString path = endpoints.fiscalZReports.root;
        const QJsonValue payload = body;
        co_await context.client.post(path, payload);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            data::markFiscalZSynced(context.db, context.clock, id);
        } catch (const std::exception& error) {
            // The row stays pending: the uploader posts it again and the server keeps one.
            qCWarning(lcFiscalZ) << "Z" << id << "uploaded but not marked:" << error.what();
        }
        co_return FiscalZUploadResult { true, std::nullopt };
    }
    FiscalZUploadResult result;
    // A retryable failure returns with `rechazo` empty, which tells the caller that the row is
    // merely waiting. Any other failure counts as a refusal.
    if (!isRetryableBackendError(failure)) {
        QString message;
        try {
            // Rethrown only to reach the message by type; an exception of an unknown type leaves
            // it empty and gets the fixed text below, so a refusal is never blank.
            std::rethrow_exception(failure);
        } catch (const ChainedError& error) {
            message = error.message();
        } catch (const std::exception& error) {
            message = QString::fromUtf8(error.what());
        } catch (...) { }
        result.rechazo = message.trimmed().isEmpty() ? u"rechazo del servidor"_s : message;
    }
    qCInfo(lcFiscalZ) << "Z" << id << "not uploaded now:" << result.rechazo.value_or(u"sin conexión"_s);
    co_return result;
}

} // namespace

// A single mark name serves whatever machine is connected, so the serial goes inside the value for
// recovery to compare.
void markZInProgress(db::Database& db, const Clock& clock, const QString& machineSerial, qint64 zAnterior)
{
    const QJsonObject marker { { u"at"_s, Clock::isoText(clock.now()) }, { u"machineSerial"_s, machineSerial },
        { u"zAnterior"_s, zAnterior } };
    data::guardarMarca(db, clock, MARCA_Z_EN_CURSO, data::jsonText(marker));
}

// Clearing stores an empty text, which readZInProgress() takes as no closing. If that fails, the
// old marker stays and the next recovery looks at it again.
void clearZInProgress(db::Database& db, const Clock& clock)
{
    try {
        data::guardarMarca(db, clock, MARCA_Z_EN_CURSO, QString(u""_s));
    } catch (const std::exception& error) {
        qCWarning(lcFiscalZ) << "Z marker not cleared:" << error.what();
    }
}

std::optional<ZInProgress> readZInProgress(db::Database& db)
{
    std::optional<QString> value;
    try {
        value = data::leerMarca(db, MARCA_Z_EN_CURSO);
    } catch (const std::exception& error) {
        qCWarning(lcFiscalZ) << "Z marker not read:" << error.what();
        return std::nullopt;
    }
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    const auto marker = data::parseJsonObject(*value);
    if (!marker)
        return std::nullopt;
    ZInProgress z;
    z.at = data::jsonValueText(marker->value(u"at"_s));
    z.machineSerial = data::jsonValueText(marker->value(u"machineSerial"_s));
    // A missing or malformed number becomes 0, so any positive Z from the same machine then counts
    // as later than the marker.
    z.zAnterior = wholeOf(data::jsonValueText(marker->value(u"zAnterior"_s)));
    return z;
}

// The two reads are independent: if the lookup of the last Z fails, its texts stay empty but the
// marker is still reported.
ZClosingState zClosingState(db::Database& db, const QString& machineSerial)
{
    ZClosingState state;
    state.enCurso = readZInProgress(db);
    try {
        if (const auto last = data::findLastLocalFiscalZ(db, machineSerial)) {
            state.lastZNumber = data::jsonValueText(last->value(u"zNumber"_s));
            state.lastZClosedAt = data::jsonValueText(last->value(u"closedAt"_s));
        }
    } catch (const std::exception& error) {
        qCInfo(lcFiscalZ) << "last local Z not read:" << error.what();
    }
    return state;
}

void FiscalZ::markZInProgress(const QString& machineSerial, qint64 zAnterior)
{
    fiscal::markZInProgress(m_context.db, m_context.clock, machineSerial, zAnterior);
}

void FiscalZ::clearZInProgress()
{
    fiscal::clearZInProgress(m_context.db, m_context.clock);
}

std::optional<ZInProgress> FiscalZ::readZInProgress()
{
    return fiscal::readZInProgress(m_context.db);
}

namespace {

// With a marker at 41 and 41 as the last Z recorded here, a printer at 42 gives Recuperado and one
// still at 41 gives NoSalio. Without a marker, 42 against 41 is also recorded, and equal numbers
// give Nada.
QCoro::Task<ZRecoveryOutcome> recoverZ(FiscalZContext context, QString port, FiscalZStation station)
{
    const std::optional<ZInProgress> marker = readZInProgress(context.db);
    const QString kind = u"Z"_s;
    const FiscalReportResult read = co_await context.reports.readFiscalReport(port, kind);
    // A read the printer did not answer, or one without the machine's serial, says nothing about a Z.
    if (!read.ok || !read.report || !reportCameFromPrinter(*read.report) || read.report->machineSerial.isEmpty()) {
        qCInfo(lcFiscalZ) << "last Z not read:" << (read.ok ? u"sin respuesta al reporte"_s : read.message);
        // The marker is left in place, because the question it stands for is still open.
        co_return ZRecoveryOutcome { marker ? ZRecovery::Desconocido : ZRecovery::Nada, std::nullopt, {}, false };
    }
    const FiscalReportFigures& report = *read.report;
    const qint64 a = zNumberOf(report);
    // Stays 0 when no Z is recorded or the lookup fails, so any positive number passes that
    // comparison. Recording it again does no harm, as the queue keeps one entry per machine and
    // number.
    qint64 b = 0;
    try {
        if (const auto last = data::findLastLocalFiscalZ(context.db, report.machineSerial))
            b = wholeOf(data::jsonValueText(last->value(u"zNumber"_s)));
    } catch (const std::exception& error) {
        qCInfo(lcFiscalZ) << "last local Z not read:" << error.what();
    }
    // A marker from another machine says nothing about this printer's numbers, so its zAnterior
    // counts only when the serials match.
    const bool isNew = !marker || db::foldedKey(marker->machineSerial) != db::foldedKey(report.machineSerial)
        || a > marker->zAnterior;
    if (a > 0 && a > b && isNew) {
        FiscalZStation recorded = station;
        // The Z came out during the interrupted closing, so it is dated from that start and not
        // from this recovery.
        if (marker && !marker->at.isEmpty())
            recorded.closedAt = marker->at;
        const FiscalZUploadResult upload = co_await uploadZ(context, report, recorded);
        // Cleared only after uploadZ() returns: a database failure while queuing throws past this
        // line and keeps the marker. A refused or offline post still clears it, since the row is
        // already queued.
        clearZInProgress(context.db, context.clock);
        co_return ZRecoveryOutcome { ZRecovery::Recuperado, report, upload, true };
    }
    // The printer did answer and shows nothing newer, so the doubt is settled and the marker can
    // go.
    if (marker) {
        clearZInProgress(context.db, context.clock);
        co_return ZRecoveryOutcome { ZRecovery::NoSalio, std::nullopt, {}, true };
    }
    co_return ZRecoveryOutcome { ZRecovery::Nada, std::nullopt, {}, true };
}

} // namespace

QCoro::Task<FiscalZUploadResult> FiscalZ::uploadFiscalZ(FiscalReportFigures report, FiscalZStation station)
{
    return uploadZ(m_context, std::move(report), std::move(station));
}

QCoro::Task<ZRecoveryOutcome> FiscalZ::recoverUncertainZ(QString port, FiscalZStation station)
{
    return recoverZ(m_context, std::move(port), std::move(station));
}

} // namespace talmir::fiscal
