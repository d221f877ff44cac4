/*
 * Keeps the chosen conditions and rebuilds one filtered list around them. Clicks and keys end in
 * toggle, which marks or unmarks a row or starts a creation, while the coroutines runLoad and
 * runCreate bring in results from the functions given to setSources. Changes of state are drawn by
 * refresh, which fills m_shown and the list widget in the same order, so a row number is also an
 * index into m_shown. The coroutines can outlast the widget, so after waiting they check their
 * liveness watch before touching any member.
 */
#include "pos/gui/clinical_condition_picker.h"

#include "ui/plain_text.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

constexpr int kRowsShown = 5;

// Ids decide only when both sides have one. Otherwise the names are compared without outer spaces
// or case, so "Asma " and "asma" are the same condition.
bool sameCondition(const ClinicalCondition& a, const ClinicalCondition& b)
{
    if (!a.id.isEmpty() && !b.id.isEmpty())
        return a.id == b.id;
    return a.name.trimmed().compare(b.name.trimmed(), Qt::CaseInsensitive) == 0;
}

} // namespace

ClinicalConditionPicker::ClinicalConditionPicker(const QString& name, const QString& type, QWidget* parent)
    : QWidget(parent)
    , m_type(type)
    , m_chosenLabel(ui::plainLabel(QString()))
    , m_search(new QLineEdit)
    , m_list(new QListWidget)
    , m_status(ui::plainLabel(QString()))
{
    setObjectName(name);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_chosenLabel->setObjectName(name + u"Chosen"_s);
    m_chosenLabel->setWordWrap(true);
    m_search->setObjectName(name + u"Search"_s);
    m_search->setPlaceholderText(u"Buscar o crear…"_s);
    m_list->setObjectName(name + u"List"_s);
    m_status->setObjectName(name + u"Status"_s);
    m_status->setWordWrap(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(m_chosenLabel);
    column->addWidget(m_search);
    column->addWidget(m_list);
    column->addWidget(m_status);
    column->addStretch(1);
    m_search->installEventFilter(this);
    m_list->installEventFilter(this);
    // textEdited fires for the user's typing but not for clear() or setText(), so code that
    // empties the search must call refresh itself.
    connect(m_search, &QLineEdit::textEdited, this, &ClinicalConditionPicker::refresh);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { toggle(m_list->row(item)); });
    refresh();
}

ClinicalConditionPicker::~ClinicalConditionPicker()
{
    // A load or creation still waiting sees this through its watch and returns without touching
    // the destroyed widget.
    m_liveness.end();
}

void ClinicalConditionPicker::setSources(Load load, Create create)
{
    m_load = std::move(load);
    m_create = std::move(create);
}

void ClinicalConditionPicker::open()
{
    m_failure.clear();
    if (m_load)
        runLoad();
}

// Replaces the selection without emitting changed, which is kept for the user's own choices.
void ClinicalConditionPicker::setValue(const QList<ClinicalCondition>& chosen)
{
    m_chosen = chosen;
    m_search->clear();
    refresh();
}

bool ClinicalConditionPicker::isChosen(const ClinicalCondition& condition) const
{
    return std::any_of(m_chosen.cbegin(), m_chosen.cend(),
        [&condition](const ClinicalCondition& chosen) { return sameCondition(chosen, condition); });
}

QCoro::Task<> ClinicalConditionPicker::runLoad()
{
    const auto watch = m_liveness.watch();
    m_loading = true;
    refresh();
    QList<ClinicalCondition> loaded;
    try {
        loaded = co_await m_load(m_type);
    } catch (const std::exception&) {
        loaded.clear(); // the chosen ones stay offered
    }
    if (watch.ended())
        co_return;
    m_loading = false;
    m_options.clear();
    for (const ClinicalCondition& condition : std::as_const(loaded)) {
        // The load function is given the type, but the answer is still filtered, so a condition of
        // another type never becomes an option.
        if (condition.type == m_type)
            m_options << condition;
    }
    refresh();
}

// The name is taken by value because the coroutine resumes after toggle, and its local condition,
// are gone.
QCoro::Task<> ClinicalConditionPicker::runCreate(QString name)
{
    const auto watch = m_liveness.watch();
    // While this is set toggle ignores every row, so a second Enter can't start the same creation
    // twice.
    m_creating = true;
    m_failure.clear();
    refresh();
    std::optional<ClinicalCondition> created;
    QString failure;
    try {
        created = co_await m_create(m_type, name);
    } catch (const ClinicalSaveError& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = u"No se pudo crear (¿sin conexión?): "_s + QString::fromUtf8(error.what());
    }
    if (watch.ended())
        co_return;
    m_creating = false;
    // The typed text is left in the search on failure, so the create row stays and the cashier can
    // try again.
    if (!created) {
        m_failure = failure;
        refresh();
        co_return;
    }
    m_options << *created;
    // The create function may answer with a condition that is already chosen; it must not be
    // listed twice.
    if (!isChosen(*created))
        m_chosen << *created;
    m_search->clear();
    m_search->setFocus();
    refresh();
    emit changed();
}

