#pragma once

// The pending queue as a list model, one row per record in the viewer's order. A new listing updates the
// rows in place by record id: rows that stay keep their place, selection and any widget on them.

#include "sync/pending_queue.h"

#include <QAbstractListModel>

namespace talmir::sync {

class PendingCardsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        StatusTextRole,
        DetailRole,
        AmountRole,
        TimeRole,
        ErrorRole,
        WaitRole,
        CanGoWithoutCustomerRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setCards(const QList<PendingCard>& cards);
    const PendingCard& card(int row) const { return m_cards.at(row); }
    // -1 when the record is not listed.
    int rowOf(const QString& id) const;

private:
    QList<PendingCard> m_cards;
};

} // namespace talmir::sync
