/*
 * Turns money doubles into scaled integers, multiplies those exactly in 128 bits and rounds the
 * product once, so binary error can't build up between steps. An amount enters through
 * toScaledDecimal, is worked as Int128, is rounded by divideHalfAwayFromZero and leaves through
 * centsToAmount. Int128 keeps only sign and magnitude and leaves the arithmetic to the checked
 * UInt128 functions, which throw when a result doesn't fit. roundCents and round4 stand apart:
 * they round in plain double arithmetic.
 */
#include "core/money.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace talmir {

double roundCents(double x)
{
    return std::floor(x * 100.0 + 0.5) / 100.0;
}

double round4(double x)
{
    return std::floor(x * 10000.0 + 0.5) / 10000.0;
}

namespace {

[[noreturn]] void outOfRange()
{
    throw std::overflow_error("Monto fuera del rango del cálculo exacto.");
}

const UInt128 kInt128Limit(std::uint64_t(1) << 63, 0); // 2^127, the first magnitude refused

// 64 x 64 -> 128 on 32-bit limbs.
UInt128 wideMul(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t aLo = a & 0xffffffffu, aHi = a >> 32;
    const std::uint64_t bLo = b & 0xffffffffu, bHi = b >> 32;
    const std::uint64_t ll = aLo * bLo;
    const std::uint64_t lh = aLo * bHi;
    const std::uint64_t hl = aHi * bLo;
    const std::uint64_t hh = aHi * bHi;
    // Three terms below 2^32 each, so the sum can't wrap; what it holds above 32 bits is the carry
    // into the high half.
    const std::uint64_t middle = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
    const std::uint64_t lo = (middle << 32) | (ll & 0xffffffffu);
    const std::uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
    return { hi, lo };
}

} // namespace

UInt128 checkedAdd(UInt128 a, UInt128 b)
{
    const std::uint64_t lo = a.lo + b.lo;
    const std::uint64_t carry = lo < a.lo ? 1 : 0;
    const std::uint64_t hi = a.hi + b.hi;
    // Two ways to wrap: the high halves alone, or the carry added to a high half that is already
    // all ones.
    if (hi < a.hi || hi + carry < hi)
        outOfRange();
    return { hi + carry, lo };
}

UInt128 checkedSub(UInt128 a, UInt128 b)
{
    if (a < b)
        outOfRange();
    const std::uint64_t borrow = a.lo < b.lo ? 1 : 0;
    return { a.hi - b.hi - borrow, a.lo - b.lo };
}

UInt128 checkedMul(UInt128 a, UInt128 b)
{
    // Two non-zero high halves mean a product of at least 2^128.
    if (a.hi != 0 && b.hi != 0)
        outOfRange();
    UInt128 result = wideMul(a.lo, b.lo);
    // At most one of the cross products is non-zero; it lands wholly in the high half.
    const UInt128 cross = a.hi != 0 ? wideMul(a.hi, b.lo) : wideMul(a.lo, b.hi);
    if (cross.hi != 0)
        outOfRange();
    return checkedAdd(result, UInt128(cross.lo, 0));
}

// Position of the highest set bit, counted from 1; zero has width 0.
int bitWidth(UInt128 a)
{
    if (a.hi != 0)
        return 64 + (64 - std::countl_zero(a.hi));
    return 64 - std::countl_zero(a.lo);
}

UInt128 checkedShiftLeft(UInt128 a, int bits)
{
    // A shift by zero must leave here: the last line would shift a.lo by 64, which is undefined in
    // C++. Zero fits whatever the shift.
    if (a == UInt128() || bits == 0)
        return a;
    // Refuses a shift that would push a set bit out of the top. It also means that from 64 bits on
    // a.hi is zero, so the next branch can drop it.
    if (bits < 0 || bitWidth(a) + bits > 128)
        outOfRange();
    if (bits >= 64)
        return { a.lo << (bits - 64), 0 };
    return { (a.hi << bits) | (a.lo >> (64 - bits)), a.lo << bits };
}

UInt128 shiftRight(UInt128 a, int bits)
{
    if (bits <= 0)
        return a;
    if (bits >= 128)
        return {};
    if (bits >= 64)
        return { 0, a.hi >> (bits - 64) };
    return { a.hi >> bits, (a.lo >> bits) | (a.hi << (64 - bits)) };
}

