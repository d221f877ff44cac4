#pragma once

// The card charges of the sale being returned, in the refund column: each can be voided on the card
// terminal to give the money back to the card, or says why it cannot. Below them, "O reintegre por otra
// vía:" leads to the refund methods.
//
// The charges are a model shown in "cardRefundView"; each row holds its box, updated in place, so the
// focus stays on a box's button between refreshes.
//
// Children: per charge "cardRefundBox", "cardRefundAmount", "cardRefundCard", "cardVoidButton" (its
// property "chargeId") or "cardVoidReason"; then "otherRefundCaption".

#include "pos/return_rules.h"
#include "ui/row_list_model.h"

#include <QDialog>
#include <QFrame>
#include <QSet>

class QListView;
class QPushButton;

namespace talmir::ui {
struct Theme;
}

namespace talmir::pos::gui {

// One charge as the list shows it: why it cannot be voided (empty: it can), and whether its void is under way.
struct CardRefundRow
{
    ReturnCardCharge charge;
    QString reason;
    bool busy = false;

    friend bool operator==(const CardRefundRow&, const CardRefundRow&) = default;
};

class CardRefundModel : public ui::RowListModel<CardRefundRow>
{
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        ReasonRole,
        BusyRole,
    };

    using RowListModel::RowListModel;

    // In place: a charge that stays keeps its row, and its box its focus.
    void setRows(const QList<CardRefundRow>& rows);

    QVariant data(const QModelIndex& index, int role) const override;
};

class CardRefundBox;

class CardRefundList : public QFrame
{
    Q_OBJECT

public:
    explicit CardRefundList(const ui::Theme& theme, QWidget* parent = nullptr);

    void setCharges(const QList<ReturnCardCharge>& charges, double pendingUsd, double rate, const QSet<QString>& busy);

    CardRefundModel* model() const { return m_model; }
    QListView* view() const { return m_view; }
    QList<QPushButton*> voidButtons() const;

signals:
    void voidRequested(const QString& chargeId);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CardRefundBox* boxAt(int row) const;
    void syncBoxes();

    const ui::Theme& m_theme;
    CardRefundModel* m_model;
    QListView* m_view;
};

// "¿Anular el cobro?": accepted is "Anular y reembolsar"; rejected (Esc, Enter on the default) "Volver".
//
// Children: "cardVoidText", "cardVoidWarning", "backButton", "confirmVoidButton".
class CardRefundConfirmDialog : public QDialog
{
    Q_OBJECT

public:
    CardRefundConfirmDialog(const ReturnCardCharge& charge, const ui::Theme& theme, QWidget* parent = nullptr);
};

// "tarjeta" without a brand, then " ***<last 4>" when known.
QString cardRefundCardName(const ReturnCardCharge& charge);

} // namespace talmir::pos::gui
