/*
 * Guides the cashier through the fiscal day closing, from reading the printer to the finished Z
 * report. ZReportFlow does the work and owns the state, and the dialog forwards button presses to
 * it and redraws at every changed signal. refresh() derives visibility, texts and enabled states
 * from that state, and leaves the costlier report panels to rebuildPanels(), which replaces them
 * only when their key changes. Showing the dialog starts the flow, and leaving it needs the flow's
 * consent.
 */
#include "fiscal/gui/z_report_dialog.h"

#include "fiscal/fiscal_station.h"
#include "fiscal/gui/fiscal_report_summary.h"
#include "fiscal/gui/pre_z_reconciliation_panel.h"
#include "fiscal/pending_invoicing.h"
#include "ui/app_icon.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

constexpr int kDialogWidth = 760;
constexpr int kBodyHeight = 600;

using ui::bold;
using ui::escaped;

// Makes an empty named container and hands its column back through the last argument, so panels
// can be swapped in it later without touching the rest of the page.
QWidget* holder(const QString& name, QWidget* parent, QVBoxLayout** layout)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    *layout = column;
    return widget;
}

void clear(QVBoxLayout* layout)
{
    // takeAt() gives null once the layout is empty, which ends the loop. A layout item does not
    // own its widget, so the two are deleted separately.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget(); // a panel holds no focus and sends nothing: it can go at once
        delete item;
    }
}

// Identifies a report by its kind, machine serial, last Z number and net sales with two decimals.
// With kind K, serial S, last Z 41 and net sales 1234.5 it gives "K|S|41|1234.50". Figures outside
// these four do not affect the key.
QString reportKey(const FiscalReportFigures& report)
{
    return report.kind + u'|' + report.machineSerial + u'|' + report.lastZNumber + u'|'
        + QString::number(report.totalSalesNet, 'f', 2);
}

} // namespace

