/*
 * Drives the dialog that closes a cash shift by typing and clicking, then checks the dialog and
 * the books behind it. CloseRig opens a shift, records its bills and gives the dialog lambdas that
 * read the rig's own members, so a test can change `conditions` while the dialog is open and wait
 * for the next reading. One test follows the stops that hold the confirmation back; the other goes
 * from the count through the confirmation to the authorised closing. Pictures are saved on the
 * way, after settle() has run the event queue.
 */
#include "cash_fixture.h"
#include "window_dialog_shots.h"

#include "cash/cash_bill_entries.h"
#include "cash/gui/cash_close_dialog.h"
#include "cash/gui/denomination_counter.h"
#include "core/notices.h"
#include "data/banknotes_repository.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// qFatal ends the run on a wrong name, so callers use the pointer without a check. Where a child
// may rightly be absent, the tests call findChild themselves.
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
    CloseRig()
        : notices(f.clock)
    {
        // The session has to exist first, because the bills below are recorded under its id. The
        // amount must agree with them: two bills of $20 are $40, which is 4000 in hundredths, and
        // the count test relies on that for a difference of 0.
        session = await(f.cash().openCashSession(f.openingOf(4000, 0))).session;
        data::recordCashBills(
            f.db(), billsFromCounts(USD, { { 20, u"2"_s } }, session.id, {}, { { 20, { u"A1"_s, u"B1"_s } } }));
    }

    // Returns once the dialog has loaded, or after 20 seconds with a warning only, so a load that
    // hangs shows up in the test's own checks. The lambdas hold `this`, so the rig must outlive
    // the dialog; the tests declare the rig first for that reason.
    std::unique_ptr<CashCloseDialog> dialog()
    {
        CashCloseContext context { f.cash(), notices, session, u"cajero-1"_s };
        data::PaymentMethodRow card;
        card.code = u"PUNTO1"_s;
        card.label = u"Punto Mercantil"_s;
        card.kind = u"punto_venta"_s;
        context.methods = { card };
        // Gives a copy of the rig's current conditions at each call, so what a test assigns is
        // seen at the next reading.
        context.conditions = [this]() -> QCoro::Task<ClosingConditions> { co_return conditions; };
        // Grants every request without showing a PIN window and keeps its reason, so a test can
        // tell which authorisation was asked for.
        context.supervisor = [this](payments::PinRequest request) -> QCoro::Task<std::optional<data::SupervisorAuthorization>> {
            pinReasons << request.reason;
            data::SupervisorAuthorization granted;
            granted.valid = true;
            granted.userId = u"supervisor-1"_s;
            co_return granted;
        };
        context.openBatchClose = [this] { ++batchOpened; };
        auto dialog = std::make_unique<CashCloseDialog>(std::move(context), themedApplication());
        dialog->show();
        if (!QTest::qWaitFor([&dialog] { return !dialog->isLoading(); }, 20'000))
            qWarning("the closing dialog did not load");
        return dialog;
    }

    // The fixture comes first because `notices` is built on its clock. Members go in reverse
    // order, so the clock also outlives the notices.
    CashFixture f;
    Notices notices;
    CashSession session;
    ClosingConditions conditions;
    QStringList pinReasons;
    int batchOpened = 0;
};

// Lets the layouts settle before a picture is drawn.
void settle()
{
    // Handling one round of events can post new layout requests, so the queue is run three times.
    for (int k = 0; k < 3; ++k)
        QCoreApplication::processEvents();
}

// Types over the count of one face. Selecting the old text first makes the new digits replace it
// instead of joining it.
void typeCount(CashCloseDialog& dialog, const QString& counter, int face, const QString& count)
{
    auto* field = child<DenominationCounter>(dialog, counter)->field(face);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, count);
}

} // namespace

class TestCashCloseDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the first test, so the application is set up before any window
    // is made.
    void initTestCase() { themedApplication(); }

    void stopsBlockUntilTheirCauseIsResolved()
    {
        CloseRig rig;
        // A single entry is enough to raise the documents box.
        rig.conditions.halfDoneDocuments = { QString() };
        auto dialog = rig.dialog();
        auto* confirm = child<QPushButton>(*dialog, u"confirmButton"_s);
        QVERIFY(dialog->findChild<QWidget*>(u"box-documentos"_s));
        QVERIFY(!confirm->isEnabled());
        settle();
        QVERIFY(saveDialogShots(dialog.get(), u"cash-close-dialog-stops"_s));

        // Resolved elsewhere: the box goes within one poll, without reopening.
        rig.conditions = {};
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->findChild<QWidget*>(u"box-documentos"_s), 10'000);
        typeCount(*dialog, u"dollars"_s, 20, u"2"_s);
        QVERIFY(!confirm->isEnabled()); // the two bills still need a destination
        QVERIFY(child<QLabel>(*dialog, u"billWarning"_s)
                    ->text()
                    .startsWith(u"Antes de confirmar el conteo: Falta decir qué pasa con 2 billetes de $20."_s));
        // Gives both bills their destination, the last thing the confirmation waits for. Nothing
        // has been typed into declaredBs here, so that field does not hold the button back.
        child<QPushButton>(*dialog, u"allFondo"_s)->click();
        QVERIFY(confirm->isEnabled());

        // A batch to close: both buttons send to the batch closing.
        rig.conditions.batches = { { u"PUNTO1"_s, 1, std::nullopt, std::nullopt, 0 } };
        rig.conditions.terminalLabels = { { u"PUNTO1"_s, u"Punto Mercantil"_s } };
        QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QWidget*>(u"box-lotes"_s), 10'000);
        confirm->setFocus();
        QTest::keyClick(confirm, Qt::Key_Return);
        QCOMPARE(rig.batchOpened, 1);
        QVERIFY(!dialog->isConfirmed());
        QVERIFY(!dialog->findChild<QPushButton*>(u"authoriseUnreadable"_s));

        // Held only by a charge whose time cannot be read: a supervisor lets the closing through.
        rig.conditions.batches = { { u"PUNTO1"_s, 1, std::nullopt, std::nullopt, 1 } };
        QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QPushButton*>(u"authoriseUnreadable"_s), 10'000);
        auto* override = dialog->findChild<QPushButton*>(u"authoriseUnreadable"_s);
        override->setFocus();
        QTest::keyClick(override, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->findChild<QWidget*>(u"box-lotes"_s), 10'000);
        QCOMPARE(rig.pinReasons.last(), u"autorizar el cierre de la jornada con cobros sin hora legible"_s);
        // The next reading keeps the authorisation.
        QSignalSpy read(dialog.get(), &CashCloseDialog::loaded);
        QTRY_VERIFY_WITH_TIMEOUT(read.size() >= 1, 20'000);
        QVERIFY(!dialog->findChild<QWidget*>(u"box-lotes"_s));
        confirm->setFocus();
        QTest::keyClick(confirm, Qt::Key_Return);
        QVERIFY(dialog->isConfirmed());
    }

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
        // Two bills of $20 were counted against an opening of 4000, so the difference is 0 and the
        // line says so.
        QVERIFY2(arqueo.contains(u"Efectivo ($): "_s + formatForeign(USD, 0) + u" · cuadrado"_s), qPrintable(arqueo));
        // Confirming freezes the count, while the notes below can still be written.
        QVERIFY(!child<DenominationCounter>(*dialog, u"dollars"_s)->isEnabled());
        auto* notes = child<QLineEdit>(*dialog, u"notes"_s);
        QTest::keyClicks(notes, u"Todo en orden"_s);
        settle();
        QVERIFY(saveDialogShots(dialog.get(), u"cash-close-dialog-confirmed"_s));

        // The spy must be there before the key press, or a signal sent early would be missed.
        QSignalSpy closed(dialog.get(), &CashCloseDialog::closed);
        auto* authorise = child<QPushButton>(*dialog, u"authoriseButton"_s);
        authorise->setFocus();
        QTest::keyClick(authorise, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20'000);
        // The whole list is compared, so a second PIN request on the ordinary path would fail
        // here.
        QCOMPARE(rig.pinReasons, QStringList { u"autorizar el cierre de la jornada"_s });
        QCOMPARE(rig.f.books().sessions.size(), 1);
        QVERIFY(!rig.f.books().sessions.first().open);
        QCOMPARE(rig.f.books().sessions.first().closing.value(u"notes"_s).toString(), u"Todo en orden"_s);
        // allFondo sent both bills to the same place, and each bill leaves its own row.
        QCOMPARE(data::fondoPendienteLocal(rig.f.db(), rig.f.terminalId).size(), 2);
    }
};

QTEST_MAIN(TestCashCloseDialog)
#include "test_cash_close_dialog.moc"
