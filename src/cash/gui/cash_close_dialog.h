#pragma once

// "Cierre de jornada": the stops that keep the shift open, the count of the foreign cash bill by bill
// with where each bill goes, the bolívares and every other method as declared, the count confirmed
// against what the report expects, a supervisor's PIN, and the close. Keyboard first: Tab walks the
// fields, Enter presses the focused button, Esc cancels (never once the close is under way).
//
// Widgets by name: "box-<kind>" (the stops), "resolveDocuments", "openBatchClose", "countInfo",
// "openPendingInvoicing", "authoriseInvoicing", "authoriseUnreadable", "reportState",
// "dollars", "euros", "euroEquivalent", "billPanel", "allFondo", "allSafe", "byBill", "billProblems",
// "billTotals", "declaredBs", "other-<key>", "batchInfo", "creditInfo", "mediaTable", "igtfNote",
// "billWarning", "arqueo", "billsVsJournal", "notes", "cancelButton", "confirmButton", "authoriseButton".

#include "cash/cash_closing.h"
#include "cash/closing_preconditions.h"
#include "payments/supervisor_prompt.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace talmir {
class Notices;
}
namespace talmir::ui {
struct Theme;
}

namespace talmir::cash {

class DenominationCounter;
class NoticePanel;

struct CashCloseContext
{
    CashSessionService& cash;
    Notices& notices;
    std::optional<CashSession> session {};
    QString cashierUserId {};
    QList<data::PaymentMethodRow> methods {}; // the active ones
    std::optional<double> usdRate {};
    std::optional<double> eurRate {};
    // What stops the closing, read from the till's journals every few seconds while the dialog is open,
    // with the server's batch closes as last read.
    std::function<QCoro::Task<ClosingConditions>(QList<PuntoMoment> serverCloses)> conditions {};
    // The server's batch closes of the wireless terminals, read far less often; none: not asked.
    std::function<QCoro::Task<QList<PuntoMoment>>()> serverBatchCloses {};
    std::chrono::milliseconds conditionsPoll { 3000 };
    std::chrono::milliseconds serverClosesPoll { 30000 };
    payments::SupervisorPinPrompt supervisor {};
    std::function<void()> openBatchClose {};
    std::function<void()> openEmissionRecovery {};
    // «Por facturar», whether or not the fiscal printer's menu shows it.
    std::function<void()> openPendingInvoicing {};
    std::function<QString()> newUuid {};
    std::function<void()> uploadBills {};
    // The closing ticket on the receipt printer, and who signs it.
    fiscal::DocumentPrinter printTicket {};
    QString cashierName {};
    QTimeZone zone = QTimeZone::systemTimeZone();
    // The fiscal printer's IGTF settings.
    bool igtfEnabled = false;
    std::optional<int> igtfFiscalMedium {};
};

class CashCloseDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int dialogWidth = 760;

    CashCloseDialog(CashCloseContext context, const ui::Theme& theme, QWidget* parent = nullptr);

    // Reads the report and the stops again (the dialog does it when made; the stops are read again every
    // few seconds). A report that lands after the count was confirmed changes nothing.
    void reload();
    // The report has not settled yet, or the stops were never read.
    bool isLoading() const { return m_reportLoading || !m_conditionsRead; }
    bool reportLoaded() const { return m_report.has_value(); }
    bool isConfirmed() const { return m_confirmed; }
    bool isClosing() const { return m_closing; }
    const ClosingGate& gate() const { return m_gate; }
    QList<ArqueoRow> rows() const;

    void confirmCount();
    void authorise();
    // "Billete por billete": the bills one by one over the closing.
    void openBillByBill();

    QSize sizeHint() const override;

signals:
    void loaded();
    void closed(const talmir::cash::ClosingResult& result);
    void closeFailed(const QString& message);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    struct Flows;

    void build();
    void readConditions();
    void readServerCloses();
    void showConditions(const ClosingConditions& conditions);
    void showReportState(const QString& failure);
    void showReport();
    void refreshBills();
    void refreshEuroEquivalent();
    void showCredit();
    void showBillsVsJournal();
    void refresh();
    ArqueoInput arqueoInput() const;
    ClosingInput closingInput(const Authorisation& authorisation) const;

    CashCloseContext m_context;
    const ui::Theme& m_theme;
    CashClosing m_closer;
    std::optional<XReport> m_report;
    ClosingConditions m_conditions;
    ClosingGate m_gate;
    QList<CandidateBill> m_candidates;
    ManualChoices m_manual;
    bool m_reportLoading = true;
    bool m_conditionsRead = false;
    bool m_confirmed = false;
    bool m_closing = false;
    // Each read is numbered: an answer older than the newest one shown is dropped.
    int m_reportAsked = 0;
    int m_conditionsAsked = 0;
    int m_conditionsShown = 0;
    bool m_conditionsInFlight = false;
    int m_serverAsked = 0;
    int m_serverShown = 0;
    bool m_serverInFlight = false;
    QList<PuntoMoment> m_serverCloses;
    QString m_invoicingAuthorisedBy; // the supervisor who let the shift close with invoices to print

    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_boxes = nullptr;
    QLabel* m_info = nullptr;
    QLabel* m_reportState = nullptr;
    DenominationCounter* m_dollars = nullptr;
    DenominationCounter* m_euros = nullptr;
    QLabel* m_euroEquivalent = nullptr;
    QWidget* m_billPanel = nullptr;
    QWidget* m_batchInfo = nullptr;
    QLabel* m_credit = nullptr;
    QLabel* m_billsVsJournal = nullptr;
    QLabel* m_billProblems = nullptr;
    QLabel* m_billTotals = nullptr;
    QLineEdit* m_declaredBs = nullptr;
    QHash<QString, QLineEdit*> m_other;
    QVBoxLayout* m_otherColumn = nullptr;
    QLabel* m_billWarning = nullptr;
    QLabel* m_arqueo = nullptr;
    QLineEdit* m_notes = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_authorise = nullptr;
    QPushButton* m_allFondo = nullptr;
    QPushButton* m_allSafe = nullptr;
    QPushButton* m_byBill = nullptr;
    QTimer* m_poll = nullptr;
    QTimer* m_serverPoll = nullptr;
};

} // namespace talmir::cash
