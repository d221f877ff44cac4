/*
 * Lays out a cash count: dollars, then optionally euros and a bolívar amount, with optional serial
 * inputs under each foreign currency, and a summary line below. Edits to a count, a serial or the
 * bolívar text lead to refresh(), which hands each serials input its problems, rewrites the
 * summary and emits changed(). The drawer bills given through setDrawerBills() are kept per
 * currency and serve as the reference for those problems. Parts switched off in the labels have no
 * widget, and the getters answer for them with an empty map or no value.
 */
#include "cash/gui/cash_count_grid.h"

#include "cash/cash_bill_entries.h"
#include "cash/gui/bill_serials_input.h"
#include "cash/gui/denomination_counter.h"
#include "cash/gui/keyboard_moves.h"
#include "core/formatters.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::cash {

namespace {

// Enter in the bolívar field moves on like in the counts.
class MoveOnEnter : public QObject
{
public:
    using QObject::QObject;

protected:
    // Returning true swallows the key once focus has moved. Every other event goes on to the
    // field, so typing still works. The cast to QKeyEvent is valid only because the type is tested
    // first.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress
            && moveFocusOnKey(qobject_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event)))
            return true;
        return QObject::eventFilter(watched, event);
    }
};

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

// The labels argument is moved from here, so the body must read m_labels; the parameter no longer
// holds the texts.
CashCountGrid::CashCountGrid(const ui::Theme& theme, CashCountLabels labels, QWidget* parent)
    : QWidget(parent)
    , m_labels(std::move(labels))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme.px(12));

    // Builds one currency's block and returns its counter. The serials pointer is written only
    // when serials are wanted; otherwise it is left as it was, and serialsInput() relies on it
    // being null.
    const auto addCurrency
        = [&](const QString& currency, const QString& label, const QString& name, BillSerialsInput** serials) {
              auto* counter = new DenominationCounter(currency, theme, this);
              counter->setObjectName(name);
              counter->setLabel(label);
              layout->addWidget(counter);
              connect(counter, &DenominationCounter::countsChanged, this, &CashCountGrid::refresh);
              if (m_labels.withSerials) {
                  *serials = new BillSerialsInput(currency, theme, this);
                  (*serials)->setObjectName(currency == EUR ? u"euroSerials"_s : u"dollarSerials"_s);
                  layout->addWidget(*serials);
                  connect(counter, &DenominationCounter::countsChanged, *serials, &BillSerialsInput::setCounts);
                  connect(*serials, &BillSerialsInput::serialsChanged, this, &CashCountGrid::refresh);
              }
              return counter;
          };

    m_dollars = addCurrency(USD, m_labels.dollars, u"dollars"_s, &m_dollarSerials);
    if (m_labels.withEuros) {
        layout->addWidget(divider(this));
        m_euros = addCurrency(EUR, m_labels.euros, u"euros"_s, &m_euroSerials);
    }

    if (m_labels.withBolivares) {
        layout->addWidget(divider(this));
        auto* row = new QHBoxLayout;
        row->setSpacing(theme.px(8));
        auto* label = new QLabel(m_labels.bolivares, this);
        label->setFont(theme.font(ui::TextStyle::Subtitle2));
        auto* prefix = new QLabel(u"Bs."_s, this);
        ui::useMonoFont(prefix, theme, 15, QFont::DemiBold);
        m_bolivares = new QLineEdit(this);
        m_bolivares->setObjectName(u"bolivares"_s);
        m_bolivares->setPlaceholderText(u"0,00"_s);
        m_bolivares->setAlignment(Qt::AlignRight);
        m_bolivares->setMaxLength(16);
        // Takes up to 12 digits, then one dot or comma and up to two decimals: "1234,50" can be
        // typed, "1.234,50" cannot. An empty field is accepted too. The longest entry is 15
        // characters, within the limit of 16.
        m_bolivares->setValidator(
            new QRegularExpressionValidator(QRegularExpression(u"[0-9]{0,12}([.,][0-9]{0,2})?"_s), m_bolivares));
        ui::useMonoFont(m_bolivares, theme, 15);
        // The field owns the filter, so both are destroyed together.
        m_bolivares->installEventFilter(new MoveOnEnter(m_bolivares));
        label->setBuddy(m_bolivares);
        row->addWidget(label);
        row->addStretch(1);
        row->addWidget(prefix);
        row->addWidget(m_bolivares);
        m_bolivares->setMinimumWidth(theme.px(180));
        layout->addLayout(row);
        connect(m_bolivares, &QLineEdit::textChanged, this, &CashCountGrid::refresh);
    }

    m_summary = new QLabel(this);
    m_summary->setObjectName(u"countSummary"_s);
    m_summary->setWordWrap(true);
    ui::useMonoFont(m_summary, theme, 15, QFont::DemiBold);
    layout->addWidget(m_summary);
    // Must come after m_summary is made, since refresh() writes to it untested. Nobody outside can
    // be connected to changed() yet, so an owner has to read the starting state itself.
    refresh();
}

