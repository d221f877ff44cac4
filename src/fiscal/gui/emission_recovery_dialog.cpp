/*
 * Splits the emissions left in flight into those confirmed as printed and those still in doubt,
 * and passes a confirmed one's sale on for registration. Showing the dialog or pressing the retry
 * button starts runReview(), a coroutine that waits for EmissionRecovery and ends in showItems()
 * or showFailure(), which choose the visible notices and lists. Meanwhile m_reviewing blocks a
 * second review and drives the spinner. The event filter turns a click or key on a printed row
 * into registerRow(), which emits the sale on the bus and accepts the dialog.
 */
#include "fiscal/gui/emission_recovery_dialog.h"

#include "core/event_bus.h"
#include "fiscal/gui/recovery_items_model.h"
#include "ui/app_icon.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcRecoveryDialog, "talmir.fiscal.recovery.dialog")

namespace {

const QString kTitle = u"Documentos que quedaron a medias"_s;
constexpr int kDialogWidth = 680;

// A coloured box with an icon, a bold title and a text that may carry the notice's own emphasis, inside
// a holder named `name` (the theme styles the box by its own name, "notice").
QWidget* noticeBox(const QString& name, const QString& kind, const QString& icon, const QString& title,
    const QString& richText, QWidget* parent, QLabel** textLabel = nullptr)
{
    auto* holder = new QWidget(parent);
    holder->setObjectName(name);
    auto* holding = new QVBoxLayout(holder);
    holding->setContentsMargins(0, 0, 0, 0);
    auto* box = new QFrame(holder);
    holding->addWidget(box);
    box->setObjectName(u"notice"_s);
    box->setProperty("kind", kind);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto* mark = new ui::AppIcon(icon, 22, -1, box);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    // An empty title leaves the heading out instead of keeping a blank line above the text; the
    // "allResolved" box is built that way.
    if (!title.isEmpty()) {
        auto* heading = ui::plainLabel(title, box);
        heading->setObjectName(u"noticeTitle"_s);
        column->addWidget(heading);
    }
    auto* text = new QLabel(box);
    // The text is always read as markup, so callers have to escape their plain parts first, as the
    // constructor does around its bold phrases.
    text->setTextFormat(Qt::RichText);
    text->setText(richText);
    text->setWordWrap(true);
    column->addWidget(text);
    row->addLayout(column, 1);
    // For a caller that changes the text later: the failure box starts empty and showFailure()
    // fills it through this label.
    if (textLabel)
        *textLabel = text;
    return holder;
}

} // namespace

