/*
 * Turns a list of cards into rows that views can follow step by step. setCards compares the new
 * listing with the rows by record id and announces removals, insertions, moves and changes one at
 * a time instead of resetting the model. That keeps persistent indexes valid, and with them the
 * widgets a view has placed on rows. data and rowOf only read the list.
 */
#include "sync/gui/pending_cards_model.h"

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

// Decides whether a row needs a dataChanged. A field that is drawn but not compared here would
// change without the view hearing of it.
bool sameCard(const PendingCard& a, const PendingCard& b)
{
    return a.group == b.group && a.id == b.id && a.title == b.title && a.titleTone == b.titleTone
        && a.detail == b.detail && a.amount == b.amount && a.status == b.status && a.attempts == b.attempts
        && a.createdAt == b.createdAt && a.errorText == b.errorText && a.errorInBox == b.errorInBox
        && a.waitText == b.waitText && a.canGoWithoutCustomer == b.canGoWithoutCustomer;
}

} // namespace

int PendingCardsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_cards.size());
}

QVariant PendingCardsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PendingCard& card = m_cards.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return card.title;
    case Qt::AccessibleTextRole: {
        QStringList parts { card.title, card.chip().label, card.detail };
        // These three are often absent; skipping empty ones avoids a spoken run of bare full
        // stops.
        for (const QString& more : { card.amount, card.waitText, card.errorText }) {
            if (!more.isEmpty())
                parts << more;
        }
        return parts.join(u". "_s);
    }
    case IdRole:
        return card.id;
    case StatusTextRole:
        return card.chip().label;
    case DetailRole:
        return card.detail;
    case AmountRole:
        return card.amount;
    case TimeRole:
        return card.createdAtText();
    case ErrorRole:
        return card.errorText;
    case WaitRole:
        return card.waitText;
    case CanGoWithoutCustomerRole:
        // Permission alone is not enough: the card must also be waiting, which its wait text
        // shows.
        return card.canGoWithoutCustomer && !card.waitText.isEmpty();
    default:
        return {};
    }
}

QHash<int, QByteArray> PendingCardsModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert({ { IdRole, "recordId" }, { TitleRole, "title" }, { StatusTextRole, "statusText" },
        { DetailRole, "detail" }, { AmountRole, "amount" }, { TimeRole, "time" }, { ErrorRole, "errorText" },
        { WaitRole, "waitText" }, { CanGoWithoutCustomerRole, "canGoWithoutCustomer" } });
    return names;
}

int PendingCardsModel::rowOf(const QString& id) const
{
    for (int row = 0; row < m_cards.size(); ++row) {
        if (m_cards.at(row).id == id)
            return row;
    }
    return -1;
}

void PendingCardsModel::setCards(const QList<PendingCard>& cards)
{
    QSet<QString> wanted;
    for (const auto& card : cards)
        wanted.insert(card.id);
    // From the bottom up, so a removal does not shift the rows still to be looked at.
    for (int row = static_cast<int>(m_cards.size()) - 1; row >= 0; --row) {
        if (wanted.contains(m_cards.at(row).id))
            continue;
        beginRemoveRows({}, row, row);
        m_cards.removeAt(row);
        endRemoveRows();
    }
    // The rows that stay are in the new order's relative order or get moved to it; new ones are inserted.
    for (int i = 0; i < cards.size(); ++i) {
        int at = -1;
        // Rows before i are already settled, so the search starts at i. With [A, B, C] becoming
        // [C, A, D], B is removed, C moves from 1 to 0, A stays and D is inserted at 2. For a
        // listing [A, A], the second A cannot take the first one's row and gets its own.
        for (int row = i; row < m_cards.size(); ++row) {
            if (m_cards.at(row).id == cards.at(i).id) {
                at = row;
                break;
            }
        }
        if (at < 0) {
            beginInsertRows({}, i, i);
            m_cards.insert(i, cards.at(i));
            endInsertRows();
            continue;
        }
        if (at > i) {
            // Rows only move upwards here, so the destination is simply i; a downward move would
            // need the row after the target.
            beginMoveRows({}, at, at, {}, i);
            m_cards.move(at, i);
            endMoveRows();
        }
        if (!sameCard(m_cards.at(i), cards.at(i))) {
            m_cards[i] = cards.at(i);
            emit dataChanged(index(i), index(i));
        }
    }
    // Left over only when a listing named one record twice.
    if (m_cards.size() > cards.size()) {
        // Rows [A, A] followed by a listing [A] both pass the removal above; the second goes here.
        beginRemoveRows({}, static_cast<int>(cards.size()), static_cast<int>(m_cards.size()) - 1);
        m_cards.resize(cards.size());
        endRemoveRows();
    }
}

} // namespace talmir::sync
