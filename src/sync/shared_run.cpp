#include "sync/shared_run.h"

#include <QCoroTimer>

namespace talmir::sync {

QCoro::Task<> yieldToEventLoop()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

} // namespace talmir::sync
