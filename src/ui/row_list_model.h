#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>

#include <type_traits>

namespace talmir::ui {

// A list model over plain rows that a refresh brings to the new rows in place: rows that left are removed,
// new ones inserted, moved ones moved and changed ones announced, so a view keeps its current row, its
// scroll and its focus across refreshes. `Key` names a row across refreshes (an id); `Row` compares with ==.
template <typename Row> class RowListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    const QList<Row>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

protected:
    const Row* rowAt(const QModelIndex& index) const
    {
        if (!index.isValid() || index.model() != this || index.row() >= m_rows.size())
            return nullptr;
        return &m_rows.at(index.row());
    }

    template <typename Key> void syncRows(const QList<Row>& next, Key key)
    {
        using Id = std::decay_t<decltype(key(next.first()))>;
        QSet<Id> wanted;
        for (const Row& row : next)
            wanted.insert(key(row));
        for (int row = static_cast<int>(m_rows.size()) - 1; row >= 0; --row) {
            if (wanted.contains(key(m_rows.at(row))))
                continue;
            beginRemoveRows({}, row, row);
            m_rows.removeAt(row);
            endRemoveRows();
        }
        for (int i = 0; i < next.size(); ++i) {
            const Id id = key(next.at(i));
            int at = -1;
            for (int row = i; row < m_rows.size(); ++row) {
                if (key(m_rows.at(row)) == id) {
                    at = row;
                    break;
                }
            }
            if (at < 0) {
                beginInsertRows({}, i, i);
                m_rows.insert(i, next.at(i));
                endInsertRows();
                continue;
            }
            if (at > i) {
                beginMoveRows({}, at, at, {}, i);
                m_rows.move(at, i);
                endMoveRows();
            }
            if (!(m_rows.at(i) == next.at(i))) {
                m_rows[i] = next.at(i);
                emit dataChanged(index(i), index(i));
            }
        }
        // Left over only when the new rows named one key twice.
        if (m_rows.size() > next.size()) {
            beginRemoveRows({}, static_cast<int>(next.size()), static_cast<int>(m_rows.size()) - 1);
            m_rows.resize(next.size());
            endRemoveRows();
        }
    }

    QList<Row> m_rows;
};

} // namespace talmir::ui
