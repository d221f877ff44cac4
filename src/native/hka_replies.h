#pragma once

#include "native/hka_protocol.h"

#include <QString>

#include <optional>

// The JSON texts that `hka_status` and `hka_report` answer, read by the fiscal screens and the Z closing.
namespace talmir::native::hka {

// `fiscal_status` of a status record: 10 keys, counters as JSON numbers, "message" empty, "ok" true.
QString statusReply(const S1Status& status);

// `fiscal_status` of a failure: {"message": ..., "ok": false}.
QString statusFailureReply(const QString& message);

// `fiscal_report` of a report read in full: 42 keys, every figure a text.
QString reportReply(const QString& letter, const S1Status& status, const XzReport& report, const QString& rawFrame);

// `fiscal_report` of a failure; "report" is the kind argument as received ("X" when there was none).
QString reportFailureReply(const QString& message, const std::optional<QString>& kind);

} // namespace talmir::native::hka
