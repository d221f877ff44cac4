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
constexpr int kLargeBreakpoint = 1200;

// The entry forms' card charge goes through the checkout, under the sale's identity.
QCoro::Task<CardChargeAnswer> chargeCardOf(QPointer<Checkout> checkout, CardChargeRequest request)
{
    if (!checkout) {
        CardChargeAnswer none;
        none.message = u"La venta ya no está en pantalla."_s;
        co_return none;
    }
    co_return co_await checkout->handleChargeCard(request);
}
constexpr int kExtraLargeBreakpoint = 1536;

bool isTextInput(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget)
        || qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

PosCustomer toPosCustomer(const documents::CustomerRecord& record)
{
    PosCustomer customer;
    customer.id = record.id;
    customer.doc = record.doc;
    customer.name = record.name;
    customer.type = record.type;
    customer.phone = record.phone;
    customer.creditLimitUsd = record.creditLimitUsd;
    customer.creditDays = record.creditDays;
    customer.defaultDiscountPercent = record.defaultDiscountPercent;
    customer.outstandingBalanceUsd = record.outstandingBalanceUsd;
    return customer;
}

template <typename Dialog> QCoro::Task<int> ask(QPointer<Dialog> dialog)
{
    const int result = co_await awaitDialog(QPointer<QDialog>(dialog.data()));
    co_return result;
}

QCoro::Task<bool> confirmScanned(QPointer<ScannedProductDialog> dialog)
{
    const int result = co_await ask(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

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

// The non-fiscal copy of a credit sale on the station's fiscal printer.
NonFiscalPrinter fiscalCopyPrinter(fiscal::FiscalStation* station)
{
    return [station](NonFiscalCopy copy) -> QCoro::Task<payments::PrintOutcome> {
        fiscal::NonFiscalVoucher voucher;
        voucher.customerName = copy.customerName;
        voucher.customerDoc = copy.customerDoc;
        voucher.invoiceNumber = copy.invoiceNumber;
        voucher.provisional = copy.provisionalNumber;
        for (const auto& item : copy.items)
            voucher.items << fiscal::NonFiscalVoucherItem { item.name, item.quantity, item.subtotalUsd };
        voucher.debtUsd = copy.debtUsd;
        const fiscal::NonFiscalVoucherReply reply
            = co_await station->vouchers().printNonFiscalVoucher(copy.port, voucher);
        co_return payments::PrintOutcome { reply.ok, reply.message };
    };
}

} // namespace

PosScreen::PosScreen(PosScreenContext context, const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
    , m_theme(theme)
{
    setObjectName(u"posScreen"_s);
    if (!m_context.payments.methodChooser)
        m_context.payments = basicPaymentWidgets(m_theme);
    m_freshness = std::make_unique<sync::Freshness>(m_context.db, m_context.clock);

    Notices* notices = &m_context.notices;
    PosStoreContext storeContext { m_context.clock, m_context.storage, &m_context.db, &m_context.cache,
        m_context.random, m_context.newUuid, [notices](const QString& text) { notices->error(text); },
        m_context.uploadSnapshots };
    storeContext.notifyWarning = [notices](const QString& text) { notices->warning(text, std::chrono::seconds(15)); };
    m_store = std::make_unique<PosStore>(storeContext,
        PosStoreOptions { m_context.branchId, m_context.terminalId, m_context.cashierName, m_context.percibeIgtf });
    m_store->setIgtfRate(m_context.tax.getTaxRates().igtf);

    ProductEntryContext entryContext { *m_store, queries(), m_context.notices, makePrompts(), m_context.branchName,
        m_context.cashSessionId, [user = m_context.userId] { return user; },
        [this](const CatalogItem& item, double quantity) { runPrescription(item, quantity); } };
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

    m_search = new OmnibarSearch(queries(), this);
    m_search->setBranch(m_context.branchId);
    m_rate = new RateQuery(m_context.cache, m_context.db, m_context.clock, m_context.timers, u"USD"_s, this);
    m_methods = useActivePaymentMethodsQuery(m_context.cache, m_context.db, this);
    m_changeConfig = useChangeConfigQuery(m_context.cache, m_context.db, this);

    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kSearchDebounceMs);
    m_promotionsTimer = new QTimer(this);
    m_promotionsTimer->setSingleShot(true);
    m_promotionsTimer->setInterval(0);
    m_previewTimer = new QTimer(this);
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(kPreviewPauseMs);

    if (!m_context.terminalId.isEmpty()) {
        m_tray = new BranchTray(
            { *m_store, m_context.client, m_context.db, m_context.clock, m_context.connectivity, m_context.notices,
                m_context.terminalId, m_context.branchId, m_context.userId, m_context.cashierName, m_context.random },
            this);
        connect(m_tray, &BranchTray::changed, this, &PosScreen::refreshParkedLink);
    }

    build();
    makeCheckout();
    makeReturnMode();
    m_returnMode->restoreAfterRestart();
    makeCardMenu();
    wire();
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

    m_store->setRate(rateInUse());
    m_store->setPaymentMethods(activePaymentMethods(*m_methods));
    refresh(PosChanges::fromInt(0x1fff));
}

PosScreen::~PosScreen()
{
    *m_alive = false;
    documents::setQuoteLoader({});
    documents::setReservationLoader({});
    if (m_listening && qApp)
        qApp->removeEventFilter(this);
    if (m_context.saleInProgress)
        m_context.saleInProgress(false);
    m_store->flush();
}

PosQueryContext PosScreen::queries()
{
    return { m_context.db, m_context.clock, m_context.client, m_context.connectivity, *m_freshness, m_context.tax };
}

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
    if (m_context.nowMs)
        m_payments->setClock(m_context.nowMs);
    body->addWidget(m_payments);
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

void PosScreen::wire()
{
    connect(m_store.get(), &PosStore::changed, this, &PosScreen::refresh);
    connect(m_store.get(), &PosStore::prescriptionLinesDropped, this, [this] {
        m_context.notices.warning(u"Se quitaron los productos con récipe: la récipe era del cliente anterior."_s);
    });
    connect(m_rate, &RateQuery::changed, this, [this] { m_store->setRate(rateInUse()); });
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
        auto load = [](PosQueryContext ctx, QPointer<Omnibar> omnibar, QString id, QString branch) -> QCoro::Task<> {
            const QList<BranchStock> all = co_await stockInOtherBranches(ctx, id);
            QList<BranchStock> others;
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
    connect(m_catalogue, &CataloguePanel::productsLoaded, this,
        [this](const QList<CatalogItem>& items) { m_entry->setCurrentResults(items + m_found); });
    connect(m_catalogue, &CataloguePanel::alternativesRequested, this, &PosScreen::openAlternatives);

    connect(m_cart, &CartTable::incrementRequested, this, [this](const QString& id) { m_entry->increment(id); });
    connect(m_cart, &CartTable::decrementRequested, this, [this](const QString& id) { m_entry->decrement(id); });
    connect(m_cart, &CartTable::quantityRequested, this,
        [this](const QString& id, double quantity) { m_entry->setQuantity(id, quantity); });
    connect(m_cart, &CartTable::removeRequested, this, [this](const QString& id) { runRemoveLine(id, -1); });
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
        m_refundPicks = ids;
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
    connect(m_payments, &PaymentPanel::usdBillsChosen, this, [this](const QMap<int, int>& bills) {
        ChangeChoice choice = m_store->state().changeChoice;
        choice.usdBills = bills;
        choice.pickedBillIds = pickedThatFit(bills, choice.pickedBillIds);
        m_store->setChangeChoice(choice);
    });
    connect(m_payments, &PaymentPanel::changeBillsPicked, this, [this](const QStringList& ids) {
        ChangeChoice choice = m_store->state().changeChoice;
        choice.pickedBillIds = ids;
        m_store->setChangeChoice(choice);
    });
    connect(m_payments, &PaymentPanel::restMethodChosen, this, [this](const QString& method) {
        ChangeChoice choice = m_store->state().changeChoice;
        choice.restMethod = method;
        m_store->setChangeChoice(choice);
    });
    connect(m_payments, &PaymentPanel::restReferenceEdited, this, [this](const QString& reference) {
        ChangeChoice choice = m_store->state().changeChoice;
        choice.restReference = reference;
        m_store->setChangeChoice(choice);
    });
    connect(m_shortcuts, &ShortcutBar::mediosXRequested, this, &PosScreen::showMediosX);
    connect(m_shortcuts, &ShortcutBar::providerMenuRequested, this, [this] { m_cardMenu->openMenu(); });
}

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
    if (!m_listening && qApp) {
        qApp->installEventFilter(this);
        m_listening = true;
    }
    m_omnibar->focusField();
    if (m_tray && !m_trayStarted) {
        m_trayStarted = true;
        m_tray->startPolling();
    }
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
            view.displayTotalUsd = back->totalUsd;
            view.igtfDevueltoBsAnclado = back->igtfBs;
        }
        if (const auto& loaded = m_returnMode->loaded()) {
            const ReturnContext& sale = loaded->context;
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
        m_omnibar->setDisabledState(returnMode);
        m_scanner->setEnabled(!returnMode);
        m_returnBanner->setVisible(returnMode && !state.returnMode.invoiceId.isEmpty());
        if (returnMode) {
            // The number on the customer's paper, and the rate the sale was charged at.
            const auto& loaded = m_returnMode->loaded();
            // Against today's rate, not the sale's the return is worked out at.
            m_returnBanner->setReturn(loaded ? loaded->context.ticketNumber : state.returnMode.invoiceId,
                loaded ? loaded->context.originalExchangeRate : std::nullopt, m_rate->value());
        }
    }
    if (what & PosChange::Multiplier)
        m_omnibar->setMultiplier(m_store->multiplier());
    if (what & (PosChange::Suspended | PosChange::Lines))
        refreshParkedLink();
    m_omnibar->setRate(rate);
    m_catalogue->setRate(rate);
    refreshPaymentPanel();
    updateSaleInProgress();
}

