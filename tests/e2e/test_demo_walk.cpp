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
#include "payments/payment_line.h"
#include "payments/payment_methods_offered.h"
#include "platform/json_store.h"
#include "pos/gui/cart_table.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/pos_screen.h"
#include "pos/pos_reducer.h"
#include "pos/pos_store.h"
#include "sim/backend/demo_station.h"
#include "sim/card_agent/card_agent_simulator.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"
#include "sync/reachability.h"
#include "ui/dialog_fit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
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

// Every dialog the day opens must fit the smallest screen a till has (1280×720 in the suite, whose
// offscreen screen is given that size): no taller or wider than the screen, and its buttons, outside a
// scrolling body, in sight.
class DialogFitWatch final : public QObject
{
public:
    explicit DialogFitWatch(QObject* parent)
        : QObject(parent)
    {
        qApp->installEventFilter(this);
    }

    QStringList misfits;

    // A dialog as it stands now (the walk looks at each one it pictures, its content loaded).
    void look(QDialog* dialog)
    {
        for (const QString& misfit : check(dialog)) {
            if (!misfits.contains(misfit))
                misfits << misfit;
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && event->type() == QEvent::Show) {
            // Once its layout settled: looked at twice, a while apart, it is judged on the second look.
            QTimer::singleShot(100, this, [this, dialog = QPointer<QDialog>(dialog)] {
                if (!check(dialog).isEmpty())
                    QTimer::singleShot(400, this, [this, dialog] { misfits << check(dialog); });
            });
        }
        return false;
    }

private:
    QStringList check(QDialog* dialog)
    {
        QStringList misfits;
        if (!dialog || !dialog->isVisible() || !dialog->screen())
            return misfits;
        const QString name = dialog->objectName().isEmpty() ? QString::fromLatin1(dialog->metaObject()->className())
                                                            : dialog->objectName();
        const QRect screen = dialog->screen()->availableGeometry();
        const QSize size = dialog->frameGeometry().size();
        if (size.height() > screen.height() || size.width() > screen.width())
            misfits << u"%1 %2×%3 on %4×%5"_s.arg(name)
                           .arg(size.width())
                           .arg(size.height())
                           .arg(screen.width())
                           .arg(screen.height());
        // A body that scrolls while the screen has room to show it whole is squeezed, not fitted.
        if (auto* body = dialog->findChild<QScrollArea*>(u"dialogBody"_s, Qt::FindDirectChildrenOnly); body
            && body->widget() && body->verticalScrollBar()->isVisible()
            && size.height() + (body->widget()->height() - body->viewport()->height())
                <= screen.height() - ui::kDialogScreenMargin)
            misfits << u"%1 %2×%3: its body scrolls in %4 px of %5"_s.arg(name)
                           .arg(size.width())
                           .arg(size.height())
                           .arg(body->viewport()->height())
                           .arg(body->widget()->height());
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(dialog) || qobject_cast<QAbstractButton*>(button->parentWidget()))
                continue;
            bool scrolled = false;
            for (QWidget* up = button->parentWidget(); up && up != dialog; up = up->parentWidget())
                scrolled = scrolled || qobject_cast<QScrollArea*>(up);
            const QRect at(button->mapTo(dialog, QPoint(0, 0)), button->size());
            if (!scrolled && !dialog->rect().contains(at))
                misfits << u"%1 %2×%3: «%4» at %5,%6 %7×%8 out of sight"_s.arg(name)
                               .arg(dialog->width())
                               .arg(dialog->height())
                               .arg(button->text())
                               .arg(at.x())
                               .arg(at.y())
                               .arg(at.width())
                               .arg(at.height());
        }
        return misfits;
    }
};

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
    void everyDialogFits();

private:
    // A picture of the window for the walk's record, at the two widths of the documentation.
    void picture(const QString& step);
    void mark(const QString& step, bool reached);
    // Besides: a product not to take (another one is wanted).
    std::pair<QString, QString> sellableProduct(const QString& besides = {}) const;
    QString prescriptionProduct() const;
    QString customerDocument() const;
    QStringList noticeTexts();
    QString failure(const QString& what);
    void backToWindow();
    bool chooseMenu(const QString& menu, const QString& entry);
    bool authorize(const QString& pin);
    bool scanOne(pos::gui::PosScreen* screen, const QString& barcode, const QString& productId);
    bool findCustomer(pos::gui::PosScreen* screen, const QString& document);
    QString sellBy(pos::gui::PosScreen* screen, const QString& method, Qt::Key digit,
        const std::function<QString(QDialog*)>& fill, quint64 invoice);

    std::unique_ptr<sim::BackendSimulator> m_server;
    std::unique_ptr<sim::FiscalPrinterSimulator> m_printer;
    std::unique_ptr<sim::CardAgentSimulator> m_agent;
    QTemporaryDir m_data;
    std::optional<AppServices> m_services;
    std::optional<AppShell> m_shell;
    QStringList m_steps;
    DialogFitWatch* m_fit = nullptr;
};

void DemoWalkTest::initTestCase()
{
    m_fit = new DialogFitWatch(this);
    qInfo().noquote() << "screen" << QGuiApplication::primaryScreen()->availableGeometry();
    test::trustPlatformTlsCertificate();
    loadBundledFonts();
    m_server = std::make_unique<sim::BackendSimulator>(test::quickSimulatorOptions());
    QVERIFY(m_server->listen());
    sim::FiscalPrinterState printer;
    printer.serial = kSerial;
    // Programmed to close with IGTF, as scripts/demo runs it: the branch withholds it.
    printer.flags.insert(50, 1);
    m_printer = std::make_unique<sim::FiscalPrinterSimulator>(printer);
    m_agent = std::make_unique<sim::CardAgentSimulator>(sim::CardAgentState::Settings {});
    QVERIFY(m_agent->listen());
    sim::DemoStation station;
    station.fiscalPrinterSerial = kSerial;
    sim::setUpDemoStation(m_server->tenant(), station);

    // The station as scripts/demo leaves it: the fiscal printer on its port.
    JsonStore fiscal(m_data.filePath(QString::fromLatin1(JsonStore::fiscalFile)));
    fiscal.set(
        QJsonObject { { u"enabled"_s, true }, { u"port"_s, m_printer->portPath() }, { u"igtfEnabled"_s, true } });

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
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()); dialog && width == 1280)
            m_fit->look(dialog);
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

