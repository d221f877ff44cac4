/*
 * Works out how much cash the drawer should hold in dollars and bolívares, and compares it with
 * what a sale or refund needs. The local report of the shift supplies the base figures, either
 * read once or through a cached query. The change and refund calculations take those figures as
 * plain values and touch no database, and both convert bolívares through the same helper.
 */
#include "pos/drawer_cash.h"

#include "core/cash_session_keys.h"
#include "core/formatters.h"
#include "core/money.h"
#include "data/cash_repository.h"
#include "data/offline_drawer_documents.h"

#include <QLoggingCategory>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

Q_LOGGING_CATEGORY(lcDrawerCash, "talmir.pos.drawer")

const QString kCashUsd = u"EFECTIVO_USD"_s;
const QString kCashBs = u"EFECTIVO_BS"_s;

double bsOf(const payments::PaymentLine& payment, std::optional<double> rate)
{
    // The typed amount wins over a conversion, so rounding cannot alter what was really counted.
    // Without it, 10 dollars at a rate of 36.5 give 365; with no positive rate the payment counts
    // as 0.
    if (payment.enteredBs && *payment.enteredBs > 0)
        return *payment.enteredBs;
    return rate && *rate > 0 ? roundCents(payment.amountUSD * *rate) : 0;
}

} // namespace

std::optional<DrawerCash> expectedDrawerCash(db::Database& db, const Clock& clock, const QString& sessionId)
{
    if (sessionId.isEmpty())
        return std::nullopt;
    // A failed read gives the same empty answer as an unknown shift, and only the log tells them
    // apart.
    try {
        const auto report = data::getLocalXReport(db, clock, sessionId, data::offlineDrawerDocuments(db));
        if (!report)
            return std::nullopt;
        return DrawerCash { report->totals.expectedUsd, report->totals.expectedBs };
    } catch (const std::exception& error) {
        qCInfo(lcDrawerCash) << "drawer account not made:" << error.what();
        return std::nullopt;
    }
}

QueryObserver* useExpectedDrawerCash(
    QueryCache& cache, db::Database& db, const Clock& clock, const QString& sessionId, QObject* parent)
{
    // The database and the clock are captured by reference and must outlive every read of the
    // query; the session id is copied.
    const std::function<QCoro::Task<DrawerCash>()> read = [&db, &clock, sessionId]() -> QCoro::Task<DrawerCash> {
        // A shift the till does not know is an empty drawer for the warnings.
        co_return expectedDrawerCash(db, clock, sessionId).value_or(DrawerCash {});
    };
    QueryObserverOptions options;
    // A zero stale time makes the figure never count as fresh, and an empty session id leaves the
    // query disabled.
    options.staleTime = std::chrono::milliseconds(0);
    options.retries = 0;
    options.enabled = !sessionId.isEmpty();
    const QueryKey key { cash::cashSessionKeys::all().first(), u"caja-esperada"_s, sessionId };
    return new QueryObserver(cache, key, QueryCache::erase(read), options, parent);
}

DrawerCash cashForChange(
    const DrawerCash& drawer, const QList<payments::PaymentLine>& payments, std::optional<double> rate)
{
    DrawerCash available = drawer;
    for (const auto& payment : payments) {
        if (payment.method == kCashUsd)
            available.usd += payment.amountUSD;
        else if (payment.method == kCashBs)
            available.bs += bsOf(payment, rate);
    }
    return { roundCents(available.usd), roundCents(available.bs) };
}

std::optional<QString> refundCashWarning(const QString& method, double amountUsd, std::optional<double> enteredBs,
    std::optional<double> rate, const DrawerCash& drawer, const QList<payments::PaymentLine>& refunds)
{
    const bool bs = method == kCashBs;
    if (!bs && method != kCashUsd)
        return std::nullopt;
    // Bolívares need a positive rate even when the amount was typed; the conversion below relies
    // on this check when it dereferences the rate.
    if (bs && !(rate && *rate > 0))
        return std::nullopt;
    double already = 0;
    for (const auto& refund : refunds) {
        if (refund.method == method)
            already += bs ? bsOf(refund, rate) : refund.amountUSD;
    }
    // Refunds already entered in the same currency are taken off, stopping at zero. With 50 in the
    // drawer and 30 refunded, 20 remain; asking 25 warns of a shortfall of 5.
    const double available = std::max(0.0, roundCents((bs ? drawer.bs : drawer.usd) - already));
    const double asked
        = bs ? (enteredBs && *enteredBs > 0 ? *enteredBs : roundCents(amountUsd * *rate)) : roundCents(amountUsd);
    // The one-cent margin keeps floating-point residue from raising a warning.
    if (!(asked > available + 0.01))
        return std::nullopt;
    const auto money = [bs](double amount) { return bs ? formatBs(amount) : formatUsd(amount); };
    const QString head = bs ? u"El sistema ve %1 en la gaveta y el reembolso pide %2."_s
                            : u"El sistema ve %1 en efectivo en la gaveta y el reembolso pide %2."_s;
    return head.arg(money(available), money(asked))
        + u" Si la gaveta sí los tiene, reembolse y registre la carga de efectivo (Caja → Carga / retiro): hasta "
          "entonces, el arqueo va a mostrar un faltante de %1."_s.arg(money(roundCents(asked - available)));
}

} // namespace talmir::pos
