/*
 * Drives the pending fiscal notes dialog by keyboard over a simulated server and fiscal printer.
 * NotesScreen pairs the station with one printer serial and owns the desk that the dialog works
 * through; the tests put notes on the simulated server and then wait for loaded, printEnded,
 * prefilled or registered before reading the result. The first test takes a list of four notes
 * down to two, so its row numbers depend on the steps before. The second covers a load that fails
 * and a later one that finds nothing.
 */
#include "note_dialog_keys.h"
#include "note_fixtures.h"
#include "screenshots.h"

#include "core/notices.h"
#include "data/pending_tickets_repository.h"
#include "fiscal/gui/note_rows.h"
#include "fiscal/gui/pending_fiscal_notes_dialog.h"
#include "fiscal/gui/preprinted_note_form_dialog.h"
#include "sim/backend/note_desk.h"
#include "sim/backend/till_books.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using test::child;
using test::noticeTexts;
using test::shown;

namespace {

// The serial the station is paired with. A note that names another machine can be seen here but
// not printed.
const QString kSerial = QStringLiteral("Z1B8000001");

// Declaration order matters: notices and desk are both built from rig. The dialog receives this
// desk through context(), so the screen has to outlive the dialog.
struct NotesScreen
{
    NotesScreen()
        : notices(rig.clock)
        , desk(PendingNotesContext { rig.station->documents(), rig.station->counters(), rig.station->store(),
              rig.backend.client, rig.database.db(), rig.clock })
    {
        rig.station->store().setPairedFiscalSerial(kSerial);
    }

    sim::NoteDesk& server() { return sim::noteDesk(rig.backend.server.tenant()); }

    PendingFiscalNotesContext context() { return { desk, notices, rig.terminal->branchId, rig.terminal->id }; }

    test::FiscalRig rig;
    Notices notices;
    PendingNotesDesk desk;
};

} // namespace

