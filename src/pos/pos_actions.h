/*
 * Gives each change to the sale its own plain struct and joins them in the PosAction variant, so
 * the type held tells the receiver what to do and which fields exist. The structs only carry data
 * and check nothing; ranges, unknown ids and missing texts are left to whoever applies them. Ids,
 * times and authorising users are filled in by the sender. A new struct can be handed over only
 * once it is listed in the variant as well.
 */
#pragma once

// Everything that can happen to the sale in progress. The sales screen changes its state only by
// handing one of these to the reducer (pos_reducer.h).

#include "pos/pos_types.h"

#include <QVariant>

#include <variant>

namespace talmir::pos::act {

struct CacheProducts
{
    QList<CatalogItem> products {};
};

// The defaults describe one unscanned unit with no prescription and no authorisation. The
// authorised quantity is optional so that an authorised 0 stays different from none given.
struct Add
{
    QString productId {};
    double quantityToAdd = 1;
    bool scanned = false;
    bool targetLocked = false;
    QString prescriptionItemId {};
    std::optional<double> prescriptionAuthorizedQty {};
    QString authorizedByUserId {};
    QString at {}; // ISO time of the authorisation
};

struct AuthorizeStockOverride
{
    QString productId {};
    QString authorizedByUserId {};
    QString reason {};
    QString at {};
};

struct Increment
{
    QString productId {};
    // The default leaves the quantity practically unlimited; a sender that has a limit must set
    // it.
    double cap = kMaxSafeInteger;
};

struct Decrement
{
    QString productId {};
};

struct SetQty
{
    QString productId {};
    double quantity = 0; // not finite counts as 0
    double cap = kMaxSafeInteger;
};

struct ScanUnit
{
    QString productId {};
    double cap = kMaxSafeInteger;
};

// Differs from SetQty in carrying who allowed the quantity, why and when, details that a PosLine
// has fields for.
struct OverrideQty
{
    QString productId {};
    double quantity = 0;
    double cap = kMaxSafeInteger;
    QString authorizedByUserId {};
    QString reason {};
    QString at {};
};

struct SetTarget
{
    QString productId {};
    double target = 0;
};

struct SetDailyDose
{
    QString productId {};
    // The receiver has to look at the type held before reading it, since a half-typed text may not
    // convert to a number.
    QVariant dose {}; // a number or a typed text
};

struct SetLinePromo
{
    QString productId {};
    double discount = 0;
    QString promotionId {};
    QStringList promotionIds {};
    QString promoName {};
    double promoFreeUnits = 0;
};

struct SetManualDiscount
{
    QString productId {}; // empty: every line
    double fraction = 0;
    QString authorizedByUserId {};
    QString authorizedByName {};
    QString reason {};
    QString at {};
};

struct ClearManualDiscount
{
    QString productId {};
};

struct Remove
{
    QString productId {};
};

// The optional lets the same action say that the sale has no customer.
struct SetCustomer
{
    std::optional<PosCustomer> customer {};
};

struct CacheCustomers
{
    QList<PosCustomer> customers {};
};

struct RegisterCustomer
{
    PosCustomer customer {};
};

struct AddPayment
{
    payments::PaymentLine payment {};
};

struct RemovePayment
{
    qint64 id = 0;
};

// No fields: the type alone is the whole message, as with the other empty structs here.
struct ClearPayments
{
};

struct Suspend
{
    QString id {};
    QString ref {};
    std::optional<QJsonObject> context {};
    // Stays 0 unless the sender sets it; an age worked out from 0 would be enormous.
    qint64 createdAt = 0;
};

struct Recover
{
    QString id {};
    // With no ticket given, the id is all there is to find the parked sale by.
    std::optional<ParkedSale> ticket {};
    // What the recovered sale brings back of its own (a sale of this till, not one from the tray).
    std::optional<SaleIdentity> identity {};
    std::optional<ChangeOutAttempt> changeOutAttempt {};
};

struct AplicarPrecios
{
    QList<PosLine> lines {};
};

struct AddSuspended
{
    ParkedSale ticket {};
};

struct DiscardSuspended
{
    QString id {};
};

struct HydrateSuspended
{
    QList<ParkedSale> tickets {};
};

struct BeginReturn
{
    LocalInvoice invoice {};
};

struct CancelReturn
{
};

struct ClearSale
{
};

struct FinalizeSale
{
    QString invoiceId {};
};

struct FinalizeReturn
{
};

struct Reset
{
};

struct SetSaleIdentity
{
    std::optional<SaleIdentity> identity {};
};

// The attempt and its result travel together, and either can be none, so an attempt can be
// recorded before it has a result.
struct SetChangeOut
{
    std::optional<ChangeOutAttempt> attempt {};
    std::optional<QJsonObject> result {};
};

struct SetChangeChoice
{
    ChangeChoice choice {};
};

} // namespace talmir::pos::act

namespace talmir::pos {

using PosAction = std::variant<act::CacheProducts, act::Add, act::AuthorizeStockOverride, act::Increment,
    act::Decrement, act::SetQty, act::ScanUnit, act::OverrideQty, act::SetTarget, act::SetDailyDose, act::SetLinePromo,
    act::SetManualDiscount, act::ClearManualDiscount, act::Remove, act::SetCustomer, act::CacheCustomers,
    act::RegisterCustomer, act::AddPayment, act::RemovePayment, act::ClearPayments, act::Suspend, act::Recover,
    act::AplicarPrecios, act::AddSuspended, act::DiscardSuspended, act::HydrateSuspended, act::BeginReturn,
    act::CancelReturn, act::ClearSale, act::FinalizeSale, act::FinalizeReturn, act::Reset, act::SetSaleIdentity,
    act::SetChangeOut, act::SetChangeChoice>;

} // namespace talmir::pos
