// The demo's day walked through the till's own window, by keyboard, against the simulators as scripts/demo
// starts them: the back end with its demo pharmacy (CAJA-01 bound to the printer, its pinpad contracted),
// the fiscal printer on a pseudo-terminal, the card agent. Each step is what a cashier does on screen, and
// each leaves a picture of the window (scripts/demo-walk puts them in docs/). Steps that a fault met on the
// road keeps from finishing are said so by name.

#include "backend_fixture.h"
#include "platform_http_stub.h"
#include "test_paths.h"

#include "app/app_root.h"
#include "app/app_services.h"
#include "app/gui/app_shell.h"
#include "app/gui/main_window.h"
#include "app/gui/startup.h"
#include "core/gui/caps_lock.h"
#include "core/notices.h"
#include "platform/json_store.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/pos_screen.h"
#include "pos/pos_reducer.h"
#include "pos/pos_store.h"
#include "sim/backend/demo_station.h"
#include "sim/card_agent/card_agent_simulator.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"
#include "sync/reachability.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace talmir;
using namespace Qt::StringLiterals;

// A step that did not happen: a picture of the window and the notices shown, then the failure.
#define WALK_CHECK(condition, what)                                                                                    \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            QFAIL(qPrintable(failure(what)));                                                                          \
    } while (false)

namespace {

class NoCapsLock : public CapsLockProbe
{
public:
    std::optional<bool> capsLockOn() const override { return false; }
};

const QString kSerial = u"Z1B8000001"_s;

QWidget* focused()
{
    return QApplication::focusWidget();
}

// The visible widget of this type and name in any window, once there is one.
template <typename T> T* shown(const QString& name, int ms = 20'000)
{
    T* found = nullptr;
    QTest::qWaitFor(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (!top->isVisible())
                    continue;
                for (T* widget : top->findChildren<T*>(name)) {
                    if (widget->isVisible())
                        found = widget;
                }
                if (auto* self = qobject_cast<T*>(top); self && (name.isEmpty() || top->objectName() == name))
                    found = self;
            }
            return found != nullptr;
        },
        ms);
    // The offscreen platform does not activate a new window by itself; a desktop does.
    if (found && qobject_cast<QDialog*>(found->window()) && QApplication::activeWindow() != found->window()) {
        QApplication::setActiveWindow(found->window());
        QTest::qWaitForWindowActive(found->window());
    }
    return found;
}

// A barcode reader: the code's keys 5 ms apart by their own time stamps, and Enter, to whatever has the
// focus. A loaded machine hands them over late, as it would a real reader's.
void scanCode(const QString& code)
{
    QWidget* target = QApplication::focusWidget();
    static quint64 stamp = 10'000'000;
    stamp += 10'000;
    for (const QChar c : code) {
        auto* key = new QKeyEvent(QEvent::KeyPress, c.unicode(), Qt::NoModifier, QString(c));
        key->setTimestamp(stamp += 5);
        QCoreApplication::postEvent(target, key);
    }
    auto* enter = new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    enter->setTimestamp(stamp += 5);
    QCoreApplication::postEvent(target, enter);
    QCoreApplication::sendPostedEvents();
}

void typeInto(QWidget* widget, const QString& text)
{
    QApplication::setActiveWindow(widget->window());
    widget->setFocus();
    QTest::keyClicks(widget, text);
}

} // namespace

class DemoWalkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void theDay();

private:
    // A picture of the window for the walk's record, at the two widths of the documentation.
    void picture(const QString& step);
    void mark(const QString& step, bool reached);
    std::pair<QString, QString> sellableProduct() const;
    QString customerDocument() const;
    QStringList noticeTexts();
    QString failure(const QString& what);
    void backToWindow();

    std::unique_ptr<sim::BackendSimulator> m_server;
    std::unique_ptr<sim::FiscalPrinterSimulator> m_printer;
    std::unique_ptr<sim::CardAgentSimulator> m_agent;
    QTemporaryDir m_data;
    std::optional<AppServices> m_services;
    std::optional<AppShell> m_shell;
    QStringList m_steps;
};

