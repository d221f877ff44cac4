/*
 * Shows the outcome of a registered sale and lets the cashier void it on the spot. The constructor
 * builds the widgets once; refresh() then derives status, document chip, message and visible
 * buttons from a few members, so the handlers change those members and call it. While a sale is
 * pending, a timer reads the local database until the sale has a ticket number. A void goes from
 * startVoid() through the reason step to confirmVoid(), which asks for the PIN and then voids on
 * the server or hands over to voidQueued(). These coroutines can outlast the dialog, so after a
 * wait they check that it still exists before they touch its members.
 */
#include "pos/gui/sale_result_dialog.h"

#include "core/backend_error.h"
#include "core/cash_session_keys.h"
#include "core/formatters.h"
#include "core/notices.h"
#include "core/query_cache.h"
#include "data/tickets_repository.h"
#include "fiscal/sale_void.h"
#include "payments/igtf.h"
#include "platform/clock.h"
#include "pos/gui/lots_to_deliver_dialog.h"
#include "pos/sale_void.h"
#include "sync/connectivity.h"
#include "ui/app_icon.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos::gui {

namespace {

Q_LOGGING_CATEGORY(lcResult, "talmir.pos.result")

constexpr int kDialogWidth = 460;
// voidQueued() raises its waiting notice under this id and dismisses it by the same id.
const QString kVoidWaitingNotice = u"anular-esperando"_s;

QLabel* chip(QWidget* parent)
{
    auto* label = ui::plainLabel(QString(), parent);
    label->setContentsMargins(8, 2, 8, 2);
    return label;
}

// The label carries its role as the "pill" property instead of a fixed colour, so refresh() can
// repaint the same chip as the state changes.
void paintChip(QLabel* label, ui::ColorRole role)
{
    ui::setStyleProperty(label, "pill", ui::colorRoleName(role));
}

// Puts a caption over an empty value label and hands that label back through `value`, which is
// written before it is read, so an uninitialised member may be passed. The label belongs to the
// returned box; hiding the box hides both, as the IGTF figure needs.
QWidget* figure(const QString& caption, QLabel** value, const ui::Theme& theme, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* label = ui::plainLabel(caption, box);
    label->setObjectName(u"figureCaption"_s);
    label->setFont(theme.font(ui::TextStyle::Caption));
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    *value = ui::plainLabel(QString(), box);
    QFont mono = theme.font(ui::TextStyle::Subtitle1);
    mono.setFamily(u"monospace"_s);
    mono.setStyleHint(QFont::Monospace);
    (*value)->setFont(mono);
    (*value)->setAlignment(Qt::AlignCenter);
    column->addWidget(*value);
    return box;
}

} // namespace

