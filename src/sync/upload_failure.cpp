/*
 * Sorts upload errors by whether the server answered and what it said, so callers can decide what
 * happens to the record.
 */
#include "sync/upload_failure.h"

#include "core/backend_error.h"
#include "sync/backoff.h"

#include <QJsonObject>

namespace talmir::sync {

bool leavesRecordAsItWas(const std::exception_ptr& error)
{
    return isNetworkError(error) || isServerTardando(error) || isCallerRefusal(error);
}

std::optional<QString> answerMessage(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is undefined, so it is answered here.
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const BackendError& e) {
        if (!e.response())
            return std::nullopt;
        // A body that is not an object, or a message that is empty or not text, yields no message.
        const auto message = e.response()->data.toObject().value(QStringLiteral("message"));
        if (message.isString() && !message.toString().isEmpty())
            return message.toString();
    } catch (...) { }
    return std::nullopt;
}

bool serverAnswered(const std::exception_ptr& error)
{
    return getHttpStatus(error).has_value();
}

} // namespace talmir::sync
