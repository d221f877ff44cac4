// The upload round over 1,000 queued sales (one POST each, with its idempotency key) to the back-end
// simulator on the loopback interface, then the same with 1,000 banknotes and 1,000 card charges in
// the till journals (pages of 200, batches of 100). Reports the time per round and per record.
#include "sync_fixture.h"

#include "data/terminal_charges_repository.h"
#include "sync/till_journal_upload.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace talmir;
using namespace talmir::test;

namespace {

constexpr int kRecords = 1'000;

// The client and the simulator run on Qt's event loop.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "bench_upload_sales";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
}

void queueSales(SyncFixture& f, const QString& session, int round)
{
    f.db().transaction([&] {
        for (int i = 0; i < kRecords; ++i) {
            f.queueTicket(
                QStringLiteral("venta-%1-%2").arg(round).arg(i), session, QStringLiteral("2026-01-15 10:00:00"));
        }
    });
}

void BM_UploadRoundOfSales(benchmark::State& state)
{
    ensureApplication();
    SyncFixture f;
    const auto session = f.books().openSession(f.terminalId, QStringLiteral("2026-01-15T10:00:00.000Z")).id;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        queueSales(f, session, ++round);
        state.ResumeTiming();
        const auto result = await(f.round.syncPendingTickets(f.branchId));
        if (result.synced < kRecords || result.failed != 0)
            state.SkipWithError("the round did not upload every sale");
    }
    state.counters["sales/s"] = benchmark::Counter(double(kRecords), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_UploadTillJournals(benchmark::State& state)
{
    ensureApplication();
    SyncFixture f;
    f.pairedTerminal.reset();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        QList<data::NewCashBill> bills;
        for (int i = 0; i < kRecords; ++i) {
            data::NewCashBill bill;
            bill.id = QStringLiteral("billete-%1-%2").arg(round).arg(i);
            bill.denomination = 20;
            bill.direction = QStringLiteral("in");
            bill.reason = QStringLiteral("sale");
            bills.append(bill);
        }
        data::recordCashBills(f.db(), bills);
        f.db().transaction([&] {
            for (int i = 0; i < kRecords; ++i) {
                data::beginTerminalCharge(f.db(), f.clock,
                    { QStringLiteral("cobro-%1-%2").arg(round).arg(i), QStringLiteral("venta-%1").arg(i),
                        QString::number(1000000 + i), QStringLiteral("sitef"), QStringLiteral("TDD"),
                        QStringLiteral("debito"), 250 });
            }
        });
        state.ResumeTiming();
        // Each call takes at most five pages of 200; two calls clear 1,000 of each.
        auto counts = await(sync::subirLoPendienteDeLaCaja(f.context));
        counts += await(sync::subirLoPendienteDeLaCaja(f.context));
        if (counts.subidas < 2 * kRecords)
            state.SkipWithError("the journals did not all go up");
    }
    state.counters["rows/s"] = benchmark::Counter(2.0 * kRecords, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_UploadRoundOfSales)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_UploadTillJournals)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
