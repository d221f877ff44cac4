#pragma once

#include "fiscal/emission_recovery.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

// The reviewed rows of one verdict, for the recovery dialog's lists.
class RecoveryItemsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        NumberRole = Qt::UserRole + 1, // "Nº 1521", printed rows
        LabelRole, // the method's label
        DetailRole, // the creation time; for unknown rows followed by " — " and the reason
        RegistrableRole, // the row can be registered at the till (number and provisional number known)
    };

    using QAbstractListModel::QAbstractListModel;

    // `registrable`: one flag per item.
    void setItems(const QList<RecoveryItem>& items, const QList<bool>& registrable);
    const RecoveryItem& item(int row) const { return m_items.at(row); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<RecoveryItem> m_items;
    QList<bool> m_registrable;
};

// A row drawn as the recovery shows it: the number chip, the method and the time, and on printed rows
// that can be registered the "Registrar esta venta" button.
class RecoveryItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    RecoveryItemDelegate(const ui::Theme& theme, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the row's button is drawn; empty when the row has none.
    QRect buttonRect(const QRect& row, const QModelIndex& index) const;

private:
    const ui::Theme& m_theme;
};

// The creation time of a row in the station's date-time form; a text that does not read is shown as is.
QString recoveryTimeText(const QString& sqliteUtc);

} // namespace talmir::fiscal
