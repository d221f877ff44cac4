/*
 * The table model of the cart. It keeps its own copy of the sale's lines and works out net prices
 * each time a cell is read, so a changed rate needs only a repaint. Edits do not touch that copy:
 * setData checks what was typed and emits quantityTyped or dailyDoseTyped, and the new value shows
 * once setLines brings it back. The setters announce as small a change as they can, so that the
 * view keeps its state where possible.
 */
#include "pos/gui/cart_model.h"

#include "core/formatters.h"
#include "pos/cart_line_figures.h"
#include "pos/catalog_item.h"
#include "pos/shelf_location.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

// A negative number of decimals counts as none.
QString qty(double value, int decimals)
{
    return formatDecimal(value, 0, std::max(0, decimals));
}

} // namespace

// No value means the text is not a usable quantity. Empty text is 0 on a line sold in whole units
// but no value on a fractional one. The comma is read as a decimal point, so "2,5" gives 2.5,
// while "1.234,5" becomes "1.234.5" and is refused.
std::optional<double> parseTypedQuantity(const QString& text, int decimals)
{
    QString cleaned = text.trimmed();
    if (cleaned.isEmpty())
        return decimals > 0 ? std::nullopt : std::optional<double>(0);
    cleaned.replace(u',', u'.');
    bool ok = false;
    const double value = cleaned.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    // Whole units only: "3" passes because floor(3.5) is 3, while "2.5" is refused because
    // floor(3.0) is 3 and not 2.5. Nothing is rounded on the cashier's behalf.
    if (decimals <= 0)
        return std::floor(value + 0.5) == value ? std::optional<double>(value) : std::nullopt;
    return roundQuantity(value);
}

CartModel::CartModel(QObject* parent)
    : QAbstractTableModel(parent)
{ }

// Tries the narrowest update first: same products in the same order, then one new line on top,
// then a full reset. m_cursor is a row number and is not adjusted here; setCursor moves it.
void CartModel::setLines(const QList<PosLine>& lines)
{
    // A scan changes one line or adds one on top: only that row is touched, so the table repaints one row.
    if (lines.size() == m_lines.size()) {
        bool sameIds = true;
        for (qsizetype i = 0; i < lines.size() && sameIds; ++i)
            sameIds = lines.at(i).productId == m_lines.at(i).productId;
        if (sameIds) {
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (!(lines.at(i) == m_lines.at(i))) {
                    m_lines[i] = lines.at(i);
                    emit dataChanged(index(int(i), 0), index(int(i), ColumnCount - 1));
                }
            }
            return;
        }
    }
    // The old lines must follow unchanged, one place down. If one of them changed as well, or the
    // new line is elsewhere, the reset below applies.
    if (lines.size() == m_lines.size() + 1 && lines.mid(1) == m_lines) {
        beginInsertRows({}, 0, 0);
        m_lines = lines;
        endInsertRows();
        return;
    }
    // Reached by removals, reordering and several new lines at once. A reset makes attached views
    // drop their selection and open editors.
    beginResetModel();
    m_lines = lines;
    endResetModel();
}

void CartModel::refreshAll()
{
    // An empty cart has no last row to name, so nothing is announced.
    if (!m_lines.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_lines.size()) - 1, ColumnCount - 1));
}

void CartModel::setReturnMode(bool returnMode)
{
    if (returnMode == m_returnMode)
        return;
    // The mode changes a column title and which cells can be edited, not just cell contents; a
    // reset makes views read all of it again.
    beginResetModel();
    m_returnMode = returnMode;
    endResetModel();
}

void CartModel::setRate(std::optional<double> rate)
{
    if (rate == m_rate)
        return;
    m_rate = rate;
    refreshAll();
}

