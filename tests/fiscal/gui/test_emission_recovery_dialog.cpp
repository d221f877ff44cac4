/*
 * Opens the emission recovery dialog over a simulated fiscal printer and a journal filled by hand,
 * and checks what it offers and hands on. The tests write unfinished attempts with journal(), show
 * the dialog and wait for its reviewed signal before they read the lists and notices. The counter
 * stored with an attempt settles its outcome: the printer's last invoice is 1520, so 1519 means
 * the document came out and 1520 that it did not, while no counter leaves it unknown. A registered
 * sale leaves as an event on the bus, where a signal spy stands in for the checkout.
 */
#include "fiscal_fixtures.h"
#include "screenshots.h"

#include "core/event_bus.h"
#include "data/fiscal_journals_repository.h"
#include "fiscal/gui/emission_recovery_dialog.h"
#include "fiscal/gui/recovery_items_model.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;

namespace {

// Leaves an attempt in the journal as if the till had stopped right after starting it: begun, with
// no result written. The counter is the last invoice number read before printing; without one the
// kind stays empty too. A QCOMPARE that fails in here returns from this helper and not from the
// calling test, which goes on but is marked as failed.
void journal(test::FiscalRig& rig, const QString& provisional, std::optional<qint64> counter)
{
    SaleEmissionInput sale;
    sale.clientUuid = QStringLiteral("venta-") + provisional;
    sale.documentNumber = provisional;
    sale.lines = { { QStringLiteral("Acetaminofén 500 mg"), {}, 2.35, 0, {}, 2, 0.16 } };
    data::EmissionAttempt attempt;
    // Both ids are the sale's own uuid, the one that comes back as clientUuid when the sale is
    // registered.
    attempt.clientUuid = attempt.ticketClientUuid = sale.clientUuid;
    attempt.methodKey = QStringLiteral("hka_fiscal");
    attempt.port = rig.port();
    attempt.counterBefore = counter;
    attempt.counterKind = counter ? QStringLiteral("invoice") : QString();
    attempt.machineSerial = QStringLiteral("Z1B8000001");
    attempt.salePayload = sale.toJson();
    QCOMPARE(data::beginEmissionAttempt(rig.database.db(), rig.clock, attempt), data::JournalWrite::Written);
    // The clock moves after the write, so a second attempt in the same test is journaled three
    // minutes later than the first.
    rig.clock.advance(std::chrono::minutes(3));
}

// Searches the whole tree below the parent by object name and gives null when no widget of that
// type has it. The names are a contract with the dialog: rename a widget there and the tests here
// must follow.
template <typename T> T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

// Shown and active, as a dialog over the till is: the keys go to it.
bool showActive(QWidget* dialog)
{
    dialog->show();
    dialog->activateWindow();
    return QTest::qWaitForWindowActive(dialog);
}

// True when the widget and all its parents are on screen, so a label inside a hidden notice counts
// as hidden. A name that matches nothing gives false as well.
bool shown(QWidget* parent, const char* name)
{
    QWidget* widget = child<QWidget>(parent, name);
    return widget && widget->isVisible();
}

} // namespace

