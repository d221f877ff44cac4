#include "pos_screen_fixture.h"
#include "screen_keys.h"
#include "screenshots.h"

#include "core/formatters.h"
#include "data/catalog_repository.h"
#include "data/payment_methods_repository.h"
#include "pos/cart_line_figures.h"
#include "pos/catalog_item.h"
#include "pos/gui/cart_table.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/payment_entry_forms.h"
#include "pos/gui/payment_panel.h"
#include "pos/gui/product_dialogs.h"
#include "pos/pos_persistence.h"
#include "pos/pos_reducer.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

double quantityOf(PosScreenFixture& f, const QString& id)
{
    const PosLine* line = findLine(f.screen().store().state(), id);
    return line ? line->quantity : -1;
}

bool findChildDialogShown(QWidget& screen)
{
    for (const QDialog* dialog : screen.window()->findChildren<QDialog*>()) {
        if (dialog->isVisible())
            return true;
    }
    return false;
}

void addProduct(PosScreenFixture& f, const QString& text, const QString& id)
{
    QVERIFY(searchFor(f, text));
    QTest::keyClick(f.screen().omnibar()->field(), Qt::Key_Return);
    QTRY_VERIFY(quantityOf(f, id) > 0);
}

void attachCustomer(PosScreenFixture& f)
{
    f.localCustomer(u"0b7c2a52-6f4e-4d1a-9a8e-2f1e6b0c9d11"_s, u"V"_s, u"12345678"_s, u"María González"_s);
    QVERIFY(searchFor(f, u"v-12.345.678"_s));
    // Found while typing, then offered as the customer it is.
    QTRY_COMPARE(f.screen().omnibar()->model().results().first().kind, OmnibarResult::Kind::Customer);
    QTest::keyClick(f.screen().omnibar()->field(), Qt::Key_Return);
    QTRY_VERIFY(f.screen().store().state().customer.has_value());
}

} // namespace

class PosScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void searchPicksByKeyboard();
    void multiplierAndCappedQuantity();
    void scannerBurstAddsItsLine();
    void quantitiesByKeyboard();
    void returnLinesByKeyboard();
    void theSearchBoxKeepsItsKeys();
    void manualDiscountDialogByKeyboard();
    void paymentByDigitKeys();
    void theTenthMethodTakesTheZeroKey();
    void foreignEntryShowsTheDollarsThatCoverItsIgtf();
    void entryFormsHaveTheEuroRateAndTheReceivingAccount();
    void everyGuardedKeyAsksThePin();
    void laterKeysSaySo();
    void damagedSavedCartIsCheckedAtStart();
    void screenshots();
};

void PosScreenTest::initTestCase()
{
    useTillLook();
}

void PosScreenTest::searchPicksByKeyboard()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    Omnibar* omnibar = f.screen().omnibar();
    QCOMPARE(focusedWidget(), omnibar->field());
    // One character lists nothing.
    QTest::keyClicks(omnibar->field(), u"c"_s);
    QVERIFY(!omnibar->isListOpen());
    QTest::keyClicks(omnibar->field(), u"rema"_s);
    QTRY_VERIFY(omnibar->isListOpen());
    const auto& results = omnibar->model().results();
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().product.id, u"p-crema"_s);

    // Arrows move, Enter picks, and the omnibar clears with the focus back in it.
    QVERIFY(searchFor(f, u"acetaminof"_s));
    QCOMPARE(omnibar->model().results().size(), 2);
    QTest::keyClick(omnibar->field(), Qt::Key_Down);
    QTest::keyClick(omnibar->field(), Qt::Key_Down);
    QCOMPARE(omnibar->selected(), 1);
    QTest::keyClick(omnibar->field(), Qt::Key_Escape);
    QVERIFY(omnibar->text().isEmpty());
    QVERIFY(!omnibar->isListOpen());

    addProduct(f, u"crema"_s, u"p-crema"_s);
    QCOMPARE(quantityOf(f, u"p-crema"_s), 1.0);
    QVERIFY(omnibar->text().isEmpty());
    QTRY_COMPARE(focusedWidget(), omnibar->field());
    QVERIFY(f.noticeTexts().contains(u"Crema Nivea 200 ml añadido al ticket."_s));
    QVERIFY(f.saleInProgress);

    // A product with a barcode picked by name waits for its units to be scanned.
    QVERIFY(searchFor(f, u"atamel"_s));
    QTest::keyClick(omnibar->field(), Qt::Key_Return);
    QTRY_COMPARE(quantityOf(f, u"p-atamel"_s), 0.0);
}

void PosScreenTest::multiplierAndCappedQuantity()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    Omnibar* omnibar = f.screen().omnibar();
    // "abc*" changes nothing and the asterisk is never typed.
    QTest::keyClicks(omnibar->field(), u"abc*"_s);
    QCOMPARE(omnibar->text(), u"abc"_s);
    QCOMPARE(f.screen().store().multiplier(), 1);
    QTest::keyClick(omnibar->field(), Qt::Key_Escape);
    QTest::keyClicks(omnibar->field(), u"3*"_s);
    QVERIFY(omnibar->text().isEmpty());
    QCOMPARE(f.screen().store().multiplier(), 3);
    QVERIFY(omnibar->findChild<QLabel*>(u"multiplierBadge"_s)->isVisible());

    // Three asked, two in stock: two go in and the cashier is told.
    QVERIFY(searchFor(f, u"jarabe"_s));
    QTest::keyClick(omnibar->field(), Qt::Key_Return);
    QTRY_COMPARE(quantityOf(f, u"p-jarabe"_s), 2.0);
    QCOMPARE(f.screen().store().multiplier(), 1);
    QVERIFY(f.noticeTexts().contains(u"Solicitó 3 × Jarabe Infantil, sólo había 2 disponibles. Carrito: 2."_s));
}

