// The sales screen's cost per keystroke: 10,000 actions (quantities, promotions, discounts, customers,
// payments) applied to a 200-line cart through the store, each followed by the sale's totals in USD
// and Bs with IGTF, as the screen does. Prints p50/p99/max per action and whether p99 stays under a
// frame (16 ms); then the cost of writing the stored state of that cart.
#include "pos_fixtures.h"

#include "platform/clock.h"
#include "platform/local_storage.h"
#include "pos/pos_persistence.h"
#include "pos/pos_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace talmir;
using namespace talmir::pos;

namespace {

constexpr int kLines = 200;
constexpr int kActions = 10'000;
// Compared with the p99 of the actions, both for the printed verdict and for the exit status.
constexpr double kFrameMs = 16.0;

struct Figures
{
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Takes its samples by value, so sorting leaves the caller's vector in step order, which the
// per-kind breakdown in main relies on. Needs at least one sample. With 10,000 samples p50 is
// index 5,000 and p99 index 9,900; the min keeps the index inside the vector.
Figures figuresOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&ms](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    return { at(0.50), at(0.99), ms.back() };
}

QString productId(int i)
{
    return QStringLiteral("p-%1").arg(i, 4, 10, QLatin1Char('0'));
}

// A cart of 200 lines: VAT general, reduced and exempt, some discounted; paid in Bs and in dollars.
void fillCart(PosStore& store)
{
    const double vats[] = { 0.16, 0.08, 0 };
    for (int i = 0; i < kLines; ++i) {
        CatalogItem item = test::catalogItem(productId(i), 1.25 + i * 0.37, 1'000, false, vats[i % 3]);
        if (i % 7 == 0)
            item.discount = 0.05;
        store.tryAddProduct(item, AddRequest { .quantity = double(1 + i % 5) });
    }
    store.assignCustomerByDoc(QStringLiteral("V-12345678"));
    // 3,650 Bs is 100 USD at the rate of 36.5 that main sets before calling this.
    store.addPayment(QStringLiteral("PAGO_MOVIL"), 100, {},
        PaymentExtra { .referenceNumber = QStringLiteral("1"), .enteredBs = 3'650 });
    store.addPayment(QStringLiteral("EFECTIVO_USD"), 50, {});
}

// The last digit of step picks the action. As 37 and 200 share no factor, 200 consecutive steps
// visit every product once, while each kind of action keeps to its own 20 products: kind 4 starts
// at p-0148, then p-0118.
void applyOne(PosStore& store, int step)
{
    const QString id = productId((step * 37) % kLines);
    switch (step % 10) {
    case 0:
        store.increment(id);
        break;
    case 1:
        store.decrement(id);
        break;
    case 2:
        store.setQty(id, 1 + step % 9);
        break;
    case 3:
        // Steps here end in 3 and so are odd: step % 4 is 1 or 3, and the promotion is 5% or 15%,
        // never zero.
        store.setLinePromo(act::SetLinePromo {
            id, (step % 4) * 0.05, QStringLiteral("promo"), { QStringLiteral("promo") }, QStringLiteral("Semana"), 0 });
        break;
    case 4:
        store.setManualDiscount(
            0.1, Authorization { id, QStringLiteral("sup"), QStringLiteral("Ana"), QStringLiteral("r") });
        break;
    case 5:
        store.clearManualDiscount(id);
        break;
    case 6:
        store.addPayment(QStringLiteral("ZELLE"), 1 + step % 3, {});
        break;
    case 7:
        // Removes from the end, and only while there are more than the two payments made by
        // fillCart, so the ones added by the previous case don't pile up over the run.
        if (store.state().payments.size() > 2)
            store.removePayment(store.state().payments.last().id);
        break;
    case 8:
        // Alternates between two documents, so the customer differs from the previous assignment
        // each time: step 8 gives V-1, step 18 V-12345678.
        store.assignCustomerByDoc(step % 20 == 8 ? QStringLiteral("V-1") : QStringLiteral("V-12345678"));
        break;
    default:
        store.scanUnit(id, 1'000);
        break;
    }
    // Lines that left the cart come back, so it stays at 200.
    if (store.state().lines.size() < kLines)
        store.tryAdd(id);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ManualClock clock;
    PosStore store(PosStoreContext { clock });
    PaymentMethodConfig zelle;
    zelle.code = QStringLiteral("ZELLE");
    zelle.isFx = true;
    store.setPaymentMethods({ zelle });
    store.setOptions(PosStoreOptions { QStringLiteral("B1"), QStringLiteral("T1"), QStringLiteral("Ana"), true });
    // Set before fillCart, which enters a payment in Bs.
    store.setRate(36.5);
    fillCart(store);

    std::vector<double> perAction;
    perAction.reserve(kActions);
    QElapsedTimer timer;
    for (int step = 0; step < kActions; ++step) {
        // Moves the store's manual clock outside the timed section, 70 seconds over the whole run.
        clock.advance(std::chrono::milliseconds(7));
        timer.start();
        applyOne(store, step);
        perAction.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const Figures actions = figuresOf(perAction);
    if (qEnvironmentVariableIsSet("TALMIR_BENCH_DETAIL")) {
        // Kind is the case number in applyOne, 9 being its default branch. Striding by 10 gives
        // each kind 1,000 samples.
        for (int kind = 0; kind < 10; ++kind) {
            std::vector<double> of;
            for (int step = kind; step < kActions; step += 10)
                of.push_back(perAction[step]);
            const Figures f = figuresOf(of);
            std::printf("  kind %d: p50 %.3f p99 %.3f\n", kind, f.p50, f.p99);
        }
    }
    std::printf("pos actions on a %lld-line cart, totals included (%d actions)\n",
        qlonglong(store.state().lines.size()), kActions);
    std::printf("  p50 %.3f ms   p99 %.3f ms   max %.3f ms   %s\n", actions.p50, actions.p99, actions.max,
        actions.p99 < kFrameMs ? "under a frame" : "OVER A FRAME");

    QTemporaryDir dir;
    LocalStorage storage(dir.filePath(QStringLiteral("local-storage.json")));
    std::vector<double> writes;
    // The cart doesn't change between writes, so the spread comes from saving the same state 200
    // times.
    for (int i = 0; i < 200; ++i) {
        timer.start();
        savePosState(&storage, store.state());
        writes.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const Figures stored = figuresOf(writes);
    std::printf("stored state of that cart (%lld bytes), written to the storage file\n",
        qlonglong(persistedStateText(store.state()).size()));
    std::printf("  p50 %.3f ms   p99 %.3f ms   max %.3f ms\n", stored.p50, stored.p99, stored.max);
    // Only the p99 of the actions decides the exit status, so a script can fail on it; the storage
    // times are just printed.
    return actions.p99 < kFrameMs ? 0 : 1;
}
