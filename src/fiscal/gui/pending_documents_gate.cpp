/*
 * Shows in one modal dialog the sales queued at this till without a fiscal document, the sales
 * pending at the server and the local emissions that failed, and lets the user void, invoice or
 * discard them. runLoad() fills m_queued, m_server and m_emissions, and rebuild() turns them into
 * rows; a press comes back through pressRow(), which looks the record up again by its key.
 * Invoicing and voiding are coroutines that raise m_invoicing or m_voiding, which disable the row
 * buttons and keep the dialog open until they end. After a wait they check a shared alive flag
 * before touching the dialog again.
 */
#include "fiscal/gui/pending_documents_gate.h"

#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/formatters.h"
#include "core/notices.h"
#include "data/till_values.h"
#include "fiscal/fiscal_printer_store.h"
#include "fiscal/gui/note_dialog_parts.h"
#include "fiscal/gui/sale_void_dialog.h"
#include "platform/clock.h"
#include "ui/notice_box.h"
#include "ui/row_widget_view.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcPendingGate, "talmir.fiscal.pending-gate")

namespace {

const QString kTitle = u"Por facturar"_s;
const QString kOffline = u"No se pudo consultar el servidor: las ventas por facturar se ven con conexión. Lo que esta "
                         u"caja imprimió y falta registrar sube solo cuando vuelva."_s;

// Turns an ISO instant into Caracas local time, so the day can change: with Caracas at UTC-4,
// 02:30 UTC reads 22:30 of the day before. Text that doesn't parse, including an empty one, gives
// a dash.
QString dateText(const QString& iso)
{
    const QDateTime instant = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!instant.isValid())
        return u"—"_s;
    return instant.toTimeZone(Clock::caracas()).toString(u"dd/MM/yyyy, HH:mm"_s);
}

// Accepts an amount sent as a JSON number or as text: 12.5 and "12.50" both give 12.5. Null, a
// missing field or text that isn't a number gives 0.
double numberOf(const QJsonValue& value)
{
    return value.isDouble() ? value.toDouble() : value.toString().toDouble();
}

// Prefers the message in the server's response body, and falls back to the general text when there
// was no response or the message is empty.
QString errorText(const std::exception& error)
{
    if (const auto* backend = dynamic_cast<const BackendError*>(&error); backend && backend->response()) {
        const QString message = backend->response()->data.toObject().value(u"message"_s).toString();
        if (!message.isEmpty())
            return message;
    }
    return errorMessage(error);
}

QPushButton* rowButton(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Inside a QDialog push buttons are auto-default, so Enter in the dialog could press one of
    // them, such as a void, without it being chosen.
    button->setAutoDefault(false);
    return button;
}

// A count of zero or less stands for no duration of its own: 8 gives 8000 ms, 0 gives
// defaultNoticeDuration.
std::optional<std::chrono::milliseconds> seconds(int count)
{
    return count > 0 ? std::optional(std::chrono::milliseconds(count * 1000)) : defaultNoticeDuration;
}

// These prefixes tell pressRow() which action was pressed, and with the row's key appended they
// make the button's object name, which focusFirstAction() searches for. A sale with key "a1" has
// the button "queuedVoid-a1".
const QString kQueuedVoid = u"queuedVoid-"_s;
const QString kServerVoid = u"serverVoid-"_s;
const QString kServerInvoice = u"serverInvoice-"_s;
const QString kEmissionDiscard = u"emissionDiscard-"_s;

} // namespace

// The key is what identifies a row from one list to the next, so it has to be unique within its
// section.
void PendingDocumentRowsModel::setRows(const QList<PendingDocumentRow>& rows)
{
    syncRows(rows, [](const PendingDocumentRow& row) { return row.key; });
}

