#pragma once

// A sales screen over a real pos.db (built by the migrations), the back-end simulator with a paired
// till, the day's rate, the payment methods and a few products, a scripted supervisor and a steady
// clock for the keys the screen times. Header-only: only the sales-screen widget tests and benchmarks
// include it (they link talmir_pos_gui and talmir_sim_backend).
//
//     test::PosScreenFixture f;
//     f.screen().show();
//     QTest::keyClicks(f.screen().omnibar()->field(), u"atamel"_s);

#include "backend_fixture.h"
#include "catalog_fixtures.h"
#include "supervisor_prompts.h"
#include "temp_database.h"

#include "core/notices.h"
#include "core/query_cache.h"
#include "data/customers_repository.h"
#include "data/payment_methods_repository.h"
#include "platform/local_storage.h"
#include "pos/gui/pos_screen.h"
#include "sync/connectivity.h"
#include "sync/tax_settings.h"
#include "sync/timers.h"
#include "ui/theme.h"

#include <QElapsedTimer>

#include <memory>

namespace talmir::test {

inline const QString kScreenBranch = QStringLiteral("B1");

struct PosScreenOptions
{
    int products = 0; // generated catalogue besides the named products; 0: none
    bool seedProducts = true;
};

struct PosScreenFixture
{
    explicit PosScreenFixture(PosScreenOptions options = {})
        : clock(QDateTime::fromString(QStringLiteral("2026-01-15T14:00:00Z"), Qt::ISODate))
        , connectivity(clock)
        , cache(clock)
        , notices(clock)
        , storage(backend.dir.filePath(QStringLiteral("screen-storage.json")))
        , theme(ui::createAppTheme(DisplaySettings {}))
    {
        steady.start();
        backend.pair();
        // The simulator knows none of these products: its lots fail, so the mirror's are the ones sold.
        backend.server.http().injectFault(
            "GET", QStringLiteral("/api/v1/inventory/stock-fefo"), sim::Fault::withStatus(500));
        db::Database& db = temp.db();
        for (const char* table : { "products", "inventory_lots", "promotions" })
            db.execute(QStringLiteral("INSERT INTO sync_metadata (table_name, last_pulled_at) VALUES (?, ?)"),
                { QString::fromLatin1(table), QStringLiteral("2026-01-15 13:59:00") });
        db.execute(QStringLiteral("INSERT INTO exchange_rates (id, currency_from, currency_to, source, rate, "
                                  "effective_date) VALUES ('r1', 'USD', 'VES', 'BCV', 36.5, '2026-01-15')"));
        data::replaceLocalPaymentMethods(db, methods());
        if (options.products > 0)
            generateCatalogue(db, options.products, 20260115);
        if (options.seedProducts)
            seedProducts();
    }

    static QList<data::PaymentMethodRow> methods()
    {
        const auto method = [](const QString& code, const QString& label, const QString& currency, const QString& kind,
                                bool igtf, qint64 order) {
            data::PaymentMethodRow row;
            row.id = QStringLiteral("pm-") + code;
            row.code = code;
            row.label = label;
            row.currency = currency;
            row.kind = kind;
            row.appliesIgtf = igtf;
            row.sortOrder = order;
            return row;
        };
        return { method(QStringLiteral("EFECTIVO_USD"), QStringLiteral("Efectivo $"), QStringLiteral("USD"),
                     QStringLiteral("efectivo"), true, 1),
            method(QStringLiteral("EFECTIVO_BS"), QStringLiteral("Efectivo Bs"), QStringLiteral("VES"),
                QStringLiteral("efectivo"), false, 2),
            method(QStringLiteral("PAGO_MOVIL"), QStringLiteral("Pago Móvil"), QStringLiteral("VES"),
                QStringLiteral("transferencia"), false, 3) };
    }

