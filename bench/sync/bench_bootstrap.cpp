// The bootstrap of 10,000, 100,000 and 200,000 products (each with its barcodes and 3 lots in the till's
// branch) from the back-end simulator on the loopback interface, into a till process with its window
// open: wall time and where it goes (waiting for HTTP answers, reading JSON, the background writes and
// how long the pull waited for them, the search index), the peak memory, the memory once the search index
// is loaded, the largest write-ahead log, the longest time the window's thread went without a turn, and
// the first search after the bootstrap and after a later background pull. The simulator runs as a child
// process (this program started again with --serve), so neither its CPU nor its memory counts against the
// till. Each size ends with one plain line for scripts:
//
//     bootstrap products=N total_s=… peak_rss_mib=… index_rss_mib=… wal_mib=… gap_ms=… first_search_after_pull_ms=…
//
//     build-rel/bin/sync_bench_bootstrap            # 10k, 100k and 200k
//     build-rel/bin/sync_bench_bootstrap 5000       # other sizes
#include "backend_fixture.h"
#include "temp_database.h"

#include "data/catalog_repository.h"
#include "data/till_values.h"
#include "platform/free_memory.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/reference_feed.h"
#include "sync/bootstrap.h"
#include "sync/connectivity.h"
#include "sync/notice_sink.h"
#include "sync/product_pull.h"
#include "sync/pull_timings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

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

constexpr int kLotsPerProduct = 3;
constexpr qint64 kLongGapMs = 100; // a window thread held this long is a freeze a cashier notices

QString uuidOf(const QString& kind, int n)
{
    return u"%1-0000-4000-8000-%2"_s.arg(kind).arg(n, 12, 10, QLatin1Char('0'));
}

QJsonObject syntheticProduct(int n)
{
    const auto ean = u"759%1"_s.arg(n, 10, 10, QLatin1Char('0'));
    QJsonArray barcodes { QJsonObject {
        { u"id"_s, uuidOf(u"0000000b"_s, n) }, { u"barcode"_s, ean }, { u"isPrimary"_s, true } } };
    if (n % 4 == 0) {
        barcodes.append(QJsonObject { { u"id"_s, uuidOf(u"0000000c"_s, n) },
            { u"barcode"_s, u"789%1"_s.arg(n, 10, 10, QLatin1Char('0')) }, { u"isPrimary"_s, false } });
    }
    const auto category
        = QJsonObject { { u"id"_s, uuidOf(u"0000cat0"_s, n % 40) }, { u"name"_s, u"Categoría %1"_s.arg(n % 40) } };
    const auto brand
        = QJsonObject { { u"id"_s, uuidOf(u"0000bra0"_s, n % 300) }, { u"name"_s, u"Laboratorio %1"_s.arg(n % 300) } };
    return QJsonObject {
        { u"id"_s, uuidOf(u"00000a00"_s, n) },
        { u"ean"_s, ean },
        { u"internalCode"_s, u"MED-%1"_s.arg(n, 6, 10, QLatin1Char('0')) },
        { u"description"_s,
            u"Acetaminofén %1 mg tabletas x %2 Laboratorio %3"_s.arg(100 + n % 900).arg(10 + n % 30).arg(n % 300) },
        { u"shortName"_s, u"Acetaminofén %1"_s.arg(100 + n % 900) },
        { u"categoryId"_s, category.value(u"id"_s) },
        { u"category"_s, category },
        { u"brandId"_s, brand.value(u"id"_s) },
        { u"brand"_s, brand },
        { u"presentation"_s, u"Caja x 20"_s },
        { u"taxType"_s, n % 3 == 0 ? u"general"_s : u"exempt"_s },
        { u"pmvpUsd"_s, QJsonValue::Null },
        { u"requiresRecipe"_s, n % 7 == 0 },
        { u"isControlled"_s, false },
        { u"isAntibiotic"_s, n % 11 == 0 },
        { u"unitOfMeasure"_s, u"UND"_s },
        { u"isActive"_s, true },
        { u"currentPriceUsd"_s, 1.0 + (n % 5000) / 100.0 },
        { u"activeIngredients"_s,
            QJsonArray { QJsonObject { { u"activeIngredient"_s,
                QJsonObject { { u"name"_s, u"Acetaminofén"_s }, { u"atcCode"_s, u"N02BE01"_s },
                    { u"therapeuticUses"_s, QJsonArray { QJsonObject { { u"name"_s, u"Analgésico"_s } } } } } } } } },
        { u"totalStock"_s, 30 },
        { u"sellsFractioned"_s, false },
        { u"unitsPerPackage"_s, QJsonValue::Null },
        { u"productType"_s, QJsonValue::Null },
        { u"isChronicUse"_s, false },
        { u"dailyDose"_s, QJsonValue::Null },
        { u"barcodes"_s, barcodes },
        { u"proximosPrecios"_s, QJsonArray {} },
        { u"updatedAt"_s, u"2026-01-10T12:00:00.000Z"_s },
    };
}

