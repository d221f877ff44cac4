#pragma once

#include "payments/payments_list_rows.h"
#include "ui/row_list_model.h"
#include "ui/theme.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QListView;

namespace talmir::payments {

// The payments recorded in a charge, one row each: label, chips ("IGTF", the provider's mark for a
// payment the bank confirmed), details, and the amount in Bs for a Bs payment, else in USD.
class PaymentsListModel : public ui::RowListModel<PaymentsListRow>
{
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        DetailsRole,
        AmountRole,
        BadgeRole, // the provider's mark is shown
        BadgeTipRole,
        IgtfRole,
        LockedRole, // a shield instead of the remove button
        LockTipRole,
    };

    using RowListModel::RowListModel;

    // In place: a payment that stays keeps its row (and the view its current row).
    void setRows(const QList<PaymentsListRow>& rows);

    QVariant data(const QModelIndex& index, int role) const override;
};

// Draws a payment row and its remove button (or shield); a click on the button asks for the removal.
class PaymentsListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    PaymentsListDelegate(const ui::Theme& theme, QObject* parent = nullptr);

    void setProviderName(const QString& name) { m_providerName = name; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    // Where the row's remove button (or shield) is drawn.
    static QRect actionRect(const QRect& row);

signals:
    void removeRequested(qint64 id);

private:
    QRect badgeRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    const ui::Theme& m_theme;
    QString m_providerName = QStringLiteral("SiTef");
};

// The list of payments (PaymentsList(payments, onRemove, lockTerminalLines, returnMode)). "Ningún pago
// registrado" while empty. The arrows choose a row; Delete or Backspace removes it, as its button does
// ("quitar pago"); locked rows cannot be removed.
//
// Children: "paymentsView" (QListView), "paymentsEmpty".
class PaymentsList : public QWidget
{
    Q_OBJECT

public:
    explicit PaymentsList(const ui::Theme& theme, QWidget* parent = nullptr);

    void setPayments(const QList<PaymentLine>& payments, bool lockTerminalLines = false, bool returnMode = false);
    void setProviderName(const QString& name);
    QListView* view() const { return m_view; }
    PaymentsListModel* model() const { return m_model; }

signals:
    // onRemove(id).
    void removeRequested(qint64 id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void requestRemoval(const QModelIndex& index);

    PaymentsListModel* m_model;
    PaymentsListDelegate* m_delegate;
    QListView* m_view;
    QLabel* m_empty;
};

} // namespace talmir::payments
