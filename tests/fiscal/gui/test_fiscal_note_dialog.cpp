/*
 * Takes the debit-note dialog, its payment box, its result card and the sale picker through a
 * cashier's steps, on a till with a simulated printer and back end. The dialog tests build a
 * DebitNoteScreen, hand its context to the dialog, type an invoice number and wait for settled,
 * which comes after each lookup whether or not it found an invoice. The full run then fills in the
 * charge, collects a payment and waits for emitted, after which paper, back-end books and dialog
 * state are compared. The payment box and the result card are tested alone, fed with plain values.
 */
#include "note_dialog_keys.h"
#include "note_fixtures.h"
#include "screenshots.h"

#include "core/notices.h"
#include "fiscal/gui/debit_note_result_dialog.h"
#include "fiscal/gui/fiscal_note_dialog.h"
#include "fiscal/gui/note_payment_entry.h"
#include "fiscal/gui/note_rows.h"
#include "fiscal/gui/sale_picker_dialog.h"
#include "sim/backend/till_books.h"

#include <QComboBox>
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

// Lets these types travel inside a QVariant: the summary as a spied signal argument, the optional
// rate as a column of a data-driven test. The macro has to stand outside any namespace and before
// the first use of the type in a QVariant.
Q_DECLARE_METATYPE(talmir::fiscal::DebitNoteSummary)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// The debit-note dialog over a till with invoice 1520, the printer simulator and the back end.
struct DebitNoteScreen
{
    // Puts invoice 1520 in the till's cache under this terminal's own id, since an invoice of
    // another terminal is refused, and fills in the payment methods that the dialog's combo
    // offers.
    DebitNoteScreen()
        : lookup(rig.database.db(), rig.backend.client)
        , notices(rig.clock)
    {
        test::cacheInvoice(rig, QStringLiteral("venta-srv-1"), QStringLiteral("1520"), rig.terminal->id);
        test::seedPaymentMethods(rig.database.db());
    }

    // Filled by position, so the order here must follow the context's fields. The tests declare
    // the screen before the dialog, so the dialog is destroyed before the services it was given.
    FiscalNoteDialogContext context()
    {
        return { { rig.station->documents(), rig.station->counters(), rig.station->binding(), rig.station->store(),
                     rig.database.db(), rig.clock, rig.backend.client, {} },
            lookup, notices, rig.terminal->id, rig.terminal->branchId, QStringLiteral("ses-1"),
            QStringLiteral("user-1"), 40, false, 0.03 };
    }

    // Counts the papers of this kind among all that the simulator has printed. The text is
    // compared exactly and has no accent, as the simulator writes it.
    int debitPapers() const
    {
        int papers = 0;
        for (const auto& paper : rig.printer.state().printed)
            papers += paper.what == QStringLiteral("nota de debito") ? 1 : 0;
        return papers;
    }

    // Must stay the first member: members are built in the order they are declared, and the two
    // below take the rig's database, back-end client and clock in their initialisers.
    test::FiscalRig rig;
    TillSaleLookup lookup;
    Notices notices;
};

} // namespace

