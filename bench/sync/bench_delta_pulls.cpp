// The customers and prescriptions pulls of a chain (100,000 customers, 50,000 open prescriptions) from the
// back-end simulator on the loopback interface, into a till process with its window open: the longest time
// the window's thread went without a turn during each pull, and how long each took. The baseline, in the
// same run and on a database of its own, is the pull as it was before: each page read into JSON on the
// window's thread, and the customers written on the till's own connection. The simulator runs as a child
// process (this program started again with --serve), so its work does not count against the till.
// Each gap is split into the time the window's thread spent on a processor, waiting for one (the machine's
// load) and asleep. One plain line per pull for scripts:
//
//     pulls figure=<name> rows=N load=L gap_ms=… baseline_gap_ms=… ratio=… total_s=… baseline_total_s=…
//           gap_cpu_ms=… gap_wait_ms=…
//
//     build-rel/bin/sync_bench_delta_pulls                 # 100,000 customers, 50,000 prescriptions
//     build-rel/bin/sync_bench_delta_pulls 20000 10000     # other sizes
#include "../thread_times.h"
#include "backend_fixture.h"
#include "temp_database.h"

#include "core/endpoints.h"
#include "data/customers_repository.h"
#include "data/prescriptions_repository.h"
#include "data/till_values.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/reference_feed.h"
#include "sync/background_writes.h"
#include "sync/connectivity.h"
#include "sync/customer_pull.h"
#include "sync/notice_sink.h"
#include "sync/prescription_pull.h"
#include "sync/pull_json.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// A child process in a session of its own. The kernel shares the processors out by session first: a child
// in the till's session takes its share from the till's own threads.
void inOwnSession(QProcess& process)
{
#ifdef Q_OS_UNIX
    process.setChildProcessModifier([] { ::setsid(); });
#else
    Q_UNUSED(process);
#endif
}

constexpr qint64 kTargetGapMs = 50;

QString uuidOf(const QString& kind, int n)
{
    return u"%1-0000-4000-8000-%2"_s.arg(kind).arg(n, 12, 10, QLatin1Char('0'));
}

// --- the simulator side (child process) ----------------------------------------------------------

QJsonObject syntheticPrescription(int n, const QString& customerId, const QString& productId)
{
    QJsonArray items;
    for (int i = 0; i < 1 + n % 3; ++i) {
        items.append(QJsonObject {
            { u"id"_s, uuidOf(u"000017e0"_s, n * 3 + i) },
            { u"productId"_s, productId },
            { u"quantityPrescribed"_s, 2 + i },
            { u"quantityDispensed"_s, n % 2 == 1 && i == 0 ? 1 : 0 },
            { u"posology"_s, u"1 cada 8 horas"_s },
            { u"product"_s,
                QJsonObject { { u"description"_s, u"Amoxicilina 500 mg cápsulas"_s },
                    { u"shortName"_s, u"Amoxicilina 500"_s } } },
        });
    }
    return QJsonObject {
        { u"id"_s, uuidOf(u"0000r3c0"_s, n) },
        { u"customerId"_s, customerId },
        { u"doctorName"_s, u"Dra. María Pérez"_s },
        { u"doctorIdNumber"_s, u"V-12345678"_s },
        { u"prescriptionNumber"_s, QString::number(10000 + n) },
        { u"issuedAt"_s, u"2026-01-10"_s },
        { u"expiresAt"_s, u"2026-03-10"_s },
        { u"status"_s, n % 2 == 1 ? u"partially_dispensed"_s : u"active"_s },
        { u"notes"_s, QJsonValue::Null },
        { u"createdAt"_s, u"2026-01-10T15:00:00.000Z"_s },
        { u"updatedAt"_s, u"2026-01-10T16:00:00.000Z"_s },
        { u"items"_s, items },
    };
}

