// The bootstrap of 20,000 and of 100,000 products (each with its barcodes and 3 lots in the till's
// branch) from the back-end simulator on the loopback interface: wall time, the till process's peak
// memory, the longest time the event loop went without a turn during it, and beside them the time
// of the raw inserts of the same rows alone. The simulator runs as a child process (this program
// started again with --serve), so neither its CPU nor its memory counts against the till.
//
//     build/bin/sync_bench_bootstrap            # both sizes
//     build/bin/sync_bench_bootstrap 5000       # other sizes
#include "backend_fixture.h"
#include "temp_database.h"

#include "data/till_values.h"
#include "sim/backend/backend_simulator.h"
#include "sync/bootstrap.h"
#include "sync/connectivity.h"
#include "sync/notice_sink.h"
#include "sync/product_pull.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTimer>

#include <cstdio>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int kLotsPerProduct = 3;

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

struct Figures
{
    int products = 0;
    qint64 bootstrapMs = 0;
    qint64 productsMs = 0;
    qint64 lotsMs = 0;
    qint64 longestGapMs = 0;
    QString longestGapPhase;
    qint64 baselineKb = 0;
    qint64 peakKb = 0;
    qint64 rawInsertMs = 0;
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

qint64 rawInserts(int products, const QString& branchId)
{
    TempDatabase temp;
    auto& db = temp.db();
    QList<QVariantList> productRows;
    QList<QVariantList> barcodeRows;
    QList<QVariantList> lotRows;
    for (int n = 0; n < products; ++n) {
        const auto product = syntheticProduct(n);
        productRows.append(sync::productRow(product));
        for (const auto& b : product.value(u"barcodes"_s).toArray()) {
            const auto barcode = b.toObject();
            barcodeRows.append({ barcode.value(u"id"_s).toString(), product.value(u"id"_s).toString(),
                barcode.value(u"barcode"_s).toString(), barcode.value(u"isPrimary"_s).toBool() ? 1 : 0 });
        }
        for (int l = 0; l < kLotsPerProduct; ++l) {
            const auto lot = syntheticLot(n, l, branchId);
            lotRows.append({ lot.value(u"id"_s).toString(), lot.value(u"productId"_s).toString(), branchId,
                lot.value(u"lotNumber"_s).toString(), lot.value(u"expirationDate"_s).toString(),
                lot.value(u"quantityAvailable"_s).toDouble(), 1.5, u"available"_s, u"GREEN"_s });
        }
    }
    QElapsedTimer clock;
    clock.start();
    for (qsizetype from = 0; from < productRows.size(); from += sync::kProductsPage) {
        db.transaction([&] {
            const auto page = productRows.mid(from, sync::kProductsPage);
            for (qsizetype c = 0; c < page.size(); c += sync::kProductsPerUpsert) {
                const auto chunk = page.mid(c, sync::kProductsPerUpsert);
                QVariantList values;
                for (const auto& row : chunk)
                    values += row;
                db.execute(sync::productUpsertStatement(static_cast<int>(chunk.size())), values);
            }
        });
    }
    db.transaction([&] {
        db.insertInBatches(u"INSERT OR REPLACE INTO product_barcodes (id, product_id, barcode, is_primary) VALUES"_s,
            u"(?,?,?,?)"_s, barcodeRows);
    });
    db.transaction([&] {
        db.insertInBatches(u"INSERT OR REPLACE INTO inventory_lots (id, product_id, branch_id, lot_number, "
                           u"expiration_date, quantity_available, sale_price, status, expiry_signal) VALUES"_s,
            u"(?,?,?,?,?,?,?,?,?)"_s, lotRows);
    });
    return clock.elapsed();
}

Figures measure(int products)
{
    Figures figures;
    figures.products = products;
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
    sync::TaxSettings taxes;
    sync::CashierList cashiers(context);
    sync::LotPulls lots(context);
    sync::Bootstrap bootstrap({ context, cashiers, taxes, lots });

    // The event loop's turns: a precise 2 ms timer notes the longest time between two of its ticks.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    QString phase = u"start"_s;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto gap = sinceTick.restart();
        if (gap > longest) {
            longest = gap;
            figures.longestGapPhase = phase;
        }
    });

    QElapsedTimer wall;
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
    figures.bootstrapMs = wall.elapsed();
    ticker.stop();
    figures.longestGapMs = longest;
    figures.peakKb = statusKb("VmHWM:");

    figures.rawInsertMs = rawInserts(products, branchId);
    return figures;
}

void printRow(const Figures& f)
{
    if (!f.error.isEmpty()) {
        std::printf("%9d failed: %s\n", f.products, qPrintable(f.error));
        return;
    }
    std::printf("%9d %10.1f %10.1f %10.1f %9lld ms %12.0f %12.0f %10.1f\n", f.products, f.bootstrapMs / 1000.0,
        f.productsMs / 1000.0, f.lotsMs / 1000.0, static_cast<long long>(f.longestGapMs), f.peakKb / 1024.0,
        f.baselineKb / 1024.0, f.rawInsertMs / 1000.0);
    std::printf("%9s written: %lld products, %lld lots; longest gap during \"%s\"\n", "",
        static_cast<long long>(f.productsWritten), static_cast<long long>(f.lotsWritten),
        qPrintable(f.longestGapPhase));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == u"--serve"_s)
        return serve(arguments.at(2).toInt());
    if (arguments.size() == 3 && arguments.at(1) == u"--measure"_s) {
        printRow(measure(arguments.at(2).toInt()));
        return 0;
    }

    QList<int> sizes { 20'000, 100'000 };
    if (arguments.size() > 1) {
        sizes.clear();
        for (qsizetype i = 1; i < arguments.size(); ++i)
            sizes.append(arguments.at(i).toInt());
    }
    std::printf("Bootstrap from the simulator on loopback (3 lots per product, 1-2 barcodes each)\n");
    std::printf("%9s %10s %10s %10s %12s %12s %12s %10s\n", "products", "total s", "products s", "lots s",
        "longest gap", "peak RSS MB", "RSS before", "raw ins. s");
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