// A header menu's entry, as a cashier opens it: the menu's button (or «Más», where the width leaves it out),
// then the entry by its label.
bool DemoWalkTest::chooseMenu(const QString& menu, const QString& entry)
{
    backToWindow();
    QWidget& window = m_shell->window();
    QPushButton* button = nullptr;
    for (const QString& name : { u"menu-"_s + menu, u"menu-mas"_s }) {
        for (auto* candidate : window.findChildren<QPushButton*>(name)) {
            if (candidate->isVisible())
                button = candidate;
        }
        if (button)
            break;
    }
    if (!button)
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    QPushButton* chosen = nullptr;
    QTest::qWaitFor(
        [&] {
            for (auto* item : button->findChildren<QPushButton*>(u"menuItem"_s)) {
                auto* label = item->findChild<QLabel*>(u"menuItemLabel"_s);
                if (item->isVisible() && label && label->text() == entry)
                    chosen = item;
            }
            return chosen != nullptr;
        },
        5'000);
    if (!chosen || !chosen->isEnabled())
        return false;
    QTest::mouseClick(chosen, Qt::LeftButton);
    return true;
}

// The supervisor's PIN, where the till asks for it.
bool DemoWalkTest::authorize(const QString& pin)
{
    auto* field = shown<QLineEdit>(u"pinField"_s, 10'000);
    if (!field)
        return false;
    typeInto(field, pin);
    QTest::keyClick(field, Qt::Key_Return);
    return QTest::qWaitFor([&] { return !shown<QDialog>(u"supervisorPinDialog"_s, 0); }, 10'000);
}

// One unit of the product, scanned into an empty cart from the search box.
bool DemoWalkTest::scanOne(pos::gui::PosScreen* screen, const QString& barcode, const QString& productId)
{
    backToWindow();
    if (!QTest::qWaitFor([&] { return focused() == screen->omnibar()->field(); }, 10'000))
        return false;
    scanCode(barcode);
    if (!shown<QDialog>(u"scannedProductDialog"_s))
        return false;
    QTest::keyClick(focused(), Qt::Key_Return);
    const bool added = QTest::qWaitFor(
        [&] {
            const pos::PosLine* line = pos::findLine(screen->store().state(), productId);
            return line && line->quantity == 1.0;
        },
        10'000);
    backToWindow();
    return added;
}

// The customer found by document from the search box, as the sale needs one to be charged.
bool DemoWalkTest::findCustomer(pos::gui::PosScreen* screen, const QString& document)
{
    backToWindow();
    if (!QTest::qWaitFor([&] { return focused() == screen->omnibar()->field(); }, 10'000))
        return false;
    QTest::keyClicks(focused(), document);
    if (!QTest::qWaitFor([&] { return screen->omnibar()->isListOpen(); }, 10'000))
        return false;
    QTest::qWait(400);
    QTest::keyClick(focused(), Qt::Key_Return);
    const bool found = QTest::qWaitFor([&] { return screen->store().state().customer.has_value(); }, 15'000);
    backToWindow();
    return found;
}

// One unit of the walk's product to its customer, paid by the method the digit chooses (its form filled by
// `fill`), charged with F2 and invoiced on the fiscal printer as invoice number `invoice`; it leaves the
// sale's result open. What did not happen, by name; empty when all did.
QString DemoWalkTest::sellBy(pos::gui::PosScreen* screen, const QString& method, Qt::Key digit,
    const std::function<QString(QDialog*)>& fill, quint64 invoice)
{
    const auto [barcode, productId] = sellableProduct();
    if (!scanOne(screen, barcode, productId))
        return u"the sale by %1 did not take its product"_s.arg(method);
    if (!findCustomer(screen, customerDocument()))
        return u"the sale by %1 did not take its customer"_s.arg(method);
    backToWindow();
    QTest::keyClick(focused(), Qt::Key_Down);
    QTest::qWait(200);
    QTest::keyClick(focused(), digit);
    auto* entry = shown<QDialog>(u"paymentEntry"_s, 5'000);
    if (!entry || !entry->windowTitle().contains(method))
        return u"the digit did not open the %1 entry: %2"_s.arg(method, entry ? entry->windowTitle() : QString());
    if (const QString problem = fill(entry); !problem.isEmpty())
        return problem;
    if (!QTest::qWaitFor([&] { return screen->store().isPayable(); }, 20'000))
        return u"the %1 payment did not cover the sale"_s.arg(method);
    backToWindow();
    QTest::keyClick(focused(), Qt::Key_F2);
    if (!shown<QDialog>(u"documentChoiceDialog"_s, 20'000))
        return u"F2 did not offer the %1 sale's fiscal document"_s.arg(method);
    QTest::keyClick(focused(), Qt::Key_Return);
    if (!shown<QDialog>(u"saleResultDialog"_s, 60'000))
        return u"the %1 sale did not end in its result"_s.arg(method);
    if (!QTest::qWaitFor([&] { return m_printer->state().lastInvoice == invoice; }, 30'000))
        return u"the %1 sale was not invoiced on the fiscal printer"_s.arg(method);
    return {};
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
    // The emission bound the printer: the header says which one at once, not "Sin impresora fiscal".
    auto* chip = shown<QPushButton>(u"fiscalChip"_s);
    WALK_CHECK(chip && QTest::qWaitFor([&] { return chip->text() == kSerial || chip->text() == u"Fiscal"_s; }, 10'000),
        u"the header does not show the bound printer: "_s + (chip ? chip->text() : QString()));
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

    // The same sale by every other method, each invoiced on the fiscal printer. Bills are tapped up to
    // the first one that covers what is due with its IGTF, the change going back in bolívares.
    quint64 invoices = invoicesBefore + 2;
    // The bills taken, by face, for the closing's count.
    QMap<int, int> dollarBills;
    QMap<int, int> euroBills;
    const auto coveringBill = [&](const QList<int>& faces) {
        const double due = screen->store().totals().remainingUSD * 1.05;
        for (const int face : faces) {
            if (face >= due)
                return face;
        }
        return faces.last();
    };
    const auto paymentBy = [&](const QString& method) -> const payments::PaymentLine* {
        for (const auto& payment : screen->store().state().payments) {
            if (payment.method == method)
                return &payment;
        }
        return nullptr;
    };
    const auto endSale = [&] {
        QTest::keyClick(focused(), Qt::Key_Return);
        return QTest::qWaitFor([&] { return screen->store().state().lines.isEmpty(); }, 10'000);
    };
    QString failed;

    // Dollars in bills: the till asks each bill's serial, and the serial goes with the payment.
    const QString serial = u"MB41736582A"_s;
    failed = sellBy(
        screen, u"Efectivo ($)"_s, Qt::Key_2,
        [&](QDialog* entry) -> QString {
            const int face = coveringBill(payments::USD_BILL_BUTTONS);
            auto* bill = entry->findChild<QPushButton*>(u"bill_%1"_s.arg(face));
            if (!bill || !bill->isEnabled())
                return u"the dollar bills cannot be tapped"_s;
            QTest::mouseClick(bill, Qt::LeftButton);
            dollarBills[face] += 1;
            auto* serialField = shown<QLineEdit>(u"serialField"_s, 5'000);
            if (!serialField)
                return u"the dollar bill did not ask its serial"_s;
            typeInto(serialField, serial);
            picture(u"13a-dollar-cash"_s);
            QTest::keyClick(serialField, Qt::Key_Return);
            if (!QTest::qWaitFor([&] { return paymentBy(u"EFECTIVO_USD"_s) != nullptr; }, 10'000))
                return u"the dollar bill was not taken"_s;
            const payments::PaymentLine* paid = paymentBy(u"EFECTIVO_USD"_s);
            if (paid->bills.size() != 1 || paid->bills.first().serial != serial)
                return u"the dollar bill's serial did not go with the payment"_s;
            return {};
        },
        ++invoices);
    WALK_CHECK(failed.isEmpty(), failed);
    WALK_CHECK(endSale(), u"the dollar sale's result did not close"_s);
    mark(u"dollar cash invoiced"_s, true);

    // Euros in bills, at the day's euro rate the header shows.
    failed = sellBy(
        screen, u"Efectivo (€)"_s, Qt::Key_3,
        [&](QDialog* entry) -> QString {
            auto* warning = entry->findChild<QLabel*>(u"eurWarning"_s);
            if (warning && !warning->text().isEmpty())
                return u"the euro entry has no rate: "_s + warning->text();
            const int face = coveringBill(payments::EUR_BILL_BUTTONS);
            auto* bill = entry->findChild<QPushButton*>(u"bill_%1"_s.arg(face));
            if (!bill || !bill->isEnabled())
                return u"the euro bills cannot be tapped"_s;
            QTest::mouseClick(bill, Qt::LeftButton);
            euroBills[face] += 1;
            picture(u"13b-euro-cash"_s);
            QTest::mouseClick(entry->findChild<QPushButton*>(u"cashButton"_s), Qt::LeftButton);
            return {};
        },
        ++invoices);
    WALK_CHECK(failed.isEmpty(), failed);
    WALK_CHECK(endSale(), u"the euro sale's result did not close"_s);
    mark(u"euro cash invoiced"_s, true);

    // Pago Móvil and a transfer, validated with the bank through the back end: the form shows the account
    // the customer pays to, and the amount due in Bs.
    const auto validated = [&](const QString& step, const QString& method, const QString& code,
                               const QString& reference, const QString& payerField, const QString& payer) {
        return [=, this](QDialog* entry) -> QString {
            for (const QWidget* widget : entry->findChildren<QWidget*>()) {
                if (widget->property("accountWarning").toBool())
                    return method + u" has no account to be paid to"_s;
            }
            auto* referenceField = shown<QLineEdit>(u"vReferenceField"_s, 10'000);
            auto* payerEdit = entry->findChild<QLineEdit*>(payerField);
            auto* validate = entry->findChild<QPushButton*>(u"validateButton"_s);
            if (!referenceField || !payerEdit || !validate)
                return u"the %1 validation form did not show"_s.arg(method);
            typeInto(referenceField, reference);
            typeInto(payerEdit, payer);
            if (!QTest::qWaitFor([&] { return validate->isEnabled(); }, 15'000))
                return u"the %1 could not be validated"_s.arg(method);
            picture(step);
            QTest::mouseClick(validate, Qt::LeftButton);
            const bool confirmed = QTest::qWaitFor(
                [&] {
                    const payments::PaymentLine* paid = paymentBy(code);
                    return paid && !paid->paymentValidationId.isEmpty();
                },
                15'000);
            return confirmed ? QString() : u"the %1 was not validated with the bank"_s.arg(method);
        };
    };
    failed = sellBy(screen, u"Pago Móvil"_s, Qt::Key_4,
        validated(
            u"13c-pago-movil"_s, u"Pago Móvil"_s, u"PAGO_MOVIL"_s, u"00417321"_s, u"vPhoneField"_s, u"04141234567"_s),
        ++invoices);
    WALK_CHECK(failed.isEmpty(), failed);
    WALK_CHECK(endSale(), u"the Pago Móvil sale's result did not close"_s);
    mark(u"Pago Móvil invoiced"_s, true);
    failed = sellBy(screen, u"Transferencia"_s, Qt::Key_7,
        validated(u"13d-transfer"_s, u"Transferencia"_s, u"TRANSFERENCIA"_s, u"202612180551"_s, u"vDocumentField"_s,
            u"V15678234"_s),
        ++invoices);
    WALK_CHECK(failed.isEmpty(), failed);
    WALK_CHECK(endSale(), u"the transfer sale's result did not close"_s);
    mark(u"transfer invoiced"_s, true);

    // Zelle: dollars paid to the branch's account abroad, with its reference; the IGTF is charged on them
    // and the invoice prints it.
    const quint64 igtfBefore = m_printer->state().day.igtfValue;
    failed = sellBy(
        screen, u"Zelle"_s, Qt::Key_8,
        [&](QDialog* entry) -> QString {
            auto* reference = entry->findChild<QLineEdit*>(u"referenceField"_s);
            auto* add = entry->findChild<QPushButton*>(u"addButton"_s);
            if (!reference || !add)
                return u"the Zelle form did not ask its reference"_s;
            typeInto(reference, u"ZL88213409"_s);
            picture(u"13e-zelle"_s);
            QTest::mouseClick(add, Qt::LeftButton);
            return {};
        },
        ++invoices);
    WALK_CHECK(failed.isEmpty(), failed);
    WALK_CHECK(QTest::qWaitFor([&] { return m_printer->state().day.igtfValue > igtfBefore; }, 10'000),
        u"the Zelle invoice did not print its IGTF"_s);
    picture(u"13f-zelle-invoiced"_s);
    WALK_CHECK(endSale(), u"the Zelle sale's result did not close"_s);
    mark(u"Zelle with IGTF invoiced"_s, true);

    // A sale parked with F8 under the name the customer gave, the cart free for the next one, then taken
    // back with Shift+F8 from the list of parked sales.
    WALK_CHECK(scanOne(screen, barcode, productId), u"the sale to park did not take its product"_s);
    QTest::keyClick(focused(), Qt::Key_F8);
    auto* reference = shown<QLineEdit>(u"referenceField"_s, 10'000);
    WALK_CHECK(reference, u"F8 did not ask whose sale it parks"_s);
    QTest::keyClicks(reference, u"Sra. Perez"_s);
    picture(u"14-park"_s);
    QTest::keyClick(reference, Qt::Key_Return);
    WALK_CHECK(QTest::qWaitFor(
                   [&] {
                       const auto& state = screen->store().state();
                       return state.suspendedTickets.size() == 1 && state.lines.isEmpty();
                   },
                   10'000),
        u"the sale was not parked"_s);
    backToWindow();
    QTest::keyClick(focused(), Qt::Key_F8, Qt::ShiftModifier);
    auto* parkedSearch = shown<QLineEdit>(u"searchField"_s, 10'000);
    WALK_CHECK(parkedSearch && parkedSearch->window()->objectName() == u"parkedSalesDialog"_s,
        u"Shift+F8 did not list the parked sales"_s);
    picture(u"15-parked"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    WALK_CHECK(QTest::qWaitFor(
                   [&] {
                       const auto& state = screen->store().state();
                       return state.suspendedTickets.isEmpty() && pos::findLine(state, productId);
                   },
                   15'000),
        u"the parked sale did not come back"_s);
    mark(u"park and resume"_s, true);
    // The resumed sale is the customer's, paid in Bs cash and invoiced.
    WALK_CHECK(findCustomer(screen, document), u"the resumed sale did not take its customer"_s);
    QTest::keyClick(focused(), Qt::Key_Down);
    QTest::qWait(200);
    QTest::keyClick(focused(), Qt::Key_1);
    WALK_CHECK(shown<QDialog>(QString(), 5'000), u"the resumed sale's Bs cash entry did not open"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!screen->store().state().payments.isEmpty(), 10'000);
    backToWindow();
    QTest::keyClick(focused(), Qt::Key_F2);
    WALK_CHECK(shown<QDialog>(u"documentChoiceDialog"_s, 20'000), u"F2 did not offer the resumed sale's document"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    auto* resumedResult = shown<QDialog>(u"saleResultDialog"_s, 60'000);
    WALK_CHECK(resumedResult, u"the resumed sale did not end in its result"_s);
    ++invoices;
    QTRY_COMPARE_WITH_TIMEOUT(m_printer->state().lastInvoice, invoices, 30'000);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screen->store().state().lines.isEmpty(), 10'000);
    mark(u"resumed sale invoiced"_s, true);

    // A prescription product: the customer first, the product found by its name, the prescription the
    // customer brings written in, behind the pharmacist's PIN.
    const QString rxName = prescriptionProduct();
    WALK_CHECK(!rxName.isEmpty(), u"the demo data has no prescription product at CAJA-01"_s);
    WALK_CHECK(findCustomer(screen, document), u"the prescription sale did not take its customer"_s);
    QTest::keyClicks(focused(), rxName.left(6).toLower());
    QTRY_VERIFY_WITH_TIMEOUT(screen->omnibar()->isListOpen(), 10'000);
    QTest::qWait(400);
    QTest::keyClick(focused(), Qt::Key_Return);
    // The customer brings the prescription: it is written in.
    auto* withRecipe = shown<QPushButton>(u"withRecipe"_s, 15'000);
    WALK_CHECK(withRecipe, u"the prescription product did not ask whether the customer brings the prescription"_s);
    picture(u"16-prescription-ask"_s);
    QTest::mouseClick(withRecipe, Qt::LeftButton);
    auto* loadNew = shown<QPushButton>(u"loadNew"_s, 15'000);
    WALK_CHECK(loadNew && loadNew->window()->objectName() == u"prescriptionDialog"_s,
        u"the prescription product did not ask for its prescription"_s);
    QWidget* rx = loadNew->window();
    QTest::mouseClick(loadNew, Qt::LeftButton);
    auto* doctor = shown<QLineEdit>(u"doctorName"_s);
    WALK_CHECK(doctor, u"the prescription form did not open"_s);
    typeInto(doctor, u"Ana Rojas"_s);
    typeInto(rx->findChild<QLineEdit*>(u"doctorId"_s), u"V-9876543"_s);
    typeInto(rx->findChild<QLineEdit*>(u"rxNumber"_s), u"R-0042"_s);
    auto* create = rx->findChild<QPushButton*>(u"createButton"_s);
    WALK_CHECK(create && create->isEnabled(), u"the prescription could not be written in"_s);
    picture(u"17-prescription"_s);
    QTest::mouseClick(create, Qt::LeftButton);
    // The pharmacist's PIN: a prescription is hers to take in.
    if (shown<QLineEdit>(u"pinField"_s, 3'000))
        WALK_CHECK(authorize(u"2468"_s), u"the prescription did not take the pharmacist's PIN"_s);
    WALK_CHECK(QTest::qWaitFor([&] { return screen->store().state().lines.size() == 1; }, 15'000),
        u"the prescription product did not enter the sale"_s);
    // The one the search offered first, of those of that name; behind the counter, its units are scanned
    // from the box handed over.
    const QString rxProductId = screen->store().state().lines.first().productId;
    const QString rxBarcode = screen->store().state().lines.first().sku;
    WALK_CHECK(screen->store().state().lines.first().requiresRx, u"the product sold is not a prescription one"_s);
    backToWindow();
    scanCode(rxBarcode);
    if (shown<QDialog>(u"scannedProductDialog"_s, 3'000))
        QTest::keyClick(focused(), Qt::Key_Return);
    WALK_CHECK(QTest::qWaitFor(
                   [&] {
                       const pos::PosLine* line = pos::findLine(screen->store().state(), rxProductId);
                       return line && line->quantity == 1.0;
                   },
                   10'000),
        u"the prescription product's scanned unit did not count"_s);
    WALK_CHECK(!pos::findLine(screen->store().state(), rxProductId)->prescriptionItemId.isEmpty(),
        u"the prescription product's line does not hold its prescription"_s);
    mark(u"prescription captured"_s, true);
    backToWindow();
    QTest::keyClick(focused(), Qt::Key_Down);
    QTest::qWait(200);
    QTest::keyClick(focused(), Qt::Key_1);
    WALK_CHECK(shown<QDialog>(QString(), 5'000), u"the prescription sale's Bs cash entry did not open"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!screen->store().state().payments.isEmpty(), 10'000);
    backToWindow();
    QTest::keyClick(focused(), Qt::Key_F2);
    WALK_CHECK(
        shown<QDialog>(u"documentChoiceDialog"_s, 20'000), u"F2 did not offer the prescription sale's document"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    auto* rxResult = shown<QDialog>(u"saleResultDialog"_s, 60'000);
    WALK_CHECK(rxResult, u"the prescription sale did not end in its result"_s);
    ++invoices;
    QTRY_COMPARE_WITH_TIMEOUT(m_printer->state().lastInvoice, invoices, 30'000);
    picture(u"18-prescription-invoiced"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screen->store().state().lines.isEmpty(), 10'000);
    mark(u"prescription sale invoiced"_s, true);

    // A sale voided on the spot: the cashier leaves it without its invoice ("Facturar después") and voids
    // it from its result, with the reason and the supervisor's PIN; its unit goes back on the shelf.
    const auto [otherBarcode, otherId] = sellableProduct(productId);
    WALK_CHECK(!otherBarcode.isEmpty(), u"the demo data has no second product to sell at CAJA-01"_s);
    WALK_CHECK(scanOne(screen, otherBarcode, otherId), u"the sale to void did not take its product"_s);
    WALK_CHECK(findCustomer(screen, document), u"the sale to void did not take its customer"_s);
    QTest::keyClick(focused(), Qt::Key_Down);
    QTest::qWait(200);
    QTest::keyClick(focused(), Qt::Key_1);
    WALK_CHECK(shown<QDialog>(QString(), 5'000), u"the sale to void's Bs cash entry did not open"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!screen->store().state().payments.isEmpty(), 10'000);
    backToWindow();
    const quint64 invoicesBeforeVoid = m_printer->state().lastInvoice;
    QTest::keyClick(focused(), Qt::Key_F2);
    auto* later = shown<QPushButton>(u"deferButton"_s, 20'000);
    WALK_CHECK(later, u"F2 did not offer to invoice the sale later"_s);
    QTest::mouseClick(later, Qt::LeftButton);
    auto* voidResult = shown<QDialog>(u"saleResultDialog"_s, 60'000);
    WALK_CHECK(voidResult, u"the sale to void did not end in its result"_s);
    auto* voidButton = voidResult->findChild<QPushButton*>(u"voidButton"_s);
    WALK_CHECK(
        QTest::qWaitFor([&] { return voidButton && voidButton->isVisible() && voidButton->isEnabled(); }, 10'000),
        u"the sale without its invoice offered no void"_s);
    QTest::mouseClick(voidButton, Qt::LeftButton);
    auto* voidReason = shown<QLineEdit>(u"reasonField"_s, 5'000);
    WALK_CHECK(voidReason && voidReason->window() == voidResult, u"the void did not ask its reason"_s);
    typeInto(voidReason, u"El cliente ya no la quiere llevar"_s);
    auto* withPin = voidResult->findChild<QPushButton*>(u"pinButton"_s);
    WALK_CHECK(withPin && withPin->isEnabled(), u"the void's reason was not taken"_s);
    picture(u"18a-void-reason"_s);
    QTest::mouseClick(withPin, Qt::LeftButton);
    WALK_CHECK(authorize(u"1234"_s), u"the void did not take the supervisor's PIN"_s);
    WALK_CHECK(QTest::qWaitFor([&] { return !voidResult->isVisible(); }, 30'000), u"the sale was not voided"_s);
    WALK_CHECK(m_printer->state().lastInvoice == invoicesBeforeVoid, u"the voided sale was invoiced"_s);
    WALK_CHECK(QTest::qWaitFor(
                   [&] {
                       for (const QString& text : noticeTexts()) {
                           if (text.contains(u"anulado"_s) || text.contains(u"descartada"_s))
                               return true;
                       }
                       return false;
                   },
                   10'000),
        u"the void was not told"_s);
    backToWindow();
    picture(u"18b-voided"_s);
    QTRY_VERIFY_WITH_TIMEOUT(screen->store().state().lines.isEmpty(), 10'000);
    mark(u"void"_s, true);

    // A sale of two units, invoiced; then the customer brings one back: the sale found by its number, one
    // unit typed on its line, the money back in Bs cash, the credit note printed.
    WALK_CHECK(scanOne(screen, otherBarcode, otherId), u"the sale to return did not take its product"_s);
    scanCode(otherBarcode);
    if (shown<QDialog>(u"scannedProductDialog"_s, 3'000))
        QTest::keyClick(focused(), Qt::Key_Return);
    WALK_CHECK(QTest::qWaitFor(
                   [&] {
                       const pos::PosLine* line = pos::findLine(screen->store().state(), otherId);
                       return line && line->quantity == 2.0;
                   },
                   10'000),
        u"the second unit's scan did not count"_s);
    WALK_CHECK(findCustomer(screen, document), u"the sale to return did not take its customer"_s);
    QTest::keyClick(focused(), Qt::Key_Down);
    QTest::qWait(200);
    QTest::keyClick(focused(), Qt::Key_1);
    WALK_CHECK(shown<QDialog>(QString(), 5'000), u"the sale to return's Bs cash entry did not open"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!screen->store().state().payments.isEmpty(), 10'000);
    backToWindow();
    QTest::keyClick(focused(), Qt::Key_F2);
    WALK_CHECK(shown<QDialog>(u"documentChoiceDialog"_s, 20'000), u"F2 did not offer the two units' invoice"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    auto* twoResult = shown<QDialog>(u"saleResultDialog"_s, 60'000);
    WALK_CHECK(twoResult, u"the sale of two units did not end in its result"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_printer->state().lastInvoice, invoices + 1, 30'000);
    // Its number, as the customer's paper shows it: "Ticket #12".
    auto* saleTitle = twoResult->findChild<QLabel*>(u"saleTitle"_s);
    WALK_CHECK(QTest::qWaitFor([&] { return saleTitle && saleTitle->text().contains(u'#'); }, 30'000),
        u"the sale of two units has no number"_s);
    const QString saleNumber = saleTitle->text().mid(saleTitle->text().indexOf(u'#') + 1).trimmed();
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screen->store().state().lines.isEmpty(), 10'000);

    const quint64 notesBefore = m_printer->state().lastCreditNote;
    backToWindow();
    WALK_CHECK(QTest::qWaitFor([&] { return focused() == screen->omnibar()->field(); }, 10'000),
        u"the search box did not have the focus back before the return"_s);
    QTest::keyClicks(focused(), u"#"_s + saleNumber);
    QTRY_VERIFY_WITH_TIMEOUT(screen->omnibar()->isListOpen(), 10'000);
    QTest::qWait(400);
    QTest::keyClick(focused(), Qt::Key_Return);
    if (shown<QDialog>(u"salePickerDialog"_s, 3'000))
        QTest::keyClick(focused(), Qt::Key_Return);
    WALK_CHECK(authorize(u"1234"_s), u"the return did not take the supervisor's PIN"_s);
    WALK_CHECK(QTest::qWaitFor([&] { return screen->store().state().returnMode.active; }, 20'000),
        u"the sale to return was not loaded"_s);
    const pos::PosLine* returned = pos::findLine(screen->store().state(), otherId);
    WALK_CHECK(returned && returned->originalQuantity == 2.0, u"the return does not offer the two units sold"_s);
    WALK_CHECK(!returned->name.trimmed().isEmpty(), u"the returned line has no description"_s);
    WALK_CHECK(screen->store().state().customer && screen->store().state().customer->doc == document,
        u"the return does not carry the sale's customer"_s);
    // The search box is closed while a return runs: the keyboard is on the lines, and the units that
    // come back are typed on the line.
    backToWindow();
    WALK_CHECK(QTest::qWaitFor([&] { return focused() == screen->cart()->view(); }, 10'000),
        u"the return did not put the keyboard on its lines"_s);
    QTest::keyClick(focused(), Qt::Key_1);
    QTest::keyClick(focused(), Qt::Key_Return);
    WALK_CHECK(QTest::qWaitFor(
                   [&] {
                       const pos::PosLine* line = pos::findLine(screen->store().state(), otherId);
                       return line && line->quantity == 1.0;
                   },
                   10'000),
        u"the unit typed to give back did not count"_s);
    picture(u"18c-return"_s);
    // The money back as the cashier chooses it: Bs cash, for what the return gives back.
    auto* refundBs = screen->findChild<QPushButton*>(u"method-EFECTIVO_BS"_s);
    WALK_CHECK(refundBs && refundBs->isVisible() && refundBs->isEnabled(), u"the refund in Bs cash was not offered"_s);
    QTest::mouseClick(refundBs, Qt::LeftButton);
    WALK_CHECK(shown<QDialog>(u"paymentEntry"_s, 5'000), u"the refund entry did not open"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    WALK_CHECK(QTest::qWaitFor([&] { return !screen->store().state().payments.isEmpty(); }, 10'000),
        u"the refund was not taken"_s);
    backToWindow();
    QTest::keyClick(focused(), Qt::Key_F2);
    auto* backOnSale = shown<QAbstractButton>(u"backOnSaleButton"_s, 20'000);
    WALK_CHECK(backOnSale, u"F2 did not ask the return's reason"_s);
    QWidget* reasonDialog = backOnSale->window();
    QTest::keyClick(focused(), Qt::Key_Space);
    WALK_CHECK(backOnSale->isChecked(), u"the goods could not be put back on sale"_s);
    auto* reasons = reasonDialog->findChild<QComboBox*>(u"reasonBox"_s);
    WALK_CHECK(reasons && reasons->count() > 1, u"the return offered no reason"_s);
    reasons->setFocus();
    QTest::keyClick(reasons, Qt::Key_Down);
    auto* confirmReturn = reasonDialog->findChild<QPushButton*>(u"confirmButton"_s);
    WALK_CHECK(confirmReturn && confirmReturn->isEnabled(), u"the return's reason could not be confirmed"_s);
    picture(u"18d-return-reason"_s);
    QTest::keyClick(reasons, Qt::Key_Return);
    auto* returnDone = shown<QPushButton>(u"doneButton"_s, 60'000);
    WALK_CHECK(returnDone, u"the return did not end in its result"_s);
    WALK_CHECK(QTest::qWaitFor([&] { return m_printer->state().lastCreditNote == notesBefore + 1; }, 30'000),
        u"the credit note did not print"_s);
    picture(u"18e-credit-note"_s);
    QTest::keyClick(focused(), Qt::Key_Return);
    WALK_CHECK(QTest::qWaitFor([&] { return !screen->store().state().returnMode.active; }, 10'000),
        u"the till did not leave the return"_s);
    mark(u"return with credit note"_s, true);

    // A withdrawal of bolívares from the drawer, behind the supervisor's PIN.
    WALK_CHECK(chooseMenu(u"caja"_s, u"Entrada o salida de efectivo"_s), u"the cash menu did not offer a movement"_s);
    WALK_CHECK(authorize(u"1234"_s), u"the movement did not take the supervisor's PIN"_s);
    auto* payout = shown<QAbstractButton>(u"payoutChoice"_s, 20'000);
    WALK_CHECK(payout, u"the movement did not offer a withdrawal"_s);
    QTest::mouseClick(payout, Qt::LeftButton);
    auto* amount = shown<QLineEdit>(u"bolivaresAmount"_s);
    WALK_CHECK(amount, u"the withdrawal did not ask its amount"_s);
    typeInto(amount, u"10"_s);
    auto* why = shown<QPlainTextEdit>(u"reasonField"_s);
    typeInto(why, u"Pago de hielo"_s);
    auto* registerButton = shown<QPushButton>(u"registerButton"_s);
    WALK_CHECK(QTest::qWaitFor([&] { return registerButton->isEnabled(); }, 10'000),
        u"the withdrawal could not be registered"_s);
    picture(u"19-withdrawal"_s);
    QTest::mouseClick(registerButton, Qt::LeftButton);
    WALK_CHECK(QTest::qWaitFor([&] { return !shown<QDialog>(u"cashMovementDialog"_s, 0); }, 20'000),
        u"the withdrawal was not registered"_s);
    mark(u"withdrawal"_s, true);

    // The X: the shift's partial count, behind the supervisor's PIN.
    WALK_CHECK(chooseMenu(u"caja"_s, u"Reporte X"_s), u"the cash menu did not offer the X"_s);
    WALK_CHECK(authorize(u"1234"_s), u"the X did not take the supervisor's PIN"_s);
    auto* xClose = shown<QPushButton>(u"closeButton"_s, 20'000);
    WALK_CHECK(xClose && xClose->window()->objectName() == u"xReportDialog"_s, u"the X did not open"_s);
    auto* expectedBs = xClose->window()->findChild<QLabel*>(u"expectedBs"_s);
    WALK_CHECK(QTest::qWaitFor([&] { return expectedBs && expectedBs->isVisible(); }, 20'000),
        u"the X did not show the drawer's figures"_s);
    // The withdrawal of Bs 10 is bolívares out of the drawer, not its worth in dollars.
    auto* payouts = xClose->window()->findChild<QLabel*>(u"figure-Retiros"_s);
    WALK_CHECK(payouts && payouts->text() == u"Bs. -10,00"_s,
        u"the X's withdrawals are not the Bs 10 taken out: "_s + (payouts ? payouts->text() : QString()));
    picture(u"20-x-report"_s);
    // What the drawer must hold in bolívares, as the X says it ("Bs. 1.234,56"), for the honest count.
    QString counted = expectedBs->text();
    counted.remove(u"Bs."_s).remove(u'.').remove(u' ');
    QTest::mouseClick(xClose, Qt::LeftButton);
    backToWindow();
    mark(u"X"_s, true);

    // The closing: the drawer counted as it stands, then the supervisor's PIN.
    WALK_CHECK(chooseMenu(u"caja"_s, u"Cerrar jornada"_s), u"the cash menu did not offer the closing"_s);
    auto* declared = shown<QLineEdit>(u"declaredBs"_s, 30'000);
    WALK_CHECK(declared, u"the closing did not ask the bolívares counted"_s);
    QWidget* closing = declared->window();
    auto* confirm = closing->findChild<QPushButton*>(u"confirmButton"_s);
    // The dollar and euro bills the day took are counted, and all stay as the next shift's float.
    for (const auto& [counter, bills] :
        { std::pair { u"dollars"_s, &dollarBills }, std::pair { u"euros"_s, &euroBills } }) {
        for (auto it = bills->cbegin(); it != bills->cend(); ++it) {
            auto* box = closing->findChild<QWidget*>(counter);
            auto* field = box ? box->findChild<QLineEdit*>(u"count-%1"_s.arg(it.key())) : nullptr;
            WALK_CHECK(field, u"the closing did not ask the count of %1 %2"_s.arg(counter).arg(it.key()));
            typeInto(field, QString::number(it.value()));
        }
    }
    if (!dollarBills.isEmpty() || !euroBills.isEmpty()) {
        auto* allFloat = shown<QPushButton>(u"allFondo"_s, 30'000);
        WALK_CHECK(allFloat, u"the closing did not ask what becomes of the bills taken"_s);
        QTest::mouseClick(allFloat, Qt::LeftButton);
    }
    WALK_CHECK(QTest::qWaitFor([&] { return confirm && confirm->isVisible() && confirm->isEnabled(); }, 30'000),
        u"the closing did not load the shift's figures"_s);
    typeInto(declared, counted);
    picture(u"21-closing-count"_s);
    QTest::mouseClick(confirm, Qt::LeftButton);
    auto* arqueo = closing->findChild<QLabel*>(u"arqueo"_s);
    WALK_CHECK(arqueo && !arqueo->text().contains(u"descuadre"_s),
        u"the honest count did not balance: "_s + (arqueo ? arqueo->text() : QString()));
    auto* authorise = closing->findChild<QPushButton*>(u"authoriseButton"_s);
    WALK_CHECK(QTest::qWaitFor([&] { return authorise && authorise->isVisible() && authorise->isEnabled(); }, 10'000),
        u"the closing could not be authorised"_s);
    picture(u"22-closing"_s);
    QTest::mouseClick(authorise, Qt::LeftButton);
    WALK_CHECK(authorize(u"1234"_s), u"the closing did not take the supervisor's PIN"_s);
    WALK_CHECK(QTest::qWaitFor([&] { return !shown<QDialog>(u"cashCloseDialog"_s, 0); }, 30'000),
        u"the shift was not closed"_s);
    mark(u"closing"_s, true);

    // The Z: the fiscal day closed on the printer.
    backToWindow();
    const quint64 zBefore = m_printer->state().zCounter;
    WALK_CHECK(chooseMenu(u"fiscal"_s, u"Cierre fiscal del día (Z)"_s), u"the fiscal menu did not offer the Z"_s);
    auto* closeZ = shown<QPushButton>(u"zCloseButton"_s, 30'000);
    WALK_CHECK(closeZ, u"the Z did not open"_s);
    WALK_CHECK(QTest::qWaitFor([&] { return closeZ->isVisible() && closeZ->isEnabled(); }, 60'000),
        u"the Z could not be made"_s);
    picture(u"23-z-preview"_s);
    QTest::mouseClick(closeZ, Qt::LeftButton);
    if (shown<QLineEdit>(u"pinField"_s, 3'000))
        WALK_CHECK(authorize(u"1234"_s), u"the Z did not take the supervisor's PIN"_s);
    WALK_CHECK(QTest::qWaitFor([&] { return m_printer->state().zCounter == zBefore + 1; }, 60'000),
        u"the printer did not close its day"_s);
    auto* zDone = shown<QPushButton>(u"zCancelButton"_s);
    WALK_CHECK(QTest::qWaitFor([&] { return zDone && zDone->isEnabled() && !closeZ->isVisible(); }, 60'000),
        u"the Z did not end"_s);
    picture(u"24-z-done"_s);
    QTest::mouseClick(zDone, Qt::LeftButton);
    mark(u"Z"_s, true);
}

// Every dialog the day opened fitted the screen, its buttons in sight.
void DemoWalkTest::everyDialogFits()
{
    QVERIFY2(m_fit->misfits.isEmpty(), qPrintable(m_fit->misfits.join(u" | "_s)));
}

// A product of CAJA-01's branch that a cashier sells by scanning: a barcode, a price, stock, no récipe.
std::pair<QString, QString> DemoWalkTest::sellableProduct(const QString& besides) const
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
            || product.value(u"id"_s).toString() == besides || product.value(u"requiresRecipe"_s).toBool()
            || product.value(u"isControlled"_s).toBool() || product.value(u"isAntibiotic"_s).toBool()
            || !product.value(u"isActive"_s).toBool(true) || product.value(u"sellsFractioned"_s).toBool()
            || !(product.value(u"currentPriceUsd"_s).toDouble() > 0))
            continue;
        return { barcodes.first().toObject().value(u"barcode"_s).toString(), product.value(u"id"_s).toString() };
    }
    return {};
}

// A product of CAJA-01's branch sold only on a prescription (not a controlled drug): its description.
QString DemoWalkTest::prescriptionProduct() const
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
        if (!stocked.contains(product.value(u"id"_s).toString()) || !product.value(u"requiresRecipe"_s).toBool()
            || product.value(u"isControlled"_s).toBool() || !product.value(u"isActive"_s).toBool(true)
            || product.value(u"sellsFractioned"_s).toBool() || !(product.value(u"currentPriceUsd"_s).toDouble() > 0))
            continue;
        return product.value(u"description"_s).toString();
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

int main(int argc, char** argv)
{
    // The suite's offscreen screen has the size of the smallest till: 1280×720.
    QTemporaryDir config;
    // (The platform's options are split at colons: a Windows path would not pass.)
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && config.isValid() && !config.path().contains(u':')) {
        QFile file(config.filePath(u"screen.json"_s));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(R"({"screens": [{"name": "till", "x": 0, "y": 0, "width": 1280, "height": 720,
                "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            file.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.fileName().toUtf8());
        }
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    DemoWalkTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_demo_walk.moc"
