#pragma once

#include "app/chip_view.h"

#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace talmir {

// "15/01, 02:07 p. m.": two-digit day and month, hour and minute, as es-VE writes them.
QString formatDiaMesHora(const QDateTime& moment, const QTimeZone& zone = QTimeZone::systemTimeZone());

// How fresh the till's copy of the server's data is, from the last good pull and the connection:
// "Sin datos", "Servidor lento", "Actualizado", "Hace Nh", "Datos viejos" or "Sin conexión".
ChipView dataStatus(const std::optional<QDateTime>& lastPull, bool online, bool serverSlow, const QDateTime& now,
    const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace talmir
