#pragma once

// F2 in return mode: the checks, the credit note printed once, the refunds, the return registered
// (posted or queued under one client UUID), the goods back in stock, the journals closed and the result.
// A printed note is journalled (a sync mark per sale) before anything else can fail, so a repeated F2,
// even after a restart, reuses that note and that UUID instead of printing a second paper; a printer that
// cannot tell whether the note came out stops the return without a mark.
//
//     ReturnRegistration registration(services, prompts);
//     registration.setContext(context);              // the sale loaded for return
//     co_await registration.handleCheckout(request); // F2

#include "core/liveness.h"
#include "documents/returns.h"
#include "documents/store_credit_voucher.h"
#include "fiscal/fiscal_line.h"
#include "fiscal/note_printing.h"
#include "payments/payment_line.h"
#include "pos/return_context.h"
#include "pos/return_rules.h"

#include <QJsonObject>
#include <QObject>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class Clock;
class Notices;
namespace db {
class Database;
}
namespace fiscal {
class FiscalStation;
}
} // namespace talmir

namespace talmir::pos {

// A credit note on paper whose return is not registered yet.
struct HeldCreditNote
{
    QString ticketId;
    QString devolucionUuid;
    QJsonObject emittedNote;
    fiscal::NoteTaxTotals noteMachineBs;

    QJsonObject toJson() const;
    // None unless the text is an object naming its sale, UUID and note number.
    static std::optional<HeldCreditNote> fromJson(const QString& text);
};

struct ReturnReason
{
    QString text;
    bool restock = false;
};

// What ReturnReasonDialog is opened with.
struct ReturnReasonRequest
{
    QString invoiceNumber;
    QString invoiceDateIso;
    QString provisionalNumber;
    QStringList productNames;
};

// The reason dialog; none when the cashier cancelled.
using ReturnReasonPrompt = std::function<QCoro::Task<std::optional<ReturnReason>>(ReturnReasonRequest)>;

struct ReturnResult
{
    QString affectedInvoiceNumber;
    std::optional<double> igtfBs;
    std::optional<double> goodsBs;
    QStringList refundLabels;
    QString noteNumber; // empty: pending
    bool offline = false;
    QString returnNumber; // the server's, when online
    std::optional<double> totalBs;
    double totalUsd = 0;
    double units = 0;
    bool restock = false;
};

using StoreCreditVoucher = documents::StoreCreditVoucher;

struct ReturnPrompts
{
    ReturnReasonPrompt reason {};
    std::function<void(ReturnResult)> showResult {};
    std::function<void(StoreCreditVoucher)> showStoreCredit {}; // after the result is closed
};

struct ReturnServices
{
    db::Database& db;
    const Clock& clock;
    Notices& notices;
    documents::CreateReturnMutation& returns;
    fiscal::FiscalStation* fiscal = nullptr; // none: no fiscal printer at this station
    QString terminalId {};
    QString branchId {};
    std::function<QString()> cashSessionId {};
    std::function<QString()> userId {};
    std::function<std::optional<double>()> rate {}; // the current rate, used when the sale has none
    std::function<QString()> newUuid {}; // empty: random
    std::function<QString(QString)> methodLabel {}; // empty: the code
    std::function<void()> uploadCashRecords {}; // not awaited
    std::function<void()> cashChanged {}; // the drawer's bills are read again
};

// The return as the cashier left it at F2.
struct ReturnRequest
{
    QList<ReturnLine> lines;
    QList<payments::PaymentLine> refunds; // the refund payments entered
    QString chosenRefundMethod = QStringLiteral("EFECTIVO_BS"); // when no refund was entered
    QStringList voidedChargeIds; // card charges voided for this return
    QStringList pickedBillIds; // the drawer bills the cashier said go back to the customer
    QString storeCreditCustomerId; // the cart's customer, else empty
    QString cartCustomerName;
    QString cartCustomerDocument;
};

class ReturnRegistration : public QObject
{
    Q_OBJECT

public:
    ReturnRegistration(ReturnServices services, ReturnPrompts prompts, QObject* parent = nullptr);
    ~ReturnRegistration() override;

    void setContext(std::optional<ReturnContext> context);
    const std::optional<ReturnContext>& context() const { return m_context; }
    // The reason is asked once per return; a new return asks again.
    void clearReason() { m_reason.reset(); }

    // F2 in return mode. Ignored while one runs.
    QCoro::Task<> handleCheckout(ReturnRequest request);

    // The screen came back after a stop inside a return: when the note printed for this sale belongs to a
    // return already registered, that return is done; its journals are closed and its note number given.
    std::optional<QString> settleRegisteredNote();

    bool processing() const { return m_processing; }
    const std::optional<HeldCreditNote>& heldNote() const { return m_held; }
    // A note was sent and the printer could not tell whether it came out: the next F2 asks its counter first.
    bool noteInDoubt() const { return m_inDoubt.has_value(); }
    // The USD to give back for these lines: goods plus the IGTF share.
    double totalToGiveBackUsd(const QList<ReturnLine>& lines) const;
    // The share of the sale's IGTF that goes back with these lines, at the sale's rate.
    IgtfShare igtfToGiveBack(const QList<ReturnLine>& lines) const;

signals:
    void processingChanged(bool processing);
    // The return is done or dropped: the screen leaves return mode and the omnibar takes the focus.
    void exitReturnMode();

private:
    struct Run;
    // The steps of one return, in order; each false stops it.
    QCoro::Task<> run(ReturnRequest request);
    bool contextHolds(Run& run);
    bool amountsWorkedOut(Run& run);
    QCoro::Task<bool> reasonGiven(Run& run);
    bool unitsLeftToReturn(Run& run);
    bool refundPlanHolds(const Run& run);
    QCoro::Task<bool> emitCreditNote(Run& run);
    documents::ReturnPayload returnPayload(Run& run);
    // What the till itself owes a return the server or the queue took: these need no screen, and run to
    // their end when it is gone.
    struct Books
    {
        db::Database& db;
        const Clock& clock;
        QString branchId;
    };
    static bool recordBillsGivenBack(const Books& books, const Run& run);
    static void restock(const Books& books, const Run& run);
    static void closeReturnJournals(const Books& books, const Run& run);
    void closeJournals(const Run& run);
    void showResult(const Run& run, const documents::ReturnOutcome& outcome);
    void showStoreCredit(const Run& run, const documents::ReturnOutcome& outcome);
    void setProcessing(bool on);
    std::optional<double> saleRate() const;
    QString uuid() const;

    ReturnServices m_services;
    ReturnPrompts m_prompts;
    std::optional<ReturnContext> m_context;
    std::optional<ReturnReason> m_reason;
    std::optional<HeldCreditNote> m_held;
    struct NoteInDoubt
    {
        QString ticketId;
        QString uuid;
        fiscal::NoteAttempt attempt;

        QJsonObject toJson() const;
        static std::optional<NoteInDoubt> fromJson(const QString& text);
    };
    void readJournals(const QString& ticketId, const QStringList& keptCharges);
    bool heldNoteRegistered() const;
    void closeJournalsOfRegistered(const HeldCreditNote& held, const QStringList& keptCharges);
    void writeMark(const QString& key, const QString& value);

    std::optional<NoteInDoubt> m_inDoubt;
    QString m_registeredTicketId;
    std::optional<QString> m_lastSettledNote; // the note of a registered return whose journals were just closed
    bool m_processing = false;
    Liveness m_liveness;
};

} // namespace talmir::pos
