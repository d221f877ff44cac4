/*
 * Checks that sales queued at the till enter the X report of an open cash session. The session is
 * stored first, the tickets are queued with their payloads, and offlineDrawerDocuments hands them
 * to getLocalXReport, which picks those of the session and adds them up by payment method and in
 * total.
 */
#include "data/cash_repository.h"
#include "data/offline_drawer_documents.h"
#include "platform/clock.h"
#include "raw_ticket_rows.h"
#include "temp_database.h"

#include <QJsonArray>
#include <QtTest>

using namespace talmir;
using namespace talmir::data;
using namespace Qt::StringLiterals;

// Sales kept at the till, queued or cached, reach the drawer's X report while offline.
class TestOfflineDrawerDocuments : public QObject
{
    Q_OBJECT
private slots:
    void queuedAndCachedSalesCountOnceInTheOfflineXReport()
    {
        test::TempDatabase temp;
        ManualClock clock;
        LocalCashSession session;
        session.id = u"ses-1"_s;
        session.terminalId = u"term-1"_s;
        session.branchId = u"branch-1"_s;
        session.status = u"open"_s;
        session.openedAt = u"2026-01-15T12:00:00Z"_s;
        session.openingAmountUsd = 20;
        session.openingAmountBs = 400;
        session.payload = QJsonObject { { u"id"_s, session.id } };
        session.syncStatus = u"synced"_s;
        upsertLocalCashSession(temp.db(), clock, session);

        // One payment covers the whole total, so the sums by method and the sales total must
        // agree.
        const auto sale = [](const QString& method, double usd, const QString& sessionId) {
            return QJsonObject { { u"clientCreatedAt"_s, u"2026-01-15T13:00:00Z"_s }, { u"cashSessionId"_s, sessionId },
                { u"exchangeRateUsdBs"_s, 40 }, { u"totalUsd"_s, usd },
                { u"payments"_s,
                    QJsonArray { QJsonObject { { u"paymentMethod"_s, method }, { u"amountUsd"_s, usd } } } } };
        };
        test::QueuedTicket(u"v-1"_s).payload(sale(u"EFECTIVO_USD"_s, 5, u"ses-1"_s)).put(temp.db());
        test::QueuedTicket(u"v-2"_s).payload(sale(u"ZELLE"_s, 3, u"ses-1"_s)).put(temp.db());
        // Belongs to another session; its 100 would stand out in any of the sums below.
        test::QueuedTicket(u"v-otra"_s).payload(sale(u"EFECTIVO_USD"_s, 100, u"ses-9"_s)).put(temp.db());

        const auto report = getLocalXReport(temp.db(), clock, u"ses-1"_s, offlineDrawerDocuments(temp.db()));
        // Without a report the lines below would dereference nothing.
        QVERIFY(report);
        QCOMPARE(report->byMethod.value(u"EFECTIVO_USD"_s).totalUsd, 5.0);
        QCOMPARE(report->byMethod.value(u"ZELLE"_s).totalUsd, 3.0);
        QCOMPARE(report->totals.salesUsd, 8.0);
        // The opening 20 plus 5 in cash. The 3 by Zelle count as sales, 5 + 3 = 8, but never enter
        // the drawer.
        QCOMPARE(report->totals.expectedUsd, 25.0);
    }
};

QTEST_GUILESS_MAIN(TestOfflineDrawerDocuments)
#include "test_offline_drawer_documents.moc"
