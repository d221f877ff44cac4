/*
 * Drives the dialog of unbacked card charges by keyboard against a simulated terminal agent, and
 * checks the result in the lists, the stored rows, the notices and what was printed.
 * ChargesFixture fills the journal first and open() then builds the dialog over it; choose() picks
 * a row and press() reaches a button by Tab, so keyboard reach is tested too. Rows are addressed
 * by index, so the order in which charges are created matters to the tests.
 */
#include "card_terminal_fixture.h"
#include "screenshots.h"

#include "core/notices.h"
#include "data/terminal_charges_repository.h"
#include "payments/gui/card_charges_dialog.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace talmir;
using namespace talmir::payments;
using test::CardTerminalFixture;

namespace {

// The journal of a till that closed the day badly: a return voided and never registered, money charged
// without a sale, a charge that got no answer, and a charge held by a parked sale.
struct ChargesFixture
{
    // Leaves one row in the returns list and three in the charges list, in the order approved,
    // unanswered, parked. Tests choose rows 0, 1 and 2 on that basis and quote amounts and numbers
    // literally, so a change here must be carried into them.
    ChargesFixture()
    {
        const auto returned = f.chargeNow(f.charge(45, QStringLiteral("1000010")));
        data::markTerminalChargeVoided(f.temp.db(), f.clock, returned.chargeId, true);
        approved = f.chargeNow(f.charge(120.5, QStringLiteral("1000011"))).chargeId;
        // Begun but never resolved, which is how a charge without an answer stands in the journal.
        data::beginTerminalCharge(f.temp.db(), f.clock,
            { QStringLiteral("unanswered"), {}, QStringLiteral("1000012"), QStringLiteral("sitef"),
                QStringLiteral("TDD"), QStringLiteral("debito"), 60 });
        // Charged in the same way as approved; what makes it parked is its id in the set that
        // open() passes to the dialog.
        parked = f.chargeNow(f.charge(15, QStringLiteral("1000013"))).chargeId;
        // Drops whatever the set-up printed, so a test can expect exactly one slip after a void or
        // a reprint.
        f.printed.clear();
    }

    // The fixture keeps ownership of the returned dialog. Charges that the dialog should list from
    // the start must be stored before this call; for later ones the test presses F5.
    CardChargesDialog* open()
    {
        CardChargesContext context { f.deps(), notices,
            [this](PinRequest request) -> QCoro::Task<std::optional<data::SupervisorAuthorization>> {
                // Recorded before the answer is chosen, so a refused request counts too. The flag
                // is read on each request, which lets a test change the supervisor's answer while
                // the dialog is open.
                asked << request;
                if (!supervisorAnswers)
                    co_return std::nullopt;
                data::SupervisorAuthorization authorization;
                authorization.valid = true;
                authorization.userId = QStringLiteral("sup-1");
                co_return authorization;
            },
            [this] { return QSet<QString> { parked }; } };
        dialog = std::make_unique<CardChargesDialog>(context, test::useTillLook());
        dialog->show();
        dialog->activateWindow();
        // QVERIFY expands to a bare return, which does not compile in a function that returns a
        // pointer, so a failure only gives a warning here; focus checks may then fail later.
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("the dialog did not become active");
        return dialog.get();
    }

    template <typename T> T* child(const QString& name) { return dialog->findChild<T*>(name); }
    QTableView* charges() { return child<QTableView>(QStringLiteral("chargesTable")); }

    QStringList column(const QString& table, int column)
    {
        QStringList texts;
        auto* model = child<QTableView>(table)->model();
        for (int row = 0; row < model->rowCount(); ++row)
            texts << model->index(row, column).data().toString();
        return texts;
    }

    // Chooses a row of a list with the arrows, as the cashier does.
    void choose(QTableView* table, int row)
    {
        table->setFocus();
        // Ctrl+Home gives a known start, so row 2 is two Downs away whatever was current before.
        QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
        for (int i = 0; i < row; ++i)
            QTest::keyClick(table, Qt::Key_Down);
        // A failure here leaves only this helper; the calling test goes on, though it is still
        // marked as failed.
        QCOMPARE(table->currentIndex().row(), row);
    }

