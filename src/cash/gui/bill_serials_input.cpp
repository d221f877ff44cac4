/*
 * Takes the serials of counted bills, one list per denomination, and shows how many are noted. The
 * owner pushes in counts and serials; both are kept and the chip follows at once, while the entry
 * fields are made only when the list is open. Typing goes the other way: an edit updates the kept
 * serials, then the chip, then emits serialsChanged. Edits never rebuild the fields, since that
 * would delete the very field that is sending the signal. For the same reason a listener must not
 * push counts or serials back from inside that signal while the list is open.
 */
#include "cash/gui/bill_serials_input.h"

#include "cash/gui/keyboard_moves.h"
#include "cash/serial_entry.h"
#include "ui/app_icon.h"
#include "ui/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::cash {

namespace {

constexpr int kFieldsPerRow = 3;

// The chevron points down when the list is open, to the right when it is closed.
QIcon chevron(bool open)
{
    const QPixmap down = ui::appIconPixmap(QStringLiteral("pos:chevron-down"), QSize(18, 18));
    // Qt turns clockwise for positive angles, so it takes -90 to bring the downward arrow round to
    // the right.
    return QIcon(open ? down : down.transformed(QTransform().rotate(-90)));
}

// A style sheet rule that depends on a dynamic property is not applied again when the property
// changes; dropping and reapplying the style makes the new value show.
void restyle(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

BillSerialsInput::BillSerialsInput(const QString& currency, const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_currency(currency)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme.px(8));

    auto* header = new QHBoxLayout;
    header->setSpacing(theme.px(8));
    m_toggle = new QPushButton(u"Seriales de los billetes"_s, this);
    m_toggle->setObjectName(u"serialsToggle"_s);
    m_toggle->setProperty("variant", u"text"_s);
    m_toggle->setCheckable(true);
    m_toggle->setIcon(chevron(false));
    connect(m_toggle, &QPushButton::toggled, this, &BillSerialsInput::setExpanded);
    m_chip = new QLabel(this);
    m_chip->setObjectName(u"serialsChip"_s);
    m_chip->setProperty("chip", u"soft"_s);
    auto* optional = new QLabel(u"opcional"_s, this);
    optional->setFont(theme.font(ui::TextStyle::Caption));
    optional->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(m_toggle);
    header->addWidget(m_chip);
    header->addWidget(optional);
    header->addStretch(1);
    layout->addLayout(header);

    m_body = new QWidget(this);
    m_body->setObjectName(u"serialsBody"_s);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(theme.px(8), 0, 0, 0);
    m_bodyLayout->setSpacing(theme.px(6));
    m_body->hide();
    layout->addWidget(m_body);

    m_problems = new QLabel(this);
    m_problems->setObjectName(u"serialProblems"_s);
    m_problems->setWordWrap(true);
    ui::setTone(m_problems, u"error"_s);
    m_problems->hide();
    layout->addWidget(m_problems);

    // Must come after the chip and the body exist. With no counts yet the whole widget starts
    // hidden.
    setCounts({});
}

void BillSerialsInput::setCounts(const CountMap& counts)
{
    m_counts = counts;
    // Only the widget hides when the bills are gone: the serials already typed stay in m_serials
    // and show again if the count comes back.
    setVisible(countBills(denomsFor(m_currency), m_counts) > 0);
    refreshChip();
    // A closed list is left as it is, because setExpanded() rebuilds it from the current counts
    // and serials on opening.
    if (m_expanded)
        rebuild();
}

void BillSerialsInput::setSerials(const SerialMap& serials)
{
    m_serials = serials;
    refreshChip();
    if (m_expanded)
        rebuild();
}

// One problem per line; an empty list hides the label. The serials themselves are not touched.
void BillSerialsInput::setProblems(const QStringList& problems)
{
    m_problems->setText(problems.join(u'\n'));
    m_problems->setVisible(!problems.isEmpty());
}

void BillSerialsInput::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    // When the call comes from code and not from a click, setChecked() would emit toggled and
    // enter this method again.
    const QSignalBlocker quiet(m_toggle);
    m_toggle->setChecked(expanded);
    m_toggle->setIcon(chevron(expanded));
    if (expanded)
        rebuild();
    m_body->setVisible(expanded);
}

void BillSerialsInput::refreshChip()
{
    const qint64 bills = countBills(denomsFor(m_currency), m_counts);
    const qint64 noted = notedSerials(m_currency, m_counts, m_serials);
    m_chip->setText(u"%1 de %2"_s.arg(noted).arg(bills));
    m_chip->setProperty("color", noted > 0 ? u"success"_s : u"default"_s);
    restyle(m_chip);
}

