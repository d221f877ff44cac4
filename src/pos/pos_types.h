#pragma once

// The records of the sale in progress: catalogue items as the sales screen holds them, cart lines,
// the customer, parked sales and the whole screen state. Money in USD, fractions 0..1. A text left
// empty is a field the record does not have.

#include "payments/payment_line.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::pos {

// The largest integer a double holds exactly: the cap of a product sold beyond its stock.
inline constexpr double kMaxSafeInteger = 9007199254740991.0;

struct CatalogItem
{
    QString id {};
    QStringList codigos {}; // every code: barcodes, then ean, then internal code
    QString sku {};
    QString name {};
    QString shortName {}; // null when none
    QString presentation {};
    QString lab {};
    double price = 0;
    bool hasPrice = false;
    double vatRate = 0;
    int decimales = 0; // 3 for products sold by weight or volume
    bool hasBarcode = false; // units count only when scanned
    bool esServicio = false;
    double stock = 0;
    QString categoryId {};
    bool requiresRx = false;
    bool isControlled = false;
    bool isAntibiotic = false;
    bool isChronicUse = false;
    QString activo {};
    QString atc {};
    QStringList tags {};
    QString accionTerapeutica {};
    std::optional<double> dailyDose {};
    QStringList ubicaciones {};
    QString ubicacionHabitual {};
    QString emoji = QStringLiteral("📦");
    QString color = QStringLiteral("#94a3b8");
    std::optional<double> discount {}; // only on a picked product or a preview
    QString promoName {};

    friend bool operator==(const CatalogItem&, const CatalogItem&) = default;
};

struct PosLine
{
    QString productId {};
    QString sku {};
    QString name {};
    QString shortName {};
    QString presentation {};
    double unitPrice = 0;
    double vatRate = 0;
    double quantity = 0;
    int decimales = 0;
    double promoDiscount = 0;
    double discount = 0; // the largest of the manual, promotion and customer discounts
    std::optional<double> manualDiscount {};
    QString discountAuthorizedByUserId {};
    QString discountAuthorizedByName {};
    QString discountAuthorizedAt {};
    QString discountReason {};
    QString promotionId {};
    QStringList promotionIds {};
    QString promoName {};
    double promoFreeUnits = 0;
    bool scanRequired = false;
    std::optional<double> targetQuantity {};
    bool targetLocked = false;
    bool requiresRx = false;
    bool isControlled = false;
    QString prescriptionItemId {};
    std::optional<double> prescriptionAuthorizedQty {};
    QString authorizedByUserId {};
    QString authorizedAt {};
    QString quantityAuthorizedByUserId {};
    QString quantityAuthorizedAt {};
    QString quantityReason {};
    bool isChronicUse = false;
    std::optional<double> dailyDose {};
    std::optional<double> originalQuantity {}; // return mode: units bought

    friend bool operator==(const PosLine&, const PosLine&) = default;
};

struct PosCustomer
{
    QString doc {}; // the key of the customer cache
    QString name {};
    QString type {}; // "Frecuente", "Nuevo", ...
    QString phone {};
    QString id {}; // the customer record's UUID; empty for a document typed but not registered
    std::optional<double> defaultDiscountPercent {};
    std::optional<double> creditLimitUsd {};
    std::optional<double> outstandingBalanceUsd {};
    std::optional<double> creditDays {};

    friend bool operator==(const PosCustomer&, const PosCustomer&) = default;
};

struct ParkedSale
{
    QString id {};
    QString docRef {};
    std::optional<PosCustomer> customer {};
    QList<PosLine> lines {};
    QList<payments::PaymentLine> payments {};
    std::optional<QJsonObject> context {}; // the sales screen's own record
    qint64 createdAt = 0; // ms since the epoch

    friend bool operator==(const ParkedSale&, const ParkedSale&) = default;
};

struct ReturnMode
{
    bool active = false;
    QString invoiceId {}; // null when none

    friend bool operator==(const ReturnMode&, const ReturnMode&) = default;
};

struct StockOverride
{
    QString authorizedByUserId {};
    QString reason {};
    QString at {};

    friend bool operator==(const StockOverride&, const StockOverride&) = default;
};

struct InvoiceCustomer
{
    QString doc {};
    QString name {};

    friend bool operator==(const InvoiceCustomer&, const InvoiceCustomer&) = default;
};

// A sale finalised in this process, kept for a return of it.
struct LocalInvoice
{
    QString id {};
    InvoiceCustomer customer {};
    QList<PosLine> lines {};

    friend bool operator==(const LocalInvoice&, const LocalInvoice&) = default;
};

// The sale's idempotency key and provisional number, fixed once per sale.
struct SaleIdentity
{
    QString clientUuid {};
    QString provisionalNumber {};

    friend bool operator==(const SaleIdentity&, const SaleIdentity&) = default;
};

// A change sent by mobile payment: the same UUID is sent again while the amount stays.
struct ChangeOutAttempt
{
    QString clientUuid {};
    double montoBs = 0;

    friend bool operator==(const ChangeOutAttempt&, const ChangeOutAttempt&) = default;
};

// How the cashier hands the change of this sale over: the dollar bills by face (and which drawer bills,
// when picked by serial), the way the rest goes and its bank reference. It belongs to the sale and goes
// with it.
struct ChangeChoice
{
    QMap<int, int> usdBills {}; // denomination -> bills
    QStringList pickedBillIds {}; // drawer bills the cashier identified
    QString restMethod {}; // empty: Bs cash
    QString restReference {};

    bool isEmpty() const
    {
        return usdBills.isEmpty() && pickedBillIds.isEmpty() && restMethod.isEmpty() && restReference.isEmpty();
    }
    friend bool operator==(const ChangeChoice&, const ChangeChoice&) = default;
};

struct PosState
{
    QList<PosLine> lines {}; // newest first
    std::optional<PosCustomer> customer {};
    QList<payments::PaymentLine> payments {};
    QList<ParkedSale> suspendedTickets {}; // newest first
    ReturnMode returnMode {};
    QMap<QString, StockOverride> stockOverrides {};
    QList<CatalogItem> catalog {};
    QMap<QString, PosCustomer> customerDb {};
    QMap<QString, LocalInvoice> invoicesDb {};
    qint64 invoiceCounter = 200;

    // Kept with the cart so that a restart neither prints a second document for the sale nor sends
    // its change twice.
    std::optional<SaleIdentity> saleIdentity {};
    std::optional<ChangeOutAttempt> changeOutAttempt {};
    std::optional<QJsonObject> changeOutResult {}; // the provider's answer once the change went out
    ChangeChoice changeChoice {};

    friend bool operator==(const PosState&, const PosState&) = default;
};

} // namespace talmir::pos