void PosScreen::refreshPaymentPanel()
{
    const PosState& state = m_store->state();
    const SaleTotals& totals = m_store->totals();
    PaymentPanelState panel;
    panel.input.totals = totals;
    panel.input.payments = state.payments;
    panel.input.returnMode = state.returnMode.active;
    panel.input.rate = rateInUse();
    panel.input.methods = m_store->paymentMethods();
    panel.customer = state.customer;
    panel.isPayable = m_store->isPayable();
    panel.hasLines = !state.lines.isEmpty();
    for (const PosLine& line : m_store->unscannedLines())
        panel.unscannedNames << line.name;
    panel.processing = m_entry->checkoutRunning();
    panel.businessDate = m_context.clock.businessDate();
    const QString session = m_context.cashSessionId ? m_context.cashSessionId() : QString();
    const DrawerCash drawer = drawerCash(session);
    followCustomerMoney(state.customer ? state.customer->id : QString(), panel.processing);
    if (m_storeCredit)
        panel.storeCreditUsd = m_storeCredit->value<double>().value_or(0);
    panel.unsyncedCreditUsd = m_unsyncedCreditUsd;
    if (state.returnMode.active)
        fillRefundOptions(panel);
    else
        m_refundPicks.clear();
    if (!state.returnMode.active && totals.changeUSD > 0.01 && panel.input.rate) {
        const ChangeChoice& choice = state.changeChoice;
        ChangeComposer composer;
        try {
            if (!session.isEmpty()) {
                for (const auto& bills : data::getBillStock(m_context.db, session)) {
                    if (bills.currency == u"USD")
                        composer.usdStock.insert(int(bills.denomination), int(bills.count));
                }
                composer.enGaveta = data::billetesEnGaveta(m_context.db, session, u"USD"_s);
            }
        } catch (const std::exception& error) {
            qCInfo(lcScreen) << "drawer bills not read:" << error.what();
        }
        const ChangeRoundingConfig config = changeConfig(*m_changeConfig);
        const QString restMethod = choice.restMethod.isEmpty() ? kRestEfectivoBs : choice.restMethod;
        composer.plan = computeChangeBreakdown(
            totals.changeUSD, *panel.input.rate, config, billsValue(choice.usdBills), restMethod);
        // Bills chosen for a larger change (a payment removed since) no longer go out.
        if (billsValue(choice.usdBills) == composer.plan.usdGiven) {
            composer.usdBills = choice.usdBills;
            composer.elegidos = choice.pickedBillIds;
        } else {
            composer.plan = computeChangeBreakdown(totals.changeUSD, *panel.input.rate, config, 0, restMethod);
        }
        const DrawerCash available = cashForChange(drawer, state.payments, panel.input.rate);
        composer.availableUsd = available.usd;
        composer.availableBs = available.bs;
        composer.restReference = choice.restReference;
        composer.hasCustomer = state.customer && !state.customer->id.isEmpty();
        composer.online = m_context.connectivity.isCurrentlyOnline();
        for (const auto& method : m_store->paymentMethods())
            composer.metodosActivos << method.code;
        if (m_mobileChange)
            composer.vueltoProveedor
                = m_mobileChange->providerChange(composer.plan, state.customer ? state.customer->doc : QString());
        panel.changeReady = isChangeReady(composer);
        panel.change = composer;
    }
    m_payments->setState(panel);
}