void BillSerialsInput::rebuild()
{
    // takeAt() hands over the layout item but not its widget, which still belongs to m_body, so
    // each is deleted on its own.
    while (auto* item = m_bodyLayout->takeAt(0)) {
        // Deleted at once, so that no stale field stays behind in the focus chain.
        delete item->widget();
        delete item;
    }
    // New fields go right after the toggle in the Tab order, not at the end of the window's.
    QWidget* previous = m_toggle;
    // Each call links the next field behind the last one and then becomes the last one itself:
    // toggle, first field, second field, and on into the next denomination.
    const auto chain = [&previous](QWidget* next) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    };
    for (const int face : denomsFor(m_currency)) {
        const qint64 bills = billCount(m_counts.value(face));
        if (bills <= 0)
            continue;
        const QString bill = billLabel(m_currency, face);
        auto* heading
            = new QLabel(u"%1 · %2 %3"_s.arg(bill).arg(bills).arg(bills == 1 ? u"billete"_s : u"billetes"_s), m_body);
        heading->setFont(m_theme.font(ui::TextStyle::Subtitle2));
        m_bodyLayout->addWidget(heading);
        const QStringList typed = m_serials.value(face);

        if (bills <= kSerialFieldsUpTo) {
            auto* fields = new QWidget(m_body);
            auto* grid = new QGridLayout(fields);
            grid->setContentsMargins(0, 0, 0, 0);
            grid->setSpacing(m_theme.px(6));
            // k counts from 0 for the list and the grid, while the name and the placeholder count
            // from 1. With three per row, k = 4 is "serial-<face>-5" in row 1, column 1.
            for (int k = 0; k < int(bills); ++k) {
                auto* field = new QLineEdit(fields);
                field->setObjectName(u"serial-%1-%2"_s.arg(face).arg(k + 1));
                field->setPlaceholderText(u"Serial del billete %1"_s.arg(k + 1));
                // The list may be shorter than the count, as when bills were added after the
                // serials were typed; those fields start blank.
                field->setText(k < typed.size() ? typed.at(k) : QString());
                field->setMaxLength(40);
                ui::useMonoFont(field, m_theme, 14);
                field->installEventFilter(this);
                // textEdited fires for the user's typing only, so the setText() above is not
                // reported as a change.
                connect(field, &QLineEdit::textEdited, this,
                    [this, face, k](const QString& text) { fieldEdited(face, k, text); });
                grid->addWidget(field, k / kFieldsPerRow, k % kFieldsPerRow);
                chain(field);
            }
            m_bodyLayout->addWidget(fields);
            continue;
        }

        auto* area = new QPlainTextEdit(m_body);
        area->setObjectName(u"serialLines-%1"_s.arg(face));
        area->setPlaceholderText(u"Un serial por renglón — %1 billetes"_s.arg(bills));
        // Otherwise Tab would write a tab character and the keyboard could not leave the area.
        area->setTabChangesFocus(true);
        // The text goes in before textChanged is connected. That signal also fires for changes
        // made by code, so the other order would emit serialsChanged on every rebuild.
        area->setPlainText(serialLines(typed, bills));
        ui::useMonoFont(area, m_theme, 14);
        // The height follows the count between 4 and 12 lines: 40 bills get 12 lines and the rest
        // scroll.
        const int lines = int(std::clamp<qint64>(bills, 4, 12));
        area->setFixedHeight(area->fontMetrics().lineSpacing() * lines + m_theme.px(20));
        connect(area, &QPlainTextEdit::textChanged, this, [this, face, area] { linesEdited(face, area); });
        chain(area);
        m_bodyLayout->addWidget(area);
        auto* help
            = new QLabel(u"Un renglón por billete, en orden. El renglón en blanco es el billete sin anotar."_s, m_body);
        help->setFont(m_theme.font(ui::TextStyle::Caption));
        help->setWordWrap(true);
        m_bodyLayout->addWidget(help);
    }
}

void BillSerialsInput::fieldEdited(int denomination, int index, const QString& text)
{
    m_serials.insert(denomination, withSerialAt(m_serials.value(denomination), index, text));
    refreshChip();
    emit serialsChanged(m_serials);
}

void BillSerialsInput::linesEdited(int denomination, QPlainTextEdit* area)
{
    // The whole text is read again on each change, because a line added or removed moves every
    // serial below it to another bill.
    m_serials.insert(denomination, serialsFromLines(area->toPlainText(), billCount(m_counts.value(denomination))));
    refreshChip();
    emit serialsChanged(m_serials);
}

bool BillSerialsInput::eventFilter(QObject* watched, QEvent* event)
{
    // Only the single-line fields move the focus by key; the text area needs its arrows and Enter
    // for its own lines. Returning true keeps the key from the field.
    if (event->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched)) {
        if (moveFocusOnKey(qobject_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talmir::cash
