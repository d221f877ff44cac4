/*
 * Drives the closing of the fiscal day, from checks and an X reading through a server summary to
 * the Z report, or to marking the machine as broken. open() resets the state and starts load();
 * closeZ() and markBroken() first ask for a supervisor and then act on what load() left in
 * m_state. Free functions decide from that state what is allowed and which texts are shown. After
 * awaits the coroutines check m_liveness for the object itself, and where the window may have been
 * reopened also m_generation, which open() and close() raise. settled() marks the end of a run.
 */
#include "fiscal/z_report_flow.h"

#include "core/chained_error.h"
#include "core/notices.h"
#include "data/fiscal_journals_repository.h"
#include "data/sync_marks_repository.h"
#include "fiscal/fiscal_printer_store.h"
#include "platform/clock.h"
#include "sync/sqlite_time.h"

#include <QLoggingCategory>

#include <algorithm>

#include <chrono>
#include <exception>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcZFlow, "talmir.fiscal.z.dialog")

namespace {

const QString kPermission = u"cash.adjust"_s;
const QString kCloseReason = u"cerrar el día fiscal (Reporte Z)"_s;
const QString kBrokenReason
    = u"marcar la máquina fiscal como averiada: el Z de lo que emitió queda pendiente por avería"_s;
const QString kNoPort = u"No hay puerto de impresora fiscal configurado en este equipo."_s;
const QString kNoReport = u"La impresora no devolvió el reporte"_s;

// A Z report that names its machine and its number, as the printer sent it.
bool usableZ(const FiscalReportResult& result)
{
    // A result that fails any of these tests is not uploaded by closeZ(); it goes to recovery
    // instead, since without serial and number the Z cannot be identified.
    return result.ok && result.report && reportCameFromPrinter(*result.report)
        && !result.report->machineSerial.isEmpty() && zNumberOf(*result.report) > 0;
}

} // namespace

bool zClosingAllowed(const ZReportState& s)
{
    // A sale still owed its invoice would land in tomorrow's Z: it is invoiced first, like an emission
    // left unresolved.
    if (s.loading || s.port.isEmpty() || s.broken || s.pendingEmissions > 0 || s.salesAwaitingInvoice > 0
        || s.cashSessionOpen || s.closing || s.markingBroken || s.made)
        return false;
    // Applies only when there is an X reading: sales of 0 with returns of 50 may be closed, both
    // at 0 may not. Without a reading this test is passed over.
    if (s.preview && !(s.preview->totalSalesGross > 0 || s.preview->totalDevolution > 0))
        return false;
    // A failed summary blocks the closing until the user ticks that it should go ahead without
    // one.
    return !s.preZError || s.closeWithoutSummary;
}

bool brokenMarkOffered(const ZReportState& s)
{
    // Does not look at a running closing or marking; markBroken() tests those itself.
    return !s.made && !s.broken && !s.port.isEmpty();
}

QString zResultTitle(const ZMade& made)
{
    const QString serial = made.report.machineSerial.isEmpty() ? u"—"_s : made.report.machineSerial;
    return u"Cierre Z N° %1 · Máquina %2"_s.arg(made.report.lastZNumber, serial);
}

QString zResultCaption(const FiscalZUploadResult& upload)
{
    if (upload.synced)
        return u"Sincronizado con el servidor."_s;
    // A refusal is told apart from a missing connection, because waiting for the network would not
    // settle it and the office has to know.
    if (upload.rechazo) {
        return u"El servidor no aceptó el cierre Z: %1. Quedó guardado en este equipo; avise a la oficina."_s.arg(
            *upload.rechazo);
    }
    return u"Guardado; se sincronizará al volver la conexión."_s;
}

