/*
 * Builds and runs the sales screen: search box, customer card, catalogue, cart, totals and payment
 * column, laid around one sale session. What the cashier does in a widget is passed to the
 * session's store, to the product entry object or to the return mode. The store answers with its
 * changed signal, and refresh redraws from the store's state the parts its flags name. Questions
 * to the cashier are coroutines that wait on a dialog and may resume after the dialog or the
 * screen has gone, so they work on guarded pointers. The application-wide key filter and the quote
 * loaders are in place while the screen is shown.
 */
#include "pos/gui/pos_screen.h"
#include "pos/gui/return_mode_controller.h"

#include "cash/cash_session_service.h"
#include "data/pending_tickets_repository.h"
#include "payments/gui/vuelto_pago_movil_form.h"
#include "pos/catalog_queries.h"
#include "pos/gui/change_panel.h"
#include "pos/gui/mobile_change_link.h"
#include "pos/quote_in_cart.h"

#include "core/event_bus.h"
#include "core/formatters.h"
#include "core/notices.h"
#include "core/query_cache.h"
#include "data/banknotes_repository.h"
#include "documents/customer_records.h"
#include "fiscal/fiscal_station.h"
#include "fiscal/non_fiscal_voucher.h"
#include "payments/gui/card_void_dialog.h"
#include "payments/igtf.h"
#include "pos/cart_line_figures.h"
#include "pos/clinical_record.h"
#include "pos/customer_at_till.h"
#include "pos/gui/cart_table.h"
#include "pos/gui/catalogue_panel.h"
#include "pos/gui/contingency_invoice_dialog.h"
#include "pos/gui/dialog_await.h"
#include "pos/gui/document_choice_dialog.h"
#include "pos/gui/lots_to_deliver_dialog.h"
#include "pos/gui/medios_x_dialog.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/parked_sales_dialog.h"
#include "pos/gui/payment_panel.h"
#include "pos/gui/prescription_dialog.h"
#include "pos/gui/product_dialogs.h"
#include "pos/gui/sale_header_widgets.h"
#include "pos/gui/sale_result_dialog.h"
#include "pos/gui/totals_panel.h"
#include "pos/omnibar_search.h"
#include "pos/parked_at_till.h"
#include "pos/parked_sale.h"
#include "pos/price_queries.h"
#include "pos/reference_queries.h"
#include "pos/return_rules.h"
#include "sync/connectivity.h"
#include "sync/freshness.h"
#include "sync/tax_settings.h"
#include "ui/barcode_scanner.h"
#include "ui/plain_text.h"

#include "payments/payment_services.h"
#include "pos/gui/card_counter_dialogs.h"
#include "pos/gui/counter_card_menu.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos::gui {

