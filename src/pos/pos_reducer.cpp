/*
 * Applies one action at a time to the sale: reduce hands the PosState to a Reducer, whose overload
 * for that action changes it in place, and then answers whether anything differs. An action that
 * meets a missing product or line, or the wrong mode, returns without effect and without an error.
 * In return mode the lines come from an invoice, and the quantity actions leave them in place at 0
 * instead of removing them. A line stores its resulting discount, so a change to its manual,
 * promotional or customer part has to recompute it. The finalizing actions read the lines first
 * and forget the sale last.
 */
#include "pos/pos_reducer.h"

#include "core/money.h"
#include "pos/catalog_item.h"
#include "pos/pos_json.h"

#include <QSet>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

qsizetype lineIndex(const QList<PosLine>& lines, const QString& productId)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).productId == productId)
            return i;
    }
    return -1;
}

qsizetype catalogIndex(const QList<CatalogItem>& catalog, const QString& productId)
{
    for (qsizetype i = 0; i < catalog.size(); ++i) {
        if (catalog.at(i).id == productId)
            return i;
    }
    return -1;
}

// std::clamp passes a NaN through, since comparisons with it are false, so numbers from an action
// are made finite first. Infinity becomes 0, not the upper limit.
double finiteOr0(double value)
{
    return std::isfinite(value) ? value : 0;
}

// A second authorisation of a line's quantity keeps the first reason too.
void stampQuantityAuthorization(PosLine& line, const QString& userId, const QString& reason, const QString& at)
{
    // User and time are those of the latest authorisation; only the reasons accumulate. "rotura"
    // followed by "conteo" gives "rotura · conteo", while "rotura" given twice stays as one.
    line.quantityAuthorizedByUserId = userId;
    line.quantityAuthorizedAt = at;
    if (!line.quantityReason.isEmpty() && line.quantityReason != reason)
        line.quantityReason = line.quantityReason + u" · "_s + reason;
    else
        line.quantityReason = reason;
}

// Empties the working fields but leaves the sale identity, change attempt and change result alone.
// CancelReturn stops here; forgetSale goes on to reset those three.
void clearSaleFields(PosState& state)
{
    state.lines.clear();
    state.payments.clear();
    state.customer.reset();
    state.stockOverrides.clear();
    state.returnMode = ReturnMode {};
    state.changeChoice = ChangeChoice {};
}

// The sale is over (registered, cleared): its identity and change attempt go with it.
void forgetSale(PosState& state)
{
    clearSaleFields(state);
    state.saleIdentity.reset();
    state.changeOutAttempt.reset();
    state.changeOutResult.reset();
}

bool samePaymentKind(const payments::PaymentLine& a, const payments::PaymentLine& b)
{
    if (!a.paymentValidationId.isEmpty() || !b.paymentValidationId.isEmpty())
        return false;
    if (!a.terminalChargeId.isEmpty() || !b.terminalChargeId.isEmpty())
        return false;
    return a.method == b.method && a.cardType == b.cardType && a.referenceNumber == b.referenceNumber
        && a.batchNumber == b.batchNumber && a.enteredBs.has_value() == b.enteredBs.has_value()
        && a.terminalChargeBs.has_value() == b.terminalChargeBs.has_value();
}

// Absent on both sides stays absent instead of becoming 0. A 0 would also cost the payment its
// place after a restart, because validateRestoredSale accepts these figures only when positive.
std::optional<double> sumCents(const std::optional<double>& a, const std::optional<double>& b)
{
    if (!a && !b)
        return std::nullopt;
    return roundCents(a.value_or(0) + b.value_or(0));
}

// Holds one overload per action for std::visit, which will not compile if an action type has none.
// It works on the caller's state through a reference, so each change is visible at once to the
// steps after it.
struct Reducer
{
    PosState& s;

    bool inReturn() const { return s.returnMode.active; }

    // An override lifts the stock limit but not the prescription: with stock 10 and 4 units
    // authorised, the cap is 4 with or without one.
    double capFor(const CatalogItem& product, const std::optional<double>& authorized) const
    {
        double cap = s.stockOverrides.contains(product.id) ? kMaxSafeInteger : product.stock;
        if (authorized)
            cap = std::min(cap, *authorized);
        return cap;
    }