// "Notas fiscales pendientes" driven by the keyboard: what each note offers, a note printed on the printer
// simulator and confirmed, a contingency note registered on its pre-printed form, the server unreachable;
// pictures of each.
class TestPendingFiscalNotesDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::loadTillFonts();
        ui::applyTheme(*qApp, m_theme);
    }

    void printsAndRegistersByKeyboard()
    {
        NotesScreen screen;
        screen.server().addNote("nc-1", "credit", "1520", kSerial);
        // Outer spaces and lower case are deliberate: the row must still be matched to Z1B8000001
        // and keep its button enabled, while the next note, ending in 2, must not.
        screen.server().addNote("nd-2", "debit", "1519", " z1b8000001 ", 25, 0.08);
        screen.server().addNote("nc-3", "credit", "1400", "Z1B8000002");
        // A reference to the stored note, so the inserts below change what the server will send.
        // It names the paired serial and yet is offered the pre-printed form instead of the
        // printer.
        QJsonObject& form = screen.server().addNote("nc-4", "credit", "A-00000012", kSerial);
        form.insert("facturaAfectada", QJsonObject { { "control", "00077" }, { "totalBs", 1160 } });
        // With an empty name the row's detail starts with "Consumidor final".
        form.insert("customerName", "");
        // The form is prefilled from this range: "B-00000031" gives series B and number 31, and
        // the control number keeps the same distance from its start, 501 + (31 - 1) = 531.
        screen.server().contingencia = QJsonObject { { "lotes",
            QJsonArray { QJsonObject {
                { "series", "B" }, { "siguiente", "B-00000031" }, { "numberFrom", 1 }, { "controlFrom", 501 } } } } };

        PendingFiscalNotesDialog dialog(screen.context(), m_theme);
        QSignalSpy loaded(&dialog, &PendingFiscalNotesDialog::loaded);
        QSignalSpy printed(&dialog, &PendingFiscalNotesDialog::printEnded);
        QVERIFY(test::showActive(&dialog));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 20000);
        QListView* list = dialog.list();
        QAbstractItemModel* rows = list->model();
        // Rows keep the order in which the notes were added, which the indexes below rely on.
        QCOMPARE(rows->rowCount(), 4);
        QCOMPARE(rows->index(0, 0).data(LeadChipRole).toString(), QStringLiteral("NC"));
        QCOMPARE(rows->index(0, 0).data(TitleRole).toString(), QStringLiteral("s/ factura 1520 · $11,60"));
        QCOMPARE(rows->index(1, 0).data(LeadChipRole).toString(), QStringLiteral("ND"));
        QVERIFY(rows->index(1, 0).data(ButtonEnabledRole).toBool()); // the same machine, written otherwise
        QCOMPARE(rows->index(2, 0).data(ChipsRole).toStringList(), QStringList({ "Solo en máquina Z1B8000002" }));
        QVERIFY(!rows->index(2, 0).data(ButtonEnabledRole).toBool());
        QCOMPARE(rows->index(3, 0).data(ButtonRole).toString(), QStringLiteral("Registrar en formato"));
        QVERIFY(rows->index(3, 0).data(DetailRole).toString().startsWith(QStringLiteral("Consumidor final · ")));
        QVERIFY(!shown(&dialog, "emptyText"));
        // The list takes the focus after loading, so Enter works on the first note with no other
        // key before it.
        QVERIFY(list->hasFocus());
        test::shootDialog(&dialog, m_theme, QStringLiteral("pending-fiscal-notes"), 1280, 800);
        test::shootDialog(&dialog, m_theme, QStringLiteral("pending-fiscal-notes"), 1440, 900);

        // Enter on the first note prints it; it leaves the list.
        QTest::keyClick(list, Qt::Key_Return);
        // These two checks must come straight after the key, before anything runs the event loop:
        // they catch the dialog while the print is still under way.
        QVERIFY(!child<QPushButton>(&dialog, "refreshButton")->isEnabled());
        QVERIFY(!rows->index(1, 0).data(ButtonEnabledRole).toBool()); // one note at a time
        QTRY_COMPARE_WITH_TIMEOUT(printed.size(), 1, 30000);
        // With nc-1 gone the rows move up: nd-2 is 0, nc-3 is 1 and nc-4 is 2. The next two steps
        // select by these new numbers.
        QCOMPARE(rows->rowCount(), 3);
        QVERIFY(noticeTexts(screen.notices).contains(QStringLiteral("Nota de crédito N° 32 emitida")));
        QCOMPARE(sim::tillBooks(screen.rig.backend.server.tenant()).emittedNotes.size(), 1);

        // Enter on the note of another machine does nothing.
        list->setCurrentIndex(rows->index(1, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(printed.size(), 1);

        // The contingency note opens its form, prefilled with the next form of the range.
        list->setCurrentIndex(rows->index(2, 0));
        QTest::keyClick(list, Qt::Key_Return);
        PreprintedNoteFormDialog* formDialog = dialog.form();
        QVERIFY(formDialog);
        QTRY_VERIFY(formDialog->isVisible());
        QSignalSpy prefilled(formDialog, &PreprintedNoteFormDialog::prefilled);
        QTRY_COMPARE_WITH_TIMEOUT(prefilled.size(), 1, 20000);
        QCOMPARE(child<QLineEdit>(formDialog, "seriesField")->text(), QStringLiteral("B"));
        QCOMPARE(child<QLineEdit>(formDialog, "numberField")->text(), QStringLiteral("31"));
        QCOMPARE(child<QLineEdit>(formDialog, "controlField")->text(), QStringLiteral("531"));
        // The control number and the amount come from the facturaAfectada set above; 1160 is
        // written the local way, as 1.160,00.
        QCOMPARE(child<QLabel>(formDialog, "formText")->text(),
            QStringLiteral("Escriba en el formato los datos de la factura que afecta: Nº A-00000012, control 00077, "
                           "del 05/03/2026, por Bs 1.160,00."));
        test::shootDialog(formDialog, m_theme, QStringLiteral("preprinted-note-form"), 1280, 800);
        test::shootDialog(formDialog, m_theme, QStringLiteral("preprinted-note-form"), 1440, 900);

        // An empty number is refused inside the form; typed again, Enter registers.
        QLineEdit* number = child<QLineEdit>(formDialog, "numberField");
        number->setFocus();
        number->clear();
        QTest::keyClick(number, Qt::Key_Return);
        // Read without waiting, since the form refuses the empty number by itself.
        QCOMPARE(child<QLabel>(formDialog, "formError")->text(),
            QStringLiteral("El «Número» del formato debe ser un entero mayor que cero."));
        QSignalSpy registered(formDialog, &PreprintedNoteFormDialog::registered);
        QTest::keyClicks(number, QStringLiteral("31"));
        QTest::keyClick(number, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(registered.size(), 1, 20000);
        // Exactly one, so the attempt with the empty number never reached the server.
        QCOMPARE(screen.server().onForms.size(), 1);
        QVERIFY(noticeTexts(screen.notices).contains(QStringLiteral("Quedó registrada la nota en el formato.")));
        // The second load follows the registration. The print added none: it took its row out of
        // the list without asking the server again.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 20000);
        // The notes left are nd-2 and nc-3.
        QCOMPARE(rows->rowCount(), 2);

        // Closing forgets the list.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        // The model is emptied on closing, so a later opening cannot start with old rows.
        QCOMPARE(rows->rowCount(), 0);
    }

    void theServerUnreachable()
    {
        NotesScreen screen;
        // A return queued on this till only. The test adds no note to the server, so the later
        // load has nothing to list.
        data::NewPendingTicket ret;
        ret.clientUuid = QStringLiteral("dev-1");
        ret.cashSessionId = QStringLiteral("ses-1");
        ret.terminalId = screen.rig.terminal->id;
        ret.branchId = screen.rig.terminal->branchId;
        ret.exchangeRateUsdBs = 40;
        ret.payload = QJsonObject { { "refunds", QJsonArray() } };
        ret.type = QStringLiteral("return");
        data::enqueuePendingTicket(screen.rig.database.db(), ret);
        screen.rig.backend.server.http().setRefusingConnections(true);

        PendingFiscalNotesDialog dialog(screen.context(), m_theme);
        QSignalSpy loaded(&dialog, &PendingFiscalNotesDialog::loaded);
        QVERIFY(test::showActive(&dialog));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 20000);
        QVERIFY(shown(&dialog, "loadWarning"));
        // The warning replaces both the list and the empty text, because a failed load cannot tell
        // whether notes are pending. With no list to focus, the focus goes to the close button.
        QVERIFY(!shown(&dialog, "notesList"));
        QVERIFY(!shown(&dialog, "emptyText"));
        QVERIFY(child<QPushButton>(&dialog, "closeButton")->hasFocus());
        test::shootDialog(&dialog, m_theme, QStringLiteral("pending-fiscal-notes-offline"), 1280, 800);
        test::shootDialog(&dialog, m_theme, QStringLiteral("pending-fiscal-notes-offline"), 1440, 900);

        // Back online with nothing pending: "Refrescar" says so.
        screen.rig.backend.server.http().setRefusingConnections(false);
        QVERIFY(test::tabTo(QStringLiteral("refreshButton")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // The same dialog recovers: one successful load clears the warning and may now say that
        // the list is empty.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 20000);
        QVERIFY(!shown(&dialog, "loadWarning"));
        QVERIFY(shown(&dialog, "emptyText"));
    }

private:
    const ui::Theme m_theme = ui::createAppTheme(DisplaySettings {});
};

// Supplies main() with a QApplication. The moc file has to be included below because the Q_OBJECT
// class is declared in this source file.
QTEST_MAIN(TestPendingFiscalNotesDialog)
#include "test_pending_fiscal_notes_dialog.moc"
