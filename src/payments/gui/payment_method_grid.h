#pragma once

#include "payments/payment_methods_offered.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QGridLayout;
class QPushButton;

namespace talmir::payments {

// The payment methods as buttons in three columns: every active method but the card terminals (the
// built-in eight when none is known), only the allowed codes when given; the selected one highlighted.
// A click, Space or Enter on a button selects its method; with the focus in the grid the digit keys 1-9,
// then 0 for the tenth, select the method of that digit (shown before each label).
//
//     auto* grid = new PaymentMethodGrid(this);
//     grid->setMethods(methods, allowedCodes);
//     connect(grid, &PaymentMethodGrid::selected, this, &Box::openMethod);
//
// Children: one QPushButton per method, named "method_<code>".
class PaymentMethodGrid : public QWidget
{
    Q_OBJECT

public:
    explicit PaymentMethodGrid(QWidget* parent = nullptr);

    void setMethods(
        const QList<ActivePaymentMethod>& methods, const std::optional<QStringList>& allowed = std::nullopt);
    void setSelected(const QString& code);
    QString selectedCode() const { return m_selected; }

    const QList<GridMethod>& shown() const { return m_shown; }
    QPushButton* buttonFor(const QString& code) const;
    // Selects the method of this number (1-based, as the keys do); false when there is none.
    bool selectNumber(int number);

signals:
    void selected(const QString& code);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void highlight();

    QGridLayout* m_grid;
    QList<GridMethod> m_shown;
    QList<QPushButton*> m_buttons;
    QString m_selected;
};

} // namespace talmir::payments
