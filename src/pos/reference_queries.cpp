/*
 * Reads the sales screen's reference data from the local database through the shared query cache
 * and turns the cached values into plain ones. Each query function pairs a cache key with a
 * coroutine that calls the repository and hands back an observer; the matching accessor takes the
 * typed value out of that observer, so both ends must agree on the type. RateQuery goes further:
 * its key carries the Caracas business date, and a re-armed timer swaps the observer when that
 * date changes. Values not read yet come out as empty lists, defaults or no rate.
 */
#include "pos/reference_queries.h"

#include "data/settings_repository.h"
#include "sync/timers.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

// The same value types the frame's own observers keep under these keys.
Q_DECLARE_METATYPE(talmir::data::TasaQueRige)
Q_DECLARE_METATYPE(QList<talmir::data::PaymentMethodRow>)
Q_DECLARE_METATYPE(QList<talmir::data::BankAccountRow>)

namespace talmir::pos {

namespace {

Q_LOGGING_CATEGORY(lcReference, "talmir.pos.reference")

QueryObserverOptions freshFor5Minutes()
{
    QueryObserverOptions options;
    options.staleTime = kReferenceFresh;
    return options;
}

} // namespace

PaymentMethodConfig paymentMethodConfigOf(const data::PaymentMethodRow& row)
{
    PaymentMethodConfig method;
    method.code = row.code;
    method.label = row.label;
    method.currency = row.currency;
    method.kind = row.kind;
    // The one field that changes name on the way: a method that bears IGTF is treated as foreign
    // currency, whatever its currency code says.
    method.isFx = row.appliesIgtf;
    method.requiresReference = row.requiresReference;
    method.requiresCardLast4 = row.requiresCardLast4;
    method.sortOrder = row.sortOrder;
    method.customFields = row.customFields;
    method.bankAccountId = row.bankAccountId;
    method.acquiringBank = row.acquiringBank;
    method.posDriver = row.posDriver;
    method.posProvider = row.posProvider;
    method.affiliationNumber = row.affiliationNumber;
    method.terminalSerial = row.terminalSerial;
    method.commissionDebit = row.commissionDebit;
    method.commissionCredit = row.commissionCredit;
    method.fiscalMedium = row.fiscalMedium;
    return method;
}

QList<PaymentMethodConfig> paymentMethodConfigsOf(const QList<data::PaymentMethodRow>& rows)
{
    QList<PaymentMethodConfig> methods;
    methods.reserve(rows.size());
    for (const auto& row : rows)
        methods << paymentMethodConfigOf(row);
    return methods;
}

payments::IgtfMethodInfo igtfMethodInfoOf(const PaymentMethodConfig& method)
{
    // Filled by position: kind goes before currency here, while PaymentMethodConfig declares them
    // the other way round.
    return { method.code, method.kind, method.currency };
}

std::optional<double> rateValue(const std::optional<data::TasaQueRige>& record)
{
    // Written as a negated "above 0" so that a NaN rate is turned away along with zero and
    // negative ones.
    if (!record || !record->tasa || !(record->tasa->rate > 0))
        return std::nullopt;
    return record->tasa->rate;
}

QueryKey exchangeRateQueryKey(const QString& currency, const QString& businessDate)
{
    // The date is part of the key, so a new business day gets a cache entry of its own and
    // yesterday's rate cannot answer for it. "USD" gives "USD-VES" as the middle part.
    return { u"exchange-rate"_s, currency + u"-VES"_s, businessDate };
}

QueryKey activePaymentMethodsQueryKey()
{
    return { u"payment-methods"_s, u"active"_s };
}

QueryKey activeBankAccountsQueryKey()
{
    return { u"bank-accounts"_s, u"active"_s };
}

QueryKey changeConfigQueryKey()
{
    return { u"change-config"_s };
}

ChangeRoundingConfig readChangeConfig(db::Database& db)
{
    // Declared outside the try and filled value by value: if reading the minimum throws, a policy
    // already accepted is kept and the minimum stays at its default.
    ChangeRoundingConfig config;
    try {
        const auto policy = data::getLocalSetting(db, kSettingChangeRoundingPolicy);
        if (policy && (*policy == u"customer"_s || *policy == u"nearest"_s || *policy == u"store"_s))
            config.policy = *policy;
        const auto minBs = data::getLocalSettingNumber(db, kSettingMinGivableBs);
        if (minBs && *minBs > 0)
            config.minBs = *minBs;
    } catch (const std::exception& error) {
        qCWarning(lcReference) << "no se pudo leer la configuración del vuelto:" << error.what();
    }
    return config;
}

QueryObserver* useActivePaymentMethodsQuery(QueryCache& cache, db::Database& db, QObject* parent)
{
    // The reader holds the database's address, not a copy, so the database must outlive any read
    // the cache may still start.
    auto* database = &db;
    const std::function<QCoro::Task<QList<data::PaymentMethodRow>>()> read
        = [database]() -> QCoro::Task<QList<data::PaymentMethodRow>> {
        co_return data::findActiveLocalPaymentMethods(*database);
    };
    return new QueryObserver(
        cache, activePaymentMethodsQueryKey(), QueryCache::erase(read), freshFor5Minutes(), parent);
}

QueryObserver* useActiveBankAccountsQuery(QueryCache& cache, db::Database& db, QObject* parent)
{
    auto* database = &db;
    const std::function<QCoro::Task<QList<data::BankAccountRow>>()> read
        = [database]() -> QCoro::Task<QList<data::BankAccountRow>> {
        co_return data::findActiveLocalBankAccounts(*database);
    };
    return new QueryObserver(cache, activeBankAccountsQueryKey(), QueryCache::erase(read), freshFor5Minutes(), parent);
}

QueryObserver* useChangeConfigQuery(QueryCache& cache, db::Database& db, QObject* parent)
{
    auto* database = &db;
    const std::function<QCoro::Task<ChangeRoundingConfig>()> read
        = [database]() -> QCoro::Task<ChangeRoundingConfig> { co_return readChangeConfig(*database); };
    return new QueryObserver(cache, changeConfigQueryKey(), QueryCache::erase(read), freshFor5Minutes(), parent);
}

QList<PaymentMethodConfig> activePaymentMethods(const QueryObserver& observer)
{
    // An observer without a value gives an empty list, so callers cannot tell "not read yet" from
    // "no active methods" here.
    return paymentMethodConfigsOf(
        observer.value<QList<data::PaymentMethodRow>>().value_or(QList<data::PaymentMethodRow> {}));
}

QList<data::BankAccountRow> activeBankAccounts(const QueryObserver& observer)
{
    return observer.value<QList<data::BankAccountRow>>().value_or(QList<data::BankAccountRow> {});
}

ChangeRoundingConfig changeConfig(const QueryObserver& observer)
{
    return observer.value<ChangeRoundingConfig>().value_or(ChangeRoundingConfig {});
}

RateQuery::RateQuery(
    QueryCache& cache, db::Database& db, const Clock& clock, sync::Timers& timers, QString currency, QObject* parent)
    : QObject(parent)
    , m_cache(cache)
    , m_db(db)
    , m_clock(clock)
    , m_timers(timers)
    , m_currency(std::move(currency))
{
    // The changed() that watch() emits here reaches nobody, since no one can connect before the
    // constructor ends; callers read the first state themselves.
    watch();
    arm();
}

// Defined here because the header only forward-declares SingleShot, and destroying the unique_ptr
// needs the complete type.
RateQuery::~RateQuery() = default;

QueryKey RateQuery::key() const
{
    return exchangeRateQueryKey(m_currency, m_businessDate);
}

std::optional<data::TasaQueRige> RateQuery::record() const
{
    if (!m_observer)
        return std::nullopt;
    auto record = m_observer->value<data::TasaQueRige>();
    // The read can succeed and still carry no rate; that is reported like an unread record.
    if (record && !record->tasa)
        return std::nullopt;
    return record;
}

void RateQuery::watch()
{
    m_businessDate = data::fechaDeCaracas(m_clock);
    // On the first call this is null and the delete does nothing; on a day change it drops the
    // observer of the earlier date. m_businessDate is set before, because key() below is built
    // from it.
    delete m_observer;
    auto* db = &m_db;
    const Clock* clock = &m_clock;
    // Copies, so that a read started for one date keeps asking for that date after m_businessDate
    // has moved on.
    const QString currency = m_currency;
    const QString date = m_businessDate;
    const std::function<QCoro::Task<data::TasaQueRige>()> read
        = [db, clock, currency, date]() -> QCoro::Task<data::TasaQueRige> {
        co_return data::findTasaQueRige(*db, *clock, currency, u"VES"_s, date);
    };
    m_observer = new QueryObserver(m_cache, key(), QueryCache::erase(read), freshFor5Minutes(), this);
    connect(m_observer, &QueryObserver::changed, this, &RateQuery::changed);
    // Announced at once: record() now looks at the new day's key, which may have no value yet, so
    // listeners must drop the old rate.
    emit changed();
}

void RateQuery::check()
{
    if (data::fechaDeCaracas(m_clock) != m_businessDate)
        watch();
    // Armed again whether or not the day turned; without this the date would be looked at only
    // once.
    arm();
}

void RateQuery::arm()
{
    m_timer = m_timers.start(kBusinessDateEvery, [this] { check(); });
}

} // namespace talmir::pos