void DemoWalkTest::initTestCase()
{
    test::trustPlatformTlsCertificate();
    loadBundledFonts();
    m_server = std::make_unique<sim::BackendSimulator>(test::quickSimulatorOptions());
    QVERIFY(m_server->listen());
    sim::FiscalPrinterState printer;
    printer.serial = kSerial;
    m_printer = std::make_unique<sim::FiscalPrinterSimulator>(printer);
    m_agent = std::make_unique<sim::CardAgentSimulator>(sim::CardAgentState::Settings {});
    QVERIFY(m_agent->listen());
    sim::DemoStation station;
    station.fiscalPrinterSerial = kSerial;
    sim::setUpDemoStation(m_server->tenant(), station);

    // The station as scripts/demo leaves it: the fiscal printer on its port.
    JsonStore fiscal(m_data.filePath(QString::fromLatin1(JsonStore::fiscalFile)));
    fiscal.set(
        QJsonObject { { u"enabled"_s, true }, { u"port"_s, m_printer->portPath() }, { u"igtfEnabled"_s, false } });

    AppSetup setup;
    setup.config.dataFolder = m_data.path();
    setup.config.serverUrl = m_server->url();
    setup.config.window.fullscreen = false;
    setup.config.window.maximized = false;
    setup.config.window.center = false;
    setup.config.window.minimumSize = QSize(640, 480);
    setup.client = test::quickClientSettings();
    setup.reachability = std::make_unique<sync::ManualReachability>();
    setup.agentPort = m_agent->port();
    m_services.emplace(std::move(setup));
    AppShellOptions options;
    options.capsLock = std::make_shared<NoCapsLock>();
    options.checkForUpdates = false;
    m_shell.emplace(*m_services, std::move(options));
    m_shell->show();
    m_shell->window().resize(1280, 800);
}

void DemoWalkTest::cleanupTestCase()
{
    qInfo().noquote() << "demo walk:" << m_steps.join(u", "_s);
    if (m_services)
        QTest::qWaitFor([this] { return !m_services->bootstrap().isRunning(); }, 20'000);
    m_shell.reset();
    m_services.reset();
}

void DemoWalkTest::picture(const QString& step)
{
    QWidget& window = m_shell->window();
    for (const auto& [width, height] : { std::pair { 1280, 800 }, std::pair { 1440, 900 } }) {
        window.resize(width, height);
        for (int pass = 0; pass < 3; ++pass) {
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        }
        // A dialog open over the window is drawn on top of it, where it stands.
        QImage image = window.grab().toImage();
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != &window) {
            QPainter painter(&image);
            const QPoint at = modal->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0));
            painter.drawPixmap(at.x() < 0 ? (width - modal->width()) / 2 : at.x(),
                at.y() < 0 ? (height - modal->height()) / 2 : at.y(), modal->grab());
        }
        const QString file = u"demo-walk-%1-%2.png"_s.arg(step).arg(width);
        const QString shots = QStringLiteral(TALMIR_BIN_DIR "/../shots");
        QDir().mkpath(shots);
        image.save(shots + u'/' + file);
        if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS"))
            image.save(test::sourceFile(u"docs/"_s + file));
    }
    window.resize(1280, 800);
}

// The window takes the activation back once a dialog over it closed, as the desktop does (the offscreen
// platform leaves it to the test).
void DemoWalkTest::backToWindow()
{
    QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, 10'000);
    QWidget* window = &m_shell->window();
    if (QApplication::activeWindow() != window) {
        QApplication::setActiveWindow(window);
        QTest::qWaitForWindowActive(window);
    }
}

QString DemoWalkTest::failure(const QString& what)
{
    picture(u"failed"_s);
    return what + u" · avisos: "_s + noticeTexts().join(u" | "_s);
}

QStringList DemoWalkTest::noticeTexts()
{
    QStringList texts;
    for (const Notice& notice : m_services->notices().all())
        texts << notice.text;
    return texts;
}

void DemoWalkTest::mark(const QString& step, bool reached)
{
    m_steps << (reached ? step : step + u" (no)"_s);
}