// Any code other than EUR gets the dollar counter. For EUR the result is null when the grid was
// made without euros.
DenominationCounter* CashCountGrid::counter(const QString& currency) const
{
    return currency == EUR ? m_euros : m_dollars;
}

BillSerialsInput* CashCountGrid::serialsInput(const QString& currency) const
{
    return currency == EUR ? m_euroSerials : m_dollarSerials;
}

CountMap CashCountGrid::counts(const QString& currency) const
{
    const auto* counter = this->counter(currency);
    return counter ? counter->counts() : CountMap {};
}

SerialMap CashCountGrid::serials(const QString& currency) const
{
    const auto* input = serialsInput(currency);
    return input ? input->serials() : SerialMap {};
}

// No value when the grid has no bolívar field; otherwise parseAmountText() decides, also for an
// empty text.
std::optional<Cents> CashCountGrid::bolivares() const
{
    if (!m_bolivares)
        return std::nullopt;
    return parseAmountText(m_bolivares->text());
}

void CashCountGrid::setDrawerBills(const QString& currency, const QList<data::DrawerBill>& bills)
{
    (currency == EUR ? m_drawerEur : m_drawerUsd) = bills;
    // New drawer bills can change which serials are a problem even though the cashier typed
    // nothing.
    refresh();
}

// Worked out afresh on each call, dollars before euros, from the same inputs refresh() uses, so
// the list agrees with what the serial inputs show.
QStringList CashCountGrid::problems() const
{
    QStringList all;
    for (const auto& currency : { USD, EUR })
        all += serialProblems(
            currency, counts(currency), serials(currency), currency == EUR ? m_drawerEur : m_drawerUsd);
    return all;
}

void CashCountGrid::refresh()
{
    for (const auto& currency : { USD, EUR }) {
        if (auto* input = serialsInput(currency)) {
            // setProblems() must not emit serialsChanged, because that signal runs refresh() again
            // and would recurse.
            input->setProblems(serialProblems(
                currency, counts(currency), serials(currency), currency == EUR ? m_drawerEur : m_drawerUsd));
        }
    }
    // Without euros the count is an empty map, so the euro part of the summary adds up to nothing.
    QString line = m_labels.summary + u' '
        + formatForeignSummary(sumDenomsCents(usdDenoms(), counts(USD)), sumDenomsCents(eurDenoms(), counts(EUR)));
    // An amount that does not parse is shown as zero here only; bolivares() still reports it as
    // missing.
    if (m_bolivares)
        line += u" · "_s + formatBs(fromCents(bolivares().value_or(0)));
    m_summary->setText(line);
    // Emitted last, so a listener finds the problems and the summary already up to date. It fires
    // on every refresh, even when nothing differs.
    emit changed();
}

} // namespace talmir::cash
