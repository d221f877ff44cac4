/*
 * Parks sales, brings them back, discards them and passes them between two tills, through the
 * sales screen and its dialogs. A sale goes from the cart to the store's suspendedTickets, and
 * from there back to the cart, out after a supervisor's approval, or to the branch tray on the
 * simulated server. Three rules are checked along the way: a recovered sale is charged at the
 * current price, money already taken blocks a discard, and a sale's identity stays with the till
 * that made it. Key clicks go to the focused widget, so the main window is made active again where
 * a dialog has closed before the next shortcut.
 */
#include "pos_screen_fixture.h"
#include "screen_keys.h"
#include "screenshots.h"

#include "pos/branch_tray.h"
#include "pos/gui/branch_tray_widgets.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/parked_sales_dialog.h"
#include "pos/parked_sale.h"
#include "sim/backend/till_books.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Adds a product as a cashier would: Enter takes the offered row, then the wait ends when the line
// with this id is in the cart. The screen must be shown first. The QTRY macros return from this
// helper only, so after a failure the calling test is marked as failed but runs on.
void addProduct(PosScreenFixture& f, const QString& text, const QString& id)
{
    Omnibar* omnibar = f.screen().omnibar();
    omnibar->focusField();
    QTest::keyClicks(omnibar->field(), text);
    QTRY_VERIFY(omnibar->isListOpen());
    QTest::keyClick(omnibar->field(), Qt::Key_Return);
    QTRY_VERIFY(findLine(f.screen().store().state(), id) != nullptr);
}

// Her document is also the reference her sale is parked under, so V-12345678 comes back in the
// checks.
PosCustomer maria()
{
    PosCustomer who;
    who.id = u"0b7c2a52-6f4e-4d1a-9a8e-2f1e6b0c9d11"_s;
    who.doc = u"V-12345678"_s;
    who.name = u"María González"_s;
    who.type = u"Frecuente"_s;
    return who;
}

// Compares only the start, for notices that go on with details such as amounts, which the tests
// leave open.
bool hasNotice(PosScreenFixture& f, const QString& start)
{
    for (const QString& text : f.noticeTexts()) {
        if (text.startsWith(start))
            return true;
    }
    return false;
}

} // namespace

class ParkedSalesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTillLook(); }
    void parkByReferenceAndRecoverWithNewPrice();
    void customerSaleParksUnderItsDocumentAndKeepsItsIdentity();
    void discardAsksThePinAndKeepsSalesHoldingMoney();
    void refusalsWhileTheSaleCannotPark();
    void theTrayBetweenTwoTillsOfTheBranch();
    void screenshots();
};

