/*
 * Lets the cashier say where each candidate bill goes: the float, the safe or missing. The widgets
 * are built once and looked up afterwards by bill id and group key. Each choice goes into
 * m_manual, then refresh recalculates the whole distribution and redraws the rows, and last the
 * callback receives the new choices. The radios therefore display the calculated distribution,
 * which can hold states that nobody picked by hand.
 */
#include "cash/gui/bill_by_bill_dialog.h"

#include "ui/enter_key.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace talmir::cash {

using namespace Qt::StringLiterals;

namespace {

// These double as button ids in the groups. They start at 0 because Qt uses -1 for "no button
// checked".
enum Choice { kFondo = 0, kSafe = 1, kMissing = 2 };

QString stateOf(int id)
{
    switch (id) {
    case kFondo:
        return BillState::fondo;
    case kSafe:
        return BillState::cajaFuerte;
    default:
        return BillState::noEsta;
    }
}

// An empty or unknown state gives -1, the same value checkedId() returns when nothing is checked,
// so showChoice can compare the two directly.
int idOf(const QString& state)
{
    if (state == BillState::fondo)
        return kFondo;
    if (state == BillState::cajaFuerte)
        return kSafe;
    if (state == BillState::noEsta)
        return kMissing;
    return -1;
}

// Shows the state without telling anyone: the group is exclusive, so nothing checked needs it off.
void showChoice(QButtonGroup* group, int id)
{
    // Leaves a group that already matches untouched, which is the usual case since a refresh
    // visits the rows of every group.
    const auto current = group->checkedId();
    if (current == id)
        return;
    // An exclusive group refuses to uncheck its checked button, so the rule is lifted for the
    // loop. Going from 0 to 1 turns the first off and the second on; with -1 no id matches and the
    // group ends with nothing checked.
    group->setExclusive(false);
    for (auto* button : group->buttons()) {
        const QSignalBlocker quiet(button);
        button->setChecked(group->id(button) == id);
    }
    group->setExclusive(true);
}

// The parent widget owns the button; the group only tracks it under the given id.
QRadioButton* radio(const QString& text, const QString& name, QButtonGroup* group, int id, QWidget* parent)
{
    auto* button = new QRadioButton(text, parent);
    button->setObjectName(name);
    group->addButton(button, id);
    return button;
}

QString billsText(qint64 n)
{
    return n == 1 ? u"Contó 1 billete que no tiene entrada registrada"_s
                  : u"Contó %1 billetes que no tienen entrada registrada"_s.arg(n);
}

} // namespace