    // A known product is replaced where it stands, a new one goes to the end. Lines already in the
    // cart hold their own copy of price and VAT, so they do not follow.
    void operator()(const act::CacheProducts& a)
    {
        for (const CatalogItem& product : a.products) {
            const qsizetype at = catalogIndex(s.catalog, product.id);
            if (at >= 0)
                s.catalog[at] = product;
            else
                s.catalog.append(product);
        }
    }

    // Adds units to the product's line or starts one. Where scanning is required only a scan
    // counts as a unit: asking for 3 by hand leaves the quantity as it is and, unless the target
    // is locked, raises that by 3. The product must be in the cached catalogue, and nothing is
    // added during a return.
    void operator()(const act::Add& a)
    {
        if (inReturn())
            return;
        const qsizetype productAt = catalogIndex(s.catalog, a.productId);
        if (productAt < 0)
            return;
        const CatalogItem& product = s.catalog.at(productAt);
        const qsizetype at = lineIndex(s.lines, a.productId);
        const PosLine* existing = at >= 0 ? &s.lines.at(at) : nullptr;

        const bool scanRequired = existing ? existing->scanRequired : product.hasBarcode;
        const double units = scanRequired ? (a.scanned ? 1 : 0) : a.quantityToAdd;
        const auto authorized = a.prescriptionAuthorizedQty
            ? a.prescriptionAuthorizedQty
            : (existing ? existing->prescriptionAuthorizedQty : std::nullopt);
        const double current = existing ? existing->quantity : 0;
        const double quantity = clampQuantity(current + units, capFor(product, authorized));
        if (quantity == 0 && !scanRequired)
            return;
        // When the cap leaves the quantity as it was, the add ends here. An unscanned add to a
        // scan line continues, because it can still move the target.
        if (existing && quantity == current && (!scanRequired || a.scanned))
            return;

        if (existing) {
            PosLine line = *existing;
            line.quantity = quantity;
            if (scanRequired && !line.targetLocked) {
                // Only a hand add of more than one raises the target: target 2 with 3 more asked
                // gives 5, while a scan or a single unit leaves it at 2.
                const double extra = (!a.scanned && a.quantityToAdd > 1) ? a.quantityToAdd : 0;
                const double sum = line.targetQuantity.value_or(0) + extra;
                if (sum > 0)
                    line.targetQuantity = sum;
            }
            if (!a.prescriptionItemId.isEmpty())
                line.prescriptionItemId = a.prescriptionItemId;
            if (a.prescriptionAuthorizedQty)
                line.prescriptionAuthorizedQty = a.prescriptionAuthorizedQty;
            if (!a.authorizedByUserId.isEmpty()) {
                line.authorizedByUserId = a.authorizedByUserId;
                line.authorizedAt = a.at;
            }
            s.lines[at] = line;
            return;
        }

        PosLine line;
        line.productId = product.id;
        line.sku = product.sku;
        line.name = product.name;
        line.shortName = product.shortName;
        line.presentation = product.presentation;
        line.unitPrice = product.price;
        line.vatRate = product.vatRate;
        line.quantity = quantity;
        line.decimales = product.decimales;
        line.promoDiscount = product.discount.value_or(0);
        // effectiveDiscount reads promoDiscount, so that has to be set first; the line has no
        // manual discount yet.
        line.discount = effectiveDiscount(line, customerDiscountFraction(s.customer));
        line.scanRequired = scanRequired;
        if (scanRequired && (a.quantityToAdd > 1 || a.targetLocked)) {
            line.targetQuantity = a.quantityToAdd;
            line.targetLocked = a.targetLocked;
        }
        line.requiresRx = product.requiresRx;
        line.isControlled = product.isControlled;
        line.prescriptionItemId = a.prescriptionItemId;
        line.prescriptionAuthorizedQty = a.prescriptionAuthorizedQty;
        if (!a.authorizedByUserId.isEmpty()) {
            line.authorizedByUserId = a.authorizedByUserId;
            line.authorizedAt = a.at;
        }
        // An override may be granted before the product is in the cart. AuthorizeStockOverride can
        // stamp only the lines present at that moment, so a later line takes its stamp here.
        const auto override = s.stockOverrides.constFind(product.id);
        if (override != s.stockOverrides.cend()) {
            line.quantityAuthorizedByUserId = override->authorizedByUserId;
            line.quantityAuthorizedAt = override->at;
            line.quantityReason = override->reason;
        }
        if (product.isChronicUse) {
            line.isChronicUse = true;
            line.dailyDose = dailyDoseOfItem(product);
        }
        s.lines.prepend(line);
    }

