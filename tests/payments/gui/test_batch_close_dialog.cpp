/*
 * Drives the dialog that closes card batches through its widgets, mostly by keyboard, with a
 * simulated card agent and a test back end behind it. A fixture prepares the till, its payment
 * methods and two settled charges. A test may then change the agent, the charges or the parked
 * amount before it calls open(), which builds and shows the dialog. Card work runs on after the
 * key press, so the tests wait for the model to be idle, and then check the labels, the notices
 * and often the stored batches. The integrated card must be read before it can be closed.
 */
#include "backend_fixture.h"
#include "card_terminal_fixture.h"
#include "lote_del_punto_routes.h"
#include "screenshots.h"

#include "core/notices.h"
#include "data/payment_methods_repository.h"
#include "data/settings_repository.h"
#include "data/terminal_charges_repository.h"
#include "payments/gui/batch_close_dialog.h"
#include "payments/payment_services.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace talmir;
using namespace talmir::payments;
using test::CardTerminalFixture;

namespace {

// The id is the code again, and the kind is the same for all. An empty driver stands for a
// terminal that is not connected to the till, like PV1 below.
data::PaymentMethodRow method(const QString& code, const QString& label, const QString& driver, int order)
{
    data::PaymentMethodRow m;
    m.sortOrder = order;
    m.id = code;
    m.code = code;
    m.label = label;
    m.kind = QStringLiteral("punto_venta");
    m.posDriver = driver;
    return m;
}

// A till with the SiTef pinpad on its debit and credit methods and a wireless terminal, two charges of the
// day settled with their sales.
struct BatchFixture
{
    // Without the pinpad there are no payment settings, methods or charges, which leaves the
    // dialog nothing to close. The back end is paired and has its routes either way.
    explicit BatchFixture(bool pinpad = true, sim::CardAgentState::Settings agent = {})
        : f(std::move(agent))
    {
        backend.pair();
        test::addLoteDelPuntoRoutes(backend.server, books);
        // The system's side for the wireless terminal: two charges, 100 in debit and none in
        // credit. The transcription test types these same figures to get a match.
        books.summaries.insert(QStringLiteral("PV1"),
            QJsonObject { { QStringLiteral("sistema"),
                QJsonObject { { QStringLiteral("cobros"), 2 }, { QStringLiteral("debitoBs"), 100.0 },
                    { QStringLiteral("creditoBs"), 0.0 } } } });
        if (pinpad) {
            data::setLocalSetting(f.temp.db(), f.clock, SETTING_PAYMENT_SERVICES,
                QStringLiteral(R"({"proveedor":{"clave":"sitef","nombre":"SiTef"},"servicios":["pinpad"]})"));
            // The second driver name has blanks and capitals on purpose: both methods must end up
            // on a single card.
            data::replaceLocalPaymentMethods(f.temp.db(),
                { method(QStringLiteral("TDD"), QStringLiteral("Tarjeta de débito"), QStringLiteral("sitef"), 1),
                    method(QStringLiteral("TDC"), QStringLiteral("Tarjeta de crédito"), QStringLiteral(" SiTef "), 2),
                    method(QStringLiteral("PV1"), QStringLiteral("Punto Banesco"), QString(), 3) });
            // 100.25 in debit and 50 in credit make the Bs. 150,25 that the tests expect for the
            // batch.
            const auto one = f.chargeNow(f.charge(100.25, QStringLiteral("1000020")));
            const auto two = f.chargeNow(f.charge(50, QStringLiteral("1000021"), QStringLiteral("credito")));
            // Tied to a sale, the charges do not count as unresolved; an unresolved one would hold
            // the close back in every test.
            data::settleTerminalCharges(f.temp.db(), f.clock, { one.chargeId, two.chargeId }, QStringLiteral("sale"));
            // Emptied after the charges, so that what a test finds here was printed later.
            f.printed.clear();
        }
    }

