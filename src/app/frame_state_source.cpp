/*
 * Gathers cached queries, the session, the terminal, the connection and the clock into one
 * FrameState and emits changed() after each update. A change in an observer or a watched service
 * leads to readAll, which copies the current values again instead of tracking what changed. The
 * observers of the rates and of the cash shift are tied to a business day and a terminal, so they
 * are replaced when these change. The printer's settings are read apart, by refreshFiscalPrinter.
 * The context holds references, so its services must outlive this object.
 */
#include "app/frame_state_source.h"

#include "app/current_cash_session.h"
#include "app/fiscal_printer_settings.h"
#include "data/payment_methods_repository.h"
#include "station/session.h"
#include "station/terminal_context.h"
#include "sync/connectivity.h"
#include "sync/sqlite_time.h"
#include "sync/synced_queries.h"

#include <QPointer>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(talmir::data::TasaQueRige)
Q_DECLARE_METATYPE(QList<talmir::data::PaymentMethodRow>)

namespace talmir {

QueryKey exchangeRateKey(const QString& currency, const QString& businessDate)
{
    return { u"exchange-rate"_s, currency + u"-VES"_s, businessDate };
}

QueryKey activePaymentMethodsKey()
{
    return { u"payment-methods"_s, u"active"_s };
}

FrameStateSource::FrameStateSource(FrameStateContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{
    auto& cache = m_context.cache;
    auto* db = &m_context.db;

    m_pending = sync::usePendingTicketsCount(cache, *db, this);
    m_lastSync = sync::useLastSync(cache, *db, this);
    // The read captures the database pointer and not this object, so it does not depend on the
    // frame still being there.
    const std::function<QCoro::Task<QList<data::PaymentMethodRow>>()> methods
        = [db]() -> QCoro::Task<QList<data::PaymentMethodRow>> { co_return data::findActiveLocalPaymentMethods(*db); };
    QueryObserverOptions methodOptions;
    methodOptions.staleTime = kRateFresh;
    m_methods = new QueryObserver(cache, activePaymentMethodsKey(), QueryCache::erase(methods), methodOptions, this);
    for (auto* observer : { m_pending, m_lastSync, m_methods })
        connect(observer, &QueryObserver::changed, this, &FrameStateSource::readAll);

    // The shift's observer is switched first; otherwise readAll would pair the new terminal with
    // the shift of the old one.
    connect(&m_context.terminal, &TerminalContext::selectionChanged, this, [this] {
        watchCashSession();
        readAll();
    });
    connect(&m_context.session, &Session::userChanged, this, &FrameStateSource::readAll);
    connect(&m_context.connectivity, &sync::Connectivity::changed, this, &FrameStateSource::readAll);

    // The first tick comes only after 30 s, so the state needs a time of its own until then.
    m_state.now = m_context.clock.now();
    // The first emission of the day binds the printer; the header says so at once.
    m_context.fiscalPrinter.onChanged(this, [self = QPointer<FrameStateSource>(this)] {
        // The refresh is queued, so the settings are read after the store's callback has returned.
        // The pointer is checked twice because this object can go before the callback or while the
        // call waits in the queue.
        if (self)
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self)
                        self->refreshFiscalPrinter();
                },
                Qt::QueuedConnection);
    });
    refreshFiscalPrinter();
    watchRates();
    watchCashSession();
    readAll();
    armClock();
}

FrameStateSource::~FrameStateSource() = default;

// An answer of no open shift counts as known too, since the query then yields an empty object and
// not a lack of data.
bool FrameStateSource::cashSessionKnown() const
{
    return m_cashSession && m_cashSession->state().hasData;
}

void FrameStateSource::refreshFiscalPrinter()
{
    const FiscalPrinterStatus status = m_context.fiscalPrinter.status();
    m_state.fiscalPrinterEnabled = status.enabled;
    m_state.pairedFiscalSerial = status.pairedSerial;
    emit changed();
}

void FrameStateSource::armClock()
{
    // The timer fires once, so each tick arms the next, and the new 30 s start after tick() has
    // done its work.
    m_clock = m_context.timers.start(kFrameClockEvery, [this] {
        tick();
        armClock();
    });
}

void FrameStateSource::tick()
{
    m_state.now = m_context.clock.now();
    // The rates' keys carry the business day, so without this the observers would go on answering
    // for the day before.
    if (Clock::businessDateOf(m_state.now).toString(Qt::ISODate) != m_businessDate)
        watchRates();
    readAll();
}