    void operator()(const act::AuthorizeStockOverride& a)
    {
        s.stockOverrides.insert(a.productId, StockOverride { a.authorizedByUserId, a.reason, a.at });
        for (PosLine& line : s.lines) {
            if (line.productId == a.productId)
                stampQuantityAuthorization(line, a.authorizedByUserId, a.reason, a.at);
        }
    }

    // The line a quantity action may touch: outside a return, scan-locked lines move only by scans.
    qsizetype editableLine(const QString& productId) const
    {
        const qsizetype at = lineIndex(s.lines, productId);
        if (at < 0 || (s.lines.at(at).scanRequired && !inReturn()))
            return -1;
        return at;
    }

    void setQuantity(qsizetype at, double quantity)
    {
        if (s.lines.at(at).quantity != quantity)
            s.lines[at].quantity = quantity;
    }

    void operator()(const act::Increment& a)
    {
        const qsizetype at = editableLine(a.productId);
        if (at >= 0)
            setQuantity(at, clampQuantity(s.lines.at(at).quantity + 1, a.cap));
    }

    // In a sale a line at 1 or less is removed, and 2.5 becomes 1.5. In a return the line stays at
    // 0, because it is still part of the invoice being returned.
    void operator()(const act::Decrement& a)
    {
        const qsizetype at = editableLine(a.productId);
        if (at < 0)
            return;
        const PosLine& line = s.lines.at(at);
        if (inReturn()) {
            setQuantity(at, clampQuantity(line.quantity - 1, line.originalQuantity.value_or(kMaxSafeInteger)));
            return;
        }
        if (line.quantity - 1 <= 0)
            s.lines.removeAt(at);
        else
            setQuantity(at, line.quantity - 1);
    }

    void operator()(const act::SetQty& a)
    {
        const qsizetype at = editableLine(a.productId);
        if (at < 0)
            return;
        const double quantity = finiteOr0(a.quantity);
        // A return line set to 0 stays, at 0: the cashier may still choose to return some of it.
        if (inReturn()) {
            setQuantity(at, clampQuantity(quantity, a.cap));
            return;
        }
        if (quantity <= 0)
            s.lines.removeAt(at);
        else
            setQuantity(at, clampQuantity(quantity, a.cap));
    }

    // Goes by lineIndex rather than editableLine, since scans are how scan-locked lines move. A
    // product without a line is ignored; Add has to create the line first.
    void operator()(const act::ScanUnit& a)
    {
        const qsizetype at = lineIndex(s.lines, a.productId);
        if (at >= 0)
            setQuantity(at, clampQuantity(s.lines.at(at).quantity + 1, a.cap));
    }

    // Also reaches scan-locked lines, which SetQty refuses in a sale, and leaves the line in place
    // at 0. The authorisation is stamped even when the quantity stays the same.
    void operator()(const act::OverrideQty& a)
    {
        const qsizetype at = lineIndex(s.lines, a.productId);
        if (at < 0)
            return;
        PosLine line = s.lines.at(at);
        line.quantity = clampQuantity(std::max(0.0, finiteOr0(a.quantity)), a.cap);
        stampQuantityAuthorization(line, a.authorizedByUserId, a.reason, a.at);
        s.lines[at] = line;
    }

    void operator()(const act::SetTarget& a)
    {
        const qsizetype at = lineIndex(s.lines, a.productId);
        if (at < 0 || s.lines.at(at).targetLocked)
            return;
        const std::optional<double> target
            = std::isfinite(a.target) && a.target > 0 ? std::optional<double>(std::floor(a.target)) : std::nullopt;
        if (s.lines.at(at).targetQuantity != target)
            s.lines[at].targetQuantity = target;
    }

    void operator()(const act::SetDailyDose& a)
    {
        const qsizetype at = lineIndex(s.lines, a.productId);
        if (at < 0)
            return;
        const auto dose = parseDailyDose(a.dose);
        if (s.lines.at(at).dailyDose != dose)
            s.lines[at].dailyDose = dose;
    }