    // Call it after the test has arranged its data. The fixture keeps ownership of the dialog, and
    // the returned pointer lives as long as the fixture or until the next call.
    BatchCloseDialog* open()
    {
        TranscribedCloseContext transcribed { backend.client, f.temp.db(), f.clock, notices, &backend.storage,
            [] { return QStringLiteral("user-7"); }, [this] { ++uploads; } };
        dialog = std::make_unique<BatchCloseDialog>(
            BatchCloseContext { f.deps(), notices, transcribed, {}, [this] { return parkedCardUsd; } },
            test::useTillLook());
        dialog->show();
        dialog->activateWindow();
        // Qt reports no focus widget while none of the program's windows is active, and the key
        // presses depend on one. A failure only warns here, and the focus checks that follow will
        // show it.
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("the dialog did not become active");
        return dialog.get();
    }

    // Looked up anew on each call, so that no pointer is kept across a reload of the card. The
    // names passed to the helpers below must exist, since a null result would be used unchecked.
    QWidget* card() { return dialog->findChild<QWidget*>(QStringLiteral("integratedCard")); }
    template <typename T> T* inCard(const QString& name) { return card()->findChild<T*>(name); }
    QString text(const QString& name) { return inCard<QLabel>(name)->text(); }

    // Moves the keys to the button with Tab, as the cashier does, and presses Enter.
    void press(QPushButton* target)
    {
        // Checked first, because Tab skips a hidden or disabled button and the loop would run to
        // its end. A failed check returns from this helper only, and the test goes on.
        QVERIFY(target->isVisible() && target->isEnabled());
        // At most 40 steps, so a button that Tab cannot reach ends in a failed comparison instead
        // of an endless loop.
        for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key_Return);
    }
    // Returns at once if nothing is running, so it proves no result by itself; the tests check one
    // afterwards. It allows 20 seconds for the agent and the back end.
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!dialog->model().anyBusy(), 20000); }

    // Every notice so far, not just the latest, so the tests look for a text among them whatever
    // else was posted.
    QStringList noticeTexts()
    {
        QStringList texts;
        for (const auto& notice : notices.all())
            texts << notice.text;
        return texts;
    }

    // Must stay ahead of the notices, which are built with its clock: members are initialised in
    // the order they are declared.
    CardTerminalFixture f;
    Notices notices { f.clock };
    test::BackendFixture backend;
    test::LoteDelPuntoBooks books;
    // Read through a callback when the dialog asks for it, so a test can still set it after the
    // fixture is built.
    double parkedCardUsd = 0;
    int uploads = 0;
    // Declared last so that it is destroyed first, while the database, clock, notices and back end
    // it was given still exist.
    std::unique_ptr<BatchCloseDialog> dialog;
};

} // namespace

// The batch close, driven with the keyboard against the agent simulator and the back end.
class TestBatchCloseDialog : public QObject
{
    Q_OBJECT

private slots:
    // Applied once, before the first widget is made.
    void initTestCase() { test::useTillLook(); }
    void readCompareAndClose();
    void unresolvedChargesHoldTheCloseBack();
    void aFailedCloseOffersToForceIt();
    void aNetworkTheTerminalDoesNotBelongTo();
    void twoNetworksWithOneBatchNumber();
    void aWirelessTerminalsCloseIsTranscribed();
    void nothingToClose();
};

