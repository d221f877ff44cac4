/*
 * Reads tax percentages and the sell-by-weight flag from local settings into memory, so that later
 * lookups need no database. Each load replaces its cached value only after reading succeeds.
 */
#include "sync/tax_settings.h"

#include "data/settings_repository.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTaxSettings, "talmir.sync.taxes")

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

double rateOf(db::Database& db, const QString& key, double fallback)
{
    // A stored 16 gives 0.16; a stored 0 gives the fallback, so a zero rate cannot be set this
    // way.
    const auto percent = data::getLocalSettingNumber(db, key);
    if (!percent || *percent <= 0)
        return fallback;
    return *percent / 100.0;
}

} // namespace

TaxRates TaxSettings::loadTaxRates(db::Database& db)
{
    try {
        const TaxRates defaults;
        // Filled apart from m_rates, so an exception at the second or third read cannot leave a
        // mix of new and old rates.
        TaxRates rates;
        rates.general = rateOf(db, kSettingVatGeneral, defaults.general);
        rates.reduced = rateOf(db, kSettingVatReduced, defaults.reduced);
        rates.igtf = rateOf(db, kSettingIgtf, defaults.igtf);
        m_rates = rates;
    } catch (const std::exception& error) {
        qCWarning(lcTaxSettings) << "tax rates kept from before:" << error.what();
    }
    return m_rates;
}

double TaxSettings::vatRateOfClass(const QString& taxClass) const
{
    const auto lower = taxClass.toLower();
    // Exemption is matched anywhere in the text, while the reduced names below must match whole:
    // "IVA exento" gives 0, but "reduced rate" gets the general rate.
    if (lower.isEmpty() || lower.contains(u"exempt"_s) || lower.contains(u"exento"_s))
        return 0;
    if (lower == u"reduced"_s || lower == u"reducido"_s)
        return m_rates.reduced;
    return m_rates.general;
}

bool TaxSettings::loadSellByWeight(db::Database& db)
{
    try {
        // A missing setting becomes an empty text, which matches none of the accepted words and
        // turns the flag off.
        const auto value = data::getLocalSetting(db, kSettingSellByWeight).value_or(QString()).trimmed().toLower();
        m_sellByWeight
            = value == u"true"_s || value == u"1"_s || value == u"si"_s || value == u"sí"_s || value == u"yes"_s;
    } catch (const std::exception& error) {
        qCWarning(lcTaxSettings) << "sell-by-weight flag kept from before:" << error.what();
    }
    return m_sellByWeight;
}

} // namespace talmir::sync
