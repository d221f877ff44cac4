#pragma once

// The shared rules of every upload and pull: jitter, capped exponential delays, the server's
// Retry-After, and the test that tells a refusal of the data from a server that could not take it.

#include "sync/random_source.h"

#include <QDateTime>

#include <exception>
#include <optional>

namespace talmir::sync {

// round(value × (1 − fraction + 2 × fraction × random)): ±20 % by default.
qint64 withJitter(qint64 valueMs, double fraction = 0.2, const RandomSource& random = {});

// min(cap, base × 2^max(0, failures)).
qint64 backoffDelay(qint64 baseMs, int failures, qint64 capMs);

// The wait a server asked for in its "Retry-After" header (seconds, or an HTTP date), looked for on
// the error and up to seven causes; none when no level carries a usable one.
std::optional<qint64> retryAfterMs(const std::exception& error, const QDateTime& now);
std::optional<qint64> retryAfterMs(const std::exception_ptr& error, const QDateTime& now);

// True when the server answered and refused what was sent: any status but 401, 403, 408 and 429,
// and no network failure, time-out or 502/503/504. Only such a refusal is pinned on a single row.
bool isServerRejection(const std::exception& error);
bool isServerRejection(const std::exception_ptr& error);

// 401, 403, 408 or 429: the server answered, but about the caller (credentials, rights, pace),
// not about the row; the row is left as it was.
bool isCallerRefusal(const std::exception_ptr& error);

} // namespace talmir::sync
