#pragma once

// Line arithmetic in bolívares exactly as the fiscal printer does it, so that what the till shows,
// charges and registers is what the printer prints. Every cent rounding is roundCents.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::fiscal {

// An item handed to the fiscal builders. Prices in USD; discount a fraction 0..1; VAT a fraction.
struct FiscalLine
{
    QString name;
    QString shortName;
    double unitPrice = 0; // list price before discount
    double discount = 0;
    QString discountLabel; // invoices only
    double quantity = 0; // thousandths significant
    double vatRate = 0;
};

enum class VatClass {
    General, // 0.16 or more
    Reduced, // 0.08 or more
    Exempt,
};

// By threshold, never by equality.
VatClass vatClassOf(double vatRate);

struct RateBaseBs
{
    double rate = 0;
    double baseBs = 0;

    friend bool operator==(const RateBaseBs&, const RateBaseBs&) = default;
};

struct DocumentTotalsBs
{
    double subtotalBs = 0;
    QList<RateBaseBs> baseByRateBs; // in the order each rate first occurs among the lines
    double vatBs = 0;
    double exemptBs = 0;
};

struct NoteTaxTotals
{
    double exemptBs = 0;
    double taxableBaseBs = 0;
    double vatBs = 0;
    QList<QPair<QString, double>> taxableBaseByRateBs; // rate as shortest decimal text ("0.16") -> base
};

struct ListPriceAndDiscountBs
{
    double listaUnitBs = 0;
    double listaBaseBs = 0;
    double descuentoBs = 0;
};

// The discounted USD price rounded to cents, times the rate (the product is not rounded).
double discountedUnitBs(const FiscalLine& line, double rate);

// The base of a VAT-inclusive amount, to the cent.
double baseWithoutVat(double amount, double vatRate);

// The list price in Bs, its base, and the discount such that list base × quantity − discount is the
// discounted base × quantity.
ListPriceAndDiscountBs listPriceAndDiscountBs(const FiscalLine& line, double rate);

// The line total as the printer computes it (what the sales screen shows on a line).
double lineTotalBs(const FiscalLine& line, double rate);

DocumentTotalsBs documentTotalsBs(const QList<FiscalLine>& lines, double rate);
// A note's unit price is unitPrice × (1 − discount) × rate, not rounded.
DocumentTotalsBs noteTotalsBs(const QList<FiscalLine>& lines, double rate);
NoteTaxTotals noteTaxTotals(const QList<FiscalLine>& lines, double rate);

// The line with its discount folded into unitPrice (USD cents) and discount 0.
FiscalLine applyLineDiscount(const FiscalLine& line);

// What decides the comment of an item's discount.
struct CartLineDiscount
{
    double discount = 0;
    std::optional<double> manualDiscount;
    std::optional<double> promoDiscount;
    QString promoName;
    QStringList promotionIds;
};

// "DESCUENTO 10%", or "DESCUENTO <promotion>" when the discount is a single named promotion's;
// none without a discount.
std::optional<QString> discountLineText(const CartLineDiscount& line);

// 0.1 -> "10%", 0.125 -> "12,5%".
QString percentText(double fraction);

} // namespace talmir::fiscal
