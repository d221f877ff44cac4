#include "core/money.h"

#include <cmath>

namespace talmir {

double roundCents(double x)
{
    return std::floor(x * 100.0 + 0.5) / 100.0;
}

double round4(double x)
{
    return std::floor(x * 10000.0 + 0.5) / 10000.0;
}

} // namespace talmir
