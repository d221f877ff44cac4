/*
 * Lists the fiscal notes still to be printed and prints them one at a time, or opens a form for
 * those that isContingencyNote() picks out. Showing the dialog starts a load, whose result goes
 * into m_state and the model. showState() then derives visibility, enabled buttons and height from
 * these two plus m_loading and m_printing, so it has to run after a change to any of them. Keys
 * and clicks on the list arrive through eventFilter() and end in act(), which refuses work while a
 * load or print is running.
 */
#include "fiscal/gui/pending_fiscal_notes_dialog.h"

#include "core/notices.h"
#include "fiscal/gui/note_dialog_parts.h"
#include "fiscal/gui/note_rows.h"
#include "fiscal/gui/preprinted_note_form_dialog.h"
#include "ui/app_icon.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

const QString kTitle = u"Notas fiscales pendientes"_s;

// Gives a notice its display time: 3000 ms stays 3000 ms, while zero or a negative value falls
// back to the default.
std::optional<std::chrono::milliseconds> noticeTime(std::chrono::milliseconds duration)
{
    return duration.count() > 0 ? duration : defaultNoticeDuration;
}

} // namespace

PendingFiscalNotesDialog::PendingFiscalNotesDialog(
    PendingFiscalNotesContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_context(std::move(context))
    , m_theme(theme)
{
    setObjectName(u"pendingFiscalNotesDialog"_s);
    setWindowTitle(kTitle);
    setModal(true);
    setFixedWidth(theme.px(720));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 20);
    column->setSpacing(12);
    column->addLayout(dialogHeading(kTitle, u"pos:document"_s, theme, this));

    m_spinner = new QWidget(this);
    m_spinner->setObjectName(u"loading"_s);
    auto* spinning = new QVBoxLayout(m_spinner);
    spinning->setContentsMargins(0, 4, 0, 4);
    auto* busy = new QProgressBar(m_spinner);
    // An equal minimum and maximum turns the bar into a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumHeight(6);
    spinning->addWidget(busy);
    m_spinner->hide();
    column->addWidget(m_spinner);

    m_warning = ui::noticeBox(u"warning"_s, QString(), QString(), this);
    m_warningHolder = namedHolder(u"loadWarning"_s, m_warning, this);
    m_warningHolder->hide();
    column->addWidget(m_warningHolder);

    m_model = new PendingNotesModel(this);
    m_delegate = new NoteRowDelegate(theme, this);
    m_list = new QListView(this);
    m_list->setObjectName(u"notesList"_s);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setProperty("paper", u"outlined"_s);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Both filters are needed: key presses go to the list itself, mouse events to its viewport.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    column->addWidget(m_list, 1);

    m_empty = ui::plainLabel(u"No hay notas pendientes por imprimir."_s, this);
    m_empty->setObjectName(u"emptyText"_s);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setMinimumHeight(theme.px(80));
    column->addWidget(m_empty);

    auto* buttons = new QHBoxLayout;
    m_refresh = new QPushButton(ui::appIcon(u"pos:refresh"_s), u"Refrescar"_s, this);
    m_refresh->setObjectName(u"refreshButton"_s);
    // Without this, Enter inside a dialog could press the button instead of only acting on the
    // list's row.
    m_refresh->setAutoDefault(false);
    m_refresh->setProperty("variant", u"outlined"_s);
    m_refresh->setProperty("color", u"primary"_s);
    buttons->addWidget(m_refresh);
    buttons->addStretch(1);
    m_close = new QPushButton(u"Cerrar"_s, this);
    m_close->setObjectName(u"closeButton"_s);
    m_close->setAutoDefault(false);
    m_close->setProperty("variant", u"contained"_s);
    m_close->setProperty("color", u"primary"_s);
    buttons->addWidget(m_close);
    column->addLayout(buttons);

    setTabOrder(m_list, m_refresh);
    setTabOrder(m_refresh, m_close);
    connect(m_refresh, &QPushButton::clicked, this, &PendingFiscalNotesDialog::reload);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    showState();
}

PendingFiscalNotesDialog::~PendingFiscalNotesDialog()
{
    // A load or print may still be suspended here; ending the liveness makes it return on
    // resuming, before it touches a destroyed member.
    m_liveness.end();
}

void PendingFiscalNotesDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimized window,
    // and do not trigger another load.
    if (!event->spontaneous())
        reload();
}

void PendingFiscalNotesDialog::done(int result)
{
    // Escape, the window's close button and "Cerrar" all come through here, so the dialog stays
    // open until the print has ended.
    if (m_printing)
        return;
    // Closing forgets what was shown.
    m_state = {};
    m_model->setNotes({}, std::nullopt);
    showState();
    QDialog::done(result);
}

void PendingFiscalNotesDialog::reload()
{
    if (m_loading)
        return;
    runLoad();
}