// A row outside the cart, such as -1, means no highlighted line. Both the row left and the row
// entered are repainted, and each is checked because the old one may have vanished with a shorter
// cart.
void CartModel::setCursor(int row)
{
    if (row == m_cursor)
        return;
    const int before = m_cursor;
    m_cursor = row;
    if (before >= 0 && before < m_lines.size())
        emit dataChanged(index(before, 0), index(before, ColumnCount - 1));
    if (row >= 0 && row < m_lines.size())
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void CartModel::setLocations(const QHash<QString, QPair<QStringList, QString>>& locations)
{
    m_locations = locations;
    // Repaints on every call, without comparing old and new as the setters around it do.
    refreshAll();
}

void CartModel::setLabs(const QHash<QString, QString>& labs)
{
    if (labs == m_labs)
        return;
    m_labs = labs;
    refreshAll();
}

void CartModel::setHasCustomer(bool hasCustomer)
{
    if (hasCustomer == m_hasCustomer)
        return;
    m_hasCustomer = hasCustomer;
    refreshAll();
}

void CartModel::setCustomerPercent(std::optional<double> percent)
{
    if (percent == m_customerPercent)
        return;
    m_customerPercent = percent;
    refreshAll();
}

void CartModel::setDisabled(bool disabled)
{
    if (disabled == m_disabled)
        return;
    m_disabled = disabled;
    refreshAll();
}

int CartModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

int CartModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CartModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const PosLine& line = m_lines.at(index.row());
    switch (role) {
    case LineRole:
        // The row number, not the line itself.
        return QVariant::fromValue(index.row());
    case CursorRole:
        return index.row() == m_cursor;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case Description:
            return line.name;
        case Quantity:
            return qty(line.quantity, line.decimales);
        case UnitPrice:
            return formatUsd(cartLineFigures(line, m_rate).unitNet);
        case Subtotal:
            return formatUsd(cartLineFigures(line, m_rate).lineNet);
        default:
            return {};
        }
    case Qt::EditRole:
        if (index.column() == Quantity)
            return qty(line.quantity, line.decimales);
        // The description cell shows the name but edits the daily dose, so its editor starts with
        // the dose.
        if (index.column() == Description)
            return formatDailyDose(line.dailyDose ? QVariant(*line.dailyDose) : QVariant());
        return {};
    default:
        return {};
    }
}

QVariant CartModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Description:
        return u"Descripción del Producto"_s;
    case Quantity:
        return m_returnMode ? u"Cant. a Devolver"_s : u"Cantidad"_s;
    case UnitPrice:
        return u"Precio Unit."_s;
    case Subtotal:
        return u"Subtotal"_s;
    default:
        return QString();
    }
}

Qt::ItemFlags CartModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    const PosLine& line = m_lines.at(index.row());
    // A disabled cart keeps its cells enabled, so they still look normal, but none can be edited.
    if (m_disabled)
        return flags;
    if (index.column() == Quantity && !isScanLocked(line, m_returnMode))
        flags |= Qt::ItemIsEditable;
    if (index.column() == Description && showsDailyDose(line, m_hasCustomer, m_returnMode))
        flags |= Qt::ItemIsEditable;
    return flags;
}

// Returns whether the text was accepted, not whether anything changed: an unchanged value returns
// true and emits nothing.
bool CartModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() >= m_lines.size())
        return false;
    const PosLine& line = m_lines.at(index.row());
    if (index.column() == Quantity) {
        // On a line with decimals, "0" is refused in a sale but emitted as 0 in a return, and
        // empty text is refused in both. On a whole-unit line empty text is emitted as 0.
        const auto typed = parseTypedQuantity(value.toString(), line.decimales);
        // A fractional line keeps its quantity for text that is no positive number; in a return, 0 says
        // none of it comes back.
        if (!typed || (line.decimales > 0 && *typed <= 0 && !(m_returnMode && *typed == 0)))
            return false;
        if (*typed != line.quantity)
            emit quantityTyped(line.productId, *typed);
        return true;
    }
    if (index.column() == Description) {
        // Compared with the same formatted text the editor was given, so opening and closing it
        // unchanged emits nothing. The dose goes out as typed, unparsed and untrimmed.
        const QString before = formatDailyDose(line.dailyDose ? QVariant(*line.dailyDose) : QVariant());
        if (value.toString().trimmed() != before)
            emit dailyDoseTyped(line.productId, value.toString());
        return true;
    }
    return false;
}

} // namespace talmir::pos::gui
