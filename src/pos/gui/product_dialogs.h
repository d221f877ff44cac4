#pragma once

// The questions the sales screen asks while a product enters the cart: the confirmation of a scanned
// product, whether a prescription product comes with its prescription, the reason for selling without
// registered stock or for forcing a quantity that was not scanned, and the manual discount of a line.
// Each is answered by its buttons, Enter or Escape; the screen awaits it (dialog_await.h).
//
// Children: ScannedProductDialog "addToCart", "cancel"; RecipeQuestionDialog "withoutRecipe",
// "withRecipe", "cancel"; SellWithoutStockDialog "reasonField", "reasonHint", "askAuthorization";
// ForceQuantityDialog "quantityField", "quantityHint", "reasonField", "reasonHint", "askAuthorization";
// ManualDiscountDialog "percentField", "percentHint", "reasonField", "discountError", "apply", "clear".

#include "pos/product_entry.h"
#include "ui/theme.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace talmir::pos::gui {

class ScannedProductDialog : public QDialog
{
    Q_OBJECT

public:
    ScannedProductDialog(
        const CatalogItem& product, std::optional<double> rate, const ui::Theme& theme, QWidget* parent = nullptr);
};

class RecipeQuestionDialog : public QDialog
{
    Q_OBJECT

public:
    RecipeQuestionDialog(const CatalogItem& product, const ui::Theme& theme, QWidget* parent = nullptr);
    RecipeAnswer answer() const { return m_answer; }

private:
    RecipeAnswer m_answer = RecipeAnswer::Cancel;
};

class SellWithoutStockDialog : public QDialog
{
    Q_OBJECT

public:
    SellWithoutStockDialog(const StockOverrideRequest& request, const ui::Theme& theme, QWidget* parent = nullptr);
    QString reason() const;

private:
    void refresh();

    QLineEdit* m_reason;
    QLabel* m_hint;
    QPushButton* m_ask;
};

class ForceQuantityDialog : public QDialog
{
    Q_OBJECT

public:
    ForceQuantityDialog(const QuantityOverrideRequest& request, const ui::Theme& theme, QWidget* parent = nullptr);
    std::optional<ForcedQuantity> answer() const;

private:
    std::optional<double> typedQuantity() const;
    void refresh();

    double m_cap;
    QLineEdit* m_quantity;
    QLabel* m_quantityHint;
    QLineEdit* m_reason;
    QLabel* m_reasonHint;
    QPushButton* m_ask;
};

class ManualDiscountDialog : public QDialog
{
    Q_OBJECT

public:
    ManualDiscountDialog(const DiscountRequest& request, const ui::Theme& theme, QWidget* parent = nullptr);
    DiscountAnswer answer() const { return m_answer; }
    double maximum() const { return m_maximum; }

private:
    void apply();
    void refreshHint();

    DiscountRequest m_request;
    double m_maximum = 100;
    DiscountAnswer m_answer;
    QLineEdit* m_percent;
    QLabel* m_hint;
    QLineEdit* m_reason;
    QLabel* m_error;
};

// A percent typed with a decimal comma or point; none when it is no number.
std::optional<double> parsePercent(const QString& text);

} // namespace talmir::pos::gui
