#pragma once

#include "platform/clock.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class BackendClient;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::sync {

class Connectivity;
class NoticeSink;
struct PullTimings;

// What the uploads work with, handed in once by the application (or a test). Everything referred to
// outlives every upload started with it.
struct SyncContext
{
    db::Database& db;
    BackendClient& client;
    const Clock& clock;
    Connectivity& connectivity;
    NoticeSink& notices;
    // The terminal this till is paired with; none while unpaired (no parked-sales snapshot is sent then).
    std::function<std::optional<QString>()> pairedTerminalId {};
    // The stock-lots pull of the branch, run by the upload round at most every 5 minutes; none: skipped.
    // The branch id stays alive until the returned task ends.
    std::function<QCoro::Task<>(const QString& branchId)> refreshStock {};
    // When set, the catalogue pulls add up where their time goes (benchmarks).
    PullTimings* timings = nullptr;
};

} // namespace talmir::sync
