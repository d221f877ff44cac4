/*
 * Two read-only models turn prepared rows into cell text, alignment, colour and font, and
 * fixedTable puts such a model in a view that never scrolls. The rows arrive through the
 * constructor and do not change, so the models send no change signals. The view derives its height
 * from the model's row count, which leaves scrolling to the page around it.
 */
#include "fiscal/gui/pre_z_tables.h"

#include "core/formatters.h"

#include <QFont>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

// The order is the order on screen. ColumnCount comes last so that it equals the number of real
// columns, 4; a new column goes before it. Concept must stay 0, the column that fixedTable
// stretches.
enum Column { Concept, System, Machine, Diff, ColumnCount };

} // namespace

ReconciliationRowsModel::ReconciliationRowsModel(QList<ReconciliationRow> rows, QColor failing, QObject* parent)
    : QAbstractTableModel(parent)
    , m_rows(std::move(rows))
    , m_failing(failing)
{ }

int ReconciliationRowsModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is one of its cells, and cells have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ReconciliationRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ReconciliationRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ReconciliationRow& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case Concept:
            return row.concepto;
        case System:
            return formatNumber2(row.systemBs);
        case Machine:
            return formatNumber2(row.machineBs);
        case Diff:
            return reconciliationDiffText(row);
        }
        return {};
    case Qt::TextAlignmentRole:
        // Amounts align right, and headerData uses the same rule so that titles sit over their
        // figures.
        return index.column() == Concept ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                         : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        if (index.column() == Diff && !row.ok)
            return m_failing;
        return {};
    case Qt::FontRole:
        // Tested before the failing case, so a row marked both rounding and not ok gets small type
        // rather than bold, while ForegroundRole still colours it.
        if (index.column() == Diff && row.rounding) {
            QFont small;
            // A QFont is sized in pixels or in points, and the unit not in use reads -1, so the
            // one that is set must be scaled. 13 px gives 13 * 85 / 100 = 11 px and 10 pt gives
            // 8.5 pt. The minimum of 1 keeps integer division from reaching 0, which Qt refuses.
            if (small.pixelSize() > 0)
                small.setPixelSize(std::max(1, small.pixelSize() * 85 / 100));
            else
                small.setPointSizeF(small.pointSizeF() * 0.85);
            return small;
        }
        if (index.column() == Diff && !row.ok) {
            QFont strong;
            strong.setBold(true);
            return strong;
        }
        return {};
    }
    return {};
}

QVariant ReconciliationRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return section == Concept ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                  : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case System:
        return u"Sistema"_s;
    case Machine:
        return u"Máquina"_s;
    case Diff:
        return u"Dif."_s;
    }
    return QString();
}

PreZLinesModel::PreZLinesModel(QList<PreZLine> lines, QObject* parent)
    : QAbstractTableModel(parent)
    , m_lines(std::move(lines))
{ }

int PreZLinesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

int PreZLinesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant PreZLinesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const PreZLine& line = m_lines.at(index.row());
    // A column outside 0 to 2 leaves this block without returning and ends at the empty value
    // below.
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case 0:
            return line.label;
        case 1:
            return line.detail;
        case 2:
            return line.amount;
        }
    }
    if (role == Qt::TextAlignmentRole)
        return index.column() == 2 ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

namespace {

// As tall as its rows: the page around it scrolls, not the table.
class FittedTable : public QTableView
{
public:
    using QTableView::QTableView;

    // Adds up frame, header and rows. With a 1 px frame, a 28 px header and 7 rows of 30 px, the
    // height is 2 + 28 + 210 = 240.
    QSize sizeHint() const override
    {
        QSize hint = QTableView::sizeHint();
        int height = 2 * frameWidth();
        // isHidden tells whether the header was hidden on purpose; isVisible would also be false
        // before the window is shown.
        if (!horizontalHeader()->isHidden())
            height += horizontalHeader()->sizeHint().height();
        // Correct only while each row keeps the default section size, which the Fixed mode set in
        // fixedTable ensures.
        height += (model() ? model()->rowCount() : 0) * verticalHeader()->defaultSectionSize();
        hint.setHeight(height);
        return hint;
    }

    // The width may shrink to nothing, but the height may not: with scroll bars off, rows cut away
    // could not be reached.
    QSize minimumSizeHint() const override { return { 0, sizeHint().height() }; }
};

} // namespace

QTableView* fixedTable(QAbstractTableModel* model, bool header, QWidget* parent)
{
    auto* view = new FittedTable(parent);
    // setModel does not take ownership, so the view is made the parent and deletes the model with
    // itself.
    model->setParent(view);
    view->setModel(model);
    view->setFocusPolicy(Qt::NoFocus);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setProperty("paper", u"outlined"_s);
    // The fixed vertical policy makes the layout use the height from sizeHint as it is.
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setVisible(header);
    // The mode for all columns must come first; set after the next line, it would undo the stretch
    // of column 0.
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    return view;
}

} // namespace talmir::fiscal