void DemoWalkTest::theDay()
{
    AppRoot& root = m_shell->root();
    QTRY_COMPARE_WITH_TIMEOUT(root.page(), RootPage::Pairing, 10'000);

    // Pair: the pharmacy and the code as the back office shows it, typed without its dashes.
    auto* subdomain = shown<QLineEdit>(u"subdomainField"_s);
    QVERIFY(subdomain);
    typeInto(subdomain, m_server->tenant().data.tenantSubdomain);
    QTest::keyClick(subdomain, Qt::Key_Return);
    auto* code = shown<QLineEdit>(u"codeField"_s);
    QCOMPARE(focused(), code);
    QString typed = m_server->tenant().terminalByCode(u"CAJA-01"_s)->pairingCode;
    QTest::keyClicks(code, typed.remove(u'-').toLower());
    picture(u"01-pairing"_s);
    QTest::keyClick(code, Qt::Key_Return);

    // The station's set-up, then the sign-in.
    auto* listo = shown<QAbstractButton>(u"listoButton"_s, 30'000);
    if (!listo) {
        picture(u"failed-pairing"_s);
        qInfo() << "page" << rootPageName(root.page()) << "notices" << noticeTexts();
    }
    WALK_CHECK(listo, u"the station set-up did not show after pairing"_s);
    mark(u"pair"_s, true);
    picture(u"02-station-setup"_s);
    QTest::mouseClick(listo, Qt::LeftButton);
    auto* email = shown<QLineEdit>(u"emailField"_s, 30'000);
    QVERIFY(email);
    typeInto(email, u"maria.gonzalez"_s);
    QTest::keyClick(email, Qt::Key_Tab);
    auto* password = shown<QLineEdit>(u"passwordField"_s);
    QTest::keyClicks(password, u"caja1234"_s);
    picture(u"03-sign-in"_s);
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(root.page(), RootPage::Dashboard, 30'000);
    mark(u"sign in"_s, true);

    // Open the shift with nothing in the drawer but what is counted.
    auto* open = shown<QAbstractButton>(u"openButton"_s, 30'000);
    WALK_CHECK(open, u"the shift opening did not show"_s);
    QTRY_VERIFY_WITH_TIMEOUT(open->isEnabled(), 10'000);
    picture(u"04-opening"_s);
    QTest::mouseClick(open, Qt::LeftButton);
    // The first download of the catalogue, when the till never had one.
    if (auto* download = shown<QDialog>(u"bootstrapDialog"_s, 5'000)) {
        QTRY_VERIFY_WITH_TIMEOUT(m_services->lastBootstrapAt().has_value(), 60'000);
        picture(u"05-first-download"_s);
        download->close();
    }
    auto* screen = shown<pos::gui::PosScreen>(u"posScreen"_s, 30'000);
    WALK_CHECK(screen, u"the sales screen did not show after the opening"_s);
    mark(u"open"_s, true);
    QTRY_COMPARE_WITH_TIMEOUT(focused(), screen->omnibar()->field(), 10'000);
    picture(u"06-sales-screen"_s);

    // A sale: a product scanned (the reader types its code in one burst and Enter), the customer found by
    // document, paid in Bs cash, charged with F2 and invoiced on the fiscal printer.
    const auto [barcode, productId] = sellableProduct();
    QVERIFY2(!barcode.isEmpty(), "the demo data has no product to sell at CAJA-01");
    scanCode(barcode);
    auto* scanned = shown<QDialog>(u"scannedProductDialog"_s);
    WALK_CHECK(scanned, u"a scanned product was not offered"_s);
    picture(u"07-scanned"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(pos::findLine(screen->store().state(), productId), 10'000);
    QCOMPARE(pos::findLine(screen->store().state(), productId)->quantity, 1.0);

    const QString document = customerDocument();
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10'000);
    backToWindow();
    WALK_CHECK(QTest::qWaitFor([&] { return focused() == screen->omnibar()->field(); }, 10'000),
        u"the search box did not have the focus back after the scan"_s);
    QTest::keyClicks(focused(), document);
    QTRY_VERIFY_WITH_TIMEOUT(screen->omnibar()->isListOpen(), 10'000);
    QTest::qWait(400);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screen->store().state().customer.has_value(), 15'000);
    mark(u"sell: product and customer"_s, true);

    // Out of the search box, "1" chooses the first method: Bs cash, for what is due.
    backToWindow();
    WALK_CHECK(QTest::qWaitFor([&] { return focused() == screen->omnibar()->field(); }, 10'000),
        u"the search box did not have the focus back after the customer"_s);
    QTest::keyClick(focused(), Qt::Key_Down);
    QTest::qWait(200);
    QTest::keyClick(focused(), Qt::Key_1);
    auto* entry = shown<QDialog>(QString(), 5'000);
    QVERIFY2(entry && entry != m_shell->window().window(), "the Bs cash entry did not open");
    picture(u"08-payment"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!screen->store().state().payments.isEmpty(), 10'000);
    mark(u"pay in Bs cash"_s, true);

    const quint64 invoicesBefore = m_printer->state().lastInvoice;
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &m_shell->window(), Qt::Key_F2);
    auto* choice = shown<QDialog>(u"documentChoiceDialog"_s, 20'000);
    WALK_CHECK(choice, u"F2 did not offer the fiscal document"_s);
    picture(u"09-document"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    auto* result = shown<QDialog>(u"saleResultDialog"_s, 60'000);
    WALK_CHECK(result, u"the sale did not end in its result"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_printer->state().lastInvoice, invoicesBefore + 1, 30'000);
    picture(u"10-invoiced"_s);
    mark(u"invoice on the fiscal printer"_s, true);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!result->isVisible(), 10'000);
    QTRY_VERIFY_WITH_TIMEOUT(screen->store().state().lines.isEmpty(), 10'000);

    // A second sale, by debit card through the simulated agent: "5" is «Tarjeta de débito».
    backToWindow();
    WALK_CHECK(QTest::qWaitFor([&] { return focused() == screen->omnibar()->field(); }, 10'000),
        u"the search box did not have the focus back after the sale"_s);
    scanCode(barcode);
    WALK_CHECK(shown<QDialog>(u"scannedProductDialog"_s), u"the second scan was not offered"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    WALK_CHECK(QTest::qWaitFor(
                   [&] {
                       const pos::PosLine* line = pos::findLine(screen->store().state(), productId);
                       return line && line->quantity == 1.0;
                   },
                   10'000),
        u"the second sale's scan did not add its unit"_s);
    backToWindow();
    QTest::keyClicks(focused(), document);
    QTRY_VERIFY_WITH_TIMEOUT(screen->omnibar()->isListOpen(), 10'000);
    QTest::qWait(400);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screen->store().state().customer.has_value(), 15'000);
    backToWindow();
    QTest::keyClick(focused(), Qt::Key_Down);
    QTest::qWait(200);
    QTest::keyClick(focused(), Qt::Key_5);
    auto* cardEntry = shown<QDialog>(QString(), 5'000);
    WALK_CHECK(cardEntry, u"the debit card entry did not open"_s);
    picture(u"11-card"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    auto* charge = shown<QDialog>(u"cardChargeDialog"_s, 10'000);
    WALK_CHECK(charge, u"the card charge did not ask for the card"_s);
    picture(u"12-card-charge"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    WALK_CHECK(QTest::qWaitFor(
                   [&] {
                       const auto& payments = screen->store().state().payments;
                       return !payments.isEmpty() && !payments.first().terminalChargeId.isEmpty();
                   },
                   30'000),
        u"the card was not charged through the agent"_s);
    WALK_CHECK(m_agent->state().chargeCount() == 1, u"the agent did not see one charge"_s);
    mark(u"card through the agent"_s, true);
    backToWindow();
    QTest::keyClick(focused(), Qt::Key_F2);
    auto* secondChoice = shown<QDialog>(u"documentChoiceDialog"_s, 20'000);
    WALK_CHECK(secondChoice, u"F2 did not offer the card sale's fiscal document"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    auto* secondResult = shown<QDialog>(u"saleResultDialog"_s, 60'000);
    WALK_CHECK(secondResult, u"the card sale did not end in its result"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_printer->state().lastInvoice, invoicesBefore + 2, 30'000);
    picture(u"13-card-invoiced"_s);
    mark(u"card sale invoiced"_s, true);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screen->store().state().lines.isEmpty(), 10'000);
}

// A product of CAJA-01's branch that a cashier sells by scanning: a barcode, a price, stock, no récipe.
std::pair<QString, QString> DemoWalkTest::sellableProduct() const
{
    auto& tenant = m_server->tenant();
    const QString branch = tenant.terminalByCode(u"CAJA-01"_s)->branchId;
    QSet<QString> stocked;
    for (const auto& value : tenant.data.lots) {
        const QJsonObject lot = value.toObject();
        if (lot.value(u"branchId"_s).toString() == branch && lot.value(u"status"_s).toString() == u"available"_s
            && lot.value(u"quantityAvailable"_s).toDouble() >= 3)
            stocked.insert(lot.value(u"productId"_s).toString());
    }
    for (const auto& value : tenant.data.products) {
        const QJsonObject product = value.toObject();
        const QJsonArray barcodes = product.value(u"barcodes"_s).toArray();
        if (barcodes.isEmpty() || !stocked.contains(product.value(u"id"_s).toString())
            || product.value(u"requiresRecipe"_s).toBool() || product.value(u"isControlled"_s).toBool()
            || product.value(u"isAntibiotic"_s).toBool() || !product.value(u"isActive"_s).toBool(true)
            || product.value(u"sellsFractioned"_s).toBool() || !(product.value(u"currentPriceUsd"_s).toDouble() > 0))
            continue;
        return { barcodes.first().toObject().value(u"barcode"_s).toString(), product.value(u"id"_s).toString() };
    }
    return {};
}

// The document of an active natural person among the demo's customers, as typed: "V-12345678".
QString DemoWalkTest::customerDocument() const
{
    for (const auto& value : m_server->tenant().data.customers) {
        const QJsonObject customer = value.toObject();
        if (customer.value(u"documentType"_s).toString() == u"V"_s && customer.value(u"isActive"_s).toBool(true))
            return u"V-"_s + customer.value(u"documentNumber"_s).toString();
    }
    return {};
}

QTEST_MAIN(DemoWalkTest)
#include "test_demo_walk.moc"
