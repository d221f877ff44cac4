/*
 * Runs the whole application window against a simulated backend to check how the fiscal note
 * actions lead to their dialogs. Each test starts a simulator, builds a signed-in till on it,
 * brings that till to the dashboard with hand-driven timers, waits for a terminal selection and
 * then triggers the action. Guarded actions are followed through a cancelled and then an accepted
 * PIN prompt, while the pending notes must open with no prompt. The simulator has to be listening
 * before the till is built, because the till pairs and logs in from its constructor.
 */
#include "backend_fixture.h"

#include "app/app_services.h"
#include "app/frame_actions.h"
#include "app/gui/app_shell.h"
#include "app/gui/main_frame.h"
#include "app/gui/main_window.h"
#include "app/gui/root_view.h"
#include "core/gui/caps_lock.h"
#include "fiscal/gui/fiscal_note_dialog.h"
#include "fiscal/gui/pending_fiscal_notes_dialog.h"
#include "fiscal/gui/reprint_invoice_dialog.h"
#include "payments/gui/supervisor_pin_dialog.h"
#include "sync/reachability.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

// Answers "known and off" rather than an empty optional, so the PIN prompt does not depend on the
// keyboard state of the machine that runs the test.
class NoCapsLock : public CapsLockProbe
{
public:
    std::optional<bool> capsLockOn() const override { return false; }
};

// A paired till signed in as a cashier, on the dashboard, with the application's own supervisor prompt.
struct SignedInTill
{
    // Pairing and login are each awaited before the shell is built, so the shell starts on a till
    // that is already paired and has a session.
    explicit SignedInTill(sim::BackendSimulator& server)
        : timers(clock)
    {
        AppSetup setup;
        setup.config.dataFolder = dir.path();
        setup.config.serverUrl = server.url();
        setup.config.window.fullscreen = false;
        setup.config.window.maximized = false;
        setup.clock = &clock;
        setup.timers = &timers;
        setup.client = test::quickClientSettings();
        setup.deviceCommands = false;
        setup.reachability = std::make_unique<sync::ManualReachability>();
        services.emplace(std::move(setup));
        test::await(services->terminals().redeemPairingCode(
            server.tenant().terminalByCode(u"CAJA-01"_s)->pairingCode, server.tenant().data.tenantSubdomain));
        test::await(services->session().login(u"maria.gonzalez"_s, u"caja1234"_s));
        AppShellOptions options;
        options.capsLock = std::make_shared<NoCapsLock>();
        options.checkForUpdates = false;
        shell.emplace(*services, std::move(options));
        shell->show();
    }