void PosScreenTest::scannerBurstAddsItsLine()
{
    PosScreenFixture f;
    f.temp.db().execute(u"UPDATE products SET current_price_usd = 1.00 WHERE id = 'p-dolex'"_s);
    f.keyClockMs = 1'000;
    QVERIFY(showSalesScreen(f));
    // A reader types the code in one burst and ends it with Enter: the product is confirmed and added.
    QTest::keyClicks(f.screen().omnibar()->field(), u"7590000000028"_s);
    QTest::keyClick(f.screen().omnibar()->field(), Qt::Key_Return);
    auto* dialog = visibleDialog<ScannedProductDialog>(f);
    QVERIFY(dialog);
    QVERIFY(f.screen().omnibar()->text().isEmpty());
    // Its Bs are the cart's own for one unit, the printer's arithmetic ($1,00 × 36,5 alone would say 36,50).
    const QString shownBs = dialog->findChild<QLabel*>(u"productPriceBs"_s)->text();
    QCOMPARE(shownBs, u"Bs. 36,51"_s);
    QCOMPARE(focusedWidget()->objectName(), u"addToCart"_s);
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    QTRY_COMPARE(quantityOf(f, u"p-dolex"_s), 1.0);
    QCOMPARE(formatBs(cartLineFigures(*findLine(f.screen().store().state(), u"p-dolex"_s), 36.5).unitBs), shownBs);
    // The next unit is added by the scan alone.
    f.screen().scan(u"7590000000028"_s);
    QCOMPARE(quantityOf(f, u"p-dolex"_s), 2.0);
    QCOMPARE(f.notices.find(u"scan-p-dolex"_s)->text, u"Dolex Forte · 2"_s);
    // No server was asked for any of it.
    QCOMPARE(f.backend.server.http().count("GET", u"/api/v1/*"_s), 0);
}

void PosScreenTest::quantitiesByKeyboard()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    addProduct(f, u"crema"_s, u"p-crema"_s);
    addProduct(f, u"jarabe"_s, u"p-jarabe"_s);
    auto& screen = f.screen();
    // Lines are newest first: jarabe, crema. "+" with an empty omnibar adds to the last line.
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Plus);
    QCOMPARE(quantityOf(f, u"p-crema"_s), 2.0);
    QVERIFY(screen.omnibar()->text().isEmpty());

    // Down enters the cart; Up from the first line goes back to the omnibar.
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QCOMPARE(screen.cursor(), 0);
    QCOMPARE(focusedWidget(), screen.cart()->view());
    QTest::keyClick(focusedWidget(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), Qt::Key_Down);
    QCOMPARE(screen.cursor(), 1);
    QTest::keyClick(focusedWidget(), Qt::Key_Minus);
    QCOMPARE(quantityOf(f, u"p-crema"_s), 1.0);

    // Enter opens the quantity; the typed digits are taken on Enter, not one keystroke at a time.
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    auto* editor = screen.cart()->view()->findChild<QLineEdit*>(u"quantityEditor"_s);
    QTRY_VERIFY(editor && editor->hasFocus());
    editor->selectAll();
    QTest::keyClicks(editor, u"3"_s);
    QCOMPARE(quantityOf(f, u"p-crema"_s), 1.0);
    QTest::keyClicks(editor, u"4"_s);
    QCOMPARE(quantityOf(f, u"p-crema"_s), 1.0);
    QTest::keyClick(editor, Qt::Key_Return);
    // 34 asked, 4 in stock: capped with the message.
    QTRY_COMPARE(quantityOf(f, u"p-crema"_s), 4.0);
    QVERIFY(f.noticeTexts().contains(u"Solicitado 34, ajustado a 4 (stock 4)."_s));

    QTest::keyClick(focusedWidget(), Qt::Key_Up);
    QTest::keyClick(focusedWidget(), Qt::Key_Up);
    QCOMPARE(screen.cursor(), -1);
    QCOMPARE(focusedWidget(), screen.omnibar()->field());
    QVERIFY(f.supervisor.asked().isEmpty());
}

