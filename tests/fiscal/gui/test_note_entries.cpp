/*
 * Opens the fiscal note dialogs through a signed-in till talking to a simulated back end, by menu
 * action or by key, and checks what stands between the request and the dialog. Each test starts a
 * server, signs in, waits until the terminal is known and then triggers the entry. Guarded entries
 * are tried twice, first cancelled and then with a PIN, while the pending notes must open with no
 * PIN dialog at all.
 */
#include "backend_fixture.h"
#include "signed_in_till.h"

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

using test::SignedInTill;

// Return submits the PIN, and the function does not wait for the result; the caller looks for the
// dialog that follows.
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
    // The action travels as an int and is cast back in the test, which spares registering the enum
    // as a metatype. The first two rows share action and reason, so F9 must behave exactly like
    // the menu entry.
    void guardedEntriesOpenTheirDialogsAfterThePin_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("reason");
        QTest::newRow("debit note") << false << int(MenuAction::DebitNote)
                                    << u"emitir una nota de débito (cargo sobre factura)"_s;
        QTest::newRow("F9") << true << int(MenuAction::DebitNote)
                            << u"emitir una nota de débito (cargo sobre factura)"_s;
        QTest::newRow("reprint") << false << int(MenuAction::ReprintInvoice)
                                 << u"reimprimir una factura fiscal (copia)"_s;
    }

    void guardedEntriesOpenTheirDialogsAfterThePin()
    {
        QFETCH(bool, byKey);
        QFETCH(int, action);
        QFETCH(QString, reason);
        // Declared before the till, so it is destroyed after it and the till never outlives its
        // server.
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        SignedInTill till(server);
        MainFrame* frame = till.dashboard();
        QVERIFY(frame);
        QTRY_VERIFY(till.services->terminalContext().selection().has_value());
        const auto entry = static_cast<MenuAction>(action);
        // Used twice below, so the cancelled and the accepted attempt start in the same way. F9
        // goes to the window, not to the frame.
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
        // The reason differs by entry, but the permission asked for is the same in all the rows.
        QCOMPARE(pin->request(), (payments::PinRequest { reason, u"cash.adjust"_s }));
        QTest::keyClick(pin->findChild<QLineEdit*>(u"pinField"_s), Qt::Key_Escape);
        // The cancelled dialog may be deleted later than the key press, hence the polling. It must
        // be gone before the second attempt, or the search could find the old one.
        QTRY_VERIFY(!till.shell->window().findChild<payments::SupervisorPinDialog*>());
        QVERIFY(!till.shell->window().findChild<fiscal::FiscalNoteDialog*>());
        QVERIFY(!till.shell->window().findChild<fiscal::ReprintInvoiceDialog*>());

        open();
        // Fetched again because the earlier pointer refers to a dialog that no longer exists.
        pin = till.pinDialog();
        QVERIFY(pin);
        typePin(pin, u"5678"_s);
        if (entry == MenuAction::DebitNote) {
            auto* dialog = till.shownDialog<fiscal::FiscalNoteDialog>();
            QVERIFY(dialog);
            // The cursor is already in the invoice field, so the number can be typed without a
            // click.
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
        // Checked right after the action, before anything else runs, so a PIN dialog opened by the
        // call itself would be caught.
        QVERIFY(!till.shell->window().findChild<payments::SupervisorPinDialog*>());
        auto* dialog = till.shownDialog<fiscal::PendingFiscalNotesDialog>();
        QVERIFY(dialog);
        // Both conditions are needed: the loading has to end, and it has to end with the text for
        // an empty list, as this server has no pending notes.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isBusy() && dialog->findChild<QLabel*>(u"emptyText"_s)->isVisible(), 20000);
        // Asked again while open, the same dialog comes forward.
        frame->runAction(MenuAction::PendingFiscalNotes);
        // Counting the children shows that the second request created no second dialog.
        QCOMPARE(till.shell->window().findChildren<fiscal::PendingFiscalNotesDialog*>().size(), 1);
    }
};

QTEST_MAIN(TestNoteEntries)
#include "test_note_entries.moc"