// The lots each cart line will take, asked line by line (the server while online, else the local lots).
void PosScreen::showCartLots()
{
    QList<SoldLine> lines;
    for (const PosLine& line : m_store->state().lines)
        lines << SoldLine { line.productId, line.name, line.quantity };
    auto* dialog = new LotsToDeliverDialog(lines, m_theme, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    [](QPointer<LotsToDeliverDialog> dialog, PosQueryContext ctx, QList<PosLine> lines,
        QString branch) -> QCoro::Task<> {
        const QMap<QString, LotAllocation> lots = co_await lotesAEntregar(ctx, lines, branch);
        if (dialog)
            dialog->setAllocations(lots);
    }(QPointer(dialog), queries(), m_store->state().lines, m_context.branchId);
}

// The balance is asked again for another customer and after every checkout (a sale may have used it); the
// credit sales still in the queue are summed at the same moments.
void PosScreen::followCustomerMoney(const QString& customerId, bool processing)
{
    const bool customerChanged = customerId != m_moneyCustomerId;
    const bool checkoutEnded = m_moneyProcessing && !processing;
    m_moneyProcessing = processing;
    if (!customerChanged && !checkoutEnded)
        return;
    m_moneyCustomerId = customerId;
    if (customerChanged) {
        if (m_storeCredit)
            m_storeCredit->deleteLater();
        m_storeCredit = nullptr;
        if (!customerId.isEmpty()) {
            m_storeCredit = useStoreCreditBalanceQuery(queries(), customerId, m_context.cache, this);
            connect(m_storeCredit, &QueryObserver::changed, this, &PosScreen::refreshPaymentPanel);
        }
    } else if (m_storeCredit) {
        m_storeCredit->refetch();
    }
    m_unsyncedCreditUsd = 0;
    if (customerId.isEmpty())
        return;
    try {
        m_unsyncedCreditUsd = data::sumUnsyncedCreditUsd(m_context.db, customerId);
    } catch (const std::exception& error) {
        qCInfo(lcScreen) << "unsent credit sales not read:" << error.what();
    }
}

void PosScreen::fillRefundOptions(PaymentPanelState& panel)
{
    if (const auto back = m_returnMode->givingBack(); back && back->igtfBs > 0) {
        panel.input.displayTotalUsd = back->totalUsd;
        panel.input.igtfDevueltoBsAnclado = back->igtfBs;
    }
    if (const auto& loaded = m_returnMode->loaded()) {
        panel.allowedRefundMethods = allowedRefundMethods(loaded->context.originalPaymentMethods);
        panel.maxCreditRefundUsd = loaded->context.originalCreditUsd;
        panel.refundCustomerRegistered = !loaded->context.customerRif.isEmpty();
        panel.refundCharges = m_returnMode->refundableCharges();
        panel.voidingCharges = m_returnMode->voidingCharges();
        panel.refundRate = m_returnMode->returnRate();
        panel.earlierRefundedBs = m_returnMode->earlierRefundedBs();
    }
    // Dollars handed back come out of the drawer's bills: what it holds less what the refunds already give.
    const QString session = m_context.cashSessionId ? m_context.cashSessionId() : QString();
    if (session.isEmpty())
        return;
    try {
        for (const auto& bills : data::getBillStock(m_context.db, session)) {
            if (bills.currency == u"USD")
                panel.refundUsdStock.insert(bills.denomination, bills.count);
        }
        panel.refundDrawer = data::billetesEnGaveta(m_context.db, session, u"USD"_s);
    } catch (const std::exception& error) {
        qCInfo(lcScreen) << "drawer bills not read:" << error.what();
    }
    for (const auto& refund : m_store->state().payments) {
        if (refund.method != u"EFECTIVO_USD")
            continue;
        for (const auto& bill : refund.bills) {
            auto it = panel.refundUsdStock.find(double(bill.denomination));
            if (it != panel.refundUsdStock.end() && it.value() > 0)
                --it.value();
        }
    }
    panel.refundPicks = m_refundPicks;
}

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

void PosScreen::onOmnibarText(const QString& text)
{
    m_omnibarText = text;
    const QString trimmed = text.trimmed();
    const auto input = documents::classifySearchInput(trimmed);
    if (trimmed.size() >= kOmnibarMinChars && input.kind == documents::SearchKind::Producto) {
        m_search->request(input.value);
    } else {
        m_search->request(QString());
        m_found.clear();
        m_foundFor.clear();
        showOmnibarResults();
    }
    m_debounce->start();
}

void PosScreen::onSearchFound(quint64 generation, const QString& text, const QList<CatalogItem>& items)
{
    // Only the newest text's answer is shown.
    if (generation != m_search->generation())
        return;
    m_found = items;
    m_foundFor = text;
    m_entry->setCurrentResults(items);
    showOmnibarResults();
    m_previewTimer->start();
}

void PosScreen::showOmnibarResults()
{
    const QString trimmed = m_omnibarText.trimmed();
    const auto input = documents::classifySearchInput(trimmed);
    const bool current = input.kind == documents::SearchKind::Producto && m_foundFor == input.value;
    const PosState& state = m_store->state();
    const auto results = buildOmnibarResults(
        input, trimmed, state.suspendedTickets, current ? m_found : QList<CatalogItem>(), state.customerDb);
    m_omnibar->setResults(results, m_search->pending());
    emit omnibarResultsShown(m_omnibarText);
}

void PosScreen::settle()
{
    m_search->flush();
}

void PosScreen::lookUpCustomerWhileTyping(const QString& text)
{
    const auto input = documents::classifySearchInput(text);
    if (input.kind != documents::SearchKind::Cliente || m_store->state().customerDb.contains(input.value))
        return;
    runCustomerLookup(input.value, ++m_customerLookup);
}

QCoro::Task<> PosScreen::runCustomerLookup(QString doc, quint64 generation)
{
    const auto alive = m_alive;
    documents::CustomerServices services { m_context.db, m_context.clock, m_context.client, m_context.pullCustomer,
        m_context.newUuid };
    const auto record = co_await documents::findCustomerByDocument(services, doc);
    // An answer for an older text is dropped.
    if (!*alive || generation != m_customerLookup || !record)
        co_return;
    PosCustomer customer = toPosCustomer(*record);
    customer.doc = doc;
    m_store->cacheCustomers({ customer });
    showOmnibarResults();
}

void PosScreen::pickCustomer(const QString& doc)
{
    const auto known = m_store->state().customerDb.constFind(doc);
    if (known != m_store->state().customerDb.cend() && !known->id.isEmpty()) {
        // A copy: attaching rewrites the cache the iterator points into.
        const PosCustomer customer = *known;
        m_store->attachCustomer(customer);
        m_context.notices.success(u"Cliente asociado: "_s + customer.name);
        return;
    }
    runPickCustomer(doc);
}

QCoro::Task<> PosScreen::runPickCustomer(QString text, bool registering)
{
    const auto alive = m_alive;
    const auto documento = documents::parseDocumento(text);
    if (!documento) {
        if (registering) {
            m_registration->openFor(text);
            refreshParkedLink();
            co_return;
        }
        m_store->assignCustomerByDoc(text);
        m_context.notices.info(u"Cliente asociado localmente (%1)."_s.arg(text));
        co_return;
    }
    documents::CustomerServices services { m_context.db, m_context.clock, m_context.client, m_context.pullCustomer,
        m_context.newUuid };
    const QString canonical = documento->canonical();
    auto record = co_await documents::findCustomerByDocument(services, canonical);
    if (!*alive)
        co_return;
    if (record) {
        m_store->attachCustomer(toPosCustomer(*record));
        m_context.notices.success(
            (registering ? u"Cliente ya registrado: "_s : u"Cliente asociado: "_s) + record->name);
        co_return;
    }
    if (registering) {
        // A deactivated customer comes back instead of being registered twice.
        record = co_await documents::reactivarClientePorDocumento(services, canonical);
        if (!*alive)
            co_return;
        if (record) {
            m_store->attachCustomer(toPosCustomer(*record));
            m_context.notices.info(documents::MSG_CLIENTE_REACTIVADO, 6s);
            co_return;
        }
        m_registration->openFor(canonical);
        refreshParkedLink();
        co_return;
    }
    m_store->assignCustomerByDoc(canonical);
    if (!m_context.connectivity.isCurrentlyOnline())
        m_context.notices.warning(
            u"Sin internet y cliente %1 no está en cache local. La venta seguirá como anónima."_s.arg(canonical), 6s);
    else
        m_context.notices.warning(u"Cliente %1 no encontrado. Regístrelo para asociarlo a la venta: si estaba "
                                  "desactivado, se reactiva su ficha."_s.arg(canonical),
            6s);
}

QCoro::Task<> PosScreen::runRegisterCustomer(RegistrationInput input)
{
    const auto alive = m_alive;
    m_registration->setBusy(true);
    documents::CustomerServices services { m_context.db, m_context.clock, m_context.client, m_context.pullCustomer,
        m_context.newUuid };
    const documents::NewCustomer customer { input.document, input.name, input.phone, input.email, input.address };
    const RegistrationOutcome outcome = co_await registerCustomerAtTill(services, customer);
    if (!*alive)
        co_return;
    m_registration->setBusy(false);
    using Kind = RegistrationOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Failed:
        m_context.notices.error(outcome.message);
        co_return;
    case Kind::CartOnly:
        m_store->registerCustomer(input.document, input.name, input.phone);
        m_context.notices.warning(outcome.message);
        break;
    case Kind::Offline: {
        PosCustomer attached = toPosCustomer(*outcome.record);
        attached.type = u"Nuevo"_s;
        m_store->attachCustomer(attached);
        m_context.notices.warning(outcome.message, 7s);
        break;
    }
    case Kind::Registered: {
        PosCustomer attached = toPosCustomer(*outcome.record);
        if (attached.type.isEmpty())
            attached.type = u"Nuevo"_s;
        m_store->attachCustomer(attached);
        if (outcome.record->reactivado)
            m_context.notices.info(outcome.message, 6s);
        else
            m_context.notices.success(outcome.message);
        break;
    }
    }
    m_registration->hide();
    refreshParkedLink();
    backToOmnibar();
}

void PosScreen::pickProduct(const CatalogItem& product, PickOptions options)
{
    auto run = [](ProductEntry* entry, CatalogItem item, PickOptions opts, QPointer<PosScreen> self,
                   std::shared_ptr<bool> alive) -> QCoro::Task<> {
        co_await entry->pickProduct(item.id, item, opts);
        if (*alive && self)
            self->backToOmnibar();
    };
    run(m_entry.get(), product, options, this, m_alive);
}