// build() has to run before refresh(), which writes into the widgets and maps that build()
// creates. Choices handed in by the caller show from the start, without calling the callback.
BillByBillDialog::BillByBillDialog(QList<CandidateBill> candidates, ClosingCounts counts, ManualChoices manual,
    std::function<void(const ManualChoices&)> changed, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_candidates(std::move(candidates))
    , m_counts(std::move(counts))
    , m_manual(std::move(manual))
    , m_changed(std::move(changed))
    , m_theme(theme)
{
    setObjectName(u"billByBillDialog"_s);
    setWindowTitle(u"¿Qué pasa con cada billete?"_s);
    setModal(true);
    build();
    refresh();
}

void BillByBillDialog::build()
{
    auto* outer = new QVBoxLayout(this);
    auto* title = ui::plainLabel(u"¿Qué pasa con cada billete?"_s, this);
    QFont big = title->font();
    // The theme may size fonts in pixels.
    if (big.pointSizeF() > 0)
        big.setPointSizeF(big.pointSizeF() * 1.3);
    else if (big.pixelSize() > 0)
        big.setPixelSize(qRound(big.pixelSize() * 1.3));
    big.setBold(true);
    title->setFont(big);
    outer->addWidget(title);
    auto* caption = ui::plainLabel(u"Mire los billetes que tiene en la mano. Marque «No está» el que no encuentre: "
                                   u"es el que salió, y el conteo lo deja dicho."_s,
        this);
    caption->setWordWrap(true);
    outer->addWidget(caption);

    auto* tools = new QHBoxLayout();
    m_search = new QLineEdit(this);
    m_search->setObjectName(u"serialSearch"_s);
    m_search->setPlaceholderText(u"Buscar por serial"_s);
    m_search->setClearButtonEnabled(true);
    tools->addWidget(m_search, 1);
    auto* allFondo = new QPushButton(u"Todo queda de fondo"_s, this);
    allFondo->setObjectName(u"byBillAllFondo"_s);
    auto* allSafe = new QPushButton(u"Todo va a la caja fuerte"_s, this);
    allSafe->setObjectName(u"byBillAllSafe"_s);
    tools->addWidget(allFondo);
    tools->addWidget(allSafe);
    outer->addLayout(tools);
    // Searching only redraws: it changes no choice, so the callback is not called.
    connect(m_search, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(allFondo, &QPushButton::clicked, this, [this] { setBulk(BillState::fondo); });
    connect(allSafe, &QPushButton::clicked, this, [this] { setBulk(BillState::cajaFuerte); });

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    QFont mono(u"IBM Plex Mono"_s);
    // Asks for another fixed-width font if the named one is not installed.
    mono.setStyleHint(QFont::Monospace);

    // The groups are fixed while the dialog is open: the count is not edited here.
    const auto reparto = distributeBills(m_candidates, m_counts, m_manual);
    // The distribution serves here only to obtain the groups and their bills. Captions and choices
    // stay blank until refresh() fills them.
    for (const auto& group : groupBillsForClose(m_candidates, m_counts, reparto)) {
        GroupRows rows;
        rows.box = new QWidget(body);
        rows.box->setObjectName(u"group-"_s + group.clave);
        auto* box = new QVBoxLayout(rows.box);
        box->setContentsMargins(0, 6, 0, 6);
        rows.caption = ui::plainLabel(QString(), rows.box);
        rows.caption->setObjectName(u"groupCaption-"_s + group.clave);
        QFont bold = rows.caption->font();
        bold.setBold(true);
        rows.caption->setFont(bold);
        box->addWidget(rows.caption);

        for (const auto& bill : group.billetes) {
            BillRow row;
            row.row = new QWidget(rows.box);
            row.row->setObjectName(u"bill-"_s + bill.id);
            auto* line = new QHBoxLayout(row.row);
            line->setContentsMargins(12, 0, 0, 0);
            row.serial = ui::plainLabel(bill.serial, row.row);
            // Bills without a serial keep the normal font, because refresh() writes a phrase in
            // that place instead of a number.
            if (!bill.serial.isEmpty())
                row.serial->setFont(mono);
            line->addWidget(row.serial, 1);
            // One group per bill makes its three options exclude each other without affecting the
            // neighbouring bills.
            row.choice = new QButtonGroup(row.row);
            line->addWidget(radio(u"Fondo"_s, u"fondo-"_s + bill.id, row.choice, kFondo, row.row));
            line->addWidget(radio(u"Caja fuerte"_s, u"safe-"_s + bill.id, row.choice, kSafe, row.row));
            line->addWidget(radio(u"No está"_s, u"missing-"_s + bill.id, row.choice, kMissing, row.row));
            // Copied for the lambda: bill refers into a temporary list that is gone once the loop
            // ends.
            const QString id = bill.id;
            // idClicked answers to clicks, not to setChecked(), so the redraw inside choose()
            // cannot trigger another choice.
            connect(
                row.choice, &QButtonGroup::idClicked, this, [this, id](int choice) { choose(id, stateOf(choice)); });
            box->addWidget(row.row);
            m_bills.insert(bill.id, row);
        }

        // Built for each group even when it has no unregistered bills; refresh() shows it when
        // there are some. It offers no "No está", since these are bills that were counted.
        rows.unregistered = new QFrame(rows.box);
        rows.unregistered->setObjectName(u"unregistered-"_s + group.clave);
        rows.unregistered->setProperty("outline", u"dashed-warning"_s);
        auto* line = new QHBoxLayout(rows.unregistered);
        rows.unregisteredText = ui::plainLabel(QString(), rows.unregistered);
        line->addWidget(rows.unregisteredText, 1);
        rows.unregisteredChoice = new QButtonGroup(rows.unregistered);
        line->addWidget(radio(
            u"Fondo"_s, u"unregisteredFondo-"_s + group.clave, rows.unregisteredChoice, kFondo, rows.unregistered));
        line->addWidget(radio(
            u"Caja fuerte"_s, u"unregisteredSafe-"_s + group.clave, rows.unregisteredChoice, kSafe, rows.unregistered));
        // The key is copied for the same reason as the bill id above.
        const QString key = group.clave;
        connect(rows.unregisteredChoice, &QButtonGroup::idClicked, this,
            [this, key](int choice) { chooseUnregistered(key, stateOf(choice)); });
        box->addWidget(rows.unregistered);
        column->addWidget(rows.box);
        m_groups.insert(group.clave, rows);
    }
    column->addStretch(1);

    m_problems = ui::plainLabel(QString(), this);
    m_problems->setObjectName(u"byBillProblems"_s);
    m_problems->setWordWrap(true);
    ui::setTone(m_problems, u"warning"_s);
    outer->addWidget(m_problems);

    m_done = new QPushButton(u"Listo"_s, this);
    m_done->setObjectName(u"doneButton"_s);
    m_done->setMinimumHeight(40);
    outer->addWidget(m_done);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    // Push buttons in a dialog are auto-default, which would let Enter in the search press one.
    // This has to come after the last button is created, or that one would be left out.
    for (auto* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);

    resize(640, 620);
}

void BillByBillDialog::setBulk(const QString& mode)
{
    // A bulk choice starts again from nothing chosen by hand.
    m_manual = { mode, {}, {} };
    // The redraw comes before the callback, so the screen already shows the choices the caller is
    // told about. The other two setters keep this order.
    refresh();
    if (m_changed)
        m_changed(m_manual);
}

void BillByBillDialog::choose(const QString& billId, const QString& state)
{
    m_manual.estados.insert(billId, state);
    refresh();
    if (m_changed)
        m_changed(m_manual);
}

void BillByBillDialog::chooseUnregistered(const QString& key, const QString& destination)
{
    // One destination applies to the group's unregistered bills together, as they have no id to
    // tell them apart.
    m_manual.sinRegistro.insert(key, destination);
    refresh();
    if (m_changed)
        m_changed(m_manual);
}

// Recalculates from the candidates, the count and the choices each time instead of adjusting the
// last result, because one choice can change what is left to decide for other bills.
void BillByBillDialog::refresh()
{
    const auto reparto = distributeBills(m_candidates, m_counts, m_manual);
    const auto groups = groupBillsForClose(m_candidates, m_counts, reparto);
    const QString search = m_search->text().trimmed();
    for (const auto& group : groups) {
        const auto rows = m_groups.value(group.clave);
        if (!rows.box)
            continue;
        // With 5 counted, 3 in the float and 1 for the safe this reads "contó 5 · en la gaveta 4".
        // Bills marked missing are in neither figure of the sum.
        auto text = u"%1   contó %2 · en la gaveta %3"_s.arg(billLabel(group.currency, group.denomination))
                        .arg(group.contados)
                        .arg(group.fondo + group.cajaFuerte);
        if (group.sinRegistro > 0)
            text += u" · sin registro %1"_s.arg(group.sinRegistro);
        ui::setPlainText(rows.caption, text);
        // Warns both ways: bills still undecided, or more marked than were counted. An empty tone
        // is passed once neither holds.
        ui::setTone(rows.caption, group.sinDecidir > 0 || group.marcadosDeMas > 0 ? u"warning"_s : QString());

        int shown = 0;
        for (const auto& bill : group.billetes) {
            const auto row = m_bills.value(bill.id);
            // Empty while the bill is undecided; that keeps it subject to the search and leaves
            // its radios unchecked.
            const QString state = reparto.estados.value(bill.id);
            // A bill that already has a state stays listed whatever the search says.
            const bool visible
                = search.isEmpty() || !state.isEmpty() || bill.serial.contains(search, Qt::CaseInsensitive);
            row.row->setVisible(visible);
            // A hidden row keeps its old text and choice. Changing the search runs another
            // refresh, which updates the row when it shows again.
            if (!visible)
                continue;
            ++shown;
            // The number is the row's place among the visible ones of its group, not an identity.
            // After one bill with a serial, two without read 2 and 3, and a search can renumber
            // them.
            if (bill.serial.isEmpty())
                ui::setPlainText(row.serial, u"sin serial · %1"_s.arg(shown));
            showChoice(row.choice, idOf(state));
        }

        rows.unregistered->setVisible(group.sinRegistro > 0);
        ui::setPlainText(rows.unregisteredText, billsText(group.sinRegistro));
        showChoice(rows.unregisteredChoice, idOf(reparto.sinRegistro.value(group.clave)));
    }
    // Covers the bills hidden by the search too, as it works on the groups and not on the rows.
    // The text informs only: "Listo" stays enabled.
    const auto problems = closeBillProblems(groups, reparto);
    ui::setPlainText(m_problems, problems.join(u"\n"_s));
    m_problems->setVisible(!problems.isEmpty());
}

void BillByBillDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The search first: the cashier looks for the bill in hand by its serial.
    m_search->setFocus();
}

void BillByBillDialog::keyPressEvent(QKeyEvent* event)
{
    // Goes first: when it handles the key, neither the focus move below nor QDialog gets to see
    // it.
    if (ui::pressFocusedButton(this, event))
        return;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter on a choice or in the search moves on.
        focusNextChild();
        // Returning here keeps Enter from QDialog, which could press a default button. Other keys
        // go on to it, so Escape still closes the dialog.
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace talmir::cash
