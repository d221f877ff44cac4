#pragma once

// The till's rounding rules, in one place. Money is a double rounded half up on its binary value;
// never std::round, which rounds negative halves the other way.

namespace talmir {

// floor(x * 100 + 0.5) / 100: 1.005 gives 1.00 (the product is 100.49999...), -0.125 gives -0.12.
double roundCents(double x);

// The same with 10,000.
double round4(double x);

} // namespace talmir