ZReportDialog::ZReportDialog(ZReportDialogContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
    , m_theme(theme)
{
    setObjectName(u"zReportDialog"_s);
    setWindowTitle(Z_REPORT_TITLE);
    setFixedWidth(theme.px(kDialogWidth));

    FiscalStation& fiscal = m_context.fiscal;
    // Built before the flow, because the flow's context takes a reference to it.
    m_z = std::make_unique<FiscalZ>(
        FiscalZContext { m_context.db, m_context.clock, m_context.client, fiscal.reports() });
    // The callbacks below capture these addresses and a copy of the station function, not the
    // dialog. They therefore do not depend on its members, but the client, database, clock and
    // store must outlive every call.
    BackendClient* client = &m_context.client;
    db::Database* database = &m_context.db;
    const Clock* clock = &m_context.clock;
    FiscalPrinterStore* store = &fiscal.store();
    const auto station = m_context.station;
    ZReportFlowContext flowContext { fiscal.store(), fiscal.reports(), *m_z, m_context.db, m_context.notices,
        m_context.supervisor, station,
        [client, database, clock, store, station](QString serial) {
            const PreZSummaryContext summaries { *client, *database, *clock, *store,
                [station] { return station().terminalId; } };
            return fetchPreZSummary(summaries, serial);
        },
        m_context.hasCurrentCashSession, m_context.markPrinterBroken,
        [client, database, clock, station]() -> QCoro::Task<qint64> {
            // The station is read at each count, so the answer follows the current configuration.
            // This lambda is itself a coroutine whose captures live in the function object, which
            // therefore has to exist until the task is finished.
            const FiscalZStation here = station();
            // An empty branch id is passed on as no branch at all, so the count can tell a missing
            // id from a real one.
            const std::optional<QString> branch
                = here.branchId.isEmpty() ? std::nullopt : std::optional<QString>(here.branchId);
            co_return co_await countSalesAwaitingInvoice(*client, *database, *clock, branch, here.terminalId);
        } };
    m_flow = new ZReportFlow(std::move(flowContext), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 20);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addWidget(new ui::AppIcon(u"pos:fiscal"_s, 24, -1, this));
    auto* title = ui::plainLabel(Z_REPORT_TITLE, this);
    title->setObjectName(u"dialogTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    header->addWidget(title, 1);
    layout->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"zBody"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);
    scroll->setWidget(body);
    // The page shows the dialog's own paper behind its panels.
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    // Keeps the body at this height even when few panels are visible, so the dialog does not
    // shrink and grow as the state changes.
    scroll->setMinimumHeight(theme.px(kBodyHeight));
    layout->addWidget(scroll, 1);

    m_loading = new QWidget(body);
    m_loading->setObjectName(u"zLoading"_s);
    auto* loading = new QVBoxLayout(m_loading);
    loading->setContentsMargins(0, 8, 0, 8);
    m_loadingText = ui::plainLabel(QString(), m_loading);
    loading->addWidget(m_loadingText);
    auto* busy = new QProgressBar(m_loading);
    // An empty range turns the bar into a busy indicator, since the printer operations report no
    // progress to show.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumHeight(6);
    loading->addWidget(busy);
    column->addWidget(m_loading);

    m_cashOpen = ui::noticeBox(u"warning"_s, QString(),
        escaped(u"La caja de este terminal sigue "_s) + bold(u"abierta"_s)
            + escaped(u". Ciérrela antes del Z: el cierre fiscal arranca un día nuevo en la máquina, y una venta que "
                      u"entre después quedaría con su plata en el arqueo de hoy y su factura en el Z de mañana."_s),
        body, true);
    m_cashOpen->setAccessibleName(u"zCashOpen"_s);
    column->addWidget(m_cashOpen);

    m_pendingEmissions = new QWidget(body);
    m_pendingEmissions->setObjectName(u"zPendingEmissions"_s);
    auto* pending = new QVBoxLayout(m_pendingEmissions);
    pending->setContentsMargins(0, 0, 0, 0);
    pending->setSpacing(6);
    m_pendingNotice = ui::noticeBox(u"warning"_s, QString(), QString(), m_pendingEmissions, true);
    pending->addWidget(m_pendingNotice);
    m_pendingDocuments = new QPushButton(u"Ir a Por facturar"_s, m_pendingEmissions);
    m_pendingDocuments->setObjectName(u"zPendingDocumentsButton"_s);
    m_pendingDocuments->setProperty("variant", u"outlined"_s);
    m_pendingDocuments->setProperty("color", u"warning"_s);
    pending->addWidget(m_pendingDocuments, 0, Qt::AlignLeft);
    column->addWidget(m_pendingEmissions);

    m_error = ui::noticeBox(u"error"_s, QString(), QString(), body);
    m_error->setAccessibleName(u"zError"_s);
    column->addWidget(m_error);

    m_broken = ui::noticeBox(u"info"_s, QString(), QString(), body, true);
    m_broken->setAccessibleName(u"z-marcada-averiada"_s);
    column->addWidget(m_broken);

    m_report = holder(u"zReport"_s, body, &m_reportLayout);
    column->addWidget(m_report);
    m_resultCaption = ui::plainLabel(QString(), body);
    m_resultCaption->setObjectName(u"zResultCaption"_s);
    m_resultCaption->setWordWrap(true);
    column->addWidget(m_resultCaption);
    m_reconciliation = holder(u"zReconciliation"_s, body, &m_reconciliationLayout);
    column->addWidget(m_reconciliation);

    m_unsent = ui::noticeBox(u"info"_s, QString(), QString(), body);
    m_unsent->setAccessibleName(u"zUnsent"_s);
    column->addWidget(m_unsent);

    m_summaryFailed = new QWidget(body);
    m_summaryFailed->setObjectName(u"zSummaryFailed"_s);
    auto* failed = new QVBoxLayout(m_summaryFailed);
    failed->setContentsMargins(0, 0, 0, 0);
    failed->setSpacing(6);
    m_summaryFailedNotice = ui::noticeBox(u"warning"_s, QString(), QString(), m_summaryFailed);
    failed->addWidget(m_summaryFailedNotice);
    m_skipSummary = new QCheckBox(u"Revisé el Reporte X y cierro el Z sin el cuadre previo"_s, m_summaryFailed);
    m_skipSummary->setObjectName(u"zSkipSummary"_s);
    failed->addWidget(m_skipSummary);
    column->addWidget(m_summaryFailed);

    m_irreversible = ui::noticeBox(u"warning"_s, QString(),
        escaped(u"El cierre Z imprime el Reporte Z en la máquina, lo graba en la memoria fiscal y cierra el día. "_s)
            + bold(u"Es irreversible y único por día."_s),
        body, true);
    m_irreversible->setAccessibleName(u"zIrreversible"_s);
    m_irreversible->setProperty("paper", u"outlined"_s);
    column->addWidget(m_irreversible);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    m_brokenButton = new QPushButton(u"La máquina no imprime: marcarla averiada"_s, this);
    m_brokenButton->setObjectName(u"zBrokenButton"_s);
    m_brokenButton->setProperty("variant", u"text"_s);
    buttons->addWidget(m_brokenButton);
    buttons->addStretch(1);
    m_cancel = new QPushButton(u"Cancelar"_s, this);
    m_cancel->setObjectName(u"zCancelButton"_s);
    buttons->addWidget(m_cancel);
    m_closeZ = new QPushButton(u"Cerrar día fiscal (Z)"_s, this);
    m_closeZ->setObjectName(u"zCloseButton"_s);
    m_closeZ->setProperty("variant", u"contained"_s);
    m_closeZ->setProperty("color", u"error"_s);
    buttons->addWidget(m_closeZ);
    layout->addLayout(buttons);

    setTabOrder(m_pendingDocuments, m_skipSummary);
    setTabOrder(m_skipSummary, m_brokenButton);
    setTabOrder(m_brokenButton, m_cancel);
    setTabOrder(m_cancel, m_closeZ);

    // The single way back from the flow to the widgets. Handlers below change the flow only, and
    // the redraw follows from this signal.
    connect(m_flow, &ZReportFlow::changed, this, &ZReportDialog::refresh);
    connect(m_skipSummary, &QCheckBox::toggled, m_flow, &ZReportFlow::setCloseWithoutSummary);
    connect(m_cancel, &QPushButton::clicked, this, &ZReportDialog::reject);
    connect(m_closeZ, &QPushButton::clicked, this, [this] { m_flow->closeZ(); });
    connect(m_brokenButton, &QPushButton::clicked, this, [this] { m_flow->markBroken(); });
    connect(m_pendingDocuments, &QPushButton::clicked, this, [this] {
        // Copied out before the dialog closes, so nothing after reject() reads the dialog's
        // members.
        const auto open = m_context.openPendingDocuments;
        reject();
        if (open)
            open();
    });
    // Draws the flow's initial state, so the sections that do not apply are hidden before the
    // dialog first appears.
    refresh();
}

ZReportDialog::~ZReportDialog() = default;

void ZReportDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Each opening starts with the printer; a window brought back by the system does not.
    if (!event->spontaneous())
        m_flow->open();
}