// "Documentos que quedaron a medias" driven by the keyboard: what it offers for printed and unknown
// documents, the registration handed to the checkout, and pictures of it.
class TestEmissionRecoveryDialog : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests: fonts and theme have to be in place before a dialog is built, or
    // the pictures would come out with other metrics.
    void initTestCase()
    {
        test::loadTillFonts();
        ui::applyTheme(*qApp, m_theme);
    }

    void offersWhatThePrinterSays()
    {
        test::FiscalRig rig; // last invoice 1520
        journal(rig, QStringLiteral("1000042"), 1519); // printed as 1520
        journal(rig, QStringLiteral("1000043"), std::nullopt); // unknown
        EventBus bus;
        QSignalSpy registered(&bus, &EventBus::registerRecoveredSale);
        EmissionRecoveryDialog dialog(rig.station->recovery(), bus, m_theme);
        // Connected before the dialog is shown, since a review can end before the window is active
        // and its signal would then go uncounted.
        QSignalSpy reviewed(&dialog, &EmissionRecoveryDialog::reviewed);
        QVERIFY(showActive(&dialog));
        QVERIFY(dialog.isReviewing());
        QVERIFY(shown(&dialog, "reviewing"));
        QVERIFY(!child<QPushButton>(&dialog, "askAgainButton")->isEnabled());
        // Keeps the event loop running while the printer is asked; the lists below are complete
        // only once this signal has come.
        QTRY_COMPARE_WITH_TIMEOUT(reviewed.size(), 1, 20000);

        QVERIFY(!shown(&dialog, "reviewing"));
        QVERIFY(shown(&dialog, "printedNotice"));
        QVERIFY(shown(&dialog, "unknownNotice"));
        QVERIFY(!shown(&dialog, "allResolved"));
        QListView* printed = dialog.printedList();
        QCOMPARE(printed->model()->rowCount(), 1);
        const QModelIndex first = printed->model()->index(0, 0);
        // The number is worked out from the counter: 1519 before the attempt and 1520 on the
        // printer now, so the document is 1520.
        QCOMPARE(first.data(RecoveryItemsModel::NumberRole).toString(), QStringLiteral("Nº 1520"));
        QCOMPARE(first.data(RecoveryItemsModel::LabelRole).toString(), QStringLiteral("Factura fiscal (HKA)"));
        QVERIFY(first.data(RecoveryItemsModel::RegistrableRole).toBool());
        QListView* unknown = child<QListView>(&dialog, "unknownList");
        QCOMPARE(unknown->model()->rowCount(), 1);
        // Only the end is compared, because the detail opens with other text before the dash.
        QVERIFY(unknown->model()
                    ->index(0, 0)
                    .data(RecoveryItemsModel::DetailRole)
                    .toString()
                    .endsWith(QStringLiteral(" — No se leyó el correlativo antes de emitir.")));
        // Unknown documents offer nothing to press, so their list stays out of the Tab order; the
        // next steps rely on that to go from the printed list straight to the buttons.
        QCOMPARE(unknown->focusPolicy(), Qt::NoFocus);

        // The printed row has the focus; Tab goes on to the buttons, Shift+Tab comes back.
        QTRY_VERIFY(printed->hasFocus());
        QTest::keyClick(printed, Qt::Key_Tab);
        QVERIFY(child<QPushButton>(&dialog, "askAgainButton")->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(child<QPushButton>(&dialog, "understoodButton")->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(printed->hasFocus());

        // The pictures are taken before Enter, which closes the dialog.
        test::shootDialog(&dialog, m_theme, QStringLiteral("emission-recovery"), 1280, 800);
        test::shootDialog(&dialog, m_theme, QStringLiteral("emission-recovery"), 1440, 900);

        // Enter on the printed row hands the sale to the checkout and closes.
        QTest::keyClick(printed, Qt::Key_Return);
        // Checked before indexing: a failed QCOMPARE leaves the test here, so registered[0] is
        // never read from an empty spy.
        QCOMPARE(registered.size(), 1);
        const QJsonObject detail = registered[0][0].value<RecoveredSale>().payload;
        QCOMPARE(detail.value("fiscalNumber").toString(), QStringLiteral("1520"));
        QCOMPARE(detail.value("provisionalNumber").toString(), QStringLiteral("1000042"));
        QCOMPARE(detail.value("clientUuid").toString(), QStringLiteral("venta-1000042"));
        QCOMPARE(detail.value("lineas").toArray().size(), 1);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // The same attempt is reviewed twice. With the printer off its counter cannot be read and the
    // attempt stays unknown; with power back the counter is still 1520, equal to the one
    // journaled, so nothing was printed and the attempt is cleared.
    void askingAgain()
    {
        test::FiscalRig rig;
        journal(rig, QStringLiteral("1000043"), 1520); // still unknown to the printer: its counter has not moved
        rig.printer.updateState([](sim::FiscalPrinterState& state) { state.powered = false; });
        EventBus bus;
        EmissionRecoveryDialog dialog(rig.station->recovery(), bus, m_theme);
        QSignalSpy reviewed(&dialog, &EmissionRecoveryDialog::reviewed);
        QVERIFY(showActive(&dialog));
        QTRY_COMPARE_WITH_TIMEOUT(reviewed.size(), 1, 30000);
        QVERIFY(shown(&dialog, "unknownNotice"));
        // With no printed row to act on, the focus starts on the closing button.
        QVERIFY(child<QPushButton>(&dialog, "understoodButton")->hasFocus());

        // The printer is back: asked again, the attempt did not print and nothing is left.
        rig.printer.restorePower();
        QPushButton* again = child<QPushButton>(&dialog, "askAgainButton");
        again->setFocus();
        QTest::keyClick(again, Qt::Key_Space);
        QVERIFY(dialog.isReviewing());
        QVERIFY(!again->isEnabled());
        // A disabled button cannot keep the focus, so it has to move elsewhere or the keyboard
        // would have nowhere to go during the review.
        QVERIFY(!again->hasFocus());
        // The spy keeps counting from the first review, so the second one is awaited as a total of
        // 2.
        QTRY_COMPARE_WITH_TIMEOUT(reviewed.size(), 2, 30000);
        QVERIFY(again->isEnabled());
        QVERIFY(shown(&dialog, "allResolved"));
        QVERIFY(!shown(&dialog, "unknownNotice"));
        QCOMPARE(data::listInFlightEmissions(rig.database.db()).size(), 0);

        // Enter is "Entendido".
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
    }

    // An empty journal still ends in a reviewed signal, which is what takes the dialog from
    // reviewing to its final message.
    void nothingLeftAndEscapeCloses()
    {
        test::FiscalRig rig;
        EventBus bus;
        EmissionRecoveryDialog dialog(rig.station->recovery(), bus, m_theme);
        QSignalSpy reviewed(&dialog, &EmissionRecoveryDialog::reviewed);
        QVERIFY(showActive(&dialog));
        QTRY_COMPARE_WITH_TIMEOUT(reviewed.size(), 1, 20000);
        QVERIFY(shown(&dialog, "allResolved"));
        QVERIFY(!shown(&dialog, "printedNotice"));
        // The sentence is looked for in the last label of the panel, so a label added after it
        // would break this check.
        QVERIFY(child<QWidget>(&dialog, "allResolved")
                    ->findChildren<QLabel*>()
                    .last()
                    ->text()
                    .contains(QStringLiteral("No quedó ningún documento sin resolver. Se puede seguir facturando.")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    }

    // Same registration as with Enter, but by mouse. The row's button is hit by position: 30
    // pixels in from the right edge at mid-height, so a change to the row's layout has to keep the
    // button under that point.
    void aClickOnTheRowsButtonRegisters()
    {
        test::FiscalRig rig;
        journal(rig, QStringLiteral("1000042"), 1519);
        EventBus bus;
        QSignalSpy registered(&bus, &EventBus::registerRecoveredSale);
        EmissionRecoveryDialog dialog(rig.station->recovery(), bus, m_theme);
        QSignalSpy reviewed(&dialog, &EmissionRecoveryDialog::reviewed);
        QVERIFY(showActive(&dialog));
        QTRY_COMPARE_WITH_TIMEOUT(reviewed.size(), 1, 20000);
        QListView* printed = dialog.printedList();
        const QModelIndex row = printed->model()->index(0, 0);
        // visualRect gives viewport coordinates, which is why the clicks are sent to the viewport
        // and not to the list.
        const QRect rowRect = printed->visualRect(row);
        // Beside the button nothing happens; on it, the sale goes.
        QTest::mouseClick(printed->viewport(), Qt::LeftButton, {}, rowRect.topLeft() + QPoint(20, 20));
        QCOMPARE(registered.size(), 0);
        QTest::mouseClick(printed->viewport(), Qt::LeftButton, {}, QPoint(rowRect.right() - 30, rowRect.center().y()));
        QCOMPARE(registered.size(), 1);
    }

private:
    const ui::Theme m_theme = ui::createAppTheme(DisplaySettings {});
};

// The .moc include that follows is needed because a Q_OBJECT class is defined in a .cpp: it brings
// in the meta-object code through which Qt Test finds the private slots to run.
QTEST_MAIN(TestEmissionRecoveryDialog)
#include "test_emission_recovery_dialog.moc"
