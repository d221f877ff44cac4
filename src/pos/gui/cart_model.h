#pragma once

// The cart's lines as a table model: the rows the cart table shows, the screen's cursor among them, and
// the quantities and daily doses typed into a row.

#include "pos/pos_types.h"

#include <QAbstractTableModel>
#include <QHash>

namespace talmir::pos::gui {

class CartModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        Description,
        Quantity,
        UnitPrice,
        Subtotal,
        Actions,
        ColumnCount,
    };
    enum Role {
        LineRole = Qt::UserRole + 1,
        CursorRole,
    };

    explicit CartModel(QObject* parent = nullptr);

    void setLines(const QList<PosLine>& lines);
    const QList<PosLine>& lines() const { return m_lines; }
    void setReturnMode(bool returnMode);
    bool returnMode() const { return m_returnMode; }
    void setRate(std::optional<double> rate);
    std::optional<double> rate() const { return m_rate; }
    void setCursor(int row);
    int cursor() const { return m_cursor; }
    void setLocations(const QHash<QString, QPair<QStringList, QString>>& locations);
    QPair<QStringList, QString> locationsOf(const QString& productId) const { return m_locations.value(productId); }
    // The laboratory of each product in the cart (product id → name): two lines of one medicine may
    // come from two makers, and the customer asks for one.
    void setLabs(const QHash<QString, QString>& labs);
    QString labOf(const QString& productId) const { return m_labs.value(productId); }
    void setHasCustomer(bool hasCustomer);
    bool hasCustomer() const { return m_hasCustomer; }
    void setCustomerPercent(std::optional<double> percent);
    std::optional<double> customerPercent() const { return m_customerPercent; }
    void setDisabled(bool disabled);
    bool disabled() const { return m_disabled; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    void quantityTyped(const QString& productId, double quantity);
    void dailyDoseTyped(const QString& productId, const QString& text);

private:
    void refreshAll();

    QList<PosLine> m_lines;
    QHash<QString, QPair<QStringList, QString>> m_locations;
    QHash<QString, QString> m_labs;
    std::optional<double> m_rate;
    std::optional<double> m_customerPercent;
    int m_cursor = -1;
    bool m_returnMode = false;
    bool m_hasCustomer = false;
    bool m_disabled = false;
};

// The quantity as typed: a decimal comma allowed, rounded to the line's decimals; none for text that
// is no number. An empty whole-unit field reads as 0.
std::optional<double> parseTypedQuantity(const QString& text, int decimals);

} // namespace talmir::pos::gui
