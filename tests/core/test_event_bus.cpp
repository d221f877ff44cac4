/*
 * Checks that EventBus signals reach their listeners, one with its payload through a queued
 * connection and one without arguments seen by a spy.
 */
#include "core/event_bus.h"

#include <QtTest>

using namespace talmir;

class TestEventBus : public QObject
{
    Q_OBJECT
private slots:
    // The checkout may listen from a queued connection: the sale must survive the trip.
    void aRecoveredSaleCrossesAQueuedConnection()
    {
        EventBus bus;
        std::optional<RecoveredSale> received;
        connect(
            &bus, &EventBus::registerRecoveredSale, this, [&](const RecoveredSale& sale) { received = sale; },
            Qt::QueuedConnection);
        const QJsonObject payload { { QStringLiteral("clientUuid"), QStringLiteral("c-1") },
            { QStringLiteral("fiscalDocumentNumber"), QStringLiteral("00000123") } };
        emit bus.registerRecoveredSale(RecoveredSale { payload });
        // A queued slot waits for the event loop, so nothing has arrived yet. QTRY_VERIFY then
        // runs the loop until the copied sale is delivered.
        QVERIFY(!received);
        QTRY_VERIFY(received.has_value());
        QCOMPARE(received->payload, payload);

        QSignalSpy opened(&bus, &EventBus::openEmissionRecovery);
        emit bus.openEmissionRecovery();
        QCOMPARE(opened.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestEventBus)
#include "test_event_bus.moc"
