#pragma once

// How a failed upload of one queued record is read: whether the record stays as it was, and the text
// it keeps when it is marked refused.

#include "core/chained_error.h"

#include <QString>

#include <exception>
#include <optional>

namespace talmir::sync {

// A record the till refuses to send as it is (an unreadable body, an operation it does not know, an
// identifier missing from a path). It never reaches the server and carries no HTTP status.
class LocalRefusal : public ChainedError
{
public:
    explicit LocalRefusal(QString message)
        : ChainedError(std::move(message))
    { }
};

// No answer, a slow server (time-out, 502, 503, 504), or an answer about the caller rather than the
// record (401, 403, 408, 429): the record goes back exactly as it was and the round stops.
bool leavesRecordAsItWas(const std::exception_ptr& error);

// The "message" of the server's answer body, when it answered with one.
std::optional<QString> answerMessage(const std::exception_ptr& error);

// True when the server answered at all (any HTTP status).
bool serverAnswered(const std::exception_ptr& error);

} // namespace talmir::sync
