#pragma once

#include "fiscal/fiscal_z.h"
#include "fiscal/z_report_flow.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace talmir {
class BackendClient;
class Clock;
class Notices;
namespace db {
class Database;
}
namespace ui {
struct Theme;
}
} // namespace talmir

namespace talmir::fiscal {

class FiscalStation;

struct ZReportDialogContext
{
    FiscalStation& fiscal;
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    Notices& notices;
    payments::SupervisorPinPrompt supervisor;
    // The station's branch and terminal.
    std::function<FiscalZStation()> station;
    // Whether the terminal has a shift open; empty: never.
    std::function<QCoro::Task<bool>()> hasCurrentCashSession {};
    // Records the printer as broken; empty: not offered.
    MarkPrinterBroken markPrinterBroken {};
    // Opens "Por facturar", where the unresolved emissions are settled; empty: no button for it.
    std::function<void()> openPendingDocuments {};
};

// "Cierre fiscal del día (Z)": settles a closing left uncertain, shows the X report with the
// reconciliation, and closes the fiscal day behind a supervisor PIN. Esc or "Cancelar" closes it, except
// while the closing runs; `finished` tells whoever must check the day again.
//
// Children: "zLoading", "zPendingEmissions", "zPendingDocumentsButton", "zReport" (holder of the report
// panel), "zResultCaption", "zReconciliation" (holder of the panel), "zSummaryFailed", "zSkipSummary",
// "zBrokenButton", "zCancelButton", "zCloseButton"; the notices, named by their accessible names:
// "zCashOpen", "zError", "z-marcada-averiada", "zUnsent", "zIrreversible".
class ZReportDialog : public QDialog
{
    Q_OBJECT
public:
    ZReportDialog(ZReportDialogContext context, const ui::Theme& theme, QWidget* parent = nullptr);
    ~ZReportDialog() override;

    ZReportFlow& flow() { return *m_flow; }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();
    void rebuildPanels();
    void placeFocus();

    ZReportDialogContext m_context;
    const ui::Theme& m_theme;
    std::unique_ptr<FiscalZ> m_z;
    ZReportFlow* m_flow;
    QString m_panelsKey;
    bool m_wasBusy = false;

    QWidget* m_loading;
    QLabel* m_loadingText;
    QFrame* m_cashOpen;
    QWidget* m_pendingEmissions;
    QFrame* m_pendingNotice;
    QPushButton* m_pendingDocuments;
    QFrame* m_error;
    QFrame* m_broken;
    QWidget* m_report;
    QVBoxLayout* m_reportLayout;
    QLabel* m_resultCaption;
    QWidget* m_reconciliation;
    QVBoxLayout* m_reconciliationLayout;
    QFrame* m_unsent;
    QWidget* m_summaryFailed;
    QFrame* m_summaryFailedNotice;
    QCheckBox* m_skipSummary;
    QFrame* m_irreversible;
    QPushButton* m_brokenButton;
    QPushButton* m_cancel;
    QPushButton* m_closeZ;
};

} // namespace talmir::fiscal