void TestBatchCloseDialog::readCompareAndClose()
{
    BatchFixture b;
    BatchCloseDialog* dialog = b.open();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Cierre de lote del punto de venta"));
    // One card per driver, whatever its letter case.
    QCOMPARE(dialog->findChildren<QWidget*>(QStringLiteral("integratedCard")).size(), 1);
    // The card takes the title of the first method in sort order, debit, although it covers credit
    // as well.
    QCOMPARE(b.text(QStringLiteral("cardTitle")), QStringLiteral("Tarjeta de débito"));
    QVERIFY(!b.inCard<QPushButton>(QStringLiteral("closeBatchButton"))->isEnabled());
    QVERIFY(b.text(QStringLiteral("readFirstText")).startsWith(QStringLiteral("Primero se leen los totales")));
    QVERIFY(!dialog->findChild<QWidget*>(QStringLiteral("unresolvedNotice"))->isVisible());

    auto* read = b.inCard<QPushButton>(QStringLiteral("readButton"));
    // The dialog opens with the keys on the read button, so Enter alone starts the reading.
    QCOMPARE(QApplication::focusWidget(), read);
    QTest::keyClick(read, Qt::Key_Return);
    b.waitIdle();
    QCOMPARE(read->text(), QStringLiteral("Volver a leer"));
    const auto chips = b.card()->findChildren<QLabel*>(QStringLiteral("batchChip"));
    // Both charges fell into the same batch, so there is one chip with their sum.
    QCOMPARE(chips.size(), 1);
    QCOMPARE(chips.first()->text(), QStringLiteral("lote 000015 · Bs. 150,25"));
    QCOMPARE(chips.first()->property("chip").toString(), QStringLiteral("filled")); // the device's current batch
    QCOMPARE(b.text(QStringLiteral("comparisonText")), QStringLiteral("El monto cuadra con el equipo."));
    QVERIFY(b.inCard<QWidget>(QStringLiteral("deviceColumn"))->isVisible());
    // The two columns use the same label names, so each label is looked up inside its own column.
    QCOMPARE(
        b.inCard<QWidget>(QStringLiteral("systemColumn"))->findChild<QLabel*>(QStringLiteral("figureHeader"))->text(),
        QStringLiteral("Sistema · lote 000015 (2 cobros)"));
    QVERIFY(b.inCard<QWidget>(QStringLiteral("deviceColumn"))
                ->findChild<QLabel*>(QStringLiteral("figureHeader"))
                ->text()
                .startsWith(QStringLiteral("Equipo (00012345) · lote 000015")));
    QVERIFY(!b.inCard<QWidget>(QStringLiteral("readFirstText"))->isVisible());
    QVERIFY(b.text(QStringLiteral("verifierText")).startsWith(QStringLiteral("Código verificador: ")));
    auto* toggle = b.inCard<QPushButton>(QStringLiteral("voucherToggle"));
    QCOMPARE(toggle->text(), QStringLiteral("Ver comprobante"));
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Return);
    QVERIFY(b.inCard<QWidget>(QStringLiteral("voucherText"))->isVisible());
    // Back to the top, so that the pictures show the dialog from its beginning after the voucher
    // was unfolded.
    dialog->findChild<QScrollArea*>()->verticalScrollBar()->setValue(0);
    QVERIFY(test::saveDialogShots(dialog, QStringLiteral("cierre-de-lote")));

    // "Cerrar lote" asks first; "Volver" is where the keys land.
    read->setFocus();
    // The first press only opens the question. With the keys on "Volver", a second Enter by habit
    // does not close the batch.
    b.press(b.inCard<QPushButton>(QStringLiteral("closeBatchButton")));
    QVERIFY(b.inCard<QWidget>(QStringLiteral("confirmPanel"))->isVisible());
    QCOMPARE(QApplication::focusWidget(), b.inCard<QPushButton>(QStringLiteral("backButton")));
    // The question repeats both totals, so they can be compared once more before the step that
    // cannot be taken back.
    QVERIFY(b.inCard<QFrame>(QStringLiteral("confirmPanel"))
                ->findChild<QLabel*>(QStringLiteral("noticeText"))
                ->text()
                .contains(QStringLiteral("Equipo Bs. 150,25 · sistema Bs. 150,25")));
    b.press(b.inCard<QPushButton>(QStringLiteral("confirmCloseButton")));
    b.waitIdle();
    QTRY_VERIFY(b.noticeTexts().contains(
        QStringLiteral("Lote cerrado. A partir de ahora los cobros de ese lote ya no se anulan.")));
    // Asks for one row, the latest. The close is stored under the first method's code, though the
    // batch also held a credit charge.
    const auto last = data::listRecentTerminalBatches(b.f.temp.db(), 1).first();
    QCOMPARE(last.kind, QStringLiteral("close"));
    QVERIFY(last.ok);
    QCOMPARE(last.methodCode, QStringLiteral("TDD"));
    QCOMPARE(b.f.printed.last().title, QStringLiteral("CIERRE DE LOTE"));
    // Closed: the card reloads without its read, and the batch is gone.
    QVERIFY(b.card()->findChildren<QLabel*>(QStringLiteral("batchChip")).isEmpty());
    QCOMPARE(b.inCard<QPushButton>(QStringLiteral("readButton"))->text(), QStringLiteral("Leer totales del equipo"));
}

