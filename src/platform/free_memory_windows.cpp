#include "platform/free_memory.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <malloc.h>
#include <windows.h>

namespace talmir {

void returnFreeMemory()
{
    // The C runtime's heap gives back its free blocks; the working set is then trimmed to what is in use.
    _heapmin();
    HeapCompact(GetProcessHeap(), 0);
    SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

} // namespace talmir

#endif
