#pragma once

// After a pull, the catalogue's search index (data/catalog_index.h) is made ready off the screen's thread
// and then caught up, so that the next keystroke finds it current instead of building it.

#include "db/database.h"

#include <QCoroTask>

namespace talmir::sync {

struct PullTimings;

// Waits (without holding the thread) for a build when the index needs one, then reads the few changes
// left. `timings`, when given, gets the time in indexMs.
QCoro::Task<> readySearchIndex(db::Database& db, PullTimings* timings = nullptr);

} // namespace talmir::sync