    // Replaces the promotion as a whole, so a discount of 0 with empty ids and name takes it off.
    // The order matters: discount is computed from the promoDiscount just stored.
    void operator()(const act::SetLinePromo& a)
    {
        const qsizetype at = lineIndex(s.lines, a.productId);
        if (at < 0)
            return;
        PosLine line = s.lines.at(at);
        line.promoDiscount = a.discount;
        line.discount = effectiveDiscount(line, customerDiscountFraction(s.customer));
        line.promotionId = a.promotionId;
        line.promotionIds = a.promotionIds;
        line.promoName = a.promoName;
        line.promoFreeUnits = finiteOr0(a.promoFreeUnits);
        if (!(line == s.lines.at(at)))
            s.lines[at] = line;
    }

    // An empty product id means every line. The fraction is held to 0..1, and a manual 5 % on a
    // line with a 10 % promotion still leaves 10 %, since effectiveDiscount takes the largest.
    void operator()(const act::SetManualDiscount& a)
    {
        const double fraction = std::clamp(finiteOr0(a.fraction), 0.0, 1.0);
        const double customerFraction = customerDiscountFraction(s.customer);
        for (qsizetype i = 0; i < s.lines.size(); ++i) {
            if (!a.productId.isEmpty() && s.lines.at(i).productId != a.productId)
                continue;
            PosLine line = s.lines.at(i);
            line.manualDiscount = fraction;
            line.discountAuthorizedByUserId = a.authorizedByUserId;
            line.discountAuthorizedByName = a.authorizedByName;
            line.discountAuthorizedAt = a.authorizedByUserId.isEmpty() ? QString() : a.at;
            line.discountReason = a.reason;
            line.discount = effectiveDiscount(line, customerFraction);
            if (!(line == s.lines.at(i)))
                s.lines[i] = line;
        }
    }

    // With the manual part gone the line falls back to the larger of promotion and customer:
    // manual 0.20, promotion 0.10 and customer 0.05 end at 0.10.
    void operator()(const act::ClearManualDiscount& a)
    {
        const qsizetype at = lineIndex(s.lines, a.productId);
        if (at < 0)
            return;
        PosLine line = s.lines.at(at);
        line.manualDiscount.reset();
        line.discountAuthorizedByUserId.clear();
        line.discountAuthorizedByName.clear();
        line.discountAuthorizedAt.clear();
        line.discountReason.clear();
        line.discount = effectiveDiscount(line, customerDiscountFraction(s.customer));
        if (!(line == s.lines.at(at)))
            s.lines[at] = line;
    }

    void operator()(const act::Remove& a)
    {
        if (inReturn())
            return;
        const qsizetype at = lineIndex(s.lines, a.productId);
        if (at >= 0)
            s.lines.removeAt(at);
    }

    // Customers are told apart by document alone. Setting the same one again refreshes the
    // discounts and keeps prescription lines; going to or from no customer counts as a change and
    // drops them. Those lines go first, so the discount runs only over what stays.
    void setCustomer(const std::optional<PosCustomer>& customer)
    {
        const std::optional<QString> before = s.customer ? std::optional(s.customer->doc) : std::nullopt;
        const std::optional<QString> after = customer ? std::optional(customer->doc) : std::nullopt;
        // A prescription belongs to its patient.
        if (before != after) {
            s.lines.removeIf([](const PosLine& line) { return !line.prescriptionItemId.isEmpty(); });
        }
        applyCustomerDiscount(s.lines, customer);
        s.customer = customer;
    }

    void operator()(const act::SetCustomer& a) { setCustomer(a.customer); }

    void operator()(const act::CacheCustomers& a)
    {
        for (const PosCustomer& customer : a.customers)
            s.customerDb.insert(customer.doc, customer);
    }

    void operator()(const act::RegisterCustomer& a)
    {
        setCustomer(a.customer);
        s.customerDb.insert(a.customer.doc, a.customer);
    }

