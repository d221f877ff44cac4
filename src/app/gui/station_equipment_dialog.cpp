/*
 * Offers the station's devices as a column of buttons and reports the pick through one signal,
 * leaving the opening of the device's own dialog to whoever listens. The constructor does all the
 * work: it lays out the texts, makes the buttons with one local helper and adds the explanation
 * under the pinpad when there is no provider. A pick closes the dialog before it is reported,
 * while "Cerrar" ends it with no device reported.
 */
#include "app/gui/station_equipment_dialog.h"

#include "ui/app_icon.h"
#include "ui/plain_text.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir {

const QString StationEquipmentDialog::title = u"Equipos de esta estación"_s;
const QString StationEquipmentDialog::intro = u"Se ajusta una vez, al instalar la estación. Lo que cambies aquí "
                                              u"vale para todas las jornadas de este equipo."_s;
const QString StationEquipmentDialog::pinpadMissing
    = u"Esta estación no tiene el pinpad contratado. Se activa en el administrativo, en este orden: primero la tienda "
      u"(Empresa → Tiendas → la tienda, pestaña «Cobros», «Proveedor de pagos»); después esta estación (pestaña "
      u"«Cajas» de la tienda, «Servicios de pago»). La estación lo toma sola al sincronizar."_s;

StationEquipmentDialog::StationEquipmentDialog(bool hasPinpadProvider, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"stationEquipment"_s);
    setWindowTitle(title);
    setModal(true);
    // The dialog deletes itself once closed, so it has to be created with new, and a pointer to it
    // must not be kept past that moment.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(440);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    auto* heading = ui::plainLabel(title);
    heading->setFont(theme.font(ui::TextStyle::H6, 1440));
    column->addWidget(heading);
    auto* text = ui::plainLabel(intro);
    text->setWordWrap(true);
    ui::setTone(text, u"secondary"_s);
    column->addWidget(text);

    const auto button = [&](const QString& name, const QString& label, const QString& icon, Device device) {
        auto* b = new QPushButton(ui::appIcon(icon), label);
        b->setObjectName(name);
        b->setProperty("variant", u"outlined"_s);
        b->setProperty("color", u"primary"_s);
        // `device` is captured by value because the helper's parameters are gone by the time of
        // the click.
        connect(b, &QPushButton::clicked, this, [this, device] {
            // Closing first takes this modal window away before a listener opens the next one. The
            // deletion it brings is deferred to the event loop, so emitting from this object
            // afterwards is still valid.
            close();
            emit chosen(device);
        });
        column->addWidget(b);
        return b;
    };
    button(u"fiscalPrinterButton"_s, u"Impresora fiscal"_s, u"pos:fiscal"_s, Device::FiscalPrinter);
    button(u"ticketPrinterButton"_s, u"Impresora de recibos"_s, u"pos:printer"_s, Device::TicketPrinter);
    auto* pinpad = button(u"pinpadButton"_s, u"Pinpad del punto de venta"_s, u"pos:card"_s, Device::Pinpad);
    // Without a provider the button stays visible but disabled, so `chosen` does not go out for
    // the pinpad from a click.
    pinpad->setEnabled(hasPinpadProvider);
    if (!hasPinpadProvider) {
        auto* missing = ui::plainLabel(pinpadMissing);
        missing->setObjectName(u"pinpadMissingText"_s);
        missing->setWordWrap(true);
        missing->setFont(theme.font(ui::TextStyle::Caption));
        ui::setTone(missing, u"secondary"_s);
        column->addWidget(missing);
    }

    auto* close = new QPushButton(u"Cerrar"_s);
    close->setObjectName(u"closeButton"_s);
    close->setProperty("variant", u"text"_s);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(close, 0, Qt::AlignRight);
}

} // namespace talmir
