// The sales screen itself, offscreen, over a catalogue of 200,000 products (barcodes, lots in three
// branches), beside a load of every core (this program started again with --spin, one busy thread per
// core, unless --no-load): how long the window takes to answer a keystroke in the search box and a scan,
// with the search on its worker and, as the baseline in the same run, on the window's thread as before.
// Rounds of both alternate, so that the machine's drift falls on both alike.
//
//   keystroke to frame   the key handled and the window painted (the field, and the list as it stands)
//   keystroke to results the list of that text's results shown and painted
//   scan to line         a scan of a product in the cart that comes right behind a keystroke, to its line
//                        painted
//   scan of a new product to its confirmation, and Enter to its line
//
// The key's frame is split into its parts, and into the time the window's thread spent on a processor and
// waiting for one (the machine's load). Run it in a session of its own (setsid), as the till runs: the
// kernel shares the processors out by session first, and in a shell's session it would share a build's.
// Prints p50/p99/max of each against the frame (16 ms), the load average it ran under, and one plain line
// per figure for scripts:
//
//     screen figure=<name> products=N load=L p50_ms=… p99_ms=… baseline_p99_ms=… ratio=…
//
//     build-rel/bin/pos_bench_pos_screen                  # 200,000 products, loaded
//     build-rel/bin/pos_bench_pos_screen 20000 --no-load
#include "../thread_times.h"
#include "pos_screen_fixture.h"
#include "screenshots.h"

#include "data/catalog_search.h"
#include "pos/gui/cart_table.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/product_dialogs.h"
#include "pos/omnibar_search.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace talmir;
using namespace talmir::pos::gui;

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

constexpr double kFrameMs = 16.0;
constexpr int kRounds = 6; // each mode, alternating

struct Figures
{
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    int samples = 0;
};

Figures figuresOf(std::vector<double> ms)
{
    if (ms.empty())
        return {};
    std::sort(ms.begin(), ms.end());
    const auto at = [&ms](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    return { at(0.50), at(0.99), ms.back(), int(ms.size()) };
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 0);
}

// Runs the event loop until `done` holds (bounded), as the window does between two keys.
void settleUntil(const std::function<bool()>& done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 10'000)
        QApplication::processEvents(QEventLoop::AllEvents);
}

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

const QStringList kTexts = { QStringLiteral("acetaminofen"), QStringLiteral("amoxicilina"),
    QStringLiteral("vitamina c"), QStringLiteral("ibuprofeno 400"), QStringLiteral("crema"), QStringLiteral("7591234"),
    QStringLiteral("gel"), QStringLiteral("jarabe"), QStringLiteral("pfizer"), QStringLiteral("xyzq") };

struct Samples
{
    std::vector<double> keyToFrame, keyToResults, scanBehindKey;
    // Where a key's frame goes: the key handled, the events it posted, the field and the list painted.
    std::vector<double> keyHandled, keyEvents, fieldPainted, listPainted;
    // And how the window's thread spent it: on a processor, or waiting for one (the machine's load).
    std::vector<double> frameCpu, frameWait;
};

class Bench
{
public:
    explicit Bench(int products)
        : m_products(products)
    {
        QElapsedTimer generation;
        generation.start();
        m_fixture = std::make_unique<test::PosScreenFixture>(test::PosScreenOptions { products, true });
        std::printf("  catalogue generated in %.0f ms\n", elapsedMs(generation));
        auto& screen = m_fixture->screen();
        screen.resize(1280, 800);
        screen.show();
        QApplication::setActiveWindow(&screen);
        if (!QTest::qWaitForWindowActive(&screen))
            std::printf("  (window not active)\n");
        QObject::connect(&screen, &PosScreen::omnibarResultsShown, [this](const QString& text) { m_shownFor = text; });

        // Codes of products in stock at the branch, found the way the cashier's reader would.
        for (const auto& row :
            m_fixture->temp.db().select(QStringLiteral(
                "SELECT pb.barcode AS code FROM product_barcodes pb JOIN products p ON p.id = pb.product_id "
                "WHERE p.is_active = 1 AND p.current_price_usd > 0 AND p.requires_recipe = 0 AND EXISTS (SELECT 1 "
                "FROM inventory_lots l WHERE l.product_id = p.id AND l.branch_id = 'B1' AND l.quantity_available >= 40 "
                "AND l.status = 'available' AND l.expiration_date > '2026-06-01') ORDER BY random() LIMIT 40")))
            m_codes << row.value(QStringLiteral("code")).toString();
    }

    PosScreen& screen() { return m_fixture->screen(); }

