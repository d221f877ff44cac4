#pragma once

#include "app/frame_menus.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {

// What a supervisor's PIN is asked for: the reason recorded with the authorisation and the one
// permission the PIN's holder must have.
struct SupervisorRequest
{
    QString reason;
    QString permission;

    friend bool operator==(const SupervisorRequest&, const SupervisorRequest&) = default;
};

// Asks a supervisor's PIN; the supervisor's user id, or none when cancelled.
using SupervisorPrompt = std::function<QCoro::Task<std::optional<QString>>(SupervisorRequest request)>;

// The entries that open behind a supervisor's PIN (F9 asks as the debit note does).
std::optional<SupervisorRequest> supervisorRequestFor(MenuAction action);
// Ctrl+Alt+I: the station's equipment.
SupervisorRequest stationEquipmentRequest();

// The entry's label as the menus show it ("Reporte X").
QString menuActionLabel(MenuAction action);

inline const QString UNAVAILABLE_NOTICE_ID = QStringLiteral("no-disponible");
// "«Reporte X» todavía no está disponible en esta versión de la caja."
QString unavailableText(const QString& label);
inline const QString SUPERVISOR_PIN_UNAVAILABLE
    = QStringLiteral("La clave de encargado todavía no está disponible en esta versión de la caja.");

} // namespace talmir