QCoro::Task<> PendingFiscalNotesDialog::runLoad()
{
    // Taken before the await, because afterwards the dialog may be gone and the watch, held in the
    // coroutine's frame, is what can still be asked.
    const auto watch = m_liveness.watch();
    m_loading = true;
    showState();
    PendingNotesList state = co_await m_context.desk.load(m_context.branchId, m_context.terminalId);
    if (watch.ended())
        co_return;
    m_loading = false;
    m_state = std::move(state);
    m_model->setNotes(m_state.notes, m_state.pairedSerial);
    showState();
    if (m_model->rowCount() > 0) {
        // With the first row current and the list focused, Enter or Space works without a click.
        m_list->setCurrentIndex(m_model->index(0));
        m_list->setFocus();
    } else {
        m_close->setFocus();
    }
    emit loaded();
}

void PendingFiscalNotesDialog::showState()
{
    m_spinner->setVisible(m_loading);
    m_refresh->setEnabled(!m_loading && !m_printing);
    m_close->setEnabled(!m_printing);
    ui::setNotice(m_warning, u"warning"_s, QString(), m_state.warning);
    m_warningHolder->setVisible(!m_state.warning.isEmpty());
    const bool any = m_model->rowCount() > 0;
    m_list->setVisible(any);
    // The empty text needs a finished load without a warning, so a load that ended in one does not
    // claim that nothing is pending.
    m_empty->setVisible(!any && !m_loading && m_state.warning.isEmpty());
    m_model->setPrinting(m_printing);
    m_list->setFocusPolicy(any ? Qt::StrongFocus : Qt::NoFocus);
    // Tall enough for the notes, up to a screenful; more scroll.
    int height = 2 * m_list->frameWidth();
    // The delegate gets the list's width with the row. For example, if px() changes nothing and
    // the frame is 1, three rows of 60 give 182, which is kept; ten give 602, cut to 440; no rows
    // give 2, raised to 64.
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, m_list->width(), 0);
    for (int row = 0; row < m_model->rowCount(); ++row)
        height += m_delegate->sizeHint(option, m_model->index(row)).height();
    m_list->setFixedHeight(std::clamp(height, m_theme.px(64), m_theme.px(440)));
    adjustSize();
}

// Common end of key presses and clicks. With no current row the index is -1, which the first check
// rejects.
void PendingFiscalNotesDialog::act(int row)
{
    if (row < 0 || row >= m_model->rowCount() || m_printing || m_loading)
        return;
    const PendingNote note = m_model->note(row);
    // Decided before ButtonEnabledRole is read, so a disabled print button does not keep the form
    // from opening.
    if (isContingencyNote(note)) {
        auto* form
            = new PreprintedNoteFormDialog(note, m_context.desk.context().client, m_context.notices, m_theme, this);
        form->setAttribute(Qt::WA_DeleteOnClose);
        connect(form, &PreprintedNoteFormDialog::registered, this, &PendingFiscalNotesDialog::reload);
        // The keys come back to the list.
        connect(form, &QDialog::finished, this, [this] {
            activateWindow();
            m_list->setFocus();
        });
        m_form = form;
        // open() returns at once; the outcome arrives later through the signals connected above.
        form->open();
        return;
    }
    if (!m_model->index(row).data(ButtonEnabledRole).toBool())
        return;
    runPrint(note);
}

// The note is taken by value because the coroutine outlives act()'s local copy once it suspends.
QCoro::Task<> PendingFiscalNotesDialog::runPrint(PendingNote note)
{
    const auto watch = m_liveness.watch();
    m_printing = true;
    showState();
    // Copies in the coroutine's frame keep the arguments valid and unchanged even if m_state is
    // replaced during the await.
    const QString port = m_state.port;
    const std::optional<QString> paired = m_state.pairedSerial;
    const QString terminal = m_context.terminalId;
    const PendingNotePrint printed = co_await m_context.desk.print(note, port, paired, terminal);
    if (watch.ended())
        co_return;
    m_printing = false;
    if (printed.kind == PendingNotePrint::Kind::Printed) {
        // A warning does not undo the print: the note still leaves the list and the success notice
        // follows. On failure the row stays, so it can be tried again.
        if (!printed.warning.isEmpty())
            m_context.notices.warning(printed.warning, noticeTime(printed.duration));
        // Removed by id, not by the row that was pressed, since row numbers can shift while the
        // print runs.
        m_model->remove(note.id);
        m_context.notices.success(printed.success);
    } else {
        m_context.notices.error(printed.error, noticeTime(printed.duration));
    }
    // Must precede the focus change: "Cerrar" is disabled during a print, and a disabled widget
    // does not accept focus.
    showState();
    if (m_model->rowCount() > 0)
        m_list->setFocus();
    else
        m_close->setFocus();
    emit printEnded();
}

bool PendingFiscalNotesDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
            act(m_list->currentIndex().row());
            // Returning true consumes the key, so neither the list nor the dialog handles it
            // again.
            return true;
        }
    }
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        // The row's button is an area given by the delegate, not a widget, so the hit test is done
        // here. visualRect() and the mouse position are both in viewport coordinates; a release
        // elsewhere on the row passes through as usual.
        if (index.isValid()
            && m_delegate->buttonRect(m_list->visualRect(index), index).contains(mouse->position().toPoint())) {
            act(index.row());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace talmir::fiscal
