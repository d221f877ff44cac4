#pragma once

// The digit keys that choose a payment method in a grid of methods, as on a keyboard's row: 1 to 9, then 0
// for the tenth.

#include <QString>

#include <optional>

namespace talmir::payments {

// The digit of the method at `index` (from 0); none past the tenth.
std::optional<int> methodDigit(qsizetype index);
// The index of the method a digit key (0-9) chooses: the inverse of methodDigit.
qsizetype methodIndexOfDigit(int digit);
// "3  Pago Móvil": the label behind its digit, when it has one.
QString numberedMethodLabel(qsizetype index, const QString& label);

} // namespace talmir::payments