QString brokenMarkHtml(const PrinterBrokenMark& mark)
{
    // Day and time of the failure in Caracas; a date that does not read is shown as it came.
    const auto moment = sync::parseSqliteUtc(mark.fecha);
    // Caracas is four hours behind UTC, so a failure at 02:00 UTC shows as 22:00 of the day
    // before.
    const QString fecha = moment ? moment->toTimeZone(Clock::caracas()).toString(u"dd/MM/yyyy, HH:mm"_s) : mark.fecha;
    // The date may be raw text from the mark, so it is escaped together with its sentence; only
    // the bold tags are meant as markup.
    QString html = u"<b>"_s + u"Z pendiente por avería desde el %1."_s.arg(fecha).toHtmlEscaped() + u"</b> "_s
        + u"La máquina quedó registrada como averiada: el Z de lo que emitió lo cubre el primer Z cuando se "
          u"repare. Desde ahora se factura en contingencia, o la venta queda para facturarla después."_s
              .toHtmlEscaped();
    if (!mark.enviada)
        html += u" Sin conexión: el aviso se manda en cuanto vuelva la red."_s.toHtmlEscaped();
    return html;
}

ZReportFlow::ZReportFlow(ZReportFlowContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{ }

ZReportFlow::~ZReportFlow()
{
    m_liveness.end();
}

void ZReportFlow::update()
{
    emit changed();
}

void ZReportFlow::open()
{
    // A closing in progress owns the state; a reset now would lose its flag and its result.
    if (m_state.closing)
        return;
    // Raised before the reset, so a load from an earlier opening finds itself outdated and drops
    // its results.
    const quint64 generation = ++m_generation;
    m_state = ZReportState {};
    m_state.loading = true;
    update();
    load(generation);
}

bool ZReportFlow::close()
{
    // False means refused: the window has to stay until the closing has ended.
    if (m_state.closing)
        return false;
    // No new load follows; the raise alone makes a pending load or supervisor answer count for
    // nothing.
    ++m_generation;
    m_state = ZReportState {};
    update();
    return true;
}

void ZReportFlow::setCloseWithoutSummary(bool checked)
{
    if (m_state.closeWithoutSummary == checked)
        return;
    m_state.closeWithoutSummary = checked;
    update();
}

QCoro::Task<> ZReportFlow::load(quint64 generation)
{
    const auto watch = m_liveness.watch();
    // The order of the two tests matters: m_generation is a member and may be read only once the
    // watch shows that the object still exists.
    const auto current = [this, watch, generation] { return !watch.ended() && m_generation == generation; };

    QString port;
    try {
        // Each of these readings has its own try, so one that fails keeps its default and the
        // others still run. An empty port ends in the no-port message below.
        port = m_context.store.getFiscalPrinterConfig().port.trimmed();
    } catch (const std::exception& error) {
        qCInfo(lcZFlow) << "fiscal settings not read:" << error.what();
    }
    qint64 pending = 0;
    try {
        pending = data::countPendingEmissions(m_context.db);
    } catch (const std::exception& error) {
        qCInfo(lcZFlow) << "pending emissions not counted:" << error.what();
    }
    qint64 owed = 0;
    // The callback is optional; unset, the count stays 0. The same goes for the cash session
    // below.
    if (m_context.salesAwaitingInvoice) {
        try {
            owed = co_await m_context.salesAwaitingInvoice();
        } catch (const std::exception& error) {
            qCInfo(lcZFlow) << "sales awaiting their invoice not counted:" << error.what();
        }
        if (!current())
            co_return;
    }
    bool cashOpen = false;
    if (m_context.hasCurrentCashSession) {
        try {
            cashOpen = co_await m_context.hasCurrentCashSession();
        } catch (const std::exception& error) {
            qCInfo(lcZFlow) << "current cash session not read:" << error.what();
        }
        if (!current())
            co_return;
    }
    // Stored together after the awaits and shown at once, before the slower talk with the printer
    // begins.
    m_state.port = port;
    m_state.pendingEmissions = pending;
    m_state.salesAwaitingInvoice = owed;
    m_state.cashSessionOpen = cashOpen;
    update();

    if (port.isEmpty()) {
        m_state.error = kNoPort;
        m_state.loading = false;
        update();
        emit settled();
        co_return;
    }

    const FiscalZStation station = m_context.station();
    std::optional<ZRecoveryOutcome> recovery;
    try {
        // Comes before the X reading, so that a Z left uncertain by an earlier closing is settled
        // before the day's figures are shown. If it throws, loading goes on without an outcome.
        recovery = co_await m_context.z.recoverUncertainZ(port, station);
    } catch (const std::exception& error) {
        qCWarning(lcZFlow) << "Z recovery failed:" << error.what();
    }
    if (!current())
        co_return;
    if (recovery && recovery->estado == ZRecovery::Recuperado && recovery->report) {
        m_context.notices.info(u"El cierre Z N° %1 estaba en la máquina y no en este equipo: quedó anotado."_s.arg(
                                   recovery->report->lastZNumber),
            9s);
    }

    const QString kind = u"X"_s;
    // An answer without a printer report gives kNoReport, a failed one its own message. Either way
    // the preview stays empty and the summary, which needs the machine's serial, is skipped.
    const FiscalReportResult x = co_await m_context.reports.readFiscalReport(port, kind);
    if (!current())
        co_return;
    // A read the printer did not answer carries no figures of the day: zeros would pass for an empty day.
    if (x.ok && x.report && reportCameFromPrinter(*x.report))
        m_state.preview = *x.report;
    else
        m_state.error = x.ok ? kNoReport : x.message;
    update();

    if (m_state.preview && !m_state.preview->machineSerial.isEmpty()) {
        const QString serial = m_state.preview->machineSerial;
        std::optional<QString> failure;
        std::optional<PreZSummary> summary;
        try {
            summary = co_await m_context.fetchSummary(serial);
        } catch (const std::exception& error) {
            const QString message = errorMessage(error).trimmed();
            // A blank message gets a fixed text, so the user is told something; it is the presence
            // of the failure that zClosingAllowed() tests.
            failure = message.isEmpty() ? u"el servidor no respondió"_s : message;
        }
        if (!current())
            co_return;
        // The reconciliation sees only what the machine printed: sales owed their invoice are told there too.
        if (summary)
            summary->period.salesWithoutDocument = std::max(summary->period.salesWithoutDocument, owed);
        // By now salesWithoutDocument is the larger of the two counts, not their sum: 1 in the
        // summary and 3 owed here give 3.
        m_state.summary = summary;
        m_state.preZError = failure;
        try {
            // For information only; zClosingAllowed() does not look at this count.
            m_state.unsentDocuments = data::contarDocumentosSinSubir(m_context.db);
        } catch (const std::exception& error) {
            qCInfo(lcZFlow) << "unsent documents not counted:" << error.what();
        }
    }
    m_state.loading = false;
    update();
    emit settled();
}

// Missing callback, cancelled or invalid answer and exception all come back as nullopt, so callers
// have one test to make. The reason is taken by value because the coroutine may outlive the
// caller's string.
QCoro::Task<std::optional<data::SupervisorAuthorization>> ZReportFlow::authorize(QString reason)
{
    if (!m_context.supervisor)
        co_return std::nullopt;
    const payments::PinRequest request { reason, kPermission };
    try {
        std::optional<data::SupervisorAuthorization> answer = co_await m_context.supervisor(request);
        if (answer && answer->valid)
            co_return answer;
    } catch (const std::exception& error) {
        qCWarning(lcZFlow) << "supervisor PIN failed:" << error.what();
    }
    co_return std::nullopt;
}

QCoro::Task<> ZReportFlow::closeZ()
{
    if (!zClosingAllowed(m_state))
        co_return;
    const auto watch = m_liveness.watch();
    const quint64 generation = m_generation;
    const auto authorization = co_await authorize(kCloseReason);
    // The state is judged again because it may have changed while the supervisor was asked. If two
    // requests were waiting, the second stops here, as closing is already set.
    if (watch.ended() || m_generation != generation || !authorization || !zClosingAllowed(m_state))
        co_return;

    // From here open() and close() refuse to act, so the later checks need only the watch and not
    // the generation.
    m_state.closing = true;
    m_state.error.clear();
    update();
    const QString port = m_state.port;
    const FiscalZStation station = m_context.station();
    try {
        if (m_state.preview) {
            try {
                // Written before the printer is told to close, so an interruption in between
                // leaves a trace for recovery. Failing to write it does not stop the closing.
                m_context.z.markZInProgress(m_state.preview->machineSerial, zNumberOf(*m_state.preview));
            } catch (const std::exception& error) {
                qCWarning(lcZFlow) << "Z marker not written:" << error.what();
            }
        }
        const FiscalReportResult closed = co_await m_context.reports.closeFiscalZ(port);
        if (watch.ended())
            co_return;
        if (usableZ(closed)) {
            const FiscalReportFigures report = *closed.report;
            const FiscalZUploadResult upload = co_await m_context.z.uploadFiscalZ(report, station);
            if (watch.ended())
                co_return;
            // Cleared only after uploadFiscalZ() has returned. If that throws, the marker stays
            // and the message in the catch sends the user back to this window, where load() runs
            // the recovery.
            m_context.z.clearZInProgress();
            m_state.made = ZMade { report, upload };
            m_context.notices.success(u"Cierre Z N° %1 realizado"_s.arg(report.lastZNumber));
        } else {
            const QString message = closed.ok ? kNoReport : closed.message;
            // No usable answer does not prove that no Z was printed, so the machine is asked. A
            // recovered Z counts as made; an unknown outcome or an unread printer warns against a
            // second Z; only when the printer was read and no Z turned up is the message given as
            // a plain failure.
            const ZRecoveryOutcome outcome = co_await m_context.z.recoverUncertainZ(port, station);
            if (watch.ended())
                co_return;
            if (outcome.estado == ZRecovery::Recuperado && outcome.report) {
                // Setting made also bars another closing in zClosingAllowed().
                m_state.made = ZMade { *outcome.report, outcome.upload };
                m_context.notices.warning(
                    u"El cierre Z N° %1 salió aunque la impresora no lo confirmó: quedó anotado."_s.arg(
                        outcome.report->lastZNumber),
                    9s);
            } else if (outcome.estado == ZRecovery::Desconocido || !outcome.printerRead) {
                // Closed without a marker (no X report before it) and the printer cannot be asked: the Z
                // may be out all the same, so another one must not be tried blindly.
                m_state.error = u"No se sabe si el cierre Z salió (%1). Revise el papel y vuelva a abrir esta ventana "
                                u"con la impresora conectada: el sistema le pregunta a la máquina. No haga otro Z "
                                u"mientras tanto."_s.arg(message);
            } else {
                m_state.error = message;
                m_context.notices.error(message);
            }
        }
    } catch (const std::exception& error) {
        // The exception may arrive after the object is gone, so the watch is checked here too
        // before m_state is used.
        if (watch.ended())
            co_return;
        m_state.error = u"No se pudo terminar el cierre Z: %1. Vuelva a abrir esta ventana: se revisa con la "
                        u"máquina."_s.arg(errorMessage(error));
    }
    // Success, recovery and a caught exception all end here; with the flag left up, open() and
    // close() would go on refusing.
    m_state.closing = false;
    update();
    emit settled();
}

QCoro::Task<> ZReportFlow::markBroken()
{
    if (!m_context.markPrinterBroken || !brokenMarkOffered(m_state) || m_state.closing || m_state.markingBroken)
        co_return;
    const auto watch = m_liveness.watch();
    const quint64 generation = m_generation;
    const auto authorization = co_await authorize(kBrokenReason);
    if (watch.ended() || m_generation != generation || !authorization)
        co_return;
    // Keeps zClosingAllowed() false while the mark is being made.
    m_state.markingBroken = true;
    update();
    try {
        const QString userId = authorization->userId;
        const PrinterBrokenMark mark = co_await m_context.markPrinterBroken(userId);
        if (watch.ended())
            co_return;
        // If the window was closed or reopened meanwhile, the mark itself stands but is not
        // written into the newer state.
        if (m_generation == generation)
            m_state.broken = mark;
    } catch (const std::exception& error) {
        if (watch.ended())
            co_return;
        m_context.notices.error(errorMessage(error));
    }
    m_state.markingBroken = false;
    update();
    emit settled();
}

} // namespace talmir::fiscal