QJsonObject syntheticLot(int product, int lot, const QString& branchId)
{
    return QJsonObject {
        { u"id"_s, uuidOf(u"000010t0"_s, product * kLotsPerProduct + lot) },
        { u"productId"_s, uuidOf(u"00000a00"_s, product) },
        { u"branchId"_s, branchId },
        { u"lotNumber"_s, u"L%1-%2"_s.arg(product).arg(lot) },
        { u"expirationDate"_s, u"2027-%1-28"_s.arg(1 + lot * 4, 2, 10, QLatin1Char('0')) },
        { u"quantityAvailable"_s, 10 + lot },
        { u"salePrice"_s, 1.5 },
        { u"status"_s, u"available"_s },
        { u"expirySignal"_s, u"GREEN"_s },
    };
}

// --- the simulator side (child process) ----------------------------------------------------------

int serve(int products)
{
    auto options = quickSimulatorOptions();
    options.tenants.front().customers = 200;
    sim::BackendSimulator simulator(options);
    auto& data = simulator.tenant().data;
    const auto* terminal = simulator.tenant().terminalByCode(u"CAJA-01"_s);
    QJsonArray list;
    QJsonArray lots;
    for (int n = 0; n < products; ++n) {
        list.append(syntheticProduct(n));
        for (int l = 0; l < kLotsPerProduct; ++l)
            lots.append(syntheticLot(n, l, terminal->branchId));
    }
    data.products = list;
    data.lots = lots;
    // Fifty products whose lots every later delta names, as the day's sales change them.
    auto& changed = sim::referenceFeed(simulator.tenant()).lotsChangedAt;
    const auto later = QDateTime::currentDateTimeUtc().addDays(1);
    for (int n = 0; n < std::min(products, 50); ++n)
        changed.insert(uuidOf(u"00000a00"_s, n * std::max(1, products / 50)), later);
    sim::writeRecordTexts(simulator.tenant());
    if (!simulator.listen())
        return 1;
    std::printf("URL %s\nPAIR %s\n", qPrintable(simulator.url().toString()), qPrintable(terminal->pairingCode));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// --- the till side -------------------------------------------------------------------------------

qint64 statusKb(const char* field)
{
    QFile file(u"/proc/self/status"_s);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const auto& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeakMemory()
{
    QFile file(u"/proc/self/clear_refs"_s);
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

double mib(qint64 kb)
{
    return double(kb) / 1024.0;
}

struct Figures
{
    int products = 0;
    qint64 totalMs = 0;
    qint64 productsMs = 0;
    qint64 lotsMs = 0;
    sync::PullTimings timings;
    qint64 longestGapMs = 0;
    QString longestGapPhase;
    QStringList longGaps; // every gap above kLongGapMs: its length, when and during what
    qint64 sampledPeakKb = 0; // the largest resident size seen by the ticker, and during what
    QString peakPhase;
    qint64 baselineKb = 0;
    qint64 peakKb = 0;
    qint64 indexKb = 0;
    qint64 largestWal = 0;
    qint64 walAfter = 0;
    qint64 dbSize = 0;
    double firstSearchAfterBootstrapMs = 0;
    double firstSearchAfterPullMs = 0;
    double laterPullMs = 0;
    qint64 productsWritten = 0;
    qint64 lotsWritten = 0;
    QString error;
};

class ChildSimulator
{
public:
    explicit ChildSimulator(int products)
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments({ u"--serve"_s, QString::number(products) });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        inOwnSession(m_process); // as a server on another machine
        m_process.start();
        QElapsedTimer waited;
        waited.start();
        while ((m_url.isEmpty() || m_code.isEmpty()) && waited.elapsed() < 300'000) {
            if (!m_process.waitForReadyRead(1'000) && m_process.state() != QProcess::Running)
                break;
            while (m_process.canReadLine()) {
                const auto line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(u"URL "_s))
                    m_url = QUrl(line.mid(4));
                else if (line.startsWith(u"PAIR "_s))
                    m_code = line.mid(5);
            }
        }
    }
    ~ChildSimulator()
    {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }
    QUrl url() const { return m_url; }
    QString pairingCode() const { return m_code; }

private:
    QProcess m_process;
    QUrl m_url;
    QString m_code;
};

// A window of the till's size with a search box and a product table, shown: what a till has open while
// the catalogue loads.
class TillWindow : public QMainWindow
{
public:
    TillWindow()
    {
        auto* central = new QWidget(this);
        auto* layout = new QVBoxLayout(central);
        layout->addWidget(new QLabel(u"Buscar producto"_s, central));
        m_search = new QLineEdit(central);
        layout->addWidget(m_search);
        m_table = new QTableView(central);
        m_model = new QStandardItemModel(0, 4, m_table);
        m_table->setModel(m_model);
        layout->addWidget(m_table);
        setCentralWidget(central);
        resize(1280, 800);
    }

    // The rows of a search, as the sales screen would list them.
    void list(const data::ProductSearchResult& result)
    {
        m_model->setRowCount(0);
        for (const auto& row : result.data) {
            QList<QStandardItem*> items;
            for (const char* column : { "internal_code", "description", "current_price_usd", "total_stock" })
                items.append(new QStandardItem(row.value(QLatin1String(column)).toString()));
            m_model->appendRow(items);
        }
    }

private:
    QLineEdit* m_search = nullptr;
    QTableView* m_table = nullptr;
    QStandardItemModel* m_model = nullptr;
};

double searchMs(db::Database& db, const Clock& clock, TillWindow& window, const QString& text, const QString& branch)
{
    QElapsedTimer timer;
    timer.start();
    const auto result = data::searchLocalProducts(db, clock, { text, branch });
    window.list(result);
    return double(timer.nsecsElapsed()) / 1e6;
}

Figures measure(int products)
{
    Figures figures;
    figures.products = products;
    TillWindow window;
    window.show();
    QCoreApplication::processEvents();

    ChildSimulator child(products);
    if (child.url().isEmpty()) {
        figures.error = u"the simulator did not start"_s;
        return figures;
    }

    TempDatabase temp;
    QTemporaryDir dir;
    LocalStorage storage(dir.filePath(u"local-storage.json"_s));
    MemoryCredentials credentials;
    credentials.tenant = u"farmacia-demo"_s;
    BackendClient client(child.url(), storage, credentials);
    const QJsonObject pairing { { u"code"_s, child.pairingCode() } };
    const auto paired = await(client.post(endpoints.terminals.pair, pairing)).data.toObject();
    credentials.key = paired.value(u"apiKey"_s).toString();
    const auto branchId = paired.value(u"branchId"_s).toString();
    const auto terminalId = paired.value(u"terminalId"_s).toString();

    SystemClock clock;
    sync::Connectivity connectivity(clock);
    sync::SilentNotices notices;
    sync::SyncContext context { temp.db(), client, clock, connectivity, notices };
    context.timings = &figures.timings;
    sync::TaxSettings taxes;
    sync::CashierList cashiers(context);
    sync::LotPulls lots(context);
    sync::Bootstrap bootstrap({ context, cashiers, taxes, lots });

    // The window thread's turns: a precise 2 ms timer notes the longest time between two of its ticks, and
    // the size of the write-ahead log.
    const QString wal = temp.path() + u"-wal"_s;
    QElapsedTimer wall;
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    QString phase = u"start"_s;
    QString phaseAtTick = phase; // a gap starts in the phase of the tick before it
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto gap = sinceTick.restart();
        const QString during = phaseAtTick == phase ? phase : phaseAtTick + u"\" to \""_s + phase;
        if (gap > kLongGapMs && figures.longGaps.size() < 50) {
            figures.longGaps.append(
                u"%1 ms at %2 s, \"%3\""_s.arg(gap).arg(wall.elapsed() / 1000.0, 0, 'f', 1).arg(during));
        }
        phaseAtTick = phase;
        if (++ticks % 25 == 0) {
            const qint64 rss = statusKb("VmRSS:");
            if (rss > figures.sampledPeakKb) {
                figures.sampledPeakKb = rss;
                figures.peakPhase = phase;
            }
        }
        if (gap > longest) {
            longest = gap;
            figures.longestGapPhase = during;
        }
        figures.largestWal = std::max(figures.largestWal, QFileInfo(wal).size());
    });

    QHash<QString, qint64> phaseStart;
    sync::BootstrapOptions options;
    options.branchId = branchId;
    options.terminalId = terminalId;
    options.force = true;
    options.onProgress = [&](const sync::BootstrapProgress& p) {
        phase = p.step;
        if (!p.rows)
            phaseStart.insert(p.step, wall.elapsed());
        else if (p.step == u"products"_s)
            figures.productsMs = wall.elapsed() - phaseStart.value(p.step);
        else if (p.step == u"lots"_s)
            figures.lotsMs = wall.elapsed() - phaseStart.value(p.step);
    };

    figures.baselineKb = statusKb("VmRSS:");
    resetPeakMemory();
    wall.start();
    sinceTick.start();
    ticker.start();
    try {
        const auto result = await(bootstrap.runBootstrap(options));
        figures.productsWritten = result.products.value_or(0);
        figures.lotsWritten = result.lots.value_or(0);
    } catch (const std::exception& error) {
        figures.error = QString::fromUtf8(error.what());
    }
    figures.totalMs = wall.elapsed();
    phase = u"first search"_s;
    figures.firstSearchAfterBootstrapMs = searchMs(temp.db(), clock, window, u"a"_s, branchId);
    figures.indexKb = statusKb("VmRSS:");

    // A later background pull, as the pull loop runs it every minute: a few products' lots changed.
    phase = u"later pull"_s;
    QElapsedTimer later;
    later.start();
    try {
        sync::BootstrapOptions background;
        background.branchId = branchId;
        background.terminalId = terminalId;
        background.alcance = sync::ALCANCE_LO_QUE_TOCA;
        await(bootstrap.runBootstrap(background));
    } catch (const std::exception& error) {
        figures.error = QString::fromUtf8(error.what());
    }
    figures.laterPullMs = double(later.elapsed());
    phase = u"first search after the later pull"_s;
    figures.firstSearchAfterPullMs = searchMs(temp.db(), clock, window, u"ace"_s, branchId);
    QCoreApplication::processEvents();
    ticker.stop();
    figures.longestGapMs = longest;
    figures.peakKb = statusKb("VmHWM:");
    figures.walAfter = QFileInfo(wal).size();
    figures.dbSize = QFileInfo(temp.path()).size();
    return figures;
}

void printFigures(const Figures& f)
{
    if (!f.error.isEmpty()) {
        std::printf("%d products: failed: %s\n", f.products, qPrintable(f.error));
        return;
    }
    const auto& t = f.timings;
    const qint64 others = f.totalMs - f.productsMs - f.lotsMs;
    std::printf("\n%d products (%lld written, %lld lots)\n", f.products, static_cast<long long>(f.productsWritten),
        static_cast<long long>(f.lotsWritten));
    std::printf("  total                         %9.1f s   (products %.1f s, lots %.1f s, other steps %.1f s)\n",
        f.totalMs / 1000.0, f.productsMs / 1000.0, f.lotsMs / 1000.0, others / 1000.0);
    // Several pages are asked for and read at once: these sums overlap each other and the writer.
    std::printf("  pages asked, to their answers %9.1f s   (summed over pages in flight)\n", t.httpMs / 1000.0);
    std::printf("  reading JSON (workers)        %9.1f s   (summed over workers)\n", t.jsonMs / 1000.0);
    std::printf("  pulls waiting for a next page %9.1f s\n", t.pageWaitMs / 1000.0);
    std::printf("  inserts (background writer)   %9.1f s   of which the pulls waited %.1f s\n", t.writeMs / 1000.0,
        t.writeWaitMs / 1000.0);
    std::printf("  search index (off the window) %9.1f s\n", t.indexMs / 1000.0);
    std::printf("  peak RSS                      %9.0f MiB (window open; %.0f MiB before the bootstrap)\n",
        mib(f.peakKb), mib(f.baselineKb));
    std::printf(
        "  largest RSS sampled           %9.0f MiB (during \"%s\")\n", mib(f.sampledPeakKb), qPrintable(f.peakPhase));
    std::printf("  RSS after the index           %9.0f MiB\n", mib(f.indexKb));
    std::printf("  largest WAL                   %9.1f MiB (%.1f MiB after; database %.0f MiB)\n",
        double(f.largestWal) / 1048576.0, double(f.walAfter) / 1048576.0, double(f.dbSize) / 1048576.0);
    std::printf("  longest window-thread gap     %9lld ms  (during \"%s\")\n", static_cast<long long>(f.longestGapMs),
        qPrintable(f.longestGapPhase));
    for (const auto& gap : f.longGaps)
        std::printf("    window thread held %s\n", qPrintable(gap));
    std::printf("  first search after bootstrap  %9.2f ms\n", f.firstSearchAfterBootstrapMs);
    std::printf("  first search after a pull     %9.2f ms  (the background pull took %.1f s)\n",
        f.firstSearchAfterPullMs, f.laterPullMs / 1000.0);
    std::printf("bootstrap products=%d total_s=%.1f peak_rss_mib=%.0f index_rss_mib=%.0f wal_mib=%.1f gap_ms=%lld "
                "first_search_after_pull_ms=%.2f\n",
        f.products, f.totalMs / 1000.0, mib(f.peakKb), mib(f.indexKb), double(f.largestWal) / 1048576.0,
        static_cast<long long>(f.longestGapMs), std::max(f.firstSearchAfterBootstrapMs, f.firstSearchAfterPullMs));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--serve") == 0) {
        QCoreApplication app(argc, argv);
        return serve(QByteArray(argv[2]).toInt());
    }
    if (argc == 3 && qstrcmp(argv[1], "--measure") == 0) {
        limitThreadHeaps(); // as the till does at start-up
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        printFigures(measure(QByteArray(argv[2]).toInt()));
        return 0;
    }

    QCoreApplication app(argc, argv);
    const auto arguments = app.arguments();
    QList<int> sizes { 10'000, 100'000, 200'000 };
    if (arguments.size() > 1) {
        sizes.clear();
        for (qsizetype i = 1; i < arguments.size(); ++i)
            sizes.append(arguments.at(i).toInt());
    }
    std::printf("Bootstrap from the simulator on loopback (3 lots per product, 1-2 barcodes each), window open\n");
    std::fflush(stdout);
    // Each size in a process of its own, so that its peak memory is its own.
    for (const int products : sizes) {
        QProcess run;
        run.setProgram(QCoreApplication::applicationFilePath());
        run.setArguments({ u"--measure"_s, QString::number(products) });
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start();
        run.waitForFinished(-1);
    }
    return 0;
}
