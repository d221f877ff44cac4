#pragma once

#include "app/frame_actions.h"
#include "ui/theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace talmir {

class AppRoot;
class SalesRoutePage;
class AppServices;
class ConnectivityNotices;
class FrameStateSource;
class HeaderBar;
class ZoneBoundary;
namespace fiscal {
class EmissionRecoveryDialog;
class InvoiceReprint;
class PendingNotesDesk;
class TillSaleLookup;
} // namespace fiscal
namespace payments {
class CardTerminalRegistry;
struct CardTerminalDeps;
} // namespace payments
namespace sync {
class BootstrapDialog;
class SingleShot;
class PendingQueueViewer;
class PendingTicketsDrawer;
class PullLoop;
} // namespace sync
namespace ui {
class ShortcutKeys;
class ShortcutsHelpDialog;
} // namespace ui

struct MainFrameContext
{
    AppServices& services;
    AppRoot& root;
    const ui::Theme& theme;
    // The window's F1, F9 and Ctrl+Alt+I; followed while the frame lives. May be null.
    ui::ShortcutKeys* keys = nullptr;
    // The supervisor's PIN; empty: guarded entries stay closed.
    SupervisorPrompt supervisor {};
    // The route's page inside the screen zone; empty: the sales route.
    std::function<QWidget*(QWidget* parent)> screen {};
};

// What a signed-in cashier sees: the header bar and the route's page, each in a zone of its own (a
// failure in one leaves the other working and sends one "fatal" entry to the server's error log).
// While it lives it pulls the reference data in the background, tells the connection's changes and
// answers the frame's keys. Entries whose dialogs are not part of this version say so in a notice.
//
// Children: the zones "headerZone" and "screenZone", and the thin bar "navigationProgress" over the top
// of the frame while the route's page changes.
class MainFrame : public QWidget
{
    Q_OBJECT

public:
    explicit MainFrame(MainFrameContext context, QWidget* parent = nullptr);
    ~MainFrame() override;

    FrameStateSource& state() { return *m_source; }
    ZoneBoundary* headerZone() const { return m_headerZone; }
    ZoneBoundary* screenZone() const { return m_screenZone; }
    // The header bar, none while its zone shows the failure panel.
    HeaderBar* header() const;

    void runAction(MenuAction action);
    // What a crash left half way: fiscal documents in flight (also on the window's event) and card
    // charges without a sale behind them. The recovery asks the printer again when it is already open.
    void openEmissionRecovery();
    fiscal::EmissionRecoveryDialog* emissionRecovery() const;
    void openCardCharges();
    void openBatchClose();
    void openDataDownload();
    void openPendingQueue();
    // The fiscal notes and the invoice copy; the guarded ones after the supervisor's PIN.
    void openDebitNote();
    void openPendingFiscalNotes();
    std::shared_ptr<fiscal::PendingNotesDesk> pendingNotesDesk();
    void openReprintInvoice();

    // The navigation bar shows from now until 100 ms after the new page is in place.
    void startNavigation();
    QWidget* navigationProgress() const { return m_navigation; }

private:
    QWidget* makeHeader(QWidget* parent);
    void followShortcut(int shortcut);
    void askSupervisor(const SupervisorRequest& request, std::function<void(const QString& supervisorId)> then);
    void offerRecoveries();
    void openStationEquipment();
    void restartPullLoop();
    payments::CardTerminalDeps cardTerminalDeps();
    QWidget* makeSalesScreen(QWidget* parent);

    MainFrameContext m_context;
    FrameStateSource* m_source;
    ZoneBoundary* m_headerZone;
    ZoneBoundary* m_screenZone;
    std::unique_ptr<sync::PullLoop> m_pullLoop;
    QPointer<sync::PendingQueueViewer> m_pendingViewer;
    ConnectivityNotices* m_connectivityNotices;
    QPointer<ui::ShortcutsHelpDialog> m_help;
    QPointer<sync::BootstrapDialog> m_download;
    QPointer<sync::PendingTicketsDrawer> m_drawer;
    QPointer<fiscal::EmissionRecoveryDialog> m_emissionRecovery;
    std::unique_ptr<payments::CardTerminalRegistry> m_cardTerminals;
    QPointer<QWidget> m_cardCharges;
    QPointer<QWidget> m_batchClose;
    std::unique_ptr<fiscal::TillSaleLookup> m_saleLookup;
    // Shared with the payment-on-account dialog, whose exchange-difference notes print through it.
    std::shared_ptr<fiscal::PendingNotesDesk> m_pendingNotes;
    std::unique_ptr<fiscal::InvoiceReprint> m_reprint;
    QPointer<QWidget> m_fiscalNoteDialog;
    QPointer<QWidget> m_pendingNotesDialog;
    QPointer<QWidget> m_reprintDialog;
    QWidget* m_navigation = nullptr;
    std::unique_ptr<sync::SingleShot> m_navigationEnd;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talmir