// `context` and `result` are moved from in the initialiser list, so the body reads only the
// members. The theme is kept by reference and must outlive the dialog.
SaleResultDialog::SaleResultDialog(
    SaleResultContext context, SaleResult result, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
    , m_result(std::move(result))
    , m_theme(theme)
{
    setObjectName(u"saleResultDialog"_s);
    setWindowTitle(u"Venta registrada"_s);
    setFixedWidth(theme.px(kDialogWidth));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->addStretch(1);
    header->addWidget(new ui::AppIcon(u"pos:check-circle"_s, 40, -1, this));
    header->addStretch(1);
    layout->addLayout(header);
    m_title = ui::plainLabel(saleTitle(m_result), this);
    m_title->setObjectName(u"saleTitle"_s);
    m_title->setFont(theme.font(ui::TextStyle::H5));
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);

    auto* statusRow = new QHBoxLayout;
    statusRow->addStretch(1);
    m_statusIcon = new QLabel(this);
    statusRow->addWidget(m_statusIcon);
    m_statusChip = chip(this);
    m_statusChip->setObjectName(u"statusChip"_s);
    statusRow->addWidget(m_statusChip);
    m_statusText = ui::plainLabel(QString(), this);
    m_statusText->setObjectName(u"statusText"_s);
    statusRow->addWidget(m_statusText);
    statusRow->addStretch(1);
    layout->addLayout(statusRow);

    auto* documentRow = new QHBoxLayout;
    documentRow->addStretch(1);
    m_documentIcon = new QLabel(this);
    m_documentIcon->setPixmap(ui::appIcon(u"pos:clock"_s, theme.colors.warning.dark).pixmap(16, 16));
    documentRow->addWidget(m_documentIcon);
    m_documentChip = chip(this);
    m_documentChip->setObjectName(u"documentChip"_s);
    m_documentChip->setWordWrap(true);
    m_documentChip->setAlignment(Qt::AlignCenter);
    m_documentChip->setMaximumWidth(theme.px(kDialogWidth - 80));
    documentRow->addWidget(m_documentChip);
    documentRow->addStretch(1);
    layout->addLayout(documentRow);

    auto* totalBox = new QFrame(this);
    totalBox->setObjectName(u"totalBox"_s);
    auto* totalColumn = new QVBoxLayout(totalBox);
    totalColumn->setContentsMargins(12, 10, 12, 10);
    totalColumn->setSpacing(2);
    auto* totalCaption = ui::plainLabel(u"Total cobrado"_s, totalBox);
    totalCaption->setFont(theme.font(ui::TextStyle::Caption));
    totalCaption->setAlignment(Qt::AlignCenter);
    totalColumn->addWidget(totalCaption);
    m_totalUsd = ui::plainLabel(formatUsd(m_result.totalUsd), totalBox);
    m_totalUsd->setObjectName(u"totalUsd"_s);
    QFont big = theme.font(ui::TextStyle::H4);
    big.setFamily(u"monospace"_s);
    big.setStyleHint(QFont::Monospace);
    big.setBold(true);
    m_totalUsd->setFont(big);
    m_totalUsd->setAlignment(Qt::AlignCenter);
    totalColumn->addWidget(m_totalUsd);
    // The sale's own bolívar total wins; only without one is it worked out from the dollars at the
    // context's rate.
    m_totalBs = ui::plainLabel(
        m_result.totalBs ? formatBs(*m_result.totalBs) : formatUsdAsBs(m_result.totalUsd, m_context.rate), totalBox);
    m_totalBs->setObjectName(u"totalBs"_s);
    m_totalBs->setAlignment(Qt::AlignCenter);
    totalColumn->addWidget(m_totalBs);
    layout->addWidget(totalBox);

    auto* figures = new QHBoxLayout;
    figures->addWidget(figure(u"IVA"_s, &m_vat, theme, this), 1);
    m_vat->setObjectName(u"vatFigure"_s);
    m_vat->setText(formatUsd(m_result.vatAmountUsd));
    m_igtfBox = figure(u"IGTF (%1)"_s.arg(payments::formatIgtfPct(m_result.igtfRate)), &m_igtf, theme, this);
    m_igtf->setObjectName(u"igtfFigure"_s);
    m_igtf->setText(formatUsd(m_result.igtfAmountUsd));
    // A till that collects IGTF shows the figure even at zero; otherwise it needs a real amount.
    // The limit lies below half a cent, so 0.01 is shown and a rounding residue such as 0.0001 is
    // not.
    m_igtfBox->setVisible(m_context.percibeIgtf || m_result.igtfAmountUsd > 0.004);
    figures->addWidget(m_igtfBox, 1);
    figures->addWidget(figure(u"Cambio"_s, &m_change, theme, this), 1);
    m_change->setObjectName(u"changeFigure"_s);
    m_change->setText(formatUsd(m_result.changeUsd));
    if (m_result.changeUsd > 0)
        ui::setTone(m_change, u"success"_s);
    layout->addLayout(figures);

    m_message = ui::plainLabel(QString(), this);
    m_message->setObjectName(u"resultMessage"_s);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    m_lots = new QPushButton(u"Lotes a entregar"_s, this);
    m_lots->setObjectName(u"lotsButton"_s);
    m_lots->setAutoDefault(false);
    m_lots->setMinimumHeight(theme.px(36));
    layout->addWidget(m_lots);

    m_reasonText = ui::plainLabel(u"La anulación reversará stock y movimientos de caja. Indique el motivo."_s, this);
    m_reasonText->setObjectName(u"reasonText"_s);
    m_reasonText->setWordWrap(true);
    layout->addWidget(m_reasonText);
    m_reason = new QLineEdit(this);
    m_reason->setObjectName(u"reasonField"_s);
    m_reason->setPlaceholderText(kMinVoidReason);
    layout->addWidget(m_reason);

    auto* actions = new QHBoxLayout;
    m_cancelReason = new QPushButton(u"Cancelar"_s, this);
    m_cancelReason->setObjectName(u"cancelReasonButton"_s);
    m_pin = new QPushButton(u"Continuar con PIN"_s, this);
    m_pin->setObjectName(u"pinButton"_s);
    m_void = new QPushButton(u"Anular"_s, this);
    m_void->setObjectName(u"voidButton"_s);
    m_continue = new QPushButton(u"Continuar"_s, this);
    m_continue->setObjectName(u"continueButton"_s);
    for (QPushButton* button : { m_cancelReason, m_pin, m_void, m_continue }) {
        // Push buttons in a QDialog are auto-default, which would let Enter press the one that has
        // the focus. With that off, "Continuar" stays the single default button, set at the end of
        // the constructor.
        button->setAutoDefault(false);
        button->setMinimumHeight(theme.px(40));
        actions->addWidget(button, 1);
    }
    layout->addLayout(actions);

    connect(m_continue, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_void, &QPushButton::clicked, this, &SaleResultDialog::startVoid);
    connect(m_lots, &QPushButton::clicked, this, &SaleResultDialog::showLots);
    connect(m_cancelReason, &QPushButton::clicked, this, &SaleResultDialog::leaveReason);
    // The returned task is dropped and the coroutine runs on by itself, so nobody waits for it or
    // handles its result: it must do its own reporting.
    connect(m_pin, &QPushButton::clicked, this, [this] { confirmVoid(); });
    // Each keystroke goes through refresh(), which is what enables the PIN button once the reason
    // is long enough.
    connect(m_reason, &QLineEdit::textChanged, this, &SaleResultDialog::refresh);
    // After the key: a void refused at once must not see its own Enter reach the dialog as "Continuar".
    connect(m_reason, &QLineEdit::returnPressed, this, [this] {
        // An enabled PIN button already means "not busy and reason ready"; confirmVoid() tests
        // both again when the timer fires.
        if (m_pin->isEnabled())
            QTimer::singleShot(0, this, [this] { confirmVoid(); });
    });
    connect(&m_context.connectivity, &sync::Connectivity::changed, this, &SaleResultDialog::refresh);

    // Created before the first watch(), which stops this timer when it finds the sale uploaded.
    m_watch = new QTimer(this);
    m_watch->setInterval(kWatchMs);
    connect(m_watch, &QTimer::timeout, this, &SaleResultDialog::watch);
    // The first look is immediate, so a sale that went up in the meantime never shows as queued.
    // The timer starts only if that look found nothing; starting it first or regardless would be
    // undone or would poll on for no reason.
    if (m_result.isPending) {
        watch();
        if (!m_subio)
            m_watch->start();
    }
    refresh();
    m_continue->setDefault(true);
    m_continue->setFocus(Qt::OtherFocusReason);
}

