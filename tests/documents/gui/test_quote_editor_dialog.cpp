/*
 * Drives the editor that writes a new quote, from the keyboard and from simulated bar code scans,
 * against a simulated server. EditorFixture seeds two products, opens the dialog and gives it a
 * clock that the tests control, since the pace of the keys tells a reader from a person. The tests
 * fill the fields and the lines' table, call save(), and then check the notices, the body that
 * reached the server or the queue of pending quotes, and the written PDF. A refused save leaves
 * the dialog open, and a completed one hides and resets it.
 */
#include "cash_fixture.h"
#include "catalog_fixtures.h"
#include "core_await.h"
#include "customer_desk.h"
#include "screenshots.h"
#include "supervisor_prompts.h"

#include "core/notices.h"
#include "data/quotes_repository.h"
#include "data/rates_repository.h"
#include "documents/gui/quote_editor_dialog.h"
#include "platform/downloads_writer.h"
#include "sync/tax_settings.h"
#include "ui/barcode_scanner.h"
#include "ui/date_field.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace talmir;
using namespace talmir::documents;

namespace {

// An open editor over a seeded catalogue, with helpers that act through the widgets as a person or
// a reader would.
struct EditorFixture
{
    explicit EditorFixture(payments::SupervisorPinPrompt supervisor = {})
    {
        test::ProductSeed ibuprofen;
        ibuprofen.id = u"p-ibu"_s;
        ibuprofen.description = u"Ibuprofeno 400 mg"_s;
        ibuprofen.internalCode = u"IBU400"_s;
        ibuprofen.priceUsd = 4.0;
        ibuprofen.barcodes = { u"7591234500011"_s };
        test::insertProduct(f.db(), ibuprofen);
        // Copied from the first product, so fields that are not set again below are the same in
        // both. The id, the codes and the barcode have to differ for scans and searches to tell
        // them apart.
        test::ProductSeed gauze = ibuprofen;
        gauze.id = u"p-gasa"_s;
        gauze.description = u"Gasa estéril"_s;
        gauze.internalCode = u"GASA"_s;
        gauze.priceUsd = 1.5;
        gauze.barcodes = { u"7591234500028"_s };
        test::insertProduct(f.db(), gauze);

        gui::QuoteEditorContext c { QuoteServices { f.db(), f.backend.client, f.clock }, notices, tax, downloads };
        // Tests whose quotes carry no discount leave this prompt empty.
        c.supervisor = std::move(supervisor);
        c.terminalId = f.terminalId;
        c.terminalCode = u"CAJA-01"_s;
        c.branchId = f.branchId;
        c.branchName = u"Farmacia Demo"_s;
        c.cashierUserId = u"cajero-1"_s;
        c.rate = 40;
        // People type 100 ms apart; a burst (a reader) types on a stopped clock.
        c.scanClockMs = [this] { return burstClockMs ? *burstClockMs : (typingClockMs += 100); };
        // The clock passed in the context captures this, so the fixture must stay where it was
        // built for as long as the dialog lives.
        dialog = std::make_unique<gui::QuoteEditorDialog>(std::move(c), test::useTillLook());
        dialog->resize(900, 900);
        dialog->show();
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    QWidget* focus() const { return QApplication::focusWidget(); }
    // Finds a widget by its object name and gives null when the name or the type does not match.
    template <typename T> T* child(const QString& name) { return dialog->findChild<T*>(name); }
    QStringList texts()
    {
        QStringList list;
        for (const auto& n : notices.visible())
            list.append(n.text);
        return list;
    }
    // Presses the save button from the keyboard and returns once the attempt has ended, whether
    // the quote was saved, refused or cancelled.
    void save()
    {
        QSignalSpy ended(dialog.get(), &gui::QuoteEditorDialog::saveEnded);
        auto* button = child<QPushButton>(u"quoteSaveButton"_s);
        // Moving the focus first ends the edit in the field that had it, as happens when a person
        // tabs to the button.
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        // A refusal can end within the key press itself. wait() would then wait for a second
        // signal that does not come, so it is called only while nothing has arrived.
        if (ended.isEmpty())
            QVERIFY(ended.wait(20'000));
    }

    // A reader's burst of a code, ended by Enter, into the focused widget.
    void scanKeys(const QString& code)
    {
        // The jump of one second separates the burst from earlier typing, and the clock then
        // stands still until Enter. With the typing clock at 300 the whole code reads 1300, typing
        // goes on from 2300, and the next reading gives 2400.
        burstClockMs = typingClockMs + 1'000;
        QWidget* target = QApplication::focusWidget();
        QTest::keyClicks(target, code);
        // The focus is looked up again because the characters may have moved it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        typingClockMs = *burstClockMs + 1'000;
        // Without this reset, later typing would read the stopped clock and pass for a reader.
        burstClockMs.reset();
    }

    // Today at the till, and a day as the date field takes it ("DDMMYYYY", typed into its mask).
    QDate today() const { return QDate::fromString(data::fechaDeCaracas(f.clock), Qt::ISODate); }
    // Empties the field before typing, so an empty argument leaves it blank. That is how the
    // default validity is tested.
    void typeValidity(const QString& digits)
    {
        auto* editor = child<ui::DateField>(u"quoteValidField"_s)->editor();
        editor->setFocus();
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Backspace);
        QTest::keyClicks(editor, digits);
    }
    // Errors only, so that a message of success or advice cannot stand in for the refusal that a
    // test expects.
    QStringList errors()
    {
        QStringList list;
        for (const auto& n : notices.visible()) {
            if (n.kind == NoticeKind::Error)
                list.append(n.text);
        }
        return list;
    }

    // While this has a value the clock is stopped at it. Without one, each reading moves the
    // typing clock on by 100 ms.
    std::optional<qint64> burstClockMs;
    qint64 typingClockMs = 0;
    // The order of these members matters: the desk and the notices are built from the cash
    // fixture, and the downloads from the folder. The dialog comes last so that it is destroyed
    // before the services it works with.
    test::CashFixture f;
    test::CustomerDesk desk { f.backend.server };
    Notices notices { f.clock };
    sync::TaxSettings tax;
    QTemporaryDir folder;
    DownloadsWriter downloads { folder.path() };
    std::unique_ptr<gui::QuoteEditorDialog> dialog;
};

} // namespace

class TestQuoteEditorDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::useTillLook(); }

