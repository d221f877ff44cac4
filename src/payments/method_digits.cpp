/*
 * Converts between positions in a grid and keyboard digits, with index 9 on digit 0; a label past
 * the tenth is returned without a digit.
 */
#include "payments/method_digits.h"

using namespace Qt::StringLiterals;

namespace talmir::payments {

std::optional<int> methodDigit(qsizetype index)
{
    if (index < 0 || index > 9)
        return std::nullopt;
    return index == 9 ? 0 : int(index + 1);
}

qsizetype methodIndexOfDigit(int digit)
{
    return digit == 0 ? 9 : digit - 1;
}

QString numberedMethodLabel(qsizetype index, const QString& label)
{
    const auto digit = methodDigit(index);
    return digit ? u"%1  %2"_s.arg(*digit).arg(label) : label;
}

} // namespace talmir::payments
