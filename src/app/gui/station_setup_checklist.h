#pragma once

#include "app/station_setup.h"
#include "core/liveness.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace talmir {

class AppServices;

namespace ui {
struct Theme;
}

// The page a station shows once, right after pairing and before anyone signs in: this computer's printers
// and, when the till charges with a pinpad, the pinpad. Nothing on it is required; "Listo, abrir la caja"
// hands back to the root, which starts the front end again on the paired path.
//
// Children: "fiscalButton", "receiptButton", "pinpadButton" (only with a pinpad provider), "fiscalChip",
// "receiptChip", "pinpadChip", "stationCaption", "listoButton".
class StationSetupChecklist : public QWidget
{
    Q_OBJECT

public:
    StationSetupChecklist(AppServices& services, const ui::Theme& theme, QWidget* parent = nullptr);
    ~StationSetupChecklist() override;

    const ChecklistItemStatus& fiscalStatus() const { return m_fiscal; }
    const ChecklistItemStatus& receiptStatus() const { return m_receipt; }
    const std::optional<StationPinpadProvider>& pinpadProvider() const { return m_provider; }

    // Reads the printers' settings again.
    QCoro::Task<> refreshPrinters();

signals:
    void listo();
    // The printers' items were read again.
    void printersRefreshed();
    // The station's label or the pinpad provider arrived.
    void serverAnswered();

private:
    struct Item
    {
        QLabel* circle = nullptr;
        QLabel* chip = nullptr;
        QPushButton* button = nullptr;
    };

    Item addItem(int number, const QString& key, const QString& title, const QString& caption);
    void showStatus(Item& item, const ChecklistItemStatus& status, int number);
    QCoro::Task<> fetchStation();
    QCoro::Task<> fetchProvider();
    void openPrinterDialog(QDialog* dialog);

    AppServices& m_services;
    const ui::Theme& m_theme;
    QVBoxLayout* m_items = nullptr;
    QLabel* m_caption = nullptr;
    Item m_fiscalItem;
    Item m_receiptItem;
    Item m_pinpadItem;
    ChecklistItemStatus m_fiscal;
    ChecklistItemStatus m_receipt;
    std::optional<StationPinpadProvider> m_provider;
    Liveness m_liveness;
};

} // namespace talmir