    // Joins a payment of the same kind to the earlier line: 5 and 3.50 become one of 8.50 with
    // both lists of bills. The earlier id remains, so RemovePayment with that id takes out the
    // joined amount.
    void operator()(const act::AddPayment& a)
    {
        for (payments::PaymentLine& earlier : s.payments) {
            if (!samePaymentKind(earlier, a.payment))
                continue;
            earlier.amountUSD = round4(earlier.amountUSD + a.payment.amountUSD);
            earlier.enteredBs = sumCents(earlier.enteredBs, a.payment.enteredBs);
            earlier.terminalChargeBs = sumCents(earlier.terminalChargeBs, a.payment.terminalChargeBs);
            earlier.bills += a.payment.bills;
            return;
        }
        s.payments.append(a.payment);
    }

    void operator()(const act::RemovePayment& a)
    {
        s.payments.removeIf([&a](const payments::PaymentLine& payment) { return payment.id == a.id; });
    }

    void operator()(const act::ClearPayments&) { s.payments.clear(); }

    // Moves the sale into a parked ticket and clears the cart for the next one; an empty cart is
    // not parked. The copies must be taken before the fields are cleared, and the newest ticket
    // goes first.
    void operator()(const act::Suspend& a)
    {
        if (s.lines.isEmpty())
            return;
        ParkedSale sale;
        sale.id = a.id;
        sale.docRef = a.ref;
        sale.customer = s.customer;
        sale.lines = s.lines;
        sale.payments = s.payments;
        sale.context = a.context;
        // The sale keeps its identity (and an unanswered change) to get them back when recovered here.
        if (s.saleIdentity || s.changeOutAttempt) {
            // The action's context wins: a key it already holds is not overwritten.
            QJsonObject context = a.context.value_or(QJsonObject {});
            if (s.saleIdentity && !context.contains(u"identidad"_s))
                context.insert(u"identidad"_s, toJson(*s.saleIdentity));
            if (s.changeOutAttempt && !context.contains(u"intentoDeVuelto"_s))
                context.insert(u"intentoDeVuelto"_s, toJson(*s.changeOutAttempt));
            sale.context = context;
        }
        sale.createdAt = a.createdAt;
        s.suspendedTickets.prepend(sale);
        s.lines.clear();
        s.payments.clear();
        s.customer.reset();
        s.stockOverrides.clear();
        s.saleIdentity.reset();
        s.changeOutAttempt.reset();
        s.changeChoice = ChangeChoice {};
    }

    // A ticket in the action is used as it is; otherwise the id is looked up among the parked
    // ones, and an unknown id changes nothing. Lines, payments and customer are replaced, not
    // merged. The identity and change attempt come from the action and are not read here from the
    // context where Suspend put them.
    void operator()(const act::Recover& a)
    {
        std::optional<ParkedSale> sale = a.ticket;
        if (!sale) {
            for (const ParkedSale& parked : std::as_const(s.suspendedTickets)) {
                if (parked.id == a.id)
                    sale = parked;
            }
        }
        if (!sale)
            return;
        s.lines = sale->lines;
        s.payments = sale->payments;
        s.customer = sale->customer;
        s.saleIdentity = a.identity;
        s.changeOutAttempt = a.changeOutAttempt;
        s.changeChoice = ChangeChoice {};
        s.suspendedTickets.removeIf([&a](const ParkedSale& parked) { return parked.id == a.id; });
    }

    // Takes prices, VAT and discounts from the given lines by product; quantity, promotion and
    // prescription stay the cart's own. The discount is copied as priced, not recomputed, and a
    // product missing from the list keeps its figures.
    void operator()(const act::AplicarPrecios& a)
    {
        for (qsizetype i = 0; i < s.lines.size(); ++i) {
            const qsizetype from = lineIndex(a.lines, s.lines.at(i).productId);
            if (from < 0)
                continue;
            const PosLine& priced = a.lines.at(from);
            PosLine line = s.lines.at(i);
            line.unitPrice = priced.unitPrice;
            line.vatRate = priced.vatRate;
            line.discount = priced.discount;
            line.manualDiscount = priced.manualDiscount;
            line.discountAuthorizedByUserId = priced.discountAuthorizedByUserId;
            line.discountAuthorizedByName = priced.discountAuthorizedByName;
            line.discountAuthorizedAt = priced.discountAuthorizedAt;
            line.discountReason = priced.discountReason;
            if (!(line == s.lines.at(i)))
                s.lines[i] = line;
        }
    }