void ParkedSalesTest::parkByReferenceAndRecoverWithNewPrice()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    addProduct(f, u"atamel"_s, u"p-atamel"_s);

    // With no customer there is no document to park under, so F8 has to ask for a reference.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F8);
    auto* dialog = visibleDialog<ParkReferenceDialog>(f);
    QVERIFY(dialog);
    auto* field = dialog->findChild<QLineEdit*>(u"referenceField"_s);
    auto* confirm = dialog->findChild<QPushButton*>(u"confirm"_s);
    QCOMPARE(QApplication::focusWidget(), field);
    // One character is not a reference: Enter does nothing.
    QTest::keyClicks(field, u" s"_s);
    // The leading blank does not count: " s" is two keystrokes but one character.
    QVERIFY(!confirm->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(dialog->isVisible());
    QTest::keyClicks(field, u"ra camisa "_s);
    QVERIFY(confirm->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);

    const PosState& state = f.screen().store().state();
    QTRY_COMPARE(state.suspendedTickets.size(), 1);
    // Typed in two parts as " sra camisa ": the outer blanks are cut and the letters become
    // capitals.
    QCOMPARE(state.suspendedTickets.first().docRef, u"SRA CAMISA"_s);
    QVERIFY(state.lines.isEmpty());
    QVERIFY(f.noticeTexts().contains(u"Venta parqueada: SRA CAMISA"_s));
    // The screen's own focusWidget() remembers the field even while the window is inactive.
    // QApplication's version, used for the next shortcut, needs an active window, hence the
    // activation that follows.
    QTRY_COMPARE(f.screen().focusWidget(), f.screen().omnibar()->field());
    QApplication::setActiveWindow(&f.screen());
    // Mirrored into the local table for a restart.
    f.screen().store().flush();
    QTRY_COMPARE(loadParkedSales(f.temp.db(), f.clock, u"T1"_s).size(), 1);

    // The price rose while it was parked; the simulator does not know the product, so the mirror answers.
    f.temp.db().execute(u"UPDATE products SET current_price_usd = 2.90 WHERE id = 'p-atamel'"_s);
    f.notices.dismissAll();
    // Shift+F8 opens the list of parked sales, where F8 alone parks the current one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F8, Qt::ShiftModifier);
    auto* list = visibleDialog<ParkedSalesDialog>(f);
    QVERIFY(list);
    auto* search = list->findChild<QLineEdit*>(u"searchField"_s);
    QCOMPARE(QApplication::focusWidget(), search);
    QCOMPARE(list->shownIds().size(), 1);
    // A search that matches nothing says so; the reference matches however it is typed.
    QTest::keyClicks(search, u"zz"_s);
    QVERIFY(list->shownIds().isEmpty());
    QCOMPARE(list->findChild<QLabel*>(u"emptyText"_s)->text(), u"Ninguna parqueada coincide con la búsqueda."_s);
    search->clear();
    QTest::keyClicks(search, u"camisa"_s);
    QCOMPARE(list->shownIds().size(), 1);
    // Enter in the search box recovers the one sale left in the list, with no need to move to it.
    QTest::keyClick(search, Qt::Key_Return);

    QTRY_COMPARE(state.lines.size(), 1);
    // Recovering moves the sale: it is in the cart and no longer in the parked list, so it cannot
    // be charged twice.
    QVERIFY(state.suspendedTickets.isEmpty());
    // The line takes the 2.90 now in the mirror, not the price it was parked with, and the notice
    // below tells the cashier so.
    QCOMPARE(state.lines.first().unitPrice, 2.90);
    QVERIFY(f.noticeTexts().contains(u"Venta recuperada."_s));
    QVERIFY(hasNotice(f, u"Cambió el precio desde que se parqueó. Se cobra el vigente: Atamel 500 mg: "_s));
}

void ParkedSalesTest::customerSaleParksUnderItsDocumentAndKeepsItsIdentity()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    PosStore& store = f.screen().store();
    store.attachCustomer(maria());
    addProduct(f, u"crema"_s, u"p-crema"_s);
    // The identity is made before parking, so that the parked sale carries it; the lambda supplies
    // the provisional number.
    const auto identity = store.ensureSaleIdentity([] { return std::optional<QString>(u"P-000123"_s); });
    QVERIFY(identity);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F8);
    QTRY_COMPARE(store.state().suspendedTickets.size(), 1);
    // A copy, since recovering changes the list it comes from and the same sale is used again
    // further down.
    const ParkedSale parked = store.state().suspendedTickets.first();
    QCOMPARE(parked.docRef, u"V-12345678"_s);
    QVERIFY(f.noticeTexts().contains(u"Venta parqueada: V-12345678"_s));
    // The customer's document serves as the reference, so no dialog may have been created.
    QVERIFY(f.screen().findChildren<ParkReferenceDialog*>().isEmpty());
    // The identity leaves the cart with its sale; otherwise the next customer's sale would go on
    // under it.
    QVERIFY(!store.state().saleIdentity);

    // Back at this till: its own identity, so a document already printed is not printed again.
    bool done = false;
    [&]() -> QCoro::Task<> {
        co_await f.screen().recoverParked(parked.id);
        done = true;
    }();
    QTRY_VERIFY(done);
    QCOMPARE(store.state().saleIdentity, identity);
    QCOMPARE(store.state().customer->doc, u"V-12345678"_s);

    // The same sale from another till's tray comes without it: that till gets its own at checkout.
    store.clearSale();
    done = false;
    [&]() -> QCoro::Task<> {
        co_await f.screen().recoverParked(parked.id, parked);
        done = true;
    }();
    QTRY_VERIFY(done);
    QCOMPARE(store.state().lines.size(), 1);
    // The copy passed in holds the same identity that came back above, so its absence here is due
    // to the way the sale arrived and not to its data.
    QVERIFY(!store.state().saleIdentity);

    // With a sale in the cart nothing is recovered over it.
    store.addSuspended(parked);
    f.notices.dismissAll();
    done = false;
    // Starts as true, so only the answer of the recovery itself can turn it false.
    bool recovered = true;
    [&]() -> QCoro::Task<> {
        recovered = co_await f.screen().recoverParked(parked.id);
        done = true;
    }();
    QTRY_VERIFY(done);
    QVERIFY(!recovered);
    QVERIFY(f.noticeTexts().contains(u"Hay una venta en curso. Parquéela (F8) o límpiela antes de recuperar otra."_s));
}