// Ending the liveness tells coroutines still waiting for a PIN or a server answer that the dialog
// is gone.
SaleResultDialog::~SaleResultDialog()
{
    m_liveness.end();
}

// Looks once for the sale in the local database. When it has arrived, its number and server id are
// taken over and the polling stops for good.
void SaleResultDialog::watch()
{
    data::LocalSaleState state;
    try {
        // A result without a client uuid is known by its id instead; the void paths use the same
        // fallback.
        const QString uuid = m_result.clientUuid.isEmpty() ? m_result.id : m_result.clientUuid;
        state = data::leerVentaDeLaCola(m_context.db, uuid, m_result.provisionalNumber);
    } catch (const std::exception& error) {
        qCInfo(lcResult) << "queue not read:" << error.what();
        // A failed read changes nothing: `m_subio` stays false, so the next tick tries again.
        return;
    }
    // Any queue state but "synced" means still on its way, even if a number is there. With
    // "synced" or no queue state, the ticket number decides: with 152 the sale counts as uploaded,
    // with none the watch goes on.
    const bool queued = state.enCola && *state.enCola != u"synced";
    if (queued || !state.ticketNumber)
        return;
    m_subio = true;
    m_result.ticketNumber = QString::number(*state.ticketNumber);
    // May stay empty when the server's id is not known. showLots() then keeps to the plan, and
    // confirmVoid() falls back on the result's own id.
    m_serverId = state.idEnElServidor.value_or(QString());
    m_watch->stop();
    m_title->setText(saleTitle(m_result));
    refresh();
}