void PosScreen::backToOmnibar()
{
    if (!anyDialogOpen())
        m_omnibar->focusField();
}

bool PosScreen::anyDialogOpen() const
{
    for (const QDialog* dialog : window()->findChildren<QDialog*>()) {
        if (dialog->isVisible())
            return true;
    }
    return false;
}

void PosScreen::scan(const QString& code)
{
    if (m_store->state().returnMode.active || anyDialogOpen())
        return;
    m_entry->scan(code);
}

bool PosScreen::addPayment(const PaymentSubmission& payment)
{
    if (m_store->state().returnMode.active)
        return addRefund(payment);
    const bool added = m_store->addPayment(payment.method, payment.amountUsd, payment.details, payment.extra);
    if (added && !m_store->state().returnMode.active && m_context.percibeIgtf
        && isForeignMethod(payment.method, m_store->paymentMethods()))
        m_context.notices.info(
            u"IGTF (%1) aplicado al pago en divisas."_s.arg(payments::formatIgtfPct(m_store->totals().igtfRate)));
    return added;
}

void PosScreen::removePayment(qint64 id)
{
    for (const auto& payment : m_store->state().payments) {
        if (payment.id != id)
            continue;
        // A sale refused after its change went out can still give a card or a bank payment back, to be let go.
        if (m_store->state().changeOutResult
            && !(m_checkout->stuckAfterRefusal()
                && (!payment.terminalChargeId.isEmpty() || !payment.paymentValidationId.isEmpty()))) {
            m_context.notices.error(u"Ya salió un vuelto por SiTef: cobre la venta como está."_s);
            return;
        }
        // A card charge is undone on the terminal, never just dropped, even when its reference was lost.
        if (!payment.terminalChargeId.isEmpty()) {
            runVoidCardPayment(id);
            return;
        }
        if (!payment.paymentValidationId.isEmpty()) {
            runRemoveValidatedPayment(id);
            return;
        }
        m_store->removePayment(id);
        return;
    }
}

void PosScreen::makeCheckout()
{
    const ScreenCheckout& setup = m_context.checkout;
    fiscal::FiscalStation* station = setup.fiscal;
    CheckoutServices services { m_context.db, m_context.clock, m_context.client, m_context.connectivity,
        m_context.notices, *m_store };
    services.storage = m_context.storage;
    services.emission = station ? &station->emission() : nullptr;
    services.recovery = station ? &station->recovery() : nullptr;
    services.cards = setup.cards.get();
    services.changeOut = setup.changeOut;
    services.branchId = m_context.branchId;
    services.terminalId = m_context.terminalId;
    services.terminalCode = setup.terminalCode;
    services.cashSessionId = m_context.cashSessionId;
    services.userId = [user = m_context.userId] { return user; };
    services.rate = [this]() -> std::optional<SaleRate> {
        const auto record = m_rate->record();
        const auto value = rateValue(record);
        if (!value)
            return std::nullopt;
        SaleRate rate;
        rate.usdBs = *value;
        rate.effectiveDate = record->fechaAplicada;
        rate.provisional = record->provisional;
        return rate;
    };
    services.resolvePrices = [this](QStringList ids) { return resolvePrices(queries(), ids, m_context.branchId); };
    services.change = [this] { return checkoutChange(); };
    services.quote = [this]() -> std::optional<QuoteReference> {
        return m_quote ? m_quote->quoteReferenceForSale() : std::nullopt;
    };
    services.quoteContext
        = [this]() -> std::optional<QuoteContext> { return m_quote ? m_quote->context() : std::nullopt; };
    services.reservationId = [this] { return m_quote ? m_quote->reservationId() : QString(); };
    services.lotPlan
        = [this](const QList<PosLine>& lines) { return allocateLocalLots(queries(), lines, m_context.branchId); };
    services.newUuid = m_context.newUuid;
    services.reviewUnbackedCharges = [self = QPointer<PosScreen>(this)] {
        if (self && self->m_cardMenu)
            self->m_cardMenu->openUnbackedCharges();
    };
    services.uploadCashRecords = setup.uploadCashRecords;
    services.cashChanged = [this] {
        if (m_drawerCash)
            m_drawerCash->refetch();
        refreshPaymentPanel();
    };
    services.registrationTimeout = setup.registrationTimeout;

    CheckoutPrompts prompts;
    prompts.chooseDocument = setup.chooseDocument ? setup.chooseDocument : documentChoiceDialogPrompt(m_theme, this);
    prompts.supervisor = m_context.supervisor;
    prompts.printTicket = setup.printTicket;
    prompts.printNonFiscal = setup.printNonFiscal ? setup.printNonFiscal
        : station                                 ? fiscalCopyPrinter(station)
                                                  : NonFiscalPrinter {};
    prompts.chargeWithoutPayment = chargeWithoutPaymentDialogPrompt(m_theme, this);
    m_checkout = new Checkout(std::move(services), std::move(prompts), this);
    if (setup.contingencyInvoice) {
        m_checkout->setContingencyPrompt(setup.contingencyInvoice);
    } else {
        QPointer<Checkout> checkout(m_checkout);
        MachineStateSource source = [checkout]() -> QCoro::Task<std::optional<fiscal::FiscalMachineState>> {
            if (!checkout || !checkout->contingency())
                co_return std::nullopt;
            co_return co_await checkout->contingency()->fetchEstadoMaquinaFiscal();
        };
        m_checkout->setContingencyPrompt(contingencyInvoiceDialogPrompt(source, m_context.clock, m_theme, this));
    }
    if (setup.showResult) {
        m_checkout->setResultPrompt(setup.showResult);
    } else {
        SaleResultContext result { m_context.client, m_context.db, m_context.connectivity, m_context.notices,
            m_context.supervisor, m_context.percibeIgtf };
        result.clock = &m_context.clock;
        if (!m_context.branchId.isEmpty())
            result.branchId = m_context.branchId;
        result.uploadDrawer = setup.uploadCashRecords;
        result.cache = &m_context.cache;
        result.terminalId = m_context.terminalId;
        if (cash::CashSessionService* drawer = m_context.cash) {
            QPointer<cash::CashSessionService> service(drawer);
            result.refreshDrawer = [service](QString sessionId) -> QCoro::Task<> {
                if (service)
                    co_await service->refrescarFotoDeLaGaveta(sessionId);
            };
        }
        QPointer<PosScreen> self(this);
        m_checkout->setResultPrompt([self, result](SaleResult sale) mutable {
            if (!self)
                return;
            result.rate = self->m_rate->value();
            // The sale counts as in progress until the cashier closes its result (a void may still come).
            self->m_resultOpen = true;
            self->updateSaleInProgress();
            saleResultDialogPrompt(result, self->m_theme, self, [self] {
                if (!self)
                    return;
                self->m_resultOpen = false;
                self->updateSaleInProgress();
                self->backToOmnibar();
            })(std::move(sale));
        });
    }

    connect(m_checkout, &Checkout::processingChanged, this, [this](bool processing) {
        m_entry->setCheckoutRunning(processing);
        refresh(PosChange::Lines);
    });
    connect(m_checkout, &Checkout::customerMissing, this, [this] { m_omnibar->focusField(); });
}