// In a return the search box is closed: the keyboard lands on the sale's lines. The arrows pick a line, a
// digit or Enter types its units to give back (never more than were bought), + and − move them by one and
// 0 keeps the line. The refund methods beside them show their whole labels on the smallest screen.
void PosScreenTest::returnLinesByKeyboard()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f, 1280, 720));
    auto& screen = f.screen();
    const auto bought = [](const QString& id, const QString& name, double units) {
        PosLine line;
        line.productId = id;
        line.sku = id;
        line.name = name;
        line.shortName = name;
        line.unitPrice = 2;
        line.originalQuantity = units;
        return line;
    };
    LocalInvoice sale;
    sale.id = u"venta-1"_s;
    sale.customer = { u"V-12345678"_s, u"María González"_s };
    sale.lines = { bought(u"p-atamel"_s, u"Atamel 500 mg"_s, 3), bought(u"p-dolex"_s, u"Dolex Forte"_s, 1) };
    screen.store().dispatch(act::BeginReturn { sale });
    QTRY_COMPARE(focusedWidget(), screen.cart()->view());
    QCOMPARE(screen.cursor(), 0);

    // "5" on the first line opens its units with the 5 typed; Enter takes them, capped at the 3 bought.
    QTest::keyClick(focusedWidget(), Qt::Key_5);
    QLineEdit* editor = nullptr;
    QTRY_VERIFY((editor = qobject_cast<QLineEdit*>(focusedWidget())) && editor->objectName() == u"quantityEditor"_s);
    QCOMPARE(editor->text(), u"5"_s);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(quantityOf(f, u"p-atamel"_s), 3.0);
    QTRY_COMPARE(focusedWidget(), screen.cart()->view());

    // Down to the next line: − keeps it at 0 and in the return, + gives one back, a second + no more.
    QTest::keyClick(focusedWidget(), Qt::Key_Down);
    QCOMPARE(screen.cursor(), 1);
    QTest::keyClick(focusedWidget(), Qt::Key_Minus);
    QCOMPARE(screen.store().state().lines.size(), 2);
    QCOMPARE(quantityOf(f, u"p-dolex"_s), 0.0);
    QTest::keyClick(focusedWidget(), Qt::Key_Plus);
    QTRY_COMPARE(quantityOf(f, u"p-dolex"_s), 1.0);
    QTest::keyClick(focusedWidget(), Qt::Key_Plus);
    QCOMPARE(quantityOf(f, u"p-dolex"_s), 1.0);

    // Up and Enter: the first line's units, replaced by what is typed; 0 leaves it out of the return.
    QTest::keyClick(focusedWidget(), Qt::Key_Up);
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    QTRY_VERIFY((editor = qobject_cast<QLineEdit*>(focusedWidget())) && editor->objectName() == u"quantityEditor"_s);
    QTest::keyClicks(editor, u"0"_s);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(quantityOf(f, u"p-atamel"_s), 0.0);
    QCOMPARE(screen.store().state().lines.size(), 2);
    QVERIFY(f.supervisor.asked().isEmpty());

    // The refunds a sale paid in bolívares allows, labelled as the back office names them.
    PaymentPanelState panel = screen.payments()->state();
    const auto method = [](const QString& code, const QString& label) {
        PaymentMethodConfig config;
        config.code = code;
        config.label = label;
        config.kind = u"efectivo"_s;
        return config;
    };
    panel.input.methods = { method(u"EFECTIVO_BS"_s, u"Efectivo (Bs)"_s), method(u"PAGO_MOVIL"_s, u"Pago Móvil"_s),
        method(u"CREDITO_FAVOR"_s, u"Crédito a favor"_s) };
    panel.allowedRefundMethods = { u"EFECTIVO_BS"_s, u"PAGO_MOVIL"_s, u"CREDITO_FAVOR"_s };
    screen.payments()->setState(panel);
    for (int pass = 0; pass < 3; ++pass)
        QApplication::processEvents();
    for (const QString& code : panel.allowedRefundMethods) {
        auto* button = screen.payments()->findChild<QPushButton*>(u"method-"_s + code);
        QVERIFY2(button && button->isVisible(), qPrintable(code));
        QVERIFY2(button->width() >= button->sizeHint().width(),
            qPrintable(u"«%1» %2 px of %3"_s.arg(button->text()).arg(button->width()).arg(button->sizeHint().width())));
    }
}

// A line chosen in the cart lets go as soon as the search box has the focus again: a "-" typed in a
// document and the Enter of a search are the search box's, never the line's. Back from a dialog onto a
// header button, the focus returns to the search box.
void PosScreenTest::theSearchBoxKeepsItsKeys()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    addProduct(f, u"crema"_s, u"p-crema"_s);
    auto& screen = f.screen();
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QCOMPARE(screen.cursor(), 0);

    for (const bool byF4 : { true, false }) {
        if (byF4)
            QTest::keyClick(focusedWidget(), Qt::Key_F4);
        else
            screen.omnibar()->field()->setFocus(Qt::MouseFocusReason);
        QCOMPARE(focusedWidget(), screen.omnibar()->field());
        QCOMPARE(screen.cursor(), -1);
        QTest::keyClicks(focusedWidget(), u"v-1"_s);
        QTest::keyClick(focusedWidget(), Qt::Key_Return);
        QCOMPARE(quantityOf(f, u"p-crema"_s), 1.0);
        QVERIFY(!findChildDialogShown(screen));
        QVERIFY(f.supervisor.asked().isEmpty());
        QTest::keyClick(focusedWidget(), Qt::Key_Escape);
        QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
        QCOMPARE(screen.cursor(), 0);
    }

    // A button outside the sales screen, in the same window, as the header's are.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* header = new QPushButton(u"Caja"_s);
    layout->addWidget(header);
    screen.setParent(nullptr);
    layout->addWidget(&screen);
    screen.show();
    const auto giveBack = qScopeGuard([&screen] { screen.setParent(nullptr); });
    window.resize(1280, 800);
    window.show();
    QVERIFY(activateWindow(&window));
    // The header's button had the focus when it opened a dialog; the dialog closes and the window takes
    // the focus back to that button, as a window does.
    header->setFocus();
    QCOMPARE(focusedWidget(), header);
    QDialog dialog(&window);
    auto* field = new QLineEdit(&dialog);
    dialog.show();
    QVERIFY(activateWindow(&dialog));
    field->setFocus();
    QCOMPARE(focusedWidget(), field);
    // (The offscreen platform may hand the activation back to the closed dialog afterwards: what counts is
    // where the focus went when the window took it back.)
    QWidget* landed = nullptr;
    const auto watch = QObject::connect(qApp, &QApplication::focusChanged, [&landed, header](QWidget*, QWidget* now) {
        if (now && now != header && !landed)
            landed = now;
    });
    dialog.close();
    QVERIFY(activateWindow(&window));
    QTRY_COMPARE(landed, screen.omnibar()->field());
    QObject::disconnect(watch);
    // Moving about inside the window is the cashier's own doing: a button chosen with Tab keeps the focus.
    QVERIFY(activateWindow(&window));
    screen.omnibar()->focusField();
    header->setFocus();
    QTest::qWait(50);
    QCOMPARE(focusedWidget(), header);
}