void ParkedSalesTest::discardAsksThePinAndKeepsSalesHoldingMoney()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    PosStore& store = f.screen().store();
    addProduct(f, u"atamel"_s, u"p-atamel"_s);
    // A payment of 1.00 taken before parking makes this the sale that holds money; the second one
    // has none.
    QVERIFY(store.addPayment(u"EFECTIVO_USD"_s, 1.00, QString()));
    store.suspend(u"CON COBRO"_s);
    addProduct(f, u"crema"_s, u"p-crema"_s);
    store.suspend(u"SIN COBRO"_s);
    QCOMPARE(store.state().suspendedTickets.size(), 2);

    // The answers are given in order: the first request for a PIN is cancelled, the second is
    // authorised as sup-1.
    f.supervisor.cancels().authorizes(u"sup-1"_s);
    f.screen().openParkedSales();
    auto* list = visibleDialog<ParkedSalesDialog>(f);
    QVERIFY(list);
    QVERIFY(list->findChild<QLabel*>(u"moneyError"_s)->isVisible());
    QVERIFY(list->findChild<QLabel*>(u"moneyError"_s)->text().contains(u"cobrado esperando en estas ventas"_s));
    auto* search = list->findChild<QLineEdit*>(u"searchField"_s);
    auto* discard = list->findChild<QPushButton*>(u"discardButton"_s);

    // The one holding money is refused before any PIN is asked.
    QTest::keyClicks(search, u"con cobro"_s);
    // The search leaves one sale in the list, so there is no doubt which one the button acts on.
    QCOMPARE(list->shownIds().size(), 1);
    discard->click();
    QTRY_VERIFY(hasNotice(f, u"La venta CON COBRO tiene "_s));
    // No request was made, so the scripted cancel is still there for the next sale.
    QVERIFY(f.supervisor.asked().isEmpty());
    QCOMPARE(store.state().suspendedTickets.size(), 2);

    // The other: a cancelled PIN keeps it, an authorised one discards it.
    search->clear();
    QTest::keyClicks(search, u"sin"_s);
    discard->click();
    QTRY_COMPARE(f.supervisor.asked().size(), 1);
    QCOMPARE(f.supervisor.asked().first().reason, u"descartar la venta parqueada SIN COBRO"_s);
    QCOMPARE(f.supervisor.asked().first().permission, u"pos.line.remove"_s);
    // The first answer was the cancel, so both sales are still parked.
    QCOMPARE(store.state().suspendedTickets.size(), 2);
    discard->click();
    QTRY_COMPARE(store.state().suspendedTickets.size(), 1);
    QCOMPARE(store.state().suspendedTickets.first().docRef, u"CON COBRO"_s);
    QVERIFY(f.noticeTexts().contains(u"Parqueada descartada: SIN COBRO"_s));
    // The search still reads "sin", so the list is empty although CON COBRO remains parked.
    QTRY_VERIFY(list->shownIds().isEmpty());
}

void ParkedSalesTest::refusalsWhileTheSaleCannotPark()
{
    PosScreenFixture f;
    QVERIFY(showSalesScreen(f));
    PosStore& store = f.screen().store();
    addProduct(f, u"atamel"_s, u"p-atamel"_s);
    // Once a change went out by mobile payment the sale is charged as it stands.
    store.setChangeOut(ChangeOutAttempt { u"c-1"_s, 10 }, QJsonObject { { u"ok"_s, true } });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F8);
    QTRY_VERIFY(f.noticeTexts().contains(u"Ya salió un vuelto por SiTef: cobre la venta como está."_s));
    QVERIFY(store.state().suspendedTickets.isEmpty());
    // The refusal comes before the reference is asked for, so the cashier does not type one for
    // nothing.
    QVERIFY(f.screen().findChildren<ParkReferenceDialog*>().isEmpty());

    // A cancelled reference parks nothing.
    store.setChangeOut(std::nullopt, std::nullopt);
    // With the change cleared, the same key on the same cart gets as far as the reference dialog.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F8);
    auto* dialog = visibleDialog<ParkReferenceDialog>(f);
    QVERIFY(dialog);
    QTest::keyClick(dialog->findChild<QLineEdit*>(u"referenceField"_s), Qt::Key_Escape);
    QTRY_VERIFY(!dialog->isVisible());
    QVERIFY(store.state().suspendedTickets.isEmpty());
    // Escape leaves the cart as it was, so the sale can go on.
    QCOMPARE(store.state().lines.size(), 1);
}