int serve(int customers, int prescriptions)
{
    auto options = quickSimulatorOptions();
    options.tenants.front().customers = customers;
    sim::BackendSimulator simulator(options);
    auto& tenant = simulator.tenant();
    // A code for each till: a pairing code is used once.
    const auto* terminal = tenant.terminalByCode(u"CAJA-01"_s);
    const auto* second = tenant.terminalByCode(u"CAJA-02"_s);
    const QString productId = tenant.data.products.first().toObject().value(u"id"_s).toString();
    QJsonArray open;
    for (int n = 0; n < prescriptions; ++n) {
        const auto customer = tenant.data.customers[n % tenant.data.customers.size()].toObject();
        open.append(syntheticPrescription(n, customer.value(u"id"_s).toString(), productId));
    }
    sim::referenceFeed(tenant).prescriptions = open;
    if (!simulator.listen())
        return 1;
    std::printf("URL %s\nPAIR %s %s\n", qPrintable(simulator.url().toString()), qPrintable(terminal->pairingCode),
        qPrintable(second->pairingCode));
    std::fflush(stdout);
#ifdef Q_OS_UNIX
    // Gone with the till that started it, also when the till stopped without killing it.
    const pid_t till = getppid();
    QTimer orphaned;
    QObject::connect(&orphaned, &QTimer::timeout, [till] {
        if (getppid() != till)
            QCoreApplication::exit(1);
    });
    orphaned.start(1'000);
#endif
    return QCoreApplication::exec();
}

// --- the till side -------------------------------------------------------------------------------

class ChildSimulator
{
public:
    ChildSimulator(int customers, int prescriptions)
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments({ u"--serve"_s, QString::number(customers), QString::number(prescriptions) });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        inOwnSession(m_process); // as a server on another machine
        m_process.start();
        QElapsedTimer waited;
        waited.start();
        while ((m_url.isEmpty() || m_codes.isEmpty()) && waited.elapsed() < 600'000) {
            if (!m_process.waitForReadyRead(1'000) && m_process.state() != QProcess::Running)
                break;
            while (m_process.canReadLine()) {
                const auto line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(u"URL "_s))
                    m_url = QUrl(line.mid(4));
                else if (line.startsWith(u"PAIR "_s))
                    m_codes = line.mid(5).split(u' ', Qt::SkipEmptyParts);
            }
        }
    }
    ~ChildSimulator()
    {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }
    QUrl url() const { return m_url; }
    QString pairingCode(int till) const { return m_codes.value(till); }

private:
    QProcess m_process;
    QUrl m_url;
    QStringList m_codes;
};

QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return u"?"_s;
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 0);
}

// How the window's thread spent gaps: on a processor (the till's own work), waiting for one (the machine's
// load), or asleep (a lock, the disk).
struct GapSplit
{
    qint64 ms = 0;
    double cpuMs = 0;
    double waitMs = 0;
    double asleepMs() const { return std::max(0.0, double(ms) - cpuMs - waitMs); }
};

// The window thread's turns: a precise 2 ms timer notes the longest time between two of its ticks, and how
// the thread spent it.
class GapWatch
{
public:
    GapWatch()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(2);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const qint64 gap = m_sinceTick.restart();
            const bench::ThreadTimes now = bench::threadTimes();
            const bench::ThreadTimes spent = now - m_atTick;
            m_atTick = now;
            const GapSplit split { gap, double(spent.cpuNs) / 1e6, double(spent.waitNs) / 1e6 };
            if (gap > m_longest.ms)
                m_longest = split;
            if (gap > kTargetGapMs) {
                ++m_over;
                m_overSum.ms += split.ms;
                m_overSum.cpuMs += split.cpuMs;
                m_overSum.waitMs += split.waitMs;
            }
        });
    }
    void start()
    {
        m_longest = {};
        m_overSum = {};
        m_over = 0;
        m_sinceTick.start();
        m_atTick = bench::threadTimes();
        m_ticker.start();
    }
    void stop() { m_ticker.stop(); }
    qint64 longest() const { return m_longest.ms; }
    const GapSplit& longestSplit() const { return m_longest; }
    const GapSplit& overSum() const { return m_overSum; }
    int over() const { return m_over; }

private:
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    bench::ThreadTimes m_atTick;
    GapSplit m_longest;
    GapSplit m_overSum; // of the gaps above the target
    int m_over = 0;
};

struct Pull
{
    qint64 rows = 0;
    qint64 ms = 0;
    qint64 gapMs = 0;
    int over = 0;
    GapSplit longest;
    GapSplit overSum;
    QString error;
};

// A till with its own database and client, paired, and a window open.
struct Till
{
    Till(const ChildSimulator& child, int which)
        : storage(dir.filePath(u"local-storage.json"_s))
        , client(child.url(), storage, credentials)
        , connectivity(clock)
        , context { temp.db(), client, clock, connectivity, notices }
    {
        credentials.tenant = u"farmacia-demo"_s;
        const QJsonObject pairing { { u"code"_s, child.pairingCode(which) } };
        const auto paired = await(client.post(endpoints.terminals.pair, pairing)).data.toObject();
        credentials.key = paired.value(u"apiKey"_s).toString();
        branchId = paired.value(u"branchId"_s).toString();
    }

    TempDatabase temp;
    QTemporaryDir dir;
    LocalStorage storage;
    MemoryCredentials credentials;
    BackendClient client;
    SystemClock clock;
    sync::Connectivity connectivity;
    sync::SilentNotices notices;
    sync::SyncContext context;
    QString branchId;
};