void PosScreenTest::manualDiscountDialogByKeyboard()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    addProduct(f, u"crema"_s, u"p-crema"_s);
    f.temp.db().execute(u"INSERT INTO app_settings (key, value) VALUES ('pos_max_manual_discount_pct', '20')"_s);
    QTest::keyClick(f.screen().omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), Qt::Key_Percent, Qt::ShiftModifier);
    auto* dialog = visibleDialog<ManualDiscountDialog>(f);
    QVERIFY(dialog);
    QCOMPARE(dialog->maximum(), 20.0);
    QCOMPARE(focusedWidget()->objectName(), u"percentField"_s);
    // Above the maximum, then without a reason: refused with the dialog's messages.
    QTest::keyClicks(focusedWidget(), u"25"_s);
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    auto* error = dialog->findChild<QLabel*>(u"discountError"_s);
    QCOMPARE(error->text(), u"El máximo autorizable es 20%. Se cambia desde Configuración en el administrativo."_s);
    auto* percent = dialog->findChild<QLineEdit*>(u"percentField"_s);
    percent->selectAll();
    QTest::keyClicks(percent, u"7,5"_s);
    QTest::keyClick(percent, Qt::Key_Tab);
    QTest::keyClicks(focusedWidget(), u"abc"_s);
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    QCOMPARE(error->text(), u"Escriba el motivo del descuento (mínimo 4 caracteres)."_s);
    QTest::keyClicks(focusedWidget(), u"d vencimiento"_s);
    f.supervisor.authorizes(u"sup-1"_s);
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    QTRY_COMPARE(findLine(f.screen().store().state(), u"p-crema"_s)->manualDiscount, 0.075);
    QCOMPARE(f.supervisor.asked().first().reason, u"aplicar un descuento manual de 8%"_s);
}