void ParkedSalesTest::theTrayBetweenTwoTillsOfTheBranch()
{
    PosScreenFixture f;
    // The other till of the branch leaves a sale in the tray.
    LocalStorage otherStorage(f.backend.dir.filePath(u"caja-02.json"_s));
    // The second till has storage and credentials of its own, so it acts as a terminal apart from
    // the fixture's.
    MemoryCredentials otherKey;
    otherKey.tenant = f.backend.server.tenant().data.tenantSubdomain;
    BackendClient other(f.backend.server.url(), otherStorage, otherKey, quickClientSettings());
    auto* caja2 = f.backend.server.tenant().terminalByCode(u"CAJA-02"_s);
    // Pairing trades the terminal's code for an API key. The key goes into the credentials the
    // client was built with, ahead of the post to the tray.
    otherKey.key = await(other.post(endpoints.terminals.pair, QJsonObject { { u"code"_s, caja2->pairingCode } }))
                       .data.toObject()
                       .value(u"apiKey"_s)
                       .toString();
    ParkedSale theirs;
    theirs.id = u"t-1"_s;
    theirs.docRef = u"SR LENTES"_s;
    // Milliseconds since the epoch, taken from the fixture's clock so that both tills agree on the
    // time.
    theirs.createdAt = f.clock.now().toMSecsSinceEpoch();
    PosLine line;
    line.productId = u"p-dolex"_s;
    line.name = u"Dolex Forte"_s;
    line.unitPrice = 3.20;
    line.quantity = 2;
    theirs.lines << line;
    // The sale carries the other till's identity, so the check after taking it can show that it
    // was left behind.
    theirs.context = QJsonObject { { u"identidad"_s,
        QJsonObject { { u"clientUuid"_s, u"otra"_s }, { u"provisionalNumber"_s, u"P-9"_s } } } };
    await(other.post(
        endpoints.terminals.bandeja.root, trayEntryBody(theirs, u"Paga con punto"_s, u"u-2"_s, u"Luis"_s, f.clock)));

    QVERIFY(showSalesScreen(f));
    PosStore& store = f.screen().store();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F8, Qt::ShiftModifier);
    auto* dialog = visibleDialog<ParkedSalesDialog>(f);
    QVERIFY(dialog);
    auto* tray = dialog->findChild<BranchTrayList*>();
    QVERIFY(tray);
    // The tray is read from the server, so its row can arrive after the dialog is already open.
    QTRY_COMPARE(tray->shownIds(), QStringList { u"t-1"_s });
    loadTillFonts();
    // Shot before the sale is taken, because taking it closes the dialog.
    for (const int width : { 1280, 1440 })
        QVERIFY(!shootDialog(dialog, f.theme, u"parked-sales-tray"_s, width, width == 1280 ? 800 : 900).isEmpty());
    dialog->findChild<QPushButton*>(u"takeButton"_s)->click();

    QTRY_COMPARE(store.state().lines.size(), 1);
    QCOMPARE(store.state().lines.first().productId, u"p-dolex"_s);
    // This till makes an identity of its own when it charges; keeping the other one would tie two
    // tills to the same sale.
    QVERIFY(!store.state().saleIdentity);
    QVERIFY(f.noticeTexts().contains(u"Venta tomada de Caja 2 (la dejó Luis). Se cobra en esta caja."_s));
    QVERIFY(f.noticeTexts().contains(u"Nota de la otra caja: Paga con punto"_s));
    QTRY_VERIFY(!f.screen().parkedSalesDialog());

    // This till leaves one of its own for the others.
    store.suspend(u"SRA CAMISA"_s);
    // The sale just taken is the one now parked again as SRA CAMISA, since the cart held nothing
    // else.
    QApplication::setActiveWindow(&f.screen());
    f.screen().openParkedSales();
    dialog = visibleDialog<ParkedSalesDialog>(f);
    QVERIFY(dialog);
    auto* leave = dialog->findChild<QPushButton*>(u"leaveInTray"_s);
    QVERIFY(leave->isEnabled());
    leave->click();
    LeaveInTrayDialog* note = nullptr;
    // The assignment is part of the polled condition, so the dialog is looked up again on each try
    // until it exists and is visible.
    QTRY_VERIFY((note = dialog->findChild<LeaveInTrayDialog*>()) && note->isVisible());
    QTest::keyClicks(note->findChild<QPlainTextEdit*>(u"noteField"_s), u"  la busca su hija "_s);
    for (const int width : { 1280, 1440 })
        QVERIFY(!shootDialog(note, f.theme, u"leave-in-tray-dialog"_s, width, width == 1280 ? 800 : 900).isEmpty());
    note->findChild<QPushButton*>(u"leaveButton"_s)->click();
    // Once the server has it, the sale is no longer parked here, so it waits in one place only.
    QTRY_VERIFY(store.state().suspendedTickets.isEmpty());
    const auto& rows = sim::tillBooks(f.backend.server.tenant()).tray;
    // Taking the first sale did not delete its row, so the new one makes two and stands last.
    QCOMPARE(rows.size(), 2);
    // The blanks typed around the note are cut before it is sent.
    QCOMPARE(rows.last().value(u"nota"_s).toString(), u"la busca su hija"_s);
    QVERIFY(f.noticeTexts().contains(u"La venta SRA CAMISA quedó en espera para otra caja de esta sucursal."_s));
}

