#pragma once

// The small pieces around the cart: the customer card in the header, the return-mode banner, and the
// bar of shortcuts fixed at the bottom of the screen.
//
// Children: CustomerCard "customerDoc", "customerName", "customerType", "customerRemove",
// "customerProfile"; ReturnBanner "returnTitle", "rateWarning", "abortReturn"; ShortcutBar
// "mediosX", "providerMenu".

#include "pos/pos_types.h"
#include "ui/theme.h"

#include <QFrame>

class QLabel;
class QPushButton;
class QToolButton;

namespace talmir::payments {
class CardTerminalRegistry;
}

namespace talmir::pos::gui {

class CustomerCard : public QFrame
{
    Q_OBJECT

public:
    explicit CustomerCard(const ui::Theme& theme, QWidget* parent = nullptr);

    // `locked`: a return's customer, which cannot be taken off.
    void setCustomer(const std::optional<PosCustomer>& customer, bool locked, bool hasAlerts, bool profileAvailable);

signals:
    void removeRequested();
    void profileRequested();

private:
    QLabel* m_caption;
    QLabel* m_doc;
    QLabel* m_name;
    QLabel* m_type;
    QToolButton* m_remove;
    QLabel* m_lock;
    QPushButton* m_profile;
};

class ReturnBanner : public QFrame
{
    Q_OBJECT

public:
    explicit ReturnBanner(const ui::Theme& theme, QWidget* parent = nullptr);

    void setReturn(const QString& invoiceId, std::optional<double> invoiceRate, std::optional<double> todayRate);

signals:
    void cancelRequested();

private:
    QLabel* m_title;
    QLabel* m_rateWarning;
};

class ShortcutBar : public QFrame
{
    Q_OBJECT

public:
    static constexpr int barHeight = 34;

    explicit ShortcutBar(const ui::Theme& theme, QWidget* parent = nullptr);

    // The card-terminal provider of the till, with its badge from `providers`; empty: no provider menu.
    void setTerminalDriver(const QString& driver, const payments::CardTerminalRegistry* providers = nullptr);

signals:
    void mediosXRequested();
    void providerMenuRequested();

private:
    QPushButton* m_provider;
    QString m_driver;
};

} // namespace talmir::pos::gui
