#pragma once

// The tax rates and the sell-by-weight flag read from the settings the server's configuration left at
// the till, cached in memory for the sales screen and refreshed at boot and after every config step.

#include "db/database.h"

#include <QString>

namespace talmir::sync {

struct TaxRates
{
    double general = 0.16;
    double reduced = 0.08;
    double igtf = 0.03;

    bool operator==(const TaxRates&) const = default;
};

inline const QString kSettingVatGeneral = QStringLiteral("iva_general_pct");
inline const QString kSettingVatReduced = QStringLiteral("iva_reduced_pct");
inline const QString kSettingIgtf = QStringLiteral("igtf_pct");
inline const QString kSettingSellByWeight = QStringLiteral("pos_sell_by_weight");

class TaxSettings
{
public:
    // Reads the three percentages: each missing, non-finite or not above 0 takes its default; the
    // others are divided by 100. A failed read keeps the cached rates.
    TaxRates loadTaxRates(db::Database& db);
    const TaxRates& getTaxRates() const { return m_rates; }

    // 0 for an empty class or one that says exempt ("exempt", "exento"), the reduced rate for exactly
    // "reduced" or "reducido", the general rate for anything else.
    double vatRateOfClass(const QString& taxClass) const;

    // True when the setting, trimmed and in lower case, is "true", "1", "si", "sí" or "yes". A failed
    // read keeps the cached flag.
    bool loadSellByWeight(db::Database& db);
    bool sellsByWeight() const { return m_sellByWeight; }

private:
    TaxRates m_rates;
    bool m_sellByWeight = false;
};

} // namespace talmir::sync