    // Products named for the tests: "Atamel 500 mg" (barcode 7590000000011, 10 in stock), "Dolex Forte"
    // (7590000000028, 6), "Crema Nivea 200 ml" (no barcode, 4), "Jarabe Infantil" (exempt, no barcode, 2).
    void seedProducts()
    {
        const auto add = [this](const QString& id, const QString& name, double price, double stock,
                             const QString& barcode, const QString& ingredient = {}) {
            ProductSeed seed;
            seed.id = id;
            seed.description = name;
            seed.internalCode = QStringLiteral("INT-") + id;
            seed.priceUsd = price;
            seed.activeIngredients = ingredient;
            if (!barcode.isEmpty())
                seed.barcodes = { barcode };
            insertProduct(temp.db(), seed);
            if (stock > 0)
                insertLot(
                    temp.db(), { QStringLiteral("lot-") + id, id, kScreenBranch, stock, QStringLiteral("2027-03-31") });
        };
        add(QStringLiteral("p-atamel"), QStringLiteral("Atamel 500 mg"), 2.50, 10, QStringLiteral("7590000000011"),
            QStringLiteral("Acetaminofén"));
        add(QStringLiteral("p-dolex"), QStringLiteral("Dolex Forte"), 3.20, 6, QStringLiteral("7590000000028"),
            QStringLiteral("Acetaminofén"));
        add(QStringLiteral("p-crema"), QStringLiteral("Crema Nivea 200 ml"), 6.75, 4, {});
        add(QStringLiteral("p-jarabe"), QStringLiteral("Jarabe Infantil"), 4.10, 2, {});
        temp.db().execute(QStringLiteral("UPDATE products SET tax_type = 'exempt' WHERE id = 'p-jarabe'"));
    }

    void localCustomer(const QString& id, const QString& type, const QString& number, const QString& name)
    {
        data::LocalCustomer customer;
        customer.id = id;
        customer.fullName = name;
        customer.docType = type;
        customer.document = number;
        customer.customerType = QStringLiteral("frecuente");
        data::upsertLocalCustomers(temp.db(), clock, { customer });
    }

    pos::gui::PosScreen& screen()
    {
        if (!m_screen) {
            pos::gui::PosScreenContext context { temp.db(), clock, backend.client, connectivity, tax, cache, notices,
                timers, &storage };
            context.supervisor = supervisor.prompt();
            context.branchId = kScreenBranch;
            context.branchName = QStringLiteral("Centro");
            context.terminalId = QStringLiteral("T1");
            context.cashierName = QStringLiteral("Ana Pérez");
            context.userId = QStringLiteral("u-1");
            context.saleInProgress = [this](bool inProgress) { saleInProgress = inProgress; };
            context.nowMs = [this] { return keyClockMs ? *keyClockMs : (typingClockMs += 100); };
            context.cashSessionId = cashSessionId;
            context.cash = cash;
            context.checkout = checkout;
            context.payments = payments;
            context.percibeIgtf = percibeIgtf;
            m_screen = std::make_unique<pos::gui::PosScreen>(std::move(context), theme);
        }
        return *m_screen;
    }

    // The till stops: the next screen() starts over the same database and stored state.
    void closeScreen() { m_screen.reset(); }

    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const Notice& notice : notices.all())
            texts << notice.text;
        return texts;
    }

    TempDatabase temp;
    ManualClock clock;
    BackendFixture backend;
    sync::Connectivity connectivity;
    sync::TaxSettings tax;
    QueryCache cache;
    Notices notices;
    sync::QtTimers timers;
    LocalStorage storage;
    ScriptedSupervisor supervisor;
    ui::Theme theme;
    QElapsedTimer steady;
    // The clock the screen times keys with (the scanner's bursts, the digit keys' 70 ms). Set, it stands
    // still (keys come as a reader's burst); none: each key comes 100 ms after the one before, as a
    // person types, however fast the test sends them.
    std::optional<qint64> keyClockMs;
    qint64 typingClockMs = 0;
    bool saleInProgress = false;
    // Set before the screen is first asked for: the shift and the checkout's devices and prompts.
    std::function<QString()> cashSessionId {};
    cash::CashSessionService* cash = nullptr; // the drawer's service; none: the screen goes without it
    pos::gui::ScreenCheckout checkout {};
    pos::gui::PaymentWidgets payments {}; // empty: the column's stand-ins
    bool percibeIgtf = false; // the branch withholds IGTF

private:
    std::unique_ptr<pos::gui::PosScreen> m_screen;
};

} // namespace talmir::test
