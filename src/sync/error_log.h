#pragma once

// The server's error log: what the till reports of its own troubles (refused uploads among them).

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>

namespace talmir {
class BackendClient;
}

namespace talmir::sync {

struct ErrorLogEntry
{
    QString source; // "sync", "fiscal", "frontend"
    QString level = QStringLiteral("error"); // the frame's error boundary sends "fatal"
    QString code; // empty: none
    QString message; // cut to 4,000 characters when sent
    std::optional<QJsonObject> context;
    QString terminalId; // empty: none
};

// The body posted for the entry.
QJsonObject errorLogBody(const ErrorLogEntry& entry);

// One POST of the entry; any failure is swallowed and nothing is retried or queued.
QCoro::Task<> reportError(BackendClient& client, const ErrorLogEntry& entry);

// Reports a refused queue row, once: only when the row had no error text before and the error is a
// refusal by the server. The message is "El servidor no aceptó <label>: <error message>".
QCoro::Task<> reportFirstRejection(BackendClient& client, const QString& label, const std::exception_ptr& error,
    const QString& previousError, const QJsonObject& context, const QString& terminalId);

} // namespace talmir::sync
