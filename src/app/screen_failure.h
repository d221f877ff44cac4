#pragma once

#include "sync/error_log.h"

#include <QString>

#include <exception>

namespace talmir {

// The zones of the frame: each fails alone.
inline const QString ZONE_HEADER = QStringLiteral("barra superior");
inline const QString ZONE_SCREEN = QStringLiteral("pantalla de la caja");

inline const QString SCREEN_FAILED_TITLE = QStringLiteral("Algo falló en la pantalla; su venta está guardada");
inline const QString SCREEN_FAILED_TEXT
    = QStringLiteral("Lo ya cobrado queda en este equipo y se sube solo. Recargue la pantalla para seguir.");

inline constexpr int kComponentStackLimit = 1'500;

// What a failure is, as the log and the error page name it.
struct ScreenFailure
{
    QString name; // the error's type ("std::runtime_error")
    QString message;
    QString stack; // where it happened (the widgets it went through), may be empty
    bool unknown = false; // something was thrown that is not an exception: no name, no message
};

inline const QString APP_FAILED_TITLE = QStringLiteral("Error inesperado de la aplicación");
inline const QString UNKNOWN_FAILURE_TITLE = QStringLiteral("Error desconocido");

// The error page's heading, and the line under it ("<name>: <message>"; empty for an unknown failure).
QString failureHeading(const ScreenFailure& failure);
QString failureLine(const ScreenFailure& failure);

// The failure of an exception, or of something that is not one.
ScreenFailure describeFailure(const std::exception_ptr& error);

// The "fatal" entry sent once for a zone that failed: "La pantalla se cayó (<zone>): <name>: <message>",
// with the zone and its stack (cut to 1,500 characters) as context.
sync::ErrorLogEntry screenFailureEntry(
    const QString& zone, const ScreenFailure& failure, const QString& terminalId = {});

} // namespace talmir
