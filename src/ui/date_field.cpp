/*
 * Edits a date shown as dd/MM/yyyy while exchanging it with callers as yyyy-MM-dd text. Typing,
 * the calendar popup and the clear button all end in report(), which emits changed only when the
 * value differs from the last one known. setValue records its value there without emitting, so
 * loading a form does not look like an edit. Dates outside the limits are neither reported nor
 * returned by value().
 */
#include "ui/date_field.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::ui {

namespace {

const QString kIso = u"yyyy-MM-dd"_s;
const QString kShown = u"dd/MM/yyyy"_s;

// Only the first ten characters count, so "2025-03-07T14:30:00" reads as 7 March 2025. Shorter
// text, including empty, gives an invalid date, which callers treat as no date.
QDate isoDate(const QString& text)
{
    const QString day = text.left(10);
    if (day.size() != 10)
        return {};
    return QDate::fromString(day, kIso);
}

} // namespace

DateField::DateField(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_label = new QLabel(this);
    m_label->setObjectName(u"dateFieldLabel"_s);
    m_label->hide();
    column->addWidget(m_label);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(u"dateFieldEditor"_s);
    m_edit->setInputMask(u"99/99/9999;_"_s);
    m_edit->setPlaceholderText(u"DD/MM/AAAA"_s);
    // Lets eventFilter see the editor's keys first, for the calendar shortcuts.
    m_edit->installEventFilter(this);
    m_label->setBuddy(m_edit);
    setFocusProxy(m_edit);
    row->addWidget(m_edit, 1);

    m_calendarButton = new QToolButton(this);
    m_calendarButton->setObjectName(u"dateFieldCalendar"_s);
    m_calendarButton->setText(u"📅"_s);
    m_calendarButton->setToolTip(u"Elegir en el calendario (F4)"_s);
    // The buttons stay out of the Tab order and leave the focus in the editor when clicked.
    m_calendarButton->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_calendarButton);

    m_clearButton = new QToolButton(this);
    m_clearButton->setObjectName(u"dateFieldClear"_s);
    m_clearButton->setText(u"✕"_s);
    m_clearButton->setToolTip(u"Borrar la fecha"_s);
    m_clearButton->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_clearButton);
    column->addLayout(row);

    m_hint = new QLabel(this);
    m_hint->setObjectName(u"dateFieldHint"_s);
    m_hint->setWordWrap(true);
    m_hint->hide();
    column->addWidget(m_hint);

    m_calendar = new QCalendarWidget(this);
    m_calendar->setObjectName(u"dateFieldCalendarPopup"_s);
    // The popup flag makes the calendar a window of its own that closes on an outside click, while
    // this widget still owns it.
    m_calendar->setWindowFlags(Qt::Popup);
    m_calendar->setGridVisible(true);
    m_calendar->setFirstDayOfWeek(Qt::Monday);

    // textEdited fires for the user's typing but not for setText or clear, so code that changes
    // the text must call report() itself when the change should be announced.
    connect(m_edit, &QLineEdit::textEdited, this, &DateField::typed);
    connect(m_edit, &QLineEdit::editingFinished, this, &DateField::editingFinished);
    connect(m_calendarButton, &QToolButton::clicked, this, &DateField::openCalendar);
    connect(m_clearButton, &QToolButton::clicked, this, &DateField::clearValue);
    // One choice can raise both activated and clicked. The second call is harmless because
    // report() drops a repeated value.
    connect(m_calendar, &QCalendarWidget::activated, this, &DateField::chooseDate);
    connect(m_calendar, &QCalendarWidget::clicked, this, &DateField::chooseDate);
}

QString DateField::displayOf(const QString& isoDateText)
{
    const QDate date = isoDate(isoDateText);
    return date.isValid() ? date.toString(kShown) : QString();
}

// The limits are not applied here: a date outside them is shown, but value() returns empty for it.
void DateField::setValue(const QString& isoDateText)
{
    const QDate date = isoDate(isoDateText);
    m_edit->setText(date.isValid() ? date.toString(kShown) : QString());
    m_reported = date.isValid() ? date.toString(kIso) : QString();
}