    // Both indexes built before anything is timed: the searcher's and the window connection's own.
    void warmUp()
    {
        for (const bool onWindow : { true, false }) {
            screen().productSearch()->setOnWindowThread(onWindow);
            QElapsedTimer first;
            first.start();
            type(QStringLiteral("ac"));
            std::printf("  first search %-28s %8.1f ms\n", onWindow ? "on the window's thread" : "on the worker",
                elapsedMs(first));
            QTest::keyClick(field(), Qt::Key_Escape);
        }
        if (auto* searcher = data::CatalogSearcher::of(m_fixture->temp.db()))
            std::printf("  the searcher's index answers: %s\n", searcher->answersFromIndex().result() ? "yes" : "no");
    }

    void round(bool onWindow, Samples& into)
    {
        screen().productSearch()->setOnWindowThread(onWindow);
        QListView* list = screen().omnibar()->list();
        QTableView* cart = screen().cart()->view();
        int scan = 0;
        for (const QString& text : kTexts) {
            for (int i = 0; i < text.size(); ++i) {
                QElapsedTimer timer;
                const bench::ThreadTimes atKey = bench::threadTimes();
                timer.start();
                QTest::keyClick(field(), text.at(i).toLatin1());
                const double handled = elapsedMs(timer);
                const QString typed = field()->text();
                // The window's own turn: what the key posted is handled, and the window painted.
                QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                const double events = elapsedMs(timer);
                field()->repaint();
                const double fieldDone = elapsedMs(timer);
                if (list)
                    list->viewport()->repaint();
                const double frame = elapsedMs(timer);
                const bench::ThreadTimes frameSpent = bench::threadTimes() - atKey;
                // A scan right behind the key, as the reader's keys would queue behind it.
                struct Scan
                {
                    QElapsedTimer timer;
                    double ms = -1;
                };
                auto scanned = std::make_shared<Scan>();
                if (typed.trimmed().size() >= 2 && i % 3 == 2 && !m_codes.isEmpty()) {
                    const QString code = m_codes.at(scan++ % m_codes.size());
                    scanned->timer.start();
                    QTimer::singleShot(0, &screen(), [this, code, cart, scanned] {
                        screen().scan(code);
                        cart->viewport()->repaint();
                        scanned->ms = elapsedMs(scanned->timer);
                    });
                }
                settleUntil([&] { return m_shownFor == typed && (!scanned->timer.isValid() || scanned->ms >= 0); });
                if (scanned->ms >= 0)
                    into.scanBehindKey.push_back(scanned->ms);
                if (list && screen().omnibar()->isListOpen())
                    list->viewport()->repaint();
                if (typed.trimmed().size() >= 2) {
                    into.keyHandled.push_back(handled);
                    into.keyEvents.push_back(events - handled);
                    into.fieldPainted.push_back(fieldDone - events);
                    into.listPainted.push_back(frame - fieldDone);
                    into.keyToFrame.push_back(frame);
                    into.frameCpu.push_back(double(frameSpent.cpuNs) / 1e6);
                    into.frameWait.push_back(double(frameSpent.waitNs) / 1e6);
                    into.keyToResults.push_back(elapsedMs(timer));
                }
            }
            QTest::keyClick(field(), Qt::Key_Escape);
            QApplication::processEvents();
        }
    }

    // New products by scan: the confirmation, then Enter to the line. The rounds then scan them again, each
    // a unit more of a line in the cart.
    void newProducts(std::vector<double>& dialogs, std::vector<double>& confirms)
    {
        screen().productSearch()->setOnWindowThread(false);
        QTableView* cart = screen().cart()->view();
        int noticeChanges = 0;
        QObject::connect(&m_fixture->notices, &Notices::changed, [&noticeChanges] { ++noticeChanges; });
        for (const QString& code : std::as_const(m_codes)) {
            const auto lines = screen().store().state().lines.size();
            QElapsedTimer timer;
            timer.start();
            screen().scan(code);
            ScannedProductDialog* dialog = nullptr;
            settleUntil([&] {
                for (auto* candidate : screen().findChildren<ScannedProductDialog*>())
                    if (candidate->isVisible())
                        dialog = candidate;
                return dialog != nullptr;
            });
            if (!dialog)
                continue;
            dialog->repaint();
            dialogs.push_back(elapsedMs(timer));
            timer.restart();
            const int notices = noticeChanges;
            QTest::keyClick(dialog, Qt::Key_Return);
            settleUntil([&] { return screen().store().state().lines.size() > lines || noticeChanges > notices; });
            if (screen().store().state().lines.size() == lines)
                continue;
            cart->viewport()->repaint();
            confirms.push_back(elapsedMs(timer));
            QApplication::processEvents();
        }
    }

private:
    QLineEdit* field() { return screen().omnibar()->field(); }

