#pragma once

#include <QtGlobal>

namespace talmir::sync {

// Where the time of the catalogue pulls goes, summed over every pull made with the context that carries
// it (the benchmarks read it). The background writes run beside the rest: `writeMs` is their own time,
// `writeWaitMs` the part of it the pull had to wait for.
struct PullTimings
{
    // Pages are asked for and read several at once: these two are sums over pages that overlap.
    qint64 httpMs = 0; // from asking for a page to its answer
    qint64 jsonMs = 0; // workers reading answers into rows
    qint64 pageWaitMs = 0; // the pulls waiting for their next page, asked and read
    qint64 writeMs = 0; // the background connection writing
    qint64 writeWaitMs = 0; // waiting for those writes
    qint64 indexMs = 0; // waiting for the search index to be built again
};

} // namespace talmir::sync
