#pragma once

// The sales screen's parked sales: the reference asked when a sale without a customer is parked, and
// the list of the till's parked sales to recover, label or discard.
//
// Children: "referenceField", "confirm", "cancel" (reference); "searchField", "parkedList", "busyWarning",
// "moneyError", "emptyText", "trayRefusal", "printButton", "discardButton", "leaveInTray", "recover",
// "close" (list).

#include "pos/pos_types.h"
#include "ui/theme.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace talmir::pos::gui {

class ParkReferenceDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ParkReferenceDialog(const ui::Theme& theme, QWidget* parent = nullptr);
    // The typed reference as stored; none until it has 2 characters.
    std::optional<QString> reference() const;

private:
    QLineEdit* m_field;
    QPushButton* m_confirm;
};

struct ParkedSalesView
{
    QList<ParkedSale> sales {};
    bool cartBusy = false;
    qint64 nowMs = 0;
    bool trayAvailable = false;
    // Why the sale cannot be left in the tray (none: it can); `online` picks the box's tone.
    std::function<std::optional<QString>(const ParkedSale&)> trayRefusal {};
    bool online = true;
};

class ParkedSalesDialog : public QDialog
{
    Q_OBJECT

public:
    ParkedSalesDialog(ParkedSalesView view, const ui::Theme& theme, QWidget* parent = nullptr);

    void setView(ParkedSalesView view);
    // A place under the list for the branch tray.
    void setTrayWidget(QWidget* widget);
    QString selectedId() const;
    QStringList shownIds() const;

signals:
    void recoverRequested(const QString& id);
    void discardRequested(const QString& id);
    void printRequested(const QString& id);
    void leaveInTrayRequested(const QString& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void refreshActions();
    const ParkedSale* selected() const;

    const ui::Theme& m_theme;
    ParkedSalesView m_view;
    QLabel* m_busy;
    QLabel* m_money;
    QLineEdit* m_search;
    QListWidget* m_list;
    QLabel* m_empty;
    QLabel* m_trayRefusal;
    QVBoxLayout* m_trayPlace;
    QPushButton* m_print;
    QPushButton* m_discard;
    QPushButton* m_leave;
    QPushButton* m_recover;
};

} // namespace talmir::pos::gui