    void builtByKeyboardSavedAndWritten()
    {
        EditorFixture e;
        QCOMPARE(e.focus(), e.child<QLineEdit>(u"quoteDocField"_s));
        // Validity defaults to a week from today.
        QCOMPARE(e.child<ui::DateField>(u"quoteValidField"_s)->value(),
            defaultQuoteValidity(
                QDate::fromString(data::fechaDeCaracas(e.f.clock), Qt::ISODate).toString(Qt::ISODate)));

        // Nothing typed: the save says what is missing.
        e.save();
        QVERIFY(e.texts().contains(u"Indique a quién va dirigida la cotización."_s));

        // The refused save has moved the focus to the field that is missing, so the name can be
        // typed straight away.
        QCOMPARE(e.focus(), e.child<QLineEdit>(u"quoteNameField"_s));
        QTest::keyClicks(e.focus(), u"Seguros La Previsora"_s);
        e.save();
        // With the recipient given, the same save now gets as far as the check for lines.
        QVERIFY(e.texts().contains(u"Agregue al menos un producto o ítem a la cotización."_s));

        // Search and Enter adds the first match; a scan of it twice makes one line of 2... plus the search.
        auto* search = e.child<QLineEdit>(u"quoteSearchField"_s);
        search->setFocus();
        QTest::keyClicks(search, u"ibupro"_s);
        // The matches may arrive after the typing, and Enter needs a first row to add.
        QTRY_VERIFY(e.child<QListWidget>(u"quoteSearchList"_s)->count() > 0);
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(e.dialog->lines().size(), 1);
        QCOMPARE(e.dialog->lines().first().productId, u"p-ibu"_s);
        // Calls scan() directly, which skips the recognition of a burst. The reader test below
        // covers that part.
        e.dialog->scan(u"7591234500028"_s);
        e.dialog->scan(u"7591234500028"_s);
        QCOMPARE(e.dialog->lines().size(), 2);
        // A repeated code raises the quantity of its line. Quantities are kept as text, as typed
        // in the table.
        QCOMPARE(e.dialog->lines().last().quantity, u"2"_s);
        e.dialog->scan(u"000"_s);
        QVERIFY(e.texts().contains(u"Código 000 no encontrado en el catálogo."_s));

        // A free line typed in the table.
        QTest::mouseClick(e.child<QPushButton>(u"quoteFreeButton"_s), Qt::LeftButton);
        auto* table = e.child<QTableWidget>(u"quoteLines"_s);
        QCOMPARE(table->rowCount(), 3);
        // The free line is the third row, hence index 2. Column 0 holds the description and column
        // 2 the price, and setting a cell's text counts as an edit.
        table->item(2, 0)->setText(u"Servicio de entrega"_s);
        table->item(2, 2)->setText(u"5"_s);
        QCOMPARE(e.dialog->lines().last().description, u"Servicio de entrega"_s);
        // 1 × 4.00 for the ibuprofen, 2 × 1.50 for the gauze and 1 × 5.00 for the delivery make
        // 12.00.
        QVERIFY(e.child<QLabel>(u"quoteTotals"_s)->text().contains(u"Total: $12,00"_s));

        auto* notes = e.child<QPlainTextEdit>(u"quoteNotes"_s);
        notes->setFocus();
        QTest::keyClicks(notes, u"Entrega en 48 horas."_s);
        QVERIFY(test::saveDialogShots(e.dialog.get(), u"nueva-proforma"_s));

        e.save();
        QVERIFY2(!e.dialog->isVisible(), qPrintable(e.texts().join(u" | "_s)));
        QCOMPARE(e.f.books().quotes.size(), 1);
        // The number is not known beforehand, so it is read from what the server received and then
        // looked for in the notice and in the name of the PDF.
        const auto number = e.f.books().quotes.first().body.value(u"quoteNumber"_s).toString();
        QVERIFY(e.texts().contains(u"Cotización %1 guardada · PDF en Descargas."_s.arg(number)));
        QVERIFY(QFile::exists(QDir(e.folder.path()).filePath(u"Proforma-%1.pdf"_s.arg(number))));
        // Saving reset the editor.
        QVERIFY(e.dialog->lines().isEmpty());
    }

