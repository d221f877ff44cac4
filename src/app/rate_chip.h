#pragma once

#include "app/chip_view.h"
#include "data/rates_repository.h"

#include <optional>

namespace talmir {

// The rate's value when it is above 0.
std::optional<double> rateValue(const std::optional<data::TasaQueRige>& record);

// "36,50": exactly two decimals; "—" without a value above 0.
QString rateTwoDecimals(std::optional<double> value);
// "36,1235", "36,50": two to four decimals; "—" without a value above 0.
QString rateUpToFourDecimals(std::optional<double> value);
// "mié 15/01" from the first ten characters of a date; "—" when missing or unreadable.
QString rateDayText(const QString& date);

// The header's rate chip: the USD and EUR rates in force, the look of a provisional rate, and a
// tooltip that says which day's rate is charged and why. Below 1200 wide only "$… · €…".
ChipView rateChip(
    const std::optional<data::TasaQueRige>& usd, const std::optional<data::TasaQueRige>& eur, int windowWidth);

} // namespace talmir