EmissionRecoveryDialog::EmissionRecoveryDialog(
    EmissionRecovery& recovery, EventBus& bus, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_recovery(recovery)
    , m_bus(bus)
    , m_theme(theme)
{
    setObjectName(u"emissionRecoveryDialog"_s);
    setWindowTitle(kTitle);
    setFixedWidth(theme.px(kDialogWidth));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 20);
    layout->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->addWidget(new ui::AppIcon(u"pos:fiscal"_s, 24, -1, this));
    auto* title = ui::plainLabel(kTitle, this);
    title->setObjectName(u"dialogTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    header->addWidget(title, 1);
    layout->addLayout(header);

    m_spinner = new QWidget(this);
    m_spinner->setObjectName(u"reviewing"_s);
    auto* spinning = new QVBoxLayout(m_spinner);
    spinning->setContentsMargins(0, 8, 0, 8);
    auto* asking = ui::plainLabel(u"Preguntándole a la impresora fiscal…"_s, m_spinner);
    spinning->addWidget(asking);
    auto* busy = new QProgressBar(m_spinner);
    // Minimum and maximum both at zero make Qt draw a busy bar without a percentage, as the wait
    // has no measurable progress.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumHeight(6);
    spinning->addWidget(busy);
    layout->addWidget(m_spinner);

    m_allResolved = noticeBox(u"allResolved"_s, u"success"_s, u"pos:check-circle"_s, QString(),
        u"No quedó ningún documento sin resolver. Se puede seguir facturando."_s.toHtmlEscaped(), this);
    layout->addWidget(m_allResolved);

    m_printedNotice = noticeBox(u"printedNotice"_s, u"warning"_s, u"pos:warning"_s,
        u"Se imprimió sin quedar registrado"_s,
        u"El equipo se interrumpió durante la emisión, pero la máquina fiscal confirma que el documento SÍ salió. "_s
                .toHtmlEscaped()
            + u"<b>No vuelva a facturar esa venta</b>"_s
            + u": saldría una segunda factura por lo mismo. Si la venta sigue en pantalla, regístrela con este número."_s
                  .toHtmlEscaped(),
        this);
    layout->addWidget(m_printedNotice);

    // An item view does not own its delegate, so the dialog is the parent. Both lists paint
    // through this one, and eventFilter() asks it where a row's button lies.
    m_delegate = new RecoveryItemDelegate(theme, this);
    const auto makeList = [this](const QString& name, RecoveryItemsModel* model, bool interactive) {
        auto* list = new QListView(this);
        list->setObjectName(name);
        list->setModel(model);
        list->setItemDelegate(m_delegate);
        list->setProperty("paper", u"outlined"_s);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setSelectionMode(interactive ? QAbstractItemView::SingleSelection : QAbstractItemView::NoSelection);
        // Rows of the unknown list offer no action, so that list takes neither selection nor focus
        // and Tab passes over it.
        list->setFocusPolicy(interactive ? Qt::StrongFocus : Qt::NoFocus);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Both objects are watched because an item view gets its mouse events on the viewport and
        // its key events on the view itself.
        list->viewport()->installEventFilter(this);
        list->installEventFilter(this);
        return list;
    };
    m_printed = new RecoveryItemsModel(this);
    m_printedList = makeList(u"printedList"_s, m_printed, true);
    layout->addWidget(m_printedList);

    m_unknownNotice = noticeBox(u"unknownNotice"_s, u"error"_s, u"pos:error"_s, u"Todavía no se sabe si salieron"_s,
        u"La impresora fiscal no contestó, así que no se puede afirmar si el documento se imprimió."_s.toHtmlEscaped()
            + u"<b> Conecte la impresora y vuelva a abrir esta ventana</b>"_s
            + u": hasta saberlo no conviene reimprimir, porque una factura fiscal duplicada no se puede anular."_s
                  .toHtmlEscaped(),
        this);
    layout->addWidget(m_unknownNotice);
    m_unknown = new RecoveryItemsModel(this);
    m_unknownList = makeList(u"unknownList"_s, m_unknown, false);
    layout->addWidget(m_unknownList);

    m_failed = noticeBox(
        u"reviewFailed"_s, u"error"_s, u"pos:error"_s, u"No se pudo revisar"_s, QString(), this, &m_failedText);
    layout->addWidget(m_failed);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_askAgain = new QPushButton(ui::appIcon(u"pos:refresh"_s), u"Volver a preguntar"_s, this);
    m_askAgain->setObjectName(u"askAgainButton"_s);
    // As an auto-default button it would become the dialog's default while focused and take Enter
    // away from "Entendido".
    m_askAgain->setAutoDefault(false);
    buttons->addWidget(m_askAgain);
    m_understood = new QPushButton(u"Entendido"_s, this);
    m_understood->setObjectName(u"understoodButton"_s);
    m_understood->setProperty("variant", u"contained"_s);
    m_understood->setProperty("color", u"primary"_s);
    m_understood->setDefault(true);
    buttons->addWidget(m_understood);
    layout->addLayout(buttons);

    setTabOrder(m_printedList, m_askAgain);
    setTabOrder(m_askAgain, m_understood);

    connect(m_askAgain, &QPushButton::clicked, this, &EmissionRecoveryDialog::review);
    connect(m_understood, &QPushButton::clicked, this, &QDialog::accept);

    // Gives the empty lists their height and hides them. An empty result also shows the
    // "allResolved" notice, which is hidden again because the printer has not been asked yet.
    showItems({});
    m_allResolved->hide();
}

EmissionRecoveryDialog::~EmissionRecoveryDialog()
{
    // A review may still be suspended at this point; ending the liveness lets it find out on
    // resuming that the dialog no longer exists.
    m_liveness.end();
}

void EmissionRecoveryDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Asked when the till shows it, not when the window system brings it back.
    if (!event->spontaneous())
        review();
}

void EmissionRecoveryDialog::review()
{
    if (m_reviewing)
        return;
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on
    // without an owner, so m_reviewing is set before the first wait.
    runReview();
}

void EmissionRecoveryDialog::setReviewing(bool reviewing)
{
    m_reviewing = reviewing;
    m_spinner->setVisible(reviewing);
    // Focus moves before the button is disabled, because Qt takes focus away from a disabled
    // widget and would choose the next one itself.
    if (reviewing && m_askAgain->hasFocus())
        m_understood->setFocus();
    m_askAgain->setEnabled(!reviewing);
}

