/*
 * Drives the point-of-sale screen with simulated clicks and key presses, then checks the outcome
 * in the screen's store, the till's local database and the simulated server's books. Each test
 * builds its own rig, so they share no drawer, cart or sales and can run in any order. A test
 * fills the cart, takes a customer and payment, charges by key, answers the document dialog and
 * waits for the result dialog. That order matters: the change panel is looked at only after a
 * payment, and the rows read from the database exist only once the sale has ended.
 */
#include "checkout_screen_keys.h"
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

// Visibility is read from the label's parent, so the container decides whether the alert counts as
// shown. A name that matches no label gives false, the same answer as a hidden alert, so the names
// passed here must match the panel's object names.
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
    // These bills go in under the same session id as the shift, but under another sale's client
    // id. A later query by the new sale's id therefore cannot pick them up.
    cash::SaleBills earlier;
    earlier.bills = { { 5, u"V5-A"_s }, { 1, u"U1-A"_s }, { 1, u"U1-B"_s } };
    earlier.cashSessionId = rig.sessionId;
    earlier.clientUuid = u"venta-anterior"_s;
    data::recordCashBills(rig.temp.db(), cash::billsFromSale(earlier));
}

} // namespace

// Qt Test runs each private slot as a test, apart from its reserved names. A failed QVERIFY or
// QCOMPARE returns from the function at once, so later lines may rely on what was checked before
// them.
class SaleScreenRoadTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so the look is in place before any screen is
    // built.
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
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"crema"_s, u"p-crema"_s));
    QVERIFY(takeCustomer(rig));
    QVERIFY(payUsdBills(rig, { { 10, u"X10-1"_s } }));

    ChangePanel* change = screen.payments()->changePanel();
    QTRY_VERIFY(change->isVisible());
    // 40 from the opening plus the 10 just paid gives 50. The noted bills, worth 7, add nothing on
    // top of that. The value is polled because it may arrive after the panel is already visible.
    QTRY_COMPARE(change->composer().availableUsd, 50.0);
    QCOMPARE(change->composer().availableBs, 2000.0);
    QCOMPARE(change->composer().usdStock.value(1), 2);
    QTest::mouseClick(change->findChild<QPushButton*>(u"changeBill1"_s), Qt::LeftButton);
    // The map goes from denomination to count, so one click on the $1 button gives one bill of 1.
    QTRY_COMPARE(screen.store().state().changeChoice.usdBills, (QMap<int, int> { { 1, 1 } }));
    QVERIFY(!alertShown(change, u"changeWarningUsd"_s));
    QVERIFY(!alertShown(change, u"changeWarningBs"_s));
    QVERIFY(screen.payments()->findChild<QPushButton*>(u"checkoutButton"_s)->isEnabled());

    auto* identify = change->findChild<QPushButton*>(u"billPickerButton"_s);
    QTRY_VERIFY(identify && identify->isVisible());
    QCOMPARE(identify->text(), u"Identificar"_s);
    QTest::mouseClick(identify, Qt::LeftButton);
    QDialog* chooser = nullptr;
    // The macro evaluates its expression again on each try, so the search is repeated until the
    // dialog exists. The null check comes first and keeps isVisible from being called too early.
    QTRY_VERIFY((chooser = screen.window()->findChild<QDialog*>(u"billChooserDialog"_s)) && chooser->isVisible());
    QVERIFY(activateWindow(chooser));
    auto* list = chooser->findChild<QListView*>(u"billList"_s);
    // U1-B was noted after U1-A. Picking the later of two equal bills shows that the choice is
    // respected: a plan that just took the first $1 bill would fail the serial check further down.
    QCOMPARE(list->model()->index(2, 0).data().toString(), u"U1-B"_s);
    list->setFocus();
    list->setCurrentIndex(list->model()->index(2, 0));
    QTest::keyClick(list, Qt::Key_Space);
    QTest::mouseClick(chooser->findChild<QPushButton*>(u"doneButton"_s), Qt::LeftButton);
    QTRY_VERIFY(!chooser->isVisible());
    QCOMPARE(screen.store().state().changeChoice.pickedBillIds.size(), 1);
    QTRY_COMPARE(identify->text(), u"Cambiar"_s);
    // Pictures are taken only when the variable is set. The catalogue must have items first, and
    // events are processed after each resize so that scrolling works on the new layout. The screen
    // stays at 1440 by 900 for the rest of the test.
    if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS")) {
        QTRY_VERIFY(!screen.catalogue()->model().items().isEmpty());
        for (const int width : { 1280, 1440 }) {
            screen.resize(width, width == 1280 ? 800 : 900);
            QApplication::processEvents();
            screen.payments()->findChild<QScrollArea*>()->ensureWidgetVisible(change, 0, 0);
            saveScreenshot(screen, u"pos-change-from-drawer"_s, width, width == 1280 ? 800 : 900);
        }
    }

    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig, u"deferButton"_s));
    auto* result = visibleDialog<SaleResultDialog>(rig, 60'000);
    QVERIFY(result);
    // The sale's idempotency key on the server is also the client id on the till's bill rows,
    // which ties the two records together.
    const QString sale = rig.books().sales.first().idempotencyKey;
    const db::Rows out = rig.temp.db().select(
        u"SELECT serial, chosen_by, reason, from_bill_id FROM cash_bills WHERE direction = 'out' AND client_uuid = ?"_s,
        { sale });
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.first().value(u"serial"_s).toString(), u"U1-B"_s);
    QCOMPARE(out.first().value(u"chosen_by"_s).toString(), u"cajero"_s);
    QCOMPARE(out.first().value(u"reason"_s).toString(), u"change"_s);
    QVERIFY(!out.first().value(u"from_bill_id"_s).toString().isEmpty());
    // The choice is already cleared while the result dialog is still open, not only when the next
    // sale begins.
    QVERIFY(screen.store().state().changeChoice.isEmpty());
    // While its result is on screen the sale still counts as in progress.
    QVERIFY(rig.saleInProgress);
    QTest::keyClick(result, Qt::Key_Return);
    QTRY_VERIFY(!rig.saleInProgress);
    QVERIFY(activateWindow(&screen));

    // The next sale with change starts with no bills, no rest method and no reference of the last one.
    QVERIFY(takeProduct(rig, u"crema"_s, u"p-crema"_s));
    QVERIFY(takeCustomer(rig));
    QVERIFY(payUsdBills(rig, { { 10, u"X10-2"_s } }));
    // This is the same panel object as in the first sale, so anything it kept from that sale would
    // show here.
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
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeProduct(rig, u"crema"_s, u"p-crema"_s));
    QVERIFY(takeCustomer(rig));
    QVERIFY(payUsdBills(rig, { { 10, u"X10-1"_s } }));
    ChangePanel* change = screen.payments()->changePanel();
    QTRY_VERIFY(change->isVisible());
    auto* mobile = change->findChild<QRadioButton*>(u"changeRest_PAGO_MOVIL"_s);
    QVERIFY(mobile && mobile->isVisible());
    QTest::mouseClick(mobile, Qt::LeftButton);
    // The store must hold the new method before the button is checked, because the click may take
    // effect later.
    QTRY_COMPARE(screen.store().state().changeChoice.restMethod, kRestPagoMovil);
    auto* button = screen.payments()->findChild<QPushButton*>(u"checkoutButton"_s);
    QVERIFY(!button->isEnabled());

    // The key does not pass through the disabled button, so this path has to refuse the sale by
    // itself.
    pressCheckoutKey(rig);
    QTRY_VERIFY(rig.noticeTexts().contains(u"Cargue la referencia de la pago móvil."_s));
    // An absence cannot be polled for. The short wait gives a late dialog or request time to
    // appear before the checks that there is none.
    QTest::qWait(100);
    QVERIFY(screen.findChildren<DocumentChoiceDialog*>().isEmpty());
    QVERIFY(!screen.checkout().processing());
    QCOMPARE(rig.salePosts(), 0);

    auto* reference = change->findChild<QLineEdit*>(u"changeRestReference"_s);
    QVERIFY(reference->isVisible());
    QTest::keyClicks(reference, u"004512"_s);
    QTRY_COMPARE(screen.store().state().changeChoice.restReference, u"004512"_s);
    QVERIFY(button->isEnabled());
    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig, u"deferButton"_s));
    QVERIFY(visibleDialog<SaleResultDialog>(rig, 60'000));
    // Exactly one sale shows that the refused first press left nothing behind to be sent later.
    QCOMPARE(rig.serverSales(), 1);
    // The reference is compared as text, so its leading zeros must survive the trip to the server.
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
    // The void is expected under this supervisor's id, which is checked below in the server's
    // record.
    rig.supervisor.authorizes(u"sup-1"_s, { u"pos.void"_s });
    QVERIFY(showSalesScreen(rig));
    auto& screen = rig.screen();
    QVERIFY(takeCustomer(rig));
    const documents::Quote quote = loadAtamelQuote(screen, u"q-void"_s, u"COT-2026-000077"_s, 2.5);
    screen.scan(u"7590000000011"_s);
    // Payment waits until the cart has a quote reference. Without it the sale could go out
    // unlinked, and there would be no quote use to free afterwards.
    QTRY_VERIFY(screen.quote()->quoteReferenceForSale().has_value());
    QVERIFY(payUsdBills(rig, { { 1, u"Q1-A"_s }, { 1, u"Q1-B"_s } }));
    QVERIFY(payRestInBolivares(rig));

    pressCheckoutKey(rig);
    QVERIFY(answerDocument(rig, u"deferButton"_s));
    auto* result = visibleDialog<SaleResultDialog>(rig, 60'000);
    QVERIFY(result);
    QCOMPARE(rig.serverSales(), 1);
    const QString sale = rig.books().sales.first().idempotencyKey;
    // The use must be on record before the void, otherwise finding none at the end would prove
    // nothing.
    QVERIFY(data::buscarUsoLocalDeCotizacion(rig.temp.db(), { quote.id }, {}));
    // The title and the request count are taken now, since the dialog closes with the void and the
    // count is needed as a baseline.
    const QString title = result->findChild<QLabel*>(u"saleTitle"_s)->text();
    const int refreshesBefore = rig.backend.server.http().count("GET", u"/api/v1/cash-sessions/"_s + rig.sessionId);

    QTest::mouseClick(result->findChild<QPushButton*>(u"voidButton"_s), Qt::LeftButton);
    auto* reason = result->findChild<QLineEdit*>(u"reasonField"_s);
    QTRY_VERIFY(reason->isVisible());
    QTest::keyClicks(reason, u"cliente desistio"_s);
    QTest::keyClick(reason, Qt::Key_Return);
    // The dialog closes by itself once the void is done, so its closing is the signal that the
    // results can be read. The wait is up to 20 seconds.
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
    // The rows are sorted by serial, so the first is Q1-A. The count above and the empty drawer
    // below cover Q1-B.
    QCOMPARE(back.first().value(u"serial"_s).toString(), u"Q1-A"_s);
    QCOMPARE(back.first().value(u"reason"_s).toString(), u"return"_s);
    QCOMPARE(back.first().value(u"notes"_s).toString(), u"Anulación de la venta"_s);
    // This drawer started with no noted bills, so empty means that both bills of the sale are
    // gone.
    QVERIFY(data::billetesEnGaveta(rig.temp.db(), rig.sessionId).isEmpty());
    QVERIFY(!data::buscarUsoLocalDeCotizacion(rig.temp.db(), { quote.id }, {}));
    // Only an increase is required, so the test does not depend on how many times the account is
    // asked.
    QVERIFY(rig.backend.server.http().count("GET", u"/api/v1/cash-sessions/"_s + rig.sessionId) > refreshesBefore);
    // The till's copy is found by the id the server gave the sale.
    const db::Rows copy = rig.temp.db().select(
        u"SELECT status FROM local_sale_tickets WHERE id = ?"_s, { rig.books().sales.first().id });
    QCOMPARE(copy.size(), 1);
    QCOMPARE(copy.first().value(u"status"_s).toString(), u"voided"_s);
}

// The class is declared in a source file, so its generated moc code has to be included here, after
// the class.
QTEST_MAIN(SaleScreenRoadTest)
#include "test_sale_screen_road.moc"