    void type(const QString& text)
    {
        QTest::keyClicks(field(), text);
        settleUntil([&] { return m_shownFor == field()->text(); });
    }

    int m_products;
    std::unique_ptr<test::PosScreenFixture> m_fixture;
    QString m_shownFor;
    QStringList m_codes;
};

void print(const char* what, const Figures& f, const Figures& baseline)
{
    std::printf("  %-34s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  (%d)  %-12s  baseline p99 %7.2f ms\n", what, f.p50,
        f.p99, f.max, f.samples, f.p99 < kFrameMs ? "within 16 ms" : "OVER 16 ms", baseline.p99);
}

void line(const char* figure, int products, const QString& load, const Figures& f, const Figures& baseline)
{
    std::printf("screen figure=%s products=%d load=%s p50_ms=%.2f p99_ms=%.2f baseline_p99_ms=%.2f ratio=%.2f\n",
        figure, products, qPrintable(load), f.p50, f.p99, baseline.p99, baseline.p99 > 0 ? f.p99 / baseline.p99 : 0.0);
}

void run(int products)
{
    std::printf("\n%d products\n", products);
    Bench bench(products);
    bench.warmUp();
    const QString loadBefore = loadAverage();
    std::vector<double> dialogs, confirms;
    bench.newProducts(dialogs, confirms);
    Samples worker, window;
    for (int round = 0; round < kRounds; ++round) {
        bench.round(round % 2 == 1, round % 2 == 1 ? window : worker);
        bench.round(round % 2 == 0, round % 2 == 0 ? window : worker);
    }
    const QString load = loadBefore + QStringLiteral("-") + loadAverage();
    std::printf("  load average %s (1 minute, before and after)\n", qPrintable(load));
    std::printf("  search on the worker (baseline: on the window's thread, as before)\n");
    const Figures frame = figuresOf(worker.keyToFrame), frameBase = figuresOf(window.keyToFrame);
    const Figures results = figuresOf(worker.keyToResults), resultsBase = figuresOf(window.keyToResults);
    const Figures scan = figuresOf(worker.scanBehindKey), scanBase = figuresOf(window.scanBehindKey);
    print("keystroke to frame", frame, frameBase);
    print("  of it: the key handled", figuresOf(worker.keyHandled), figuresOf(window.keyHandled));
    print("  the events it posted", figuresOf(worker.keyEvents), figuresOf(window.keyEvents));
    print("  the field painted", figuresOf(worker.fieldPainted), figuresOf(window.fieldPainted));
    print("  the list painted", figuresOf(worker.listPainted), figuresOf(window.listPainted));
    print("  on a processor", figuresOf(worker.frameCpu), figuresOf(window.frameCpu));
    print("  waiting for a processor", figuresOf(worker.frameWait), figuresOf(window.frameWait));
    print("keystroke to its results", results, resultsBase);
    print("scan behind a keystroke to its line", scan, scanBase);
    print("scan of a new product to its dialog", figuresOf(dialogs), {});
    print("confirmation (Enter) to the new line", figuresOf(confirms), {});
    line("keystroke_to_frame", products, load, frame, frameBase);
    line("keystroke_to_results", products, load, results, resultsBase);
    line("scan_to_line", products, load, scan, scanBase);
}

// One busy thread per core, until killed (or an hour has gone).
int spin()
{
    std::atomic_bool stop = false;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        threads.emplace_back([&stop] {
            volatile std::uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed))
                x = x * 6364136223846793005ULL + 1;
        });
    std::this_thread::sleep_for(std::chrono::hours(1));
    stop = true;
    for (auto& t : threads)
        t.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 2 && qstrcmp(argv[1], "--spin") == 0)
        return spin();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::useTillLook();
    std::vector<int> sizes;
    bool load = true;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--no-load") == 0)
            load = false;
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty())
        sizes = { 200'000 };
    QProcess spinner;
    if (load) {
        spinner.setProgram(QCoreApplication::applicationFilePath());
        spinner.setArguments({ QStringLiteral("--spin") });
        inOwnSession(spinner); // as another program on the till's machine
        spinner.start();
        std::printf(
            "beside a load of %d busy threads (and whatever else the machine runs)\n", QThread::idealThreadCount());
    }
    for (const int size : sizes)
        run(size);
    if (load) {
        spinner.kill();
        spinner.waitForFinished(5'000);
    }
    return 0;
}