void PosScreen::makeReturnMode()
{
    ReturnModeServices services { m_context.db, m_context.clock, m_context.client, m_context.notices, *m_store,
        &m_context.cache, m_context.checkout.fiscal };
    services.terminalId = m_context.terminalId;
    services.branchId = m_context.branchId;
    services.branchName = m_context.branchName;
    services.cashSessionId = m_context.cashSessionId;
    services.userId = [user = m_context.userId] { return user; };
    services.rate = [this] { return m_rate->value(); };
    services.newUuid = m_context.newUuid;
    services.supervisor = m_context.supervisor;
    services.printTicket = m_context.checkout.printTicket;
    services.uploadCashRecords = m_context.checkout.uploadCashRecords;
    services.cashChanged = [this] {
        if (m_drawerCash)
            m_drawerCash->refetch();
        refreshPaymentPanel();
    };
    services.pickedBillIds = [this] { return m_refundPicks; };
    services.cards = m_context.checkout.cards;
    services.chargesChanged = [this] { refreshPaymentPanel(); };
    services.methodLabel = [this](const QString& code) {
        for (const auto& method : m_store->paymentMethods()) {
            if (method.code == code && !method.label.isEmpty())
                return method.label;
        }
        return code;
    };
    // The sale in progress is parked as F8 would park it, with the same refusals.
    services.parkCurrentSale = [this]() -> QCoro::Task<bool> {
        const PosState& state = m_store->state();
        if (state.lines.isEmpty())
            co_return true;
        if (const auto refusal = parkRefusal(state, m_entry->checkoutRunning())) {
            m_context.notices.error(*refusal);
            co_return false;
        }
        QString reference = customerParkReference(state);
        if (reference.isEmpty() || reference == u"MOSTRADOR"_s)
            reference = autoParkReference(m_context.clock.now().toMSecsSinceEpoch());
        parkSale(reference);
        co_return true;
    };
    m_returnMode = new ReturnModeController(std::move(services), m_theme, this);
}

void PosScreen::makeCardMenu()
{
    CounterCardMenuContext context { m_context.db, m_context.clock, m_context.client, m_context.notices };
    context.supervisor = m_context.supervisor;
    context.userId = m_context.userId;
    context.terminalId = m_context.terminalId;
    context.cards = m_context.checkout.cards;
    context.validation = m_context.checkout.validation;
    m_cardMenu = new CounterCardMenu(std::move(context), m_theme, this);
    // The button shows while the till's provider offers any service, as the back office last said.
    m_paymentServices = new QueryObserver(m_context.cache, payments::paymentServicesKey(),
        payments::paymentServicesQuery(m_context.db), payments::paymentServicesObserverOptions(), this);
    const auto showProvider
        = [this] { m_shortcuts->setTerminalDriver(m_cardMenu->providerKey(), m_cardMenu->providers()); };
    connect(m_paymentServices, &QueryObserver::changed, this, showProvider);
    showProvider();
}

void PosScreen::startCheckout()
{
    m_checkout->handleCheckout();
}

void PosScreen::registerRecoveredSale(const RecoveredSale& sale)
{
    const auto orphan = fiscal::OrphanSale::fromJson(sale.payload);
    if (!orphan || orphan->fiscalNumber.isEmpty())
        return;
    m_checkout->registerRecoveredSale(*orphan);
}

CheckoutChange PosScreen::checkoutChange() const
{
    CheckoutChange change;
    const auto& composer = m_payments->state().change;
    if (!composer)
        return change;
    change.plan = composer->plan;
    change.usdBills = composer->usdBills;
    change.pickedBillIds = composer->elegidos;
    change.restReference = composer->restReference;
    change.proveedor = composer->vueltoProveedor;
    change.notReady = changeNotReadyReason(*composer);
    if (m_mobileChange)
        change.pidePin = m_mobileChange->pidePin();
    return change;
}

QCoro::Task<> PosScreen::runVoidCardPayment(qint64 id)
{
    const auto alive = m_alive;
    std::optional<payments::PaymentLine> payment;
    for (const auto& line : m_store->state().payments) {
        if (line.id == id)
            payment = line;
    }
    if (!payment)
        co_return;
    QPointer<payments::CardVoidDialog> dialog = new payments::CardVoidDialog(m_theme, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->ask(*payment);
    bool requested = false;
    QTimer relay;
    relay.setSingleShot(true);
    connect(dialog, &payments::CardVoidDialog::voidRequested, &relay, [&] {
        requested = true;
        relay.start(0);
    });
    connect(dialog, &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    connect(dialog, &QDialog::finished, &relay, [&relay] { relay.start(0); });
    dialog->open();
    co_await qCoro(&relay, &QTimer::timeout);
    if (!*alive || !requested || !dialog)
        co_return;

    QString provider;
    for (const auto& method : m_store->paymentMethods()) {
        if (!payment->posTerminalCode.isEmpty() && method.code == payment->posTerminalCode)
            provider = method.posDriver.trimmed();
    }
    if (provider.isEmpty()) {
        m_context.notices.error(u"No se sabe con qué punto de venta se cobró: anúlelo en el equipo."_s);
        co_return;
    }
    if (!payment->terminalChargeBs) {
        m_context.notices.error(u"No se guardó el monto exacto de este cobro. Anúlelo desde el punto de venta con la "
                                "referencia %1."_s.arg(payment->referenceNumber),
            12s);
        co_return;
    }
    const auto cards = m_context.checkout.cards;
    if (!cards) {
        m_context.notices.error(u"Esta caja no tiene punto de venta configurado."_s);
        co_return;
    }
    dialog->setVoiding(true);
    payments::CardVoidInput input;
    input.provider = provider;
    input.amountBs = *payment->terminalChargeBs;
    input.cardType = payment->cardType.isEmpty() ? u"debito"_s : payment->cardType;
    input.reference = payment->referenceNumber;
    input.chargeId = payment->terminalChargeId;
    const payments::AgentResult result = co_await payments::voidCardCharge(*cards, input);
    if (!*alive)
        co_return;
    if (dialog)
        dialog->setVoiding(false);
    if (!result.approved) {
        m_context.notices.error(u"No se pudo anular: "_s + result.message, 10s);
        co_return;
    }
    m_store->removePayment(id);
    if (dialog)
        dialog->accept();
    m_context.notices.success(u"Cobro anulado en el punto de venta."_s);
}

QCoro::Task<> PosScreen::runRemoveValidatedPayment(qint64 id)
{
    const auto alive = m_alive;
    std::optional<payments::PaymentLine> payment;
    for (const auto& line : m_store->state().payments) {
        if (line.id == id)
            payment = line;
    }
    if (!payment)
        co_return;
    QPointer<ValidatedPaymentDialog> dialog = new ValidatedPaymentDialog(*payment, m_theme, this);
    ++m_openPrompts;
    const int answer = co_await awaitDialog(QPointer<QDialog>(dialog.data()));
    if (!*alive)
        co_return;
    --m_openPrompts;
    // The payment may have gone meanwhile (the sale completed, another path removed it).
    bool still = false;
    for (const auto& line : m_store->state().payments)
        still = still || line.id == id;
    if (dialog)
        dialog->deleteLater();
    if (answer != QDialog::Accepted || !still) {
        backToOmnibar();
        co_return;
    }
    // Off the sale it stays validated and unused on the server, for another charge or to be given back.
    m_store->removePayment(id);
    m_context.notices.info(u"Pago quitado: queda validado y sin usar en «Pagos validados sin usar»."_s, 8s);
    backToOmnibar();
}

void PosScreen::clearSale()
{
    runClearSale();
}

QCoro::Task<> PosScreen::runClearSale()
{
    const auto alive = m_alive;
    const PosState& state = m_store->state();
    if (state.returnMode.active)
        co_return;
    // A sale the server refused after its change went out is the only one with a change that may be let go.
    const bool stuck = state.changeOutResult && m_checkout->stuckAfterRefusal();
    if (state.changeOutResult && !stuck) {
        m_context.notices.error(u"Ya salió un vuelto por SiTef: cobre la venta como está."_s);
        co_return;
    }
    if (m_entry->checkoutRunning()) {
        m_context.notices.error(u"Espere: se está emitiendo el documento fiscal."_s);
        co_return;
    }
    if (state.lines.isEmpty() && !state.customer && state.payments.isEmpty())
        co_return;
    // Money on a card or already in the bank leaves the sale by its own way first; nothing is let go before.
    const auto holdsTakenMoney = [this] {
        for (const auto& payment : m_store->state().payments) {
            if (!payment.terminalChargeId.isEmpty() || !payment.paymentValidationId.isEmpty())
                return true;
        }
        return false;
    };
    if (holdsTakenMoney()) {
        m_context.notices.error(u"Esta venta tiene cobros con tarjeta o pagos validados: quítelos de la lista de "
                                "pagos (se anulan) antes de limpiar la venta."_s,
            6s);
        co_return;
    }
    std::optional<data::SupervisorAuthorization> authorization;
    if (m_context.supervisor) {
        // The server refused a sale whose change already went out: only a supervisor lets it go.
        const payments::PinRequest request = stuck
            ? payments::PinRequest { u"descartar una venta rechazada cuyo vuelto ya salió por Pago Móvil"_s,
                  u"pos.void"_s }
            : payments::PinRequest { u"limpiar la venta en curso (carrito, cliente y pagos)"_s, u"pos.line.remove"_s };
        authorization = co_await m_context.supervisor(request);
    }
    if (!*alive)
        co_return;
    if (!authorization || !authorization->valid) {
        backToOmnibar();
        co_return;
    }
    // What changed while the PIN was asked keeps the sale as it is: a payment that arrived, a checkout that
    // started, a change that went out.
    if (holdsTakenMoney() || m_entry->checkoutRunning()
        || (m_store->state().changeOutResult && !(stuck && m_checkout->stuckAfterRefusal())))
        co_return;
    if (stuck) {
        m_checkout->releaseStuckSale();
        m_context.notices.warning(u"Venta descartada con autorización. El vuelto que salió queda registrado para "
                                  "revisarlo con el administrativo."_s,
            10s);
    }
    m_store->clearSale();
    m_cursor = -1;
    m_context.notices.success(u"Venta limpiada (autorizado por supervisor)."_s);
    backToOmnibar();
}

QCoro::Task<> PosScreen::runRemoveLine(QString productId, int row)
{
    const auto alive = m_alive;
    const bool removed = co_await m_entry->removeLine(productId);
    if (!*alive)
        co_return;
    if (!removed) {
        backToOmnibar();
        co_return;
    }
    const int count = int(m_store->state().lines.size());
    if (row >= 0 && count > 0)
        setCursor(std::max(0, std::min(row, count - 1)));
    else
        dropCursor(true);
}

void PosScreen::setCursor(int row, bool focusCart)
{
    m_cursor = row;
    m_cart->setCursor(row);
    if (focusCart && row >= 0)
        m_cart->view()->setFocus(Qt::OtherFocusReason);
}

void PosScreen::followFocus(QWidget* old, QWidget* now)
{
    if (!now || !isVisible() || now->window() != window())
        return;
    // The search box takes what is typed: a line chosen before must not catch its "-" or its Enter.
    if (now == m_omnibar->field()) {
        if (m_cursor >= 0) {
            m_cursor = -1;
            m_cart->setCursor(-1);
        }
        return;
    }
    // Back from a dialog or another window onto something outside the sales screen (a header button):
    // the cashier's next scan or search goes to the search box.
    const bool cameBack = !old || old->window() != window();
    if (cameBack && !isAncestorOf(now) && !m_store->state().returnMode.active) {
        QMetaObject::invokeMethod(
            this, [this] { backToOmnibar(); }, Qt::QueuedConnection);
    }
}

void PosScreen::dropCursor(bool focusOmnibar)
{
    m_cursor = -1;
    m_cart->setCursor(-1);
    if (focusOmnibar)
        m_omnibar->focusField();
}

bool PosScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !isVisible())
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    // The first delivery of a key to this window only, never while one of its dialogs has it.
    if (!widget || (focus ? widget != focus : !widget->isWindow()) || widget->window() != window())
        return false;
    return handleKey(static_cast<QKeyEvent*>(event));
}

