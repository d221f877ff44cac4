#pragma once

// Texts as the fiscal printer accepts them: printable ASCII only.

#include "fiscal/fiscal_line.h"

#include <QString>

#include <optional>

namespace talmir::fiscal {

// Accents dropped ("Acetaminofén" -> "ACETAMINOFEN"), anything outside 0x20..0x7E removed,
// upper-cased, cut to `max` characters when given, trimmed; "ITEM" when nothing is left.
QString cleanPrinterText(const QString& text, std::optional<int> max = std::nullopt);

// Identity documents and serials: ASCII letters, digits, "." and "-", upper-cased, at most 20.
QString cleanDocumentId(const QString& text);

// The item's printed description: its short name or name, at most 40 characters, cut at a word
// when that keeps more than 20, without a dangling "x", "+", "/" or "-".
QString itemDescription(const FiscalLine& line);

} // namespace talmir::fiscal
