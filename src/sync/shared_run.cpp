/*
 * Suspends for a zero-length sleep, letting pending events run before the caller resumes.
 */
#include "sync/shared_run.h"

#include "platform/awaiters.h"

namespace talmir::sync {

QCoro::Task<> yieldToEventLoop()
{
    co_await sleepFor(std::chrono::milliseconds(0));
}

} // namespace talmir::sync