void PosScreenTest::paymentByDigitKeys()
{
    PosScreenFixture f;
    // The branch's card terminal is where cards charge, not a method to choose: it takes no digit.
    QList<data::PaymentMethodRow> rows = PosScreenFixture::methods();
    data::PaymentMethodRow terminal;
    terminal.id = u"pm-PV-01"_s;
    terminal.code = u"PV-01"_s;
    terminal.label = u"Punto de venta"_s;
    terminal.currency = u"VES"_s;
    terminal.kind = u"punto_venta"_s;
    terminal.posDriver = u"sitef"_s;
    terminal.sortOrder = 0;
    rows.prepend(terminal);
    data::replaceLocalPaymentMethods(f.temp.db(), rows);
    QVERIFY(showSalesScreen(f));
    addProduct(f, u"crema"_s, u"p-crema"_s);
    auto& screen = f.screen();
    PaymentPanel* panel = screen.payments();
    // Without a customer there is nothing to choose.
    QVERIFY(panel->findChild<QFrame*>(u"missingCustomer"_s)->isVisible());
    attachCustomer(f);
    QVERIFY(!panel->findChild<QFrame*>(u"missingCustomer"_s)->isVisible());
    // Every method offered is numbered and labelled, one to three, as the digits choose them.
    for (const auto& [code, label] : { std::pair { u"EFECTIVO_USD"_s, u"1  Efectivo $"_s },
             std::pair { u"EFECTIVO_BS"_s, u"2  Efectivo Bs"_s }, std::pair { u"PAGO_MOVIL"_s, u"3  Pago Móvil"_s } }) {
        auto* button = panel->findChild<QPushButton*>(u"method-"_s + code);
        QVERIFY2(button && button->isVisible(), qPrintable(code));
        QCOMPARE(button->text(), label);
    }
    QVERIFY(!panel->findChild<QPushButton*>(u"method-PV-01"_s));

    // A digit typed into the search box is text, not a method.
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_2);
    QTest::qWait(150);
    QVERIFY(!panel->entryDialog());
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Escape);

    // Keys that come together are the reader's: the first one's choice is dropped by the second.
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QCOMPARE(focusedWidget(), screen.cart()->view());
    f.keyClockMs = f.typingClockMs + 1'000;
    QTest::keyClick(focusedWidget(), Qt::Key_1);
    QTest::keyClick(focusedWidget(), Qt::Key_2);
    QTest::qWait(150);
    QVERIFY(!panel->entryDialog());
    f.typingClockMs = *f.keyClockMs + 1'000;
    f.keyClockMs.reset();
    // A method that does not exist: nothing.
    QTest::keyClick(focusedWidget(), Qt::Key_4);
    QTest::qWait(150);
    QVERIFY(!panel->entryDialog());

    // "2": Bs cash for part of it, in bolívares.
    QTest::keyClick(focusedWidget(), Qt::Key_2);
    QTRY_VERIFY(panel->entryDialog() && panel->entryDialog()->isVisible());
    QVERIFY(activateWindow(panel->entryDialog()));
    auto* amount = panel->entryDialog()->findChild<QLineEdit*>(u"amountField"_s);
    QCOMPARE(focusedWidget(), amount);
    amount->selectAll();
    QTest::keyClicks(amount, u"100,00"_s);
    QTest::keyClick(amount, Qt::Key_Return);
    QTRY_VERIFY(!panel->entryDialog() || !panel->entryDialog()->isVisible());
    QCOMPARE(screen.store().state().payments.size(), 1);
    QCOMPARE(screen.store().state().payments.first().enteredBs, 100.0);

    // "1": dollars for the rest, the amount offered being what is missing.
    QVERIFY(activateWindow(&screen));
    screen.omnibar()->focusField();
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    const double missing = screen.store().totals().remainingUSD;
    QTest::keyClick(focusedWidget(), Qt::Key_1);
    QTRY_VERIFY(panel->entryDialog() && panel->entryDialog()->isVisible());
    QVERIFY(activateWindow(panel->entryDialog()));
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    QTRY_COMPARE(screen.store().state().payments.size(), 2);
    QVERIFY(screen.store().isPayable());
    QCOMPARE(screen.store().state().payments.last().amountUSD, missing);
    QVERIFY(panel->findChild<QPushButton*>(u"checkoutButton"_s)->isEnabled());

    // Covered: another method is not offered.
    QTRY_VERIFY(!panel->entryDialog() || !panel->entryDialog()->isVisible());
    QVERIFY(activateWindow(&screen));
    screen.omnibar()->focusField();
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), Qt::Key_3);
    QTRY_VERIFY(f.noticeTexts().contains(u"La venta ya está cubierta: presione F2 — COBRAR para terminarla."_s));
}

// Past the ninth method, the tenth («Crédito a favor» here) takes the 0 key, the last of the keyboard's row;
// the ones after it take none.
void PosScreenTest::theTenthMethodTakesTheZeroKey()
{
    PosScreenFixture f;
    QList<data::PaymentMethodRow> rows = PosScreenFixture::methods();
    for (const auto& code : { u"ZELLE"_s, u"TRANSFERENCIA"_s, u"BIOPAGO"_s, u"EFECTIVO_EUR"_s, u"CASHEA"_s, u"OTRO"_s,
             u"CREDITO_FAVOR"_s, u"CHEQUE"_s }) {
        data::PaymentMethodRow row;
        row.id = u"pm-"_s + code;
        row.code = code;
        row.label = code == u"CREDITO_FAVOR"_s ? u"Crédito a favor"_s : code;
        row.kind = u"otro"_s;
        row.sortOrder = rows.size() + 1;
        rows.append(row);
    }
    data::replaceLocalPaymentMethods(f.temp.db(), rows);
    QVERIFY(showSalesScreen(f));
    addProduct(f, u"crema"_s, u"p-crema"_s);
    attachCustomer(f);
    auto& screen = f.screen();
    PaymentPanel* panel = screen.payments();
    QCOMPARE(panel->findChild<QPushButton*>(u"method-OTRO"_s)->text(), u"9  OTRO"_s);
    QCOMPARE(panel->findChild<QPushButton*>(u"method-CREDITO_FAVOR"_s)->text(), u"0  Crédito a favor"_s);
    QCOMPARE(panel->findChild<QPushButton*>(u"method-CHEQUE"_s)->text(), u"CHEQUE"_s);

    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QCOMPARE(focusedWidget(), screen.cart()->view());
    QTest::keyClick(focusedWidget(), Qt::Key_0);
    QTRY_VERIFY(panel->entryDialog() && panel->entryDialog()->isVisible());
    QCOMPARE(panel->activeMethod(), u"CREDITO_FAVOR"_s);
}

