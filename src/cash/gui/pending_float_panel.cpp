/*
 * Shows the bills left as float and collects, for each one, whether it is in the drawer. The
 * answers live in FloatBillsModel, keyed by bill id; clicks on the check boxes, the keys caught by
 * the event filter and the button for all bills end in its setAnswer(). That emits answered(),
 * which runs the panel's refresh(): it shows or hides the note, lists the remaining problems,
 * recolours the frame and emits changed(). setFloat() starts over with a new list and no answers.
 */
#include "cash/gui/pending_float_panel.h"

#include "cash/moment_text.h"
#include "core/formatters.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::cash {

namespace {

// Longer lists scroll inside the table instead of stretching the panel.
constexpr int kVisibleRows = 8;

// A style sheet rule that selects on a property isn't applied again when the property changes, so
// the frame is unpolished and polished by hand. The early return spares that work when the kind is
// the same, as on most keystrokes in the note.
void setKind(QFrame* frame, const QString& kind)
{
    if (frame->property("kind").toString() == kind)
        return;
    frame->setProperty("kind", kind);
    frame->style()->unpolish(frame);
    frame->style()->polish(frame);
}

} // namespace

FloatBillsModel::FloatBillsModel(QObject* parent)
    : QAbstractTableModel(parent)
{ }

// Bills and answers are swapped inside one model reset, so a view never sees new bills with old
// answers. The reset also clears the view's current row, which the panel sets again.
void FloatBillsModel::setFloat(const QList<PendingFloatBill>& fondo, const FloatAnswers& answers)
{
    beginResetModel();
    m_fondo = fondo;
    m_answers = answers;
    endResetModel();
}

// The single way an answer changes after setFloat(). A row out of range is ignored, and repeating
// the present answer emits nothing, so listeners hear of real changes only.
void FloatBillsModel::setAnswer(int row, const QString& answer)
{
    if (row < 0 || row >= m_fondo.size())
        return;
    const QString& id = m_fondo.at(row).id;
    if (m_answers.value(id) == answer)
        return;
    m_answers.insert(id, answer);
    // Both choice columns are announced because ticking one unticks the other; announcing just the
    // clicked cell would leave the old tick on screen.
    emit dataChanged(index(row, PresentColumn), index(row, MissingColumn), { Qt::CheckStateRole });
    emit answered(id, answer);
}

int FloatBillsModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a bill's cell, which has no children.
    return parent.isValid() ? 0 : int(m_fondo.size());
}

int FloatBillsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FloatBillsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_fondo.size())
        return {};
    const auto& bill = m_fondo.at(index.row());
    // A bill nobody has answered gives an empty string here, which matches neither choice, so both
    // boxes stay unticked.
    const QString answer = m_answers.value(bill.id);
    switch (index.column()) {
    case BillColumn:
        if (role == Qt::DisplayRole)
            return billLabel(bill.currency, bill.denomination);
        break;
    case SerialColumn:
        // The label also gets the bill's position counted from 1, so row 0 passes 1.
        if (role == Qt::DisplayRole)
            return floatBillSerialLabel(bill, index.row() + 1);
        break;
    case PresentColumn:
        if (role == Qt::CheckStateRole)
            return answer == FloatAnswer::esta ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::DisplayRole)
            return u"Está"_s;
        break;
    case MissingColumn:
        if (role == Qt::CheckStateRole)
            return answer == FloatAnswer::noEsta ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::DisplayRole)
            return u"No está"_s;
        break;
    default:
        break;
    }
    return {};
}

// A click on a ticked box arrives as Unchecked and is refused, so an answer can be switched to the
// other choice but not withdrawn. Returns true for an accepted tick even if the answer was already
// that one.
bool FloatBillsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole)
        return false;
    // The two choices are exclusive: checking one answers the bill, unchecking leaves the answer.
    if (value.value<Qt::CheckState>() != Qt::Checked)
        return false;
    if (index.column() == PresentColumn)
        setAnswer(index.row(), FloatAnswer::esta);
    else if (index.column() == MissingColumn)
        setAnswer(index.row(), FloatAnswer::noEsta);
    else
        return false;
    return true;
}