void TestBatchCloseDialog::unresolvedChargesHoldTheCloseBack()
{
    BatchFixture b;
    // This charge is not settled with a sale, and that alone makes it unresolved. The device
    // counts it too, so the totals still agree further down.
    b.f.chargeNow(b.f.charge(30, QStringLiteral("1000022"))); // approved, no sale behind it
    // Set before open(), and expected in the notice as "$12,50".
    b.parkedCardUsd = 12.5;
    b.open();
    auto* notice = b.dialog->findChild<QFrame*>(QStringLiteral("unresolvedNotice"));
    QVERIFY(notice->isVisible());
    QCOMPARE(
        notice->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(), QStringLiteral("Hay 1 cobro sin resolver"));
    QVERIFY(notice->findChild<QLabel*>(QStringLiteral("noticeText"))->text().contains(QStringLiteral("$12,50")));

    // Reading is allowed; closing is not.
    QTest::keyClick(b.inCard<QPushButton>(QStringLiteral("readButton")), Qt::Key_Return);
    b.waitIdle();
    QCOMPARE(b.text(QStringLiteral("comparisonText")), QStringLiteral("El monto cuadra con el equipo."));
    // Reading and matching totals are not enough: the unresolved charge keeps the button disabled.
    QVERIFY(!b.inCard<QPushButton>(QStringLiteral("closeBatchButton"))->isEnabled());
}

void TestBatchCloseDialog::aFailedCloseOffersToForceIt()
{
    BatchFixture b;
    // Stays on for the whole test, so the forced close further down has to succeed in spite of it.
    b.f.agent.state().setCloseFails(true);
    b.open();
    QTest::keyClick(b.inCard<QPushButton>(QStringLiteral("readButton")), Qt::Key_Return);
    b.waitIdle();
    b.press(b.inCard<QPushButton>(QStringLiteral("closeBatchButton")));
    b.press(b.inCard<QPushButton>(QStringLiteral("confirmCloseButton")));
    b.waitIdle();
    QTRY_VERIFY(b.noticeTexts().contains(QStringLiteral(
        "No se cerró el lote: El equipo no pudo completar el cierre con el adquirente. Revise la conexión y reintente; "
        "si vuelve a fallar, use el cierre forzado.")));
    QVERIFY(b.inCard<QWidget>(QStringLiteral("failurePanel"))->isVisible());

    // The force button acts at once; no second question is confirmed here.
    b.press(b.inCard<QPushButton>(QStringLiteral("forceButton")));
    b.waitIdle();
    QTRY_VERIFY(b.noticeTexts().contains(
        QStringLiteral("Lote cerrado a la fuerza. Revise con el banco las transacciones que quedaron sin confirmar.")));
    QVERIFY(!b.inCard<QWidget>(QStringLiteral("failurePanel"))->isVisible());
    // Newest first: row 0 is the forced close, row 1 the attempt that failed. A failed close is
    // stored as well.
    const auto rows = data::listRecentTerminalBatches(b.f.temp.db(), 2);
    QVERIFY(rows[0].ok);
    QVERIFY(!rows[1].ok);
}

void TestBatchCloseDialog::aNetworkTheTerminalDoesNotBelongTo()
{
    BatchFixture b;
    b.open();
    auto* acquirer = b.dialog->findChild<QComboBox*>(QStringLiteral("acquirerChoice"));
    acquirer->setFocus();
    // One step down from the network the dialog starts with leads to one the simulated terminal is
    // not affiliated to by default.
    QTest::keyClick(acquirer, Qt::Key_Down);
    QCOMPARE(b.dialog->model().acquirer(), Acquirer::Consorcio);

    b.press(b.inCard<QPushButton>(QStringLiteral("readButton")));
    b.waitIdle();
    // The label sits in a notice frame, and the frame carries the "kind" property, so the parent
    // is what gets checked.
    auto* noTotals = b.inCard<QLabel>(QStringLiteral("noTotalsText"))->parentWidget();
    QVERIFY(noTotals->isVisible());
    QCOMPARE(noTotals->property("kind").toString(), QStringLiteral("info"));
    // A read without totals still counts as a read.
    b.press(b.inCard<QPushButton>(QStringLiteral("closeBatchButton")));
    b.press(b.inCard<QPushButton>(QStringLiteral("confirmCloseButton")));
    b.waitIdle();
    QTRY_VERIFY(
        b.noticeTexts().contains(QStringLiteral("Esta terminal no opera Consorcio: no hay lote que cerrar ahí.")));
    // A terminal outside the network is not a failed close, so forcing it must not be offered.
    QVERIFY(!b.inCard<QWidget>(QStringLiteral("failurePanel"))->isVisible());
}

