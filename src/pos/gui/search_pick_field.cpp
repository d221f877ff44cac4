/*
 * Typed text follows one path: each user edit is announced, then short text empties the list at
 * once, while longer text is searched directly or after a delay that restarts with every edit. The
 * trimmed text goes to the caller's search function, and the labels it returns set the list, its
 * height and the status line. Mouse and keyboard picks both end in one signal that carries only a
 * row number, so the caller's records must still match the labels last listed.
 */
#include "pos/gui/search_pick_field.h"

#include "ui/plain_text.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

constexpr int kListRowsShown = 5;

} // namespace

SearchPickField::SearchPickField(
    const QString& name, const QString& placeholder, std::chrono::milliseconds delay, QWidget* parent)
    : QWidget(parent)
    , m_field(new QLineEdit)
    , m_list(new QListWidget)
    , m_status(ui::plainLabel(QString()))
    , m_timer(new QTimer(this))
{
    setObjectName(name);
    m_field->setObjectName(name + u"Field"_s);
    m_field->setPlaceholderText(placeholder);
    m_list->setObjectName(name + u"List"_s);
    m_status->setObjectName(name + u"Status"_s);
    m_status->setWordWrap(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(m_field);
    column->addWidget(m_list);
    column->addWidget(m_status);
    m_list->hide();
    // Starting a running timer restarts it, so with a delay of 300 ms, three keys typed 100 ms
    // apart give one search, 300 ms after the last.
    m_timer->setSingleShot(true);
    m_timer->setInterval(delay);
    m_field->installEventFilter(this);
    m_list->installEventFilter(this);
    connect(m_timer, &QTimer::timeout, this, &SearchPickField::run);
    // textEdited fires for user edits but not for setText() or clear(), so showing a chosen text
    // neither emits edited() nor starts a search.
    connect(m_field, &QLineEdit::textEdited, this, [this] {
        emit edited();
        if (m_field->text().trimmed().size() < kMinimumChars) {
            // A search still waiting from longer text is dropped along with the old list.
            m_timer->stop();
            showResults({});
        } else if (m_timer->interval() <= 0) {
            run();
        } else {
            m_timer->start();
        }
    });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { pick(m_list->row(item)); });
}

void SearchPickField::setEmptyTexts(const QString& tooShort, const QString& nothingFound)
{
    m_tooShort = tooShort;
    m_nothingFound = nothingFound;
    showResults({});
}

void SearchPickField::showChosen(const QString& text)
{
    // Without this stop, a search pending from earlier typing would run on the chosen text and
    // reopen the list.
    m_timer->stop();
    m_field->setText(text);
    m_list->clear();
    m_list->hide();
    m_status->hide();
}

void SearchPickField::clear()
{
    m_timer->stop();
    m_field->clear();
    showResults({});
}

void SearchPickField::run()
{
    const QString text = m_field->text().trimmed();
    if (text.size() < kMinimumChars || !m_search) {
        showResults({});
        return;
    }
    showResults(m_search(text));
}

void SearchPickField::showResults(const QStringList& labels)
{
    m_list->clear();
    m_list->addItems(labels);
    m_list->setVisible(!labels.isEmpty());
    if (!labels.isEmpty()) {
        m_list->setCurrentRow(0);
        const int rows = std::min<int>(labels.size(), kListRowsShown);
        // Every row is taken to be as tall as the first. With 8 labels, a row hint of 20 and a
        // frame of 1, the height is 5 * 20 + 2 + 4 = 106, and the rest scrolls.
        m_list->setFixedHeight(rows * m_list->sizeHintForRow(0) + 2 * m_list->frameWidth() + 4);
    }
    const bool tooShort = m_field->text().trimmed().size() < kMinimumChars;
    // Long enough text without a search function set also ends here as nothing found.
    ui::setPlainText(m_status, labels.isEmpty() ? (tooShort ? m_tooShort : m_nothingFound) : QString());
    m_status->setVisible(labels.isEmpty() && !m_status->text().isEmpty());
}

void SearchPickField::pick(int row)
{
    if (row < 0 || row >= m_list->count())
        return;
    emit picked(row);
}

bool SearchPickField::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool listed = m_list->count() > 0;
    if (watched == m_field && listed) {
        if (key == Qt::Key_Down) {
            m_list->setFocus();
            m_list->setCurrentRow(0);
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter in the field picks the highlighted row, or the first one when the list has no
            // current row (-1).
            pick(std::max(0, m_list->currentRow()));
            return true;
        }
    }
    if (watched == m_list) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            pick(m_list->currentRow());
            return true;
        }
        // Up leaves the list only from the first row or when no row is current; on lower rows it
        // falls through to the list's own handling.
        if (key == Qt::Key_Escape || (key == Qt::Key_Up && m_list->currentRow() <= 0)) {
            m_field->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talmir::pos::gui
