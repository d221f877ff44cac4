// The catalogue search box and the scanner at 20,000 and 200,000 products (with barcodes and lots):
// p50/p99 of searchLocalProducts over typical texts and over single letters, of findLocalProductByBarcode,
// and of the same search as one statement over the tables (the baseline the in-memory index replaces:
// 208 samples, fewer at 200,000 once three minutes are spent), plus the build of the index off the calling thread and
// the first search after it. Prints a table.
//
//     build-rel/bin/data_bench_catalog_search            # 20k and 200k
//     build-rel/bin/data_bench_catalog_search 100000     # other sizes
#include "catalog_fixtures.h"
#include "data/catalog_index.h"
#include "data/catalog_repository.h"
#include "data/lots_repository.h"
#include "temp_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace talmir;

namespace {

// What a cashier types, keystroke by keystroke and whole: names, ingredients, uses, brands, codes.
const QStringList kTexts = {
    QStringLiteral("ac"),
    QStringLiteral("ace"),
    QStringLiteral("acet"),
    QStringLiteral("acetaminofen"),
    QStringLiteral("amox"),
    QStringLiteral("clavulánico"),
    QStringLiteral("vitamina c"),
    QStringLiteral("ibuprofeno 500"),
    QStringLiteral("crema"),
    QStringLiteral("gel"),
    QStringLiteral("analgesico"),
    QStringLiteral("pfizer"),
    QStringLiteral("759"),
    QStringLiteral("7591234"),
    QStringLiteral("int-123"),
    QStringLiteral("xyzq"),
};
const QStringList kLetters = {
    QStringLiteral("a"),
    QStringLiteral("e"),
    QStringLiteral("m"),
    QStringLiteral("z"),
    QStringLiteral("1"),
    QStringLiteral("7"),
};
const QString kBranch = QStringLiteral("B1");
constexpr int kBaselineSamples = 208;
constexpr qint64 kBaselineBudgetMs = 180'000;

struct Figures
{
    double p50 = 0;
    double p99 = 0;
    int samples = 0;
};

Figures figuresOf(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    return { at(0.50), at(0.99), int(ms.size()) };
}

// Heap in use by this process (glibc), so the index's own size shows even when freed memory is reused.
long heapKiB()
{
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
#else
    return 0;
#endif
}

double timeMs(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void print(const char* what, const Figures& f)
{
    std::printf("  %-46s p50 %9.3f ms   p99 %9.3f ms   (%d samples)\n", what, f.p50, f.p99, f.samples);
}

void run(int products, int rounds, int scanRounds)
{
    std::printf("\n%d products\n", products);
    test::TempDatabase temp;
    auto& db = temp.db();
    ManualClock clock;
    const double generation = timeMs([&] { test::generateCatalogue(db, products, 20260115); });
    std::printf("  catalogue generated in %.0f ms: %lld barcodes, %lld lots\n", generation,
        db.select("SELECT count(*) AS n FROM product_barcodes").first().value("n").toLongLong(),
        db.select("SELECT count(*) AS n FROM inventory_lots").first().value("n").toLongLong());

    // As at the start of a till: the index is built off this thread, then the first keystroke comes.
    const long before = heapKiB();
    QElapsedTimer building;
    building.start();
    const double asked = timeMs([&] {
        auto ready = data::prepareCatalogIndex(db);
        ready.waitForFinished();
    });
    const double caughtUp = timeMs([&] { data::catchUpCatalogIndex(db); });
    std::printf("  index built off this thread in %.0f ms; taken in %.3f ms; %ld MiB of heap\n", asked, caughtUp,
        (heapKiB() - before) / 1024);
    std::printf("  first search after the start                   %9.3f ms\n", timeMs([&] {
        data::searchLocalProducts(db, clock, { kTexts.first(), kBranch });
    }));

    std::vector<double> search, empty, statement, scans, scansByStatement, afterSale, letters;
    std::vector<std::vector<double>> perText(kTexts.size());
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype t = 0; t < kTexts.size(); ++t) {
            const double ms = timeMs([&] { data::searchLocalProducts(db, clock, { kTexts[t], kBranch }); });
            search.push_back(ms);
            perText[t].push_back(ms);
        }
        empty.push_back(timeMs([&] { data::searchLocalProducts(db, clock, { {}, kBranch }); }));
        for (const auto& letter : kLetters)
            letters.push_back(timeMs([&] { data::searchLocalProducts(db, clock, { letter, kBranch }); }));
    }
    // What the index answers is printed before the slow baseline is taken, so a long run still shows it.
    const auto fast = figuresOf(search);
    print("searchLocalProducts, typical texts", fast);
    print("searchLocalProducts, empty text", figuresOf(empty));
    print("searchLocalProducts, single letters", figuresOf(letters));
    std::printf("search products=%d p50_ms=%.3f p99_ms=%.3f letters_p50_ms=%.3f letters_p99_ms=%.3f\n", products,
        fast.p50, fast.p99, figuresOf(letters).p50, figuresOf(letters).p99);
    // The statement takes seconds at 200,000 products: its samples stop at the time budget, every text
    // sampled alike.
    QElapsedTimer baseline;
    baseline.start();
    for (int sample = 0; sample < kBaselineSamples; ++sample) {
        if (sample % kTexts.size() == 0 && sample >= kTexts.size() && baseline.elapsed() > kBaselineBudgetMs)
            break;
        const QString& text = kTexts[sample % kTexts.size()];
        statement.push_back(timeMs([&] { data::searchLocalProductsByStatement(db, clock, { text, kBranch }); }));
    }

