#pragma once

// The one object through which the sales screen reads and changes the sale in progress: it holds the
// state, applies actions through the reducer, stores the state between runs, mirrors the parked sales
// into the local table, and keeps the sale's totals. Widgets read it and call its operations; it says
// what changed with one signal.

#include "pos/pos_persistence.h"
#include "pos/pos_reducer.h"
#include "pos/reference_queries.h"
#include "pos/sale_totals.h"

#include <QFlags>
#include <QObject>
#include <QTimer>

#include <functional>

namespace talmir {
class Clock;
class LocalStorage;
class QueryCache;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::pos {

inline constexpr int kMaxMultiplier = 500;

inline const QString kParkedSaveFailedText
    = QStringLiteral("No se pudo guardar la lista de ventas parqueadas en este equipo. Anote lo que tenga parqueado "
                     "antes de cerrar el POS.");

enum class PosChange {
    Lines = 0x1,
    Customer = 0x2,
    Payments = 0x4,
    Suspended = 0x8,
    ReturnMode = 0x10,
    StockOverrides = 0x20,
    Catalog = 0x40,
    Customers = 0x80,
    Invoices = 0x100,
    Identity = 0x200, // the sale's identity or its change attempt
    Totals = 0x400,
    Multiplier = 0x800,
    SuspendedReady = 0x1000,
    Change = 0x2000, // how the change is handed over
};
Q_DECLARE_FLAGS(PosChanges, PosChange)

// What the store is handed; everything outlives it.
struct PosStoreContext
{
    const Clock& clock;
    LocalStorage* storage = nullptr; // none: nothing is stored
    db::Database* db = nullptr; // none: parked sales live only in memory
    QueryCache* cache = nullptr;
    std::function<double()> random {}; // [0, 1); the process's own when empty
    std::function<QString()> newUuid {}; // a fresh version-4 UUID; the process's own when empty
    std::function<void(const QString&)> notifyError {}; // an error notice for the cashier
    std::function<void()> uploadSnapshots {}; // the till's upload of journals and parked-sale snapshots
    std::function<void(const QString&)> notifyWarning {}; // a warning that stays a while; none: an error notice
};

struct PosStoreOptions
{
    QString branchId {};
    QString terminalId {};
    QString cashierName {};
    bool percibeIgtf = false; // the branch withholds IGTF
};

// An add that counted, or why it did not.
struct AddOutcome
{
    bool ok = false;
    QString reason {}; // "no-product", "agotado" or "sin-cupo" when refused
    QString productName {};
    double requested = 0;
    double added = 0;
    double finalQty = 0;
    bool capped = false;
    double stock = 0;
    double current = 0; // units already in the cart (refusals)
};

struct AddRequest
{
    QString prescriptionItemId {};
    std::optional<double> authorizedQty {}; // units the prescription authorises
    double quantity = 0; // 0: the multiplier
    QString authorizingUserId {};
    bool scanned = false;
    bool targetLocked = false;
};

struct QuantityOutcome
{
    double desired = 0;
    double applied = 0;
    double cap = 0;
    bool capped = false;
};

// The fields of a payment beyond its method and amount.
struct PaymentExtra
{
    QString cardType {};
    QString posTerminalCode {};
    QString referenceNumber {};
    QString terminalChargeId {};
    std::optional<double> terminalChargeBs {};
    std::optional<double> enteredBs {};
    QList<payments::PaymentBill> bills {};
    QString paymentValidationId {};
    QString batchNumber {};
    QString cardLast4 {};
    std::optional<double> granoUsd {};
};

struct Authorization
{
    QString productId; // empty: every line (a manual discount)
    QString authorizedByUserId {};
    QString authorizedByName {};
    QString reason {};
};

class PosStore : public QObject
{
    Q_OBJECT

public:
    explicit PosStore(PosStoreContext context, PosStoreOptions options = {}, QObject* parent = nullptr);
    ~PosStore() override;

    const PosState& state() const { return m_state; }
    const SaleTotals& totals() const { return m_totals; }
    bool isPayable() const;
    QList<PosLine> unscannedLines() const;
    int multiplier() const { return m_multiplier; }
    bool suspendedReady() const { return m_suspendedReady; }
    const PosStoreOptions& options() const { return m_options; }