    // Tabs from the list to the button and presses Enter on it.
    void press(QTableView* from, const QString& buttonName)
    {
        auto* target = child<QPushButton>(buttonName);
        QVERIFY(target->isVisible() && target->isEnabled());
        from->setFocus();
        // Focus is read again at each Tab because it moves. Ten tabs are the limit, so a button
        // that cannot be reached ends in the failed comparison below instead of an endless loop.
        for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key_Return);
    }

    QString status(const QString& id)
    {
        return f.column(QStringLiteral("terminal_charges"), id, QStringLiteral("status")).toString();
    }

    QStringList noticeTexts()
    {
        QStringList texts;
        for (const auto& notice : notices.all())
            texts << notice.text;
        return texts;
    }

    CardTerminalFixture f;
    Notices notices { f.clock };
    QString approved;
    QString parked;
    QList<PinRequest> asked;
    bool supervisorAnswers = true;
    // Declared last so that it is destroyed first: its callbacks capture the fixture, and its
    // context is built from f and notices.
    std::unique_ptr<CardChargesDialog> dialog;
};

} // namespace

// The list of unbacked card charges, driven with the keyboard as a cashier would.
class TestCardChargesDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::useTillLook(); }
    void showsEachKindOfUnbackedCharge();
    void resolvingByHand();
    void givingTheMoneyBackNeedsASupervisor();
    void reprintingTheLastVoucher();
    void aVoidWithoutAnswerIsSettledByTheVoucher();
    void nothingPending();
};

void TestCardChargesDialog::showsEachKindOfUnbackedCharge()
{
    ChargesFixture c;
    CardChargesDialog* dialog = c.open();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Cobros con tarjeta sin respaldo"));
    QCOMPARE(c.column(QStringLiteral("returnsTable"), 0), QStringList { QStringLiteral("Devuelto sin devolución") });
    QCOMPARE(c.column(QStringLiteral("returnsTable"), 1), QStringList { QStringLiteral("Bs. 45,00") });
    QCOMPARE(c.column(QStringLiteral("chargesTable"), 0),
        (QStringList { QStringLiteral("Cobrado sin venta"), QStringLiteral("Sin respuesta"),
            QStringLiteral("En venta parqueada") }));
    QCOMPARE(c.column(QStringLiteral("chargesTable"), 2).first(), QStringLiteral("Nº 000102 · lote 000015"));
    QVERIFY(c.column(QStringLiteral("chargesTable"), 3)
                .first()
                .endsWith(QStringLiteral(" · VISA ***1111 · venta 1000011")));
    QVERIFY(!c.child<QWidget>(QStringLiteral("emptyText"))->isVisible());
    // The first list with a charge takes the keys.
    QCOMPARE(QApplication::focusWidget(), c.child<QWidget>(QStringLiteral("returnsTable")));

    // Money waiting in a parked sale is finished from that sale: no action here.
    c.choose(c.charges(), 2);
    QVERIFY(c.child<QLabel>(QStringLiteral("parkedText"))->isVisible());
    for (const auto* name : { "voidButton", "accountedButton", "notChargedButton" })
        QVERIFY(!c.child<QPushButton>(QLatin1String(name))->isVisible());
    // A charge without an operation number cannot be voided from here.
    c.choose(c.charges(), 1);
    // The rows are visited from last to first, so this also shows that the text of the parked row
    // goes away when another row is chosen.
    QVERIFY(!c.child<QWidget>(QStringLiteral("parkedText"))->isVisible());
    QVERIFY(!c.child<QPushButton>(QStringLiteral("voidButton"))->isVisible());
    QVERIFY(c.child<QPushButton>(QStringLiteral("notChargedButton"))->isEnabled());
    c.choose(c.charges(), 0);
    QVERIFY(c.child<QPushButton>(QStringLiteral("voidButton"))->isVisible());

    QVERIFY(test::saveDialogShots(dialog, QStringLiteral("cobros-sin-respaldo")));
}

