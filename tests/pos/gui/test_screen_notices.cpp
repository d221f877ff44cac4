/*
 * Drives the whole sales screen against a simulated server and checks the notices, dialogs and
 * tooltips it gives the cashier. Where a test needs local customers, products or server records,
 * it puts them in the fixture before showing the screen. Input goes in as keys and clicks on the
 * real widgets, and results are read back from the store, the notices, the dialogs or the server's
 * books. Searches and requests finish later through the event loop, so checks that depend on them
 * use the QTRY macros, which poll until the value arrives or time runs out.
 */
#include "pos_screen_fixture.h"
#include "screen_keys.h"
#include "screenshots.h"

#include "data/branches_repository.h"
#include "pos/gui/cart_table.h"
#include "pos/gui/catalogue_panel.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/omnibar_list.h"
#include "pos/gui/other_branch_dialogs.h"
#include "pos/gui/parked_sales_dialog.h"
#include "pos/gui/sale_header_widgets.h"
#include "sim/backend/till_books.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::pos::gui;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// The tests seed María under this id, but attachMaria finds her by her document number.
const QString kMaria = u"0b7c2a52-6f4e-4d1a-9a8e-2f1e6b0c9d11"_s;

// Needs María seeded, the screen shown and a cart without a customer: the last wait would be met
// at once by a customer already there. The query has a lower-case letter and dots while the seed
// is "V" and "12345678", so the search has to see past both.
void attachMaria(PosScreenFixture& f)
{
    QVERIFY(searchFor(f, u"v-12.345.678"_s));
    // Return must not be pressed until the customer heads the results, or it could act on
    // something else.
    QTRY_COMPARE(f.screen().omnibar()->model().results().first().kind, OmnibarResult::Kind::Customer);
    QTest::keyClick(f.screen().omnibar()->field(), Qt::Key_Return);
    QTRY_VERIFY(f.screen().store().state().customer.has_value());
}

// Counts notices whose whole text equals the given one, so 1 means shown and not repeated, and 0
// means not shown.
int noticesSaying(PosScreenFixture& f, const QString& text)
{
    return int(f.noticeTexts().count(text));
}

// The server's clinical profile of every customer, with one alert.
void alertsOnTheServer(PosScreenFixture& f)
{
    // Whatever id is asked for, the answer holds the same two alerts and echoes the id from the
    // path as the customer's.
    f.backend.server.route(
        "GET", u"/v1/customers/{id}/clinical-profile"_s, sim::Access::UserOrTerminal, [](sim::RequestContext& context) {
            return sim::HttpResponse::json(
                QJsonObject { { u"customer"_s, QJsonObject { { u"id"_s, context.request.params.value(u"id"_s) } } },
                    { u"alerts"_s, QJsonArray { u"Alérgica a la penicilina"_s, u"Hipertensa"_s } } });
        });
}

} // namespace

class ScreenNoticesTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this once ahead of the test slots, so the look is set before any screen is built.
    void initTestCase() { useTillLook(); }

    // A customer with clinical alerts: warned once, and the card's profile button carries the mark while
    // she is the cart's customer.
    void clinicalAlertsOncePerCustomer()
    {
        PosScreenFixture f;
        alertsOnTheServer(f);
        f.localCustomer(kMaria, u"V"_s, u"12345678"_s, u"María González"_s);
        QVERIFY(showSalesScreen(f));
        attachMaria(f);
        const QString alerts = u"Alérgica a la penicilina · Hipertensa"_s;
        // Both alerts are joined by " · " in a single notice, so the expected count is 1 and not
        // 2.
        QTRY_COMPARE(noticesSaying(f, alerts), 1);
        QCOMPARE(f.notices.find(u"clinical-alerts"_s)->kind, NoticeKind::Warning);
        // This pointer is used again after the customer is removed and attached anew, so the card
        // must keep the same button throughout.
        auto* profile = f.screen().findChild<QPushButton*>(u"customerProfile"_s);
        QTRY_COMPARE(profile->text(), u"⚠ VER PERFIL"_s);
        QCOMPARE(profile->property("color").toString(), u"warning"_s);

        // Empties the list so that the 0 expected at the end can only mean that the second attach
        // added nothing.
        f.notices.dismissAll();
        f.screen().findChild<QAbstractButton*>(u"customerRemove"_s)->click();
        // Without this wait attachMaria could take the customer still in the state for the newly
        // attached one.
        QTRY_VERIFY(!f.screen().store().state().customer);
        attachMaria(f);
        // The mark is awaited before counting: a 0 read straight after attaching could just mean
        // that nothing had arrived yet.
        QTRY_COMPARE(profile->text(), u"⚠ VER PERFIL"_s);
        QCOMPARE(noticesSaying(f, alerts), 0);
    }

    // Goods put aside here for the cart's customer are recalled, once.
    void reservedGoodsAreRecalled()
    {
        PosScreenFixture f;
        f.localCustomer(kMaria, u"V"_s, u"12345678"_s, u"María González"_s);
        // A reference into the server's own records, so what is appended here is what the screen
        // gets when it asks.
        auto& books = sim::tillBooks(f.backend.server.tenant());
        // The document is written with dots here and without them in the local customer, so the
        // match has to compare them in a common form.
        books.reservations.append(QJsonObject { { u"id"_s, u"res-1"_s }, { u"productId"_s, u"p-atamel"_s },
            { u"branchId"_s, kScreenBranch }, { u"quantity"_s, 2 }, { u"status"_s, u"active"_s },
            { u"customerName"_s, u"María González"_s }, { u"customerDoc"_s, u"V-12.345.678"_s } });
        // Belongs to another document. The exact text expected below names Atamel alone, so this
        // cream must not leak into María's notice.
        books.reservations.append(
            QJsonObject { { u"id"_s, u"res-2"_s }, { u"productId"_s, u"p-crema"_s }, { u"branchId"_s, kScreenBranch },
                { u"quantity"_s, 1 }, { u"status"_s, u"active"_s }, { u"customerDoc"_s, u"V-99999999"_s } });
        QVERIFY(showSalesScreen(f));
        attachMaria(f);
        // The second literal has no prefix of its own: joined to the first, it becomes part of the
        // same QString.
        const QString text = u"María González tiene mercancía apartada acá: 2 u. de Atamel 500 mg. Véndala desde "
                             "Reservas, en la barra, para que el apartado se cierre con la venta."_s;
        QTRY_COMPARE(noticesSaying(f, text), 1);
        f.notices.dismissAll();
        f.screen().findChild<QAbstractButton*>(u"customerRemove"_s)->click();
        attachMaria(f);
        // No signal marks a notice that does not come, so the event loop gets 100 ms in which a
        // repeated one would show up.
        QTest::qWait(100);
        QCOMPARE(noticesSaying(f, text), 0);
    }

    // The parked sales say how many there are under the search box, and a click opens their list.
    void parkedLinkOpensTheList()
    {
        PosScreenFixture f;
        f.localCustomer(kMaria, u"V"_s, u"12345678"_s, u"María González"_s);
        QVERIFY(showSalesScreen(f));
        auto* link = f.screen().findChild<QLabel*>(u"parkedLink"_s);
        // With nothing parked the link already exists but stays hidden.
        QVERIFY(!link->isVisible());
        QVERIFY(searchFor(f, u"crema"_s));
        QTest::keyClick(f.screen().omnibar()->field(), Qt::Key_Return);
        QTRY_COMPARE(f.screen().store().state().lines.size(), 1);
        attachMaria(f);
        // F8 parks the sale. It goes to whichever widget has the focus, as a key from the keyboard
        // would.
        QTest::keyClick(focusedWidget(), Qt::Key_F8);
        QTRY_VERIFY(link->isVisible());
        QCOMPARE(link->accessibleName(), u"1 ticket parqueado · ver la lista (Shift+F8)"_s);
        // Clicks 24 pixels from the left edge, where the text begins, because the default point is
        // the centre and the label can be wider than its text.
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(24, link->height() / 2));
        QVERIFY(visibleDialog<ParkedSalesDialog>(f));
    }

    // The painted buttons of a cart row say what they do when the pointer rests on them.
    void cartButtonsSayWhatTheyDo()
    {
        PosScreenFixture f;
        QVERIFY(showSalesScreen(f));
        QVERIFY(searchFor(f, u"crema"_s));
        QTest::keyClick(f.screen().omnibar()->field(), Qt::Key_Return);
        QTRY_COMPARE(f.screen().store().state().lines.size(), 1);
        CartTable* cart = f.screen().cart();
        // The buttons are painted by the delegate and are not widgets, so there is no child to
        // look up: the delegate itself has to say what lies at each point.
        auto* delegate = static_cast<CartDelegate*>(cart->view()->itemDelegate());
        const QRect cell = cart->view()->visualRect(cart->model().index(0, CartModel::Actions));
        QStringList said;
        // Walks along the middle of the cell in steps of two pixels and asks for a tooltip at the
        // first point of each button.
        for (int x = cell.left(); x < cell.right(); x += 2) {
            const QPoint at(x, cell.center().y());
            const CartHit hit = delegate->hitAt(cell, CartModel::Actions, f.screen().store().state().lines.first(), at);
            // Further points on a button already seen are skipped by its text. This works because
            // the tooltip shows exactly cartHitText; a different text would be added again at each
            // step and fail the final comparison.
            if (hit == CartHit::None || said.contains(cartHitText(hit)))
                continue;
            // Sent straight to the viewport, which spares the test the hover delay. The event
            // needs the point twice, in viewport and in screen coordinates.
            QHelpEvent help(QEvent::ToolTip, at, cart->view()->viewport()->mapToGlobal(at));
            QApplication::sendEvent(cart->view()->viewport(), &help);
            QTRY_VERIFY(QToolTip::isVisible());
            said << QToolTip::text();
        }
        // The order is that of the walk, from left to right.
        QCOMPARE(said, (QStringList { u"Descuento manual (requiere supervisor)"_s, u"quitar"_s }));
    }

    // "Alternativas" on a catalogue card lists what is in stock with the same molecule; the one picked enters
    // the cart as any pick does.
    void alternativesFromTheCatalogue()
    {
        PosScreenFixture f;
        QVERIFY(showSalesScreen(f));
        CataloguePanel* catalogue = f.screen().catalogue();
        // The catalogue fills after the screen is shown, and the row looked up below is only good
        // once the items are in.
        QTRY_VERIFY(catalogue->model().items().size() >= 4);
        int row = -1;
        for (int i = 0; i < catalogue->model().items().size(); ++i) {
            if (catalogue->model().items().at(i).id == u"p-atamel"_s)
                row = i;
        }
        QVERIFY(row >= 0);
        QListView* view = catalogue->view();
        // Must come before visualRect, which is relative to the viewport: for a card out of view
        // the click would land outside it.
        view->scrollTo(view->model()->index(row, 0));
        auto* delegate = static_cast<CatalogueDelegate*>(view->itemDelegate());
        const QRect card = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, delegate->alternativesRect(card).center());
        auto* dialog = visibleDialog<AlternativesDialog>(f);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>(u"alternativesTitle"_s)->text(),
            u"Alternativas para Atamel 500 mg · Acetaminofén"_s);
        QListView* list = dialog->list();
        // The list fills after the dialog opens, and Dolex Forte is the one other product in the
        // fixture that qualifies.
        QTRY_COMPARE(list->model()->rowCount(), 1);
        QCOMPARE(list->model()->index(0, 0).data().toString(), u"Dolex Forte"_s);
        for (const int width : { 1280, 1440 })
            shootDialog(dialog, f.theme, u"pos-alternatives"_s, width, width == 1280 ? 800 : 900);
        // The list takes the focus by itself, so Return picks the first row without a click.
        QCOMPARE(focusedWidget(), list);
        QTest::keyClick(list, Qt::Key_Return);
        // The dialog is still read after closing, so it must not be deleted as it closes.
        QTRY_VERIFY(!dialog->isVisible());
        // Dolex has a barcode: picked by hand it waits for its scan.
        QTRY_VERIFY(findLine(f.screen().store().state(), u"p-dolex"_s));
    }

    // A product out of stock here and in stock in another branch is put aside there for the customer: the
    // branch's units are asked again when the dialog opens, and what is typed is checked against them.
    void reservationInAnotherBranch()
    {
        PosScreenFixture f;
        f.localCustomer(kMaria, u"V"_s, u"12345678"_s, u"María González"_s);
        // The stock answer carries only the id "B2"; the name shown in the dialog comes from this
        // local record.
        data::LocalBranch north;
        north.id = u"B2"_s;
        north.name = u"Sucursal Norte"_s;
        data::upsertLocalBranches(f.temp.db(), f.clock, { north });
        ProductSeed seed;
        seed.id = u"p-lora"_s;
        seed.description = u"Loratadina 10 mg"_s;
        seed.internalCode = u"INT-LORA"_s;
        seed.priceUsd = 4.3;
        // No lot is inserted for the product, so this branch has none of it and the search offers
        // the other branch instead.
        insertProduct(f.temp.db(), seed);
        // Counts the stock requests. The first raises it to 1 and gets 3 units, the later ones get
        // 2, so the dialog's own request sees less than the search did.
        int asked = 0;
        f.backend.server.route(
            "GET", u"/v1/inventory/stock"_s, sim::Access::UserOrTerminal, [&asked](sim::RequestContext&) {
                // Two of the three went while the cashier was choosing.
                const double units = ++asked == 1 ? 3 : 2;
                return sim::HttpResponse::json(
                    QJsonArray { QJsonObject { { u"branchId"_s, u"B2"_s }, { u"totalQuantity"_s, units } } });
            });
        QVERIFY(showSalesScreen(f));
        attachMaria(f);

        QVERIFY(searchFor(f, u"lorata"_s));
        Omnibar* omnibar = f.screen().omnibar();
        QTRY_COMPARE(omnibar->model().results().first().kind, OmnibarResult::Kind::CrossSell);
        QListView* list = omnibar->list();
        auto* delegate = static_cast<OmnibarDelegate*>(list->itemDelegate());
        // Result positions and list rows are separate counts, so result 0 is turned into its row
        // before its rectangle is asked for.
        const int listRow = omnibar->model().rowOfResult(0);
        QList<CrossSellChip> chips;
        // The macro runs the lambda again on each poll, so the chips are laid out afresh until the
        // stock answer brings the Reserve one. The last layout stays in chips for the click below.
        QTRY_VERIFY([&] {
            chips = delegate->chips(
                list->visualRect(omnibar->model().index(listRow)), omnibar->model().results().first());
            for (const auto& chip : chips) {
                if (chip.action == CrossSellChip::Action::Reserve)
                    return true;
            }
            return false;
        }());
        QPoint at;
        for (const auto& chip : chips) {
            if (chip.action == CrossSellChip::Action::Reserve)
                at = chip.rect.center();
        }
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        auto* dialog = visibleDialog<ReservationDialog>(f);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>(u"reservationTitle"_s)->text(), u"Reservar en Sucursal Norte"_s);
        // Waits for the second answer; the 3 units of the search no longer count.
        QTRY_COMPARE(dialog->available(), 2.0);
        QCOMPARE(dialog->findChild<QLabel*>(u"reservationLine"_s)->text(),
            u"Loratadina 10 mg · disponible en Sucursal Norte: 2"_s);
        auto* document = dialog->findChild<QLineEdit*>(u"documentField"_s);
        auto* name = dialog->findChild<QLineEdit*>(u"nameField"_s);
        QCOMPARE(document->text(), u"V-12345678"_s);
        QCOMPARE(name->text(), u"María González"_s);
        QVERIFY(name->isReadOnly());
        auto* quantity = dialog->findChild<QLineEdit*>(u"quantityField"_s);
        QCOMPARE(focusedWidget(), quantity);
        // Three would have passed against the first answer, so the refusal shows that the check
        // uses the fresh 2.
        QTest::keyClicks(quantity, u"3"_s);
        QTest::keyClick(quantity, Qt::Key_Return);
        QTRY_COMPARE(dialog->findChild<QLabel*>(u"reservationError"_s)->text(), u"Cantidad inválida (disponible 2)."_s);
        QVERIFY(dialog->isVisible());
        for (const int width : { 1280, 1440 })
            shootDialog(dialog, f.theme, u"pos-reservation"_s, width, width == 1280 ? 800 : 900);

        // Selects the old "3" so that typing replaces it; otherwise the field would read "32" or
        // similar.
        quantity->selectAll();
        QTest::keyClicks(quantity, u"2"_s);
        QTest::keyClick(quantity, Qt::Key_Return);
        QTRY_VERIFY(!dialog->isVisible());
        QVERIFY(f.noticeTexts().contains(
            u"Reservadas 2 u. de Loratadina 10 mg en Sucursal Norte para María González (vence en 24 h)."_s));
        const auto& made = sim::tillBooks(f.backend.server.tenant()).reservations;
        // One record only: the refused attempt with 3 units left nothing on the server.
        QCOMPARE(made.size(), 1);
        // branchId is where the goods are kept, sourceBranchId the branch that asked for them.
        QCOMPARE(made.first().value(u"branchId"_s).toString(), u"B2"_s);
        QCOMPARE(made.first().value(u"sourceBranchId"_s).toString(), kScreenBranch);
        QCOMPARE(made.first().value(u"quantity"_s).toDouble(), 2.0);
        QCOMPARE(made.first().value(u"customerDoc"_s).toString(), u"V-12345678"_s);
    }
};

QTEST_MAIN(ScreenNoticesTest)
#include "test_screen_notices.moc"
