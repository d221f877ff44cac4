#include "app/rate_chip.h"

#include <QDate>

#include <charconv>
#include <cmath>
#include <string>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

// es-VE digits of a positive number with `minDecimals` to `maxDecimals` decimals, rounded half away
// from zero on its shortest decimal form (as the browser's number format does).
QString esVeDecimal(double value, int minDecimals, int maxDecimals)
{
    char buffer[512];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    const std::string text(buffer, end);
    const auto point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    if (static_cast<int>(fraction.size()) > maxDecimals) {
        const bool up = fraction[maxDecimals] >= '5';
        fraction.resize(maxDecimals);
        if (up) {
            std::string digits = whole + fraction;
            int i = static_cast<int>(digits.size()) - 1;
            while (i >= 0 && digits[i] == '9')
                digits[i--] = '0';
            if (i >= 0)
                ++digits[i];
            else
                digits.insert(digits.begin(), '1');
            whole = digits.substr(0, digits.size() - maxDecimals);
            fraction = digits.substr(digits.size() - maxDecimals);
        }
    }
    while (static_cast<int>(fraction.size()) > minDecimals && fraction.back() == '0')
        fraction.pop_back();
    fraction.append(std::max(0, minDecimals - static_cast<int>(fraction.size())), '0');

    QString grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += u'.';
        grouped += QLatin1Char(whole[i]);
    }
    if (!fraction.empty())
        grouped += u',' + QString::fromLatin1(fraction.data(), static_cast<qsizetype>(fraction.size()));
    return grouped;
}

QString amount(std::optional<double> value, int maxDecimals)
{
    if (!value || !std::isfinite(*value) || !(*value > 0))
        return u"\u2014"_s;
    return esVeDecimal(*value, 2, maxDecimals);
}

} // namespace

std::optional<double> rateValue(const std::optional<data::TasaQueRige>& record)
{
    if (!record || !record->tasa || !(record->tasa->rate > 0))
        return std::nullopt;
    return record->tasa->rate;
}

QString rateTwoDecimals(std::optional<double> value)
{
    return amount(value, 2);
}

QString rateUpToFourDecimals(std::optional<double> value)
{
    return amount(value, 4);
}

QString rateDayText(const QString& date)
{
    static const char16_t* const weekdays[] = { u"lun", u"mar", u"mié", u"jue", u"vie", u"sáb", u"dom" };
    const QDate day = QDate::fromString(date.left(10), u"yyyy-MM-dd"_s);
    if (!day.isValid())
        return u"\u2014"_s;
    return QString::fromUtf16(weekdays[day.dayOfWeek() - 1]) + u' ' + day.toString(u"dd/MM"_s);
}

ChipView rateChip(
    const std::optional<data::TasaQueRige>& usd, const std::optional<data::TasaQueRige>& eur, int windowWidth)
{
    const bool hasUsd = usd && usd->tasa;
    const bool provisional = hasUsd && usd->provisional;
    const auto usdValue = rateValue(usd);
    const auto eurValue = rateValue(eur);

    ChipView chip;
    const QString t = u"USD "_s + rateTwoDecimals(usdValue) + u" · EUR "_s + rateTwoDecimals(eurValue) + u" Bs"_s;
    if (windowWidth < 1200)
        chip.label = u"$"_s + rateTwoDecimals(usdValue) + u" · €"_s + rateTwoDecimals(eurValue);
    else
        chip.label = (provisional ? u"Tasa provisional "_s : u"Tasa "_s) + t;

    chip.tone = provisional ? ChipTone::Error : ChipTone::Warning;
    chip.look = provisional ? ChipLook::Filled : ChipLook::Outlined;
    chip.icon = provisional ? u"pos:warning"_s : u"pos:money"_s;

    const QString l
        = u"USD "_s + rateUpToFourDecimals(usdValue) + u" · EUR "_s + rateUpToFourDecimals(eurValue) + u" Bs"_s;
    if (!hasUsd) {
        chip.tooltip = u"Tasa "_s + l;
    } else if (provisional) {
        chip.tooltip = u"TASA PROVISIONAL: la de fecha valor "_s + rateDayText(usd->fechaRequerida)
            + u" todavía no está en la caja. Se cobra con la del "_s + rateDayText(usd->tasa->effectiveDate)
            + u" y cada venta queda marcada para el contador. Sincronice para traerla. ("_s + l + u")"_s;
    } else if (!usd->diaHabil) {
        chip.tooltip = u"Hoy no es día hábil bancario: se cobra con la tasa de fecha valor "_s
            + rateDayText(usd->tasa->effectiveDate) + u", el próximo día hábil (Ley del IVA, art. 25). "_s + l;
    } else {
        chip.tooltip = u"Tasa de fecha valor "_s + rateDayText(usd->tasa->effectiveDate) + u". "_s + l;
    }
    return chip;
}

} // namespace talmir