    void operator()(const act::AddSuspended& a)
    {
        for (const ParkedSale& parked : std::as_const(s.suspendedTickets)) {
            if (parked.id == a.ticket.id)
                return;
        }
        s.suspendedTickets.prepend(a.ticket);
    }

    void operator()(const act::DiscardSuspended& a)
    {
        s.suspendedTickets.removeIf([&a](const ParkedSale& parked) { return parked.id == a.id; });
    }

    void operator()(const act::HydrateSuspended& a) { s.suspendedTickets = a.tickets; }

    // Starts a return with each invoice line at 0 and what was bought as its limit: a line of 5
    // becomes quantity 0, original 5. An original quantity already recorded is kept.
    void operator()(const act::BeginReturn& a)
    {
        QList<PosLine> lines;
        lines.reserve(a.invoice.lines.size());
        for (PosLine line : a.invoice.lines) {
            line.originalQuantity = line.originalQuantity.value_or(line.quantity);
            line.quantity = 0;
            lines << line;
        }
        s.lines = lines;
        s.payments.clear();
        // The customer is set directly, not through setCustomer, which can drop prescription lines
        // and recomputes the discounts the goods were sold with.
        PosCustomer customer;
        customer.doc = a.invoice.customer.doc;
        customer.name = a.invoice.customer.name;
        const auto known = s.customerDb.constFind(customer.doc);
        customer.type = known != s.customerDb.cend() ? known->type : u"Frecuente"_s;
        if (known != s.customerDb.cend())
            customer.phone = known->phone;
        s.customer = customer;
        s.returnMode = ReturnMode { true, a.invoice.id };
        s.changeChoice = ChangeChoice {};
    }

    void operator()(const act::CancelReturn&) { clearSaleFields(s); }

    void operator()(const act::ClearSale&) { forgetSale(s); }

    // Lowers the cached stock, files the invoice for later returns and raises the counter, then
    // forgets the sale; that must come last, because the other steps read its lines and customer.
    // Stock stops at 0: 3 on hand and 5 sold under an override leave 0.
    void operator()(const act::FinalizeSale& a)
    {
        for (const PosLine& line : std::as_const(s.lines)) {
            const qsizetype at = catalogIndex(s.catalog, line.productId);
            if (at >= 0)
                s.catalog[at].stock = std::max(0.0, s.catalog.at(at).stock - line.quantity);
        }
        LocalInvoice invoice;
        invoice.id = a.invoiceId;
        invoice.customer = s.customer ? InvoiceCustomer { s.customer->doc, s.customer->name }
                                      : InvoiceCustomer { u"MOSTRADOR"_s, u"Mostrador"_s };
        for (PosLine line : std::as_const(s.lines)) {
            line.originalQuantity = line.quantity;
            invoice.lines << line;
        }
        s.invoicesDb.insert(a.invoiceId, invoice);
        bool numeric = false;
        // An id such as 000123 counts as 123, and one that is not a number as 0. The max below
        // keeps the counter from going back.
        const qint64 value = a.invoiceId.trimmed().toLongLong(&numeric);
        s.invoiceCounter = std::max(s.invoiceCounter, numeric ? value : 0);
        forgetSale(s);
    }

    // Puts the returned units back into the cached stock and takes them off the stored invoice.
    // returnMode still has to name that invoice, so forgetSale comes last.
    void operator()(const act::FinalizeReturn&)
    {
        QMap<QString, double> returned;
        for (const PosLine& line : std::as_const(s.lines)) {
            if (line.quantity > 0)
                returned[line.productId] += line.quantity;
        }
        for (auto it = returned.cbegin(); it != returned.cend(); ++it) {
            const qsizetype at = catalogIndex(s.catalog, it.key());
            if (at >= 0)
                s.catalog[at].stock += it.value();
        }
        const auto invoice = s.invoicesDb.find(s.returnMode.invoiceId);
        if (!s.returnMode.invoiceId.isNull() && invoice != s.invoicesDb.end()) {
            QList<PosLine> left;
            for (PosLine line : std::as_const(invoice->lines)) {
                // With 5 bought and 2 returned the invoice keeps 3 as both quantity and original,
                // so the next return of that line is limited to 3.
                const double units = std::max(0.0, line.quantity - returned.value(line.productId));
                if (units <= 0)
                    continue;
                line.quantity = units;
                line.originalQuantity = units;
                left << line;
            }
            if (left.isEmpty())
                s.invoicesDb.erase(invoice);
            else
                invoice->lines = left;
        }
        forgetSale(s);
    }