void TestCardChargesDialog::resolvingByHand()
{
    ChargesFixture c;
    c.open();
    // "No se cobró" on the unanswered charge.
    c.choose(c.charges(), 1);
    c.press(c.charges(), QStringLiteral("notChargedButton"));
    // Compared without polling: settling by hand must be complete when the key press returns. The
    // stored message then records that a person decided it.
    QCOMPARE(c.status(QStringLiteral("unanswered")), QStringLiteral("failed"));
    QCOMPARE(c.f.column(QStringLiteral("terminal_charges"), QStringLiteral("unanswered"), QStringLiteral("message"))
                 .toString(),
        QStringLiteral("Resuelto a mano: se verificó en el equipo que no se cobró."));
    QCOMPARE(c.column(QStringLiteral("chargesTable"), 0).size(), 2);

    // "Ya está registrado" on the charge without a sale.
    c.choose(c.charges(), 0);
    c.press(c.charges(), QStringLiteral("accountedButton"));
    QCOMPARE(c.status(c.approved), QStringLiteral("settled"));

    // "Ya lo resolví" on the return.
    auto* returns = c.child<QTableView>(QStringLiteral("returnsTable"));
    c.choose(returns, 0);
    c.press(returns, QStringLiteral("settleReturnButton"));
    QVERIFY(data::listChargesAwaitingReturn(c.f.temp.db()).isEmpty());
    QVERIFY(!returns->isVisible());
    QCOMPARE(c.column(QStringLiteral("chargesTable"), 0), QStringList { QStringLiteral("En venta parqueada") });
}

void TestCardChargesDialog::givingTheMoneyBackNeedsASupervisor()
{
    ChargesFixture c;
    c.open();
    c.supervisorAnswers = false;
    c.choose(c.charges(), 0);
    c.press(c.charges(), QStringLiteral("voidButton"));
    QTRY_COMPARE(c.asked.size(), 1);
    QCOMPARE(c.asked.first().permission, QStringLiteral("pos.void"));
    QCOMPARE(c.asked.first().reason, QStringLiteral("anular el cobro con tarjeta Nº 000102 de Bs. 120,50"));
    // Cancelled: the terminal is not asked, the row stays.
    QTRY_VERIFY(c.child<QPushButton>(QStringLiteral("voidButton"))->isEnabled());
    QCOMPARE(c.f.agentRequests(QStringLiteral("/api/menuTransaccion")), 0);
    QCOMPARE(c.status(c.approved), QStringLiteral("approved"));

    c.supervisorAnswers = true;
    c.press(c.charges(), QStringLiteral("voidButton"));
    QTRY_COMPARE(c.status(c.approved), QStringLiteral("voided"));
    QTRY_VERIFY(c.noticeTexts().contains(QStringLiteral("Cobro anulado: la plata vuelve al cliente.")));
    // One slip, that of the void: the list was emptied in the set-up and the cancelled attempt
    // printed nothing.
    QCOMPARE(c.f.printed.size(), 1);
    QCOMPARE(c.f.printed.first().title, QStringLiteral("ANULACION"));
    QCOMPARE(c.column(QStringLiteral("chargesTable"), 0).size(), 2);

    // A void the terminal refuses leaves the row and says why.
    c.f.agent.setFault(sim::CardAgentSimulator::Fault::Refuse);
    // This charge is written straight to the journal, since the agent has just been told to
    // refuse. It gets a reference below because a charge without an operation number is not
    // offered a void.
    data::beginTerminalCharge(c.f.temp.db(), c.f.clock,
        { QStringLiteral("late"), {}, QStringLiteral("1000014"), QStringLiteral("sitef"), QStringLiteral("TDD"),
            QStringLiteral("debito"), 9 });
    data::TerminalChargeResolution r;
    r.id = QStringLiteral("late");
    r.status = QStringLiteral("approved");
    r.reference = QStringLiteral("000777");
    data::resolveTerminalCharge(c.f.temp.db(), c.f.clock, r);
    // F5 reloads the lists, as this charge was stored after the dialog opened. Unanswered and
    // parked are now rows 0 and 1, so the new charge is row 2.
    QTest::keyClick(c.dialog.get(), Qt::Key_F5);
    c.choose(c.charges(), 2);
    c.press(c.charges(), QStringLiteral("voidButton"));
    QTRY_VERIFY(c.noticeTexts().contains(QStringLiteral("No se pudo anular: No se pudo contactar el punto de venta "
                                                        "(anulación). Revise que la API Merchant esté corriendo.")));
    QCOMPARE(c.status(QStringLiteral("late")), QStringLiteral("approved"));
}

