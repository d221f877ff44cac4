#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace talmir {

// The texts of amounts, rates, dates and fiscal identifiers that every screen and document shows,
// in the "es-VE" way: "." between thousands, "," before the decimals. Display rounding works on
// the number's shortest decimal form, half away from zero (1.005 shows as 1,01); cent rounding of
// amounts that are computed belongs to core/money.h.

// "1.234,5" for 1234.5 with 1 to 4 decimals: at most `maxDecimals`, trailing zeros dropped down to
// `minDecimals`.
QString formatDecimal(double value, int minDecimals, int maxDecimals);
// "$1.234,50"; negatives "$-5,00".
QString formatUsd(double amount);
// "Bs. 1.234,50".
QString formatBs(double amount);
// "1.234,50".
QString formatNumber2(double value);
// The USD amount, rounded to cents first, in bolívares at the rate; "Bs. —" without a rate above 0.
QString formatUsdAsBs(double usd, std::optional<double> rate);
// "36,50 Bs/USD"; "— Bs/USD" without a rate above 0.
QString formatRate(std::optional<double> rate);
// "lun, 05 ene., 02:07 p. m." in the given zone (the machine's own by default).
QString formatFechaHoraCorta(const QDateTime& moment, const QTimeZone& zone = QTimeZone::systemTimeZone());
// "DD/MM/YYYY". A text shaped YYYY-MM-DD is only rearranged; any other text is read as a moment and
// shown as its date in Caracas; empty or unreadable input gives an empty text.
// A message to be quoted inside a sentence: trimmed, without its own final stop.
QString withoutFinalStop(QString text);

QString formatFecha(const QString& text);
QString formatFecha(const QDate& date);
QString formatFecha(const QDateTime& moment);
// "J-12345678-9" for a fiscal identifier (V, E, J or G, nine digits); any other text comes back as it
// was given.
QString formatRif(const QString& text);

} // namespace talmir