// Platco and Consorcio each number their batches: both are at 15 here. Each is read against its own
// charges, and closing one leaves the other open to be compared.
void TestBatchCloseDialog::twoNetworksWithOneBatchNumber()
{
    sim::CardAgentState::Settings agent;
    agent.affiliated = { QStringLiteral("platco"), QStringLiteral("consorcio") };
    // The fixture makes its two charges before the switch below, so they stay with the first
    // network: 150,25 there, and nothing yet on the other.
    BatchFixture b(true, agent);
    // The station now batches with Consorcio, and so does the terminal.
    data::setLocalSetting(b.f.temp.db(), b.f.clock, SETTING_BATCH_ACQUIRER, QStringLiteral("consorcio"));
    b.f.agent.state().setSaleAcquirer(QStringLiteral("consorcio"));
    // Charged after the switch, so these 70 go to the other network's batch. Settled right away,
    // so that they do not block the close.
    const auto third = b.f.chargeNow(b.f.charge(70, QStringLiteral("1000022")));
    data::settleTerminalCharges(b.f.temp.db(), b.f.clock, { third.chargeId }, QStringLiteral("sale-3"));
    // The case depends on this: with different numbers, a mix-up between the networks would go
    // unnoticed.
    QCOMPARE(b.f.agent.state().openBatch(QStringLiteral("platco")).number,
        b.f.agent.state().openBatch(QStringLiteral("consorcio")).number);

    b.open();
    auto* acquirer = b.dialog->findChild<QComboBox*>(QStringLiteral("acquirerChoice"));
    // The dialog starts with the network stored in the settings, not with the first one in the
    // list.
    QCOMPARE(acquirer->currentText(), QStringLiteral("Consorcio"));
    acquirer->setFocus();
    QTest::keyClick(acquirer, Qt::Key_Up);
    QCOMPARE(b.dialog->model().acquirer(), Acquirer::Platco);
    // Searches the card on each call, because the chips change with the network and after a close.
    const auto chipTexts = [&b] {
        QStringList texts;
        for (const auto* chip : b.card()->findChildren<QLabel*>(QStringLiteral("batchChip")))
            texts << chip->text();
        return texts;
    };
    // Only this network's charges. Grouped by batch number alone, the chip would show 220,25.
    QCOMPARE(chipTexts(), QStringList { QStringLiteral("lote 000015 · Bs. 150,25") });

    b.press(b.inCard<QPushButton>(QStringLiteral("readButton")));
    b.waitIdle();
    QCOMPARE(b.text(QStringLiteral("comparisonText")), QStringLiteral("El monto cuadra con el equipo."));
    b.press(b.inCard<QPushButton>(QStringLiteral("closeBatchButton")));
    b.press(b.inCard<QPushButton>(QStringLiteral("confirmCloseButton")));
    b.waitIdle();
    QTRY_VERIFY(b.noticeTexts().contains(
        QStringLiteral("Lote cerrado. A partir de ahora los cobros de ese lote ya no se anulan.")));

    // Consorcio's batch 15 is still open, with its own charge, and squares with the device.
    QTRY_COMPARE(acquirer->currentText(), QStringLiteral("Consorcio"));
    // The other batch with number 15 is untouched by the close and still holds its own charge.
    QCOMPARE(chipTexts(), QStringList { QStringLiteral("lote 000015 · Bs. 70,00") });
    b.press(b.inCard<QPushButton>(QStringLiteral("readButton")));
    b.waitIdle();
    QCOMPARE(b.text(QStringLiteral("comparisonText")), QStringLiteral("El monto cuadra con el equipo."));
    b.press(b.inCard<QPushButton>(QStringLiteral("closeBatchButton")));
    b.press(b.inCard<QPushButton>(QStringLiteral("confirmCloseButton")));
    b.waitIdle();
    QTRY_VERIFY(chipTexts().isEmpty());
    // The database agrees with the screen: neither network has an open batch left.
    QVERIFY(data::listOpenBatchGroups(b.f.temp.db()).isEmpty());
}

