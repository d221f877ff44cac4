#include "checkout_fixture.h"
#include "screenshots.h"

#include "cash/cash_bill_entries.h"
#include "cash/cash_session_service.h"
#include "data/banknotes_repository.h"
#include "data/quotes_repository.h"
#include "documents/quotes.h"
#include "pos/gui/catalogue_panel.h"
#include "pos/gui/change_panel.h"
#include "pos/gui/document_choice_dialog.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/payment_entry_forms.h"
#include "pos/gui/payment_panel.h"
#include "pos/gui/sale_result_dialog.h"
#include "pos/quote_in_cart.h"
#include "sim/backend/sale_void_desk.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

QWidget* focused()
{
    return QApplication::focusWidget();
}

bool activate(QWidget* window)
{
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

void showScreen(CheckoutRig& rig)
{
    auto& screen = rig.screen();
    screen.resize(1280, 800);
    screen.show();
    QVERIFY(activate(&screen));
}

template <typename T> T* openDialog(CheckoutRig& rig, int timeoutMs = 30'000)
{
    T* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (T* dialog : rig.screen().findChildren<T*>()) {
                if (dialog->isVisible())
                    found = dialog;
            }
            return found != nullptr;
        },
        timeoutMs);
    if (!shown || !activate(found))
        return nullptr;
    return found;
}

void search(CheckoutRig& rig, const QString& text)
{
    Omnibar* omnibar = rig.screen().omnibar();
    omnibar->focusField();
    if (!omnibar->text().isEmpty())
        QTest::keyClick(omnibar->field(), Qt::Key_Escape);
    QTest::keyClicks(omnibar->field(), text);
    QTRY_VERIFY(omnibar->isListOpen());
}

void addProduct(CheckoutRig& rig, const QString& text, const QString& id)
{
    search(rig, text);
    QTest::keyClick(rig.screen().omnibar()->field(), Qt::Key_Return);
    QTRY_VERIFY(findLine(rig.screen().store().state(), id));
}

void attachCustomer(CheckoutRig& rig)
{
    search(rig, u"v-12.345.678"_s);
    QTRY_COMPARE(rig.screen().omnibar()->model().results().first().kind, OmnibarResult::Kind::Customer);
    QTest::keyClick(rig.screen().omnibar()->field(), Qt::Key_Return);
    QTRY_VERIFY(rig.screen().store().state().customer.has_value());
}

QDialog* openEntry(CheckoutRig& rig, Qt::Key key)
{
    auto& screen = rig.screen();
    activate(&screen);
    screen.omnibar()->focusField();
    QTest::keyClick(screen.omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(focused(), key);
    PaymentPanel* panel = screen.payments();
    if (!QTest::qWaitFor([panel] { return panel->entryDialog() && panel->entryDialog()->isVisible(); }))
        return nullptr;
    activate(panel->entryDialog());
    return panel->entryDialog();
}

// Dollar bills as the bills form hands them to the column.
void payUsdBills(CheckoutRig& rig, const QList<payments::PaymentBill>& bills)
{
    QDialog* entry = openEntry(rig, Qt::Key_1);
    QVERIFY(entry);
    auto* form = entry->findChild<PaymentForm*>();
    QVERIFY(form);
    PaymentSubmission cash;
    cash.method = u"EFECTIVO_USD"_s;
    for (const auto& bill : bills)
        cash.amountUsd += bill.denomination;
    cash.details = u"Billetes"_s;
    cash.extra.bills = bills;
    const qsizetype before = rig.screen().store().state().payments.size();
    emit form->submitted(cash);
    QTRY_COMPARE(rig.screen().store().state().payments.size(), before + 1);
}

void payRestInBs(CheckoutRig& rig)
{
    QDialog* entry = openEntry(rig, Qt::Key_2);
    QVERIFY(entry);
    QTest::keyClick(focused(), Qt::Key_Return);
    QTRY_VERIFY(rig.screen().store().isPayable());
}

void pressF2(CheckoutRig& rig)
{
    activate(&rig.screen());
    rig.screen().omnibar()->focusField();
    QTest::keyClick(focused(), Qt::Key_F2);
}

// "Facturar después": this station has no fiscal printer to offer.
void deferDocument(CheckoutRig& rig)
{
    auto* dialog = openDialog<DocumentChoiceDialog>(rig);
    QVERIFY(dialog);
    auto* later = dialog->findChild<QPushButton*>(u"deferButton"_s);
    QVERIFY(later);
    later->setFocus();
    QTest::keyClick(later, Qt::Key_Space);
}

bool alertShown(ChangePanel* panel, const QString& name)
{
    auto* label = panel->findChild<QLabel*>(name);
    return label && label->parentWidget()->isVisible();
}

// The shift was opened with $40 and Bs 2.000; the drawer holds a $5 and two $1 bills noted by serial.
void drawerWithBills(CheckoutRig& rig)
{
    data::LocalCashSession session;
    session.id = rig.sessionId;
    session.terminalId = u"T1"_s;
    session.branchId = kScreenBranch;
    session.status = u"open"_s;
    session.openedAt = rig.clock.now().toUTC().toString(Qt::ISODateWithMs);
    session.syncStatus = u"synced"_s;
    session.openingAmountUsd = 40;
    session.openingAmountBs = 2000;
    data::upsertLocalCashSession(rig.temp.db(), rig.clock, session);
    cash::SaleBills earlier;
    earlier.bills = { { 5, u"V5-A"_s }, { 1, u"U1-A"_s }, { 1, u"U1-B"_s } };
    earlier.cashSessionId = rig.sessionId;
    earlier.clientUuid = u"venta-anterior"_s;
    data::recordCashBills(rig.temp.db(), cash::billsFromSale(earlier));
}

} // namespace

class SaleScreenRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTillLook(); }
    void changeGoesOutOfTheDrawer();
    void f2WaitsForTheChangePlan();
    void voidOfASaleOnTheServer();
};

// The change panel knows what the drawer holds: the shift's cash plus this sale's, so a dollar bill given
// back is no shortage. The cashier identifies which bill by its serial; that very bill leaves the drawer
// under the sale. The next sale's change starts clean.
void SaleScreenRoadTest::changeGoesOutOfTheDrawer()
{
    CheckoutRig rig(CheckoutRigOptions { false });
    drawerWithBills(rig);
    showScreen(rig);
    auto& screen = rig.screen();
    addProduct(rig, u"crema"_s, u"p-crema"_s);
    attachCustomer(rig);
    payUsdBills(rig, { { 10, u"X10-1"_s } });

    ChangePanel* change = screen.payments()->changePanel();
    QTRY_VERIFY(change->isVisible());
    QTRY_COMPARE(change->composer().availableUsd, 50.0);
    QCOMPARE(change->composer().availableBs, 2000.0);
    QCOMPARE(change->composer().usdStock.value(1), 2);
    QTest::mouseClick(change->findChild<QPushButton*>(u"changeBill1"_s), Qt::LeftButton);
    QTRY_COMPARE(screen.store().state().changeChoice.usdBills, (QMap<int, int> { { 1, 1 } }));
    QVERIFY(!alertShown(change, u"changeWarningUsd"_s));
    QVERIFY(!alertShown(change, u"changeWarningBs"_s));
    QVERIFY(screen.payments()->findChild<QPushButton*>(u"checkoutButton"_s)->isEnabled());

    auto* identify = change->findChild<QPushButton*>(u"billPickerButton"_s);
    QTRY_VERIFY(identify && identify->isVisible());
    QCOMPARE(identify->text(), u"Identificar"_s);
    QTest::mouseClick(identify, Qt::LeftButton);
    QDialog* chooser = nullptr;
    QTRY_VERIFY((chooser = screen.window()->findChild<QDialog*>(u"billChooserDialog"_s)) && chooser->isVisible());
    QVERIFY(activate(chooser));
    auto* list = chooser->findChild<QListView*>(u"billList"_s);
    QCOMPARE(list->model()->index(2, 0).data().toString(), u"U1-B"_s);
    list->setFocus();
    list->setCurrentIndex(list->model()->index(2, 0));
    QTest::keyClick(list, Qt::Key_Space);
    QTest::mouseClick(chooser->findChild<QPushButton*>(u"doneButton"_s), Qt::LeftButton);
    QTRY_VERIFY(!chooser->isVisible());
    QCOMPARE(screen.store().state().changeChoice.pickedBillIds.size(), 1);
    QTRY_COMPARE(identify->text(), u"Cambiar"_s);
    if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS")) {
        QTRY_VERIFY(!screen.catalogue()->model().items().isEmpty());
        for (const int width : { 1280, 1440 }) {
            screen.resize(width, width == 1280 ? 800 : 900);
            QApplication::processEvents();
            screen.payments()->findChild<QScrollArea*>()->ensureWidgetVisible(change, 0, 0);
            saveScreenshot(screen, u"pos-change-from-drawer"_s, width, width == 1280 ? 800 : 900);
        }
    }

    pressF2(rig);
    deferDocument(rig);
    auto* result = openDialog<SaleResultDialog>(rig, 60'000);
    QVERIFY(result);
    const QString sale = rig.books().sales.first().idempotencyKey;
    const db::Rows out = rig.temp.db().select(
        u"SELECT serial, chosen_by, reason, from_bill_id FROM cash_bills WHERE direction = 'out' AND client_uuid = ?"_s,
        { sale });
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.first().value(u"serial"_s).toString(), u"U1-B"_s);
    QCOMPARE(out.first().value(u"chosen_by"_s).toString(), u"cajero"_s);
    QCOMPARE(out.first().value(u"reason"_s).toString(), u"change"_s);
    QVERIFY(!out.first().value(u"from_bill_id"_s).toString().isEmpty());
    QVERIFY(screen.store().state().changeChoice.isEmpty());
    // While its result is on screen the sale still counts as in progress.
    QVERIFY(rig.saleInProgress);
    QTest::keyClick(result, Qt::Key_Return);
    QTRY_VERIFY(!rig.saleInProgress);
    QVERIFY(activate(&screen));

    // The next sale with change starts with no bills, no rest method and no reference of the last one.
    addProduct(rig, u"crema"_s, u"p-crema"_s);
    attachCustomer(rig);
    payUsdBills(rig, { { 10, u"X10-2"_s } });
    QTRY_VERIFY(change->isVisible());
    QVERIFY(change->composer().usdBills.isEmpty());
    QVERIFY(change->composer().elegidos.isEmpty());
    QCOMPARE(change->composer().plan.restMethod, kRestEfectivoBs);
    QCOMPARE(change->composer().plan.usdGiven, 0);
}