namespace {

Q_LOGGING_CATEGORY(lcScreen, "talmir.pos.screen")

constexpr int kSearchDebounceMs = 250;
// Promotion previews wait for a pause in the typing: they are read per product and must not delay the
// next keystroke's list.
constexpr int kPreviewPauseMs = 120;
// refreshLayout compares the screen's width in pixels with this step and the extra large one.
// Under 1200 the catalogue is hidden and the payment column is 360 wide, from 1200 the catalogue
// shows and the column is 400, and from 1536 the column is 450.
constexpr int kLargeBreakpoint = 1200;

// The entry forms' card charge goes through the checkout, under the sale's identity.
QCoro::Task<CardChargeAnswer> chargeCardOf(QPointer<Checkout> checkout, CardChargeRequest request)
{
    // The entry form can ask after the checkout has been destroyed. The form still gets an answer
    // then: a default one that carries only the message, with nothing charged.
    if (!checkout) {
        CardChargeAnswer none;
        none.message = u"La venta ya no está en pantalla."_s;
        co_return none;
    }
    co_return co_await checkout->handleChargeCard(request);
}
constexpr int kExtraLargeBreakpoint = 1536;

// Waits for a dialog of any kind and gives back its result code. It doesn't delete the dialog,
// because the callers below still read the answer out of it. They must test their guarded pointer
// first, since the dialog can be destroyed during the wait.
template <typename Dialog> QCoro::Task<int> ask(QPointer<Dialog> dialog)
{
    const int result = co_await awaitDialog(QPointer<QDialog>(dialog.data()));
    co_return result;
}

// The result code alone decides, so the answer doesn't depend on the dialog still being there. The
// dialog is removed with deleteLater because this code may be resumed from one of the dialog's own
// signals, where a plain delete would pull the object from under its caller.
QCoro::Task<bool> confirmScanned(QPointer<ScannedProductDialog> dialog)
{
    const int result = co_await ask(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

// Cancel is the starting value, so it covers a rejected dialog as well as one destroyed while it
// was open. The answer is read before deleteLater.
QCoro::Task<RecipeAnswer> recipeAnswer(QPointer<RecipeQuestionDialog> dialog)
{
    const int result = co_await ask(dialog);
    RecipeAnswer answer = RecipeAnswer::Cancel;
    if (dialog) {
        if (result == QDialog::Accepted)
            answer = dialog->answer();
        dialog->deleteLater();
    }
    co_return answer;
}

// An empty optional means that the cashier didn't accept or that the dialog went away, so the
// caller can tell a refusal from a reason that was given.
QCoro::Task<std::optional<QString>> stockReason(QPointer<SellWithoutStockDialog> dialog)
{
    const int result = co_await ask(dialog);
    std::optional<QString> reason;
    if (dialog) {
        if (result == QDialog::Accepted)
            reason = dialog->reason();
        dialog->deleteLater();
    }
    co_return reason;
}

// Unlike the other helpers, this one ignores the result code: the dialog's own answer() says
// whether a quantity was forced. A dialog that has been destroyed gives an empty optional.
QCoro::Task<std::optional<ForcedQuantity>> forcedQuantity(QPointer<ForceQuantityDialog> dialog)
{
    co_await ask(dialog);
    std::optional<ForcedQuantity> answer;
    if (dialog) {
        answer = dialog->answer();
        dialog->deleteLater();
    }
    co_return answer;
}

// A rejected or vanished dialog gives a default-constructed DiscountAnswer, so those defaults have
// to mean that no discount changes.
QCoro::Task<DiscountAnswer> discountAnswer(QPointer<ManualDiscountDialog> dialog)
{
    const int result = co_await ask(dialog);
    DiscountAnswer answer;
    if (dialog) {
        if (result == QDialog::Accepted)
            answer = dialog->answer();
        dialog->deleteLater();
    }
    co_return answer;
}

} // namespace

// The order of the steps matters: the session comes first because it owns the store, and the entry
// object, the quote and the tray are built on that store. Widgets, checkout and return mode
// follow, then the connections, and last a refresh that draws the state reached so far.
PosScreen::PosScreen(PosScreenContext context, const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_theme(theme)
{
    setObjectName(u"posScreen"_s);
    // The method chooser stands for the whole set: when it is missing, all the payment widgets are
    // replaced by the basic ones, including others the context may have filled in.
    if (!m_context.payments.methodChooser)
        m_context.payments = basicPaymentWidgets(m_theme);
    // queries() dereferences this object, so it must exist before the entry object, the search and
    // the catalogue ask for their query context.
    m_freshness = std::make_unique<sync::Freshness>(m_context.db, m_context.clock);

    // The store's callbacks hold the address of the notices and not the screen, so they can report
    // without going through a widget.
    Notices* notices = &m_context.notices;
    PosStoreContext storeContext { m_context.clock, m_context.storage, &m_context.db, &m_context.cache,
        m_context.random, m_context.newUuid, [notices](const QString& text) { notices->error(text); },
        m_context.uploadSnapshots };
    storeContext.notifyWarning = [notices](const QString& text) { notices->warning(text, std::chrono::seconds(15)); };
    m_session = std::make_unique<SaleSession>(SaleSessionContext { storeContext,
        PosStoreOptions { m_context.branchId, m_context.terminalId, m_context.cashierName, m_context.percibeIgtf },
        &m_context.db, m_context.cashSessionId });
    // A borrowed pointer: the session owns the store, and m_store is valid for as long as
    // m_session is.
    m_store = &m_session->store();
    m_store->setIgtfRate(m_context.tax.getTaxRates().igtf);

    // The user id is copied into the callback here, so a later change of m_context.userId would
    // not reach the entry object.
    ProductEntryContext entryContext { *m_store, queries(), m_context.notices, makePrompts(), m_context.branchName,
        m_context.cashSessionId, [user = m_context.userId] { return user; },
        [this](const CatalogItem& item, double quantity) { runPrescription(item, quantity); } };
    // Both cursors have to be cleared. refresh sets the table's cursor from m_cursor, so clearing
    // only the table would bring the old row back at the next change of the lines.
    entryContext.pinCancelled = [this] {
        m_cursor = -1;
        m_cart->setCursor(-1);
        backToOmnibar();
    };
    m_entry = std::make_unique<ProductEntry>(std::move(entryContext));
    m_quote = new QuoteInCart({ *m_store, *m_entry, m_context.notices,
                                  documents::CustomerServices { m_context.db, m_context.clock, m_context.client },
                                  m_context.tax, m_context.storage },
        this);
    m_session->setQuote(m_quote);

    m_search = new OmnibarSearch(queries(), this);
    m_search->setBranch(m_context.branchId);
    // The dollar rate values the sale and goes through the store. A change of the euro rate below
    // only redraws the payment panel.
    m_rate = new RateQuery(m_context.cache, m_context.db, m_context.clock, m_context.timers, u"USD"_s, this);
    m_session->setRateQuery(m_rate);
    m_eurRate = new RateQuery(m_context.cache, m_context.db, m_context.clock, m_context.timers, u"EUR"_s, this);
    m_methods = useActivePaymentMethodsQuery(m_context.cache, m_context.db, this);
    m_changeConfig = useChangeConfigQuery(m_context.cache, m_context.db, this);

    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kSearchDebounceMs);
    // With an interval of 0 the timer fires once control is back in the event loop. Several line
    // changes in one go, say five lines loaded from a quote, restart the same single-shot timer
    // and end in one recomputation, which also runs outside the store's change that asked for it.
    m_promotionsTimer = new QTimer(this);
    m_promotionsTimer->setSingleShot(true);
    m_promotionsTimer->setInterval(0);
    m_previewTimer = new QTimer(this);
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(kPreviewPauseMs);

    // Without a terminal id there is no tray, which is why showEvent tests m_tray before it starts
    // the polling.
    if (!m_context.terminalId.isEmpty()) {
        m_tray = new BranchTray(
            { *m_store, m_context.client, m_context.db, m_context.clock, m_context.connectivity, m_context.notices,
                m_context.terminalId, m_context.branchId, m_context.userId, m_context.cashierName, m_context.random },
            this);
        connect(m_tray, &BranchTray::changed, this, &PosScreen::refreshParkedLink);
    }

    // wire connects the widgets made here and copies m_checkout, as it stands at that moment, into
    // the card charge callback. Both build and makeCheckout therefore have to run before it.
    build();
    makeCheckout();
    makeReturnMode();
    // The store's changed signal isn't connected to refresh yet, so what is restored here is drawn
    // by the full refresh that ends the constructor.
    m_returnMode->restoreAfterRestart();
    makeCardMenu();
    wire();
    // The link needs both the service that sends change and the one that validates. Without
    // either, the change panel gets no provider form. The card services are optional, and a null
    // provider list is passed when there are none.
    if (m_context.checkout.changeOut && m_context.checkout.validation) {
        const auto* cards = m_context.checkout.cards.get();
        m_mobileChange = new MobileChangeLink({ *m_context.checkout.changeOut, *m_context.checkout.validation,
                                                  m_context.db, cards ? &cards->providers : nullptr },
            m_theme, this);
        m_payments->changePanel()->setProviderForm(m_mobileChange->form());
        // Queued: the plan is made again after the form and the probe settle, never inside them.
        connect(
            m_mobileChange, &MobileChangeLink::changed, this, &PosScreen::refreshPaymentPanel, Qt::QueuedConnection);
    }

    ui::BarcodeScannerOptions scannerOptions;
    scannerOptions.nowMs = m_context.nowMs;
    m_scanner = new ui::BarcodeScanner([this](const QString& code) { scan(code); }, scannerOptions, this);
    connect(qApp, &QApplication::focusChanged, this, &PosScreen::followFocus);

    // The queries signal later changes only, so the rate and the methods they already hold are
    // handed to the store here. Without this the sale would have neither until one of them
    // changed.
    m_store->setRate(rateInUse());
    m_store->setPaymentMethods(activePaymentMethods(*m_methods));
    refresh(PosChanges::fromInt(0x1fff));
}

PosScreen::~PosScreen()
{
    // Ended before anything else is torn down, so a coroutine resumed from here on sees that its
    // watch has ended and leaves the screen's members alone.
    m_liveness.end();
    documents::setQuoteLoader({});
    documents::setReservationLoader({});
    // hideEvent may already have removed the filter, and qApp is null once the application object
    // has gone, so both are tested.
    if (m_listening && qApp)
        qApp->removeEventFilter(this);
    // Sent whatever was last reported, so the owner isn't left believing that a sale is still open
    // on a screen that no longer exists.
    if (m_context.saleInProgress)
        m_context.saleInProgress(false);
    m_store->flush();
}

// Put together again at each call and taken by value by the coroutines in this file, so a running
// query doesn't depend on a temporary of its caller.
PosQueryContext PosScreen::queries()
{
    return { m_context.db, m_context.clock, m_context.client, m_context.connectivity, *m_freshness, m_context.tax };
}

// Widgets made here without a parent are adopted when the layout that holds them joins the
// screen's. Those that appear only on demand are hidden explicitly, because Qt would otherwise
// show them together with the screen. refreshLayout comes last because it sizes the payment column
// and the catalogue, which must exist by then.
void PosScreen::build()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_header = new QFrame;
    m_header->setObjectName(u"posHeader"_s);
    m_header->setAttribute(Qt::WA_StyledBackground);
    auto* headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(16, 10, 16, 10);
    headerRow->setSpacing(16);
    m_omnibar = new Omnibar(m_theme, this);
    m_omnibar->setObjectName(u"omnibar"_s);
    m_omnibar->setLabelTone(u"inverse"_s);
    headerRow->addWidget(m_omnibar, 1);
    auto* brandColumn = new QVBoxLayout;
    brandColumn->setSpacing(2);
    auto* caption = ui::plainLabel(u"TALMIR POS · ORVANE STUDIO"_s);
    QFont captionFont = m_theme.font(ui::TextStyle::Caption);
    captionFont.setPixelSize(9);
    caption->setFont(captionFont);
    caption->setAlignment(Qt::AlignRight);
    caption->setObjectName(u"brandCaption"_s);
    brandColumn->addWidget(caption);
    m_customerCard = new CustomerCard(m_theme);
    m_customerCard->setMinimumWidth(300);
    brandColumn->addWidget(m_customerCard);
    headerRow->addLayout(brandColumn);
    root->addWidget(m_header);

    m_parkedLink = new QLabel;
    m_parkedLink->setObjectName(u"parkedLink"_s);
    // Rich text makes the label report clicks on its link. Links are reachable by mouse only, so
    // the label takes no keyboard focus away from the search box.
    m_parkedLink->setTextFormat(Qt::RichText);
    m_parkedLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_parkedLink->setContentsMargins(16, 4, 16, 4);
    m_parkedLink->hide();
    connect(m_parkedLink, &QLabel::linkActivated, this, [this] { openParkedSales(); });
    root->addWidget(m_parkedLink);

    m_registration = new CustomerRegistrationForm(m_theme);
    m_registration->hide();
    root->addWidget(m_registration);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_workArea = new QWidget;
    auto* work = new QHBoxLayout(m_workArea);
    work->setContentsMargins(8, 8, 8, 8);
    work->setSpacing(8);
    CataloguePanelContext catalogueContext { m_context.cache, m_context.db, m_context.clock, m_context.tax,
        m_context.storage,
        [this](const QList<CatalogItem>& items) { return promotionPreviews(queries(), m_context.branchId, items); } };
    m_catalogue = new CataloguePanel(catalogueContext, m_theme);
    m_catalogue->setBranch(m_context.branchId);
    work->addWidget(m_catalogue);
    auto* cartColumn = new QVBoxLayout;
    cartColumn->setSpacing(8);
    m_returnBanner = new ReturnBanner(m_theme);
    m_returnBanner->hide();
    cartColumn->addWidget(m_returnBanner);
    m_cart = new CartTable(m_theme);
    cartColumn->addWidget(m_cart, 1);
    m_totals = new TotalsPanel(m_theme);
    m_lots = new QPushButton(u"Lotes a entregar"_s);
    m_lots->setObjectName(u"lotsButton"_s);
    m_totals->setAction(m_lots);
    cartColumn->addWidget(m_totals);
    work->addLayout(cartColumn, 1);
    body->addWidget(m_workArea, 1);
    m_payments = new PaymentPanel(m_theme, m_context.notices, m_context.payments);
    // The payment panel times its digit keys on the same clock that the barcode scanner gets in
    // the constructor. Without one, the panel keeps its own steady clock.
    if (m_context.nowMs)
        m_payments->setClock(m_context.nowMs);
    body->addWidget(m_payments);
    // The save callback holds the addresses of the services and moves the id and the edit into the
    // task, so a save under way doesn't read them back from the drawer, which may have moved on to
    // another customer.
    m_profileDrawer = new ClinicalProfileDrawer(m_theme,
        [db = &m_context.db, clock = &m_context.clock, client = &m_context.client](QString id, ClinicalEdit edit) {
            return saveClinicalRecord(*db, *clock, *client, std::move(id), std::move(edit));
        });
    const ClinicalConditionServices conditions { m_context.db, m_context.clock, m_context.client,
        m_context.connectivity };
    m_profileDrawer->setConditionSources(
        [conditions](QString type) { return loadClinicalConditions(conditions, std::move(type)); },
        [conditions](QString type, QString name) {
            return createClinicalCondition(conditions, std::move(type), std::move(name));
        });
    m_profileDrawer->hide();
    body->addWidget(m_profileDrawer);
    root->addLayout(body, 1);

    m_shortcuts = new ShortcutBar(m_theme);
    root->addWidget(m_shortcuts);
    refreshLayout();
}

// Handlers that alter the sale do it through the store, the session or the entry object, and the
// redraw follows from the store's changed signal. refreshPaymentPanel is called directly for what
// may not pass through the store: the euro rate, the change configuration and the refund bills
// picked.
void PosScreen::wire()
{
    connect(m_store, &PosStore::changed, this, &PosScreen::refresh);
    connect(m_store, &PosStore::prescriptionLinesDropped, this, [this] {
        m_context.notices.warning(u"Se quitaron los productos con récipe: la récipe era del cliente anterior."_s);
    });
    // The new value isn't taken from the query directly: during a return rateInUse keeps the rate
    // of the original sale, so a rate that arrives midway doesn't revalue the refund.
    connect(m_rate, &RateQuery::changed, this, [this] { m_store->setRate(rateInUse()); });
    connect(m_eurRate, &RateQuery::changed, this, &PosScreen::refreshPaymentPanel);
    connect(m_methods, &QueryObserver::changed, this,
        [this] { m_store->setPaymentMethods(activePaymentMethods(*m_methods)); });
    connect(m_changeConfig, &QueryObserver::changed, this, &PosScreen::refreshPaymentPanel);
    connect(&m_context.connectivity, &sync::Connectivity::changed, this,
        [this] { m_omnibar->setOnline(m_context.connectivity.isCurrentlyOnline()); });

    connect(m_omnibar, &Omnibar::textEdited, this, &PosScreen::onOmnibarText);
    connect(m_search, &OmnibarSearch::found, this, &PosScreen::onSearchFound);
    connect(m_debounce, &QTimer::timeout, this, [this] {
        m_catalogue->setSearch(m_omnibarText);
        lookUpCustomerWhileTyping(m_omnibarText);
    });
    // The products are collected when the timer fires, so the previews belong to the results on
    // show then and not to those of an earlier keystroke. With no product among them nothing is
    // read.
    connect(m_previewTimer, &QTimer::timeout, this, [this] {
        QList<CatalogItem> products;
        for (const OmnibarResult& result : m_omnibar->model().results()) {
            if (result.kind == OmnibarResult::Kind::Product)
                products << result.product;
        }
        if (!products.isEmpty())
            m_omnibar->setPreviews(promotionPreviews(queries(), m_context.branchId, products));
    });
    connect(m_promotionsTimer, &QTimer::timeout, this, [this] { m_entry->recomputePromotions(); });

    connect(m_omnibar, &Omnibar::multiplierRequested, this, [this](int n) { m_store->setMultiplier(n); });
    connect(m_omnibar, &Omnibar::multiplierCleared, this, [this] { m_store->clearMultiplier(); });
    connect(m_omnibar, &Omnibar::suspendShortcut, this, [this] {
        if (!m_store->state().returnMode.active)
            handlePark();
    });
    connect(m_omnibar, &Omnibar::productPicked, this, [this](const CatalogItem& product) { pickProduct(product); });
    connect(
        m_omnibar, &Omnibar::sellAnywayRequested, this, [this](const CatalogItem& product) { pickProduct(product); });
    connect(m_omnibar, &Omnibar::customerPicked, this, &PosScreen::pickCustomer);
    connect(m_omnibar, &Omnibar::newCustomerPicked, this, [this](const QString& doc) {
        // An existing (or deactivated) customer is attached; a new one waits for the registration form.
        runPickCustomer(doc, true);
    });
    connect(m_omnibar, &Omnibar::invoicePicked, this, [this](const QString& number) {
        m_omnibar->clear();
        m_returnMode->pickInvoice(number);
    });
    connect(m_omnibar, &Omnibar::ticketPicked, this, [this](const QString& id) {
        m_omnibar->clear();
        recoverParked(id);
    });
    connect(m_omnibar, &Omnibar::reserveRequested, this,
        [this](const CatalogItem& product, const BranchStock& branch) { runReservation(product, branch); });
    connect(m_omnibar, &Omnibar::lostSaleRequested, this, [this](const CatalogItem& product, int units) {
        m_entry->recordLostSale(product.id, product.name, units, 0, product.price);
        m_context.notices.success(u"Faltante registrado: %1 × %2"_s.arg(units).arg(product.name), defaultNoticeDuration,
            u"lost-sale-recorded"_s);
    });
    connect(m_omnibar, &Omnibar::crossSellShown, this, [this](const QString& productId) {
        // The lambda captures nothing and takes its values as parameters, which a coroutine keeps
        // in its own frame. Captures would die with the lambda while the stock query is still
        // waiting.
        auto load = [](PosQueryContext ctx, QPointer<Omnibar> omnibar, QString id, QString branch) -> QCoro::Task<> {
            const QList<BranchStock> all = co_await stockInOtherBranches(ctx, id);
            QList<BranchStock> others;
            // The till's own branch and branches with nothing left are dropped. With 5 units here,
            // 0 in a second branch and 4 in a third, only the third is offered. The product id
            // goes along with the list, as the search box may show another product by then.
            for (const BranchStock& stock : all) {
                if (stock.branchId != branch && stock.quantity > 0)
                    others << stock;
            }
            if (omnibar)
                omnibar->setBranchStock(id, others);
        };
        load(queries(), m_omnibar, productId, m_context.branchId);
    });

    connect(m_catalogue, &CataloguePanel::productPicked, this,
        [this](const CatalogItem& product) { pickProduct(product); });
    // The entry object gets the catalogue's products followed by the last search hits, so it knows
    // the items of both lists and not just those of the grid.
    connect(m_catalogue, &CataloguePanel::productsLoaded, this,
        [this](const QList<CatalogItem>& items) { m_entry->setCurrentResults(items + m_found); });
    connect(m_catalogue, &CataloguePanel::alternativesRequested, this, &PosScreen::openAlternatives);

    connect(m_cart, &CartTable::incrementRequested, this, [this](const QString& id) { m_entry->increment(id); });
    connect(m_cart, &CartTable::decrementRequested, this, [this](const QString& id) { m_entry->decrement(id); });
    connect(m_cart, &CartTable::quantityRequested, this,
        [this](const QString& id, double quantity) { m_entry->setQuantity(id, quantity); });
    connect(m_cart, &CartTable::removeRequested, this, [this](const QString& id) { runRemoveLine(id, -1); });
    connect(m_cart, &CartTable::cursorMoved, this, [this](int row) { m_cursor = row; });
    connect(m_cart, &CartTable::overrideRequested, this, [this](const QString& id) { m_entry->forceQuantity(id); });
    connect(m_cart, &CartTable::discountRequested, this, [this](const QString& id) { m_entry->requestDiscount(id); });
    connect(m_cart, &CartTable::dailyDoseRequested, this,
        [this](const QString& id, const QString& text) { m_store->setDailyDose(id, text); });

    connect(m_registration, &CustomerRegistrationForm::submitted, this,
        [this](const RegistrationInput& input) { runRegisterCustomer(input); });
    connect(m_registration, &CustomerRegistrationForm::cancelled, this, [this] {
        m_registration->hide();
        refreshParkedLink();
        backToOmnibar();
    });
    connect(m_customerCard, &CustomerCard::removeRequested, this, [this] { m_store->removeCustomer(); });
    connect(m_customerCard, &CustomerCard::profileRequested, this, [this] { runOpenProfile(); });
    connect(m_profileDrawer, &ClinicalProfileDrawer::closeRequested, this, [this] {
        m_profileDrawer->hide();
        backToOmnibar();
    });
    connect(m_profileDrawer, &ClinicalProfileDrawer::captureRequested, this, [this] { runCapturePrescription(); });
    connect(m_profileDrawer, &ClinicalProfileDrawer::saved, this, [this](const QString& notice) {
        // The drawer sends only a text, so its opening words decide between a warning and a
        // success. Whoever rewords that message where it is made must change this test too, or a
        // record saved offline will be announced as a plain success.
        if (notice.startsWith(u"Ficha guardada sin conexión"))
            m_context.notices.warning(notice);
        else
            m_context.notices.success(notice);
    });
    connect(m_returnBanner, &ReturnBanner::cancelRequested, this, [this] { m_returnMode->abort(); });
    connect(m_lots, &QPushButton::clicked, this, &PosScreen::showCartLots);
    connect(m_payments, &PaymentPanel::cardVoidRequested, this,
        [this](const QString& id, double pendingUsd) { m_returnMode->voidCharge(id, pendingUsd); });
    connect(m_payments, &PaymentPanel::refundBillsPicked, this, [this](const QStringList& ids) {
        m_session->pickRefundBills(ids);
        refreshPaymentPanel();
    });

    m_payments->setAddPayment([this](const PaymentSubmission& payment) { return addPayment(payment); });
    m_payments->setChargeCard([checkout = QPointer<Checkout>(m_checkout)](
                                  CardChargeRequest request) { return chargeCardOf(checkout, std::move(request)); });
    connect(m_payments, &PaymentPanel::removePaymentRequested, this, &PosScreen::removePayment);
    connect(m_payments, &PaymentPanel::suspendRequested, this, &PosScreen::handlePark);
    connect(m_payments, &PaymentPanel::checkoutRequested, this, &PosScreen::startCheckout);
    connect(m_payments, &PaymentPanel::clearRequested, this, &PosScreen::clearSale);
    // How the change goes out is part of the sale: it is stored with it and goes with it.
    SaleSession* session = m_session.get();
    connect(m_payments, &PaymentPanel::usdBillsChosen, this,
        [session](const QMap<int, int>& bills) { session->chooseUsdBills(bills); });
    connect(m_payments, &PaymentPanel::changeBillsPicked, this,
        [session](const QStringList& ids) { session->pickChangeBills(ids); });
    connect(m_payments, &PaymentPanel::restMethodChosen, this,
        [session](const QString& method) { session->chooseRestMethod(method); });
    connect(m_payments, &PaymentPanel::restReferenceEdited, this,
        [session](const QString& reference) { session->editRestReference(reference); });
    connect(m_shortcuts, &ShortcutBar::mediosXRequested, this, &PosScreen::showMediosX);
    connect(m_shortcuts, &ShortcutBar::providerMenuRequested, this, [this] { m_cardMenu->openMenu(); });
}

// Each prompt is an ordinary function that makes its dialog at once and hands a guarded pointer to
// one of the coroutines above. The captured screen is not needed after that first step, so the
// wait doesn't depend on the lambda staying alive. If the screen has gone, no dialog is made and
// the coroutine gets a null pointer.
EntryPrompts PosScreen::makePrompts()
{
    EntryPrompts prompts;
    QPointer<PosScreen> self(this);
    prompts.confirmScanned = [self](CatalogItem item) -> QCoro::Task<bool> {
        QPointer<ScannedProductDialog> dialog;
        if (self)
            dialog = new ScannedProductDialog(item, self->m_rate->value(), self->m_theme, self);
        return confirmScanned(dialog);
    };
    prompts.recipeQuestion = [self](CatalogItem item) -> QCoro::Task<RecipeAnswer> {
        QPointer<RecipeQuestionDialog> dialog;
        if (self)
            dialog = new RecipeQuestionDialog(item, self->m_theme, self);
        return recipeAnswer(dialog);
    };
    prompts.sellWithoutStock = [self](StockOverrideRequest request) -> QCoro::Task<std::optional<QString>> {
        QPointer<SellWithoutStockDialog> dialog;
        if (self)
            dialog = new SellWithoutStockDialog(request, self->m_theme, self);
        return stockReason(dialog);
    };
    prompts.forceQuantity = [self](QuantityOverrideRequest request) -> QCoro::Task<std::optional<ForcedQuantity>> {
        QPointer<ForceQuantityDialog> dialog;
        if (self)
            dialog = new ForceQuantityDialog(request, self->m_theme, self);
        return forcedQuantity(dialog);
    };
    prompts.manualDiscount = [self](DiscountRequest request) -> QCoro::Task<DiscountAnswer> {
        QPointer<ManualDiscountDialog> dialog;
        if (self)
            dialog = new ManualDiscountDialog(request, self->m_theme, self);
        return discountAnswer(dialog);
    };
    prompts.supervisor = m_context.supervisor;
    return prompts;
}

// The fiscal X report's media of the till's methods, with the printer's IGTF settings when it has one.
void PosScreen::showMediosX()
{
    QList<data::PaymentMethodRow> methods;
    // A failed read is logged and the report is built from an empty list of methods, so the
    // cashier still gets the dialog.
    try {
        methods = data::findActiveLocalPaymentMethods(m_context.db);
    } catch (const std::exception& error) {
        qCWarning(lcScreen) << "payment methods not read:" << error.what();
    }
    const auto lines = m_context.checkout.fiscal
        ? fiscal::xReportMediaLines(methods, m_context.checkout.fiscal->store())
        : fiscal::xReportMediaLines(methods, false, std::nullopt);
    auto* dialog = new MediosXDialog(lines, m_theme, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // QDialog hides itself before it emits finished, so backToOmnibar no longer counts this dialog
    // as open and can move the focus.
    connect(dialog, &QDialog::finished, this, [this] { backToOmnibar(); });
    dialog->open();
}

void PosScreen::refreshLayout()
{
    const int w = width();
    const int paymentWidth = w >= kExtraLargeBreakpoint ? 450 : w >= kLargeBreakpoint ? 400 : 360;
    m_payments->setFixedWidth(paymentWidth);
    const bool large = w >= kLargeBreakpoint;
    m_catalogue->setVisible(large);
    if (large) {
        // The catalogue takes 30% of what the payment column leaves, kept between 250 and 480
        // pixels. A width of 1600 leaves 1150 and gives 345. A width of 1200 leaves 800, whose 240
        // is raised to 250.
        const int work = w - paymentWidth;
        m_catalogue->setFixedWidth(std::clamp(work * 30 / 100, 250, 480));
    }
}

void PosScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refreshLayout();
}

void PosScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The filter sits on the application because keys meant for the screen can arrive while any of
    // its widgets has the focus. m_listening tells hideEvent and the destructor whether there is a
    // filter to remove.
    if (!m_listening && qApp) {
        qApp->installEventFilter(this);
        m_listening = true;
    }
    m_omnibar->focusField();
    // The polling starts the first time the screen is shown, not when it is built. Hiding the
    // screen doesn't stop it, and showing it again doesn't start it twice.
    if (m_tray && !m_trayStarted) {
        m_trayStarted = true;
        m_tray->startPolling();
    }
    // Registered on show and cleared on hide, so a quote or reservation opened elsewhere lands in
    // this sale only while the screen is on view. The guarded pointer covers a call that comes
    // after the quote object has gone.
    documents::setQuoteLoader([quote = QPointer<QuoteInCart>(m_quote)](const documents::LoadedQuote& loaded) {
        if (quote)
            quote->loadQuoteIntoSale(loaded);
    });
    documents::setReservationLoader([quote = QPointer<QuoteInCart>(m_quote)](const documents::Reservation& r) {
        if (quote)
            quote->loadReservationIntoSale(r);
    });
}