// After a Bs payment, the dollar entry says what is due with its own IGTF: the dollars that cover those
// Bs ($4,13 would make only Bs 150,75), at two decimals and the es-VE way.
void PosScreenTest::foreignEntryShowsTheDollarsThatCoverItsIgtf()
{
    PosScreenFixture f;
    f.percibeIgtf = true;
    QVERIFY(showSalesScreen(f));
    addProduct(f, u"crema"_s, u"p-crema"_s);
    attachCustomer(f);
    auto& screen = f.screen();
    PaymentPanel* panel = screen.payments();
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), Qt::Key_2);
    QTRY_VERIFY(panel->entryDialog() && panel->entryDialog()->isVisible());
    QVERIFY(activateWindow(panel->entryDialog()));
    auto* amount = panel->entryDialog()->findChild<QLineEdit*>(u"amountField"_s);
    amount->selectAll();
    QTest::keyClicks(amount, u"100,00"_s);
    QTest::keyClick(amount, Qt::Key_Return);
    QTRY_COMPARE(screen.store().state().payments.size(), 1);
    QTRY_VERIFY(!panel->entryDialog() || !panel->entryDialog()->isVisible());

    QVERIFY(activateWindow(&screen));
    screen.omnibar()->focusField();
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), Qt::Key_1);
    QTRY_VERIFY(panel->entryDialog() && panel->entryDialog()->isVisible());
    QVERIFY(activateWindow(panel->entryDialog()));
    QCOMPARE(panel->entryDialog()->findChild<QLabel*>(u"entrySubtitle"_s)->text(),
        u"Falta cobrar: Bs. 150,90 · $4,14, con el IGTF de este pago"_s);
    // The amount offered is the one the heading names, so Enter covers the sale.
    QCOMPARE(panel->entryDialog()->findChild<QLineEdit*>(u"amountField"_s)->text(), u"4,14"_s);
}

// The payment forms of the screen, as the till sets them up: euros at the day's EUR rate, Pago Móvil
// showing the account it is paid to.
void PosScreenTest::entryFormsHaveTheEuroRateAndTheReceivingAccount()
{
    PosScreenFixture f;
    db::Database& db = f.temp.db();
    db.execute(u"INSERT INTO exchange_rates (id, currency_from, currency_to, source, rate, effective_date) "
               "VALUES ('r2', 'EUR', 'VES', 'BCV', 40.15, '2026-01-15')"_s);
    QList<data::PaymentMethodRow> rows = PosScreenFixture::methods();
    rows[2].bankAccountId = u"acc-1"_s;
    data::PaymentMethodRow euros;
    euros.id = u"pm-EFECTIVO_EUR"_s;
    euros.code = u"EFECTIVO_EUR"_s;
    euros.label = u"Efectivo €"_s;
    euros.currency = u"EUR"_s;
    euros.kind = u"efectivo"_s;
    euros.sortOrder = 4;
    rows << euros;
    data::replaceLocalPaymentMethods(db, rows);
    data::BankAccountRow account;
    account.id = u"acc-1"_s;
    account.bank = u"Banco Andino"_s;
    account.accountNumber = u"09010123456789012345"_s;
    account.holderName = u"Farmacia Santa Elena, C.A."_s;
    data::replaceLocalBankAccounts(db, { account });
    PaymentEntrySetup setup;
    setup.bankAccounts = [&db] { return data::findActiveLocalBankAccounts(db); };
    f.payments = paymentEntryWidgets(f.theme, setup);
    QVERIFY(showSalesScreen(f));
    addProduct(f, u"crema"_s, u"p-crema"_s);
    attachCustomer(f);
    auto& screen = f.screen();
    PaymentPanel* panel = screen.payments();

    // "4": euros, bill by bill, worth their euros at the EUR rate: €5 × 40,15 / 36,5 = $5,50.
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), Qt::Key_4);
    QTRY_VERIFY(panel->entryDialog() && panel->entryDialog()->isVisible());
    QVERIFY(activateWindow(panel->entryDialog()));
    QDialog* entry = panel->entryDialog();
    auto* warning = entry->findChild<QLabel*>(u"eurWarning"_s);
    QVERIFY2(!warning || warning->text().isEmpty(), qPrintable(warning->text()));
    auto* five = entry->findChild<QPushButton*>(u"bill_5"_s);
    QVERIFY(five && five->isEnabled());
    QTest::mouseClick(five, Qt::LeftButton);
    QTest::mouseClick(entry->findChild<QPushButton*>(u"cashButton"_s), Qt::LeftButton);
    QTRY_COMPARE(screen.store().state().payments.size(), 1);
    QCOMPARE(screen.store().state().payments.first().method, u"EFECTIVO_EUR"_s);
    QCOMPARE(screen.store().state().payments.first().amountUSD, 5.5);

    // "3": Pago Móvil, with the account the customer pays to, not the warning that there is none.
    QTRY_VERIFY(!panel->entryDialog() || !panel->entryDialog()->isVisible());
    QVERIFY(activateWindow(&screen));
    screen.omnibar()->focusField();
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), Qt::Key_3);
    QTRY_VERIFY(panel->entryDialog() && panel->entryDialog()->isVisible());
    entry = panel->entryDialog();
    QStringList texts;
    for (const QLabel* label : entry->findChildren<QLabel*>())
        texts << label->text();
    QVERIFY2(texts.join(u'\n').contains(account.accountNumber), qPrintable(texts.join(u" | "_s)));
    for (const QWidget* widget : entry->findChildren<QWidget*>())
        QVERIFY(!widget->property("accountWarning").toBool());
}

