#pragma once

#include <QtGlobal>

namespace talmir::sync {

// Where the time of the catalogue pulls goes, summed over every pull made with the context that carries
// it (the benchmarks read it). The background writes run beside the rest: `writeMs` is their own time,
// `writeWaitMs` the part of it the pull had to wait for.
struct PullTimings
{
    qint64 httpMs = 0; // waiting for the server's answers
    qint64 jsonMs = 0; // waiting for answers to be read into rows
    qint64 writeMs = 0; // the background connection writing
    qint64 writeWaitMs = 0; // waiting for those writes
    qint64 indexMs = 0; // waiting for the search index to be built again
};

} // namespace talmir::sync
