/*
 * Drives one wireless terminal's close from the typed form to the saved batch. From Editing,
 * compare() validates the form and asks for the server's figures, which leads to Compared, or to
 * Offline when the failure is a retryable one. From either, save() ends in SavedOnServer or
 * SavedInTill and correct() goes back; another() starts a fresh close after a save. The stage and
 * the busy flag guard these entry points, so a second request cannot start while one is running.
 * One id accompanies a close through all its attempts.
 */
#include "payments/transcribed_close_card.h"

#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/formatters.h"
#include "core/notices.h"
#include "payments/transcribed_vouchers.h"

#include <QLoggingCategory>

using namespace std::chrono_literals;

namespace talmir::payments {

Q_LOGGING_CATEGORY(lcCloseCard, "talmir.payments.transcribed")

namespace {

// Tries the form with milliseconds first, then plain ISO. A text that is neither is shown as it
// came, so the sentence built around it still says something.
QString momentText(const QString& iso)
{
    QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(iso, Qt::ISODate);
    return moment.isValid() ? formatFechaHoraCorta(moment) : iso;
}

} // namespace

TranscribedCloseCard::TranscribedCloseCard(
    TranscribedCloseContext context, QString methodCode, QString label, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_methodCode(std::move(methodCode))
    , m_label(std::move(label))
{
    // The id exists before anything is typed, so each attempt to save this close carries the same
    // one.
    m_id = makeUuid(m_context.newUuid);
}

TranscribedCloseCard::~TranscribedCloseCard()
{
    // A coroutine may still be waiting for the server. Once it resumes, its watch reports the end
    // and it leaves without touching the destroyed card.
    m_liveness.end();
}

void TranscribedCloseCard::setForm(const TranscribedCloseForm& form)
{
    // Past Editing the form must keep matching the figures that were declared from it, so late
    // edits are dropped.
    if (fieldsLocked())
        return;
    m_form = form;
}

// None while editing and none offline, where there is a declaration but no summary to hold against
// it.
std::optional<TranscribedComparison> TranscribedCloseCard::comparison() const
{
    if (m_accepted)
        return m_accepted->comparacion;
    if (m_declared && m_resumen)
        return compareTranscribedClose(*m_declared, m_resumen->sistema);
    return std::nullopt;
}

std::optional<CloseFigures> TranscribedCloseCard::systemFigures() const
{
    if (m_accepted)
        return m_accepted->sistema;
    if (m_resumen)
        return m_resumen->sistema;
    return std::nullopt;
}

QString TranscribedCloseCard::sinceText() const
{
    const auto desde = m_accepted ? m_accepted->desde : (m_resumen ? m_resumen->desde : std::nullopt);
    QString text = QStringLiteral("Lo cobrado por este punto en todas las cajas de la sucursal ");
    text += desde ? QStringLiteral("desde el último cierre (%1)").arg(momentText(*desde))
                  : QStringLiteral("desde que se configuró");
    // Shown only before the server accepts the close: the summary is still held afterwards, but
    // its last batch is the one before this close.
    if (!m_accepted && m_resumen && m_resumen->ultimoLote)
        text += QStringLiteral(", que fue el lote ") + *m_resumen->ultimoLote;
    return text + QLatin1Char('.');
}

QString TranscribedCloseCard::countsText() const
{
    const auto system = systemFigures();
    if (!m_declared || !system)
        return {};
    return QStringLiteral("Transacciones: %1 en el aparato · %2 cobro(s) en el sistema. El aparato cuenta las "
                          "anulaciones como una transacción más: lo que tiene que cuadrar es el monto.")
        .arg(m_declared->cantidad)
        .arg(system->cobros);
}

QString TranscribedCloseCard::saveButtonText() const
{
    // Tested first because the offline stage has no comparison and would otherwise fall through to
    // the wording about a difference.
    if (m_stage == Stage::Offline)
        return QStringLiteral("Guardar en la caja");
    const auto c = comparison();
    return c && c->cuadra ? QStringLiteral("Guardar cierre de lote") : QStringLiteral("Guardar con la diferencia");
}

QString TranscribedCloseCard::savedChip() const
{
    if (m_stage == Stage::SavedOnServer)
        return QStringLiteral("Lote %1 guardado").arg(m_accepted ? m_accepted->lote : m_declared->lote);
    if (m_stage == Stage::SavedInTill)
        return QStringLiteral("Lote %1 guardado en la caja").arg(m_declared->lote);
    return {};
}

QString TranscribedCloseCard::savedInTillNotice() const
{
    if (m_stage != Stage::SavedInTill)
        return {};
    return QStringLiteral("El lote %1 quedó guardado en la caja. Se compara con el sistema cuando suba; la "
                          "diferencia, si la hay, se ve en el administrativo, en Arqueo de caja › «Cierres de lote».")
        .arg(m_declared->lote);
}

void TranscribedCloseCard::setBusy(bool busy)
{
    m_busy = busy;
    emit changed();
}

// Needs `m_declared`, which save() ensures by letting only Compared and Offline through. The
// cashier is read at this moment, not when the card was made, and stays empty without a source.
CierreDelPuntoRequest TranscribedCloseCard::request() const
{
    CierreDelPuntoRequest r;
    r.cantidad = m_declared->cantidad;
    r.creditoBs = m_declared->creditoBs;
    r.debitoBs = m_declared->debitoBs;
    r.lote = m_declared->lote;
    r.cajeroId = m_context.cashierId ? m_context.cashierId() : QString();
    r.id = m_id;
    r.metodo = m_methodCode;
    return r;
}

void TranscribedCloseCard::compare()
{
    if (m_busy || m_stage != Stage::Editing)
        return;
    // The returned task is not awaited: a QCoro task starts at once and finishes on its own. It
    // sets the busy flag before its first suspension, so a second click finds the guard closed.
    runCompare();
}

QCoro::Task<> TranscribedCloseCard::runCompare()
{
    const auto watch = m_liveness.watch();
    const auto checked = validateTranscribedClose(m_form);
    if (const auto* failure = std::get_if<QString>(&checked)) {
        m_warning = *failure;
        emit changed();
        co_return;
    }
    m_warning.clear();
    // A copy made before the await. The fields are not locked while the stage is still Editing, so
    // what gets compared is what was validated, even if the form changes meanwhile.
    const DeclaredClose declared = std::get<DeclaredClose>(checked);
    setBusy(true);
    std::optional<ResumenDelLote> resumen;
    std::optional<QString> failure;
    bool offline = false;
    try {
        resumen = co_await fetchResumenDelLote(m_context.client, m_methodCode);
    } catch (const std::exception& error) {
        // Only a retryable failure opens the offline way. Others leave the card in Editing with
        // the form intact and show a notice.
        offline = isRetryableBackendError(error);
        failure = errorMessage(error);
    }
    // Must come before any use of a member, since the card may have been destroyed during the
    // await.
    if (watch.ended())
        co_return;
    if (resumen) {
        m_declared = declared;
        m_resumen = resumen;
        m_stage = Stage::Compared;
    } else if (offline) {
        m_declared = declared;
        m_stage = Stage::Offline;
    } else {
        m_context.notices.error(*failure, 10s);
    }
    // Last, so that the one signal it emits shows the new stage and the cleared flag together.
    setBusy(false);
}

void TranscribedCloseCard::save()
{
    if (m_busy || (m_stage != Stage::Compared && m_stage != Stage::Offline))
        return;
    runSave();
}

QCoro::Task<> TranscribedCloseCard::runSave()
{
    const auto watch = m_liveness.watch();
    // Built before the await, so the post, the journal row and the till fallback all carry the
    // same figures and id.
    const CierreDelPuntoRequest close = request();
    if (m_stage == Stage::Offline) {
        saveInTill(close);
        co_return;
    }
    setBusy(true);
    std::optional<CierreDelPuntoAnswer> answer;
    std::optional<QString> refusal;
    try {
        answer = co_await cerrarLoteDelPunto(m_context.client, close);
    } catch (const UnreadableAnswer& error) {
        // The server took the request but its answer cannot be read: the close may be there already. It is
        // kept in the till under the same id, which the server recognises when it arrives again.
        qCWarning(lcCloseCard) << "close answer not readable:" << error.what();
    } catch (const std::exception& error) {
        // A retryable failure sets neither `answer` nor `refusal`, and neither does an unreadable
        // answer; both then fall through to the save in the till.
        if (!isRetryableBackendError(error))
            refusal = errorMessage(error);
    }
    if (watch.ended())
        co_return;
    // Set directly, not through setBusy(), so that listeners are not told until the stage is
    // settled; each way out below emits the signal itself.
    m_busy = false;
    // The stage stays Compared, so the cashier can save again under the same id or go back and
    // correct.
    if (refusal) {
        m_context.notices.error(*refusal, 10s);
        emit changed();
        co_return;
    }
    if (!answer) {
        saveInTill(close);
        co_return;
    }

    m_accepted = answer;
    m_stage = Stage::SavedOnServer;
    // The server already holds the close, so a journal failure is only logged and the card remains
    // saved.
    try {
        saveTranscribedClose(m_context.db, m_context.clock, close, true);
    } catch (const std::exception& error) {
        qCWarning(lcCloseCard) << "accepted close not journalled:" << error.what();
    }
    forgetBatchNumber(m_context.storage, m_methodCode);
    const auto& c = answer->comparacion;
    m_context.notices.success(c.cuadra
            ? QStringLiteral("Lote %1 de «%2» cerrado: cuadra con el sistema.").arg(answer->lote, m_label)
            : QStringLiteral("Lote %1 de «%2» cerrado con una diferencia de %3.")
                  .arg(answer->lote, m_label, formatBs(c.totalBs)),
        8s);
    emit changed();
}

// Serves both the offline stage and a post whose result is unknown. If the journal cannot be
// written, the stage stays as it was, the remembered batch number is kept and the save can be
// repeated.
void TranscribedCloseCard::saveInTill(const CierreDelPuntoRequest& close)
{
    try {
        saveTranscribedClose(m_context.db, m_context.clock, close, false);
    } catch (const std::exception& error) {
        m_context.notices.error(
            QStringLiteral("No se pudo guardar el cierre en la caja: ") + QString::fromUtf8(error.what()), 10s);
        emit changed();
        return;
    }
    m_stage = Stage::SavedInTill;
    forgetBatchNumber(m_context.storage, m_methodCode);
    // Started after the row is written, so the upload can find it.
    if (m_context.startUploads)
        m_context.startUploads();
    m_context.notices.success(QStringLiteral("Lote %1 de «%2» guardado en la caja. Se compara con lo cobrado en todas "
                                             "las cajas cuando vuelve la conexión.")
                                  .arg(close.lote, m_label),
        10s);
    emit changed();
}

// Keeps the form and the id but drops the summary, so the next compare() fetches fresh figures.
void TranscribedCloseCard::correct()
{
    if (m_busy || (m_stage != Stage::Compared && m_stage != Stage::Offline))
        return;
    m_stage = Stage::Editing;
    m_declared.reset();
    m_resumen.reset();
    emit changed();
}

void TranscribedCloseCard::another()
{
    if (m_busy || (m_stage != Stage::SavedOnServer && m_stage != Stage::SavedInTill))
        return;
    m_stage = Stage::Editing;
    m_form = {};
    m_warning.clear();
    m_declared.reset();
    m_resumen.reset();
    m_accepted.reset();
    // A new close needs a new id: the journal never writes the same one twice, and the server
    // recognises a repeated one as the earlier close.
    m_id = makeUuid(m_context.newUuid);
    emit changed();
}

} // namespace talmir::payments
