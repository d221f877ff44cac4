/*
 * Formats the USD and EUR rates for the header chip. rateValue() drops a missing or non-positive
 * rate, amount() turns what is left into text or a dash, and rateChip() puts both numbers into a
 * label and a more precise tooltip. The USD record alone decides the tone, the icon and which
 * explanation the tooltip gives; the EUR record adds just its number.
 */
#include "app/rate_chip.h"

#include "core/formatters.h"

#include <QDate>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

QString amount(std::optional<double> value, int maxDecimals)
{
    // Infinity passes rateValue()'s test for above 0, so it is stopped here.
    if (!value || !std::isfinite(*value) || !(*value > 0))
        return u"\u2014"_s;
    return formatDecimal(*value, 2, maxDecimals);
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
    // Ten characters cut a time off: "2025-01-15T00:00:00" leaves a Wednesday, day 3 for Qt, so
    // index 2 gives "mié 15/01".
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
    // The same limit as kLongChipsFrom in header_view.h; the two must move together for the chips
    // to shorten at one width.
    if (windowWidth < 1200)
        chip.label = u"$"_s + rateTwoDecimals(usdValue) + u" · €"_s + rateTwoDecimals(eurValue);
    else
        chip.label = (provisional ? u"Tasa provisional "_s : u"Tasa "_s) + t;

    chip.tone = provisional ? ChipTone::Error : ChipTone::Warning;
    chip.look = provisional ? ChipLook::Filled : ChipLook::Outlined;
    chip.icon = provisional ? u"pos:warning"_s : u"pos:money"_s;

    const QString l
        = u"USD "_s + rateUpToFourDecimals(usdValue) + u" · EUR "_s + rateUpToFourDecimals(eurValue) + u" Bs"_s;
    // Must come first, since the other branches read usd->tasa. A record with a rate of 0 still
    // counts as present: its day is shown and its amount is a dash.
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