void PosScreenTest::everyGuardedKeyAsksThePin()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    auto& screen = f.screen();
    addProduct(f, u"crema"_s, u"p-crema"_s);
    QVERIFY(searchFor(f, u"atamel"_s));
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Return);
    QTRY_COMPARE(quantityOf(f, u"p-atamel"_s), 0.0);
    f.screen().scan(u"7590000000011"_s);
    QTRY_COMPARE(quantityOf(f, u"p-atamel"_s), 1.0);
    const auto before = screen.store().state().lines;
    const QString remove = u"eliminar un ítem del carrito"_s;

    // Delete on the cursor line, "−" on a line of one unit, a quantity typed as 0: each asks, cancelled.
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), Qt::Key_Delete);
    QTRY_COMPARE(f.supervisor.asked().size(), 1);
    QTRY_COMPARE(focusedWidget(), screen.omnibar()->field());
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), Qt::Key_Minus);
    QTRY_COMPARE(f.supervisor.asked().size(), 2);
    QTRY_COMPARE(focusedWidget(), screen.omnibar()->field());
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    auto* editor = screen.cart()->view()->findChild<QLineEdit*>(u"quantityEditor"_s);
    QTRY_VERIFY(editor && editor->hasFocus());
    editor->selectAll();
    QTest::keyClicks(editor, u"0"_s);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(f.supervisor.asked().size(), 3);
    QTRY_COMPARE(focusedWidget(), screen.omnibar()->field());
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(f.supervisor.asked().at(i).reason, remove);
        QCOMPARE(f.supervisor.asked().at(i).permission, u"pos.line.remove"_s);
    }
    QCOMPARE(screen.store().state().lines, before);

    // Enter on a line that must be scanned forces its quantity: the dialog, then the PIN.
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QCOMPARE(screen.store().state().lines.at(0).productId, u"p-atamel"_s);
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    auto* force = visibleDialog<ForceQuantityDialog>(f);
    QVERIFY(force);
    auto* quantity = force->findChild<QLineEdit*>(u"quantityField"_s);
    quantity->selectAll();
    QTest::keyClicks(quantity, u"3"_s);
    QTest::keyClick(quantity, Qt::Key_Return);
    QTest::keyClicks(focusedWidget(), u"Codigo ilegible"_s);
    QTest::keyClick(focusedWidget(), Qt::Key_Return);
    QTRY_COMPARE(f.supervisor.asked().size(), 4);
    QCOMPARE(f.supervisor.asked().last().reason, u"forzar la cantidad de Atamel 500 mg sin escanear"_s);
    QCOMPARE(f.supervisor.asked().last().permission, u"pos.discount.override"_s);
    QVERIFY(activateWindow(&screen));

    // Clearing the sale.
    auto* clear = screen.payments()->findChild<QPushButton*>(u"clearButton"_s);
    QVERIFY(clear->isEnabled());
    clear->setFocus();
    QTest::keyClick(clear, Qt::Key_Space);
    QTRY_COMPARE(f.supervisor.asked().size(), 5);
    QCOMPARE(f.supervisor.asked().last().reason, u"limpiar la venta en curso (carrito, cliente y pagos)"_s);
    QCOMPARE(screen.store().state().lines, before);

    // Authorised, the line goes and the cursor stays on a line.
    f.supervisor.authorizes(u"sup-1"_s);
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(focusedWidget(), Qt::Key_Delete);
    QTRY_COMPARE(screen.store().state().lines.size(), 1);
    QCOMPARE(screen.cursor(), 0);
    QVERIFY(f.noticeTexts().contains(u"Ítem eliminado (autorizado por supervisor)."_s));

    // A sale holding a card charge is never cleared by dropping it.
    screen.store().addPayment(u"TDD"_s, 1, u"Débito"_s, PaymentExtra { u"debito"_s, {}, {}, u"charge-1"_s });
    f.supervisor.authorizes(u"sup-1"_s);
    clear->setFocus();
    QTest::keyClick(clear, Qt::Key_Space);
    QTRY_VERIFY(f.noticeTexts().contains(u"Esta venta tiene cobros con tarjeta o pagos validados: quítelos de la lista "
                                         "de pagos (se anulan) antes de limpiar la venta."_s));
    QCOMPARE(f.supervisor.asked().size(), 6);
    QCOMPARE(screen.store().state().payments.size(), 1);

    // An empty sale is cleared without asking.
    PosScreenFixture empty;
    QVERIFY(showSalesScreen(empty));
    empty.screen().payments()->findChild<QPushButton*>(u"clearButton"_s)->click();
    QTest::qWait(50);
    QVERIFY(empty.supervisor.asked().isEmpty());
}

void PosScreenTest::laterKeysSaySo()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    const auto noticeOf = [&f](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        f.notices.dismissAll();
        QTest::keyClick(focusedWidget(), key, modifiers);
        const auto notice = f.notices.find(u"no-disponible"_s);
        return notice ? notice->text : QString();
    };
    // F2 is the checkout: an empty cart has nothing to charge.
    QCOMPARE(noticeOf(Qt::Key_F2), QString());
    QVERIFY(f.noticeTexts().contains(u"Complete el pago para facturar."_s));
    // F8 parks: an empty cart has nothing to park.
    QCOMPARE(noticeOf(Qt::Key_F8), QString());
    QVERIFY(f.noticeTexts().contains(u"El carrito está vacío."_s));
    // F4 brings the focus back to the search box from anywhere.
    f.screen().payments()->findChild<QPushButton*>(u"clearButton"_s)->setFocus();
    QTest::keyClick(focusedWidget(), Qt::Key_F4);
    QCOMPARE(focusedWidget(), f.screen().omnibar()->field());
}

