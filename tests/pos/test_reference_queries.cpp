/*
 * Checks the point-of-sale reference queries against a temporary database: change-rounding
 * settings, active payment methods and bank accounts, and an exchange rate tied to the business
 * day. Each test seeds its own rows and reads them back through the code under test. Settings are
 * read directly, while the other lookups go through a QueryCache and deliver later, so those tests
 * wait for data before comparing. The clock is manual, which lets the rate test cross midnight
 * without real waiting.
 */
#include "core_await.h"
#include "temp_database.h"

#include "data/settings_repository.h"
#include "pos/reference_queries.h"
#include "sync/timers.h"

#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestReferenceQueries : public QObject
{
    Q_OBJECT

private slots:
    void changeConfig_data()
    {
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("minBs");
        QTest::addColumn<QString>("expectedPolicy");
        QTest::addColumn<double>("expectedMin");
        // A null string means the setting is never written, so this row exercises the defaults:
        // policy store, minimum 1.
        QTest::newRow("nothing set") << QString() << QString() << u"store"_s << 1.0;
        // A stored minimum of 0 is not used as it stands; the reader yields 1 instead.
        QTest::newRow("capital letter") << u"Store"_s << u"0"_s << u"store"_s << 1.0;
        QTest::newRow("nearest, 5 Bs") << u"nearest"_s << u"5"_s << u"nearest"_s << 5.0;
        QTest::newRow("customer, unreadable minimum") << u"customer"_s << u"cinco"_s << u"customer"_s << 1.0;
    }

    void changeConfig()
    {
        QFETCH(QString, policy);
        QFETCH(QString, minBs);
        TempDatabase temp;
        ManualClock clock;
        // The test is isNull, not isEmpty: an empty but non-null value would still be written as a
        // setting.
        if (!policy.isNull())
            data::setLocalSetting(temp.db(), clock, kSettingChangeRoundingPolicy, policy);
        if (!minBs.isNull())
            data::setLocalSetting(temp.db(), clock, kSettingMinGivableBs, minBs);
        const ChangeRoundingConfig config = readChangeConfig(temp.db());
        QTEST(config.policy, "expectedPolicy");
        QTEST(config.minBs, "expectedMin");
    }

    void paymentMethodsAndAccounts()
    {
        TempDatabase temp;
        ManualClock clock;
        // The row inserted second has the lower sort_order, so insertion order alone would not put
        // PAGO_MOVIL first as expected below.
        temp.db().execute(u"INSERT INTO payment_methods (id, code, label, currency, kind, applies_igtf, custom_fields,"
                          " sort_order) VALUES ('m1', 'ZELLE', 'Zelle', 'USD', 'transferencia', 1, '{}', 2),"
                          " ('m2', 'PAGO_MOVIL', 'Pago Móvil', 'VES', 'pago_movil', 0, '[{\"k\":1}]', 1)"_s);
        temp.db().execute(u"INSERT INTO bank_accounts (id, bank, account_number, currency, is_active)"
                          " VALUES ('a1', 'Banesco', '0134', 'VES', 1), ('a2', 'Viejo', '0001', 'VES', 0)"_s);
        QueryCache cache(clock);
        // Declared after the database and cache, so it is destroyed before them.
        QObject owner;
        auto* methods = useActivePaymentMethodsQuery(cache, temp.db(), &owner);
        auto* accounts = useActiveBankAccountsQuery(cache, temp.db(), &owner);
        // Both results must have arrived before the lists are read; the wait gives up after 5
        // seconds.
        QVERIFY(QTest::qWaitFor([&] { return methods->state().hasData && accounts->state().hasData; }, 5000));
        const auto configs = activePaymentMethods(*methods);
        QCOMPARE(configs.size(), 2);
        QCOMPARE(configs.first().code, u"PAGO_MOVIL"_s);
        QCOMPARE(configs.first().customFields.size(), 1);
        QVERIFY(configs.last().isFx);
        QVERIFY(configs.last().customFields.isEmpty()); // "{}" is no list
        QCOMPARE(igtfMethodInfoOf(configs.last()).currency, u"USD"_s);
        // Two accounts were inserted, but a2 has is_active 0 and is left out.
        QCOMPARE(activeBankAccounts(*accounts).size(), 1);
        QCOMPARE(methods->key(), (QueryKey { u"payment-methods"_s, u"active"_s }));
    }

    void rateFollowsTheBusinessDay()
    {
        TempDatabase temp;
        // 23:59:55 in Caracas on the 15th.
        ManualClock clock(QDateTime::fromString(u"2026-01-16T03:59:55Z"_s, Qt::ISODate));
        sync::ManualTimers timers(clock);
        temp.db().execute(u"INSERT INTO exchange_rates (id, currency_from, currency_to, source, rate, effective_date)"
                          " VALUES ('r1', 'USD', 'VES', 'BCV', 36.5, '2026-01-15'), ('r2', 'USD', 'VES', 'BCV', 37.25,"
                          " '2026-01-16')"_s);
        QueryCache cache(clock);
        RateQuery usd(cache, temp.db(), clock, timers, u"USD"_s);
        // The date is part of the key, so the rates of two business days are cached apart.
        QCOMPARE(usd.key(), (QueryKey { u"exchange-rate"_s, u"USD-VES"_s, u"2026-01-15"_s }));
        QVERIFY(QTest::qWaitFor([&] { return usd.value().has_value(); }, 5000));
        QCOMPARE(usd.value(), std::optional(36.5));

        timers.advance(10s); // past midnight: the next look at the date asks again
        // 03:59:55Z plus 10 seconds is 04:00:05Z, which is 00:00:05 on the 16th in Caracas
        // (UTC-4).
        QCOMPARE(usd.businessDate(), u"2026-01-16"_s);
        QVERIFY(QTest::qWaitFor([&] { return usd.value() == std::optional(37.25); }, 5000));

        RateQuery eur(cache, temp.db(), clock, timers, u"EUR"_s);
        // Waits on the cache state, not on value(): with no EUR row a value never comes, yet the
        // query still completes with data.
        QVERIFY(QTest::qWaitFor([&] { return cache.state(eur.key()).hasData; }, 5000));
        QVERIFY(!eur.record()); // no rate at all
        QVERIFY(!rateValue(std::nullopt));
    }
};

// The guiless main supplies a QCoreApplication, whose event loop the waits above run on.
QTEST_GUILESS_MAIN(TestReferenceQueries)
#include "test_reference_queries.moc"