void ClinicalConditionPicker::toggle(int row)
{
    // The range check also covers -1, the current row of a list without a selection.
    if (row < 0 || row >= m_shown.size() || m_creating)
        return;
    // A copy, not a reference: refresh clears m_shown before this function is done.
    const ClinicalCondition condition = m_shown.at(row);
    // The create row emits nothing here; runCreate emits changed once the condition exists.
    if (condition.id == kCreateId) {
        if (m_create)
            runCreate(condition.name);
        return;
    }
    const qsizetype before = m_chosen.size();
    // Removing and then comparing sizes tells both cases apart: if nothing went away, the
    // condition was not chosen and is added.
    m_chosen.removeIf([&condition](const ClinicalCondition& chosen) { return sameCondition(chosen, condition); });
    if (m_chosen.size() == before)
        m_chosen << condition;
    refresh();
    // The list can be shorter now, since an unmarked condition that the catalogue lacks
    // disappears, hence the clamp.
    m_list->setCurrentRow(std::min<int>(row, m_list->count() - 1));
    emit changed();
}

void ClinicalConditionPicker::refresh()
{
    const QString typed = m_search->text().trimmed();
    // The chosen ones are offered even when the catalogue no longer lists them.
    QList<ClinicalCondition> all = m_options;
    for (const ClinicalCondition& chosen : std::as_const(m_chosen)) {
        if (std::none_of(all.cbegin(), all.cend(),
                [&chosen](const ClinicalCondition& option) { return sameCondition(option, chosen); }))
            all << chosen;
    }
    m_shown.clear();
    for (const ClinicalCondition& option : std::as_const(all)) {
        if (typed.isEmpty() || option.name.contains(typed, Qt::CaseInsensitive))
            m_shown << option;
    }
    const bool matches = !m_shown.isEmpty();
    // Checked against all the conditions, not just the visible ones. With "Penicilina" in the
    // catalogue, "peni" shows it plus a create row, and "penicilina" shows it alone. During a load
    // there is no create row, because the name may be about to arrive.
    const bool exact = std::any_of(all.cbegin(), all.cend(), [&typed](const ClinicalCondition& option) {
        return option.name.trimmed().compare(typed, Qt::CaseInsensitive) == 0;
    });
    if (!typed.isEmpty() && !exact && !m_loading)
        m_shown << ClinicalCondition { kCreateId, m_type, typed };

    // Read before clear(), which drops the current row, so the keyboard position survives the
    // rebuild.
    const int current = m_list->currentRow();
    m_list->clear();
    for (const ClinicalCondition& option : std::as_const(m_shown)) {
        if (option.id == kCreateId) {
            m_list->addItem(u"Crear \"%1\""_s.arg(option.name));
            continue;
        }
        auto* item = new QListWidgetItem(option.name, m_list);
        // The box is drawn but Qt may not flip it. A click then reaches only toggle, and the mark
        // always comes from m_chosen.
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        item->setCheckState(isChosen(option) ? Qt::Checked : Qt::Unchecked);
    }
    if (m_list->count() > 0)
        m_list->setCurrentRow(std::clamp(current, 0, m_list->count() - 1));
    m_list->setVisible(m_list->count() > 0);
    // Three conditions give a list three rows high; twelve give five rows and the rest scroll.
    if (m_list->count() > 0)
        m_list->setFixedHeight(
            std::min(m_list->count(), kRowsShown) * m_list->sizeHintForRow(0) + 2 * m_list->frameWidth());

    QStringList names;
    for (const ClinicalCondition& chosen : std::as_const(m_chosen))
        names << chosen.name;
    ui::setPlainText(m_chosenLabel, names.isEmpty() ? u"Ninguna"_s : names.join(u", "_s));

    QString status;
    // Work in progress hides an earlier failure, and a failure hides the hint about no matches.
    if (m_loading || m_creating)
        status = u"Cargando…"_s;
    else if (!m_failure.isEmpty())
        status = m_failure;
    else if (!typed.isEmpty() && !matches)
        status = u"Sin coincidencias. Escriba el nombre para crearla."_s;
    ui::setPlainText(m_status, status);
    m_status->setVisible(!status.isEmpty());
}

bool ClinicalConditionPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (watched == m_search && m_list->count() > 0) {
        if (key == Qt::Key_Down) {
            m_list->setFocus();
            if (m_list->currentRow() < 0)
                m_list->setCurrentRow(0);
            return true;
        }
        // Enter on a typed text takes its first match, or creates it.
        if (enter && !m_search->text().trimmed().isEmpty()) {
            // Read before toggle, which can rebuild m_shown. A creation keeps the text, since
            // runCreate clears it only on success.
            const bool creating = !m_shown.isEmpty() && m_shown.first().id == kCreateId;
            toggle(0);
            if (!creating) {
                m_search->clear();
                refresh();
            }
            return true;
        }
    }
    if (watched == m_list) {
        if (enter || key == Qt::Key_Space) {
            toggle(m_list->currentRow());
            return true;
        }
        if (key == Qt::Key_Escape || (key == Qt::Key_Up && m_list->currentRow() <= 0)) {
            m_search->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talmir::pos::gui