QCoro::Task<> EmissionRecoveryDialog::runReview()
{
    // Taken before the first wait and held by the coroutine, so it can still be read once the
    // dialog's own members are gone.
    const auto watch = m_liveness.watch();
    setReviewing(true);
    // The outcome notices of the previous review go at once, while its lists stay on screen until
    // the new answer replaces them.
    m_allResolved->hide();
    m_failed->hide();
    QList<RecoveryItem> items;
    QString failure;
    try {
        items = co_await m_recovery.reviewUncertainEmissions();
    } catch (const std::exception& error) {
        qCWarning(lcRecoveryDialog) << "review failed:" << error.what();
        // Kept in a local and not shown here: the dialog may have been destroyed during the wait,
        // so no member may be touched before the watch is checked.
        failure = QString::fromUtf8(error.what());
    }
    if (watch.ended())
        co_return;
    // Has to come before showItems(), which shows the "allResolved" notice only when no review is
    // running.
    setReviewing(false);
    if (failure.isEmpty())
        showItems(items);
    else
        showFailure(failure);
    // Notices and lists have just appeared or vanished, so the height is fitted again; the width
    // is fixed.
    adjustSize();
    emit reviewed();
}

void EmissionRecoveryDialog::showItems(const QList<RecoveryItem>& items)
{
    QList<RecoveryItem> printed;
    QList<bool> registrable;
    QList<RecoveryItem> unknown;
    for (const RecoveryItem& item : items) {
        // Any verdict other than Printed counts as unknown, so a document is never presented as
        // printed without that confirmation.
        if (item.verdict == EmissionVerdict::State::Printed) {
            printed.append(item);
            // Runs parallel to the printed list, one flag per row: true when a sale is found for
            // the document and the row can offer to register it.
            registrable.append(m_recovery.orphanSaleOf(item).has_value());
        } else {
            unknown.append(item);
        }
    }
    m_printed->setItems(printed, registrable);
    m_unknown->setItems(unknown, QList<bool>(unknown.size(), false));

    const int rowHeight = m_theme.px(60);
    const auto fit = [rowHeight](QListView* list, int rows) {
        // The height stops at four rows: two documents give two row heights, six give four and the
        // rest scroll. Both frame edges are added so that the frame does not cut into the last
        // row.
        list->setFixedHeight(std::min(rows, 4) * rowHeight + 2 * list->frameWidth());
        list->setVisible(rows > 0);
    };
    fit(m_printedList, static_cast<int>(printed.size()));
    fit(m_unknownList, static_cast<int>(unknown.size()));
    m_printedNotice->setVisible(!printed.isEmpty());
    m_unknownNotice->setVisible(!unknown.isEmpty());
    m_allResolved->setVisible(!m_reviewing && items.isEmpty());
    if (!printed.isEmpty()) {
        // The first printed row is made current and focused, so Enter can register it without a
        // mouse; with no printed rows, Enter closes the dialog.
        m_printedList->setCurrentIndex(m_printed->index(0));
        m_printedList->setFocus();
    } else {
        m_understood->setFocus();
    }
}

void EmissionRecoveryDialog::showFailure(const QString& message)
{
    // Clears the rows of an earlier review, which this failed one did not confirm. The empty list
    // also shows the "allResolved" notice, so it must be hidden afterwards.
    showItems({});
    m_allResolved->hide();
    // The label reads rich text; unescaped, a message such as "a < b" could be taken for a tag and
    // lose part of its text.
    m_failedText->setText(message.toHtmlEscaped());
    m_failed->show();
}

void EmissionRecoveryDialog::registerRow(int row)
{
    if (row < 0 || row >= m_printed->rowCount())
        return;
    // Looked up again instead of relying on the flag stored with the row: if the sale is no longer
    // found, nothing is emitted and the dialog stays open.
    const auto sale = m_recovery.orphanSaleOf(m_printed->item(row));
    if (!sale)
        return;
    emit m_bus.registerRecoveredSale(RecoveredSale { sale->toJson() });
    accept();
}

bool EmissionRecoveryDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_printedList && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
            const QModelIndex current = m_printedList->currentIndex();
            // The key is consumed only on a row that can be registered; on other rows it goes on
            // to the normal handling.
            if (current.isValid() && current.data(RecoveryItemsModel::RegistrableRole).toBool()) {
                registerRow(current.row());
                return true;
            }
        }
    }
    if (watched == m_printedList->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_printedList->indexAt(mouse->position().toPoint());
        // The mouse position, indexAt() and visualRect() all use viewport coordinates, so no
        // mapping is needed. A release elsewhere on the row just reaches the list.
        if (index.isValid()
            && m_delegate->buttonRect(m_printedList->visualRect(index), index).contains(mouse->position().toPoint())) {
            registerRow(index.row());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace talmir::fiscal
