/*
 * Drives a signed-in till against a simulated backend, by menu actions and key presses, to check
 * which entries stop at a supervisor's PIN dialog and what an accepted, refused or cancelled PIN
 * leaves behind. The path is the same throughout: an entry is run, the PIN dialog is found and its
 * request read, a PIN is typed, then the test waits for the entry's own dialog under the shell
 * window. The local authorisation journal is the second witness, since its row count tells
 * accepted PINs from cancelled and refused ones. Each test builds its own server and till, so
 * those counts start from nothing.
 */
#include "backend_fixture.h"
#include "signed_in_till.h"

#include "app/app_services.h"
#include "app/frame_actions.h"
#include "app/gui/app_shell.h"
#include "app/gui/main_frame.h"
#include "app/gui/main_window.h"
#include "app/gui/root_view.h"
#include "app/gui/station_equipment_dialog.h"
#include "cash/gui/cash_movement_dialog.h"
#include "cash/gui/x_report_dialog.h"
#include "core/gui/caps_lock.h"
#include "data/users_repository.h"
#include "fiscal/gui/fiscal_note_dialog.h"
#include "fiscal/gui/pending_fiscal_notes_dialog.h"
#include "fiscal/gui/reprint_invoice_dialog.h"
#include "payments/gui/supervisor_pin_dialog.h"
#include "sim/backend/till_books.h"
#include "sync/reachability.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

// The signed-in till, with the authorisation journal and the notices shown.
struct SignedInTill : test::SignedInTill
{
    using test::SignedInTill::SignedInTill;

    // Every row, sent or not (the upload starts at once).
    db::Rows journal()
    {
        // Sorted by rowid, so the rows come back in the order they were inserted and first() is
        // the oldest authorisation.
        return services->db().select(
            u"SELECT permission, reason, authorized_by, cashier_id FROM local_authorizations ORDER BY rowid"_s);
    }

    // Takes only the notices visible at the moment of the call, so a test has to read them after
    // the action it is checking.
    QStringList noticeTexts()
    {
        QStringList texts;
        for (const Notice& notice : services->notices().visible())
            texts << notice.text;
        return texts;
    }
};

