#pragma once

// How a thread spent a stretch of time, from the kernel's counters of that thread: on a processor, waiting
// for one (ready to run on a loaded machine), or neither (asleep: waiting for a lock, the disk, an event).
// A window gap or a slow frame is then told apart as work of the till's or as the machine's load. Linux
// only (/proc/thread-self/schedstat); elsewhere every figure is 0.

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace talmir::bench {

struct ThreadTimes
{
    qint64 cpuNs = 0; // on a processor
    qint64 waitNs = 0; // ready, waiting for a processor

    ThreadTimes operator-(const ThreadTimes& earlier) const
    {
        return { cpuNs - earlier.cpuNs, waitNs - earlier.waitNs };
    }
};

// The calling thread's counters so far.
inline ThreadTimes threadTimes()
{
    ThreadTimes times;
#ifdef Q_OS_LINUX
    const int file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return times;
    char text[128] = {};
    const ssize_t read = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (read > 0) {
        long long cpu = 0;
        long long wait = 0;
        if (std::sscanf(text, "%lld %lld", &cpu, &wait) == 2)
            times = { cpu, wait };
    }
#endif
    return times;
}

} // namespace talmir::bench