template <typename Work> Pull timed(GapWatch& watch, Work work)
{
    Pull pull;
    QElapsedTimer took;
    took.start();
    watch.start();
    try {
        pull.rows = work();
    } catch (const std::exception& error) {
        pull.error = QString::fromUtf8(error.what());
    }
    QCoreApplication::processEvents();
    watch.stop();
    pull.ms = took.elapsed();
    pull.gapMs = watch.longest();
    pull.over = watch.over();
    pull.longest = watch.longestSplit();
    pull.overSum = watch.overSum();
    return pull;
}

// --- the baseline: the pulls as they were, each page read on the window's thread ---------------

// The baseline's pages are read and written by plain functions, and its coroutines keep no locals of a
// loop's body across a co_await: in that earlier form (the answer and a braced query declared in the loop)
// the Release build of g++ 12 crashed on the second page, copying a cursor it no longer held.

// One page of customers, read on this thread and written on the till's own connection; the next cursor,
// empty at the end.
QString customersPageAsBefore(sync::SyncContext& context, const QJsonValue& answer, int& written)
{
    const auto rows = sync::entriesWithId(sync::readPage(answer, u"clientes"_s).rows, u"clientes"_s);
    QList<data::LocalCustomer> customers;
    for (const auto& row : rows)
        customers.append(sync::customerFromServer(row.toObject()));
    if (!customers.isEmpty())
        data::upsertLocalCustomers(context.db, context.clock, customers);
    written += static_cast<int>(customers.size());
    const auto next = answer.toObject().value(u"siguiente"_s);
    return sync::truthy(next) ? next.toString() : QString();
}

sync::QueryParams customersQuery(const QString& afterId)
{
    sync::QueryParams query;
    query.append({ u"isActive"_s, u"todos"_s });
    query.append({ u"afterId"_s, afterId });
    query.append({ u"limit"_s, QString::number(sync::kCustomersPage) });
    return query;
}

QCoro::Task<int> customersAsBefore(sync::SyncContext* context)
{
    int written = 0;
    QString afterId = sync::kNilUuid;
    BackendResponse answer;
    while (!afterId.isEmpty()) {
        answer = co_await sync::getWithQuery(context->client, endpoints.customers.root, customersQuery(afterId));
        afterId = customersPageAsBefore(*context, answer.data, written);
    }
    data::reapplyPendingCustomerUpdates(context->db, context->clock);
    co_return written;
}

// One page of prescriptions read on this thread into `list`; false once the list has ended.
bool prescriptionsPageAsBefore(const QJsonValue& answer, QList<data::Prescription>& list, qint64& received)
{
    const auto read = sync::readPage(answer, u"récipes"_s);
    if (read.rows.isEmpty())
        return false;
    const auto rows = sync::entriesWithId(read.rows, u"récipes"_s);
    for (const auto& row : rows)
        list.append(sync::prescriptionFromServer(row.toObject()));
    received += read.rows.size();
    return !sync::endsList(received, read.total);
}

sync::QueryParams prescriptionsQuery(const QString& status, int page)
{
    sync::QueryParams query;
    query.append({ u"status"_s, status });
    query.append({ u"page"_s, QString::number(page) });
    query.append({ u"limit"_s, QString::number(sync::kPrescriptionsPage) });
    return query;
}

QCoro::Task<QList<data::Prescription>> prescriptionPagesAsBefore(sync::SyncContext* context, QString status)
{
    QList<data::Prescription> list;
    qint64 received = 0;
    BackendResponse answer;
    bool more = true;
    for (int page = 1; more; ++page) {
        answer = co_await sync::getWithQuery(
            context->client, endpoints.prescriptions.root, prescriptionsQuery(status, page));
        more = prescriptionsPageAsBefore(answer.data, list, received);
    }
    co_return list;
}

// The prescriptions of customers the mirror holds, asked on the till's connection.
QList<data::Prescription> ofKnownCustomers(db::Database& db, const QList<data::Prescription>& all)
{
    QStringList ids;
    for (const auto& p : all)
        ids.append(p.customerId);
    QSet<QString> known;
    const auto rows = db.select(u"SELECT id FROM customers WHERE id IN (SELECT value FROM json_each(?))"_s,
        { data::jsonText(QJsonArray::fromStringList(data::distinctNonEmpty(ids))) });
    for (const auto& row : rows)
        known.insert(row.value(u"id"_s).toString());
    QList<data::Prescription> kept;
    for (const auto& p : all)
        if (known.contains(p.customerId))
            kept.append(p);
    return kept;
}

QCoro::Task<int> prescriptionsAsBefore(sync::SyncContext* context)
{
    QList<data::Prescription> all = co_await prescriptionPagesAsBefore(context, u"active"_s);
    all += co_await prescriptionPagesAsBefore(context, u"partially_dispensed"_s);
    const QList<data::Prescription> kept = ofKnownCustomers(context->db, all);
    const Clock* clock = &context->clock;
    const sync::BackgroundWrites::Unit write = [clock, kept](db::Database& connection) {
        connection.execute(u"DELETE FROM prescription_items"_s);
        connection.execute(u"DELETE FROM prescriptions"_s);
        data::upsertLocalPrescriptions(connection, *clock, kept);
    };
    co_await sync::writeOffThread(context->db, write);
    co_return static_cast<int>(kept.size());
}

