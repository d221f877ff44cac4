#include "sync/backoff.h"

#include "core/backend_error.h"
#include "core/chained_error.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

constexpr int kCauseLevels = 8;

template <typename Test> bool onCaught(const std::exception_ptr& error, Test test)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return test(e);
    } catch (...) {
        return false;
    }
}

bool callerStatus(int status)
{
    return status == 401 || status == 403 || status == 408 || status == 429;
}

// A header value: seconds as a number, else an HTTP date (or an ISO one).
std::optional<qint64> readRetryAfter(const QByteArray& raw, const QDateTime& now)
{
    const auto text = QString::fromLatin1(raw).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const double seconds = text.toDouble(&isNumber);
    if (isNumber)
        return std::isfinite(seconds) && seconds >= 0 ? std::optional<qint64>(std::llround(seconds * 1000))
                                                      : std::nullopt;
    auto date = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return std::max<qint64>(0, now.msecsTo(date));
}

} // namespace

qint64 withJitter(qint64 valueMs, double fraction, const RandomSource& random)
{
    const double r = random ? random() : systemRandom()();
    return static_cast<qint64>(std::floor(static_cast<double>(valueMs) * (1 - fraction + 2 * fraction * r) + 0.5));
}

qint64 backoffDelay(qint64 baseMs, int failures, qint64 capMs)
{
    // Past 2^40 every realistic cap has long been reached.
    const int exponent = std::clamp(failures, 0, 40);
    const double delay = static_cast<double>(baseMs) * std::ldexp(1.0, exponent);
    return delay >= static_cast<double>(capMs) ? capMs : static_cast<qint64>(delay);
}

std::optional<qint64> retryAfterMs(const std::exception& error, const QDateTime& now)
{
    std::optional<qint64> found;
    walkErrorChain(error, kCauseLevels, [&](const std::exception& level) {
        const auto* backend = dynamic_cast<const BackendError*>(&level);
        if (backend && backend->response())
            found = readRetryAfter(backend->response()->header("retry-after"), now);
        return !found;
    });
    return found;
}

std::optional<qint64> retryAfterMs(const std::exception_ptr& error, const QDateTime& now)
{
    std::optional<qint64> found;
    onCaught(error, [&](const std::exception& e) {
        found = retryAfterMs(e, now);
        return true;
    });
    return found;
}

bool isServerRejection(const std::exception& error)
{
    if (isNetworkError(error) || isServerTardando(error))
        return false;
    const auto status = getHttpStatus(error);
    return status && !callerStatus(*status);
}

bool isServerRejection(const std::exception_ptr& error)
{
    return onCaught(error, [](const std::exception& e) { return isServerRejection(e); });
}

bool isCallerRefusal(const std::exception_ptr& error)
{
    const auto status = getHttpStatus(error);
    return status && callerStatus(*status) && !isNetworkError(error) && !isServerTardando(error);
}

} // namespace talmir::sync