// The till restarts over a saved cart someone edited by hand: the line with a discount beyond 100 % and
// the payment of a method the till does not know are dropped, and the cashier is told.
void PosScreenTest::damagedSavedCartIsCheckedAtStart()
{
    PosScreenFixture f({ .seedProducts = true });
    QVERIFY(showSalesScreen(f));
    addProduct(f, u"crema"_s, u"p-crema"_s);
    addProduct(f, u"jarabe"_s, u"p-jarabe"_s);
    f.closeScreen();

    auto record = QJsonDocument::fromJson(f.storage.getItem(pos::kPosStateKey)->toUtf8()).object();
    auto state = record.value(u"state"_s).toObject();
    auto lines = state.value(u"lines"_s).toArray();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto line = lines.at(i).toObject();
        if (line.value(u"productId"_s).toString() == u"p-jarabe"_s)
            line.insert(u"discount"_s, 1.5);
        lines[i] = line;
    }
    state.insert(u"lines"_s, lines);
    state.insert(u"payments"_s,
        QJsonArray { QJsonObject { { u"id"_s, 7 }, { u"method"_s, u"CRIPTO"_s }, { u"amountUSD"_s, 50 } } });
    record.insert(u"state"_s, state);
    f.storage.setItem(pos::kPosStateKey, QString::fromUtf8(QJsonDocument(record).toJson()));

    QVERIFY(showSalesScreen(f));
    QTRY_VERIFY(f.noticeTexts().join(u"\n"_s).contains(u"La venta que quedó guardada traía datos que no son válidos y "
                                                       "se quitaron: 1 línea y 1 pago"_s));
    const PosState& restored = f.screen().store().state();
    QCOMPARE(restored.lines.size(), 1);
    QCOMPARE(restored.lines.first().productId, u"p-crema"_s);
    QVERIFY(restored.payments.isEmpty());
    QCOMPARE(f.screen().findChild<CartTable*>()->model().rowCount(), 1);
    QVERIFY(!f.screen().store().isPayable());
}

void PosScreenTest::screenshots()
{
    for (const int width : { 1280, 1440 }) {
        PosScreenFixture empty;
        QVERIFY(!saveScreenshot(empty.screen(), u"pos-screen-empty"_s, width, width == 1280 ? 800 : 900).isEmpty());

        PosScreenFixture f;
        const auto add = [&f](const QString& id, const QString& name, double price, const QString& tax) {
            ProductSeed seed;
            seed.id = id;
            seed.description = name;
            seed.internalCode = u"SKU-"_s + id.mid(2).toUpper();
            seed.priceUsd = price;
            insertProduct(f.temp.db(), seed);
            insertLot(f.temp.db(), { u"lot-"_s + id, id, kScreenBranch, 20, u"2027-06-30"_s });
            f.temp.db().execute(u"UPDATE products SET tax_type = ? WHERE id = ?"_s, { tax, id });
        };
        add(u"p-ibu"_s, u"Ibuprofeno 400 mg x 10 tabletas"_s, 3.85, u"exempt"_s);
        add(u"p-vitc"_s, u"Vitamina C 1 g efervescente x 10"_s, 5.40, u"general"_s);
        add(u"p-gasa"_s, u"Gasas estériles 10 x 10 cm"_s, 1.25, u"general"_s);
        add(u"p-alcohol"_s, u"Alcohol antiséptico 70% 250 ml"_s, 2.10, u"general"_s);
        add(u"p-suero"_s, u"Suero oral sabor naranja 500 ml"_s, 1.95, u"exempt"_s);
        add(u"p-loratadina"_s, u"Loratadina 10 mg x 20"_s, 4.30, u"exempt"_s);
        auto& screen = f.screen();
        f.localCustomer(u"0b7c2a52-6f4e-4d1a-9a8e-2f1e6b0c9d11"_s, u"V"_s, u"12345678"_s, u"María González"_s);
        PosCustomer who;
        who.id = u"0b7c2a52-6f4e-4d1a-9a8e-2f1e6b0c9d11"_s;
        who.doc = u"V-12345678"_s;
        who.name = u"María González"_s;
        who.type = u"Frecuente"_s;
        screen.store().attachCustomer(who);
        const QList<QPair<QString, double>> picks
            = { { u"p-crema"_s, 1 }, { u"p-jarabe"_s, 2 }, { u"p-ibu"_s, 2 }, { u"p-vitc"_s, 1 }, { u"p-gasa"_s, 4 },
                  { u"p-alcohol"_s, 1 }, { u"p-suero"_s, 3 }, { u"p-loratadina"_s, 1 } };
        for (const auto& [id, units] : picks) {
            const auto rows = data::findLocalProductsByIds(f.temp.db(), f.clock, { id }, kScreenBranch);
            PickOptions options;
            options.quantity = units;
            await(screen.entry().pickProduct(id, toCatalogItem(rows.first(), f.tax), options));
        }
        QCOMPARE(screen.store().state().lines.size(), 8);
        screen.store().addPayment(u"EFECTIVO_USD"_s, 20, u"$20,00"_s);
        PaymentExtra bs;
        bs.enteredBs = 500;
        screen.store().addPayment(u"PAGO_MOVIL"_s, 500 / 36.5, u"Bs. 500,00 · Ref. 004512"_s, bs);
        f.notices.dismissAll();
        QVERIFY(!saveScreenshot(screen, u"pos-screen-sale"_s, width, width == 1280 ? 800 : 900).isEmpty());
    }
}

QTEST_MAIN(PosScreenTest)
#include "test_pos_screen.moc"