// Types as a user would, digits first and then Return to submit. The outcome comes later through
// the event loop, so callers follow this with a QTRY_ check instead of reading the result at once.
void typePin(payments::SupervisorPinDialog* dialog, const QString& pin)
{
    auto* field = dialog->findChild<QLineEdit*>(u"pinField"_s);
    QTest::keyClicks(field, pin);
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

class TestSupervisorWiring : public QObject
{
    Q_OBJECT

private slots:
    void stationEquipmentOpensBehindTheSupervisorDialog()
    {
        // The server is declared before the till, here and in the other tests, so it is destroyed
        // after the till that talks to it.
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        SignedInTill till(server);
        QVERIFY(till.dashboard());

        QTest::keyClick(&till.shell->window(), Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        auto* dialog = till.pinDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>(u"pinPrompt"_s)->text(),
            u"Ingrese el PIN de administrador o soporte técnico para ajustar los equipos de esta estación."_s);

        // A supervisor's PIN has no authority over the station's devices.
        typePin(dialog, u"1234"_s);
        // A refused PIN leaves the dialog open with its error showing, which is why the same
        // pointer takes the second PIN further down.
        QTRY_COMPARE(dialog->findChild<QLabel*>(u"pinError"_s)->text(),
            u"Este PIN no tiene autoridad para esta operación. Pida el PIN al administrador o a soporte técnico."_s);
        QVERIFY(!till.shell->window().findChild<StationEquipmentDialog*>());

        // Technical support's does; the devices open and the authorisation is journalled once.
        typePin(dialog, u"8080"_s);
        QTRY_VERIFY(till.shell->window().findChild<StationEquipmentDialog*>());
        // One row after two attempts shows that the refused PIN wrote nothing and the accepted one
        // wrote once.
        const auto rows = till.journal();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(u"permission"_s).toString(), u"equipos.install"_s);
        QCOMPARE(rows.first().value(u"reason"_s).toString(), u"ajustar los equipos de esta estación"_s);
        // The two user columns differ on purpose: authorized_by is the owner of the PIN, while
        // cashier_id stays the person signed in at the till.
        QCOMPARE(rows.first().value(u"authorized_by"_s).toString(), server.tenant().userByName(u"soporte"_s)->id);
        QCOMPARE(rows.first().value(u"cashier_id"_s).toString(), server.tenant().userByName(u"maria.gonzalez"_s)->id);
        // The journal goes up on its own.
        QTRY_COMPARE(sim::tillBooks(server.tenant()).authorizations.size(), 1);
    }

    void guardedMenuEntriesAskTheirPermissionAndCancelLeavesNothing_data()
    {
        // The menu action travels through the data table as an int and is cast back to MenuAction
        // in the test body. The label is the text the PIN request must carry for that entry.
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("label");
        QTest::newRow("X report") << int(MenuAction::XReport) << u"ver el Reporte X (corte parcial)"_s;
        QTest::newRow("cash movement") << int(MenuAction::CashMovement)
                                       << u"registrar una carga o retiro de efectivo"_s;
    }

    // Runs the same entry twice on one till, first cancelled and then accepted, so the second pass
    // also shows that a cancel does not stop the entry from being asked again.
    void guardedMenuEntriesAskTheirPermissionAndCancelLeavesNothing()
    {
        QFETCH(int, action);
        QFETCH(QString, label);
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        SignedInTill till(server);
        MainFrame* frame = till.dashboard();
        QVERIFY(frame);
        const auto entry = static_cast<MenuAction>(action);

        frame->runAction(entry);
        auto* dialog = till.pinDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->request(), (payments::PinRequest { label, u"cash.adjust"_s }));
        QTest::keyClick(dialog->findChild<QLineEdit*>(u"pinField"_s), Qt::Key_Escape);
        // The first PIN dialog must be gone before the entry runs again, otherwise the second pass
        // could pick up the cancelled one.
        QTRY_VERIFY(!till.shell->window().findChild<payments::SupervisorPinDialog*>());
        // filter() keeps the notices containing the phrase, so an empty result means that the
        // entry did not fall back to the notice saying it is not available yet.
        QVERIFY(till.noticeTexts().filter(u"todavía no está disponible"_s).isEmpty());
        QVERIFY(till.journal().isEmpty());

        frame->runAction(entry);
        dialog = till.pinDialog();
        QVERIFY(dialog);
        typePin(dialog, u"5678"_s);
        // An accepted PIN opens the entry's own dialog.
        if (entry == MenuAction::XReport)
            QTRY_VERIFY(till.shell->window().findChild<cash::XReportDialog*>());
        else
            QTRY_VERIFY(till.shell->window().findChild<cash::CashMovementDialog*>());
        QVERIFY(till.noticeTexts().filter(u"todavía no está disponible"_s).isEmpty());
        // Still one row after both passes: the cancelled request added none and the accepted PIN
        // added one.
        QCOMPARE(till.journal().size(), 1);
    }
    // The fiscal notes' entries: the debit note (menu and F9) and the reprint open their dialog only behind
    // the PIN; the pending notes open at once.
    void noteEntriesOpenTheirDialogs()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        SignedInTill till(server);
        MainFrame* frame = till.dashboard();
        QVERIFY(frame);
        QWidget* window = &till.shell->window();

        frame->runAction(MenuAction::ReprintInvoice);
        auto* dialog = till.pinDialog();
        QVERIFY(dialog);
        QCOMPARE(
            dialog->request(), (payments::PinRequest { u"reimprimir una factura fiscal (copia)"_s, u"cash.adjust"_s }));
        QTest::keyClick(dialog->findChild<QLineEdit*>(u"pinField"_s), Qt::Key_Escape);
        QTRY_VERIFY(!window->findChild<payments::SupervisorPinDialog*>());
        // Cancelling the PIN must not let the reprint dialog through; only the second run, with a
        // PIN accepted, may show it.
        QVERIFY(!window->findChild<fiscal::ReprintInvoiceDialog*>());
        frame->runAction(MenuAction::ReprintInvoice);
        dialog = till.pinDialog();
        QVERIFY(dialog);
        typePin(dialog, u"5678"_s);
        // Existence alone is not enough, because findChild also returns a dialog that has been
        // built but not shown.
        QTRY_VERIFY(window->findChild<fiscal::ReprintInvoiceDialog*>()
            && window->findChild<fiscal::ReprintInvoiceDialog*>()->isVisible());
        window->findChild<fiscal::ReprintInvoiceDialog*>()->reject();

        // The debit note is reached by its key here, and the request compared below shows that the
        // key passes through the PIN as the menu entry does.
        QTest::keyClick(window, Qt::Key_F9);
        dialog = till.pinDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->request(),
            (payments::PinRequest { u"emitir una nota de débito (cargo sobre factura)"_s, u"cash.adjust"_s }));
        QVERIFY(!window->findChild<fiscal::FiscalNoteDialog*>());
        typePin(dialog, u"5678"_s);
        QTRY_VERIFY(window->findChild<fiscal::FiscalNoteDialog*>()
            && window->findChild<fiscal::FiscalNoteDialog*>()->isVisible());
        window->findChild<fiscal::FiscalNoteDialog*>()->reject();
        // Waits for the note dialog to be gone before going on to the pending notes, so nothing
        // from the guarded entries is left open over the window.
        QTRY_VERIFY(!window->findChild<fiscal::FiscalNoteDialog*>());
        // Two rows: one for the accepted reprint and one for the debit note. The reprint that was
        // cancelled first does not count.
        QCOMPARE(till.journal().size(), 2);

        frame->runAction(MenuAction::PendingFiscalNotes);
        // Checked straight after the action, with no wait, since a guarded entry would put its PIN
        // dialog up here. The journal count staying at 2 below confirms that no authorisation was
        // asked for.
        QVERIFY(!window->findChild<payments::SupervisorPinDialog*>());
        QTRY_VERIFY(window->findChild<fiscal::PendingFiscalNotesDialog*>()
            && window->findChild<fiscal::PendingFiscalNotesDialog*>()->isVisible());
        QCOMPARE(till.journal().size(), 2);
    }
};

// QTEST_MAIN supplies main() with the application object. The .moc include after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSupervisorWiring)
#include "test_supervisor_wiring.moc"