    QStringList codes;
    for (const auto& row : db.select("SELECT barcode AS code FROM product_barcodes ORDER BY random() LIMIT 400"))
        codes << row.value("code").toString();
    for (const auto& row : db.select("SELECT upper(internal_code) AS code FROM products WHERE internal_code IS NOT NULL"
                                     " ORDER BY random() LIMIT 100"))
        codes << row.value("code").toString();
    codes << QStringLiteral("0000000000000") << QStringLiteral("NO-EXISTE");
    for (const auto& code : codes)
        scans.push_back(timeMs([&] { data::findLocalProductByBarcode(db, clock, code, kBranch); }));
    for (int i = 0; i < std::min<int>(codes.size(), scanRounds * 4); ++i)
        scansByStatement.push_back(
            timeMs([&] { data::findLocalProductByBarcodeByStatement(db, clock, codes[i], kBranch); }));

    // A sale changes a few lots; the next keystroke picks the change up.
    const auto sellable = db.select("SELECT product_id, quantity_available FROM inventory_lots"
                                    " WHERE branch_id = 'B1' AND status = 'available' AND expiration_date IS NULL"
                                    " AND quantity_available > 1 AND expiry_signal IS NULL LIMIT 50");
    for (const auto& lot : sellable) {
        data::consumeLocalLotsFefo(db, clock, { lot.value("product_id").toString(), kBranch, 1 });
        afterSale.push_back(timeMs([&] { data::searchLocalProducts(db, clock, { QStringLiteral("ace"), kBranch }); }));
    }

    // What the index's triggers cost a bulk write: every lot rewritten, through this connection (which
    // notes each row for the index) and through another one (which does not).
    const char* touchEveryLot = "UPDATE inventory_lots SET quantity_available = quantity_available";
    const double watched = timeMs([&] { db.transaction([&] { db.execute(touchEveryLot); }); });
    db::Database other(temp.path());
    const double unwatched = timeMs([&] { other.transaction([&] { other.execute(touchEveryLot); }); });
    std::printf("  rewriting every lot: %.0f ms with the index watching, %.0f ms without\n", watched, unwatched);
    std::printf("  first search after that                        %9.3f ms\n", timeMs([&] {
        data::searchLocalProducts(db, clock, { kTexts.first(), kBranch });
    }));

    const auto slow = figuresOf(statement);
    print("searchLocalProducts, first keystroke after a sale", figuresOf(afterSale));
    print("baseline: the search as one statement", slow);
    print("findLocalProductByBarcode", figuresOf(scans));
    print("baseline: the barcode lookup as one statement", figuresOf(scansByStatement));
    std::printf("  speed-up over the baseline: p50 x%.0f, p99 x%.0f\n", slow.p50 / fast.p50, slow.p99 / fast.p99);
    std::printf("  p50 by text (ms, with the number found):");
    for (qsizetype t = 0; t < kTexts.size(); ++t)
        std::printf("%s %s %.1f (%lld)", t % 4 ? "," : "\n   ", kTexts[t].toUtf8().constData(),
            figuresOf(perText[t]).p50, data::searchLocalProducts(db, clock, { kTexts[t], kBranch }).total);
    std::printf("\n");
}

} // namespace

// Sizes may be given on the command line ("bench_catalog_search 200000"); by default both.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = { 20'000, 200'000 };
    for (const int size : sizes)
        run(size, size > 50'000 ? 20 : 40, size > 50'000 ? 2 : 5);
    return 0;
}
