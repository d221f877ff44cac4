/*
 * Loads a branch's active reservations from the backend, lists them, and lets the user sell one
 * through the sales screen or release it. start() runs the listing; the result lands in m_rows,
 * and showRows() rebuilds the visible list from it, so one row number indexes both. Selling loads
 * the cart and closes the dialog, while releasing waits for the backend and then drops the row.
 * The id in m_releasing locks that row against sale and a second release meanwhile.
 */
#include "documents/gui/reservations_dialog.h"

#include "core/backend_error.h"
#include "core/notices.h"
#include "data/catalog_repository.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::documents::gui {

Q_LOGGING_CATEGORY(lcReservations, "talmir.documents.reservations")

ReservationsDialog::ReservationsDialog(ReservationsContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
{
    setObjectName(u"reservationsDialog"_s);
    setWindowTitle(u"Separados para esta tienda"_s);
    setModal(true);
    setMinimumWidth(600);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(u"Separados para esta tienda"_s, this);
    title->setFont(theme.font(ui::TextStyle::H6));
    column->addWidget(title);
    m_message = new QLabel(this);
    m_message->setObjectName(u"reservationsMessage"_s);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    m_list = new QListWidget(this);
    m_list->setObjectName(u"reservationsList"_s);
    m_list->setMinimumHeight(240);
    column->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    m_sell = new QPushButton(u"Vender"_s, this);
    m_sell->setObjectName(u"reservationSellButton"_s);
    m_release = new QPushButton(u"✕"_s, this);
    m_release->setObjectName(u"reservationReleaseButton"_s);
    m_release->setToolTip(u"Liberar (cancelar)"_s);
    m_close = new QPushButton(u"Cerrar"_s, this);
    m_close->setObjectName(u"reservationsCloseButton"_s);
    // With auto-default off, Enter does not press one of these buttons, so in the list it is left
    // to itemActivated, which sells the row.
    for (auto* b : { m_sell, m_release, m_close })
        b->setAutoDefault(false);
    buttons->addWidget(m_sell);
    buttons->addWidget(m_release);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    column->addLayout(buttons);
    connect(m_sell, &QPushButton::clicked, this, [this] { sell(m_list->currentRow()); });
    connect(m_release, &QPushButton::clicked, this, [this] { runRelease(m_list->currentRow()); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { sell(m_list->row(item)); });
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { showRows(); });
}

ReservationsDialog::~ReservationsDialog()
{
    m_liveness.end();
}

void ReservationsDialog::start()
{
    runList();
}

// Falls back to the first eight characters of the product id when the local catalog gave no name:
// "3f2a9c41-77d0" shows as "3f2a9c41".
QString ReservationsDialog::productName(const Reservation& reservation) const
{
    const QString name = m_names.value(reservation.productId);
    return name.isEmpty() ? reservation.productId.left(8) : name;
}

QCoro::Task<> ReservationsDialog::runList()
{
    const auto watch = m_liveness.watch();
    m_message->setText(u"Cargando…"_s);
    m_rows.clear();
    QString message;
    try {
        const QString branch = m_context.branchId;
        m_rows = co_await listReservations(m_context.client, branch);
    } catch (const std::exception& error) {
        // No status at all, 500 and above, or a retryable error count as no connection: a 503
        // gives this text, while a 404 that is not retryable shows the backend's own message.
        const auto status = getHttpStatus(error);
        if (!status || *status >= 500 || isRetryableBackendError(error)) {
            message = u"Las reservas se consultan en el servidor y ahora no hay conexión. No se puede saber si hay "
                      "alguna apartada."_s;
        } else {
            const auto* backend = dynamic_cast<const BackendError*>(&error);
            message = backend ? backend->message() : QString::fromUtf8(error.what());
        }
    }
    if (watch.ended())
        co_return;
    QStringList ids;
    for (const auto& r : m_rows)
        ids.append(r.productId);
    // Names only decorate the rows, so a failed read is logged and the list is still shown.
    try {
        m_names = data::findLocalProductNamesByIds(m_context.db, ids);
    } catch (const std::exception& error) {
        qCWarning(lcReservations) << "product names not read:" << error.what();
    }
    // Said only when the listing succeeded: after an error, an empty list does not mean there are
    // no reservations.
    if (message.isEmpty() && m_rows.isEmpty())
        message = u"No hay reservas activas para esta sucursal."_s;
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    showRows();
    if (m_list->count() > 0) {
        m_list->setCurrentRow(0);
        m_list->setFocus();
    }
    emit listed();
}

void ReservationsDialog::showRows()
{
    const int current = m_list->currentRow();
    // clear() and setCurrentRow() change the current row, and currentRowChanged is connected to
    // this method; unblocked, it would call itself again.
    const QSignalBlocker block(m_list);
    m_list->clear();
    const QLocale venezuela(u"es_VE"_s);
    for (const auto& r : m_rows) {
        QString line = u"%1 u."_s.arg(QLocale(u"es_VE"_s).toString(r.quantity, 'g', 6));
        if (!r.customerName.isEmpty())
            line += u" · "_s + r.customerName;
        if (!r.customerDoc.isEmpty())
            line += u" ("_s + r.customerDoc + u")"_s;
        QString text = productName(r) + u'\n' + line;
        const QDateTime expires = QDateTime::fromString(r.expiresAt, Qt::ISODateWithMs);
        if (expires.isValid())
            text += u"\nVence "_s + venezuela.toString(expires.toLocalTime(), u"dd/MM/yyyy hh:mm ap"_s);
        m_list->addItem(text);
    }
    // Keeps the position, not the reservation: after row 1 of rows 0 to 2 is released, the former
    // row 2 is selected. If the bottom row went, nothing is selected and both buttons go off.
    if (current >= 0 && current < m_list->count())
        m_list->setCurrentRow(current);
    const bool chosen = m_list->currentRow() >= 0;
    const bool busy = chosen && m_rows.at(m_list->currentRow()).id == m_releasing;
    m_sell->setEnabled(chosen && !busy);
    m_release->setEnabled(chosen && !busy);
}

void ReservationsDialog::sell(int row)
{
    // Row -1 means no selection. A row under release is refused here too, since activating it in
    // the list does not go through the button.
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).id == m_releasing)
        return;
    const auto reservation = m_rows.at(row);
    if (!loadReservationIntoCart(reservation)) {
        m_context.notices.error(u"Abra la pantalla de venta del POS para vender esta reserva."_s);
        return;
    }
    m_context.notices.success(u"%1 cargado al carrito para %2. Proceda al cobro."_s.arg(
        m_names.value(reservation.productId).isEmpty() ? u"Producto"_s : m_names.value(reservation.productId),
        reservation.customerName.isEmpty() ? u"el cliente"_s : reservation.customerName));
    accept();
}

