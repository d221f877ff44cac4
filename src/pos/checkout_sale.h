#pragma once

// The sale a checkout charges, as the session at the till holds it: the store, and what the till keeps
// beside it for the sale (the shift, the rate in force, the change as the cashier composed it, the quote
// and the reservation the cart honours). `SaleSession` is the till's; the checkout reads nothing else of
// the screen.

#include "pos/change_breakdown.h"
#include "pos/price_checks.h"
#include "pos/quote_in_cart.h"
#include "pos/sale_record.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::pos {

class PosStore;

// The change as it goes out when F2 is pressed: the plan, the USD bills handed out, the drawer bills
// picked, the reference typed and the mobile-payment change data.
struct CheckoutChange
{
    ChangeBreakdown plan;
    QMap<int, int> usdBills;
    QStringList pickedBillIds;
    QString restReference;
    std::optional<ProviderChange> proveedor; // the provider offers the change by mobile payment
    bool pidePin = true;
    QString notReady; // why the plan cannot go out yet; empty when it can
};

class CheckoutSale
{
public:
    virtual PosStore& store() = 0;
    // The drawer's session the sale goes into; empty: no shift is open.
    virtual QString cashSessionId() const = 0;
    // The day's dollar rate; none while it is unread.
    virtual std::optional<SaleRate> saleRate() const = 0;
    virtual CheckoutChange checkoutChange() const = 0;
    // The quote the sale honours and the reservation it sells; none, empty: none.
    virtual std::optional<QuoteReference> quoteForSale() const = 0;
    // The cart's quote as loaded: the price re-check keeps its prices.
    virtual std::optional<QuoteContext> quoteContext() const = 0;
    virtual QString reservationId() const = 0;
    // Bills went into or out of the drawer: they are read again before they are next used.
    virtual void drawerChanged() = 0;

protected:
    ~CheckoutSale() = default;
};

} // namespace talmir::pos
