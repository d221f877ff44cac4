// The sales screen itself, offscreen, over a catalogue of 200,000 products (barcodes, lots in three
// branches): from a keystroke in the search box to its list shown and painted, and from a scan to the
// cart line painted (a unit more of a product in the cart; a new product: its confirmation painted,
// then Enter to its line painted). Prints p50/p99 per measure against the targets (16 ms for a scan,
// 50 ms for a search result). "bench_pos_screen 20000" runs another size.
#include "pos_screen_fixture.h"
#include "screenshots.h"

#include "pos/gui/cart_table.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/product_dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace talmir;
using namespace talmir::pos::gui;

namespace {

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

void print(const char* what, const Figures& f, double target)
{
    std::printf("  %-44s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  (%d)  %s\n", what, f.p50, f.p99, f.max, f.samples,
        target <= 0 ? "" : f.p99 < target ? "within target" : "OVER TARGET");
}

// Runs the event loop until `done` holds (bounded), as the window does between two keys.
void settleUntil(const std::function<bool()>& done)
{
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 5'000)
        QApplication::processEvents(QEventLoop::AllEvents);
}

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

const QStringList kTexts = { QStringLiteral("acetaminofen"), QStringLiteral("amoxicilina"),
    QStringLiteral("vitamina c"), QStringLiteral("ibuprofeno 400"), QStringLiteral("crema"), QStringLiteral("7591234"),
    QStringLiteral("gel"), QStringLiteral("jarabe"), QStringLiteral("pfizer"), QStringLiteral("xyzq") };

void run(int products)
{
    std::printf("\n%d products\n", products);
    QElapsedTimer generation;
    generation.start();
    test::PosScreenFixture f({ products, true });
    std::printf("  catalogue generated in %.0f ms\n", elapsedMs(generation));
    auto& screen = f.screen();
    screen.resize(1280, 800);
    screen.show();
    QApplication::setActiveWindow(&screen);
    if (!QTest::qWaitForWindowActive(&screen))
        std::printf("  (window not active)\n");
    Omnibar* omnibar = screen.omnibar();
    QLineEdit* field = omnibar->field();

    QString shownFor;
    QObject::connect(&screen, &PosScreen::omnibarResultsShown, [&shownFor](const QString& text) { shownFor = text; });

    // The first search loads the catalogue index.
    QElapsedTimer first;
    first.start();
    QTest::keyClicks(field, QStringLiteral("ac"));
    settleUntil([&] { return shownFor == field->text(); });
    std::printf("  first search (loads the index)               %8.1f ms\n", elapsedMs(first));
    QTest::keyClick(field, Qt::Key_Escape);

    std::vector<double> keystrokes, keyDelivery, paints;
    for (int round = 0; round < 3; ++round) {
        for (const QString& text : kTexts) {
            for (int i = 0; i < text.size(); ++i) {
                QElapsedTimer timer;
                timer.start();
                QTest::keyClick(field, text.at(i).toLatin1());
                const double afterKey = elapsedMs(timer);
                const QString typed = field->text();
                settleUntil([&] { return shownFor == typed; });
                const double beforePaint = elapsedMs(timer);
                if (omnibar->isListOpen())
                    omnibar->list()->viewport()->repaint();
                paints.push_back(elapsedMs(timer) - beforePaint);
                if (typed.trimmed().size() >= 2) {
                    keystrokes.push_back(elapsedMs(timer));
                    keyDelivery.push_back(afterKey);
                }
            }
            QTest::keyClick(field, Qt::Key_Escape);
            QApplication::processEvents();
        }
    }

    // Codes of products in stock at the branch, found the way the cashier's reader would.
    QStringList codes;
    for (const auto& row : f.temp.db().select(QStringLiteral(
             "SELECT pb.barcode AS code FROM product_barcodes pb JOIN products p ON p.id = pb.product_id "
             "WHERE p.is_active = 1 AND p.current_price_usd > 0 AND p.requires_recipe = 0 AND EXISTS (SELECT 1 FROM inventory_lots l "
             "WHERE l.product_id = p.id AND l.branch_id = 'B1' AND l.quantity_available >= 20 AND "
             "l.status = 'available' AND l.expiration_date > '2026-06-01') ORDER BY random() LIMIT 60")))
        codes << row.value(QStringLiteral("code")).toString();

    QTableView* cart = screen.cart()->view();
    std::vector<double> dialogs, confirms, units;
    int refused = 0;
    int noticeChanges = 0;
    QObject::connect(&f.notices, &Notices::changed, [&noticeChanges] { ++noticeChanges; });
    for (const QString& code : std::as_const(codes)) {
        const auto lines = screen.store().state().lines.size();
        QElapsedTimer timer;
        timer.start();
        screen.scan(code);
        ScannedProductDialog* dialog = nullptr;
        settleUntil([&] {
            for (auto* candidate : screen.findChildren<ScannedProductDialog*>())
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
        // The back-end simulator does not hold this generated catalogue: where the mirror's stock is not
        // enough on its own, the server's answer refuses the product with a notice instead of a line.
        settleUntil([&] { return screen.store().state().lines.size() > lines || noticeChanges > notices; });
        if (screen.store().state().lines.size() == lines) {
            ++refused;
            continue;
        }
        cart->viewport()->repaint();
        confirms.push_back(elapsedMs(timer));
        QApplication::processEvents();
    }
    for (int round = 0; round < 10; ++round) {
        for (const QString& code : std::as_const(codes)) {
            QElapsedTimer timer;
            timer.start();
            screen.scan(code);
            cart->viewport()->repaint();
            units.push_back(elapsedMs(timer));
            QApplication::processEvents();
        }
    }
    std::printf("  cart: %lld lines (%d scanned products refused for want of stock)\n",
        qint64(screen.store().state().lines.size()), refused);
    print("keystroke to omnibar results shown", figuresOf(keystrokes), 50);
    print("  of which the key's own delivery", figuresOf(keyDelivery), 0);
    print("  of which the list's paint", figuresOf(paints), 0);
    print("scan of a product in the cart to its line", figuresOf(units), 16);
    print("scan of a new product to its confirmation", figuresOf(dialogs), 16);
    print("confirmation (Enter) to the new line", figuresOf(confirms), 16);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::useTillLook();
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = { 200'000 };
    for (const int size : sizes)
        run(size);
    return 0;
}