bool PosScreen::handleKey(QKeyEvent* key)
{
    const PosState& state = m_store->state();
    const bool returnMode = state.returnMode.active;
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
    case Qt::Key_F2:
        if (returnMode)
            m_returnMode->checkout();
        else
            startCheckout();
        return true;
    case Qt::Key_F4:
        if (!returnMode)
            dropCursor(true);
        return true;
    case Qt::Key_F8:
        if (returnMode)
            return false;
        if (modifiers & Qt::ShiftModifier)
            openParkedSales();
        else
            handlePark();
        return true;
    default:
        break;
    }

    // The cart cursor.
    if (returnMode || m_entry->checkoutRunning())
        return false;
    QWidget* focus = QApplication::focusWidget();
    const bool inOmnibar = focus == m_omnibar->field();
    if (isTextInput(focus) && !inOmnibar)
        return false;
    // Keys typed in the search box never reach a line chosen earlier.
    if (inOmnibar && m_cursor >= 0)
        dropCursor(false);
    if (inOmnibar && !m_omnibar->text().isEmpty())
        return false;
    const int count = int(state.lines.size());
    if (count == 0) {
        m_cursor = -1;
        return false;
    }
    const int target = m_cursor >= 0 ? m_cursor : count - 1;
    const QString productId = state.lines.at(std::min(target, count - 1)).productId;
    const QString text = key->text();
    switch (key->key()) {
    case Qt::Key_Down:
        setCursor(m_cursor < 0 ? 0 : std::min(m_cursor + 1, count - 1));
        return true;
    case Qt::Key_Up:
        if (m_cursor < 0)
            setCursor(count - 1);
        else if (m_cursor == 0)
            dropCursor(true);
        else
            setCursor(m_cursor - 1);
        return true;
    case Qt::Key_Escape:
        if (m_cursor < 0)
            return false;
        dropCursor(true);
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (m_cursor < 0)
            return false;
        runRemoveLine(productId, std::min(m_cursor, count - 2));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The Enter that ends a scan is the scanner's.
        if (m_cursor < 0 || (m_scanner && m_scanner->holdsScan()))
            return false;
        // A line that must be scanned is not typed: its quantity can only be forced, behind the PIN.
        if (isScanLocked(state.lines.at(m_cursor), returnMode))
            m_entry->forceQuantity(productId);
        else
            m_cart->editQuantity(m_cursor);
        return true;
    default:
        break;
    }
    if (text == u"%" && m_cursor >= 0) {
        m_entry->requestDiscount(productId);
        return true;
    }
    if (text == u"+" || text == u"=") {
        m_entry->increment(productId);
        return true;
    }
    if (text == u"-" || text == u"_") {
        m_entry->decrement(productId);
        return true;
    }
    return false;
}

} // namespace talmir::pos::gui

