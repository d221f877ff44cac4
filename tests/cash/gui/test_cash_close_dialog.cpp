/*
 * Exercises the cash closing dialog from its first reading to the closed shift: stops that block
 * it, the count of banknotes, the choice of where each bill goes, the confirmation, the
 * supervisor's authorisation and the printed ticket. CloseRig opens a real shift on the simulated
 * backend and hands the dialog a context of callbacks, which the tests steer by changing the rig's
 * fields between polls. Confirming the count and authorising the close are two separate steps, in
 * that order. Results are read from the dialog's labels, the local database, the server's books
 * and the tickets the rig collects.
 */
#include "cash_fixture.h"
#include "screenshots.h"

#include "cash/cash_bill_entries.h"
#include "cash/gui/bill_by_bill_dialog.h"
#include "cash/gui/cash_close_dialog.h"
#include "cash/gui/denomination_counter.h"
#include "core/notices.h"
#include "data/banknotes_repository.h"
#include "data/users_repository.h"
#include "payments/gui/supervisor_pin_dialog.h"
#include "payments/gui/supervisor_pin_prompt.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// For widgets that must exist: a missing one ends the whole run with its name instead of handing
// back a null pointer. Where absence is a valid answer, the tests call findChild directly.
template <typename T> T* child(QWidget& parent, const QString& name)
{
    auto* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

// An open shift with two $20 taken in at the opening, and a till whose stops the test sets.
struct CloseRig
{
    // The shift is opened first because the bills are recorded under its id. The opening amount is
    // in cents: 4000 is $40, which matches the two $20 bills, A1 and B1, so a count of two
    // twenties balances to zero.
    CloseRig()
        : notices(f.clock)
    {
        session = await(f.cash().openCashSession(f.openingOf(4000, 0))).session;
        data::recordCashBills(
            f.db(), billsFromCounts(USD, { { 20, u"2"_s } }, session.id, {}, { { 20, { u"A1"_s, u"B1"_s } } }));
    }

    // Builds a context with working defaults, lets tweak change it and opens the dialog. With wait
    // set to false the dialog comes back still loading, for tests that look at that state. The
    // callbacks hold a pointer to the rig, so the rig must outlive the dialog; the tests declare
    // it first for that reason.
    std::unique_ptr<CashCloseDialog> dialog(
        const std::function<void(CashCloseContext&)>& tweak = {}, bool wait = true, QWidget* parent = nullptr)
    {
        CashCloseContext context { f.cash(), notices, session, u"cajero-1"_s };
        data::PaymentMethodRow card;
        card.code = u"PUNTO1"_s;
        card.label = u"Punto Mercantil"_s;
        card.kind = u"punto_venta"_s;
        context.methods = { card };
        // Stands in for the till's own reading of the stops. It filters a copy, so the rig's
        // conditions keep the batch and only the closes passed in hide it: with PUNTO1 in both
        // lists the dialog gets no batch, and a later call without that close would bring it back.
        context.conditions = [this](QList<PuntoMoment> serverCloses) -> QCoro::Task<ClosingConditions> {
            ++conditionsRead;
            auto read = conditions;
            // A close the server reports lifts the batch of its terminal.
            read.batches.erase(std::remove_if(read.batches.begin(), read.batches.end(),
                                   [&serverCloses](const BatchToClose& batch) {
                                       return std::any_of(serverCloses.cbegin(), serverCloses.cend(),
                                           [&batch](const PuntoMoment& close) { return close.punto == batch.punto; });
                                   }),
                read.batches.end());
            co_return read;
        };
        // A short poll lets a change to the rig's conditions reach the dialog within about a tenth
        // of a second, which keeps the waiting tests quick.
        context.conditionsPoll = std::chrono::milliseconds(100);
        // Grants each request at once without a dialog and notes the reason, so a test can check
        // what was asked. The name Ana Supervisora is the one later expected in the closing notes
        // and on the ticket.
        context.supervisor
            = [this](payments::PinRequest request) -> QCoro::Task<std::optional<data::SupervisorAuthorization>> {
            pinReasons << request.reason;
            data::SupervisorAuthorization granted;
            granted.valid = true;
            granted.userId = u"supervisor-1"_s;
            granted.fullName = u"Ana Supervisora"_s;
            co_return granted;
        };
        context.openBatchClose = [this] { ++batchOpened; };
        context.cashierName = u"Carlos Cajero"_s;
        context.printTicket = [this](fiscal::TicketDocument paper) -> QCoro::Task<payments::PrintOutcome> {
            tickets << paper;
            co_return payments::PrintOutcome { true, u"ok"_s };
        };
        // Runs last, just before the context is moved into the dialog, so a test can override any
        // default above. The check is needed because calling an empty std::function throws.
        if (tweak)
            tweak(context);
        auto dialog = std::make_unique<CashCloseDialog>(std::move(context), useTillLook(), parent);
        dialog->open();
        // A timeout only prints a warning and the dialog is still returned, so in that case it is
        // the test's own checks that fail.
        if (wait && !QTest::qWaitFor([&dialog] { return !dialog->isLoading(); }, 20'000))
            qWarning("the closing dialog did not load");
        return dialog;
    }

    // The fixture has to stay the first member: notices is built from its clock, and members are
    // initialised in the order they are declared.
    CashFixture f;
    Notices notices;
    CashSession session;
    // Read afresh on each poll, so assigning to it is how a test raises or clears a stop while the
    // dialog is open.
    ClosingConditions conditions;
    QStringList pinReasons;
    int batchOpened = 0;
    // Lets a test wait for a number of further readings, which is firmer proof that polling went
    // on than waiting for a fixed time.
    int conditionsRead = 0;
    QList<fiscal::TicketDocument> tickets;
};

// Lets the layouts settle before a picture is drawn.
void settle()
{
    // More than one round, because handling a layout event can post further ones.
    for (int k = 0; k < 3; ++k)
        QCoreApplication::processEvents();
}

// face is the value printed on the bill, such as 20 for $20. Selecting the field's text first
// makes the typed count replace what was there instead of being added to it.
void typeCount(CashCloseDialog& dialog, const QString& counter, int face, const QString& count)
{
    auto* field = child<DenominationCounter>(dialog, counter)->field(face);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, count);
}

// The lines a paper prints, without the printer's commands.
QStringList printedLines(const fiscal::TicketDocument& paper)
{
    // Works from the laid-out bytes instead of the document's rows, so wrapping and padding are
    // part of what is measured. The commands have to go before the split, or their bytes would
    // count towards a line's width. Decoding as UTF-8 makes an accented letter count as one
    // character.
    QByteArray bytes = fiscal::layoutTicketDocument(paper, {});
    using namespace fiscal::escpos;
    for (const auto& command :
        { ESC_INIT, ESC_ALIGN_CENTER, ESC_ALIGN_LEFT, ESC_BOLD_ON, ESC_BOLD_OFF, GS_CUT, fiscal::escFeedLines(3) })
        bytes.replace(command, QByteArray());
    return QString::fromUtf8(bytes).split(u'\n');
}

} // namespace

class TestCashCloseDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTillLook(); }

    // Takes one open dialog through three stops in turn: half-done documents, a batch still to
    // close, and a batch held by a charge whose time is unreadable. The first disables the confirm
    // button, the second turns it into a way to the batch closing, and the third can be lifted by
    // a supervisor.
    void stopsBlockUntilTheirCauseIsResolved()
    {
        CloseRig rig;
        rig.conditions.halfDoneDocuments = { QString() };
        auto dialog = rig.dialog();
        auto* confirm = child<QPushButton>(*dialog, u"confirmButton"_s);
        QVERIFY(dialog->findChild<QWidget*>(u"box-documentos"_s));
        QVERIFY(!confirm->isEnabled());
        settle();
        QVERIFY(saveDialogShots(dialog.get(), u"cash-close-dialog-stops"_s));

        // Resolved elsewhere: the box goes within one poll, without reopening.
        rig.conditions = {};
        // Nothing tells the dialog that the conditions were cleared; it has to notice on its own
        // poll.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->findChild<QWidget*>(u"box-documentos"_s), 10'000);
        typeCount(*dialog, u"dollars"_s, 20, u"2"_s);
        QVERIFY(!confirm->isEnabled()); // the two bills still need a destination
        QVERIFY(child<QLabel>(*dialog, u"billWarning"_s)
                    ->text()
                    .startsWith(u"Antes de confirmar el conteo: Falta decir qué pasa con 2 billetes de $20."_s));
        child<QPushButton>(*dialog, u"allFondo"_s)->click();
        QVERIFY(confirm->isEnabled());

        // A batch to close: both buttons send to the batch closing.
        rig.conditions.batches = { { u"PUNTO1"_s, 1, std::nullopt, std::nullopt, 0 } };
        rig.conditions.terminalLabels = { { u"PUNTO1"_s, u"Punto Mercantil"_s } };
        QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QWidget*>(u"box-lotes"_s), 10'000);
        // With a batch pending the confirm button still takes the key, but it calls openBatchClose
        // instead of confirming. Hence the counter goes to 1 while isConfirmed() stays false.
        confirm->setFocus();
        QTest::keyClick(confirm, Qt::Key_Return);
        QCOMPARE(rig.batchOpened, 1);
        QVERIFY(!dialog->isConfirmed());
        QVERIFY(!dialog->findChild<QPushButton*>(u"authoriseUnreadable"_s));

        // Held only by a charge whose time cannot be read: a supervisor lets the closing through.
        rig.conditions.batches = { { u"PUNTO1"_s, 1, std::nullopt, std::nullopt, 1 } };
        // The batch now differs only in its last value, 1 instead of 0: its single charge is the
        // unreadable one. Before, with 0, the authorise button was not offered.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QPushButton*>(u"authoriseUnreadable"_s), 10'000);
        auto* override = dialog->findChild<QPushButton*>(u"authoriseUnreadable"_s);
        override->setFocus();
        QTest::keyClick(override, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->findChild<QWidget*>(u"box-lotes"_s), 10'000);
        QCOMPARE(rig.pinReasons.last(), u"autorizar el cierre de la jornada con cobros sin hora legible"_s);
        // The next reading keeps the authorisation.
        QSignalSpy read(dialog.get(), &CashCloseDialog::loaded);
        // The rig still reports the same batch at this reading, so the box staying away can only
        // come from the authorisation the dialog remembers.
        QTRY_VERIFY_WITH_TIMEOUT(read.size() >= 1, 20'000);
        QVERIFY(!dialog->findChild<QWidget*>(u"box-lotes"_s));
        confirm->setFocus();
        QTest::keyClick(confirm, Qt::Key_Return);
        QVERIFY(dialog->isConfirmed());
    }

    // The plain path from count to closed shift. Two $20 bills against the $40 of the opening
    // leave a difference of 0, shown as «cuadrado», and confirming freezes the counter so the
    // figures cannot change before the supervisor authorises them.
    void countConfirmAuthoriseAndClose()
    {
        CloseRig rig;
        auto dialog = rig.dialog();
        typeCount(*dialog, u"dollars"_s, 20, u"2"_s);
        child<QPushButton>(*dialog, u"allFondo"_s)->click();
        auto* bs = child<QLineEdit>(*dialog, u"declaredBs"_s);
        bs->setFocus();
        QTest::keyClicks(bs, u"0"_s);
        settle();
        QVERIFY(saveDialogShots(dialog.get(), u"cash-close-dialog-count"_s));

        auto* confirm = child<QPushButton>(*dialog, u"confirmButton"_s);
        confirm->setFocus();
        QTest::keyClick(confirm, Qt::Key_Return);
        QVERIFY(dialog->isConfirmed());
        const auto arqueo = child<QLabel>(*dialog, u"arqueo"_s)->text();
        QVERIFY2(arqueo.contains(u"Efectivo ($): "_s + formatForeign(USD, 0) + u" · cuadrado"_s), qPrintable(arqueo));
        QVERIFY(!child<DenominationCounter>(*dialog, u"dollars"_s)->isEnabled());
        auto* notes = child<QLineEdit>(*dialog, u"notes"_s);
        QTest::keyClicks(notes, u"Todo en orden"_s);
        settle();
        QVERIFY(saveDialogShots(dialog.get(), u"cash-close-dialog-confirmed"_s));

        // The spy is in place before the key press, so the signal is counted even if the close
        // finishes quickly.
        QSignalSpy closed(dialog.get(), &CashCloseDialog::closed);
        auto* authorise = child<QPushButton>(*dialog, u"authoriseButton"_s);
        authorise->setFocus();
        QTest::keyClick(authorise, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20'000);
        QCOMPARE(rig.pinReasons, QStringList { u"autorizar el cierre de la jornada"_s });
        // The server's books are checked as well as the dialog: the same single session must now
        // be closed and carry the typed notes.
        QCOMPARE(rig.f.books().sessions.size(), 1);
        QVERIFY(!rig.f.books().sessions.first().open);
        QCOMPARE(rig.f.books().sessions.first().closing.value(u"notes"_s).toString(), u"Todo en orden"_s);
        // «allFondo» sent both $20 bills to the fund, so the terminal has two waiting for the next
        // opening.
        QCOMPARE(data::fondoPendienteLocal(rig.f.db(), rig.f.terminalId).size(), 2);
    }

    // The bills one by one, from the keyboard: each choice goes back to the closing, which writes them
    // as chosen by the cashier once the close went through.
    void billByBillFromTheKeyboard()
    {
        // The ids are read from the database because the widget names in the bill dialog are built
        // from them. The first bill is A1 and the second B1, as the serial search below relies on.
        CloseRig rig;
        const auto bills = data::billetesDelTurno(rig.f.db(), rig.session.id, USD).entradas;
        const QString a = bills.at(0).id;
        const QString b = bills.at(1).id;
        auto dialog = rig.dialog();
        // The count disagrees with the record on purpose. Two $20 are recorded but one is counted,
        // so one of them must be declared missing; one $10 is counted with no record, so it needs
        // a destination of its own.
        typeCount(*dialog, u"dollars"_s, 20, u"1"_s);
        typeCount(*dialog, u"dollars"_s, 10, u"1"_s);
        auto* byBill = child<QPushButton>(*dialog, u"byBill"_s);
        byBill->setFocus();
        QTest::keyClick(byBill, Qt::Key_Return);
        BillByBillDialog* perBill = nullptr;
        QTRY_VERIFY(perBill = dialog->findChild<BillByBillDialog*>());
        QTRY_VERIFY(perBill->isVisible());
        auto* problems = child<QLabel>(*perBill, u"byBillProblems"_s);
        // Both $20 bills are listed as undecided although only one was counted, because each
        // recorded bill needs a state before the cashier can finish.
        QCOMPARE(problems->text(),
            u"Falta decir qué pasa con 2 billetes de $20.\nDiga adónde va el billete de $10 que contó sin registro."_s);
        // The second figure is still 0 because no bill of the group has been given a place yet.
        QCOMPARE(child<QLabel>(*perBill, u"groupCaption-USD:20"_s)->text(), u"$20   contó 1 · en la gaveta 0"_s);

        // The search narrows the list by serial; a bill with a state stays listed.
        auto* search = child<QLineEdit>(*perBill, u"serialSearch"_s);
        QTRY_VERIFY(search->hasFocus());
        // Typed in lower case while the serial is B1, so the search has to ignore case.
        QTest::keyClicks(search, u"b1"_s);
        // isHidden() tells whether the row itself was hidden, whatever the state of its parents or
        // its position in the scroll area.
        QVERIFY(child<QWidget>(*perBill, u"bill-"_s + a)->isHidden());
        QVERIFY(!child<QWidget>(*perBill, u"bill-"_s + b)->isHidden());
        auto* fondoB = child<QRadioButton>(*perBill, u"fondo-"_s + b);
        fondoB->setFocus();
        QTest::keyClick(fondoB, Qt::Key_Space);
        QVERIFY(fondoB->isChecked());
        // The arrows move the choice, as in any group of options.
        QTest::keyClick(fondoB, Qt::Key_Right);
        QVERIFY(child<QRadioButton>(*perBill, u"safe-"_s + b)->isChecked());
        // The key goes to the focused widget because the right arrow moved the focus to the other
        // option along with the choice.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QVERIFY(fondoB->isChecked());
        search->setFocus();
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
        QVERIFY(!child<QWidget>(*perBill, u"bill-"_s + a)->isHidden());
        QVERIFY(!child<QWidget>(*perBill, u"bill-"_s + b)->isHidden());
        // B1 now has a place and A1 does not, so the undecided count falls from 2 to 1 while the
        // $10 line stays.
        QCOMPARE(problems->text(),
            u"Falta decir qué pasa con 1 billete de $20.\nDiga adónde va el billete de $10 que contó sin registro."_s);

        auto* missingA = child<QRadioButton>(*perBill, u"missing-"_s + a);
        missingA->setFocus();
        QTest::keyClick(missingA, Qt::Key_Space);
        auto* unregistered = child<QWidget>(*perBill, u"unregistered-USD:10"_s);
        QVERIFY(!unregistered->isHidden());
        auto* safe10 = child<QRadioButton>(*perBill, u"unregisteredSafe-USD:10"_s);
        safe10->setFocus();
        QTest::keyClick(safe10, Qt::Key_Space);
        // With A1 missing, B1 in the fund and the $10 in the safe, the list has nothing left to
        // report and is hidden.
        QVERIFY(problems->isHidden());
        settle();
        QVERIFY(saveDialogShots(perBill, u"cash-close-bill-by-bill"_s));

        auto* done = child<QPushButton>(*perBill, u"doneButton"_s);
        done->setFocus();
        QTest::keyClick(done, Qt::Key_Return);
        QTRY_VERIFY(!dialog->findChild<BillByBillDialog*>());
        // Focus must return to the button that opened the bill dialog, so that a cashier working
        // by keyboard carries on from the same place.
        QTRY_COMPARE(dialog->focusWidget(), static_cast<QWidget*>(byBill));
        // In cents: 2000 is the one $20 kept in the fund, 1000 the $10 sent to the safe. The
        // missing bill appears in neither.
        QCOMPARE(child<QLabel>(*dialog, u"billTotals"_s)->text(),
            u"Queda de fondo: %1   ·   A la caja fuerte: %2"_s.arg(
                formatForeignSummary(2000, 0), formatForeignSummary(1000, 0)));

        // Confirmed: the count is set against the journal, which had both $20.
        auto* confirm = child<QPushButton>(*dialog, u"confirmButton"_s);
        QVERIFY(confirm->isEnabled());
        confirm->setFocus();
        QTest::keyClick(confirm, Qt::Key_Return);
        QVERIFY(dialog->isConfirmed());
        QVERIFY(!byBill->isEnabled());
        const auto journal = child<QLabel>(*dialog, u"billsVsJournal"_s)->text();
        // Each difference is counted minus expected: for $20, 1 - 2 = -1, and for $10, 1 - 0 = +1.
        // Declaring A1 missing does not lower what was expected.
        QVERIFY2(journal.startsWith(u"Los billetes no son los que el sistema esperaba\n$20: contó 1, esperaba 2 (-1) · "
                                    u"$10: contó 1, esperaba 0 (+1)"_s),
            qPrintable(journal));

        QSignalSpy closed(dialog.get(), &CashCloseDialog::closed);
        auto* authorise = child<QPushButton>(*dialog, u"authoriseButton"_s);
        authorise->setFocus();
        QTest::keyClick(authorise, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20'000);
        const auto fondo = data::fondoPendienteLocal(rig.f.db(), rig.f.terminalId);
        // Only B1 remains for the next fund: A1 was declared missing and the $10 went to the safe.
        QCOMPARE(fondo.size(), 1);
        QCOMPARE(fondo.first().serial, u"B1"_s);
        QCOMPARE(rig.f.count(u"SELECT COUNT(*) FROM cash_bills WHERE reason = 'close' AND chosen_by = 'cajero'"_s), 1);
        QCOMPARE(rig.f.count(u"SELECT COUNT(*) FROM cash_bills WHERE reason = 'found'"_s), 1);
    }

    // The euros' worth in dollars under their count, and what the fiscal report says of the IGTF.
    void eurosAndTheFiscalReport()
    {
        CloseRig rig;
        data::recordCashBills(
            rig.f.db(), billsFromCounts(EUR, { { 50, u"1"_s } }, rig.session.id, {}, { { 50, { u"E1"_s } } }));
        data::PaymentMethodRow dollars;
        dollars.code = u"EFECTIVO_USD"_s;
        dollars.label = u"Efectivo $"_s;
        dollars.kind = u"efectivo"_s;
        dollars.currency = USD;
        // Capturing by reference is enough here, since the rig calls tweak before it returns and
        // the method is copied into the context.
        auto dialog = rig.dialog([&dollars](CashCloseContext& context) {
            context.methods << dollars;
            context.usdRate = 40;
            context.eurRate = 44;
            context.igtfEnabled = true;
            context.igtfFiscalMedium = 20;
        });
        auto* equivalent = child<QLabel>(*dialog, u"euroEquivalent"_s);
        QVERIFY(!child<QWidget>(*dialog, u"euros"_s)->isHidden());
        typeCount(*dialog, u"euros"_s, 50, u"1"_s);
        // One €50 at 44, turned into dollars at 40: 50 × 44 / 40 = 55, which is 5500 in cents.
        QCOMPARE(equivalent->text(), u"Equivale a "_s + formatForeign(USD, 5500));
        const auto igtf = child<QLabel>(*dialog, u"igtfNote"_s)->text();
        QVERIFY2(igtf.contains(u"el IGTF aparece en <b>DIVISA 1 (medio 20)</b> del reporte fiscal, pero <b>no es "
                               u"efectivo en bolívares</b>"_s),
            qPrintable(igtf));
        QVERIFY(!child<QWidget>(*dialog, u"mediaTable"_s)->isHidden());
        QVERIFY(!child<QWidget>(*dialog, u"batchInfo"_s)->isHidden());
        settle();
        QVERIFY(saveDialogShots(dialog.get(), u"cash-close-dialog-euros"_s));
        auto* scroll = dialog->findChild<QScrollArea*>();
        dialog->resize(dialog->sizeHint());
        settle();
        // The maximum is read only after the resize has settled, because the scroll range depends
        // on the finished layout. This brings the lower part of the form into the second picture.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QVERIFY(saveDialogShots(dialog.get(), u"cash-close-dialog-fiscal"_s));

        // The same shift with a dollar rate but no euro rate: the count can be recorded but not
        // converted. The IGTF was not enabled for this dialog either, so its note must not exist
        // at all.
        auto withoutRate = rig.dialog([](CashCloseContext& context) { context.usdRate = 40; });
        QCOMPARE(child<QLabel>(*withoutRate, u"euroEquivalent"_s)->text(),
            u"Sin tasa € disponible: se registra el conteo pero no se puede comparar con el esperado."_s);
        QVERIFY(!withoutRate->findChild<QLabel*>(u"igtfNote"_s));
    }

    // The supervisor's PIN is asked over the closing, with the keys in its field: the cashier's
    // supervisor types it at once.
    void thePinTakesTheKeys()
    {
        CloseRig rig;
        QList<data::LocalSupervisor> supervisors;
        // Only users with a PIN are copied from the simulated tenant into the till's local
        // supervisors, together with the hash and permissions the prompt needs to check what is
        // typed.
        for (const auto& user : rig.f.backend.server.tenant().data.users) {
            if (!user.pinHash.isEmpty())
                supervisors.append({ user.id, user.fullName, user.pinHash, user.permissions });
        }
        data::upsertLocalSupervisors(rig.f.db(), rig.f.clock, supervisors);
        QWidget window;
        window.resize(1280, 800);
        window.show();
        // Keyboard focus exists only in an active window, so both windows are activated and waited
        // for; without that QApplication::focusWidget() could be null below.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const auto prompt = payments::supervisorPinDialogPrompt(
            { rig.f.db(), rig.f.backend.client, rig.f.clock, rig.notices, [] { return u"cajero-1"_s; } }, useTillLook(),
            &window);
        // Replaces the rig's instant grant with the real prompt. The dialog is both a child of
        // window and owned by the unique_ptr; being declared later it is destroyed first and
        // leaves the parent's list, so it is not deleted twice.
        auto dialog = rig.dialog([&prompt](CashCloseContext& context) { context.supervisor = prompt; }, true, &window);
        QApplication::setActiveWindow(dialog.get());
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        typeCount(*dialog, u"dollars"_s, 20, u"2"_s);
        child<QPushButton>(*dialog, u"allFondo"_s)->click();
        auto* bs = child<QLineEdit>(*dialog, u"declaredBs"_s);
        bs->setFocus();
        QTest::keyClicks(bs, u"0"_s);
        auto* confirm = child<QPushButton>(*dialog, u"confirmButton"_s);
        confirm->setFocus();
        QTest::keyClick(confirm, Qt::Key_Return);
        auto* authorise = child<QPushButton>(*dialog, u"authoriseButton"_s);
        authorise->setFocus();
        QTest::keyClick(authorise, Qt::Key_Return);

        payments::SupervisorPinDialog* pin = nullptr;
        QTRY_VERIFY((pin = window.findChild<payments::SupervisorPinDialog*>()) && pin->isVisible());
        // The prompt was made with window as its parent, yet the PIN dialog must belong to the
        // closing dialog, so that it lies over it and can take the keys.
        QCOMPARE(pin->parentWidget(), dialog.get());
        auto* field = pin->findChild<QLineEdit*>(u"pinField"_s);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(field));
        QSignalSpy closed(dialog.get(), &CashCloseDialog::closed);
        // The keys are sent to whichever widget has the focus, not to the field by name, which is
        // what shows that a supervisor can type without clicking first.
        QTest::keyClicks(QApplication::focusWidget(), u"1234"_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20'000);
    }

    // A report slower than the stops' readings: nothing can be confirmed on figures that are not there yet,
    // however many times the stops are read meanwhile.
    void aSlowReportHoldsTheConfirmation()
    {
        CloseRig rig;
        // The report is held back for 2.5 seconds while the stops are read every 100 milliseconds,
        // so five readings, about half a second, fit well before it arrives.
        rig.f.http().injectFault(
            "GET", u"/api/v1/cash-sessions/{id}/x-report"_s, sim::Fault::delayed(std::chrono::milliseconds(2500)));
        // Waiting for the load here would sit out the very delay under test, so the dialog is
        // taken while it is still loading.
        auto dialog = rig.dialog({}, false);
        QTRY_VERIFY_WITH_TIMEOUT(rig.conditionsRead >= 5, 10'000);
        QVERIFY(dialog->isLoading());
        auto* confirm = child<QPushButton>(*dialog, u"confirmButton"_s);
        auto* state = child<QLabel>(*dialog, u"reportState"_s);
        QVERIFY(state->isVisible());
        QCOMPARE(state->text(), u"Leyendo el Reporte X del turno…"_s);
        typeCount(*dialog, u"dollars"_s, 20, u"2"_s);
        child<QPushButton>(*dialog, u"allFondo"_s)->click();
        QVERIFY(!confirm->isEnabled());
        confirm->setFocus();
        QTest::keyClick(confirm, Qt::Key_Return);
        QVERIFY(!dialog->isConfirmed());
        // The field for other payment methods comes with the report's figures, so its absence
        // shows that the form has not been filled by the readings of the stops.
        QVERIFY(!dialog->findChild<QLineEdit*>(u"other-PUNTO1|debito"_s));

        // The report lands: its figures fill the form, and only then is the count confirmed against them.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isLoading(), 20'000);
        QVERIFY(dialog->reportLoaded());
        QVERIFY(!state->isVisible());
        QVERIFY(dialog->findChild<QLineEdit*>(u"other-PUNTO1|debito"_s));
        QVERIFY(confirm->isEnabled());
        confirm->setFocus();
        QTest::keyClick(confirm, Qt::Key_Return);
        QVERIFY(dialog->isConfirmed());
        const auto arqueo = child<QLabel>(*dialog, u"arqueo"_s)->text();
        QVERIFY2(arqueo.contains(u"Efectivo ($): "_s + formatForeign(USD, 0) + u" · cuadrado"_s), qPrintable(arqueo));
        // A confirmation made against missing figures would show up as a discrepancy; balancing to
        // 0 means the report's $40 was used.
        QVERIFY(!arqueo.contains(u"descuadre"_s));
    }

    // The stops are read from the till every few seconds; the server's batch closes far less often, and a
    // close it reported is not taken back by a later answer that failed. The boxes stay as they are while
    // nothing changes, so the keys stay on their buttons.
    void pollingKeepsTheKeysAndTheServersCloses()
    {
        CloseRig rig;
        rig.conditions.batches = { { u"PUNTO1"_s, 1, std::nullopt, std::nullopt, 0 } };
        rig.conditions.terminalLabels = { { u"PUNTO1"_s, u"Punto Mercantil"_s } };
        int serverAsked = 0;
        auto dialog = rig.dialog([&serverAsked](CashCloseContext& context) {
            // With an hour between its polls the server is asked once at the opening and then only
            // through reload(), so each call number below belongs to a known step.
            context.serverClosesPoll = std::chrono::hours(1);
            context.serverBatchCloses = [&serverAsked]() -> QCoro::Task<QList<PuntoMoment>> {
                ++serverAsked;
                // A scripted sequence: the first call reports no closes, the second reports PUNTO1
                // closed, and from the third on the call fails as it would with no connection.
                if (serverAsked >= 3)
                    throw std::runtime_error("sin conexión");
                if (serverAsked == 2)
                    co_return QList<PuntoMoment> { { u"PUNTO1"_s, u"2026-01-15T15:00:00Z"_s } };
                co_return QList<PuntoMoment> {};
            };
        });
        auto* open = child<QPushButton>(*dialog, u"openBatchClose"_s);
        open->setFocus();
        const int before = rig.conditionsRead;
        QTRY_VERIFY_WITH_TIMEOUT(rig.conditionsRead >= before + 10, 20'000);
        // At least ten more readings of the stops went by without a second question to the server,
        // so the two polls run independently.
        QCOMPARE(serverAsked, 1);
        QCOMPARE(dialog->focusWidget(), static_cast<QWidget*>(open));
        // The same pointer as before means that the box was left in place and not rebuilt with an
        // equal one.
        QCOMPARE(child<QPushButton>(*dialog, u"openBatchClose"_s), open);

        // A box that changes is made again, with the keys on its button.
        rig.conditions.batches.first().cobros = 2;
        QTRY_VERIFY_WITH_TIMEOUT(child<QWidget>(*dialog, u"box-lotes"_s)
                                     ->findChild<QLabel*>(u"noticeText"_s)
                                     ->text()
                                     .contains(u"2 cobros"_s),
            10'000);
        // Compared by object name, because the changed box is built again and the pointer taken
        // earlier may belong to a button that no longer exists.
        QTRY_COMPARE(dialog->focusWidget()->objectName(), u"openBatchClose"_s);

        // The server reports the close: the box goes; an answer that fails afterwards does not bring it back.
        dialog->reload();
        // The rig's conditions still hold the batch; it disappears because the second server
        // answer is passed to the next reading and filtered out there.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->findChild<QWidget*>(u"box-lotes"_s), 10'000);
        dialog->reload();
        QTRY_COMPARE(serverAsked, 3);
        const int after = rig.conditionsRead;
        // Three more readings after the failed answer give the box time to come back if the dialog
        // had dropped the close it already knew.
        QTRY_VERIFY_WITH_TIMEOUT(rig.conditionsRead >= after + 3, 10'000);
        QVERIFY(!dialog->findChild<QWidget*>(u"box-lotes"_s));
    }

    // Invoices still to print wait in «Por facturar»: the box opens it whether or not the printer's menu
    // shows it, and with the printer out of service a supervisor lets the shift close; why and who goes
    // with the close and on its ticket, every line of which fits the receipt.
    void invoicesToPrintDoNotKeepTheShiftOpen()
    {
        CloseRig rig;
        // A withdrawal of Bs 100.00, written as 10000 cents, at a rate of 36.5 is worth 100 / 36.5
        // = 2.7397 dollars. That is the 2,74 looked for in the «Retiros» row of the ticket.
        await(rig.f.cash().recordCashMovement(rig.session.id, CashFixture::payoutBs(10000, 36.5)));
        rig.conditions.pendingInvoicing
            = u"Hay 1 factura fiscal sin imprimir: resuélvala en «Por facturar» antes de cerrar la jornada."_s;
        int listOpened = 0;
        auto dialog = rig.dialog([&listOpened](CashCloseContext& context) {
            context.openPendingInvoicing = [&listOpened] { ++listOpened; };
            // A second terminal whose label is nearly as wide as the receipt, added to force the
            // ticket to wrap a row.
            data::PaymentMethodRow longLabel;
            longLabel.code = u"PUNTO2"_s;
            longLabel.label = u"Punto de venta Banco Nacional de Crédito"_s;
            longLabel.kind = u"punto_venta"_s;
            longLabel.sortOrder = 2;
            context.methods << longLabel;
        });
        QVERIFY(dialog->findChild<QWidget*>(u"box-por-facturar"_s));
        auto* confirm = child<QPushButton>(*dialog, u"confirmButton"_s);
        typeCount(*dialog, u"dollars"_s, 20, u"2"_s);
        child<QPushButton>(*dialog, u"allFondo"_s)->click();
        QVERIFY(!confirm->isEnabled());
        auto* list = child<QPushButton>(*dialog, u"openPendingInvoicing"_s);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
        // Opening the list does not lift the stop by itself; the box stays until the cause goes or
        // a supervisor authorises the close.
        QCOMPARE(listOpened, 1);
        settle();
        QVERIFY(saveDialogShots(dialog.get(), u"cash-close-dialog-por-facturar"_s));

        auto* override = child<QPushButton>(*dialog, u"authoriseInvoicing"_s);
        override->setFocus();
        QTest::keyClick(override, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->findChild<QWidget*>(u"box-por-facturar"_s), 10'000);
        QCOMPARE(rig.pinReasons.last(), u"cerrar la jornada con facturas fiscales sin imprimir"_s);
        const int read = rig.conditionsRead;
        // The pending invoice is still reported on these readings, so the box staying away shows
        // that the authorisation outlasts a new poll.
        QTRY_VERIFY_WITH_TIMEOUT(rig.conditionsRead >= read + 3, 10'000);
        QVERIFY(!dialog->findChild<QWidget*>(u"box-por-facturar"_s));

        auto* bs = child<QLineEdit>(*dialog, u"declaredBs"_s);
        bs->setFocus();
        QTest::keyClicks(bs, u"0"_s);
        QVERIFY(confirm->isEnabled());
        confirm->setFocus();
        QTest::keyClick(confirm, Qt::Key_Return);
        QVERIFY(dialog->isConfirmed());
        QSignalSpy closed(dialog.get(), &CashCloseDialog::closed);
        auto* authorise = child<QPushButton>(*dialog, u"authoriseButton"_s);
        authorise->setFocus();
        QTest::keyClick(authorise, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20'000);
        // The explanation is added by the dialog, since the test types no notes, and the name in
        // it comes from the authorisation the supervisor callback returned.
        QVERIFY(
            rig.f.books()
                .sessions.first()
                .closing.value(u"notes"_s)
                .toString()
                .contains(
                    u"Cierre con facturas fiscales sin imprimir (quedan en «Por facturar»), autorizado por Ana Supervisora."_s));

        // The ticket is waited for separately, as the closed signal does not promise that printing
        // has already happened.
        QTRY_COMPARE(rig.tickets.size(), 1);
        const auto& ticket = rig.tickets.first();
        QStringList labels;
        for (const auto& row : ticket.rows)
            labels << row.label;
        // These checks that the rows exist are needed because the loop further down only compares
        // rows it finds and would pass silently if one were absent.
        QVERIFY(labels.contains(u"Retiros"_s));
        QVERIFY(labels.contains(u"Autorizó"_s));
        // A label too long for its amounts is wrapped, the amounts on its last line.
        QVERIFY(labels.contains(u"Punto de venta Banco Nacional de Credito -"_s));
        for (const auto& row : ticket.rows) {
            if (row.label == u"Autorizó"_s)
                QCOMPARE(row.value, u"Ana Supervisora"_s);
            if (row.label == u"Retiros"_s)
                QVERIFY2(row.value.contains(u"2,74"_s), qPrintable(row.value));
        }
        // The receipt is 44 characters wide. The long label with its dash takes 42 of them, which
        // leaves no room for amounts on the same line, so it would go over the limit without
        // wrapping.
        for (const auto& line : printedLines(ticket))
            QVERIFY2(line.size() <= 44, qPrintable(u"%1 (%2)"_s.arg(line).arg(line.size())));
    }
};

QTEST_MAIN(TestCashCloseDialog)
#include "test_cash_close_dialog.moc"