    void aReaderAddsWhereverTheFocusIs()
    {
        EditorFixture e;
        // An open editor owns the reader, so scans go to it and not to another part of the till.
        QVERIFY(ui::ScannerOwnership::instance().owner());
        auto* name = e.child<QLineEdit>(u"quoteNameField"_s);
        name->setFocus();
        QTest::keyClicks(name, u"Ana"_s);
        QCOMPARE(name->text(), u"Ana"_s);

        // In a text field: the product is added and the field keeps what the person typed.
        e.scanKeys(u"7591234500011"_s);
        // The burst went into the name field, yet it became a line and its Enter did not trigger
        // anything else in the form.
        QCOMPARE(e.dialog->lines().size(), 1);
        QCOMPARE(e.dialog->lines().first().productId, u"p-ibu"_s);
        QCOMPARE(name->text(), u"Ana"_s);
        QVERIFY(e.texts().contains(u"Ibuprofeno 400 mg agregado a la cotización."_s));

        // On the lines' table: the first character must not end up in a cell.
        auto* table = e.child<QTableWidget>(u"quoteLines"_s);
        table->setFocus();
        // Column 1 is the quantity. A key pressed on a current cell can open its editor, so a
        // stray 7 from the code could replace the quantity.
        table->setCurrentCell(0, 1);
        e.scanKeys(u"7591234500011"_s);
        QCOMPARE(e.dialog->lines().size(), 1);
        QCOMPARE(e.dialog->lines().first().quantity, u"2"_s);
        QCOMPARE(e.dialog->lines().first().description, u"Ibuprofeno 400 mg"_s);
        // The cell is checked beside the line, since the table could show something other than
        // what the dialog holds.
        QCOMPARE(table->item(0, 1)->text(), u"2"_s);
        QVERIFY(e.texts().contains(u"Ibuprofeno 400 mg · 2"_s));

        // In the search field: an unknown code is told and leaves no search behind.
        auto* search = e.child<QLineEdit>(u"quoteSearchField"_s);
        search->setFocus();
        e.scanKeys(u"7590000009999"_s);
        QVERIFY(e.texts().contains(u"Código 7590000009999 no encontrado en el catálogo."_s));
        QVERIFY(search->text().isEmpty());
        // The characters of the code must not leave a list of matches open either.
        QVERIFY(!e.child<QListWidget>(u"quoteSearchList"_s)->isVisible());
        QCOMPARE(e.dialog->lines().size(), 1);

        // Closed, the editor gives the reader back to the rest of the till.
        e.child<QPushButton>(u"quoteCancelButton"_s)->click();
        QVERIFY(!e.dialog->isVisible());
        // If the closed editor kept the ownership, scans would not reach the sales screen.
        QVERIFY(!ui::ScannerOwnership::instance().owner());
    }