    // What the totals depend on besides the state.
    void setOptions(const PosStoreOptions& options);
    void setRate(std::optional<double> rate);
    std::optional<double> rate() const { return m_rate; }
    void setPaymentMethods(const QList<PaymentMethodConfig>& methods);
    void setIgtfRate(double cachedIgtfRate);
    const QList<PaymentMethodConfig>& paymentMethods() const { return m_methods; }

    // Applies one action; false when nothing changed.
    bool dispatch(const PosAction& action);

    double lineLimit(const QString& productId) const;
    bool hasStockOverride(const QString& productId) const;
    QString peekNextInvoiceId() const;

    void setMultiplier(double n);
    void clearMultiplier();

    AddOutcome tryAddProduct(const CatalogItem& item, const AddRequest& request = {});
    AddOutcome tryAdd(const QString& productId);
    QuantityOutcome increment(const QString& productId);
    QuantityOutcome setQty(const QString& productId, double quantity);
    void decrement(const QString& productId);
    void remove(const QString& productId);
    void scanUnit(const QString& productId, double cap);
    void overrideQty(const QString& productId, double quantity, double cap, const Authorization& authorization);
    void authorizeStockOverride(const QString& productId, const Authorization& authorization);
    void setTarget(const QString& productId, double target);
    void setDailyDose(const QString& productId, const QVariant& dose);
    void setLinePromo(const act::SetLinePromo& promo);
    void setManualDiscount(double fraction, const Authorization& authorization);
    void clearManualDiscount(const QString& productId);
    void aplicarPrecios(const QList<PosLine>& lines);
    void cacheProducts(const QList<CatalogItem>& items);

    void assignCustomerByDoc(const QString& doc);
    void attachCustomer(const PosCustomer& customer);
    void registerCustomer(const QString& doc, const QString& name, const QString& phone);
    void removeCustomer();
    void cacheCustomers(const QList<PosCustomer>& customers);

    // False for an amount that is not finite or not above 0.
    bool addPayment(const QString& method, double amountUsd, const QString& details, const PaymentExtra& extra = {});
    void removePayment(qint64 id);
    void clearPayments();

    void suspend(const QString& reference, const std::optional<QJsonObject>& context = std::nullopt);
    // A sale of this till gets back its identity and unanswered change; one from the branch tray does not.
    void recover(const QString& id, const std::optional<ParkedSale>& sale = std::nullopt, bool fromTray = false);
    void addSuspended(const ParkedSale& sale);
    void discardSuspended(const QString& id);

    bool beginReturn(const QString& invoiceId);
    void beginReturnWithInvoice(const LocalInvoice& invoice);
    void cancelReturn();
    void finalizeReturn();

    // The new local sale id.
    QString finalizeSale();
    void clearSale();
    void resetData();

    // The sale's identity: the held one, else a new UUID with the number drawn now (none when the
    // draw gives none). Stored at once, before the caller acts on it.
    std::optional<SaleIdentity> ensureSaleIdentity(const std::function<std::optional<QString>()>& drawNumber);
    void setChangeOut(const std::optional<ChangeOutAttempt>& attempt, const std::optional<QJsonObject>& result);
    void setChangeChoice(const ChangeChoice& choice);

    // Writes the stored state now (it is otherwise written once the current event is handled).
    void flush();

signals:
    void changed(talmir::pos::PosChanges what);
    // A change of customer dropped the lines tied to the former customer's prescriptions.
    void prescriptionLinesDropped();

private:
    PosChanges diff(const PosState& before) const;
    // The configured payment methods a restored sale may name.
    RestoreRules restoreRules() const;
    void afterChange(PosChanges what, bool saveParked);
    void recomputeTotals();
    void loadParked();
    void saveParked();
    void resetMultiplier();
    QString nowIso() const;
    qint64 nextPaymentId();
    QString newUuid() const;

    PosStoreContext m_context;
    PosStoreOptions m_options;
    PosState m_state;
    SaleTotals m_totals;
    std::optional<double> m_rate;
    QList<PaymentMethodConfig> m_methods;
    double m_igtfRate = payments::IGTF_POR_DEFECTO;
    int m_multiplier = 1;
    bool m_suspendedReady = false;
    qint64 m_lastPaymentId = 0;
    QTimer m_saveTimer;
};

} // namespace talmir::pos

Q_DECLARE_OPERATORS_FOR_FLAGS(talmir::pos::PosChanges)
