#pragma once

#include <QString>

// Card numbers that come in the agent's replies. Only the last four digits and masked forms are kept:
// nothing a reply carries into the charge journal, its upload or a log holds a full card number.
namespace talmir::payments {

// Whether a reply key (lower case) names the card number.
bool isCardNumberKey(const QString& lowerKey);

// Every digit but the last four replaced by '*', separators kept: "4111 1111 1111 1111" gives
// "**** **** **** 1111".
QString maskCardNumber(const QString& number);

// The text with every full card number in it masked: 13 to 19 digits, written together or in the
// printed groups (4-4-4-4, 4-6-5), that pass the Luhn check.
QString maskCardNumbersInText(const QString& text);

} // namespace talmir::payments
