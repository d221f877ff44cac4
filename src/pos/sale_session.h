#pragma once

// One sale at the till, without widgets. It owns the store (cart, payments, customer, identity, the way the
// change goes) and keeps beside it what belongs to the sale but not to the stored cart: the refund picks
// of a return, the quote and reservation the cart honours, and the change's composition worked out from
// the sale and the drawer. It holds the rules of clearing a sale and of taking a payment off it. Completing,
// clearing, parking and restoring a sale all end in the store; the session follows the store in one place,
// so whatever it keeps resets or stays the same way whichever of them ran.

#include "core/notices.h"
#include "data/banknotes_repository.h"
#include "payments/supervisor_prompt.h"
#include "pos/change_breakdown.h"
#include "pos/checkout_sale.h"
#include "pos/drawer_cash.h"
#include "pos/parked_at_till.h"
#include "pos/pos_store.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace talmir::pos {

class QuoteInCart;
class RateQuery;

struct SaleSessionContext
{
    PosStoreContext store;
    PosStoreOptions options {};
    db::Database* db = nullptr; // the drawer's bills; none: the drawer holds none
    std::function<QString()> cashSessionId {};
};

// What the change's composition depends on beyond the sale itself.
struct ChangeInputs
{
    ChangeRoundingConfig config {};
    DrawerCash drawer {};
    bool online = true;

    friend bool operator==(const ChangeInputs& a, const ChangeInputs& b)
    {
        return a.config.policy == b.config.policy && a.config.minBs == b.config.minBs && a.drawer == b.drawer
            && a.online == b.online;
    }
};

// The drawer's dollar bills, as last read: by face and one by one.
struct DrawerBills
{
    QMap<double, qint64> usdStock {};
    QList<data::DrawerBill> enGaveta {};
};

// Why the till says no; an empty text says no without a word.
struct SaleRefusal
{
    QString text {};
    std::chrono::milliseconds shownFor = defaultNoticeDuration;
};

// How a payment leaves the sale.
enum class PaymentRemoval {
    NotFound,
    Refused, // a change already went out by mobile payment
    VoidOnTerminal, // a card charge is undone on the terminal, never just dropped
    LeaveValidated, // a validated transfer stays validated and unused on the server
    Drop,
};

inline const QString kChangeAlreadyOutText = QStringLiteral("Ya salió un vuelto por SiTef: cobre la venta como está.");

class SaleSession : public QObject, public CheckoutSale
{
    Q_OBJECT

public:
    explicit SaleSession(SaleSessionContext context, QObject* parent = nullptr);
    ~SaleSession() override;

    PosStore& store() override { return *m_store; }
    const PosStore& store() const { return *m_store; }
    const PosState& state() const { return m_store->state(); }

    // The quote of the cart: made by whoever makes the product entry, which it needs.
    void setQuote(QuoteInCart* quote);
    QuoteInCart* quote() const { return m_quote; }
    std::optional<QuoteReference> quoteForSale() const override;
    std::optional<QuoteContext> quoteContext() const override;
    QString reservationId() const override;

    // The day's dollar rate: made by the screen, which shows it too.
    void setRateQuery(const RateQuery* rate);
    std::optional<SaleRate> saleRate() const override;
    QString cashSessionId() const override;

    // Return mode: the drawer bills the cashier said go back. Outside a return there are none.
    const QStringList& refundPicks() const { return m_refundPicks; }
    void pickRefundBills(const QStringList& ids);

    // The change's composition in force: none when no change is owed (a return, no rate, a cent or less).
    // The provider's part and whether the plan may go out are the screen's to add.
    const std::optional<ChangeComposer>& change() const { return m_change; }
    void setChangeInputs(const ChangeInputs& inputs);
    // The provider's part of a change by mobile payment, as its form last showed it; none: not offered.
    void setProviderChange(std::optional<ProviderChange> change, bool pidePin);
    // The composition with the provider's part, and whether it may go out now.
    CheckoutChange checkoutChange() const override;
    // The drawer's bills are read again before they are next used.
    void drawerChanged() override;
    const DrawerBills& drawerBills();

    // How the cashier hands the change over; it is stored with the sale.
    void chooseUsdBills(const QMap<int, int>& bills);
    void pickChangeBills(const QStringList& ids);
    void chooseRestMethod(const QString& method);
    void editRestReference(const QString& reference);

    // A card charge or a validated transfer: money that leaves the sale only by its own way.
    bool holdsTakenMoney() const;
    // Whether the sale may be cleared now; stuck: the server refused it after its change went out.
    std::optional<SaleRefusal> clearRefusal(bool checkoutRunning, bool stuck) const;
    payments::PinRequest clearPinRequest(bool stuck) const;
    // After the PIN: what changed meanwhile (a payment, a checkout, a change that went out) keeps the sale.
    bool stillClearable(bool checkoutRunning, bool stuckBefore, bool stuckNow) const;
    void clear();

    PaymentRemoval paymentRemoval(qint64 id, bool stuck) const;

    // Parks the cart under a reference, with its quote and reservation.
    void park(const QString& reference);
    // A parked sale (or one from the branch tray) back in the cart, with its prices checked again.
    QCoro::Task<bool> restore(Notices& notices, PriceLookup primary, PriceLookup fallback, QString id,
        std::optional<ParkedSale> trayRecord = std::nullopt);

private:
    void follow(PosChanges what);
    void recomputeChange();
    QStringList pickedThatFit(const QMap<int, int>& bills, const QStringList& picked);

    SaleSessionContext m_context;
    std::unique_ptr<PosStore> m_store;
    QPointer<QuoteInCart> m_quote;
    QPointer<const RateQuery> m_rate;
    std::optional<ProviderChange> m_provider;
    bool m_pidePin = true;
    QStringList m_refundPicks;
    ChangeInputs m_inputs;
    std::optional<ChangeComposer> m_change;
    DrawerBills m_drawer;
    QString m_drawerSession;
    bool m_drawerStale = true;
};

} // namespace talmir::pos
