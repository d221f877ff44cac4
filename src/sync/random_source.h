#pragma once

#include <functional>

namespace talmir::sync {

// A uniform random number in [0, 1). Delays draw from one handed in, so that tests can fix it.
using RandomSource = std::function<double()>;

// The process's own generator.
RandomSource systemRandom();

} // namespace talmir::sync
