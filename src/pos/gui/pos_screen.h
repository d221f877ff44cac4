#pragma once

// The sales screen of a till with an open shift. It composes the search box, the catalogue, the cart
// with its totals and the payment column, owns the handlers they call (product entry, customers,
// payments, clearing the sale) and the keyboard of the screen, and asks a supervisor's PIN before
// every guarded operation. What later versions bring (checkout, parked sales, returns, customer
// registration, prescriptions, quotes) has its place here and says so in a notice until then.
//
// Children: "posHeader", "omnibar", "customerCard", "parkedLink", "cataloguePanel", "returnBanner",
// "cartTable", "totalsPanel", "lotsButton", "paymentPanel", "shortcutBar".

#include "core/liveness.h"
#include "pos/branch_tray.h"
#include "pos/checkout.h"
#include "pos/drawer_cash.h"
#include "pos/gui/branch_tray_widgets.h"
#include "pos/gui/clinical_profile_drawer.h"
#include "pos/gui/customer_registration_form.h"
#include "pos/gui/parked_sales_dialog.h"
#include "pos/gui/payment_components.h"
#include "pos/price_queries.h"
#include "pos/product_entry.h"
#include "pos/sale_session.h"
#include "ui/theme.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace talmir {
class BackendClient;
class LocalStorage;
struct RecoveredSale;
class Notices;
class QueryCache;
class QueryObserver;
namespace sync {
class Connectivity;
class Freshness;
class TaxSettings;
class Timers;
} // namespace sync
namespace ui {
class BarcodeScanner;
}
} // namespace talmir

namespace talmir::pos {
class OmnibarSearch;
class QuoteInCart;
class RateQuery;
} // namespace talmir::pos

namespace talmir::fiscal {
class FiscalStation;
}

namespace talmir::cash {
class CashSessionService;
}