namespace talmir::pos::gui {

ParkedSalesView PosScreen::parkedView() const
{
    const PosState& state = m_store->state();
    ParkedSalesView view;
    view.sales = state.suspendedTickets;
    view.cartBusy = !state.lines.isEmpty();
    view.nowMs = m_context.clock.now().toMSecsSinceEpoch();
    view.trayAvailable = m_tray != nullptr;
    view.online = m_tray && m_tray->online();
    if (m_tray) {
        QPointer<BranchTray> tray(m_tray);
        view.trayRefusal = [tray](const ParkedSale& sale) { return trayRefusal(sale, tray && tray->online()); };
    }
    return view;
}

void PosScreen::refreshParkedLink()
{
    const PosState& state = m_store->state();
    const int count = int(state.suspendedTickets.size());
    int others = 0;
    if (m_tray) {
        for (const TrayEntry& entry : m_tray->enEspera())
            others += entry.deEstaCaja ? 0 : 1;
    }
    QStringList parts;
    if (count > 0)
        parts << (count == 1 ? u"1 ticket parqueado"_s : u"%1 tickets parqueados"_s.arg(count));
    if (others > 0)
        parts << u"%1 en espera de otra caja"_s.arg(others);
    // A link: a click opens the list, as Shift+F8 does.
    const QString text = parts.join(u" · "_s) + u" · ver la lista (Shift+F8)"_s;
    m_parkedLink->setText(parts.isEmpty() ? QString() : u"<a href=\"parked\">%1</a>"_s.arg(text.toHtmlEscaped()));
    m_parkedLink->setAccessibleName(parts.isEmpty() ? QString() : text);
    m_parkedLink->setVisible(!parts.isEmpty() && !m_registration->isVisible());
    if (m_parkedDialog)
        m_parkedDialog->setView(parkedView());
    if (m_trayList) {
        m_trayList->setCartBusy(!state.lines.isEmpty());
        m_trayList->setNow(m_context.clock.now().toMSecsSinceEpoch());
    }
}

void PosScreen::handlePark()
{
    if (m_store->state().returnMode.active || m_parking)
        return;
    runPark();
}

QCoro::Task<> PosScreen::runPark()
{
    const auto alive = m_alive;
    const PosState& state = m_store->state();
    if (const auto refusal = parkRefusal(state, m_entry->checkoutRunning())) {
        m_context.notices.error(*refusal);
        co_return;
    }
    QString reference = customerParkReference(state);
    if (reference.isEmpty()) {
        m_parking = true;
        QPointer<ParkReferenceDialog> dialog = new ParkReferenceDialog(m_theme, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        ++m_openPrompts;
        const QPointer<QDialog> asDialog(dialog.data());
        const int result = co_await awaitDialog(asDialog);
        if (!*alive)
            co_return;
        --m_openPrompts;
        m_parking = false;
        std::optional<QString> typed;
        if (dialog) {
            if (result == QDialog::Accepted)
                typed = dialog->reference();
            dialog->deleteLater();
        }
        if (!typed) {
            backToOmnibar();
            co_return;
        }
        reference = *typed;
        // The cart may have changed while the reference was typed.
        if (const auto refusal = parkRefusal(m_store->state(), m_entry->checkoutRunning())) {
            m_context.notices.error(*refusal);
            co_return;
        }
    }
    parkSale(reference);
    m_context.notices.success(u"Venta parqueada: "_s + reference);
    m_cursor = -1;
    backToOmnibar();
}

void PosScreen::parkSale(const QString& reference)
{
    const QJsonObject context = parkContext(m_quote->context(), m_quote->reservationId());
    m_store->suspend(reference, context);
    m_quote->clear();
}

QCoro::Task<bool> PosScreen::recoverParked(QString id, std::optional<ParkedSale> trayRecord)
{
    const auto alive = m_alive;
    const PosQueryContext ctx = queries();
    const QString branch = m_context.branchId;
    PriceLookup primary = [ctx, branch](QString productId) -> QCoro::Task<std::optional<ResolvedPrice>> {
        const auto record = co_await getEffectivePrice(ctx, productId, branch, true);
        co_return normalizeResolvedPrice(ctx, productId, record);
    };
    PriceLookup fallback = [ctx, branch](QString productId) -> QCoro::Task<std::optional<ResolvedPrice>> {
        const auto record = localEffectivePrice(ctx, productId, branch);
        co_return normalizeResolvedPrice(ctx, productId, record);
    };
    QPointer<QuoteInCart> quote(m_quote);
    RecoverDeps deps { *m_store, m_context.notices, primary, fallback,
        [quote](std::optional<QuoteContext> context, QString reservationId) {
            if (quote)
                quote->restore(std::move(context), std::move(reservationId));
        } };
    const bool recovered = co_await recoverParkedSale(deps, id, trayRecord);
    if (*alive && recovered) {
        m_cursor = -1;
        backToOmnibar();
    }
    co_return recovered;
}

void PosScreen::openParkedSales()
{
    if (m_parkedDialog) {
        m_parkedDialog->raise();
        return;
    }
    m_parkedDialog = new ParkedSalesDialog(parkedView(), m_theme, this);
    m_parkedDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_parkedDialog->setWindowModality(Qt::WindowModal);
    if (m_tray) {
        m_trayList = new BranchTrayList(*m_tray, m_theme);
        m_trayList->setCartBusy(!m_store->state().lines.isEmpty());
        m_trayList->setNow(m_context.clock.now().toMSecsSinceEpoch());
        m_parkedDialog->setTrayWidget(m_trayList);
        connect(m_trayList, &BranchTrayList::takeRequested, this, [this](const QString& id) { takeFromTray(id); });
        connect(m_parkedDialog, &ParkedSalesDialog::leaveInTrayRequested, this,
            [this](const QString& id) { runLeaveInTray(id); });
        m_tray->refrescar();
    }
    connect(
        m_parkedDialog, &ParkedSalesDialog::recoverRequested, this, [this](const QString& id) { recoverParked(id); });
    connect(m_parkedDialog, &ParkedSalesDialog::discardRequested, this,
        [this](const QString& id) { runDiscardParked(id); });
    connect(m_parkedDialog, &ParkedSalesDialog::printRequested, this,
        [this](const QString& id) { runPrintParkedLabel(id); });
    connect(m_parkedDialog, &QDialog::finished, this, [this] { backToOmnibar(); });
    m_parkedDialog->open();
}

QCoro::Task<bool> PosScreen::takeFromTray(QString entryId)
{
    const auto alive = m_alive;
    if (!m_tray)
        co_return false;
    if (!m_store->state().lines.isEmpty()) {
        m_context.notices.warning(kTakeBusyText);
        co_return false;
    }
    if (m_trayList)
        m_trayList->setTaking(entryId);
    const std::optional<TakenSale> taken = co_await m_tray->tomar(entryId);
    if (!*alive)
        co_return false;
    if (m_trayList)
        m_trayList->setTaking(QString());
    if (!taken)
        co_return false;
    const bool recovered = co_await recoverParked(taken->ticket.id, taken->ticket);
    if (!*alive || !recovered)
        co_return false;
    QString text = u"Venta tomada de "_s + (taken->de.caja.isEmpty() ? u"otra caja"_s : taken->de.caja);
    if (!taken->de.dejadaPor.isEmpty())
        text += u" (la dejó "_s + taken->de.dejadaPor + u")"_s;
    m_context.notices.success(text + u". Se cobra en esta caja."_s);
    if (!taken->de.nota.isEmpty())
        m_context.notices.info(u"Nota de la otra caja: "_s + taken->de.nota, 12s);
    if (m_parkedDialog)
        m_parkedDialog->accept();
    m_omnibar->focusField();
    co_return true;
}

QCoro::Task<> PosScreen::runLeaveInTray(QString id)
{
    const auto alive = m_alive;
    if (!m_tray)
        co_return;
    std::optional<ParkedSale> sale;
    for (const ParkedSale& parked : m_store->state().suspendedTickets) {
        if (parked.id == id)
            sale = parked;
    }
    if (!sale)
        co_return;
    if (const auto refusal = trayRefusal(*sale, m_tray->online())) {
        m_context.notices.error(*refusal, 10s);
        co_return;
    }
    QWidget* parent = m_parkedDialog ? static_cast<QWidget*>(m_parkedDialog.data()) : this;
    QPointer<LeaveInTrayDialog> dialog = new LeaveInTrayDialog(*sale, m_tray->horas(), m_theme, parent);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &LeaveInTrayDialog::confirmed, this, [this, dialog, sale = *sale](const QString& note) {
        auto send
            = [](QPointer<BranchTray> tray, QPointer<LeaveInTrayDialog> d, ParkedSale s, QString n) -> QCoro::Task<> {
            if (!tray)
                co_return;
            if (d)
                d->setSending(true);
            const bool left = co_await tray->dejar(s, n);
            if (!d)
                co_return;
            d->setSending(false);
            if (left)
                d->accept();
        };
        send(m_tray, dialog, sale, note);
    });
    ++m_openPrompts;
    const QPointer<QDialog> asDialog(dialog.data());
    co_await awaitDialog(asDialog);
    if (!*alive)
        co_return;
    --m_openPrompts;
    if (dialog)
        dialog->deleteLater();
}

QCoro::Task<> PosScreen::runDiscardParked(QString id)
{
    const auto alive = m_alive;
    std::optional<ParkedSale> sale;
    for (const ParkedSale& parked : m_store->state().suspendedTickets) {
        if (parked.id == id)
            sale = parked;
    }
    if (!sale)
        co_return;
    if (const auto refusal = discardRefusal(*sale)) {
        m_context.notices.error(*refusal, 10s);
        co_return;
    }
    std::optional<data::SupervisorAuthorization> authorization;
    if (m_context.supervisor) {
        const payments::PinRequest request { u"descartar la venta parqueada "_s + sale->docRef, u"pos.line.remove"_s };
        authorization = co_await m_context.supervisor(request);
    }
    if (!*alive || !authorization || !authorization->valid)
        co_return;
    m_store->discardSuspended(id);
    m_context.notices.success(u"Parqueada descartada: "_s + sale->docRef);
}

QCoro::Task<> PosScreen::runPrintParkedLabel(QString id)
{
    const auto alive = m_alive;
    std::optional<ParkedSale> sale;
    for (const ParkedSale& parked : m_store->state().suspendedTickets) {
        if (parked.id == id)
            sale = parked;
    }
    if (!sale)
        co_return;
    if (!m_context.checkout.printTicket) {
        m_context.notices.error(u"No se pudo imprimir: "_s + payments::NO_RECEIPT_PRINTER, 8s);
        co_return;
    }
    fiscal::TicketDocument document;
    document.title = u"VENTA APARTADA"_s;
    document.rows << fiscal::TicketRow { u"Fecha"_s,
        QLocale(u"es_VE"_s)
            .toString(QDateTime::fromMSecsSinceEpoch(sale->createdAt).toLocalTime(), QLocale::ShortFormat) };
    if (sale->customer && !sale->customer->name.isEmpty())
        document.rows << fiscal::TicketRow { u"Cliente"_s, sale->customer->name };
    document.rows << fiscal::TicketRow { u"Artículos"_s, formatDecimal(parkedItemCount(sale->lines), 0, 3) };
    document.rows << fiscal::TicketRow { u"Total"_s, formatUsd(parkedTotalUsd(sale->lines)) };
    document.code = fiscal::TicketCode { u"Referencia"_s, sale->docRef };
    const double paid = paidOnParkedSale(*sale);
    document.notes << (paid > 0 ? u"ATENCION: ya tiene %1 cobrados."_s.arg(formatUsd(paid))
                                : u"Sin cobros aplicados."_s);
    document.notes << u"Recuperar en la caja con la referencia."_s;
    const auto outcome = co_await m_context.checkout.printTicket(document);
    if (!*alive)
        co_return;
    if (outcome.success)
        m_context.notices.success(u"Etiqueta enviada a la ticketera."_s);
    else
        m_context.notices.error(u"No se pudo imprimir: "_s + outcome.message, 8s);
}

} // namespace talmir::pos::gui

