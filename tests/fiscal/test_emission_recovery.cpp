/*
 * Runs the review of unfinished emissions against a simulated printer and a journal table.
 * journal() writes a row with the counter read before printing; the review compares it with the
 * printer's present counter, settles the row's status and returns an item for a row that was
 * printed or stays uncertain. The item of a printed row then leads to the sale to register,
 * rebuilt from the payload kept in the row. The last table covers the comparison of printed lines
 * with a cart. Rows share the rig's database and clock, so the order of the journal() calls is the
 * order of the items.
 */
#include "fiscal_fixtures.h"

#include "data/fiscal_journals_repository.h"
#include "fiscal/emission_recovery.h"

#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using State = EmissionVerdict::State;

namespace {

SaleEmissionInput snapshot(const QString& provisional)
{
    SaleEmissionInput input;
    // journal() and statusOf() build the same uuid from the provisional number, so that number
    // alone finds the row again.
    input.clientUuid = QStringLiteral("venta-") + provisional;
    input.documentNumber = provisional;
    input.exchangeRateUsdBs = 36.5;
    // Fields go by position: price 2.35 and quantity 2 in the first line, 1.1 and 1.5 in the
    // second.
    input.lines = { { QStringLiteral("Acetaminofén 500 mg"), {}, 2.35, 0, {}, 2, 0.16 },
        { QStringLiteral("Agua"), {}, 1.1, 0, {}, 1.5, 0 } };
    return input;
}

// An attempt journalled before printing, as the runner writes it.
void journal(test::FiscalRig& rig, const QString& provisional, std::optional<qint64> counter,
    const QString& method = QStringLiteral("hka_fiscal"))
{
    data::EmissionAttempt attempt;
    attempt.clientUuid = attempt.ticketClientUuid = QStringLiteral("venta-") + provisional;
    attempt.methodKey = method;
    attempt.port = rig.port();
    attempt.counterBefore = counter;
    // Without a counter there is no kind either, so the two are set or left out together.
    attempt.counterKind = counter ? QStringLiteral("invoice") : QString();
    attempt.machineSerial = QStringLiteral("Z1B8000001");
    attempt.salePayload = snapshot(provisional).toJson();
    // A failed comparison only leaves this helper: the test is marked as failed but carries on
    // without the row.
    QCOMPARE(data::beginEmissionAttempt(rig.database.db(), rig.clock, attempt), data::JournalWrite::Written);
    rig.clock.advance(std::chrono::seconds(1)); // rows are listed oldest first
}

QString statusOf(test::FiscalRig& rig, const QString& provisional)
{
    // A deleted row yields no value and so an empty string, which is how a test recognises the
    // deletion.
    return rig.database
        .queryRaw(
            QStringLiteral("SELECT status FROM pending_emissions WHERE client_uuid = 'venta-%1'").arg(provisional))
        .toString();
}

} // namespace