Qt::ItemFlags FloatBillsModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Without this flag the view would draw the box but wouldn't let a click toggle it.
    if (index.column() == PresentColumn || index.column() == MissingColumn)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant FloatBillsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case BillColumn:
        return u"Billete"_s;
    case SerialColumn:
        return u"Serial"_s;
    case PresentColumn:
        return u"Está"_s;
    case MissingColumn:
        return u"No está"_s;
    default:
        return {};
    }
}

PendingFloatPanel::PendingFloatPanel(const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"floatPanel"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The global rules colour a notice frame by its kind: green when answered, amber otherwise.
    m_frame = new QFrame(this);
    m_frame->setObjectName(u"notice"_s);
    outer->addWidget(m_frame);
    auto* column = new QVBoxLayout(m_frame);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = ui::plainLabel(QString(), m_frame);
    m_title->setObjectName(u"floatTitle"_s);
    m_title->setFont(theme.font(ui::TextStyle::Subtitle1));
    m_title->setWordWrap(true);
    titles->addWidget(m_title);
    m_closedAt = ui::plainLabel(QString(), m_frame);
    m_closedAt->setObjectName(u"floatClosedAt"_s);
    titles->addWidget(m_closedAt);
    header->addLayout(titles, 1);
    m_allPresent = new QPushButton(u"Están todos"_s, m_frame);
    m_allPresent->setObjectName(u"allPresentButton"_s);
    m_allPresent->setProperty("variant", u"outlined"_s);
    m_allPresent->setProperty("color", u"success"_s);
    m_allPresent->setAutoDefault(false);
    header->addWidget(m_allPresent, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* explain = ui::plainLabel(u"Diga si cada billete está en la gaveta: los que están ya cuentan en el fondo y no "
                                   "hay que contarlos de nuevo abajo."_s,
        m_frame);
    explain->setWordWrap(true);
    column->addWidget(explain);

    m_model = new FloatBillsModel(this);
    m_table = new QTableView(m_frame);
    m_table->setObjectName(u"floatTable"_s);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // This stops text editors from opening; the check boxes still work, since they are toggled
    // through setData() without an editor.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list for the note; the arrows move along the bills.
    m_table->setTabKeyNavigation(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(FloatBillsModel::BillColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(FloatBillsModel::SerialColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(FloatBillsModel::PresentColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(FloatBillsModel::MissingColumn, QHeaderView::ResizeToContents);
    m_table->setFont(theme.monoFont(14));
    // The filter sees the keys before the table does, which lets E, N and Space answer a bill
    // instead of starting the table's own search or toggle.
    m_table->installEventFilter(this);
    column->addWidget(m_table);
    auto* keys = ui::plainLabel(u"E o Espacio: está · N: no está"_s, m_frame);
    keys->setFont(theme.font(ui::TextStyle::Caption));
    column->addWidget(keys);

    m_noteLabel = ui::plainLabel(u"Qué pasó con los billetes que faltan"_s, m_frame);
    column->addWidget(m_noteLabel);
    m_note = new QLineEdit(m_frame);
    m_note->setObjectName(u"missingNote"_s);
    m_note->setPlaceholderText(u"Ej. el encargado los pasó a la caja fuerte"_s);
    m_note->setMaxLength(500);
    m_noteLabel->setBuddy(m_note);
    column->addWidget(m_note);

    m_problems = ui::plainLabel(QString(), m_frame);
    m_problems->setObjectName(u"floatProblems"_s);
    m_problems->setWordWrap(true);
    column->addWidget(m_problems);

    // Overwrites earlier "No está" answers too. The bills are answered one at a time, so refresh()
    // and changed() run once for every bill whose answer really changes, and a listener sees the
    // steps in between.
    connect(m_allPresent, &QPushButton::clicked, this, [this] {
        for (int row = 0; row < m_model->rowCount(); ++row)
            m_model->setAnswer(row, FloatAnswer::esta);
    });
    connect(m_model, &FloatBillsModel::answered, this, &PendingFloatPanel::refresh);
    connect(m_note, &QLineEdit::textChanged, this, &PendingFloatPanel::refresh);
    // Starts with an empty float, which hides the panel until real bills arrive. It comes last
    // because setFloat() touches the labels, table and note built above.
    setFloat({});
}

void PendingFloatPanel::setFloat(const QList<PendingFloatBill>& fondo, const QTimeZone& zone)
{
    m_fondo = fondo;
    m_model->setFloat(fondo, {});
    ui::setPlainText(m_title, u"El cierre anterior dejó %1 de fondo"_s.arg(floatSummary(fondo)));
    // When no closing time can be read, the line is emptied rather than left with the time of an
    // earlier float.
    const auto closed = readMoment(floatClosedAt(fondo));
    ui::setPlainText(m_closedAt, closed ? u"Cierre del "_s + formatFechaHoraCorta(*closed, zone) : QString());
    const int rows = std::min<int>(int(fondo.size()), kVisibleRows);
    m_table->resizeRowsToContents();
    // Row 0 stands for the height of all rows, and is asked for only when it exists. With a 28 px
    // header and 30 px rows, 3 bills give 28 + 90 + 4 = 122 px, and 12 bills are cut to 8 rows: 28
    // + 240 + 4 = 272 px.
    const int rowHeight = fondo.isEmpty() ? 0 : m_table->rowHeight(0);
    m_table->setFixedHeight(m_table->horizontalHeader()->sizeHint().height() + rows * rowHeight + 4);
    // The key handling needs a current row, so the first bill is selected in advance and E or N
    // work as soon as the table has the focus.
    if (!fondo.isEmpty())
        m_table->setCurrentIndex(m_model->index(0, FloatBillsModel::PresentColumn));
    setVisible(!fondo.isEmpty());
    refresh();
}

QString PendingFloatPanel::note() const
{
    return m_note->text();
}

// Worked out afresh from the bills, answers and note at each call, so it can't lag behind what is
// on screen.
QStringList PendingFloatPanel::problems() const
{
    return floatProblems(m_fondo, m_model->answers(), note());
}

// Runs after each changed answer, each change of the note and each setFloat(). changed() is
// emitted every time, even when the list of problems came out the same.
void PendingFloatPanel::refresh()
{
    bool missing = false;
    for (const auto& answer : m_model->answers())
        missing = missing || answer == FloatAnswer::noEsta;
    // The note is hidden, not cleared, when no bill is marked missing, so its text is back if one
    // is marked again.
    m_noteLabel->setVisible(missing);
    m_note->setVisible(missing);
    const QStringList list = problems();
    ui::setPlainText(m_problems, list.join(u'\n'));
    m_problems->setVisible(!list.isEmpty());
    setKind(m_frame, list.isEmpty() ? u"success"_s : u"warning"_s);
    emit changed();
}

bool PendingFloatPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int row = m_table->currentIndex().row();
        // With a modifier held the key goes on to the table, so combinations such as Ctrl+E are
        // not taken as an answer.
        if (row >= 0 && key->modifiers() == Qt::NoModifier) {
            if (key->key() == Qt::Key_E || key->key() == Qt::Key_Space) {
                m_model->setAnswer(row, FloatAnswer::esta);
                // Returning true consumes the key, so Space doesn't also toggle the current cell,
                // which could be the "No está" box.
                return true;
            }
            if (key->key() == Qt::Key_N) {
                m_model->setAnswer(row, FloatAnswer::noEsta);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talmir::cash
