#pragma once

#include "core/liveness.h"
#include "payments/supervisor_prompt.h"
#include "pos/checkout.h"

#include <QDialog>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace talmir {
class BackendClient;
class Clock;
class Notices;
class QueryCache;
namespace db {
class Database;
}
namespace sync {
class Connectivity;
}
namespace ui {
struct Theme;
}
} // namespace talmir

namespace talmir::pos::gui {

struct SaleResultContext
{
    BackendClient& client;
    db::Database& db;
    sync::Connectivity& connectivity;
    Notices& notices;
    payments::SupervisorPinPrompt supervisor {};
    bool percibeIgtf = false;
    std::optional<double> rate {};
    // A queued sale is voided from here (discarded at the till or on the server); without a clock the
    // cashier is sent to «Pendientes».
    const Clock* clock = nullptr;
    std::optional<QString> branchId {};
    std::function<void()> uploadDrawer {};
    // A void changes what the catalogue and the drawer show: their queries are refreshed; none: not.
    QueryCache* cache = nullptr;
    QString terminalId {}; // the till whose open shift a void's bills leave
    std::function<QCoro::Task<>(QString cashSessionId)> refreshDrawer {};
};

// After every registered sale: what was charged, whether the sale is on the server, queued or still
// uploading, whether its fiscal document exists, and the void of the sale on the spot (reason and a
// supervisor's PIN) while no fiscal document printed. A queued sale is watched every 1.5 s until it is
// seen on the server. Enter continues; Escape leaves the reason step, else closes.
//
// Children: "saleTitle", "statusChip", "statusText", "documentChip", "totalUsd", "totalBs", "vatFigure",
// "igtfFigure", "changeFigure", "resultMessage", "lotsButton" (opens "Lotes a entregar"), "reasonText", "reasonField",
// "cancelReasonButton", "pinButton", "voidButton", "continueButton".
class SaleResultDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWatchMs = 1500;

    SaleResultDialog(SaleResultContext context, SaleResult result, const ui::Theme& theme, QWidget* parent = nullptr);
    ~SaleResultDialog() override;

    const SaleResult& result() const { return m_result; }
    bool uploaded() const { return m_subio; }
    QString blockingMessage() const { return m_blocking; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void watch();
    void startVoid();
    void showLots();
    void leaveReason();
    QCoro::Task<> confirmVoid();
    QCoro::Task<> voidQueued(QString reason, QString supervisorId);
    void block(const QString& text);

    SaleResultContext m_context;
    SaleResult m_result;
    const ui::Theme& m_theme;
    Liveness m_liveness;
    bool m_reasonStep = false;
    bool m_busy = false;
    bool m_subio = false;
    QString m_serverId; // the server's id of a queued sale once it went up
    QString m_blocking;

    QLabel* m_title;
    QLabel* m_statusIcon;
    QLabel* m_statusChip;
    QLabel* m_statusText;
    QLabel* m_documentIcon;
    QLabel* m_documentChip;
    QLabel* m_totalUsd;
    QLabel* m_totalBs;
    QLabel* m_vat;
    QWidget* m_igtfBox;
    QLabel* m_igtf;
    QLabel* m_change;
    QLabel* m_message;
    QPushButton* m_lots;
    QLabel* m_reasonText;
    QLineEdit* m_reason;
    QPushButton* m_cancelReason;
    QPushButton* m_pin;
    QPushButton* m_void;
    QPushButton* m_continue;
    QTimer* m_watch;
};

// The application's prompt: the dialog over `parent`, opened and left to the cashier; `closed` runs
// when it closes.
SaleResultPrompt saleResultDialogPrompt(
    SaleResultContext context, const ui::Theme& theme, QWidget* parent, std::function<void()> closed = {});

} // namespace talmir::pos::gui