// The review of emissions left half done: what the printer's counter says of each row, what becomes of
// the row, and the printed sale handed back for its registration.
class TestEmissionRecovery : public QObject
{
    Q_OBJECT

private slots:
    void reviewsEveryRowFromTheCounter()
    {
        test::FiscalRig rig; // the printer's last invoice is 1520
        // 1519 before and 1520 now: the counter went up by one, so this document came out.
        journal(rig, QStringLiteral("1"), 1519); // printed as 1520
        journal(rig, QStringLiteral("2"), 1520); // not printed, never uploaded
        journal(rig, QStringLiteral("3"), 1520); // not printed, already at the office
        journal(rig, QStringLiteral("4"), std::nullopt); // the counter was not read
        journal(rig, QStringLiteral("5"), 1519, QStringLiteral("thermal_receipt")); // a method gone
        db::Database& db = rig.database.db();
        for (const auto& row : data::listInFlightEmissions(db)) {
            // Row 3 has the same counter as row 2. Being uploaded is the only difference, and it
            // decides that the row is kept as descartada instead of deleted.
            if (row.clientUuid == QStringLiteral("venta-3"))
                data::marcarEmisionesSubidas(db, { row });
        }

        const QList<RecoveryItem> items = test::await(rig.station->recovery().reviewUncertainEmissions());
        // Rows 2 and 3 are settled by the counter alone, so they produce no item; 1, 4 and 5
        // remain.
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].clientUuid, QStringLiteral("venta-1"));
        QCOMPARE(items[0].verdict, State::Printed);
        QCOMPARE(items[0].documentNumber, QStringLiteral("1520"));
        QCOMPARE(items[0].methodLabel, QStringLiteral("Factura fiscal (HKA)"));
        QCOMPARE(items[0].provisionalNumber, QStringLiteral("1"));
        QCOMPARE(items[1].clientUuid, QStringLiteral("venta-4"));
        QCOMPARE(items[1].verdict, State::Unknown);
        QCOMPARE(items[1].reason, QStringLiteral("No se leyó el correlativo antes de emitir."));
        QCOMPARE(items[2].clientUuid, QStringLiteral("venta-5"));
        // No registered method supplies a label here, so the key itself is shown.
        QCOMPARE(items[2].methodLabel, QStringLiteral("thermal_receipt"));
        QCOMPARE(
            items[2].reason, QStringLiteral("El método \"thermal_receipt\" ya no está disponible en este equipo."));

        QCOMPARE(statusOf(rig, QStringLiteral("1")), QStringLiteral("orphan"));
        QCOMPARE(statusOf(rig, QStringLiteral("2")), QString()); // deleted
        QCOMPARE(statusOf(rig, QStringLiteral("3")), QStringLiteral("descartada"));
        // Rows without a verdict keep their status, so a later review still finds them.
        QCOMPARE(statusOf(rig, QStringLiteral("4")), QStringLiteral("in_flight"));
        QCOMPARE(statusOf(rig, QStringLiteral("5")), QStringLiteral("in_flight"));
    }

    void printedRowsNeedNoPrinter()
    {
        test::FiscalRig rig({ .hkaTimings = test::fastHkaTimings() });
        journal(rig, QStringLiteral("7"), 1519);
        // The row already carries its number, so there is nothing left to ask the printer.
        data::markEmissionOrphan(rig.database.db(), rig.clock, QStringLiteral("venta-7"), QStringLiteral("1520"));
        rig.printer.updateState([](sim::FiscalPrinterState& state) { state.powered = false; });
        // Emptied after the set-up, so whatever is received from here on comes from the review.
        rig.printer.clearLog();
        const QList<RecoveryItem> items = test::await(rig.station->recovery().reviewUncertainEmissions());
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].verdict, State::Printed);
        QCOMPARE(items[0].documentNumber, QStringLiteral("1520"));
        QVERIFY(rig.printer.received().isEmpty());
    }

    void thePrintedSaleHandedBack()
    {
        test::FiscalRig rig;
        journal(rig, QStringLiteral("1000042"), 1519);
        // value(0) gives a default item for an empty list, so a review that finds nothing ends in
        // a failed check, not in an access out of range.
        const RecoveryItem item = test::await(rig.station->recovery().reviewUncertainEmissions()).value(0);
        const auto sale = rig.station->recovery().orphanSaleOf(item);
        QVERIFY(sale);
        QCOMPARE(sale->clientUuid, QStringLiteral("venta-1000042"));
        QCOMPARE(sale->fiscalNumber, QStringLiteral("1520"));
        QCOMPARE(sale->provisionalNumber, QStringLiteral("1000042"));
        QCOMPARE(sale->documentType, QStringLiteral("hka_fiscal"));
        QCOMPARE(sale->methodKey, QStringLiteral("hka_fiscal"));
        // The rig's clock moves only when told to, and journal() advances it after writing the
        // row, so the exact instant can be compared.
        QCOMPARE(sale->emittedAt, QStringLiteral("2026-01-15T14:00:00.000Z"));
        QVERIFY(sale->lineas);
        QCOMPARE(sale->lineas->size(), 2);
        QCOMPARE(sale->lineas->at(1).quantity, 1.5);
        // Comparing the JSON of both sides covers each field that is written, without needing an
        // equality operator.
        QCOMPARE(OrphanSale::fromJson(sale->toJson())->toJson(), sale->toJson());

        // The review has marked the row as orphan by now, and the list still includes it.
        const data::EmissionRow row = data::listInFlightEmissions(rig.database.db()).value(0);
        // The sale built from the stored row has to equal the one built from the review's item.
        QCOMPARE(rig.station->recovery().recoveredSaleFromEmission(row)->toJson(), sale->toJson());

        // Without the sale's provisional number, or without the document's, nothing to register.
        RecoveryItem withoutProvisional = item;
        withoutProvisional.provisionalNumber.reset();
        QVERIFY(!rig.station->recovery().orphanSaleOf(withoutProvisional));
        RecoveryItem unknown = item;
        unknown.documentNumber.clear();
        QVERIFY(!rig.station->recovery().orphanSaleOf(unknown));
    }

    void sameSaleLinesTable_data()
    {
        using Lines = QList<SaleLineRef>;
        QTest::addColumn<Lines>("printed");
        QTest::addColumn<Lines>("cart");
        QTest::addColumn<bool>("same");
        // Names are compared without outer blanks or case, and the order of the lines does not
        // count.
        const Lines sale = { { QStringLiteral("Acetaminofén"), 2, 2.35 }, { QStringLiteral("Agua"), 1.5, 1.1 } };
        QTest::newRow("same lines") << sale << sale << true;
        QTest::newRow("another order, other case and blanks")
            << sale << Lines { { QStringLiteral(" agua "), 1.5, 1.1 }, { QStringLiteral("ACETAMINOFÉN"), 2, 2.35 } }
            << true;
        QTest::newRow("price differs in the fourth decimal")
            << sale << Lines { { QStringLiteral("Acetaminofén"), 2, 2.3501 }, { QStringLiteral("Agua"), 1.5, 1.1 } }
            << false;
        // Rounded to four decimals 2.350001 is 2.3500 and equal, while the 2.3501 of the row
        // before stays different.
        QTest::newRow("price differs past the fourth decimal")
            << sale << Lines { { QStringLiteral("Acetaminofén"), 2, 2.350001 }, { QStringLiteral("Agua"), 1.5, 1.1 } }
            << true;
        QTest::newRow("another quantity")
            << sale << Lines { { QStringLiteral("Acetaminofén"), 3, 2.35 }, { QStringLiteral("Agua"), 1.5, 1.1 } }
            << false;
        // The line that remains matches, so the number of lines has to be compared too.
        QTest::newRow("a line less") << sale << sale.mid(0, 1) << false;
    }

    void sameSaleLinesTable()
    {
        using Lines = QList<SaleLineRef>;
        QFETCH(Lines, printed);
        QFETCH(Lines, cart);
        QFETCH(bool, same);
        QCOMPARE(sameSaleLines(printed, cart), same);
        QVERIFY(sameSaleLines(std::nullopt, cart)); // nothing printed to compare with
    }
};

QTEST_GUILESS_MAIN(TestEmissionRecovery)
#include "test_emission_recovery.moc"
