#pragma once

// The till's rounding rules, in one place. Money is a double rounded half up on its binary value;
// never std::round, which rounds negative halves the other way.

#include <QString>

#include <compare>
#include <cstdint>

namespace talmir {

// floor(x * 100 + 0.5) / 100: 1.005 gives 1.00 (the product is 100.49999...), -0.125 gives -0.12.
double roundCents(double x);

// The same with 10,000.
double round4(double x);

// Exact arithmetic. Bolívar amounts of fiscal documents and the IGTF are computed on scaled integers
// whose products pass 64 bits for ordinary sales (10,000 USD at 1,000 Bs/USD is 10^19 in the units
// used), so they are carried in 128 bits. Every operation checks its range and throws
// std::overflow_error rather than wrap: no amount a till sees comes near the limit (about 10^38).

// An unsigned 128-bit magnitude, written portably on two 64-bit halves.
struct UInt128
{
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;

    constexpr UInt128() = default;
    constexpr UInt128(std::uint64_t value)
        : lo(value)
    { }
    constexpr UInt128(std::uint64_t high, std::uint64_t low)
        : hi(high)
        , lo(low)
    { }

    friend constexpr bool operator==(const UInt128&, const UInt128&) = default;
    friend constexpr std::strong_ordering operator<=>(const UInt128& a, const UInt128& b)
    {
        if (a.hi != b.hi)
            return a.hi <=> b.hi;
        return a.lo <=> b.lo;
    }
};

UInt128 checkedAdd(UInt128 a, UInt128 b);
UInt128 checkedSub(UInt128 a, UInt128 b); // a >= b
UInt128 checkedMul(UInt128 a, UInt128 b);
UInt128 checkedShiftLeft(UInt128 a, int bits);
UInt128 shiftRight(UInt128 a, int bits);
struct UInt128Division
{
    UInt128 quotient;
    UInt128 remainder;
};
UInt128Division divMod(UInt128 n, UInt128 d); // d != 0, else std::domain_error
int bitWidth(UInt128 a);
UInt128 powerOfTen(int exponent); // 0..38

// A signed 128-bit integer as sign and magnitude; the magnitude stays below 2^127.
class Int128
{
public:
    constexpr Int128() = default;
    constexpr Int128(long long value)
        : m_negative(value < 0)
        , m_magnitude(value < 0 ? UInt128(0ULL - static_cast<std::uint64_t>(value)) : UInt128(std::uint64_t(value)))
    { }
    static Int128 fromMagnitude(bool negative, UInt128 magnitude);

    bool isNegative() const { return m_negative; }
    bool isZero() const { return m_magnitude == UInt128(); }
    UInt128 magnitude() const { return m_magnitude; }

    bool fitsInt64() const;
    long long toInt64() const; // std::overflow_error when it does not fit
    double toDouble() const; // exact below 2^53
    QString toString() const;

    Int128 operator-() const;
    friend Int128 operator+(Int128 a, Int128 b);
    friend Int128 operator-(Int128 a, Int128 b);
    friend Int128 operator*(Int128 a, Int128 b);
    friend Int128 operator/(Int128 a, Int128 b); // truncates toward zero
    friend Int128 operator%(Int128 a, Int128 b); // takes the dividend's sign
    Int128& operator+=(Int128 b) { return *this = *this + b; }
    Int128& operator-=(Int128 b) { return *this = *this - b; }

    friend bool operator==(const Int128&, const Int128&) = default;
    friend std::strong_ordering operator<=>(const Int128& a, const Int128& b);

private:
    bool m_negative = false;
    UInt128 m_magnitude;
};

// n ÷ d rounded half away from zero (d > 0): the rounding of every exact operation.
Int128 divideHalfAwayFromZero(Int128 n, Int128 d);

// Exact decimal rounding: the value's binary expansion written with exactly 10 decimals (ties upward),
// read as an integer, then rounded half away from zero to `places` decimals (0..10). 1.005 gives 101
// at 2 places, -1.005 gives -101; NaN and infinities count as 0.
Int128 toScaledDecimal(double value, int places);

// The exact binary value written with `places` decimals (0..20), ties upward, as JavaScript's toFixed
// writes it: "36.50" for (36.5, 2). A rounded zero carries no sign.
QString toFixedText(double value, int places);

// The shortest decimal text that reads back as the same double, laid out as JavaScript writes
// numbers: "0.16", "12.5", "100", "1e+21".
QString shortestDecimalText(double value);

// Exact conversions between USD and bolívares. Scaled forms: whole cents (× 100), ten-thousandths of
// USD (× 10,000), rate units (× 10^8).

// The amount in whole cents, exact decimal rounding (an integer, not a two-decimal amount).
Int128 round2(double amount);
// A USD amount in ten-thousandths.
Int128 toUsd4(double amount);
// A rate in rate units (8 decimals); also how two rates are compared.
Int128 scaleRate8(double rate);

// Whole cents of amount4 × rate8 ÷ 10^10, half away from zero.
Int128 scaledProductToCents(Int128 amount4, Int128 rate8);

// USD at 4 decimals times the rate at 8, rounded once to the cent. 0 without a rate.
double usdToBs(double usd, double rate);

// The fewest USD cents whose usdToBs reaches bsCents; 0 when either is not positive.
Int128 minUsdCentsFor(Int128 bsCents, Int128 rate8);

// minUsdCentsFor(round2(bs), scaleRate8(rate)) ÷ 100.
double bsToUsdExact(double bs, double rate);

// amount × rate to the cent, exact (the IGTF of an amount).
double productToCent(double amount, double rate);

// The IGTF of a base, the one rounding of it everywhere (sales screen, payments on account, notes): the
// exact product of the base in cents and the rate, half away from zero, as the fiscal printer works it.
Int128 igtfCentsOf(Int128 baseCents, double igtfRate);
double igtfOf(double baseBs, double igtfRate);

} // namespace talmir