// Cancels the reservation on the backend and, on success, removes it from m_rows. One release runs
// at a time: while m_releasing holds an id, a request for another row is dropped too.
QCoro::Task<> ReservationsDialog::runRelease(int row)
{
    if (row < 0 || row >= m_rows.size() || !m_releasing.isEmpty())
        co_return;
    const auto watch = m_liveness.watch();
    // The id is kept because the row number may point elsewhere once the await returns.
    const QString id = m_rows.at(row).id;
    m_releasing = id;
    showRows();
    try {
        co_await cancelReservation(m_context.client, id);
        // The dialog can be destroyed while the backend answers, so success and failure both check
        // before using a member.
        if (watch.ended())
            co_return;
        m_context.notices.success(u"Reserva liberada (stock devuelto a disponible)."_s);
        m_rows.removeIf([&](const Reservation& r) { return r.id == id; });
    } catch (const std::exception& error) {
        if (watch.ended())
            co_return;
        const auto* backend = dynamic_cast<const BackendError*>(&error);
        m_context.notices.error(backend ? backend->message() : QString::fromUtf8(error.what()));
    }
    // Reached after success and failure alike: the lock is lifted, the buttons are worked out
    // again, and released() fires in both cases.
    m_releasing.clear();
    showRows();
    emit released();
}

void ReservationsDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete && m_list->currentRow() >= 0) {
        runRelease(m_list->currentRow());
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace talmir::documents::gui
