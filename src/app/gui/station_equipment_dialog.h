#pragma once

#include "ui/theme.h"

#include <QDialog>

namespace talmir {

// "Equipos de esta estación": the station's devices, set once at installation. Each button closes
// this dialog and asks for its own set-up (emitted as `chosen`). The pinpad's button is disabled
// without a card-terminal provider that offers one, with the text that says how to get it.
//
// Children: "fiscalPrinterButton", "ticketPrinterButton", "pinpadButton", "pinpadMissingText",
// "closeButton".
class StationEquipmentDialog : public QDialog
{
    Q_OBJECT

public:
    enum class Device {
        FiscalPrinter,
        TicketPrinter,
        Pinpad,
    };
    Q_ENUM(Device)

    static const QString title;
    static const QString intro;
    static const QString pinpadMissing;

    StationEquipmentDialog(bool hasPinpadProvider, const ui::Theme& theme, QWidget* parent = nullptr);

signals:
    void chosen(talmir::StationEquipmentDialog::Device device);
};

} // namespace talmir