void PosScreen::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    documents::setQuoteLoader({});
    documents::setReservationLoader({});
    if (m_listening && qApp) {
        qApp->removeEventFilter(this);
        m_listening = false;
    }
}

// Gives the rate at which amounts on the screen are valued, or nothing when no rate is known. If
// the sale was charged at 36.50 and today's rate is 40, its return uses 36.50. A missing or zero
// original rate falls back to today's. m_returnMode is tested because the constructor creates it
// late.
std::optional<double> PosScreen::rateInUse() const
{
    // A return is worked out at the rate of the sale it reverses.
    if (m_store->state().returnMode.active && m_returnMode) {
        const auto& loaded = m_returnMode->loaded();
        if (loaded && loaded->context.originalExchangeRate && *loaded->context.originalExchangeRate > 0)
            return loaded->context.originalExchangeRate;
    }
    return m_rate->value();
}

// The flags limit the costlier parts: the cart table, the texts of the mode, the customer's
// notices and the link to parked sales. The totals, the rate and the payment panel are renewed on
// each call, whatever the flags say.
void PosScreen::refresh(PosChanges what)
{
    if (what & PosChange::ReturnMode) {
        // Queued: the store's own change must not run inside this refresh.
        QMetaObject::invokeMethod(
            this, [this] { m_store->setRate(rateInUse()); }, Qt::QueuedConnection);
    }
    const PosState& state = m_store->state();
    const bool returnMode = state.returnMode.active;
    const std::optional<double> rate = rateInUse();

    if (what & (PosChange::Lines | PosChange::ReturnMode | PosChange::Customer | PosChange::Totals)) {
        CartModel& model = m_cart->model();
        model.setReturnMode(returnMode);
        model.setRate(rate);
        // A customer without an id counts as no customer, here and for the profile drawer below.
        model.setHasCustomer(state.customer && !state.customer->id.isEmpty());
        model.setCustomerPercent(state.customer ? state.customer->defaultDiscountPercent : std::nullopt);
        model.setDisabled(m_entry->checkoutRunning());
        QHash<QString, QString> labs;
        for (const CatalogItem& item : state.catalog) {
            if (!item.lab.isEmpty())
                labs.insert(item.id, item.lab);
        }
        model.setLabs(labs);
        m_cart->setLines(state.lines);
        // Keeps the cursor on a line that exists. With the cursor on row 3 and three lines left it
        // moves to row 2, an empty cart gives -1, and a cursor already at -1 stays there.
        if (state.lines.isEmpty())
            m_cursor = -1;
        else if (m_cursor >= state.lines.size())
            m_cursor = int(state.lines.size()) - 1;
        m_cart->setCursor(m_cursor);
    }
    if (what & (PosChange::Lines | PosChange::ReturnMode))
        m_promotionsTimer->start();

    TotalsView view;
    view.totals = m_store->totals();
    view.payments = state.payments;
    view.returnMode = returnMode;
    view.rate = rate;
    if (returnMode) {
        // A return gives back the IGTF share with the goods, at the rate and on the invoice it reverses.
        if (const auto back = m_returnMode->givingBack(); back && back->igtfBs > 0) {
            // These two values are set only when some IGTF goes back with the goods. Otherwise
            // they stay unset and the panel keeps to the store's totals.
            view.displayTotalUsd = back->totalUsd;
            view.igtfDevueltoBsAnclado = back->igtfBs;
        }
        if (const auto& loaded = m_returnMode->loaded()) {
            const ReturnContext& sale = loaded->context;
            // An original IGTF rate of 0 is passed as no rate at all, so the panel can tell a sale
            // without the tax from one that carried it.
            view.facturaAfectada
                = AffectedInvoice { sale.affectedInvoiceNumber, sale.affectedInvoiceDate, sale.originalExchangeRate,
                      sale.originalIgtfRate > 0 ? std::optional(sale.originalIgtfRate) : std::nullopt };
        }
    }
    m_totals->setView(view);
    m_lots->setVisible(!returnMode && !state.lines.isEmpty());

    if (what & (PosChange::Customer | PosChange::ReturnMode)) {
        followCustomerNotices();
        // The drawer follows the cart's customer.
        if (m_profileDrawer->isVisible()) {
            if (!state.customer || state.customer->id.isEmpty())
                m_profileDrawer->hide();
            else
                runOpenProfile();
        }
    }
    if (what & PosChange::ReturnMode) {
        // The band says which mode the till is in; its caption is faint on it.
        ui::setStyleProperty(m_header, "returnMode", returnMode);
        m_omnibar->setLabel(
            returnMode ? u"En pausa: hay una devolución en curso"_s : u"Venta en curso · buscar (F4)"_s);
        m_omnibar->setPlaceholder(returnMode ? u"Devolución en curso"_s : u"Producto, cédula o #venta…"_s);
        // The search box and the scanner are closed together for as long as the return lasts, so
        // that no new product slips in among the lines being given back. scan() tests the mode
        // once more for a code that is already on its way.
        m_omnibar->setDisabledState(returnMode);
        m_scanner->setEnabled(!returnMode);
        // A return without an invoice id shows no banner, since there would be no sale to name on
        // it.
        m_returnBanner->setVisible(returnMode && !state.returnMode.invoiceId.isEmpty());
        if (returnMode) {
            // The number on the customer's paper, and the rate the sale was charged at.
            const auto& loaded = m_returnMode->loaded();
            // Against today's rate, not the sale's the return is worked out at.
            m_returnBanner->setReturn(loaded ? loaded->context.ticketNumber : state.returnMode.invoiceId,
                loaded ? loaded->context.originalExchangeRate : std::nullopt, m_rate->value());
            // The search box is closed: the keyboard goes to the lines, to say how many units come back.
            QMetaObject::invokeMethod(
                this, [this] { m_cart->focusLines(); }, Qt::QueuedConnection);
        }
    }
    if (what & PosChange::Multiplier)
        m_omnibar->setMultiplier(m_store->multiplier());
    if (what & (PosChange::Suspended | PosChange::Lines))
        refreshParkedLink();
    // The rate can change with the mode or with the query, and no flag tested here stands for it,
    // so both lists get it on each refresh.
    m_omnibar->setRate(rate);
    m_catalogue->setRate(rate);
    refreshPaymentPanel();
    updateSaleInProgress();
}