namespace talmir::pos::gui {

QCoro::Task<> PosScreen::runPrescription(CatalogItem item, double quantity)
{
    const auto alive = m_alive;
    const auto& customer = m_store->state().customer;
    const PrescriptionRequest request { item.id, item.name, item.isControlled, customer ? customer->id : QString(),
        customer ? customer->name : QString(), quantity };
    const PrescriptionServices services { m_context.db, m_context.clock, m_context.client, m_context.newUuid };
    QPointer<PrescriptionDialog> dialog
        = new PrescriptionDialog(request, services, m_context.supervisor, m_theme, this);
    ++m_openPrompts;
    const QPointer<QDialog> asDialog(dialog.data());
    co_await awaitDialog(asDialog);
    if (!*alive)
        co_return;
    --m_openPrompts;
    std::optional<PrescriptionPick> pick;
    QString registered; // the notice of a prescription written in the dialog
    if (dialog) {
        pick = dialog->pick();
        registered = dialog->savedNotice();
        dialog->deleteLater();
    }
    if (!pick) {
        backToOmnibar();
        co_return;
    }
    QString authorizer = pick->autorizadoPor;
    if (item.isControlled && authorizer.isEmpty()) {
        // A controlled drug is dispensed only with the pharmacist's PIN.
        std::optional<data::SupervisorAuthorization> authorization;
        if (m_context.supervisor) {
            const payments::PinRequest pin { u"dispensar el controlado "_s + item.name, u"controlados.dispense"_s };
            authorization = co_await m_context.supervisor(pin);
        }
        if (!*alive)
            co_return;
        if (!authorization || !authorization->valid) {
            backToOmnibar();
            co_return;
        }
        authorizer = authorization->userId;
    }
    AddRequest add;
    add.prescriptionItemId = pick->item.id;
    add.authorizedQty = pick->remaining;
    add.quantity = quantity;
    add.authorizingUserId = authorizer;
    const AddOutcome outcome = m_store->tryAddProduct(item, add);
    if (!outcome.ok) {
        m_context.notices.error(u"No se pudo agregar %1."_s.arg(item.name));
    } else {
        const QString prefix = outcome.added > 1 ? formatDecimal(outcome.added, 0, 3) + u" × "_s : QString();
        const QString doctor = pick->prescription.doctorName;
        m_context.notices.success(!registered.isEmpty() ? registered
                : item.isControlled
                ? u"%1%2 dispensado (récipe Dr. %3, autorizado por el regente)."_s.arg(prefix, item.name, doctor)
                : u"%1%2 añadido al ticket (récipe Dr. %3)."_s.arg(prefix, item.name, doctor));
    }
    backToOmnibar();
}

} // namespace talmir::pos::gui

namespace talmir::pos::gui {

QCoro::Task<> PosScreen::runCapturePrescription()
{
    const auto alive = m_alive;
    const auto& customer = m_store->state().customer;
    if (!customer || customer->id.isEmpty())
        co_return;
    PrescriptionRequest request;
    request.customerId = customer->id;
    request.customerName = customer->name;
    request.captureMode = true;
    const PrescriptionServices services { m_context.db, m_context.clock, m_context.client, m_context.newUuid };
    QPointer<PrescriptionDialog> dialog
        = new PrescriptionDialog(request, services, m_context.supervisor, m_theme, this);
    dialog->setMedicineSearch([this](const QString& text) {
        return browseCatalog(m_context.db, m_context.clock, m_context.tax, text, m_context.branchId, 20).products;
    });
    ++m_openPrompts;
    const QPointer<QDialog> asDialog(dialog.data());
    co_await awaitDialog(asDialog);
    if (!*alive)
        co_return;
    --m_openPrompts;
    if (dialog) {
        if (!dialog->savedNotice().isEmpty())
            m_context.notices.success(dialog->savedNotice());
        dialog->deleteLater();
    }
    // The profile shows the prescription just recorded.
    if (m_profileDrawer->isVisible())
        runOpenProfile();
}

QCoro::Task<> PosScreen::runOpenProfile()
{
    const auto alive = m_alive;
    const auto& customer = m_store->state().customer;
    if (!customer || customer->id.isEmpty())
        co_return;
    const QString id = customer->id;
    m_profileDrawer->setLoading();
    m_profileDrawer->show();
    std::optional<data::ClinicalProfile> profile;
    try {
        const ClinicalProfileAnswer answer = co_await fetchClinicalProfile(queries(), id);
        if (answer.offline)
            profile = answer.offline;
        else
            profile = clinicalProfileFromJson(answer.online);
    } catch (const std::exception& error) {
        qCInfo(lcScreen) << "clinical profile not read:" << error.what();
    }
    if (!*alive)
        co_return;
    const auto& now = m_store->state().customer;
    if (!now || now->id != id)
        co_return;
    if (profile && profile->customer.id.isEmpty())
        profile->customer.id = id;
    if (profile)
        m_profileDrawer->setProfile(*profile, m_context.clock.now());
    else
        m_profileDrawer->setFailed();
}

} // namespace talmir::pos::gui
