/*
 * Lets the cashier enter how many bills of each face value there are and keeps the running total.
 * The constructor builds one labelled field per denomination, and each user edit passes through
 * edited(), which filters the text, updates m_counts, refreshes the total and then emits the
 * signals. setCounts() fills the same fields from outside without emitting. place() deals the
 * cells out over two or three columns as the width changes, leaving the fields and their contents
 * alone.
 */
#include "cash/gui/denomination_counter.h"

#include "cash/gui/keyboard_moves.h"
#include "ui/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::cash {

namespace {

// Limits both what a field accepts and what digitsOnly() returns, so a count set from code can't
// exceed 999999 either.
constexpr int kMaxDigits = 6;

// Keeps ASCII digits, drops everything else (digits of other scripts too) and then cuts: "1.250"
// gives "1250", "12345678" gives "123456". Leading zeros stay.
QString digitsOnly(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.unicode() >= u'0' && c.unicode() <= u'9')
            digits.append(c);
    }
    return digits.left(kMaxDigits);
}

} // namespace

DenominationCounter::DenominationCounter(const QString& currency, const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
    , m_currency(currency)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme.px(8));

    m_label = new QLabel(this);
    m_label->setObjectName(u"counterLabel"_s);
    m_label->setFont(theme.font(ui::TextStyle::Subtitle2));
    m_label->setWordWrap(true);
    m_label->hide();
    layout->addWidget(m_label);

    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(theme.px(16));
    m_grid->setVerticalSpacing(theme.px(8));
    layout->addLayout(m_grid);

    // Created in table order, largest first: that is the Tab order too.
    for (const int face : denomsFor(currency)) {
        auto* cell = new QWidget(this);
        auto* row = new QHBoxLayout(cell);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(theme.px(8));
        auto* name = new QLabel(billLabel(currency, face), cell);
        ui::useMonoFont(name, theme, 15, QFont::DemiBold);
        name->setMinimumWidth(theme.px(52));
        name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* field = new QLineEdit(cell);
        field->setObjectName(u"count-%1"_s.arg(face));
        field->setPlaceholderText(u"0"_s);
        field->setAlignment(Qt::AlignRight);
        field->setMaxLength(kMaxDigits);
        field->setInputMethodHints(Qt::ImhDigitsOnly);
        field->setAccessibleName(u"Billetes de %1"_s.arg(billLabel(currency, face)));
        ui::useMonoFont(field, theme, 15);
        field->installEventFilter(this);
        name->setBuddy(field);
        row->addWidget(name);
        row->addWidget(field, 1);
        // textEdited fires for the user's edits but not for setText(), so the corrections in
        // edited() and the refill in setCounts() don't come back here.
        connect(field, &QLineEdit::textEdited, this, [this, face](const QString& text) { edited(face, text); });
        m_fields.insert(face, field);
        m_cells.append(cell);
    }

    m_total = new QLabel(this);
    m_total->setObjectName(u"countTotal"_s);
    m_total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui::useMonoFont(m_total, theme, 15, QFont::DemiBold);
    layout->addWidget(m_total);

    // m_columns starts at 0, so this first call does place the cells; resizeEvent() corrects the
    // number once the real width is known.
    place(3);
    refreshTotal();
}

void DenominationCounter::setLabel(const QString& label)
{
    m_label->setText(label);
    m_label->setVisible(!label.isEmpty());
}

// Replaces the whole count: a field whose face is missing from counts is emptied, and an entry
// without a field is dropped. No signal is emitted, so a caller can feed values back without a
// loop.
void DenominationCounter::setCounts(const CountMap& counts)
{
    m_counts.clear();
    for (auto it = m_fields.begin(); it != m_fields.end(); ++it) {
        const QString text = digitsOnly(counts.value(it.key()));
        if (!text.isEmpty())
            m_counts.insert(it.key(), text);
        // Rewriting equal text would move the cursor to the end while the user is typing.
        if (it.value()->text() != text)
            it.value()->setText(text);
    }
    refreshTotal();
}

void DenominationCounter::edited(int denomination, const QString& text)
{
    auto* field = m_fields.value(denomination);
    const QString digits = digitsOnly(text);
    if (digits != text) {
        // The cursor is clamped because the text may have shrunk: "12x" with the cursor at 3
        // becomes "12" with the cursor at 2.
        const int cursor = std::min<int>(field->cursorPosition(), int(digits.size()));
        field->setText(digits);
        field->setCursorPosition(cursor);
    }
    // A cleared field leaves no entry in the map, while a typed "0" stays as one.
    if (digits.isEmpty())
        m_counts.remove(denomination);
    else
        m_counts.insert(denomination, digits);
    refreshTotal();
    emit countChanged(denomination, digits);
    emit countsChanged(m_counts);
}

void DenominationCounter::refreshTotal()
{
    m_total->setText(u"Total contado: "_s + formatForeign(m_currency, sumDenomsCents(denomsFor(m_currency), m_counts)));
}

void DenominationCounter::place(int columns)
{
    if (columns == m_columns)
        return;
    m_columns = columns;
    // removeWidget() takes the cell out of the layout without deleting it, so its field keeps text
    // and connections.
    for (auto* cell : std::as_const(m_cells))
        m_grid->removeWidget(cell);
    // The fifth cell (i = 4) lands in row 1, column 1 with three columns, and in row 2, column 0
    // with two.
    for (int i = 0; i < m_cells.size(); ++i)
        m_grid->addWidget(m_cells.at(i), i / columns, i % columns);
    // The third column must go back to stretch 0 in the two-column layout, or it would keep its
    // share of the width while empty.
    for (int c = 0; c < 3; ++c)
        m_grid->setColumnStretch(c, c < columns ? 1 : 0);
}

void DenominationCounter::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place(event->size().width() < narrowWidth ? 2 : 3);
}

bool DenominationCounter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        // The Tab that moveFocusOnKey() sends to the field passes through this filter again; it
        // isn't one of the keys handled there, so it goes on to the field and there is no loop.
        if (moveFocusOnKey(qobject_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talmir::cash