// F2 asks what the charge button asks: a rest by mobile payment without its reference is refused with the
// panel's words, and nothing is sent; with the reference it goes.
void SaleScreenRoadTest::f2WaitsForTheChangePlan()
{
    CheckoutRig rig(CheckoutRigOptions { false });
    drawerWithBills(rig);
    showScreen(rig);
    auto& screen = rig.screen();
    addProduct(rig, u"crema"_s, u"p-crema"_s);
    attachCustomer(rig);
    payUsdBills(rig, { { 10, u"X10-1"_s } });
    ChangePanel* change = screen.payments()->changePanel();
    QTRY_VERIFY(change->isVisible());
    auto* mobile = change->findChild<QRadioButton*>(u"changeRest_PAGO_MOVIL"_s);
    QVERIFY(mobile && mobile->isVisible());
    QTest::mouseClick(mobile, Qt::LeftButton);
    QTRY_COMPARE(screen.store().state().changeChoice.restMethod, kRestPagoMovil);
    auto* button = screen.payments()->findChild<QPushButton*>(u"checkoutButton"_s);
    QVERIFY(!button->isEnabled());

    pressF2(rig);
    QTRY_VERIFY(rig.noticeTexts().contains(u"Cargue la referencia de la pago móvil."_s));
    QTest::qWait(100);
    QVERIFY(screen.findChildren<DocumentChoiceDialog*>().isEmpty());
    QVERIFY(!screen.checkout().processing());
    QCOMPARE(rig.salePosts(), 0);

    auto* reference = change->findChild<QLineEdit*>(u"changeRestReference"_s);
    QVERIFY(reference->isVisible());
    QTest::keyClicks(reference, u"004512"_s);
    QTRY_COMPARE(screen.store().state().changeChoice.restReference, u"004512"_s);
    QVERIFY(button->isEnabled());
    pressF2(rig);
    deferDocument(rig);
    QVERIFY(openDialog<SaleResultDialog>(rig, 60'000));
    QCOMPARE(rig.serverSales(), 1);
    QCOMPARE(rig.books().sales.first().body.value(u"changeRestReference"_s).toString(), u"004512"_s);
}

// A sale on the server voided from its result: the server voids it, and the till puts back what the sale
// moved: its dollar bills leave the drawer again, the quote it used is free, the drawer's account is
// asked again, and the till's copy says voided.
void SaleScreenRoadTest::voidOfASaleOnTheServer()
{
    CheckoutRig rig(CheckoutRigOptions { false });
    cash::CashSessionService drawer(cash::CashContext { rig.temp.db(), rig.backend.client, rig.clock, rig.cache });
    rig.cash = &drawer;
    rig.supervisor.authorizes(u"sup-1"_s, { u"pos.void"_s });
    showScreen(rig);
    auto& screen = rig.screen();
    attachCustomer(rig);
    documents::Quote quote;
    quote.id = u"q-void"_s;
    quote.quoteNumber = u"COT-2026-000077"_s;
    quote.branchId = kScreenBranch;
    quote.issueDate = u"2026-01-14"_s;
    quote.validUntil = u"2026-01-30"_s;
    quote.exchangeRateUsdBs = 36.5;
    documents::QuoteItem item;
    item.id = u"qi-1"_s;
    item.productId = u"p-atamel"_s;
    item.description = u"Atamel 500 mg"_s;
    item.quantity = 1;
    item.unitPriceUsd = 2.5;
    item.subtotalUsd = 2.5;
    quote.items = { item };
    const documents::LoadedQuote loaded { quote, std::nullopt };
    await(screen.quote()->loadQuoteIntoSale(loaded));
    screen.scan(u"7590000000011"_s);
    QTRY_VERIFY(screen.quote()->quoteReferenceForSale().has_value());
    payUsdBills(rig, { { 1, u"Q1-A"_s }, { 1, u"Q1-B"_s } });
    payRestInBs(rig);

    pressF2(rig);
    deferDocument(rig);
    auto* result = openDialog<SaleResultDialog>(rig, 60'000);
    QVERIFY(result);
    QCOMPARE(rig.serverSales(), 1);
    const QString sale = rig.books().sales.first().idempotencyKey;
    QVERIFY(data::buscarUsoLocalDeCotizacion(rig.temp.db(), { quote.id }, {}));
    const QString title = result->findChild<QLabel*>(u"saleTitle"_s)->text();
    const int refreshesBefore = rig.backend.server.http().count("GET", u"/api/v1/cash-sessions/"_s + rig.sessionId);

    QTest::mouseClick(result->findChild<QPushButton*>(u"voidButton"_s), Qt::LeftButton);
    auto* reason = result->findChild<QLineEdit*>(u"reasonField"_s);
    QTRY_VERIFY(reason->isVisible());
    QTest::keyClicks(reason, u"cliente desistio"_s);
    QTest::keyClick(reason, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!result->isVisible(), 20'000);

    QCOMPARE(sim::saleVoidDesk(rig.backend.server.tenant()).voids.size(), 1);
    const QJsonObject voided = sim::saleVoidDesk(rig.backend.server.tenant()).voids.first();
    QCOMPARE(voided.value(u"cashierUserId"_s).toString(), u"sup-1"_s);
    QCOMPARE(voided.value(u"cashSessionId"_s).toString(), rig.sessionId);
    QVERIFY(rig.noticeTexts().contains(title + u" anulado."_s));
    // Each bill the sale took in leaves again, tied to its entry.
    const db::Rows back
        = rig.temp.db().select(u"SELECT o.serial, o.reason, o.notes FROM cash_bills o JOIN cash_bills i "
                               "ON o.from_bill_id = i.id WHERE o.direction = 'out' AND i.client_uuid = ? "
                               "ORDER BY o.serial"_s,
            { sale });
    QCOMPARE(back.size(), 2);
    QCOMPARE(back.first().value(u"serial"_s).toString(), u"Q1-A"_s);
    QCOMPARE(back.first().value(u"reason"_s).toString(), u"return"_s);
    QCOMPARE(back.first().value(u"notes"_s).toString(), u"Anulación de la venta"_s);
    QVERIFY(data::billetesEnGaveta(rig.temp.db(), rig.sessionId).isEmpty());
    QVERIFY(!data::buscarUsoLocalDeCotizacion(rig.temp.db(), { quote.id }, {}));
    QVERIFY(rig.backend.server.http().count("GET", u"/api/v1/cash-sessions/"_s + rig.sessionId) > refreshesBefore);
    const db::Rows copy = rig.temp.db().select(
        u"SELECT status FROM local_sale_tickets WHERE id = ?"_s, { rig.books().sales.first().id });
    QCOMPARE(copy.size(), 1);
    QCOMPARE(copy.first().value(u"status"_s).toString(), u"voided"_s);
}

QTEST_MAIN(SaleScreenRoadTest)
#include "test_sale_screen_road.moc"
