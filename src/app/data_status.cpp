/*
 * Turns the age of the last pull and the state of the connection into the header's chip. The cases
 * are tested in order and the first match wins: no data, offline, slow server, then age. The
 * current time and the zone come from the caller, so the same input gives the same chip.
 */
#include "app/data_status.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir {

QString formatDiaMesHora(const QDateTime& moment, const QTimeZone& zone)
{
    if (!moment.isValid())
        return {};
    const auto local = moment.toTimeZone(zone);
    const QTime time = local.time();
    // Midnight and noon both read 12: 00:05 gives "12:05 a. m." and 15:07 gives "03:07 p. m.".
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return u"%1/%2, %3:%4 %5"_s.arg(local.date().day(), 2, 10, QLatin1Char('0'))
        .arg(local.date().month(), 2, 10, QLatin1Char('0'))
        .arg(hour12, 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? u"a. m."_s : u"p. m."_s);
}

ChipView dataStatus(
    const std::optional<QDateTime>& lastPull, bool online, bool serverSlow, const QDateTime& now, const QTimeZone& zone)
{
    // An invalid moment counts as no pull at all, so the later cases can rely on a real date.
    if (!lastPull || !lastPull->isValid()) {
        return { u"Sin datos"_s,
            u"Este equipo todavía no descargó los productos. Conéctelo a internet antes de empezar a vender."_s,
            ChipTone::Error, ChipLook::Soft, u"pos:cloud-off"_s };
    }
    const QString t = formatDiaMesHora(*lastPull, zone);
    if (!online) {
        return { u"Sin conexión"_s,
            u"No hay internet. Puede seguir vendiendo con normalidad: todo se guarda en este equipo y se envía solo "
            u"cuando vuelva. Últimos datos recibidos: "_s
                + t + u"."_s,
            ChipTone::Error, ChipLook::Soft, u"pos:wifi-off"_s };
    }
    if (serverSlow) {
        return { u"Servidor lento"_s,
            u"El servidor está tardando en responder. Siga vendiendo con normalidad: lo que venda queda guardado en "
            u"este equipo y se sube solo."_s,
            ChipTone::Warning, ChipLook::Soft, u"pos:clock"_s };
    }
    // Fractions are kept for the limits: 119 minutes is still under 2 hours. A pull later than the
    // current time gives a negative age and reads as up to date.
    const double hours = double(lastPull->msecsTo(now)) / 3'600'000.0;
    if (hours < 2) {
        return { u"Actualizado"_s, u"Todo al día. Últimos datos recibidos a las "_s + t + u"."_s, ChipTone::Success,
            ChipLook::Soft, u"pos:cloud-check"_s };
    }
    if (hours < 24) {
        // Math.round: halves go up.
        const auto h = static_cast<qint64>(std::floor(hours + 0.5));
        return { u"Hace %1h"_s.arg(h),
            u"Hay internet, pero los precios y el stock son de hace %1 hora(s). Haga clic para actualizarlos."_s.arg(h),
            ChipTone::Warning, ChipLook::Soft, u"pos:sync"_s };
    }
    // Starts at exactly 24 hours, since the limit above is strict.
    return { u"Datos viejos"_s,
        u"Los precios y el stock son de hace más de un día ("_s + t
            + u"). Haga clic para actualizarlos antes de seguir vendiendo."_s,
        ChipTone::Error, ChipLook::Soft, u"pos:warning"_s };
}

} // namespace talmir
