#pragma once

// The card charges of the sale being returned, in the refund column: each can be voided on the card
// terminal to give the money back to the card, or says why it cannot. Below them, "O reintegre por otra
// vía:" leads to the refund methods.
//
// Children: per charge "cardRefundBox", "cardRefundAmount", "cardRefundCard", "cardVoidButton" (its
// property "chargeId") or "cardVoidReason"; then "otherRefundCaption".

#include "pos/return_rules.h"

#include <QDialog>
#include <QFrame>
#include <QSet>

class QPushButton;
class QVBoxLayout;

namespace talmir::ui {
struct Theme;
}

namespace talmir::pos::gui {

class CardRefundList : public QFrame
{
    Q_OBJECT

public:
    explicit CardRefundList(const ui::Theme& theme, QWidget* parent = nullptr);

    // Rebuilt only when what it shows changed, so that focus stays on its button between refreshes.
    void setCharges(const QList<ReturnCardCharge>& charges, double pendingUsd, double rate, const QSet<QString>& busy);

    QList<QPushButton*> voidButtons() const;

signals:
    void voidRequested(const QString& chargeId);

private:
    const ui::Theme& m_theme;
    QVBoxLayout* m_rows;
    QString m_shown;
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