    // A typed validity that is not a valid date from today on is refused; only an empty field takes the
    // default week.
    void typedValidityIsCheckedOrDefaulted()
    {
        EditorFixture e;
        e.child<QLineEdit>(u"quoteNameField"_s)->setText(u"Ana"_s);
        e.dialog->scan(u"7591234500011"_s);
        // Counted from the fixture's clock and not from the computer's, so the result does not
        // depend on the day the test runs.
        const QDate yesterday = e.today().addDays(-1);

        // Three ways to be wrong: a real day that has passed, 31 February 2031 with all its
        // digits, and a day and month without a year.
        const QList<QPair<QString, QString>> refused {
            { yesterday.toString(u"ddMMyyyy"_s), u"La vigencia ya pasó: la cotización nacería vencida."_s },
            { u"31022031"_s, u"La fecha de «Válida hasta» no es válida"_s },
            { u"1203"_s, u"La fecha de «Válida hasta» no es válida"_s },
        };
        for (const auto& [typed, message] : refused) {
            // Clears the messages of the previous round, so the first error belongs to this save.
            e.notices.dismissAll();
            e.typeValidity(typed);
            e.save();
            QVERIFY2(!e.errors().isEmpty() && e.errors().first().startsWith(message), qPrintable(typed));
            QVERIFY(e.dialog->isVisible());
            // Nothing may reach the server: the books stay empty and no request is even sent.
            QVERIFY(e.f.books().quotes.isEmpty());
            QVERIFY(e.f.http().requests("POST", u"/api/v1/quotes"_s).isEmpty());
        }

        // The field is now blank, not half typed, which is the one case that takes the default.
        e.typeValidity(QString());
        e.save();
        QVERIFY2(!e.dialog->isVisible(), qPrintable(e.texts().join(u" | "_s)));
        QCOMPARE(e.f.books().quotes.size(), 1);
        QCOMPARE(e.f.books().quotes.first().body.value(u"validUntil"_s).toString(),
            e.today().addDays(7).toString(Qt::ISODate));
    }