    void operator()(const act::Reset&) { s = PosState {}; }

    void operator()(const act::SetSaleIdentity& a) { s.saleIdentity = a.identity; }

    void operator()(const act::SetChangeChoice& a) { s.changeChoice = a.choice; }

    void operator()(const act::SetChangeOut& a)
    {
        s.changeOutAttempt = a.attempt;
        s.changeOutResult = a.result;
    }
};

} // namespace

double clampQuantity(double quantity, double cap)
{
    // Infinity gives 0 and not the cap, like NaN and negatives. Otherwise 7 against a cap of 5
    // gives 5, and a fraction such as 2.5 passes unrounded.
    if (!std::isfinite(quantity) || quantity < 0)
        return 0;
    return quantity > cap ? cap : quantity;
}

// Turns a percentage into a fraction: 15 gives 0.15, and 150 is held to 1. No customer, no
// percentage, or one that is negative or not finite gives 0.
double customerDiscountFraction(const std::optional<PosCustomer>& customer)
{
    if (!customer || !customer->defaultDiscountPercent)
        return 0;
    const double percent = *customer->defaultDiscountPercent;
    if (!std::isfinite(percent) || percent <= 0)
        return 0;
    return std::min(1.0, percent / 100);
}

double effectiveDiscount(const PosLine& line, double customerFraction)
{
    return std::max({ line.manualDiscount.value_or(0), line.promoDiscount, customerFraction });
}

bool applyCustomerDiscount(QList<PosLine>& lines, const std::optional<PosCustomer>& customer)
{
    const double fraction = customerDiscountFraction(customer);
    bool changed = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const double discount = effectiveDiscount(lines.at(i), fraction);
        if (lines.at(i).discount != discount) {
            lines[i].discount = discount;
            changed = true;
        }
    }
    return changed;
}

QString discountSource(const PosLine& line)
{
    if (!(line.discount > 0))
        return {};
    // Exact comparison works because effectiveDiscount hands back one of its inputs unchanged. On
    // a tie manual is named before promotion, and promotion before customer.
    if (line.manualDiscount && *line.manualDiscount == line.discount)
        return u"manual"_s;
    if (line.promoDiscount > 0 && line.promoDiscount == line.discount)
        return u"promo"_s;
    return u"cliente"_s;
}

const CatalogItem* findCatalogItem(const PosState& state, const QString& productId)
{
    const qsizetype at = catalogIndex(state.catalog, productId);
    return at >= 0 ? &state.catalog.at(at) : nullptr;
}

const PosLine* findLine(const PosState& state, const QString& productId)
{
    const qsizetype at = lineIndex(state.lines, productId);
    return at >= 0 ? &state.lines.at(at) : nullptr;
}

// Gives the most units the product's line may hold now. In a return that is what was bought;
// otherwise it is the stock, or no stock limit under an override, then cut to the prescription.
// Stock 10 with an override and 6 authorised gives 6; a product with neither override nor
// catalogue entry gives 0.
double lineLimit(const PosState& state, const QString& productId)
{
    const PosLine* line = findLine(state, productId);
    if (state.returnMode.active)
        return line ? line->originalQuantity.value_or(0) : 0;
    double cap = 0;
    if (state.stockOverrides.contains(productId)) {
        cap = kMaxSafeInteger;
    } else if (const CatalogItem* product = findCatalogItem(state, productId)) {
        cap = product->stock;
    }
    if (line && line->prescriptionAuthorizedQty)
        cap = std::min(cap, *line->prescriptionAuthorizedQty);
    return cap;
}

bool reduce(PosState& state, const PosAction& action)
{
    // The copy is cheap, as Qt containers share their data until one side writes. It serves as the
    // base for the comparison and as what is put back.
    const PosState before = state;
    std::visit(Reducer { state }, action);
    if (state == before) {
        // Nothing changed: keep the very containers the caller had.
        state = before;
        return false;
    }
    return true;
}

// Takes the state by value, so the caller's own stays as it was; whether anything changed is not
// reported.
PosState apply(PosState state, const PosAction& action)
{
    reduce(state, action);
    return state;
}

} // namespace talmir::pos