// The debit-note dialog driven by the keyboard: the invoice found, the charge and its reason, the payment,
// the locks while money is collected, the note printed once on the simulator and the result card; the sale
// picker when a number is several sales'; pictures of each.
class TestFiscalNoteDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        test::loadTillFonts();
        ui::applyTheme(*qApp, m_theme);
        // The spy on emitted stores a copy of the summary by its meta-type, so the type is
        // registered before any spy is made.
        qRegisterMetaType<talmir::fiscal::DebitNoteSummary>();
    }

    // One whole note without the mouse. Keys go to whichever widget has the focus, so the test
    // also proves where the dialog moves the focus after each step; a changed Tab order or an
    // extra field shows up as text in the wrong place.
    void aDebitNoteByKeyboard()
    {
        DebitNoteScreen screen;
        FiscalNoteDialog dialog(screen.context(), m_theme);
        QSignalSpy settled(&dialog, &FiscalNoteDialog::settled);
        QSignalSpy emitted(&dialog, &FiscalNoteDialog::emitted);
        QVERIFY(test::showActive(&dialog));
        QVERIFY(child<QLineEdit>(&dialog, "invoiceField")->hasFocus());
        // Before an invoice is found there is nothing to charge: emitting is off and the payment
        // step is hidden.
        QVERIFY(!child<QPushButton>(&dialog, "emitButton")->isEnabled());
        QVERIFY(!shown(&dialog, "collectStep"));

        // Paso 1: the invoice, with Enter.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1520"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The lookup does not answer at once, so the caption is read only after its signal.
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, 20000);
        QVERIFY(shown(&dialog, "invoiceCaption"));
        QCOMPARE(child<QLabel>(&dialog, "invoiceCaption")->text(),
            QStringLiteral("Factura 1520 · 05/03/2026 · María Pérez"));

        // Paso 2: concept, amount as typed in Venezuela, VAT 16 % as it comes, a reason with blanks.
        QVERIFY(child<QLineEdit>(&dialog, "conceptField")->hasFocus());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Flete"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // A zero shows the error while typing, with no need to leave the field.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("0"));
        QVERIFY(shown(&dialog, "amountError"));
        QCOMPARE(
            child<QLabel>(&dialog, "amountError")->text(), QStringLiteral("El «Monto» tiene que ser mayor que cero."));
        // Takes the zero away first, or the field would read 0116,00.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("116,00"));
        QVERIFY(!shown(&dialog, "amountError"));
        QVERIFY(test::tabTo(QStringLiteral("reasonCombo")));
        // Reached by position, six steps down from the entry the combo starts on, so a reordering
        // of the reasons would change which one is picked.
        for (int i = 0; i < 6; ++i) // "Cheque devuelto": blanks to fill
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QVERIFY(shown(&dialog, "justificationField"));
        // While the reason still has blanks, no money can be collected.
        QVERIFY(!shown(&dialog, "collectStep"));
        QVERIFY(test::tabTo(QStringLiteral("justificationField")));
        // Selects the proposed text so that the typing replaces it instead of adding to it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Recargo por cheque devuelto N° 4411."));
        // The field stays open once its blanks are gone; if it closed, the cashier would lose it
        // in the middle of the sentence.
        QVERIFY(shown(&dialog, "justificationField"));
        QVERIFY(shown(&dialog, "collectStep"));
        // The total equals the amount typed: VAT is taken as included, 100 plus 16, and not added
        // on top of the 116.
        QCOMPARE(child<QLabel>(&dialog, "noteTotal")->text(), QStringLiteral("Bs. 116,00"));
        auto* methods = child<QComboBox>(&dialog, "paymentMethodCombo");
        QCOMPARE(methods->count(), 3); // no store credit
        QVERIFY(!shown(&dialog, "paymentWarning"));

        // Paso 3: a mobile payment of what is due, with its reference.
        QVERIFY(test::tabTo(QStringLiteral("paymentMethodCombo")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(methods->currentData().toString(), QStringLiteral("PAGO_MOVIL"));
        QVERIFY(test::tabTo(QStringLiteral("paymentAmountField")));
        // The box offers what is still due, here the whole note.
        QCOMPARE(child<QLineEdit>(&dialog, "paymentAmountField")->text(), QStringLiteral("116,00"));
        // Enter without a reference adds no payment: it shows the error and moves the focus to the
        // missing field, so the next keys land there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(child<QLabel>(&dialog, "paymentError")->text(), QStringLiteral("Escriba la referencia del pago."));
        QVERIFY(child<QLineEdit>(&dialog, "paymentReferenceField")->hasFocus());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("004512"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The amount survived the refused try: 116 is paid against 116 due, which is why the line
        // reads as covered.
        QCOMPARE(dialog.paymentEntry()->payments().size(), 1);
        QCOMPARE(child<QLabel>(&dialog, "coverageLine")->text(), QStringLiteral("Cubierto"));

        // The charge is locked while money is collected, and the dialog does not close.
        QVERIFY(!child<QLineEdit>(&dialog, "conceptField")->isEnabled());
        QVERIFY(!child<QLineEdit>(&dialog, "invoiceField")->isEnabled());
        QVERIFY(shown(&dialog, "chargeLockedCaption"));
        QVERIFY(child<QPushButton>(&dialog, "emitButton")->isEnabled());
        // Esc would normally close the dialog; with a payment taken it has to stay open and say
        // why, or the money would be left without a note.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        QVERIFY(noticeTexts(screen.notices)
                    .contains(QStringLiteral("Hay pagos cobrados en esta nota: emítala, o quítelos antes de cerrar "
                                             "(la tarjeta se anula en el punto).")));

        test::shootDialog(&dialog, m_theme, QStringLiteral("debit-note"), 1280, 800);
        test::shootDialog(&dialog, m_theme, QStringLiteral("debit-note"), 1440, 900);

        // Emitted: one paper, registered, the dialog reset and closed.
        QVERIFY(test::tabTo(QStringLiteral("emitButton")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Read straight after the key, without waiting, so the busy state must be set by the key
        // press itself. Cancelling is off from then on, because the printer is at work.
        QCOMPARE(child<QPushButton>(&dialog, "emitButton")->text(), QStringLiteral("Emitiendo…"));
        QVERIFY(!child<QPushButton>(&dialog, "cancelButton")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(emitted.size(), 1, 30000);
        QVERIFY(!dialog.isVisible());
        // One paper and one entry in the back end's books: printed once and registered once.
        QCOMPARE(screen.debitPapers(), 1);
        QCOMPARE(sim::tillBooks(screen.rig.backend.server.tenant()).debitNotes.size(), 1);
        const auto summary = emitted.first().first().value<DebitNoteSummary>();
        // Debit notes have a number of their own, separate from the 1520 of the invoice they
        // affect.
        QCOMPARE(summary.notaNumero, QStringLiteral("8"));
        QCOMPARE(summary.totalBs, 116.0);
        // The dialog object outlives its closing, so nothing of this note may remain in it: a
        // later opening would otherwise start with the old invoice, payments or concept.
        QVERIFY(!dialog.invoice());
        QVERIFY(dialog.paymentEntry()->payments().isEmpty());
        QCOMPARE(child<QLineEdit>(&dialog, "conceptField")->text(), QString());
    }

    // The note's payment box takes euros at the euro's rate, offering the fewest cents that cover the note,
    // and refuses them while the till has no euro rate.
    void aNoteCollectedInEuros_data()
    {
        // An empty offered means the amount field must start blank, and an empty error that no
        // error may be on show. The payments column is how many are held after Enter.
        QTest::addColumn<std::optional<double>>("eurRate");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("payments");
        QTest::newRow("with the rate") << std::optional<double>(44) << QStringLiteral("40,00") << QString() << 1;
        QTest::newRow("without a rate") << std::optional<double>() << QString()
                                        << QStringLiteral("Sin tasa EUR disponible — sincronice para cobrar en euros.")
                                        << 0;
    }

    void aNoteCollectedInEuros()
    {
        QFETCH(std::optional<double>, eurRate);
        QFETCH(QString, offered);
        QFETCH(QString, error);
        QFETCH(int, payments);
        data::PaymentMethodRow euros;
        euros.code = QStringLiteral("EFECTIVO_EUR");
        euros.label = QStringLiteral("Efectivo EUR");
        euros.currency = QStringLiteral("EUR");
        euros.appliesIgtf = true;
        // Euros are the sole method, so they are the one in use without touching the combo.
        SimpleNotePaymentEntry entry({ euros }, m_theme);
        NotePaymentSetup setup;
        setup.totalBs = 1760;
        // The two rates differ on purpose for the check: at the dollar's 40 the box would offer
        // 44,00, at the euro's 44 it offers 40,00.
        setup.rate = 40;
        setup.eurRate = eurRate;
        entry.setup(setup);
        QVERIFY(test::showActive(&entry));

        auto* amount = child<QLineEdit>(&entry, "paymentAmountField");
        QCOMPARE(amount->text(), offered);
        // With nothing offered an amount is typed by hand, so that what Enter runs into is the
        // missing rate and not an empty field.
        if (offered.isEmpty())
            QTest::keyClicks(amount, QStringLiteral("40"));
        amount->setFocus();
        QTest::keyClick(amount, Qt::Key_Return);
        QCOMPARE(entry.payments().size(), payments);
        QCOMPARE(shown(&entry, "paymentError"), !error.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(child<QLabel>(&entry, "paymentError")->text(), error);
            // The refused case ends here, since the checks below read the first payment and there
            // is none.
            return;
        }
        // €40 at 44 Bs/€ are Bs 1.760,00, $44 at 40 Bs/$: the note is covered.
        QCOMPARE(entry.payments().first().amountUSD, 44.0);
        QCOMPARE(child<QLabel>(&entry, "coverageLine")->text(), QStringLiteral("Cubierto"));
        QCOMPARE(child<QListView>(&entry, "paymentsList")->model()->index(0, 0).data().toString(),
            QStringLiteral("Efectivo EUR · € 40,00"));
    }

    // The card shows the figures it is given. They agree with one another: 100 plus 16 of VAT make
    // 116, 3 % of that is 3.48, and the two together are the 119.48 charged.
    void theResultCard()
    {
        DebitNoteSummary online { QStringLiteral("8"), QStringLiteral("1520"), QStringLiteral("05/03/2026"),
            QStringLiteral("Flete"), 0, 100, 16, 119.48, 3.48, 2.987, QStringLiteral("Efectivo USD + Pago Móvil"),
            QStringLiteral("004512"), false };
        DebitNoteResultDialog shownOnline(online, m_theme);
        QVERIFY(test::showActive(&shownOnline));
        QCOMPARE(child<QLabel>(&shownOnline, "noteChip")->text(), QStringLiteral("Nota de débito N° 8"));
        QCOMPARE(child<QLabel>(&shownOnline, "invoiceChip")->text(),
            QStringLiteral("Afecta la factura N° 1520 · 05/03/2026"));
        QCOMPARE(child<QLabel>(&shownOnline, "chargedTotal")->text(), QStringLiteral("Bs. 119,48"));
        QCOMPARE(child<QLabel>(&shownOnline, "paidWith")->text(),
            QStringLiteral("Cobrado con: Efectivo USD + Pago Móvil · 004512"));
        // Exento is 0: no row; IGTF is shown.
        const QList<QLabel*> rows = child<QWidget>(&shownOnline, "amountRows")->findChildren<QLabel*>();
        QStringList labels;
        for (QLabel* label : rows)
            labels << label->text();
        QVERIFY(!labels.contains(QStringLiteral("Exento")));
        QVERIFY(labels.contains(QStringLiteral("IGTF")));
        QVERIFY(!shown(&shownOnline, "queuedWarning"));
        test::shootDialog(&shownOnline, m_theme, QStringLiteral("debit-note-result"), 1280, 800);
        test::shootDialog(&shownOnline, m_theme, QStringLiteral("debit-note-result"), 1440, 900);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!shownOnline.isVisible());

        // A copy that differs in three things: it is queued, has no IGTF and no reference. The
        // warning must appear, and the payment line must end after the methods, with no dangling
        // separator.
        DebitNoteSummary queued = online;
        queued.enCola = true;
        queued.igtfBs = 0;
        queued.referencia.reset();
        DebitNoteResultDialog shownQueued(queued, m_theme);
        QVERIFY(test::showActive(&shownQueued));
        QVERIFY(shown(&shownQueued, "queuedWarning"));
        QCOMPARE(
            child<QLabel>(&shownQueued, "paidWith")->text(), QStringLiteral("Cobrado con: Efectivo USD + Pago Móvil"));
        test::shootDialog(&shownQueued, m_theme, QStringLiteral("debit-note-result-queued"), 1280, 800);
        test::shootDialog(&shownQueued, m_theme, QStringLiteral("debit-note-result-queued"), 1440, 900);
    }

    // Two sales answer to 1520, because the number is matched without its leading zeros: one is
    // stored as 1520 and the other as 00001520. The dialog cannot choose, so it opens the picker.
    void aNumberOfTwoSalesOpensThePicker()
    {
        DebitNoteScreen screen;
        data::upsertLocalSaleTicket(screen.rig.database.db(), screen.rig.clock,
            { QStringLiteral("venta-srv-9"), 52, QStringLiteral("1000090"), screen.rig.terminal->id,
                screen.rig.terminal->branchId, QStringLiteral("ses-1"), {}, QStringLiteral("finalized"),
                QStringLiteral("sale"), 7, 40, QStringLiteral("2026-03-06T19:00:00.000Z"),
                QJsonObject { { "items", QJsonArray() }, { "payments", QJsonArray() },
                    { "fiscalDocumentNumber", "00001520" }, { "fiscalDocumentDate", "2026-03-06" } } });
        // With the back end refusing connections, both sales have to come from the till's own
        // database.
        screen.rig.backend.server.http().setRefusingConnections(true);
        FiscalNoteDialog dialog(screen.context(), m_theme);
        QSignalSpy settled(&dialog, &FiscalNoteDialog::settled);
        QVERIFY(test::showActive(&dialog));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1520"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The first lookup settles without an invoice; the picker is what it leads to.
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, 20000);
        SalePickerDialog* picker = nullptr;
        // Retried because the picker may appear a little after the signal. It is found as a child
        // of the dialog.
        QTRY_VERIFY((picker = dialog.findChild<SalePickerDialog*>()) && picker->isVisible());
        QCOMPARE(picker->list()->model()->rowCount(), 2);
        const QAbstractItemModel* rows = picker->list()->model();
        QStringList titles { rows->index(0, 0).data(TitleRole).toString(),
            rows->index(1, 0).data(TitleRole).toString() };
        // Sorted so that the comparison does not depend on the order of the rows; the number with
        // zeros comes first because 0 sorts before 1.
        titles.sort();
        QCOMPARE(titles, QStringList({ "Factura N° 00001520", "Factura N° 1520" }));
        QVERIFY(rows->index(0, 0).data(ChipsRole).toStringList().contains("Esta caja"));
        // Read before the choice is made, and from whichever sale is in the second row, so the
        // test holds in either order.
        const QString second = rows->index(1, 0).data(IdRole).toString();
        test::shootDialog(picker, m_theme, QStringLiteral("sale-picker"), 1280, 800);
        test::shootDialog(picker, m_theme, QStringLiteral("sale-picker"), 1440, 900);

        // Down and Enter: the second sale, looked up by its id.
        QVERIFY(picker->list()->hasFocus());
        QTest::keyClick(picker->list(), Qt::Key_Down);
        QTest::keyClick(picker->list(), Qt::Key_Return);
        // Choosing starts a second lookup, hence a total of 2. It goes by id, as the number would
        // again match both sales.
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 2, 20000);
        QVERIFY(dialog.invoice());
        QCOMPARE(dialog.invoice()->ticketId, second);
    }

    // An invoice cached under another terminal's id is found but not accepted. The lookup still
    // settles, so the test waits on the same signal and then checks that no invoice was kept and
    // that the notice gives the reason.
    void aRefusedInvoiceSaysWhy()
    {
        DebitNoteScreen screen;
        test::cacheInvoice(screen.rig, QStringLiteral("venta-srv-2"), QStringLiteral("777"), QStringLiteral("otra"));
        FiscalNoteDialog dialog(screen.context(), m_theme);
        QSignalSpy settled(&dialog, &FiscalNoteDialog::settled);
        QVERIFY(test::showActive(&dialog));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("777"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, 20000);
        QVERIFY(!dialog.invoice());
        QVERIFY(!shown(&dialog, "invoiceCaption"));
        QVERIFY(noticeTexts(screen.notices)
                    .contains(QStringLiteral("Esta factura se emitió en otra caja. La nota de débito se hace en esa "
                                             "misma caja: se imprime en su máquina fiscal.")));
        // Nothing collected: Esc closes.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
    }

private:
    const ui::Theme m_theme = ui::createAppTheme(DisplaySettings {});
};

// Supplies main() with a QApplication, which the widgets need before any of them is built; the
// theme member above is created after it too, along with the test object.
QTEST_MAIN(TestFiscalNoteDialog)
#include "test_fiscal_note_dialog.moc"