UInt128Division divMod(UInt128 n, UInt128 d)
{
    if (d == UInt128())
        throw std::domain_error("División por cero en el cálculo exacto.");
    if (n.hi == 0 && d.hi == 0)
        return { UInt128(n.lo / d.lo), UInt128(n.lo % d.lo) };
    // Leaves n >= d for the loop, so the shift below is never negative.
    if (n < d)
        return { UInt128(), n };
    // Shift and subtract, from the highest bit where the divisor fits.
    const int shift = bitWidth(n) - bitWidth(d);
    UInt128 divisor = checkedShiftLeft(d, shift);
    UInt128 quotient;
    UInt128 remainder = n;
    // As 13 ÷ 3 would run: the divisor starts at 12 and fits, leaving 1; then 6 and 3 don't fit.
    // The quotient bits are 100, so the result is 4, remainder 1.
    for (int bit = shift; bit >= 0; --bit) {
        quotient = checkedShiftLeft(quotient, 1);
        if (remainder >= divisor) {
            remainder = checkedSub(remainder, divisor);
            quotient.lo |= 1;
        }
        divisor = shiftRight(divisor, 1);
    }
    return { quotient, remainder };
}

// 10^38 is the largest power of ten below 2^128. The table is built on the first call and kept.
UInt128 powerOfTen(int exponent)
{
    if (exponent < 0 || exponent > 38)
        outOfRange();
    static const std::array<UInt128, 39> powers = [] {
        std::array<UInt128, 39> table;
        table[0] = UInt128(1);
        for (std::size_t i = 1; i < table.size(); ++i)
            table[i] = checkedMul(table[i - 1], UInt128(10));
        return table;
    }();
    return powers[std::size_t(exponent)];
}

Int128 Int128::fromMagnitude(bool negative, UInt128 magnitude)
{
    // The limit is the same for both signs, so -2^127 is refused too and negation can't overflow.
    if (magnitude >= kInt128Limit)
        outOfRange();
    Int128 result;
    result.m_magnitude = magnitude;
    // Zero is never stored as negative. The defaulted == and the sign test in <=> rely on this: a
    // negative zero would differ from zero and sort below it.
    result.m_negative = negative && magnitude != UInt128();
    return result;
}

bool Int128::fitsInt64() const
{
    if (m_magnitude.hi != 0)
        return false;
    // The negative side reaches one further: -2^63 fits, +2^63 doesn't.
    const std::uint64_t limit = std::uint64_t(1) << 63;
    return m_negative ? m_magnitude.lo <= limit : m_magnitude.lo < limit;
}

long long Int128::toInt64() const
{
    if (!fitsInt64())
        outOfRange();
    // Negated while still unsigned, since 2^63 has no positive long long to negate.
    return m_negative ? static_cast<long long>(0ULL - m_magnitude.lo) : static_cast<long long>(m_magnitude.lo);
}

double Int128::toDouble() const
{
    const double magnitude = std::ldexp(static_cast<double>(m_magnitude.hi), 64) + static_cast<double>(m_magnitude.lo);
    return m_negative ? -magnitude : magnitude;
}

QString Int128::toString() const
{
    if (isZero())
        return QStringLiteral("0");
    QString digits;
    UInt128 rest = m_magnitude;
    const UInt128 ten(10);
    while (rest != UInt128()) {
        const UInt128Division step = divMod(rest, ten);
        digits.prepend(QChar(u'0' + char16_t(step.remainder.lo)));
        rest = step.quotient;
    }
    if (m_negative)
        digits.prepend(u'-');
    return digits;
}

Int128 Int128::operator-() const
{
    return fromMagnitude(!m_negative, m_magnitude);
}

Int128 operator+(Int128 a, Int128 b)
{
    if (a.m_negative == b.m_negative)
        return Int128::fromMagnitude(a.m_negative, checkedAdd(a.m_magnitude, b.m_magnitude));
    // With unlike signs the smaller magnitude is taken from the larger, as checkedSub requires,
    // and the larger one gives the sign: 3 + (-5) is -(5 - 3).
    if (a.m_magnitude >= b.m_magnitude)
        return Int128::fromMagnitude(a.m_negative, checkedSub(a.m_magnitude, b.m_magnitude));
    return Int128::fromMagnitude(b.m_negative, checkedSub(b.m_magnitude, a.m_magnitude));
}

