#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace talmir {

// A refusal's text is shown and stored, never pages of it: longer texts end in "…" at this length (above
// the 500 characters a stored error keeps, so that what is stored is still the text's beginning).
inline constexpr qsizetype kBackendMessageLimit = 1000;

// The Spanish text of a failed answer, from its body (fields `errors` and `message`) and status.
// The body is read as sent, so that several field errors keep the server's order.
QString backendErrorMessage(const QByteArray& body, std::optional<int> status);

// The same for a body already parsed; several field errors then come in key order.
QString backendErrorMessage(const QJsonValue& body, std::optional<int> status);

// The text of an HTTP status, when it has one of its own.
std::optional<QString> statusMessage(int status);

} // namespace talmir
