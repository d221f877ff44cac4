/*
 * Prepares a tenant's demo till by binding a printer serial to the terminal with the station's
 * code, and separately fills the tenant's payment providers in the reference feed, which happens
 * even when no terminal has that code.
 */
#include "sim/backend/demo_station.h"

#include "sim/backend/backend_state.h"
#include "sim/backend/reference_feed.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace talmir::sim {

void setUpDemoStation(TenantState& tenant, const DemoStation& station)
{
    if (DemoTerminal* terminal = tenant.terminalByCode(station.terminalCode)) {
        // " z1b01 " is stored as "Z1B01"; a blank serial is stored as JSON null, which leaves the
        // till unbound.
        const QString serial = station.fiscalPrinterSerial.trimmed().toUpper();
        terminal->fiscalPrinterSerial = serial.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(serial);
        bool withholds = false;
        for (const auto& value : tenant.data.branches) {
            const QJsonObject branch = value.toObject();
            if (branch.value(u"id"_s).toString() == terminal->branchId)
                withholds = branch.value(u"isWithholdingAgent"_s).toBool();
        }
        // All three must hold, so without a serial the flag is written false even on a withholding
        // branch.
        terminal->fiscalIgtfEnabled = station.fiscalIgtf && withholds && !serial.isEmpty();
    }
    if (station.pinpad) {
        referenceFeed(tenant).paymentProviders = QJsonObject {
            { u"proveedor"_s, QJsonObject { { u"clave"_s, u"sitef"_s }, { u"nombre"_s, u"SiTef"_s } } },
            { u"servicios"_s,
                QJsonArray {
                    u"pinpad"_s, u"validar_pago_movil"_s, u"validar_transferencia"_s, u"vuelto_pago_movil"_s } },
            { u"vuelto"_s, QJsonObject { { u"pidePin"_s, true } } },
            { u"datos"_s, QJsonObject {} },
        };
    }
}

} // namespace talmir::sim