QVariant PendingDocumentRowsModel::data(const QModelIndex& index, int role) const
{
    const PendingDocumentRow* row = rowAt(index);
    if (!row || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    return row->first + u"\n"_s + row->second;
}

PendingDocumentsGate::PendingDocumentsGate(PendingDocumentsGateContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
    , m_theme(theme)
{
    setWindowTitle(kTitle);
    setModal(true);
    setMinimumWidth(theme.px(720));
    auto* column = new QVBoxLayout(this);
    column->addLayout(dialogHeading(kTitle, u"pos:fiscal"_s, theme, this));

    m_spinner = new QProgressBar(this);
    m_spinner->setObjectName(u"pendingLoading"_s);
    // An equal minimum and maximum make the bar a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    column->addWidget(m_spinner);

    m_errorBox = ui::noticeBox(u"warning"_s, {}, {}, this);
    // rebuild() shows and hides the box through its parent widget, so it needs a holder of its
    // own; with the dialog as parent the whole dialog would be hidden.
    column->addWidget(namedHolder(u"pendingError"_s, m_errorBox, this));

    m_empty = new QLabel(u"No hay ventas pendientes por facturar."_s, this);
    m_empty->setObjectName(u"pendingEmpty"_s);
    column->addWidget(m_empty);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(theme.px(420));
    m_rows = new QWidget(scroll);
    m_rows->setObjectName(u"pendingRows"_s);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    // makeSection() adds to m_rowsLayout, so the layout must exist by now, and the order of these
    // calls is the order on screen.
    m_queuedRows = makeSection(u"pendingQueued"_s, { { kQueuedVoid, u"Anular"_s } }, u"En la cola de esta caja"_s,
        u"Ventas sin documento fiscal que todavía no subieron. Se facturan cuando suban; si el cliente las reversa "
        u"enteras, se anulan acá."_s);
    m_serverRows
        = makeSection(u"pendingServer"_s, { { kServerVoid, u"Anular"_s }, { kServerInvoice, u"Facturar"_s } }, {}, {});
    m_emissionRows = makeSection(u"pendingEmissions"_s, { { kEmissionDiscard, u"Descartar"_s } },
        u"Emisiones locales sin registrar"_s,
        u"Emisiones que fallaron en este equipo y bloquean el cierre Z. Si la factura ya salió en la máquina, "
        u"descártela; si no, reintente cuando la impresora esté OK."_s);
    m_rowsLayout->addStretch();
    scroll->setWidget(m_rows);
    column->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    m_refresh = rowButton(u"Refrescar"_s, u"refreshButton"_s, this);
    m_close = rowButton(u"Cerrar"_s, u"closeButton"_s, this);
    actions->addWidget(m_refresh);
    actions->addWidget(m_close);
    column->addLayout(actions);

    connect(m_refresh, &QPushButton::clicked, this, &PendingDocumentsGate::reload);
    connect(m_close, &QPushButton::clicked, this, &PendingDocumentsGate::reject);
    // Brings the widgets to a consistent state before the first show; as the dialog isn't visible
    // yet, no focus is set.
    rebuild();
}

PendingDocumentsGate::~PendingDocumentsGate()
{
    *m_alive = false;
}

void PendingDocumentsGate::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show loads by itself; later show events, such as after being minimised, leave
    // the lists as they are.
    if (!m_shown) {
        m_shown = true;
        reload();
    }
}

// Escape, the window's close button and "Cerrar" all arrive here through reject(), so this one
// check keeps the dialog open while a sale is being invoiced or voided.
void PendingDocumentsGate::done(int result)
{
    if (m_invoicing || m_voiding)
        return;
    m_server.clear();
    m_error.clear();
    QDialog::done(result);
}

void PendingDocumentsGate::reload()
{
    // One load at a time: a second request during a load is dropped, not queued.
    if (m_loading)
        return;
    runLoad();
}

// Loads the three lists and redraws. Each source fails on its own: without the server the queue
// and the emissions are still read from the local database, and a local read that throws leaves
// just its own list empty.
QCoro::Task<> PendingDocumentsGate::runLoad()
{
    // A copy of the shared flag lives in the coroutine, so it can still be read after the dialog
    // has been destroyed during the wait.
    auto alive = m_alive;
    m_loading = true;
    m_error.clear();
    rebuild();
    try {
        m_port = m_context.invoicing.store.getFiscalPort().value_or(QString());
    } catch (const std::exception&) {
        m_port.clear();
    }
    // No value means the request failed, which is different from an empty list, where nothing is
    // pending.
    std::optional<QList<QJsonObject>> server;
    QString failure;
    try {
        server = co_await fetchPendingFiscalSales(m_context.invoicing.client, m_context.branchId);
    } catch (const std::exception& error) {
        qCWarning(lcPendingGate) << "server list not loaded:" << error.what();
        // Retryable and network errors leave the text empty, which becomes the offline message
        // below; other errors show their own message.
        if (!isRetryableBackendError(error) && !isNetworkError(error))
            failure = errorMessage(error);
    }
    if (!*alive)
        co_return;
    try {
        m_emissions = data::listPendingEmissions(m_context.invoicing.db);
    } catch (const std::exception&) {
        m_emissions.clear();
    }
    try {
        m_queued = listQueuedSalesWithoutDocument(m_context.invoicing.db, m_context.invoicing.clock);
    } catch (const std::exception&) {
        m_queued.clear();
    }
    // Cleared even when the request failed, so server rows from an earlier load don't stay on
    // offer.
    m_server.clear();
    if (!server) {
        m_error = failure.isEmpty() ? kOffline : failure;
    } else {
        for (const auto& sale : *server) {
            const QString id = data::jsonValueText(sale.value(u"id"_s));
            std::optional<LocalSaleDocument> local;
            // If the lookup throws, local stays empty and the sale is listed: a failed read must
            // not hide a sale that may still need its invoice.
            try {
                local = findLocalSaleDocument(m_context.invoicing.db, m_context.invoicing.clock, id);
            } catch (const std::exception&) { }
            // Already invoiced at this station: only its registration is left to upload.
            if (!local)
                m_server.append(sale);
        }
    }
    m_loading = false;
    rebuild();
    emit loaded();
}

// Builds one list with its model, its view and the buttons that each of its rows carries. Without
// a title the heading and caption are not created, and rebuild() checks the heading before
// touching either.
PendingDocumentsGate::Section PendingDocumentsGate::makeSection(const QString& name,
    const QList<std::pair<QString, QString>>& buttons, const QString& title, const QString& caption)
{
    Section section;
    if (!title.isEmpty()) {
        section.heading = stepTitle(title, m_theme, m_rows);
        m_rowsLayout->addWidget(section.heading);
        auto* text = captionLine(caption, m_theme, m_rows);
        text->setWordWrap(true);
        section.caption = text;
        m_rowsLayout->addWidget(text);
    }
    section.model = new PendingDocumentRowsModel(this);
    const int gap = m_rowsLayout->spacing();
    auto* model = section.model;
    // The first function creates a row's widgets and the second fills them from the model. They
    // run after makeSection() has returned, so buttons, gap and model are captured by value.
    section.view = new ui::RowWidgetView(
        [this, buttons, gap](QWidget* parent) {
            auto* entry = new QWidget(parent);
            auto* holder = new QVBoxLayout(entry);
            holder->setContentsMargins(0, 0, 0, gap);
            auto* frame = new QFrame(entry);
            frame->setFrameShape(QFrame::StyledPanel);
            holder->addWidget(frame);
            auto* line = new QHBoxLayout(frame);
            auto* texts = new QVBoxLayout;
            auto* top = new QLabel(frame);
            top->setObjectName(u"rowFirst"_s);
            QFont topFont = top->font();
            topFont.setWeight(QFont::DemiBold);
            top->setFont(topFont);
            texts->addWidget(top);
            texts->addWidget(captionLine({}, m_theme, frame, u"rowSecond"_s));
            line->addLayout(texts, 1);
            for (const auto& [prefix, text] : buttons) {
                auto* button = rowButton(text, prefix, frame);
                // The object name gets the row's key appended when the row is filled, so the bare
                // prefix is kept in a property to build the name anew each time.
                button->setProperty("rowPrefix", prefix);
                line->addWidget(button);
                // The key is read at the moment of the click, not captured, because the same entry
                // can be filled again with another row.
                connect(button, &QPushButton::clicked, this,
                    [this, entry, prefix] { pressRow(prefix, entry->property("rowKey").toString()); });
            }
            return entry;
        },
        [model, gap](QWidget* entry, const QModelIndex& index) {
            const PendingDocumentRow& row = model->rows().at(index.row());
            entry->setProperty("rowKey", row.key);
            entry->findChild<QLabel*>(u"rowFirst"_s)->setText(row.first);
            entry->findChild<QLabel*>(u"rowSecond"_s)->setText(row.second);
            for (auto* button : entry->findChildren<QPushButton*>()) {
                button->setObjectName(button->property("rowPrefix").toString() + row.key);
                button->setEnabled(row.enabled);
            }
            // The gap to the next row is the row's own: the list has none.
            entry->layout()->setContentsMargins(0, 0, 0, index.row() < model->rowCount() - 1 ? gap : 0);
        },
        m_rows);
    section.view->setObjectName(name);
    section.view->setModel(section.model);
    m_rowsLayout->addWidget(section.view);
    return section;
}

// Derives all that is visible from the lists and the three flags m_loading, m_invoicing and
// m_voiding. Call it after changing any of them.
void PendingDocumentsGate::rebuild()
{
    const bool busy = m_invoicing || m_voiding;
    m_spinner->setVisible(m_loading);
    m_refresh->setEnabled(!m_loading);
    // An error with no queued sales is shown in the error tone and leaves all three sections
    // empty. With at least one queued sale it is only a warning above the rows.
    const bool onlyError = !m_error.isEmpty() && m_queued.isEmpty();
    // An error rules out the empty message, because a failed query doesn't prove that nothing is
    // pending.
    const bool nothing = m_error.isEmpty() && m_queued.isEmpty() && m_server.isEmpty() && m_emissions.isEmpty();
    m_errorBox->parentWidget()->setVisible(!m_loading && !m_error.isEmpty());
    ui::setNotice(m_errorBox, onlyError ? u"error"_s : u"warning"_s, {}, m_error);
    m_empty->setVisible(!m_loading && nothing);
    // While loading the rows stay as they were, out of sight, so that the same rows come back in place.
    m_rows->setVisible(!m_loading);
    if (m_loading)
        return;

    QList<PendingDocumentRow> queued;
    QList<PendingDocumentRow> server;
    QList<PendingDocumentRow> emissions;
    if (!onlyError) {
        for (const auto& sale : m_queued) {
            queued.append({ sale.clientUuid,
                (sale.provisionalNumber.isEmpty() ? u"Sin número"_s : sale.provisionalNumber) + u" · "_s
                    + formatUsd(sale.totalUsd),
                (sale.cliente.isEmpty() ? u"Consumidor final"_s : sale.cliente) + u" · "_s + dateText(sale.createdAt),
                !busy });
        }
        // A server sale is shown by its provisional number, or by "#" and its ticket number when
        // it has none. The bolívar total is added only when above zero, so a missing one isn't
        // shown as 0.
        for (const auto& sale : m_server) {
            const QString provisional = sale.value(u"provisionalNumber"_s).toString();
            const QString ref
                = provisional.isEmpty() ? u"#"_s + data::jsonValueText(sale.value(u"ticketNumber"_s)) : provisional;
            QString first = ref + u" · "_s + formatUsd(numberOf(sale.value(u"totalUsd"_s)));
            if (numberOf(sale.value(u"totalBs"_s)) > 0)
                first += u" · "_s + formatBs(numberOf(sale.value(u"totalBs"_s)));
            const QString customer = sale.value(u"customer"_s).toObject().value(u"fullName"_s).toString();
            server.append({ data::jsonValueText(sale.value(u"id"_s)), first,
                (customer.isEmpty() ? u"Consumidor final"_s : customer) + u" · "_s
                    + dateText(sale.value(u"createdAt"_s).toString()),
                !busy });
        }
        for (const auto& emission : m_emissions) {
            emissions.append({ emission.clientUuid,
                emission.methodKey + u" · "_s + QString::number(emission.attempts) + u" intento(s)"_s,
                emission.lastError.isEmpty() ? u"Falló la emisión"_s : emission.lastError, !busy });
        }
    }
    const auto fill = [](Section& section, const QList<PendingDocumentRow>& rows) {
        section.model->setRows(rows);
        section.view->setVisible(!rows.isEmpty());
        if (section.heading) {
            section.heading->setVisible(!rows.isEmpty());
            section.caption->setVisible(!rows.isEmpty());
        }
    };
    fill(m_queuedRows, queued);
    fill(m_serverRows, server);
    fill(m_emissionRows, emissions);

    // The keys go down the rows, then to "Refrescar" and "Cerrar".
    QWidget* previous = nullptr;
    // The tab order is chained pair by pair, each button after the one before it, across the three
    // sections in screen order. It is redone on every rebuild because rows come and go.
    for (const Section* section : { &m_queuedRows, &m_serverRows, &m_emissionRows }) {
        for (int row = 0; row < section->model->rowCount(); ++row) {
            for (auto* button : section->view->rowWidget(row)->findChildren<QPushButton*>()) {
                if (previous)
                    QWidget::setTabOrder(previous, button);
                previous = button;
            }
        }
    }
    if (previous)
        QWidget::setTabOrder(previous, m_refresh);
    QWidget::setTabOrder(m_refresh, m_close);
    // Applies the layout now instead of at the next event, so the rows are in place before focus
    // moves to one.
    m_rowsLayout->activate();
    // Focus lands on the first action; never taken from the void dialog open over this one.
    if (!busy && isVisible() && !(m_voidDialog && m_voidDialog->isVisible()))
        focusFirstAction();
}

void PendingDocumentsGate::focusFirstAction()
{
    // A queued sale's void, else a server sale's invoice, else a failed emission's discard.
    const std::pair<const Section*, QString> firsts[]
        = { { &m_queuedRows, kQueuedVoid }, { &m_serverRows, kServerInvoice }, { &m_emissionRows, kEmissionDiscard } };
    for (const auto& [section, prefix] : firsts) {
        if (section->model->rowCount() == 0)
            continue;
        // Only the first row of each section is tried. Its button is found by the prefix plus the
        // key stored on the entry, the same name that was set when the row was filled.
        QWidget* entry = section->view->rowWidget(0);
        auto* button = entry->findChild<QPushButton*>(prefix + entry->property("rowKey").toString());
        if (button && button->isEnabled()) {
            button->setFocus();
            return;
        }
    }
    // With no enabled action left, the keyboard lands on the button that closes the dialog.
    m_close->setFocus();
}

// Finds the record behind a row by its key and starts the action of the pressed button. The key is
// the client uuid for queued sales and emissions and the sale id for server sales; a key no longer
// in its list does nothing.
void PendingDocumentsGate::pressRow(const QString& button, const QString& key)
{
    if (button == kEmissionDiscard) {
        for (const auto& emission : m_emissions) {
            if (emission.clientUuid == key) {
                discardEmission(emission);
                return;
            }
        }
        return;
    }
    if (button == kQueuedVoid) {
        for (const auto& sale : m_queued) {
            if (sale.clientUuid != key)
                continue;
            // A queued sale has no server id, so the last field stays empty and runVoid() works
            // with the client uuid instead.
            const Voidable voidable { sale.provisionalNumber.isEmpty() ? u"en la cola"_s : sale.provisionalNumber,
                false, sale.clientUuid, sale.provisionalNumber, {} };
            askVoid(voidable, sale.metodos);
            return;
        }
        return;
    }
    for (const auto& sale : m_server) {
        const QString id = data::jsonValueText(sale.value(u"id"_s));
        if (id != key)
            continue;
        if (button == kServerInvoice) {
            if (!m_invoicing && !m_voiding)
                runInvoice(sale);
            return;
        }
        const QString provisional = sale.value(u"provisionalNumber"_s).toString();
        const QString ref
            = provisional.isEmpty() ? u"#"_s + data::jsonValueText(sale.value(u"ticketNumber"_s)) : provisional;
        QStringList methods;
        for (const auto& entry : sale.value(u"payments"_s).toArray())
            methods.append(entry.toObject().value(u"paymentMethod"_s).toString());
        // The flag true sends runVoid() down the server path, where the id identifies the sale and
        // is also the key that dropSale() removes.
        askVoid({ ref, true, sale.value(u"clientUuid"_s).toString(), provisional, id }, methods);
        return;
    }
}

// Takes either kind of key and tries it on both lists: a server sale matches by id, a queued one
// by client uuid. The caller has to rebuild() afterwards.
void PendingDocumentsGate::dropSale(const QString& key)
{
    m_server.erase(std::remove_if(m_server.begin(), m_server.end(),
                       [&key](const QJsonObject& sale) { return data::jsonValueText(sale.value(u"id"_s)) == key; }),
        m_server.end());
    m_queued.erase(std::remove_if(m_queued.begin(), m_queued.end(),
                       [&key](const QueuedSaleWithoutDocument& sale) { return sale.clientUuid == key; }),
        m_queued.end());
}

// The sale is taken by value because the coroutine outlives the call, and the list it came from
// can be replaced during the wait.
QCoro::Task<> PendingDocumentsGate::runInvoice(QJsonObject sale)
{
    auto alive = m_alive;
    m_invoicing = true;
    rebuild();
    const DeferredInvoiceRequest request { m_port, sale, m_context.branchId, m_context.terminalCode };
    const InvoicingNotice notice = co_await invoicePendingSale(m_context.invoicing, request);
    if (!*alive)
        co_return;
    m_invoicing = false;
    // The fresh list goes in first and the settled sale is dropped after it. The other way round,
    // a fresh list that still held the sale would bring its row back.
    if (notice.freshList)
        m_server = *notice.freshList;
    if (notice.saleSettled)
        dropSale(data::jsonValueText(sale.value(u"id"_s)));
    switch (notice.tone) {
    case InvoicingNotice::Tone::Success:
        m_context.notices.success(notice.text, seconds(notice.seconds));
        break;
    case InvoicingNotice::Tone::Warning:
        m_context.notices.warning(notice.text, seconds(notice.seconds));
        break;
    case InvoicingNotice::Tone::Error:
        m_context.notices.error(notice.text, seconds(notice.seconds));
        break;
    }
    rebuild();
    emit invoiceEnded();
}

// Refuses a sale paid with methods that can't be refunded before any reason is asked for;
// otherwise opens the dialog whose confirmation starts runVoid().
void PendingDocumentsGate::askVoid(const Voidable& sale, const QStringList& methods)
{
    if (m_invoicing || m_voiding)
        return;
    const QStringList blocking = nonRefundableMethods(methods);
    if (!blocking.isEmpty()) {
        m_context.notices.error(nonRefundableRefusal(blocking), 12s);
        return;
    }
    auto* dialog = new SaleVoidDialog(sale.ref, sale.serverSale, m_theme, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_voidDialog = dialog;
    // The sale is captured by value, since the reference ends with this call while the dialog
    // stays open. The connection remains after a failed or refused attempt, so the user can
    // confirm again.
    connect(dialog, &SaleVoidDialog::confirmed, this, [this, sale](const QString& reason) {
        if (!m_voiding)
            runVoid(sale, reason);
    });
    dialog->open();
}

// Asks for the supervisor's authorization, voids the sale at the server or in the queue, and
// reports the result. The arguments are copies because the dialog that supplied them may be gone
// before the coroutine ends.
QCoro::Task<> PendingDocumentsGate::runVoid(Voidable sale, QString reason)
{
    auto alive = m_alive;
    // The guarded pointer turns null if the void dialog is deleted during a wait, so it is tested
    // before each use.
    QPointer<SaleVoidDialog> dialog = m_voidDialog;
    m_voiding = true;
    if (dialog)
        dialog->setBusy(true);
    rebuild();
    const payments::PinRequest pin { u"anular la venta "_s + sale.ref, u"pos.void"_s };
    std::optional<data::SupervisorAuthorization> authorization;
    try {
        authorization = co_await m_context.supervisor(pin);
    } catch (const std::exception& error) {
        qCWarning(lcPendingGate) << "supervisor PIN failed:" << error.what();
    }
    if (!*alive)
        co_return;
    std::optional<VoidOutcome> outcome;
    QString failure;
    bool voided = false;
    // Without a valid authorization nothing is voided and no notice is given here; failure and
    // outcome stay empty, so the code below only lifts the busy state and leaves the void dialog
    // open.
    if (authorization && authorization->valid) {
        try {
            // Success is told in two ways: the server path sets voided, and the queue path returns
            // an outcome that may also be a refusal with its reason.
            if (sale.serverSale) {
                const RegisteredSaleRef ref { sale.saleId, sale.clientUuid };
                co_await voidRegisteredSale(m_context.voids, ref, m_context.terminalId, reason, authorization->userId);
                voided = true;
            } else {
                QueuedSaleVoidRequest request { sale.clientUuid, sale.provisionalNumber, m_context.branchId, reason,
                    authorization->userId };
                outcome = co_await voidQueuedSale(m_context.voids, request);
            }
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
    }
    if (!*alive)
        co_return;
    m_voiding = false;
    if (dialog)
        dialog->setBusy(false);
    if (!failure.isEmpty()) {
        m_context.notices.error(u"No se pudo anular: "_s + failure, 10s);
    } else if (outcome && outcome->resultado == VoidOutcome::Result::NoSePuede) {
        m_context.notices.error(outcome->motivo, 12s);
    } else if (voided || outcome) {
        if (m_context.afterVoid)
            m_context.afterVoid();
        // The key has to be the one the sale's row uses: the id for a server sale, the client uuid
        // for a queued one.
        dropSale(sale.serverSale ? sale.saleId : sale.clientUuid);
        QString text;
        // The server case comes first because outcome has no value there; in the other branches a
        // queued sale reached this point only with an outcome. Anulada names the ticket number if
        // there is one, and what remains is a sale discarded before it was uploaded.
        if (sale.serverSale)
            text = u"Venta "_s + sale.ref + u" anulada: la mercancía volvió al inventario."_s;
        else if (outcome->resultado == VoidOutcome::Result::Anulada)
            text = u"Venta #"_s + (outcome->ticketNumber ? QString::number(*outcome->ticketNumber) : QString())
                + u" anulada: la mercancía volvió al inventario."_s;
        else
            text = u"Venta "_s + sale.provisionalNumber
                + u" descartada antes de llegar al servidor: la mercancía volvió al inventario."_s;
        m_context.notices.success(text);
        // Only success closes the void dialog; after an error or a refusal it stays open.
        if (dialog)
            dialog->accept();
    }
    rebuild();
    emit voidEnded();
}

void PendingDocumentsGate::discardEmission(const data::EmissionRow& row)
{
    try {
        data::markEmissionDone(m_context.invoicing.db, m_context.invoicing.clock, row.clientUuid, row.documentNumber);
    } catch (const std::exception& error) {
        qCWarning(lcPendingGate) << "emission not dismissed:" << error.what();
    }
    m_emissions.erase(std::remove_if(m_emissions.begin(), m_emissions.end(),
                          [&row](const data::EmissionRow& other) { return other.clientUuid == row.clientUuid; }),
        m_emissions.end());
    m_context.notices.success(u"Emisión pendiente descartada. Ya no bloquea el cierre Z."_s);
    rebuild();
}

} // namespace talmir::fiscal