    // The recipient's look-up keeps only the answer for the document in the field: a slow answer for a
    // document typed before locks nobody onto the quote.
    void aSlowLookUpForAnotherDocumentIsDropped()
    {
        // Only this customer is added to the desk. The look-up of the other document therefore has
        // nobody to find.
        EditorFixture e;
        e.desk.add(QJsonObject { { u"id"_s, u"c-ana"_s }, { u"documentType"_s, u"V"_s },
            { u"documentNumber"_s, u"11111111"_s }, { u"fullName"_s, u"Ana Registrada"_s } });
        e.f.http().injectFault("GET", u"/api/v1/customers/by-document/V/11111111"_s,
            sim::Fault::delayed(std::chrono::milliseconds(1'500)));
        QSignalSpy ended(e.dialog.get(), &gui::QuoteEditorDialog::lookupEnded);
        auto* doc = e.child<QLineEdit>(u"quoteDocField"_s);
        auto* name = e.child<QLineEdit>(u"quoteNameField"_s);
        // Leaving the field with Tab starts the look-up. The answer is held back for 1.5 seconds,
        // long enough for the second document to be typed over the first.
        QTest::keyClicks(doc, u"V-11111111"_s);
        QTest::keyClick(doc, Qt::Key_Tab);
        doc->setFocus();
        doc->selectAll();
        QTest::keyClicks(doc, u"J-123456789"_s);
        QTest::keyClick(doc, Qt::Key_Tab);
        // Both look-ups have to end before the checks, or the late answer might arrive after them
        // and go unnoticed. A dropped answer also emits the signal.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 20'000);

        QCOMPARE(doc->text(), u"J-123456789"_s);
        QVERIFY(name->text().isEmpty());
        // A found customer makes the name read-only, so an editable field shows that nobody was
        // locked.
        QVERIFY(!name->isReadOnly());
        QTest::keyClicks(name, u"Seguros La Previsora"_s);
        e.dialog->scan(u"7591234500011"_s);
        e.save();
        QVERIFY2(!e.dialog->isVisible(), qPrintable(e.texts().join(u" | "_s)));
        const auto body = e.f.books().quotes.first().body;
        QCOMPARE(body.value(u"recipientName"_s).toString(), u"Seguros La Previsora"_s);
        QCOMPARE(body.value(u"recipientDoc"_s).toString(), u"J-123456789"_s);
        // A quote without a registered customer may leave the key out or send it as null.
        QVERIFY(!body.contains(u"customerId"_s) || body.value(u"customerId"_s).isNull());

        // The answer for the document in the field still locks its customer.
        e.dialog->show();
        e.dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(e.dialog.get()));
        e.f.http().clearFaults();
        // The save has reset the form, so there is no old document to select before typing.
        doc->setFocus();
        QTest::keyClicks(doc, u"V-11111111"_s);
        QTest::keyClick(doc, Qt::Key_Tab);
        // The spy still counts the two earlier look-ups, so this one is the third.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 3, 20'000);
        QCOMPARE(name->text(), u"Ana Registrada"_s);
        QVERIFY(name->isReadOnly());
    }

    // A free line's negative price or a discount beyond 100 % is refused before any PIN is asked.
    void freeLinesCannotGoNegative()
    {
        // Declared before the editor so that it outlives the prompt handed to the dialog.
        test::ScriptedSupervisor supervisor;
        EditorFixture e(supervisor.prompt());
        e.child<QLineEdit>(u"quoteNameField"_s)->setText(u"Ana"_s);
        QTest::mouseClick(e.child<QPushButton>(u"quoteFreeButton"_s), Qt::LeftButton);
        auto* table = e.child<QTableWidget>(u"quoteLines"_s);
        table->item(0, 0)->setText(u"Servicio de entrega"_s);
        table->item(0, 2)->setText(u"-5"_s);
        e.save();
        QCOMPARE(e.errors().first(), u"El precio de «Servicio de entrega» no puede ser negativo."_s);

        // The price is put right so that only the discount, in column 4, can cause the next
        // refusal.
        table->item(0, 2)->setText(u"5"_s);
        table->item(0, 4)->setText(u"150"_s);
        // With a reason given, the save cannot stop at the missing reason and has to judge the
        // percentage.
        e.child<QLineEdit>(u"quoteDiscountReason"_s)->setText(u"Convenio con el seguro"_s);
        e.save();
        QCOMPARE(e.errors().first(), u"El descuento de «Servicio de entrega» tiene que estar entre 0 y 100 %."_s);
        // Both refusals come before the prompt: a supervisor is not called for a quote that could
        // not be saved anyway.
        QVERIFY(supervisor.asked().isEmpty());
        QVERIFY(e.f.books().quotes.isEmpty());
        QVERIFY(e.dialog->isVisible());
    }

    void discountNeedsAReasonAndAPin()
    {
        test::ScriptedSupervisor supervisor;
        EditorFixture e(supervisor.prompt());
        e.child<QLineEdit>(u"quoteNameField"_s)->setText(u"Ana"_s);
        e.dialog->scan(u"7591234500011"_s);
        auto* table = e.child<QTableWidget>(u"quoteLines"_s);
        table->item(0, 4)->setText(u"10"_s);
        auto* save = e.child<QPushButton>(u"quoteSaveButton"_s);
        // A discount on one line is enough to change the button's text and to show the field for
        // the reason.
        QCOMPARE(save->text(), u"Autorizar y generar PDF"_s);
        auto* reason = e.child<QLineEdit>(u"quoteDiscountReason"_s);
        QVERIFY(reason->isVisible());
        // Something is typed, but three letters are too short to count as a reason.
        reason->setText(u"abc"_s);
        e.save();
        QVERIFY(e.texts().contains(u"Explica por qué esta cotización lleva descuento."_s));
        QVERIFY(supervisor.asked().isEmpty());

        // Cancelling the PIN returns to the editor; an authorised PIN saves offline under the till's number.
        reason->setText(u"Convenio con el seguro"_s);
        // The answer is scripted before the save because the prompt opens during it.
        supervisor.cancels();
        e.save();
        QVERIFY(e.dialog->isVisible());
        QCOMPARE(supervisor.asked().last().permission, u"pos.discount.override"_s);
        // The supervisor is told what is being authorised, with the recipient's name in the text.
        QCOMPARE(supervisor.asked().last().reason, u"cotizar con descuento a Ana"_s);
        // The connection is cut only now, so the quote has to be kept in the local queue of
        // pending quotes.
        e.f.offline();
        supervisor.authorizes(u"sup-9"_s);
        e.save();
        QVERIFY2(!e.dialog->isVisible(), qPrintable(e.texts().join(u" | "_s)));
        const auto pending = data::listPendingQuotes(e.f.db());
        QCOMPARE(pending.size(), 1);
        // The queued payload names who authorised the discount, so that this is not lost while the
        // quote waits to be sent.
        QCOMPARE(pending.first().payload.value(u"discountAuthorizedByUserId"_s).toString(), u"sup-9"_s);
        // Only the part after the quote's number is compared, as the number is given during the
        // save. The PDF is written even without a connection.
        QVERIFY(
            e.texts().first().contains(u" · se enviará al servidor cuando vuelva la conexión · PDF en Descargas."_s));
    }
};

QTEST_MAIN(TestQuoteEditorDialog)
#include "test_quote_editor_dialog.moc"
