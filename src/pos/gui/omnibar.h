#pragma once

// The one search field at the top of the sales screen. It shows what the screen found for the text
// (parked sales, an invoice, a customer, products) in a list under the field, moves through it with
// the arrows, hands each pick to the screen and clears. Typing a number and "*" sets the quantity
// multiplier. It never changes the cart itself.
//
// Children: "omnibarField", "omnibarLabel", "omnibarClear", "multiplierBadge", "multiplierRemove"; the
// list "omnibarList" lives in the overlay parent (the screen), above everything else.

#include "pos/gui/omnibar_list.h"

#include <QListView>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace talmir::pos::gui {

class Omnibar : public QWidget
{
    Q_OBJECT

public:
    Omnibar(const ui::Theme& theme, QWidget* overlayParent, QWidget* parent = nullptr);
    ~Omnibar() override;

    void setLabel(const QString& label);
    // The label sits on the screen's dark header band.
    void setLabelTone(const QString& tone);
    void setPlaceholder(const QString& placeholder);
    // Disabled, the omnibar clears and takes no keys.
    void setDisabledState(bool disabled);
    bool isDisabledState() const { return m_disabled; }

    void setMultiplier(int multiplier);
    void setResults(const QList<OmnibarResult>& results, bool searching);
    void setPreviews(const QHash<QString, CatalogItem>& previews);
    void setRate(std::optional<double> rate);
    void setOnline(bool online);
    void setBranchStock(const QString& productId, const QList<BranchStock>& stock);
    void markLostSale(const QString& productId);

    QString text() const;
    QLineEdit* field() const { return m_field; }
    QListView* list() const { return m_list.data(); }
    OmnibarModel& model() { return *m_model; }
    bool isListOpen() const;
    int selected() const { return m_model->selected(); }

    // Empty text, list closed, no selection, multiplier back to 1, textEdited(""), focus in the field.
    void clear();
    void focusField();

signals:
    void textEdited(const QString& text);
    void multiplierRequested(int multiplier);
    void multiplierCleared();
    void suspendShortcut();
    void productPicked(const talmir::pos::CatalogItem& product);
    void customerPicked(const QString& doc);
    void newCustomerPicked(const QString& doc);
    void invoicePicked(const QString& invoiceId);
    void ticketPicked(const QString& parkedSaleId);
    // Out-of-stock rows.
    void crossSellShown(const QString& productId);
    void reserveRequested(const talmir::pos::CatalogItem& product, const talmir::pos::BranchStock& branch);
    void sellAnywayRequested(const talmir::pos::CatalogItem& product);
    void lostSaleRequested(const talmir::pos::CatalogItem& product, int units);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTextEdited(const QString& text);
    void openList();
    void closeList();
    void placeList();
    void move(int step);
    void pick(int resultIndex);
    void onChip(int resultIndex, const CrossSellChip& chip);
    void askLostSale(const CatalogItem& product);
    void refreshDecorations();

    const ui::Theme& m_theme;
    QWidget* m_overlay;
    QLabel* m_label;
    QLineEdit* m_field;
    QLabel* m_badge;
    QToolButton* m_removeMultiplier;
    QToolButton* m_clear;
    QPointer<QListView> m_list;
    OmnibarModel* m_model;
    OmnibarDelegate* m_delegate;
    QTimer m_closeTimer;
    QSet<QString> m_stockAsked; // the out-of-stock products whose other branches were asked for, this search
    bool m_disabled = false;
    int m_multiplier = 1;
};

} // namespace talmir::pos::gui