Int128 operator-(Int128 a, Int128 b)
{
    return a + (-b);
}

Int128 operator*(Int128 a, Int128 b)
{
    return Int128::fromMagnitude(a.m_negative != b.m_negative, checkedMul(a.m_magnitude, b.m_magnitude));
}

Int128 operator/(Int128 a, Int128 b)
{
    return Int128::fromMagnitude(a.m_negative != b.m_negative, divMod(a.m_magnitude, b.m_magnitude).quotient);
}

Int128 operator%(Int128 a, Int128 b)
{
    return Int128::fromMagnitude(a.m_negative, divMod(a.m_magnitude, b.m_magnitude).remainder);
}

std::strong_ordering operator<=>(const Int128& a, const Int128& b)
{
    if (a.m_negative != b.m_negative)
        return a.m_negative ? std::strong_ordering::less : std::strong_ordering::greater;
    // Of two negatives the one with the larger magnitude is the lesser, hence the swapped
    // operands.
    return a.m_negative ? b.m_magnitude <=> a.m_magnitude : a.m_magnitude <=> b.m_magnitude;
}

Int128 divideHalfAwayFromZero(Int128 n, Int128 d)
{
    if (d <= Int128(0))
        throw std::domain_error("Divisor no positivo en el cálculo exacto.");
    // Adding half the divisor before truncating rounds the magnitude; the sign returns afterwards,
    // so halves move away from zero. -25 ÷ 10: 25 + 5 = 30, giving -3. An odd divisor has no exact
    // half to meet: 4 ÷ 3 gives (4 + 1) ÷ 3 = 1, and 5 ÷ 3 gives 2.
    const UInt128 half = shiftRight(d.magnitude(), 1);
    const UInt128 q = divMod(checkedAdd(n.magnitude(), half), d.magnitude()).quotient;
    return Int128::fromMagnitude(n.isNegative(), q);
}

namespace {

// |value| × 10^places rounded to the nearest integer, ties upward, computed on the exact binary value
// m × 2^e of the double.
UInt128 exactScaledMagnitude(double value, int places)
{
    if (places < 0 || places > 20)
        throw std::invalid_argument("places");
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0)
        return {};
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent);
    // frexp gives a fraction in [0.5, 1) and a double has 53 significant bits, so the scaled
    // fraction is a whole number and the cast loses nothing.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int e = exponent - 53;
    const UInt128 scale = powerOfTen(places);
    // The value is already an integer here; nothing needs rounding, but a large one can overflow
    // and throw.
    if (e >= 0)
        return checkedMul(checkedShiftLeft(UInt128(mantissa), e), scale);
    // mantissa × 10^20 < 2^120, so 127 bits of shift already round everything to zero.
    const int shift = -e;
    if (shift > 127)
        return {};
    const UInt128 numerator = checkedMul(UInt128(mantissa), scale);
    // Half of 2^shift, so that the right shift rounds. 0.125 at 2 places: the numerator is 100 ×
    // 2^52, half is 4 × 2^52, and 104 × 2^52 shifted by 55 gives 13.
    const UInt128 half = checkedShiftLeft(UInt128(1), shift - 1);
    return shiftRight(checkedAdd(numerator, half), shift);
}

} // namespace

Int128 toScaledDecimal(double value, int places)
{
    if (!std::isfinite(value))
        return 0;
    if (places < 0 || places > 10)
        throw std::invalid_argument("places");
    // Stopping at ten decimals first absorbs the binary error of a typed decimal. 1.005 is stored
    // slightly low but becomes 10050000000 here; adding 50000000 and dividing by 10^8 gives 101.
    // Rounding straight to 2 places would give 100.
    const UInt128 tenPlaces = exactScaledMagnitude(value, 10);
    const UInt128 d = powerOfTen(10 - places);
    const UInt128 rounded = divMod(checkedAdd(tenPlaces, shiftRight(d, 1)), d).quotient;
    return Int128::fromMagnitude(value < 0, rounded);
}

QString toFixedText(double value, int places)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    const Int128 scaled = Int128::fromMagnitude(false, exactScaledMagnitude(value, places));
    QString digits = scaled.toString();
    // Ensures a digit before the point: 0.05 at 2 places has digits "5", padded to "005" and then
    // split as "0.05".
    if (digits.size() <= places)
        digits = QString(places + 1 - digits.size(), u'0') + digits;
    if (places > 0)
        digits.insert(digits.size() - places, u'.');
    if (value < 0 && !scaled.isZero())
        digits.prepend(u'-');
    return digits;
}

