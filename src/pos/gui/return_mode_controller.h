#pragma once

// The sales screen's return mode: the omnibar's "#<number>" starts a return (park, PIN, sale loaded into
// the cart at quantity 0), F2 registers it with the refunds entered in the payment panel, and the
// banner's abort leaves it. The dialogs are the till's own; the flows behind them are ReturnStart and
// ReturnRegistration.

#include "documents/quote_pdf.h"
#include "documents/returns.h"
#include "fiscal/sale_lookup.h"
#include "fiscal/ticket_printer.h"
#include "payments/supervisor_prompt.h"
#include "pos/return_card_refunds.h"
#include "pos/return_registration.h"
#include "pos/return_start.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace talmir {
class BackendClient;
class Clock;
class DownloadsWriter;
class Notices;
class QueryCache;
namespace db {
class Database;
}
namespace fiscal {
class FiscalStation;
}
namespace ui {
struct Theme;
}
} // namespace talmir

namespace talmir::payments {
struct CardTerminalDeps;
}

namespace talmir::pos {
class PosStore;
}

namespace talmir::pos::gui {

class StoreCreditIssuedDialog;

// What a return gives back for the units in the cart: the goods and the share of the sale's IGTF, and
// that share in Bs as the credit note reverses it.
struct GivingBack
{
    double totalUsd = 0;
    double igtfBs = 0;
};

struct ReturnModeServices
{
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    Notices& notices;
    PosStore& store;
    QueryCache* cache = nullptr;
    fiscal::FiscalStation* fiscal = nullptr;
    DownloadsWriter* downloads = nullptr; // none: the voucher is not saved as PDF
    QString terminalId {};
    QString branchId {};
    QString branchName {};
    std::function<QString()> cashSessionId {};
    std::function<QString()> userId {};
    std::function<std::optional<double>()> rate {};
    std::function<QString()> newUuid {};
    payments::SupervisorPinPrompt supervisor {};
    // Parks the sale in progress as the cashier's own park does; empty: a return needs an empty cart.
    std::function<QCoro::Task<bool>()> parkCurrentSale {};
    // The dialogs; empty: the till's own.
    ReturnReasonPrompt reason {};
    std::function<void(ReturnResult)> showResult {};
    std::function<void(StoreCreditVoucher)> showStoreCredit {};
    fiscal::DocumentPrinter printTicket {}; // none: the voucher is not printed
    std::function<void()> uploadCashRecords {}; // not awaited
    std::function<void()> cashChanged {}; // the drawer's bills are read again
    std::function<QStringList()> pickedBillIds {}; // the drawer bills the cashier said go back
    std::function<QString(QString)> methodLabel {}; // empty: the code
    std::shared_ptr<const payments::CardTerminalDeps> cards {}; // none: no card terminal here, nothing is voided
    std::function<void()> chargesChanged {}; // the card refunds shown need a refresh
};

class ReturnModeController : public QObject
{
    Q_OBJECT

public:
    ReturnModeController(ReturnModeServices services, const ui::Theme& theme, QWidget* host);
    ~ReturnModeController() override;

    // The omnibar's return choice.
    QCoro::Task<> pickInvoice(QString number);
    // F2 in return mode.
    QCoro::Task<> checkout();
    // The banner's "Abortar Devolución": after money went back, only with a second thought and a PIN.
    void abort();
    // The screen started in return mode (the till stopped during a return): the return is rebuilt from the
    // till's copy of the sale, or left with a warning when it cannot be.
    void restoreAfterRestart();

    // Where the store-credit voucher is saved as PDF; none: it is not.
    void setDownloads(DownloadsWriter* downloads) { m_services.downloads = downloads; }

    bool processing() const;

    // The sale's card charges that can still go back to the card, and those being voided now.
    QList<ReturnCardCharge> refundableCharges() const;
    const QSet<QString>& voidingCharges() const { return m_voiding; }
    // Bs of the charges an earlier, unfinished attempt at this return already voided.
    double earlierRefundedBs() const;
    // The rate the return is worked out at: the sale's, else the current one; 0 without any.
    double returnRate() const;
    // The void button of a charge: confirmation, the void on the terminal, and the refund it becomes.
    QCoro::Task<> voidCharge(QString chargeId, double pendingUsd);
    const std::optional<LoadedReturn>& loaded() const { return m_loaded; }
    // None outside a loaded return.
    std::optional<GivingBack> givingBack() const;
    ReturnRegistration& registration() { return *m_registration; }

private:
    ReturnRequest request() const;
    void exitReturnMode();
    void restoreDraft();
    void loadCharges();
    void addRefundOf(const ReturnCardCharge& charge, bool earlier);
    void chargesChanged();
    QCoro::Task<> abandonAfterMoneyOut(ReturnRequest asked);
    QCoro::Task<std::optional<ReturnReason>> askReason(ReturnReasonRequest request);
    void showResult(ReturnResult result);
    void showStoreCredit(StoreCreditVoucher voucher);
    QCoro::Task<> printVoucher(QPointer<StoreCreditIssuedDialog> dialog, StoreCreditVoucher voucher);

    ReturnModeServices m_services;
    const ui::Theme& m_theme;
    QPointer<QWidget> m_host;
    fiscal::TillSaleLookup m_lookup;
    std::unique_ptr<documents::CreateReturnMutation> m_returns;
    std::unique_ptr<ReturnRegistration> m_registration;
    std::optional<LoadedReturn> m_loaded;
    std::optional<StoreCreditVoucher> m_voucherAfterResult;
    ReturnCharges m_charges;
    QSet<QString> m_voiding;
    bool m_starting = false;
    bool m_abandoning = false;
};

} // namespace talmir::pos::gui