void ZReportDialog::reject()
{
    // The flow is told about the closing and may refuse it, in which case the dialog stays open.
    // The cancel button and Esc both arrive here.
    if (m_flow->close())
        QDialog::reject();
}

void ZReportDialog::closeEvent(QCloseEvent* event)
{
    // While the Z is being closed the window cannot be dismissed. In other states QDialog's own
    // handler calls reject() for a visible dialog, so the flow is asked there as well.
    if (m_flow->state().closing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Replaces the report and reconciliation panels when what they show has changed. Most state
// changes, such as a ticked box, leave the key alone and so keep the existing panels.
void ZReportDialog::rebuildPanels()
{
    const ZReportState& s = m_flow->state();
    QString key;
    // A finished Z takes precedence over the X preview, and the prefixes keep the two apart even
    // if their figures agree. The "|S" suffix changes the key when the summary joins a preview
    // already on screen, which is what brings in the reconciliation panel. With neither report the
    // key is empty and both holders end up cleared.
    if (s.made)
        key = u"Z|"_s + reportKey(s.made->report);
    else if (s.preview)
        key = u"X|"_s + reportKey(*s.preview) + (s.summary ? u"|S"_s : QString());
    if (key == m_panelsKey)
        return;
    m_panelsKey = key;
    clear(m_reportLayout);
    clear(m_reconciliationLayout);
    // Shown at once, not when the event loop gets to it, so the page is whole at every moment.
    const auto place = [](QVBoxLayout* layout, QWidget* panel) {
        layout->addWidget(panel);
        panel->show();
    };
    if (s.made) {
        place(m_reportLayout, new FiscalReportSummary(s.made->report, zResultTitle(*s.made), m_report));
    } else if (s.preview) {
        place(m_reportLayout, new FiscalReportSummary(*s.preview, u"Se cerrará (Reporte X de hoy)"_s, m_report));
        // The reconciliation compares the summary with the preview, so it needs both and is not
        // built for a finished Z.
        if (s.summary)
            place(
                m_reconciliationLayout, new PreZReconciliationPanel(*s.summary, *s.preview, m_theme, m_reconciliation));
    }
}

// Redraws the whole dialog from the flow's state. It relies on nothing from earlier calls except
// the panel key and m_wasBusy, so it may run at any time and as often as needed.
void ZReportDialog::refresh()
{
    const ZReportState& s = m_flow->state();
    const bool busy = s.loading || s.closing || s.markingBroken;
    // Once a Z has been made, the warnings and choices that lead up to the closing no longer
    // apply. This flag switches them off together.
    const bool beforeZ = !s.made;

    m_loading->setVisible(s.loading || s.closing);
    m_loadingText->setText(
        s.closing ? u"Cerrando el día fiscal en la impresora…"_s : u"Leyendo la impresora fiscal…"_s);

    m_cashOpen->setVisible(s.cashSessionOpen && beforeZ);
    // Not tied to beforeZ, unlike the cash warning above, so documents still pending remain
    // visible after the Z.
    m_pendingEmissions->setVisible(s.pendingEmissions > 0 || s.salesAwaitingInvoice > 0);
    if (s.pendingEmissions > 0 || s.salesAwaitingInvoice > 0) {
        // The notice takes markup, so plain text passes through escaped(). With 2 pending
        // emissions and 3 sales awaiting an invoice it holds two sentences with a line break
        // between them. With only one of the counts above zero, its sentence stands alone without
        // the break.
        QString html;
        if (s.pendingEmissions > 0) {
            html = escaped(u"Hay "_s) + bold(u"%1 factura(s) fiscal(es)"_s.arg(s.pendingEmissions))
                + escaped(u" sin imprimir o sin confirmar. Resuélvalas en "_s) + bold(u"Documentos → Por facturar"_s)
                + escaped(u" antes del cierre Z para que entren en el Z de hoy."_s);
        }
        if (s.salesAwaitingInvoice > 0) {
            if (!html.isEmpty())
                html += u"<br>"_s;
            html += escaped(u"Hay "_s) + bold(u"%1 venta(s) sin factura fiscal"_s.arg(s.salesAwaitingInvoice))
                + escaped(u": la máquina no las tiene. Factúrelas en "_s) + bold(u"Documentos → Por facturar"_s)
                + escaped(u" antes del cierre Z para que entren en el Z de hoy."_s);
        }
        ui::setNotice(m_pendingNotice, u"warning"_s, QString(), html, true);
    }
    // The button only makes sense if the owner supplied a way to open the documents. It disappears
    // during the closing, since pressing it would try to leave the dialog.
    m_pendingDocuments->setVisible(static_cast<bool>(m_context.openPendingDocuments) && !s.closing);

    m_error->setVisible(!s.error.isEmpty());
    ui::setNotice(m_error, u"error"_s, QString(), s.error);

    m_broken->setVisible(s.broken.has_value());
    if (s.broken)
        ui::setNotice(m_broken, u"info"_s, QString(), brokenMarkHtml(*s.broken), true);

    // Runs before the holders' visibility is set, so a holder that becomes visible already has the
    // panels for the current state.
    rebuildPanels();
    m_report->setVisible(s.made || s.preview);
    m_resultCaption->setVisible(s.made.has_value());
    if (s.made)
        ui::setPlainText(m_resultCaption, zResultCaption(s.made->upload));
    m_reconciliation->setVisible(beforeZ && s.preview && s.summary);

    // Only a summary that is not offline is subject to this gap: the text warns that the server's
    // figures lack the documents not yet uploaded.
    const bool unsent = beforeZ && s.summary && !s.summary->offline && s.unsentDocuments > 0;
    m_unsent->setVisible(unsent);
    if (unsent) {
        ui::setNotice(m_unsent, u"info"_s, QString(),
            u"%1 documento(s) de esta caja todavía no subieron: el cuadre del servidor no los incluye y pueden "
            u"aparecer como diferencia. Suben solos al volver la conexión."_s.arg(s.unsentDocuments));
    }
    const bool summaryFailed = beforeZ && s.preZError.has_value();
    m_summaryFailed->setVisible(summaryFailed);
    if (summaryFailed) {
        ui::setNotice(m_summaryFailedNotice, u"warning"_s, QString(),
            u"No se pudo armar el cuadre previo (%1). Compare el Reporte X con lo vendido del día antes de cerrar: "
            u"después del Z ya no hay contra qué comparar."_s.arg(*s.preZError));
    }
    {
        // Ticking the box from code would otherwise emit toggled and feed the value back into the
        // flow in the middle of a redraw. The blocker lasts to the end of this scope.
        const QSignalBlocker blocker(m_skipSummary);
        m_skipSummary->setChecked(s.closeWithoutSummary);
    }
    m_skipSummary->setEnabled(!s.closing);
    // Shown only when the closing is really at hand: no Z yet, the printer reading finished and a
    // port configured.
    m_irreversible->setVisible(beforeZ && !s.loading && !s.port.isEmpty());

    m_brokenButton->setVisible(m_flow->brokenMarkAvailable() && brokenMarkOffered(s) && !s.loading);
    m_brokenButton->setEnabled(!busy);
    m_cancel->setText(s.made ? u"Cerrar"_s : u"Cancelar"_s);
    // Only the closing itself locks this button. During the reading or while the machine is being
    // marked as broken, the cashier can still ask to leave.
    m_cancel->setEnabled(!s.closing);
    m_closeZ->setVisible(beforeZ);
    m_closeZ->setEnabled(zClosingAllowed(s));

    // The focus moves only at the step from busy to free. Other redraws, such as the one after
    // ticking the box, leave it where the cashier put it.
    if (m_wasBusy && !busy)
        placeFocus();
    m_wasBusy = busy;
}

void ZReportDialog::placeFocus()
{
    if (!isVisible())
        return;
    // Tries the candidates in the order the cashier needs them and takes the first that can be
    // used. If the summary failed and the box is unticked, the box gets the focus. Otherwise it is
    // the Z button when that is visible and enabled, and failing that the cancel button, as
    // happens after a finished Z, when the Z button is hidden.
    for (QWidget* candidate :
        { static_cast<QWidget*>(m_skipSummary), static_cast<QWidget*>(m_closeZ), static_cast<QWidget*>(m_cancel) }) {
        // The box is judged by its surrounding block and skipped once it is ticked, because the
        // next step is then the closing itself.
        const bool wanted = candidate == m_skipSummary ? m_summaryFailed->isVisible() && !m_skipSummary->isChecked()
                                                       : candidate->isVisible();
        if (wanted && candidate->isEnabled()) {
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

} // namespace talmir::fiscal