    // Gives the bootstrap up to ten seconds to finish before the members go away. The outcome is
    // ignored on purpose: a timeout does not fail the test, destruction simply goes on.
    ~SignedInTill()
    {
        [[maybe_unused]] const bool settled
            = QTest::qWaitFor([this] { return !services->bootstrap().isRunning(); }, 10'000);
    }

    // Simulated time is advanced only once the splash is up; the 2.6 seconds then pass in one step
    // and the dashboard is awaited in real time. Returns null when either page does not come, so
    // callers check the result before using the frame.
    MainFrame* dashboard()
    {
        if (!QTest::qWaitFor([&] { return shell->root().page() == RootPage::Splash; }))
            return nullptr;
        timers.advance(std::chrono::milliseconds(2'600));
        if (!QTest::qWaitFor([&] { return shell->root().page() == RootPage::Dashboard; }))
            return nullptr;
        return shell->view().frame();
    }

    // The wait's own verdict is dropped and the last pointer found is tested again, so a prompt
    // that exists but is still hidden gives null, just like one that was never created.
    payments::SupervisorPinDialog* pinDialog()
    {
        payments::SupervisorPinDialog* dialog = nullptr;
        [[maybe_unused]] const bool up = QTest::qWaitFor([&] {
            dialog = shell->window().findChild<payments::SupervisorPinDialog*>();
            return dialog && dialog->isVisible();
        });
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

    // The same polling for a dialog type named by the caller. The search is by type through the
    // window's whole object tree, so T must be a class with its own Q_OBJECT.
    template <typename T> T* shownDialog()
    {
        T* dialog = nullptr;
        [[maybe_unused]] const bool up = QTest::qWaitFor([&] {
            dialog = shell->window().findChild<T*>();
            return dialog && dialog->isVisible();
        });
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

    // The order of these members is a lifetime rule. They are destroyed from last to first: the
    // shell before the services it refers to, and the services before the timers, clock and folder
    // they were given.
    QTemporaryDir dir;
    ManualClock clock;
    sync::ManualTimers timers;
    std::optional<AppServices> services;
    std::optional<AppShell> shell;
};

// Expects a prompt that is already on screen and has a child named pinField; Return in that field
// confirms the PIN.
void typePin(payments::SupervisorPinDialog* dialog, const QString& pin)
{
    auto* field = dialog->findChild<QLineEdit*>(u"pinField"_s);
    QTest::keyClicks(field, pin);
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

// The frame's entries of the fiscal notes: "Nota de débito" (and F9) and "Reimprimir factura" behind a
// supervisor's PIN with their own reasons, "Notas fiscales pendientes" straight away.
class TestNoteEntries : public QObject
{
    Q_OBJECT

private slots:
    // The first two rows share action and reason and differ only in byKey, so F9 and the menu
    // action must raise the same prompt.
    void guardedEntriesOpenTheirDialogsAfterThePin_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("reason");
        QTest::newRow("debit note") << false << int(MenuAction::DebitNote)
                                    << u"emitir una nota de débito (cargo sobre factura)"_s;
        QTest::newRow("F9") << true << int(MenuAction::DebitNote) << u"emitir una nota de débito (cargo sobre factura)"_s;
        QTest::newRow("reprint") << false << int(MenuAction::ReprintInvoice)
                                 << u"reimprimir una factura fiscal (copia)"_s;
    }

    // Goes through the entry twice on one till, which also shows that a cancelled prompt does not
    // stand in the way of the next one.
    void guardedEntriesOpenTheirDialogsAfterThePin()
    {
        QFETCH(bool, byKey);
        QFETCH(int, action);
        QFETCH(QString, reason);
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        SignedInTill till(server);
        MainFrame* frame = till.dashboard();
        QVERIFY(frame);
        QTRY_VERIFY(till.services->terminalContext().selection().has_value());
        const auto entry = static_cast<MenuAction>(action);
        // The key goes to the shell's window, not to the frame. In that row `entry` plays no part
        // in opening and only selects the dialog expected later.
        const auto open = [&] {
            if (byKey)
                QTest::keyClick(&till.shell->window(), Qt::Key_F9);
            else
                frame->runAction(entry);
        };

        // Cancelled: nothing opens.
        open();
        auto* pin = till.pinDialog();
        QVERIFY(pin);
        // The reason changes with the row, while the second part of the request is the same for
        // debit notes and reprints.
        QCOMPARE(pin->request(), (payments::PinRequest { reason, u"cash.adjust"_s }));
        QTest::keyClick(pin->findChild<QLineEdit*>(u"pinField"_s), Qt::Key_Escape);
        // The old prompt must have left the object tree, not merely be hidden: findChild could
        // otherwise return it again when pinDialog looks for the second one.
        QTRY_VERIFY(!till.shell->window().findChild<payments::SupervisorPinDialog*>());
        QVERIFY(!till.shell->window().findChild<fiscal::FiscalNoteDialog*>());
        QVERIFY(!till.shell->window().findChild<fiscal::ReprintInvoiceDialog*>());

        open();
        pin = till.pinDialog();
        QVERIFY(pin);
        typePin(pin, u"5678"_s);
        if (entry == MenuAction::DebitNote) {
            auto* dialog = till.shownDialog<fiscal::FiscalNoteDialog>();
            QVERIFY(dialog);
            QVERIFY(dialog->findChild<QLineEdit*>(u"invoiceField"_s)->hasFocus());
            // Without an open shift the note cannot be emitted; the dialog says so when asked.
            QVERIFY(!dialog->input().cashSessionId);
        } else {
            auto* dialog = till.shownDialog<fiscal::ReprintInvoiceDialog>();
            QVERIFY(dialog);
            QVERIFY(dialog->findChild<QLineEdit*>(u"invoiceNumberField"_s)->hasFocus());
        }
    }

    void pendingNotesOpenWithoutPin()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        SignedInTill till(server);
        MainFrame* frame = till.dashboard();
        QVERIFY(frame);
        // The notes are the branch's: the frame knows its terminal first.
        QTRY_VERIFY(till.services->terminalContext().selection().has_value());
        frame->runAction(MenuAction::PendingFiscalNotes);
        // This look is immediate. The stronger proof is the visible dialog below, reached without
        // a PIN being typed.
        QVERIFY(!till.shell->window().findChild<payments::SupervisorPinDialog*>());
        auto* dialog = till.shownDialog<fiscal::PendingFiscalNotesDialog>();
        QVERIFY(dialog);
        // Both conditions are read together, so the second request is made only when the dialog
        // has finished working and shows its empty text.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isBusy() && dialog->findChild<QLabel*>(u"emptyText"_s)->isVisible(), 20000);
        // Asked again while open, the same dialog comes forward.
        frame->runAction(MenuAction::PendingFiscalNotes);
        // Counts all dialogs of the type, hidden ones too; findChild would return one and not
        // reveal a duplicate.
        QCOMPARE(till.shell->window().findChildren<fiscal::PendingFiscalNotesDialog*>().size(), 1);
    }
};

QTEST_MAIN(TestNoteEntries)
#include "test_note_entries.moc"
