#pragma once

// Kept for the tests that still name it: the same wait as talmir::test::await.

#include "core_await.h"

namespace talmir::test {

template <typename T> T waitForOrThrow(QCoro::Task<T> task)
{
    return await(std::move(task));
}

} // namespace talmir::test