void TestCardChargesDialog::reprintingTheLastVoucher()
{
    ChargesFixture c;
    c.open();
    auto* reprint = c.child<QPushButton>(QStringLiteral("reprintButton"));
    reprint->setFocus();
    QTest::keyClick(reprint, Qt::Key_Return);
    QTRY_VERIFY(c.noticeTexts().contains(QStringLiteral("Comprobante reimpreso en el punto de venta.")));
    QCOMPARE(c.f.printed.size(), 1);
    QCOMPARE(c.f.printed.first().title, QStringLiteral("REIMPRESION"));
}

// A void that got no answer (the till stopped, or the agent never replied) is listed on its own: no second void,
// none of the charge's own settlements; the terminal's voucher decides between "Sí se anuló" and "No se anuló".
void TestCardChargesDialog::aVoidWithoutAnswerIsSettledByTheVoucher()
{
    ChargesFixture c;
    const auto returnedLater = c.f.chargeNow(c.f.charge(70, QStringLiteral("1000015")));
    // Both voids are begun and never finished, and are stored before open() so that the dialog
    // lists them. The last argument is false for a charge whose money simply goes back, and true
    // for one that awaits its return once voided.
    QVERIFY(data::beginTerminalChargeVoid(c.f.temp.db(), c.f.clock, c.approved, false));
    QVERIFY(data::beginTerminalChargeVoid(c.f.temp.db(), c.f.clock, returnedLater.chargeId, true));
    c.open();
    // The 70 was charged after the fixture's three, so it comes as row 3. It is listed among the
    // charges, not the returns, until its void is confirmed.
    QCOMPARE(c.column(QStringLiteral("chargesTable"), 0),
        (QStringList { QStringLiteral("Anulación sin respuesta"), QStringLiteral("Sin respuesta"),
            QStringLiteral("En venta parqueada"), QStringLiteral("Anulación sin respuesta") }));
    c.choose(c.charges(), 0);
    QVERIFY(c.child<QLabel>(QStringLiteral("voidInFlightText"))->isVisible());
    for (const auto* name : { "voidButton", "accountedButton", "notChargedButton" })
        QVERIFY(!c.child<QPushButton>(QLatin1String(name))->isVisible());
    QVERIFY(test::saveDialogShots(c.dialog.get(), QStringLiteral("cobros-sin-respaldo-anulacion")));

    // The voucher shows no void: the charge stands, and may be voided again later.
    c.press(c.charges(), QStringLiteral("voidNotDoneButton"));
    QTRY_COMPARE(c.column(QStringLiteral("chargesTable"), 0).first(), QStringLiteral("Cobrado sin venta"));
    QCOMPARE(c.status(c.approved), QStringLiteral("approved"));

    // The voucher shows the void of the return's charge: voided, and now awaiting its return.
    c.choose(c.charges(), 3);
    // The 70 is still row 3: the charge settled above stayed in the list as one without a sale, so
    // nothing moved up.
    c.press(c.charges(), QStringLiteral("voidDoneButton"));
    QTRY_COMPARE(c.status(returnedLater.chargeId), QStringLiteral("voided"));
    QCOMPARE(c.column(QStringLiteral("returnsTable"), 1),
        (QStringList { QStringLiteral("Bs. 45,00"), QStringLiteral("Bs. 70,00") }));
    // Both answers come from reading the voucher, so neither may send a request to the terminal.
    QCOMPARE(c.f.agentRequests(QStringLiteral("/api/menuTransaccion")), 0);
}

void TestCardChargesDialog::nothingPending()
{
    CardTerminalFixture f;
    Notices notices(f.clock);
    // The context gets only its first two members, so no supervisor and no parked-sale callback is
    // supplied: the dialog has to open without them.
    CardChargesDialog dialog(CardChargesContext { f.deps(), notices }, test::useTillLook());
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* empty = dialog.findChild<QLabel*>(QStringLiteral("emptyText"));
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->text(), QStringLiteral("No hay cobros pendientes. Todo lo cobrado con tarjeta tiene su venta."));
    QVERIFY(!dialog.findChild<QWidget*>(QStringLiteral("chargesTable"))->isVisible());
    // With no charge to list, no table can take the keys, so focus falls to the close button and a
    // single Enter leaves the dialog.
    QCOMPARE(QApplication::focusWidget(), dialog.findChild<QWidget*>(QStringLiteral("closeButton")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(TestCardChargesDialog)
#include "test_card_charges_dialog.moc"
