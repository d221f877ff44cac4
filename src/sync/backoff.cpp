/*
 * Computes how long to wait before another try and sorts failed requests by what the server
 * objected to. backoffDelay grows the wait, withJitter spreads it, and retryAfterMs turns a
 * server's Retry-After into milliseconds from `now`. isServerRejection and isCallerRefusal use
 * callerStatus in opposite senses, and both leave out network failures and slow servers.
 */
#include "sync/backoff.h"

#include "core/backend_error.h"
#include "core/chained_error.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

constexpr int kCauseLevels = 8;

// Rethrowing is how the exception behind the pointer is reached; `test` may use its reference only
// during the call. A null pointer, or something not derived from std::exception, gives false.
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

// The dates servers actually send: "Wed, 21 Oct 2015 07:28:00 GMT" and the older
// "Wednesday, 21-Oct-15 07:28:00 GMT", both in GMT (Qt's RFC 2822 reading wants a numeric offset).
QDateTime httpDate(const QString& text)
{
    static const QRegularExpression zone(u"\\s+(GMT|UTC|UT)\\z"_s, QRegularExpression::CaseInsensitiveOption);
    const auto match = zone.match(text);
    if (!match.hasMatch())
        return {};
    const QString local = text.left(match.capturedStart());
    // With the zone name cut off, the first form becomes "Wed, 21 Oct 2015 07:28:00 +0000", which
    // Qt can read.
    auto date = QDateTime::fromString(local + u" +0000"_s, Qt::RFC2822Date);
    if (date.isValid())
        return date;
    // RFC 850: the full weekday name and a two-digit year.
    const auto comma = local.indexOf(u',');
    // The C locale keeps the month names English whatever the till's language.
    date = QLocale::c().toDateTime(local.mid(comma + 1).trimmed(), u"dd-MMM-yy HH:mm:ss"_s);
    if (!date.isValid())
        return {};
    // Qt reads a two-digit year as 19yy: 15 becomes 1915 and is moved to 2015, while 94 stays
    // 1994.
    if (date.date().year() < 1970)
        date = date.addYears(100);
    // The parsed time counts as local until here; this keeps the clock reading and declares it
    // UTC.
    date.setTimeZone(QTimeZone::utc());
    return date;
}

// A header value: seconds as a number, else an HTTP date (or an ISO one).
std::optional<qint64> readRetryAfter(const QByteArray& raw, const QDateTime& now)
{
    const auto text = QString::fromLatin1(raw).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const double seconds = text.toDouble(&isNumber);
    // Read in range before it becomes an integer; every wait is capped further on anyway.
    constexpr double kLongestSeconds = 100.0 * 365 * 24 * 3600;
    // "120" gives 120000 ms; a negative, infinite or NaN value gives none.
    if (isNumber)
        return std::isfinite(seconds) && seconds >= 0
            ? std::optional<qint64>(std::llround(std::min(seconds, kLongestSeconds) * 1000))
            : std::nullopt;
    auto date = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!date.isValid())
        date = httpDate(text);
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    // A date already past gives 0, no wait, which differs from having no usable header.
    return std::max<qint64>(0, now.msecsTo(date));
}

} // namespace

qint64 withJitter(qint64 valueMs, double fraction, const RandomSource& random)
{
    const double r = random ? random() : systemRandom()();
    // With 1000 ms and a fraction of 0.2, a random value of 0 gives 800, 0.5 gives 1000, and
    // values near 1 approach 1200.
    return static_cast<qint64>(std::floor(static_cast<double>(valueMs) * (1 - fraction + 2 * fraction * r) + 0.5));
}

qint64 backoffDelay(qint64 baseMs, int failures, qint64 capMs)
{
    // Past 2^40 every realistic cap has long been reached.
    const int exponent = std::clamp(failures, 0, 40);
    // Worked out in double and compared with the cap before the conversion, so a huge product
    // cannot overflow qint64. Base 1000 with 3 failures gives 8000, or 5000 under a cap of 5000.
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
        // Stops at the first usable value; a level whose header cannot be read does not end the
        // search.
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
    // Tested before the status, because callerStatus alone would let a 503 pass as a refusal of
    // the data.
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