void SaleResultDialog::refresh()
{
    const ui::ThemeColors& colors = m_theme.colors;
    // `isPending` is never reset here, so an uploaded sale is told apart by `m_subio` and must be
    // tested first; otherwise it would go on reading as saving or offline.
    if (m_result.isPending && m_subio) {
        m_statusChip->setText(u"GUARDADA"_s);
        m_statusIcon->hide();
        paintChip(m_statusChip, ui::ColorRole::Success);
        m_statusText->setText(u"Ya está en el servidor · Ticket #%1"_s.arg(m_result.ticketNumber.value_or(QString())));
    } else if (m_result.isPending && m_result.enSegundoPlano) {
        m_statusChip->setText(u"GUARDANDO"_s);
        m_statusIcon->setPixmap(ui::appIcon(u"pos:clock"_s, colors.info.dark).pixmap(16, 16));
        m_statusIcon->show();
        paintChip(m_statusChip, ui::ColorRole::Info);
        m_statusText->setText(u"Guardando… se sube en segundo plano"_s);
    } else if (m_result.isPending) {
        m_statusChip->setText(u"OFFLINE"_s);
        m_statusIcon->setPixmap(ui::appIcon(u"pos:warning"_s, colors.warning.dark).pixmap(16, 16));
        m_statusIcon->show();
        paintChip(m_statusChip, ui::ColorRole::Warning);
        m_statusText->setText(u"Se sincronizará al volver la conexión"_s);
    } else {
        // No other branch has to show the chip again, since a sale that was not pending at the
        // start never becomes so.
        m_statusChip->hide();
        m_statusIcon->hide();
        m_statusText->setText(u"Procesado correctamente"_s
            + (m_result.provisionalNumber.isEmpty() ? QString() : u" · Ref "_s + m_result.provisionalNumber));
    }

    // Tested before the plain fiscal number, because a contingency invoice can carry one as well
    // and would otherwise lose its control number.
    if (m_result.controlContingencia) {
        m_documentChip->setText(u"Factura de contingencia %1 · control %2"_s.arg(
            m_result.fiscalNumber.value_or(QString()), *m_result.controlContingencia));
        paintChip(m_documentChip, ui::ColorRole::Info);
    } else if (m_result.fiscalNumber) {
        m_documentChip->setText(u"Factura fiscal Nº "_s + *m_result.fiscalNumber);
        paintChip(m_documentChip, ui::ColorRole::Success);
    } else {
        m_documentChip->setText(u"Pendiente de emisión de documento fiscal"_s);
        paintChip(m_documentChip, ui::ColorRole::Warning);
    }

    m_documentIcon->setVisible(!m_result.fiscalNumber);
    // Only a text longer than the dialog is wide goes onto two lines.
    const bool twoLines = m_documentChip->text().size() > 48;
    m_documentChip->setWordWrap(twoLines);
    // A wrapping label may be squeezed into a narrow column by the layout, so it is held at its
    // full width; 0 lifts that again for a short text.
    m_documentChip->setMinimumWidth(twoLines ? m_documentChip->maximumWidth() : 0);
    const bool onServer = !m_result.isPending || m_subio;
    // One message at a time, by rank: the reason a void was refused, then the printed invoice,
    // then the lost connection. `m_blocking` is not cleared anywhere, so a refusal stays on view
    // until the next one replaces it.
    QString message = m_blocking;
    if (message.isEmpty() && m_result.fiscalNumber)
        message = kConFacturaImpresa;
    if (message.isEmpty() && onServer && !m_context.connectivity.isCurrentlyOnline())
        message = kSubidaSinRed;
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());

    m_lots->setVisible(!m_reasonStep && !m_result.lineasVendidas.isEmpty());
    m_reasonText->setVisible(m_reasonStep);
    m_reason->setVisible(m_reasonStep);
    m_cancelReason->setVisible(m_reasonStep);
    m_pin->setVisible(m_reasonStep);
    m_pin->setEnabled(!m_busy && voidReasonReady(m_reason->text()));
    // "Anular" goes away as soon as there is a fiscal number; startVoid() checks the same
    // condition for itself.
    m_void->setVisible(!m_reasonStep && !m_result.fiscalNumber);
    m_continue->setVisible(!m_reasonStep);
    m_cancelReason->setEnabled(!m_busy);
    // The rows shown differ between the result and the reason step, so the height is fitted anew;
    // the width is fixed.
    adjustSize();
}

