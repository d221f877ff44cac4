#pragma once

// The small reads the sales screen shares with its neighbours, all from the local mirror: the USD and
// EUR rates in force for the business day, the active payment methods and bank accounts, and how
// change is rounded.

#include "core/query_cache.h"
#include "data/payment_methods_repository.h"
#include "data/rates_repository.h"
#include "payments/igtf.h"
#include "pos/change_breakdown.h"

#include <QJsonArray>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace talmir::sync {
class SingleShot;
class Timers;
} // namespace talmir::sync

namespace talmir::pos {

inline constexpr std::chrono::milliseconds kReferenceFresh { 300'000 };
inline constexpr std::chrono::milliseconds kBusinessDateEvery { 10'000 };

inline const QString kSettingChangeRoundingPolicy = QStringLiteral("change_rounding_policy");
inline const QString kSettingMinGivableBs = QStringLiteral("min_givable_denomination:VES");

struct PaymentMethodConfig
{
    QString code {};
    QString label {};
    QString currency {};
    QString kind {};
    bool isFx = false; // foreign currency: bears IGTF
    bool requiresReference = false;
    bool requiresCardLast4 = false;
    qint64 sortOrder = 100;
    QJsonArray customFields {};
    QString bankAccountId {};
    QString acquiringBank {};
    QString posDriver {};
    QString posProvider {};
    QString affiliationNumber {};
    QString terminalSerial {}; // null when missing
    double commissionDebit = 0;
    double commissionCredit = 0;
    std::optional<qint64> fiscalMedium {};
};

PaymentMethodConfig paymentMethodConfigOf(const data::PaymentMethodRow& row);
QList<PaymentMethodConfig> paymentMethodConfigsOf(const QList<data::PaymentMethodRow>& rows);
payments::IgtfMethodInfo igtfMethodInfoOf(const PaymentMethodConfig& method);

// The rate's value when the record has one above 0.
std::optional<double> rateValue(const std::optional<data::TasaQueRige>& record);

QueryKey exchangeRateQueryKey(const QString& currency, const QString& businessDate);
QueryKey activePaymentMethodsQueryKey();
QueryKey activeBankAccountsQueryKey();
QueryKey changeConfigQueryKey();

// The policy when it is exactly "customer", "nearest" or "store" (else "store"); the minimum Bs when
// above 0 (else 1). A failed read gives the defaults.
ChangeRoundingConfig readChangeConfig(db::Database& db);

// Observers of the active methods, the active accounts and the change configuration, fresh for 5
// minutes. The values are QList<data::PaymentMethodRow>, QList<data::BankAccountRow> and
// ChangeRoundingConfig.
QueryObserver* useActivePaymentMethodsQuery(QueryCache& cache, db::Database& db, QObject* parent);
QueryObserver* useActiveBankAccountsQuery(QueryCache& cache, db::Database& db, QObject* parent);
QueryObserver* useChangeConfigQuery(QueryCache& cache, db::Database& db, QObject* parent);

QList<PaymentMethodConfig> activePaymentMethods(const QueryObserver& observer);
QList<data::BankAccountRow> activeBankAccounts(const QueryObserver& observer);
ChangeRoundingConfig changeConfig(const QueryObserver& observer);

// The rate in force of one currency against "VES" for the business day, read again when the day
// turns in Caracas (the date is looked at every 10 s).
class RateQuery : public QObject
{
    Q_OBJECT

public:
    RateQuery(QueryCache& cache, db::Database& db, const Clock& clock, sync::Timers& timers, QString currency,
        QObject* parent = nullptr);
    ~RateQuery() override;

    QString businessDate() const { return m_businessDate; }
    QueryKey key() const;
    // The record, or none while unread or when there is no rate at all.
    std::optional<data::TasaQueRige> record() const;
    std::optional<double> value() const { return rateValue(record()); }

signals:
    void changed();

private:
    void watch();
    void check();
    void arm();

    QueryCache& m_cache;
    db::Database& m_db;
    const Clock& m_clock;
    sync::Timers& m_timers;
    QString m_currency;
    QString m_businessDate;
    QueryObserver* m_observer = nullptr;
    std::unique_ptr<sync::SingleShot> m_timer;
};

} // namespace talmir::pos

Q_DECLARE_METATYPE(talmir::pos::ChangeRoundingConfig)
