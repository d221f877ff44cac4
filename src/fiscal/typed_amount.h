#pragma once

// Bolívar amounts as a Venezuelan cashier types them: "1.234,56", "116,00", "116.5" or "1.234".

#include <QString>

#include <optional>

namespace talmir::fiscal {

// What an amount field keeps of the keys typed: digits, "." and ",".
QString amountFieldText(const QString& typed);

// The amount, or none when the text is empty or is not an amount. A comma is the decimal point and
// every dot before it groups thousands; without a comma, dots that each stand before three digits group
// thousands ("1.234", "1.234.567") and a single other dot is the decimal point ("116.5"). At most two
// decimals.
std::optional<double> readTypedAmount(const QString& text);

} // namespace talmir::fiscal