QString shortestDecimalText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    // Catches negative zero as well, which therefore prints without a sign.
    if (value == 0.0)
        return QStringLiteral("0");
    // The shortest round-trip digits, then JavaScript's layout rules for them.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string text(buffer, written.ptr);
    const auto ePos = text.find('e');
    std::string digits = text.substr(0, ePos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int k = int(digits.size());
    // 12.5 is written as 1.25e+01: digits "125", k = 3, n = 2, so the second branch gives "12.5".
    // 0.16 has n = 0 and takes the third; 1e-7 has n = -6 and keeps its exponent.
    const int n = std::stoi(text.substr(ePos + 1)) + 1; // the decimal point sits after n digits
    std::string out;
    if (k <= n && n <= 21) {
        out = digits + std::string(n - k, '0');
    } else if (0 < n && n <= 21) {
        out = digits.substr(0, n) + "." + digits.substr(n);
    } else if (-6 < n && n <= 0) {
        out = "0." + std::string(-n, '0') + digits;
    } else {
        const int exp = n - 1;
        out = digits.substr(0, 1) + (k > 1 ? "." + digits.substr(1) : std::string()) + "e" + (exp < 0 ? "-" : "+")
            + std::to_string(std::abs(exp));
    }
    if (value < 0)
        out.insert(out.begin(), '-');
    return QString::fromStdString(out);
}

namespace {

const Int128 kTenPow8 = 100000000LL;
const Int128 kTenPow10 = 10000000000LL;

double centsToAmount(Int128 cents)
{
    return cents.toDouble() / 100.0;
}

} // namespace

Int128 round2(double amount)
{
    return toScaledDecimal(amount, 2);
}

Int128 toUsd4(double amount)
{
    return toScaledDecimal(amount, 4);
}

Int128 scaleRate8(double rate)
{
    return toScaledDecimal(rate, 8);
}

// The factors carry 4 + 8 = 12 decimals and cents keep 2, so 10^10 is divided out. 10.5 at 36.5:
// 105000 × 3650000000 ÷ 10^10 = 38325 cents.
Int128 scaledProductToCents(Int128 amount4, Int128 rate8)
{
    return divideHalfAwayFromZero(amount4 * rate8, kTenPow10);
}

double usdToBs(double usd, double rate)
{
    return centsToAmount(scaledProductToCents(toUsd4(usd), scaleRate8(rate)));
}

Int128 minUsdCentsFor(Int128 bsCents, Int128 rate8)
{
    if (bsCents <= Int128(0) || rate8 <= Int128(0))
        return 0;
    // An estimate from the exact quotient, then settled on the conversion itself.
    const Int128 numerator = bsCents * kTenPow8 - Int128(50000000LL);
    Int128 r = (numerator + rate8 - Int128(1)) / rate8;
    const Int128 hundred = 100LL;
    // First up until the amount suffices, then down while one cent less still would; the result is
    // the smallest that scaledProductToCents accepts.
    while (scaledProductToCents(r * hundred, rate8) < bsCents)
        r += 1;
    while (r > Int128(0) && scaledProductToCents((r - Int128(1)) * hundred, rate8) >= bsCents)
        r -= 1;
    return r;
}

double bsToUsdExact(double bs, double rate)
{
    return centsToAmount(minUsdCentsFor(round2(bs), scaleRate8(rate)));
}

double productToCent(double amount, double rate)
{
    // Amount at 2 decimals and rate at 8: dividing by 10^8 leaves cents.
    const Int128 n = toScaledDecimal(amount, 2) * toScaledDecimal(rate, 8);
    return centsToAmount(divideHalfAwayFromZero(n, kTenPow8));
}

// The rate is a factor, not a percentage: 10000 cents at 0.03 is 10000 × 3000000 ÷ 10^8 = 300.
Int128 igtfCentsOf(Int128 baseCents, double igtfRate)
{
    return divideHalfAwayFromZero(baseCents * scaleRate8(igtfRate), kTenPow8);
}

double igtfOf(double baseBs, double igtfRate)
{
    return centsToAmount(igtfCentsOf(round2(baseBs), igtfRate));
}

} // namespace talmir
