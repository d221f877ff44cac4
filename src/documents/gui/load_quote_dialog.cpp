/*
 * Runs a modal dialog that searches quotes and loads the chosen one through cargarCotizacion.
 * Typing restarts a short timer whose end starts a search; the answer replaces m_rows, and the
 * visible list is rebuilt from it in the same order, so a list row number is also an index into
 * m_rows. Searches and loads are coroutines that may resume after the dialog is gone or a newer
 * search has begun, so they check m_liveness and m_generation before touching members. A
 * successful load accepts the dialog, and a failed one leaves it open.
 */
#include "documents/gui/load_quote_dialog.h"

#include "core/formatters.h"
#include "core/notices.h"
#include "ui/notice_box.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::documents::gui {

LoadQuoteDialog::LoadQuoteDialog(LoadQuoteContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
{
    setObjectName(u"loadQuoteDialog"_s);
    setWindowTitle(u"Cargar proforma"_s);
    setModal(true);
    setMinimumWidth(640);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(u"Cargar proforma"_s, this);
    title->setFont(theme.font(ui::TextStyle::H6));
    column->addWidget(title);
    column->addWidget(ui::noticeBox(u"info"_s, {},
        u"Las cantidades entran como meta y se cuentan con el lector. La meta se puede sobrepasar —el cliente cotizó 3 "
        "y se lleva 5— pero no se teclea."_s,
        this));
    column->addWidget(new QLabel(u"Número de cotización o destinatario"_s, this));
    m_field = new QLineEdit(this);
    m_field->setObjectName(u"loadQuoteField"_s);
    m_field->setPlaceholderText(u"COT-2026-000012"_s);
    column->addWidget(m_field);
    m_message = new QLabel(this);
    m_message->setObjectName(u"loadQuoteMessage"_s);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    m_list = new QListWidget(this);
    m_list->setObjectName(u"loadQuoteList"_s);
    m_list->setMinimumHeight(260);
    column->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = new QPushButton(u"Cerrar"_s, this);
    m_close->setObjectName(u"loadQuoteCloseButton"_s);
    // In a dialog, Enter presses an auto-default button. Here Enter in the field must search or
    // load, not close the window.
    m_close->setAutoDefault(false);
    buttons->addWidget(m_close);
    column->addLayout(buttons);

    m_debounce.setSingleShot(true);
    // Each edit restarts the 250 ms, so a quick burst of keys causes one search, for the final
    // text.
    m_debounce.setInterval(250);
    connect(&m_debounce, &QTimer::timeout, this, [this] { runSearch(m_field->text()); });
    connect(m_field, &QLineEdit::textEdited, this, [this] { m_debounce.start(); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        // A running timer means the list still belongs to the previous text. Enter then searches
        // at once instead of loading a row that may not match what was typed.
        if (m_debounce.isActive()) {
            m_debounce.stop();
            runSearch(m_field->text());
            return;
        }
        if (m_list->count() > 0)
            runLoad(std::max(0, m_list->currentRow()));
    });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { runLoad(m_list->row(item)); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    m_field->installEventFilter(this);
}

LoadQuoteDialog::~LoadQuoteDialog()
{
    // Marks every outstanding watch as ended, so a coroutine that resumes later returns before it
    // uses the destroyed dialog.
    m_liveness.end();
}

// Up and Down in the field walk the list, so Enter loads the row chosen without leaving the field.
bool LoadQuoteDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress && m_list->count() > 0) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            // The clamp keeps the selection in the list without wrapping: with 3 rows, Down on row
            // 2 gives 3 and stays at 2, and Up with no row selected gives -2 and selects row 0.
            const int row = std::clamp(m_list->currentRow() + (key == Qt::Key_Down ? 1 : -1), 0, m_list->count() - 1);
            m_list->setCurrentRow(row);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Clearing by code does not emit textEdited, so the timer is not started and the one search here,
// with an empty text, is explicit.
void LoadQuoteDialog::start()
{
    m_field->clear();
    m_field->setFocus();
    runSearch({});
}

QCoro::Task<> LoadQuoteDialog::runSearch(QString text)
{
    const auto watch = m_liveness.watch();
    // Numbers this search. If search 4 is still waiting when search 5 starts, the answer to 4
    // finds m_generation at 5 and is dropped, however late it comes.
    const quint64 generation = ++m_generation;
    m_message->setText(u"Buscando…"_s);
    const QString branch = m_context.branchId;
    const auto found = co_await searchQuotes(m_context.services, branch, text);
    // The order matters: once the watch has ended, m_generation belongs to a destroyed object and
    // must not be read.
    if (watch.ended() || generation != m_generation)
        co_return;
    m_rows = found.rows;
    QString message;
    if (!found.serverReached)
        message = u"No se pudo consultar el servidor. Se muestran sólo las cotizaciones guardadas en este equipo."_s;
    // "Nothing found" is claimed only when the server answered; otherwise the message about local
    // results stays. For a typed text, a second request then checks whether the quote belongs to
    // another branch.
    if (m_rows.isEmpty() && found.serverReached) {
        std::optional<OtherBranchQuote> other;
        if (!text.trimmed().isEmpty()) {
            const QString number = text;
            other = co_await findQuoteOfOtherBranch(m_context.services, branch, number);
            if (watch.ended() || generation != m_generation)
                co_return;
        }
        if (other) {
            message = u"La cotización %1 es de la sucursal %2: sólo se cobra en una caja de esa sucursal."_s.arg(
                other->quoteNumber, other->branchName);
        } else {
            message = text.trimmed().isEmpty() ? u"No hay cotizaciones emitidas."_s : u"Ninguna cotización coincide."_s;
        }
    }
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    showRows();
    emit searched();
}

void LoadQuoteDialog::showRows()
{
    m_list->clear();
    const QDateTime now = m_context.services.clock.now();
    for (const auto& row : m_rows) {
        QStringList tags;
        // A used quote is tagged as used even if it has also expired. The unsent tag is
        // independent and can stand beside either.
        if (row.status == u"converted"_s)
            tags << u"Ya usada"_s;
        else if (isDateExpired(row.validUntil, now))
            tags << u"Vencida"_s;
        if (row.pending)
            tags << u"Sin enviar"_s;
        QString first = row.quoteNumber;
        if (!tags.isEmpty())
            first += u"  ["_s + tags.join(u"] ["_s) + u"]"_s;
        first += u"    "_s + formatUsd(row.totalUsd);
        const QString second = u"%1 · emitida %2 · vigente hasta %3"_s.arg(
            row.recipientName, formatShortDate(row.issueDate), formatShortDate(row.validUntil));
        auto* item = new QListWidgetItem(first + u'\n' + second, m_list);
        item->setData(Qt::UserRole, row.id);
    }
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
}

QCoro::Task<> LoadQuoteDialog::runLoad(int index)
{
    // One load at a time: a second Enter or activation while waiting is ignored, as is an index
    // outside the current rows.
    if (m_loading || index < 0 || index >= m_rows.size())
        co_return;
    const auto watch = m_liveness.watch();
    m_loading = true;
    m_list->setEnabled(false);
    if (auto* item = m_list->item(index))
        item->setText(item->text() + u"  …"_s);
    // Copied, because the field stays usable during the load and a new search may replace m_rows
    // meanwhile.
    const QuoteListRow row = m_rows.at(index);
    const QString caja = m_context.terminalCode;
    const auto outcome = co_await cargarCotizacion(m_context.services, row, caja);
    if (watch.ended())
        co_return;
    m_loading = false;
    m_list->setEnabled(true);
    // Rebuilding from m_rows also removes the "…" added to the row, whether the load succeeded or
    // not.
    showRows();
    if (!outcome.loaded) {
        m_context.notices.error(outcome.error);
        emit loadEnded();
        co_return;
    }
    if (!outcome.warning.isEmpty())
        m_context.notices.warning(outcome.warning, 8s);
    emit loadEnded();
    accept();
}

} // namespace talmir::documents::gui