namespace talmir::pos::gui {

class CartTable;
class CataloguePanel;
class CounterCardMenu;
class MobileChangeLink;
class CustomerCard;
class Omnibar;
class PaymentPanel;
class ReturnBanner;
class ReturnModeController;
class ShortcutBar;
class TotalsPanel;
struct PaymentPanelState;

// What the checkout needs beyond the screen's own services. A prompt left empty is the till's own dialog.
struct ScreenCheckout
{
    fiscal::FiscalStation* fiscal = nullptr; // none: no document is printed here
    std::shared_ptr<const payments::CardTerminalDeps> cards {}; // none: no card terminal
    payments::ChangeOut* changeOut = nullptr; // none: no change by mobile payment
    // The provider's service the change form probes; none: the change by mobile payment is not offered.
    payments::PaymentValidationService* validation = nullptr;
    QString terminalCode {};
    DocumentChoicePrompt chooseDocument {};
    ContingencyInvoicePrompt contingencyInvoice {};
    SaleResultPrompt showResult {};
    TicketPrinter printTicket {};
    NonFiscalPrinter printNonFiscal {};
    std::function<void()> uploadCashRecords {};
    std::chrono::milliseconds registrationTimeout = payments::SUBIDA_TIMEOUT_MS;
};

struct PosScreenContext
{
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    sync::Connectivity& connectivity;
    const sync::TaxSettings& tax;
    QueryCache& cache;
    Notices& notices;
    sync::Timers& timers;
    LocalStorage* storage = nullptr;
    payments::SupervisorPinPrompt supervisor {};
    // The payment components; empty factories: the plain stand-ins.
    PaymentWidgets payments {};
    QString branchId {};
    QString branchName {};
    QString terminalId {};
    QString cashierName {};
    QString userId {};
    bool percibeIgtf = false; // the branch withholds IGTF
    std::function<QString()> cashSessionId {};
    // The drawer's service: a void brings the server's account of the drawer up to date; none: it does not.
    cash::CashSessionService* cash = nullptr;
    std::function<void(const QString& customerId)> pullCustomer {};
    std::function<QString()> newUuid {};
    std::function<double()> random {};
    std::function<void()> uploadSnapshots {};
    // Told whenever the screen has a sale in progress or not (false when it closes).
    std::function<void(bool)> saleInProgress {};
    // Milliseconds of a monotonic clock for the digit keys and the scanner; a steady clock when empty.
    std::function<qint64()> nowMs {};
    ScreenCheckout checkout {};
};

class PosScreen : public QWidget
{
    Q_OBJECT

public:
    PosScreen(PosScreenContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~PosScreen() override;

    SaleSession& session() { return *m_session; }
    PosStore& store() { return *m_store; }
    ProductEntry& entry() { return *m_entry; }
    Omnibar* omnibar() const { return m_omnibar; }
    CartTable* cart() const { return m_cart; }
    PaymentPanel* payments() const { return m_payments; }
    CataloguePanel* catalogue() const { return m_catalogue; }
    // The quote loaded into the cart (registered as the quote loader while the screen is shown).
    QuoteInCart* quote() const { return m_quote; }
    TotalsPanel* totals() const { return m_totals; }
    Checkout& checkout() { return *m_checkout; }
    ReturnModeController& returnMode() { return *m_returnMode; }
    // The card terminal's menu and the list of unbacked charges, as the counter opens them.
    CounterCardMenu& cardMenu() { return *m_cardMenu; }
    // "talmir:register-recovered-sale": a sale whose invoice printed comes back to be registered.
    void registerRecoveredSale(const talmir::RecoveredSale& sale);
    int cursor() const { return m_cursor; }
    // The scanner's way in, for a reader that is not a keyboard (and for tests).
    void scan(const QString& code);
    // Runs a pending search and paints what changed (the benchmark's end of a keystroke).
    void settle();
    // The search behind the search box (the benchmark's way to its baseline).
    OmnibarSearch* productSearch() const { return m_search; }

    // Parked sales: park the cart (F8), the list (Shift+F8), take one back.
    void handlePark();
    void openParkedSales();
    ParkedSalesDialog* parkedSalesDialog() const { return m_parkedDialog; }
    BranchTray* tray() const { return m_tray; }
    QCoro::Task<bool> takeFromTray(QString entryId);
    CustomerRegistrationForm* registrationForm() const { return m_registration; }
    ClinicalProfileDrawer* profileDrawer() const { return m_profileDrawer; }
    QCoro::Task<bool> recoverParked(QString id, std::optional<ParkedSale> trayRecord = std::nullopt);

signals:
    // The omnibar's list for the newest text is shown.
    void omnibarResultsShown(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void wire();
    void refresh(PosChanges what);
    void refreshPaymentPanel();
    void followCustomerMoney(const QString& customerId, bool processing);
    void showCartLots();
    void fillRefundOptions(PaymentPanelState& panel);
    std::optional<double> rateInUse() const;
    void refreshLayout();
    void onOmnibarText(const QString& text);
    void showOmnibarResults();
    void onSearchFound(quint64 generation, const QString& text, const QList<CatalogItem>& items);
    void lookUpCustomerWhileTyping(const QString& text);
    void pickProduct(const CatalogItem& product, PickOptions options = {});
    void pickCustomer(const QString& doc);
    bool handleKey(QKeyEvent* key);
    void setCursor(int row, bool focusCart = true);
    void dropCursor(bool focusOmnibar);
    void followFocus(QWidget* old, QWidget* now);
    void clearSale();
    void removePayment(qint64 id);
    void makeCheckout();
    void makeReturnMode();
    void makeCardMenu();
    QCoro::Task<> runRemoveValidatedPayment(qint64 id);
    void startCheckout();
    QCoro::Task<> runVoidCardPayment(qint64 id);
    bool addPayment(const PaymentSubmission& payment);
    void showMediosX();
    void backToOmnibar();
    QCoro::Task<> runClearSale();
    QCoro::Task<> runRemoveLine(QString productId, int row);
    QCoro::Task<> runPickCustomer(QString doc, bool registering = false);
    QCoro::Task<> runRegisterCustomer(RegistrationInput input);
    QCoro::Task<> runPark();
    QCoro::Task<> runLeaveInTray(QString id);
    ParkedSalesView parkedView() const;
    QCoro::Task<> runOpenProfile();
    QCoro::Task<> runPrescription(CatalogItem item, double quantity);
    QCoro::Task<> runCapturePrescription();
    void parkSale(const QString& reference);
    QCoro::Task<> runDiscardParked(QString id);
    QCoro::Task<> runPrintParkedLabel(QString id);
    void refreshParkedLink();
    QCoro::Task<> runCustomerLookup(QString doc, quint64 generation);
    EntryPrompts makePrompts();
    PosQueryContext queries();
    bool anyDialogOpen() const;
    void updateSaleInProgress();
    DrawerCash drawerCash(const QString& sessionId);
    bool addRefund(const PaymentSubmission& payment);
    void followCustomerNotices();
    QCoro::Task<> runClinicalAlerts(QString customerId);
    QCoro::Task<> runReservedGoods(QString doc, QString name);
    void openAlternatives(const CatalogItem& product);
    QCoro::Task<> runReservation(CatalogItem product, BranchStock branch);

    PosScreenContext m_context;
    const ui::Theme& m_theme;
    std::unique_ptr<sync::Freshness> m_freshness;
    std::unique_ptr<SaleSession> m_session;
    PosStore* m_store = nullptr; // the session's
    std::unique_ptr<ProductEntry> m_entry;
    Checkout* m_checkout = nullptr;
    ReturnModeController* m_returnMode = nullptr;
    CounterCardMenu* m_cardMenu = nullptr;
    QueryObserver* m_paymentServices = nullptr;
    OmnibarSearch* m_search = nullptr;
    QuoteInCart* m_quote = nullptr;
    RateQuery* m_rate = nullptr;
    RateQuery* m_eurRate = nullptr; // for payments in euros
    QueryObserver* m_methods = nullptr;
    QueryObserver* m_changeConfig = nullptr;
    // The cart customer's store credit and unsent credit sales, for the payment column.
    QueryObserver* m_storeCredit = nullptr;
    QString m_moneyCustomerId;
    bool m_moneyProcessing = false;
    double m_unsyncedCreditUsd = 0;
    MobileChangeLink* m_mobileChange = nullptr;
    ui::BarcodeScanner* m_scanner = nullptr;

    QWidget* m_header = nullptr;
    Omnibar* m_omnibar = nullptr;
    CustomerCard* m_customerCard = nullptr;
    QLabel* m_parkedLink = nullptr;
    CustomerRegistrationForm* m_registration = nullptr;
    ClinicalProfileDrawer* m_profileDrawer = nullptr;
    QPointer<ParkedSalesDialog> m_parkedDialog;
    QPointer<BranchTrayList> m_trayList;
    BranchTray* m_tray = nullptr;
    bool m_trayStarted = false;
    bool m_parking = false;
    CataloguePanel* m_catalogue = nullptr;
    ReturnBanner* m_returnBanner = nullptr;
    CartTable* m_cart = nullptr;
    TotalsPanel* m_totals = nullptr;
    QPushButton* m_lots = nullptr;
    PaymentPanel* m_payments = nullptr;
    ShortcutBar* m_shortcuts = nullptr;
    QWidget* m_workArea = nullptr;

    // The newest search and what it found.
    QString m_omnibarText;
    QList<CatalogItem> m_found;
    QString m_foundFor;
    quint64 m_customerLookup = 0;
    QTimer* m_debounce = nullptr;
    QTimer* m_promotionsTimer = nullptr;
    QTimer* m_previewTimer = nullptr;

    int m_cursor = -1;
    int m_openPrompts = 0; // dialogs the flows are waiting on
    // The shift's expected cash, followed per shift.
    QueryObserver* m_drawerCash = nullptr;
    QString m_drawerSession;
    // The cart customer's clinical alerts (the card's mark), and who was already warned once.
    QString m_alertsCustomerId;
    bool m_customerAlerts = false;
    QSet<QString> m_alertedCustomers;
    QString m_reservedDoc;
    QSet<QString> m_reservedWarned;
    bool m_resultOpen = false; // the sale result dialog is on screen
    bool m_listening = false;
    bool m_saleInProgress = false;
    Liveness m_liveness;
};

} // namespace talmir::pos::gui