void FrameStateSource::watchRates()
{
    m_businessDate = Clock::businessDateOf(m_context.clock.now()).toString(Qt::ISODate);
    // On the first call both are null, which delete accepts. Later the old day's observers go
    // before the new ones take their place.
    delete m_usd;
    delete m_eur;
    auto* db = &m_context.db;
    const Clock* clock = &m_context.clock;
    QueryObserverOptions options;
    options.staleTime = kRateFresh;
    const auto make = [&](const QString& currency) {
        // Everything is captured by value, since the read can run after this function has returned
        // and its locals are gone.
        const std::function<QCoro::Task<data::TasaQueRige>()> read
            = [db, clock, currency]() -> QCoro::Task<data::TasaQueRige> {
            co_return data::findTasaQueRige(*db, *clock, currency, u"VES"_s);
        };
        auto* observer = new QueryObserver(
            m_context.cache, exchangeRateKey(currency, m_businessDate), QueryCache::erase(read), options, this);
        connect(observer, &QueryObserver::changed, this, &FrameStateSource::readAll);
        return observer;
    };
    m_usd = make(u"USD"_s);
    m_eur = make(u"EUR"_s);
}

void FrameStateSource::watchCashSession()
{
    const auto& selection = m_context.terminal.selection();
    const QString terminalId = selection ? selection->terminal.id : QString();
    // The same terminal keeps its observer. The null check lets the first call through with no
    // terminal selected, when both ids are empty and would compare equal.
    if (m_cashSession && terminalId == m_terminalId)
        return;
    m_terminalId = terminalId;
    delete m_cashSession;
    auto* client = &m_context.client;
    auto* db = &m_context.db;
    const std::function<QCoro::Task<QJsonObject>()> read = [client, db, terminalId]() -> QCoro::Task<QJsonObject> {
        const auto session = co_await fetchCurrentCashSession(*client, *db, terminalId);
        // An empty object stands for no open shift; readAll tests for it with isEmpty().
        co_return session.value_or(QJsonObject());
    };
    QueryObserverOptions options;
    options.staleTime = kCashSessionFresh;
    // Without a terminal the observer still exists, but its query is switched off.
    options.enabled = !terminalId.isEmpty();
    m_cashSession
        = new QueryObserver(m_context.cache, currentCashSessionKey(terminalId), QueryCache::erase(read), options, this);
    connect(m_cashSession, &QueryObserver::changed, this, &FrameStateSource::readAll);
}

void FrameStateSource::readAll()
{
    m_state.selection = m_context.terminal.selection();
    m_state.user = m_context.session.user();
    m_state.connectivity = m_context.connectivity.state();

    // A record without a tasa counts as no rate, so a rate present in the state has a figure to
    // show.
    const auto rate = [](QueryObserver* observer) -> std::optional<data::TasaQueRige> {
        const auto record = observer ? observer->value<data::TasaQueRige>() : std::nullopt;
        if (!record || !record->tasa)
            return std::nullopt;
        return record;
    };
    m_state.usdRate = rate(m_usd);
    m_state.eurRate = rate(m_eur);

    const auto session = m_cashSession ? m_cashSession->value<QJsonObject>() : std::nullopt;
    m_state.hasSession = session && !session->isEmpty();
    m_state.pendingCount = m_pending->value<qint64>().value_or(0);
    const auto last = m_lastSync->value<QString>();
    // A missing answer and an empty text both mean there is no last pull to show.
    m_state.lastPull = last && !last->isEmpty() ? sync::parseSqliteUtc(*last) : std::nullopt;

    // An empty function counts as no pinpad.
    m_state.pinpadProvider = m_context.hasPinpadProvider && m_context.hasPinpadProvider();
    bool batchClose = m_state.pinpadProvider;
    // One matching method is enough, even when the provider has no pinpad. A driver made only of
    // spaces counts as none.
    for (const auto& method :
        m_methods->value<QList<data::PaymentMethodRow>>().value_or(QList<data::PaymentMethodRow>()))
        batchClose = batchClose || (method.kind == u"punto_venta"_s && method.posDriver.trimmed().isEmpty());
    m_state.batchCloseAvailable = batchClose;
    emit changed();
}

} // namespace talmir
