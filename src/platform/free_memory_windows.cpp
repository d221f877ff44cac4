#include "platform/free_memory.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <malloc.h>
#include <windows.h>

namespace talmir {

void returnFreeMemory()
{
    // The C runtime's heap and the process heap give back their free blocks. The working set is left
    // alone: trimming it would only make the index fault its pages back in at the next keystroke.
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
}

void limitThreadHeaps()
{
    // The process heap is one for every thread already.
}

} // namespace talmir

#endif