// Empty stands for a blank, incomplete, impossible or out-of-range date alike.
QString DateField::value() const
{
    const QDate date = QDate::fromString(m_edit->text(), kShown);
    return date.isValid() && inRange(date) ? date.toString(kIso) : QString();
}

void DateField::setLabel(const QString& label)
{
    m_labelText = label;
    refreshLabel();
}

// Called from both setLabel and setRequired, so they can come in either order. An empty label
// stays hidden and gets no asterisk.
void DateField::refreshLabel()
{
    m_label->setText(m_required && !m_labelText.isEmpty() ? m_labelText + u" *"_s : m_labelText);
    m_label->setVisible(!m_labelText.isEmpty());
}

void DateField::setHint(const QString& hint)
{
    m_hint->setText(hint);
    m_hint->setVisible(!hint.isEmpty());
}

void DateField::setError(bool error)
{
    for (QWidget* widget : { static_cast<QWidget*>(m_edit), static_cast<QWidget*>(m_hint) }) {
        widget->setProperty("error", error);
        // Style sheet rules that depend on a property are not re-evaluated when it changes;
        // unpolishing and polishing again applies them.
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

void DateField::setRequired(bool required)
{
    m_required = required;
    m_clearButton->setVisible(!required);
    refreshLabel();
}

// Text without a valid date removes the limit, and the calendar then goes back to a wide bound of
// its own. The date already shown is left alone.
void DateField::setMinimum(const QString& isoDateText)
{
    m_minimum = isoDate(isoDateText);
    m_calendar->setMinimumDate(m_minimum.isValid() ? m_minimum : QDate(100, 1, 1));
}

void DateField::setMaximum(const QString& isoDateText)
{
    m_maximum = isoDate(isoDateText);
    m_calendar->setMaximumDate(m_maximum.isValid() ? m_maximum : QDate(9999, 12, 31));
}

// Both limits are inclusive, and an invalid one leaves its side open.
bool DateField::inRange(const QDate& date) const
{
    return (!m_minimum.isValid() || date >= m_minimum) && (!m_maximum.isValid() || date <= m_maximum);
}

void DateField::report(const QString& iso)
{
    if (iso == m_reported)
        return;
    // Stored before emitting, so a slot that calls back into this field already finds the new
    // value.
    m_reported = iso;
    emit changed(iso);
}

void DateField::typed()
{
    QString digits = m_edit->text();
    // An empty mask still yields its separators, "//", so these are stripped before testing for
    // blank.
    digits.remove(u'/');
    digits.remove(u'_');
    digits = digits.trimmed();
    if (digits.isEmpty()) {
        if (!m_required)
            report(QString());
        return;
    }
    // Half-typed text or an impossible day such as 31/02/2025 does not parse, so nothing is
    // reported until the date is complete and within the limits.
    const QDate date = QDate::fromString(m_edit->text(), kShown);
    if (date.isValid() && inRange(date))
        report(date.toString(kIso));
}

void DateField::clearValue()
{
    if (m_required)
        return;
    m_edit->clear();
    report(QString());
    m_edit->setFocus();
}

void DateField::openCalendar()
{
    const QDate current = QDate::fromString(m_edit->text(), kShown);
    if (current.isValid())
        m_calendar->setSelectedDate(current);
    m_calendar->adjustSize();
    // A popup is positioned in screen coordinates, so the editor's bottom-left corner is mapped to
    // global first.
    m_calendar->move(m_edit->mapToGlobal(QPoint(0, m_edit->height())));
    m_calendar->show();
    m_calendar->setFocus();
}

void DateField::chooseDate(const QDate& date)
{
    // Closes even when the date is then refused; in that case the text and the reported value stay
    // as they were.
    m_calendar->hide();
    if (!date.isValid() || !inRange(date))
        return;
    m_edit->setText(date.toString(kShown));
    report(date.toString(kIso));
    m_edit->setFocus();
}

bool DateField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F4 || (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier))) {
            openCalendar();
            // Consumes the key so that the editor does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talmir::ui
