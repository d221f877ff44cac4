#include "platform/free_memory.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace talmir {

void returnFreeMemory()
{
#ifdef __GLIBC__
    // Every arena, including those of the worker threads that read the pages.
    malloc_trim(0);
#endif
}

void limitThreadHeaps()
{
#ifdef __GLIBC__
    // Four keep the readers and the writer from waiting on one another's heap.
    mallopt(M_ARENA_MAX, 4);
#endif
}

} // namespace talmir

#endif