void print(const char* what, const Pull& now, const Pull& before)
{
    if (!now.error.isEmpty() || !before.error.isEmpty()) {
        std::printf("  %s failed: %s %s\n", what, qPrintable(now.error), qPrintable(before.error));
        return;
    }
    std::printf("  %-14s %7lld rows in %6.1f s, longest window gap %5lld ms (%d above %lld ms);"
                "  as before: %6.1f s, gap %5lld ms (%d above)\n",
        what, static_cast<long long>(now.rows), now.ms / 1000.0, static_cast<long long>(now.gapMs), now.over,
        static_cast<long long>(kTargetGapMs), before.ms / 1000.0, static_cast<long long>(before.gapMs), before.over);
    for (const auto& [which, pull] : { std::pair { "now", &now }, std::pair { "as before", &before } }) {
        std::printf(
            "    %-9s the longest gap: %.0f ms on a processor, %.0f waiting for one, %.0f asleep; the gaps above "
            "%lld ms together (%lld ms): %.0f, %.0f, %.0f\n",
            which, pull->longest.cpuMs, pull->longest.waitMs, pull->longest.asleepMs(),
            static_cast<long long>(kTargetGapMs), static_cast<long long>(pull->overSum.ms), pull->overSum.cpuMs,
            pull->overSum.waitMs, pull->overSum.asleepMs());
    }
}

void line(const char* figure, const Pull& now, const Pull& before, const QString& load)
{
    std::printf("pulls figure=%s rows=%lld load=%s gap_ms=%lld baseline_gap_ms=%lld ratio=%.2f total_s=%.1f "
                "baseline_total_s=%.1f gap_cpu_ms=%.0f gap_wait_ms=%.0f\n",
        figure, static_cast<long long>(now.rows), qPrintable(load), static_cast<long long>(now.gapMs),
        static_cast<long long>(before.gapMs), before.gapMs > 0 ? double(now.gapMs) / double(before.gapMs) : 0.0,
        now.ms / 1000.0, before.ms / 1000.0, now.longest.cpuMs, now.longest.waitMs);
}

int measure(int customers, int prescriptions)
{
    QMainWindow window;
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(new QLabel(u"Buscar producto"_s, central));
    layout->addWidget(new QLineEdit(central));
    window.setCentralWidget(central);
    window.resize(1280, 800);
    window.show();
    QCoreApplication::processEvents();

    std::printf("%d customers, %d prescriptions\n", customers, prescriptions);
    ChildSimulator child(customers, prescriptions);
    if (child.url().isEmpty()) {
        std::printf("the simulator did not start\n");
        return 1;
    }
    Till now(child, 0);
    Till before(child, 1);
    GapWatch watch;
    const QString loadBefore = loadAverage();

    const Pull customersBefore = timed(watch, [&] { return await(customersAsBefore(&before.context)); });
    const Pull customersNow = timed(watch, [&] { return await(sync::pullCustomers(now.context, now.branchId, true)); });
    const Pull prescriptionsBefore = timed(watch, [&] { return await(prescriptionsAsBefore(&before.context)); });
    const Pull prescriptionsNow
        = timed(watch, [&] { return await(sync::pullPrescriptions(now.context, now.branchId, true)); });
    // The deltas after them: nothing changed on the server.
    const Pull customersDelta
        = timed(watch, [&] { return await(sync::pullCustomers(now.context, now.branchId, false)); });
    const Pull prescriptionsDelta
        = timed(watch, [&] { return await(sync::pullPrescriptions(now.context, now.branchId, false)); });

    const QString load = loadBefore + u"-"_s + loadAverage();
    std::printf("  load average %s (1 minute, before and after)\n", qPrintable(load));
    print("customers", customersNow, customersBefore);
    print("prescriptions", prescriptionsNow, prescriptionsBefore);
    std::printf("  deltas after them: customers %.1f s (gap %lld ms), prescriptions %.1f s (gap %lld ms)\n",
        customersDelta.ms / 1000.0, static_cast<long long>(customersDelta.gapMs), prescriptionsDelta.ms / 1000.0,
        static_cast<long long>(prescriptionsDelta.gapMs));
    line("customers", customersNow, customersBefore, load);
    line("prescriptions", prescriptionsNow, prescriptionsBefore, load);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 4 && qstrcmp(argv[1], "--serve") == 0) {
        QCoreApplication app(argc, argv);
        return serve(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt());
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int customers = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const int prescriptions = argc > 2 ? std::atoi(argv[2]) : 50'000;
    return measure(customers, prescriptions);
}