void ParkedSalesTest::screenshots()
{
    loadTillFonts();
    PosScreenFixture f;
    PosStore& store = f.screen().store();
    const qint64 now = f.clock.now().toMSecsSinceEpoch();
    QList<ParkedSale> sales;
    // Ages are counted back from one fixed moment: 12 minutes gives a createdAt of now minus
    // 720,000 ms.
    const auto sale = [&](const QString& id, const QString& ref, qint64 minutesAgo, double paid) {
        ParkedSale s;
        s.id = id;
        s.docRef = ref;
        s.createdAt = now - minutesAgo * 60'000;
        PosLine line;
        line.productId = u"p-atamel"_s;
        line.name = u"Atamel 500 mg"_s;
        line.unitPrice = 2.5;
        line.quantity = 3;
        s.lines << line;
        // A reference starting with SRA stands for a sale without a customer; the two parked under
        // a document get the same one.
        if (!ref.startsWith(u"SRA"))
            s.customer = maria();
        // Only an amount above zero adds a payment, so of the three sales just the last, with 5.0,
        // holds money.
        if (paid > 0) {
            payments::PaymentLine payment;
            payment.id = 1;
            payment.method = u"EFECTIVO_USD"_s;
            payment.amountUSD = paid;
            s.payments << payment;
        }
        return s;
    };
    sales << sale(u"a"_s, u"V-12345678"_s, 12, 0) << sale(u"b"_s, u"SRA CAMISA ROJA"_s, 300, 0)
          << sale(u"c"_s, u"V-8765432"_s, 45, 5.0);
    // Gets the same moment the ages were counted back from, so they come to exactly 12, 300 and 45
    // minutes however long the test takes.
    ParkedSalesView view { sales, true, now };
    for (const int width : { 1280, 1440 }) {
        ParkedSalesDialog list(view, f.theme);
        // The width is fixed and the height follows what the rows ask for.
        list.resize(680, list.sizeHint().height());
        QVERIFY(!shootDialog(&list, f.theme, u"parked-sales-dialog"_s, width, width == 1280 ? 800 : 900).isEmpty());
        ParkReferenceDialog reference(f.theme);
        // Set directly, without key clicks, as the shot needs the text but no focus or active
        // window.
        reference.findChild<QLineEdit*>(u"referenceField"_s)->setText(u"Sra camisa roja"_s);
        QVERIFY(
            !shootDialog(&reference, f.theme, u"park-reference-dialog"_s, width, width == 1280 ? 800 : 900).isEmpty());
    }
    Q_UNUSED(store);
}

QTEST_MAIN(ParkedSalesTest)
#include "test_parked_sales.moc"