void TestBatchCloseDialog::aWirelessTerminalsCloseIsTranscribed()
{
    BatchFixture b;
    b.open();
    QVERIFY(b.dialog->findChild<QWidget*>(QStringLiteral("wirelessHeading"))->isVisible());
    auto* card = b.dialog->findChild<QWidget*>(QStringLiteral("transcribedCloseCard"));
    const auto field = [card](const char* name) { return card->findChild<QLineEdit*>(QLatin1String(name)); };
    field("batchField")->setFocus();
    // The letter is typed to show that the field drops what is not a digit.
    QTest::keyClicks(field("batchField"), QStringLiteral("15x"));
    QCOMPARE(field("batchField")->text(), QStringLiteral("15")); // digits only
    QTest::keyClick(field("batchField"), Qt::Key_Tab);
    // From here on the test types into whatever field Tab reaches, so it also fixes the order:
    // batch, number of charges, debit, credit.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("100,00"));
    QCOMPARE(field("debitField")->text(), QStringLiteral("100,00"));
    // Enter before the credit is typed: the check says what is missing, nothing is sent.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // A credit left empty is not taken as zero: the cashier has to type the 0.
    QCOMPARE(card->findChild<QLabel*>(QStringLiteral("formWarning"))->text(),
        QStringLiteral("Escriba el «Total de crédito (Bs)»; si no hubo, ponga 0."));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("0"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The comparison needs the system's figures from the back end, so it appears some time after
    // Enter.
    QTRY_VERIFY_WITH_TIMEOUT(card->findChild<QWidget*>(QStringLiteral("comparisonTable"))->isVisible(), 20000);
    QVERIFY(card->findChild<QLabel*>(QStringLiteral("comparisonNotice"))->text().contains(QStringLiteral("Cuadra.")));
    // The compared figures are locked, so what gets saved is what was compared.
    QVERIFY(field("batchField")->isReadOnly());
    QVERIFY(test::saveDialogShots(b.dialog.get(), QStringLiteral("cierre-de-lote-inalambrico")));

    auto* save = card->findChild<QPushButton*>(QStringLiteral("saveButton"));
    QCOMPARE(save->text(), QStringLiteral("Guardar cierre de lote"));
    save->setFocus();
    QTest::keyClick(save, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(card->findChild<QLabel*>(QStringLiteral("savedChip"))->isVisible(), 20000);
    QCOMPARE(card->findChild<QLabel*>(QStringLiteral("savedChip"))->text(), QStringLiteral("Lote 15 guardado"));
    // Exactly one close reached the back end; the Enter that met the missing credit sent none.
    QCOMPARE(b.books.closes.size(), 1);
    // The keys move on to the next close.
    QCOMPARE(QApplication::focusWidget(), card->findChild<QWidget*>(QStringLiteral("anotherButton")));
}

void TestBatchCloseDialog::nothingToClose()
{
    // No pinpad and no methods, so neither the integrated card nor the wireless part has anything
    // to show.
    BatchFixture b(false);
    b.open();
    QVERIFY(b.dialog->findChild<QWidget*>(QStringLiteral("nothingText"))->isVisible());
    QVERIFY(!b.dialog->findChild<QWidget*>(QStringLiteral("integratedCard")));
    QVERIFY(!b.dialog->findChild<QWidget*>(QStringLiteral("wirelessHeading"))->isVisible());
    // With nothing to do, the keys rest on the button that closes the dialog, and Escape closes it
    // as well.
    QCOMPARE(QApplication::focusWidget(), b.dialog->findChild<QWidget*>(QStringLiteral("closeButton")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!b.dialog->isVisible());
}

// The dialog is made of widgets, so this test needs a full QApplication.
QTEST_MAIN(TestBatchCloseDialog)
#include "test_batch_close_dialog.moc"