// The server's record of the sale's lots once the sale is there; the checkout's plan while it is queued.
void SaleResultDialog::showLots()
{
    auto* dialog = new LotsToDeliverDialog(m_result.lineasVendidas, m_theme, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QMap<QString, LotAllocation> plan = m_result.entregasDeLaCopia.value_or(QMap<QString, LotAllocation> {});
    // For a pending sale this is empty until watch() has learnt the server's id, and then only the
    // plan can be shown.
    const QString saleId = m_result.isPending ? m_serverId : m_result.id;
    const bool ask = !saleId.isEmpty();
    if (!ask)
        dialog->setAllocations(plan);
    dialog->open();
    if (!ask)
        return;
    // The lambda captures nothing: a coroutine copies its parameters into its own frame, whereas
    // captures would die with this temporary lambda at the end of the statement. The QPointer
    // turns null if the lots dialog is closed, and so deleted, before the answer comes.
    [](QPointer<LotsToDeliverDialog> dialog, BackendClient& client, QString id, QList<SoldLine> lines,
        QMap<QString, LotAllocation> plan) -> QCoro::Task<> {
        const QMap<QString, LotAllocation> lots = co_await lotesDeLaVenta(client, id, lines, plan, true);
        if (dialog)
            dialog->setAllocations(lots);
    }(QPointer(dialog), m_context.client, saleId, m_result.lineasVendidas, plan);
}

// Ends a void attempt: the text goes out as a notice and also stays in the dialog after the notice
// is gone. `m_busy` is left alone, so callers clear it first.
void SaleResultDialog::block(const QString& text)
{
    m_blocking = text;
    // Reset before the field is cleared, because clear() emits textChanged and so already runs
    // refresh().
    m_reasonStep = false;
    m_reason->clear();
    m_context.notices.error(text, 10s);
    refresh();
    // Comes after refresh(), which has made "Continuar" visible again; the field that had the
    // focus is hidden.
    m_continue->setFocus(Qt::OtherFocusReason);
}

// Opens the reason step. Refusals that need no supervisor come first, so nobody types a reason or
// a PIN for a void that cannot go ahead.
void SaleResultDialog::startVoid()
{
    if (m_result.fiscalNumber)
        return;
    // A card charged, a validated transfer or a change sent stay where they went: the void would not
    // give that money back, whether the sale is queued or on the server.
    const QString irreversible = nonRefundableText(m_result.paymentCodes);
    if (!irreversible.isEmpty()) {
        block(irreversible);
        return;
    }
    // An invoice that may be out is never voided away.
    const QString clientUuid = m_result.clientUuid.isEmpty() ? m_result.id : m_result.clientUuid;
    if (const auto uncertain = fiscal::uncertainEmissionRefusal(m_context.db, clientUuid)) {
        block(*uncertain);
        return;
    }
    m_reasonStep = true;
    refresh();
    m_reason->setFocus(Qt::OtherFocusReason);
}

void SaleResultDialog::leaveReason()
{
    // Escape gets here too, past the disabled button, and must not leave the step while a void is
    // running.
    if (m_busy)
        return;
    m_reasonStep = false;
    m_reason->clear();
    refresh();
    m_continue->setFocus(Qt::OtherFocusReason);
}

// Asks for the supervisor's PIN and then voids the sale where it is at that moment. `m_busy` is
// raised around each wait, which disables the buttons and turns a second call away at the top.
QCoro::Task<> SaleResultDialog::confirmVoid()
{
    if (m_busy || !voidReasonReady(m_reason->text()))
        co_return;
    const auto live = m_liveness.watch();
    QPointer<SaleResultDialog> self(this);
    // Copied before the first wait, since the field can still be edited while the PIN is asked
    // for.
    const QString reason = m_reason->text().trimmed();
    m_busy = true;
    refresh();
    std::optional<data::SupervisorAuthorization> authorization;
    // Without a prompt the authorization stays empty, and the attempt ends below just like a
    // cancelled PIN.
    if (m_context.supervisor) {
        const payments::PinRequest request { u"anular "_s + saleTitle(m_result).toLower(), u"pos.void"_s };
        authorization = co_await m_context.supervisor(request);
    }
    if (live.ended())
        co_return;
    m_busy = false;
    // The reason step and its text stay, so the cashier can try the PIN again.
    if (!authorization || !authorization->valid) {
        refresh();
        co_return;
    }
    // Worked out only after the PIN: the timer keeps running during the wait, and the sale may
    // have reached the server in the meantime.
    const bool onServer = !m_result.isPending || m_subio;
    // voidQueued() dereferences the clock, so this check has to come before it.
    if (!onServer && !m_context.clock) {
        block(u"La venta todavía no llegó al servidor: anúlela desde «Pendientes» cuando suba."_s);
        co_return;
    }
    if (!onServer) {
        const QString supervisorId = authorization->userId;
        co_await voidQueued(reason, supervisorId);
        co_return;
    }
    if (!m_context.connectivity.isCurrentlyOnline()) {
        block(kSubidaSinRed);
        co_return;
    }
    m_busy = true;
    refresh();
    // A sale that was queued is known to the server by the id watch() found; the result's own id
    // serves for one registered there directly, or when none was found.
    const QString id = m_subio && !m_serverId.isEmpty() ? m_serverId : m_result.id;
    const std::optional<QString> supervisor
        = authorization->userId.isEmpty() ? std::nullopt : std::optional<QString>(authorization->userId);
    std::exception_ptr failure;
    try {
        // The fallback clock is static so that it stays valid across the wait below.
        static const SystemClock systemClock;
        OnlineVoidServices services { m_context.client, m_context.db,
            m_context.clock ? *m_context.clock : static_cast<const Clock&>(systemClock) };
        services.terminalId = m_context.terminalId;
        services.uploadDrawer = m_context.uploadDrawer;
        services.refreshDrawer = m_context.refreshDrawer;
        const QString clientUuid = m_result.clientUuid;
        co_await voidRegisteredSale(services, id, clientUuid, reason, supervisor);
    } catch (...) {
        // Only kept here: the dialog may be gone by now, so the liveness check comes before any
        // report.
        failure = std::current_exception();
    }
    if (live.ended() || !self)
        co_return;
    m_busy = false;
    if (!failure) {
        if (m_context.cache)
            m_context.cache->invalidate(cash::cashSessionKeys::all());
        m_context.notices.success(saleTitle(m_result) + u" anulado."_s);
        accept();
        co_return;
    }
    // A failure worth retrying closes the reason step with the connection message; any other is
    // shown as a notice and leaves the step open.
    if (isRetryableBackendError(failure)) {
        block(kSubidaSinRed);
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        m_context.notices.error(QString::fromUtf8(error.what()), 10s);
    }
    refresh();
}

// Voids a sale not yet seen on the server. It ends in one of three ways, voided on the server,
// discarded at the till or refused with a reason, or it throws. The context's clock must be set,
// as confirmVoid() has checked.
QCoro::Task<> SaleResultDialog::voidQueued(QString reason, QString supervisorId)
{
    const auto live = m_liveness.watch();
    QPointer<SaleResultDialog> self(this);
    m_busy = true;
    refresh();
    // The callbacks below hold the services themselves and not `this`, as they may be called after
    // the dialog has closed.
    sync::Connectivity& connectivity = m_context.connectivity;
    fiscal::SaleVoidContext context { m_context.db, *m_context.clock, m_context.client,
        [&connectivity] { return connectivity.isCurrentlyOnline(); }, m_context.uploadDrawer };
    fiscal::QueuedSaleVoidRequest request;
    request.clientUuid = m_result.clientUuid.isEmpty() ? m_result.id : m_result.clientUuid;
    request.provisionalNumber = m_result.provisionalNumber;
    request.branchId = m_context.branchId;
    request.reason = reason;
    if (!supervisorId.isEmpty())
        request.autorizadoPor = supervisorId;
    // While the sale is still on its way up, the cashier is told what the void waits for.
    Notices* notices = &m_context.notices;
    request.alEsperar = [notices](const QString& why) {
        notices->loading(why == u"subiendo"_s
                ? u"La venta se está subiendo al servidor: se espera a que termine para anularla."_s
                : u"El servidor está recibiendo la venta: se espera a que termine para anularla."_s,
            kVoidWaitingNotice);
    };
    std::optional<fiscal::VoidOutcome> outcome;
    std::exception_ptr failure;
    try {
        outcome = co_await fiscal::voidQueuedSale(context, request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Before the liveness check and through the local pointer, so the waiting notice goes away
    // even if the dialog was closed meanwhile.
    notices->dismiss(kVoidWaitingNotice);
    if (live.ended() || !self)
        co_return;
    m_busy = false;
    if (outcome && outcome->resultado != fiscal::VoidOutcome::Result::NoSePuede) {
        if (m_context.cache) {
            m_context.cache->invalidate({ u"catalog-browse"_s });
            m_context.cache->invalidate(cash::cashSessionKeys::all());
        }
        if (outcome->resultado == fiscal::VoidOutcome::Result::Anulada) {
            // The best number at hand: the one the void returned, else the one watch() may have
            // filled in during the wait, else the provisional one.
            const QString number = outcome->ticketNumber ? QString::number(*outcome->ticketNumber)
                : m_result.ticketNumber                  ? *m_result.ticketNumber
                                                         : m_result.provisionalNumber;
            m_context.notices.success(u"Ticket #%1 anulado en el servidor."_s.arg(number));
        } else {
            m_context.notices.success(u"Venta descartada antes de llegar al servidor. Stock restituido."_s);
        }
        accept();
        co_return;
    }
    // Past this point there was no outcome, so `failure` holds an exception and can be rethrown.
    if (outcome) {
        block(outcome->motivo);
        co_return;
    }
    if (isRetryableBackendError(failure)) {
        block(kSubidaSinRed);
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        m_context.notices.error(QString::fromUtf8(error.what()), 10s);
    }
    refresh();
}

void SaleResultDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape takes one step back while a reason is asked for; elsewhere QDialog handles it and
    // closes.
    if (event->key() == Qt::Key_Escape && m_reasonStep) {
        leaveReason();
        return;
    }
    // During the reason step Enter is left to QDialog, whose default button "Continuar" is hidden
    // then, so the result is not accepted by accident.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !m_reasonStep) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

SaleResultPrompt saleResultDialogPrompt(
    SaleResultContext context, const ui::Theme& theme, QWidget* parent, std::function<void()> closed)
{
    // The prompt can be called many times, each time with a copy of the context. The theme is held
    // by pointer and must outlive the prompt; the parent is held by QPointer, so if it has been
    // destroyed the dialog opens without one.
    return [context, theme = &theme, window = QPointer<QWidget>(parent), closed](SaleResult result) {
        auto* dialog = new SaleResultDialog(context, std::move(result), *theme, window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // finished() is emitted for accept and reject alike, so `closed` runs however the cashier
        // leaves.
        if (closed)
            QObject::connect(dialog, &QDialog::finished, dialog, [closed] { closed(); });
        // open() returns at once; the dialog deletes itself when closed, so no pointer to it is
        // kept.
        dialog->open();
    };
}

} // namespace talmir::pos::gui