// The lots each cart line will take, asked line by line (the server while online, else the local lots).
void PosScreen::showCartLots()
{
    // The dialog opens at once with the names and quantities, and the lots are filled in when the
    // query answers. Both use copies of the lines, so editing the cart meanwhile doesn't disturb
    // them.
    QList<SoldLine> lines;
    for (const PosLine& line : m_store->state().lines)
        lines << SoldLine { line.productId, line.name, line.quantity };
    auto* dialog = new LotsToDeliverDialog(lines, m_theme, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // The lambda is a temporary that dies at the end of this statement, so it captures nothing and
    // the coroutine lives on its parameters. The cashier may close the dialog before the lots
    // arrive, which deletes it, hence the test after the wait.
    [](QPointer<LotsToDeliverDialog> dialog, PosQueryContext ctx, QList<PosLine> lines,
        QString branch) -> QCoro::Task<> {
        const QMap<QString, LotAllocation> lots = co_await lotesAEntregar(ctx, lines, branch);
        if (dialog)
            dialog->setAllocations(lots);
    }(QPointer(dialog), queries(), m_store->state().lines, m_context.branchId);
}

// Reports to the owner only when the answer changes: the first line added to an empty sale sends
// true, and a second line sends nothing. A sale with no lines still counts while it has payments,
// a return is active, the checkout is running or m_resultOpen is set.
void PosScreen::updateSaleInProgress()
{
    const PosState& state = m_store->state();
    const bool inProgress = !state.lines.isEmpty() || !state.payments.isEmpty() || state.returnMode.active
        || m_entry->checkoutRunning() || m_resultOpen;
    if (inProgress == m_saleInProgress)
        return;
    m_saleInProgress = inProgress;
    if (m_context.saleInProgress)
        m_context.saleInProgress(inProgress);
}

// The product is copied into the coroutine because the reference comes from a signal and won't
// outlive it. The watch is tested besides the guarded pointer because it ends at the start of the
// destructor, while a QPointer is cleared only later, when the members are already gone. The focus
// goes back to the search box whether or not the product was added.
void PosScreen::pickProduct(const CatalogItem& product, PickOptions options)
{
    auto run = [](ProductEntry* entry, CatalogItem item, PickOptions opts, QPointer<PosScreen> self,
                   Liveness::Watch watch) -> QCoro::Task<> {
        co_await entry->pickProduct(item.id, item, opts);
        if (!watch.ended() && self)
            self->backToOmnibar();
    };
    run(m_entry.get(), product, options, this, m_liveness.watch());
}

// Leaves the focus alone while a dialog is open, so that the end of one task doesn't take the
// keyboard away from a question still waiting for its answer.
void PosScreen::backToOmnibar()
{
    if (!anyDialogOpen())
        m_omnibar->focusField();
}

// Searches the whole top-level window and not just this screen, so dialogs opened by its other
// parts count as well. Dialogs that are hidden but not yet deleted are passed over.
bool PosScreen::anyDialogOpen() const
{
    for (const QDialog* dialog : window()->findChildren<QDialog*>()) {
        if (dialog->isVisible())
            return true;
    }
    return false;
}

// A code read during a return or with a dialog open is dropped, not kept for later. Otherwise a
// product could join the cart behind the question the cashier is answering.
void PosScreen::scan(const QString& code)
{
    if (m_store->state().returnMode.active || anyDialogOpen())
        return;
    m_entry->scan(code);
}

} // namespace talmir::pos::gui
