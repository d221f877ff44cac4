/*
 * Drives the card terminal menu dialog with key presses and mouse clicks, while a fixture plays
 * the terminal, the agent, the printer and the supervisor. The usual path is runEntry(): it
 * presses an entry's button, fills in the prompt if one opens, continues and waits for
 * actionFinished. The tests then read lastResult(), the notice and what the fixture recorded.
 * Prompts that have to be examined half-filled, refused or confirmed are driven by hand, since
 * runEntry() would go straight through them. Each test creates its fixture before its dialog, so
 * the dialog is destroyed first and does not outlive the menu it was given.
 */
#include "card_terminal_menu_fixture.h"
#include "screenshots.h"

#include "payments/gui/punto_de_venta_settings_dialog.h"
#include "ui/notice_box.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace talmir;
using namespace talmir::payments;

namespace {

// What a field gets: typed for text, chosen by value for a select.
using Typed = QList<QPair<QString, QString>>;

// Finds the id by username in the simulated server's data, so the test holds no fixed id. An
// unknown username gives an empty string.
QString supervisorId(test::CardTerminalMenuFixture& f)
{
    for (const auto& user : f.backend.server.tenant().data.users) {
        if (user.username == u"carlos.rodriguez"_s)
            return user.id;
    }
    return {};
}

} // namespace

// Test data columns travel as QVariants, so addColumn<Typed>() and QFETCH need this type
// registered. The macro specialises a Qt template and must therefore stay outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Typed)

// The menu dialog driven as support staff and cashiers drive it: every entry against the simulators, the
// forms' rules on screen, confirmations, printing and the installation mode.
class TestPuntoDeVentaDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::useTillLook(); }
    // QTest calls the slot with the _data suffix first, then runs everyCounterEntryRuns() once for
    // each row it added.
    void everyCounterEntryRuns_data();
    void everyCounterEntryRuns();
    void formsHoldBadInputBack();
    void dangerWithoutFieldsIsConfirmed();
    void installationDetectsAndRepairsThePort();
    void printsTheVoucher();

private:
    // The caller owns the dialog, which keeps using the fixture's menu. Keyboard focus needs an
    // active window, hence the wait; if activation fails this only logs, and the focus checks in
    // the tests decide the outcome.
    std::unique_ptr<PuntoDeVentaSettingsDialog> open(
        test::CardTerminalMenuFixture& f, bool instalacion, const QStringList& servicios)
    {
        auto dialog = std::make_unique<PuntoDeVentaSettingsDialog>(f.menu, test::useTillLook(), instalacion, servicios);
        dialog->show();
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("the dialog did not become active");
        return dialog;
    }

    // Returns null when the menu does not offer the entry. The installation test relies on that to
    // show that the sale is missing there.
    QPushButton* actionButton(QDialog* dialog, const QString& key)
    {
        return dialog->findChild<QPushButton*>(u"action-"_s + key);
    }

    // Presses the entry's button from the keyboard, fills its form and continues or confirms; then waits for it.
    bool runEntry(PuntoDeVentaSettingsDialog* dialog, const QString& key, const Typed& typed = {})
    {
        QPushButton* button = actionButton(dialog, key);
        // An entry that is absent or disabled counts as not run, so the caller's QVERIFY fails
        // instead of a null button being pressed.
        if (!button || !button->isEnabled())
            return false;
        // The spy has to exist before the key press, because an entry without a prompt can start,
        // and even finish, during the press itself.
        QSignalSpy finished(dialog, &PuntoDeVentaSettingsDialog::actionFinished);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        // No prompt means the entry takes no input and asks for no confirmation; it is already
        // running and only the wait below remains.
        if (QDialog* prompt = dialog->openPrompt()) {
            for (const auto& [field, value] : typed) {
                // The same object name serves both kinds of field, so the widget type decides: a
                // line edit is typed into, a combo box is set by its item data.
                if (auto* edit = prompt->findChild<QLineEdit*>(u"field-"_s + field)) {
                    edit->setFocus();
                    edit->selectAll();
                    // Clearing by key and then typing sends the text through the field's own input
                    // rules, which setText() could pass by. With an empty value nothing is typed
                    // after the Backspace, so the field ends up blank.
                    QTest::keyClick(edit, Qt::Key_Backspace);
                    QTest::keyClicks(edit, value);
                } else if (auto* combo = prompt->findChild<QComboBox*>(u"field-"_s + field)) {
                    // A value that is not in the list gives index -1, which leaves the combo box
                    // with nothing selected.
                    combo->setCurrentIndex(combo->findData(value));
                }
            }
            auto* go = prompt->findChild<QPushButton*>(u"continueButton"_s);
            // A form that still holds the entry back is a failed run. The reason on screen goes to
            // the log, so a failing row shows which field was refused.
            if (!go || !go->isEnabled()) {
                qWarning() << "blocked:" << prompt->findChild<QLabel*>(u"blockingText"_s)->text();
                return false;
            }
            QTest::mouseClick(go, Qt::LeftButton);
        }
        // wait() only reports a signal that arrives while it is waiting; the size check accepts
        // one that was emitted during the click. True means the entry finished, not that it was
        // approved.
        return finished.wait(30000) || finished.size() == 1;
    }
};

void TestPuntoDeVentaDialog::everyCounterEntryRuns_data()
{
    // Every row streams its values in this column order: the entry's key, what to type, and
    // whether the result should be approved.
    QTest::addColumn<QString>("key");
    QTest::addColumn<Typed>("typed");
    QTest::addColumn<bool>("approved");

    const Typed payment { { u"monto"_s, u"120,00"_s }, { u"telefono"_s, u"04141234567"_s }, { u"origen"_s, u"0134"_s },
        { u"receptor"_s, u"0105"_s }, { u"referencia"_s, u"12345678"_s } };
    // The document is typed the untidy way on purpose, in lower case with dots and a hyphen. The
    // form reduces it to V12345678, as formsHoldBadInputBack() checks.
    const Typed transfer { { u"monto"_s, u"120,00"_s }, { u"documento"_s, u"v-12.345.678"_s },
        { u"origen"_s, u"0134"_s }, { u"receptor"_s, u"0105"_s }, { u"referencia"_s, u"123456789012"_s } };
    const Typed change { { u"monto"_s, u"50"_s }, { u"telefono"_s, u"04241234567"_s },
        { u"documento"_s, u"V12345678"_s }, { u"banco"_s, u"0105"_s }, { u"emisor"_s, u"0134"_s } };

    // Both values sit inside the form's limits: 15,00 is above the minimum of Bs 10, and eight
    // digits fall within the 5 to 10 allowed for the cedula.
    QTest::newRow("venta") << u"venta"_s << Typed { { u"monto"_s, u"15,00"_s }, { u"cedula"_s, u"12345678"_s } }
                           << true;
    QTest::newRow("anulacion") << u"anulacion"_s << Typed {} << true; // typed from the charge made first
    QTest::newRow("reimpresion") << u"reimpresion"_s << Typed {} << true;
    QTest::newRow("comunicacion") << u"comunicacion"_s << Typed {} << true;
    QTest::newRow("ultimas3") << u"ultimas3"_s << Typed {} << true;
    for (const char* key : { "consulta-lote", "total-platco", "total-consorcio", "detalle-platco", "detalle-consorcio",
             "cierre-platco", "forzado-platco" })
        QTest::newRow(key) << QString::fromLatin1(key) << Typed {} << true;
    // The charge went through Platco: Consorcio's batch is empty, which the terminal answers as a failure.
    QTest::newRow("cierre-consorcio") << u"cierre-consorcio"_s << Typed {} << false;
    QTest::newRow("forzado-consorcio") << u"forzado-consorcio"_s << Typed {} << false;
    QTest::newRow("validar-pago-movil") << u"validar-pago-movil"_s << payment << true;
    QTest::newRow("validar-transferencia") << u"validar-transferencia"_s << transfer << true;
    QTest::newRow("vuelto") << u"vuelto"_s << change << true;
    QTest::newRow("sin-usar") << u"sin-usar"_s << Typed {} << true;
    QTest::newRow("revisar-vueltos") << u"revisar-vueltos"_s << Typed {} << true;
    QTest::newRow("comunicacion-pagos") << u"comunicacion-pagos"_s << Typed {} << true;
    QTest::newRow("reporte-totales") << u"reporte-totales"_s << Typed {} << true;
    // The row gives "hasta" an empty value and still expects the report to be approved.
    QTest::newRow("reporte-detallado") << u"reporte-detallado"_s << Typed { { u"hasta"_s, QString() } } << true;
    QTest::newRow("cierre-banco") << u"cierre-banco"_s << Typed { { u"banco"_s, u"0105"_s } } << true;
}

void TestPuntoDeVentaDialog::everyCounterEntryRuns()
{
    QFETCH(QString, key);
    QFETCH(Typed, typed);
    QFETCH(bool, approved);

    test::CardTerminalMenuFixture f;
    // Something in the journal and on the terminal for the reads, reprints and voids.
    const auto charged = f.card.chargeNow(f.card.charge(40, u"1000007"_s));
    // The void below dereferences this charge's reference, and the reprint and batch rows need a
    // charge to find, so the test stops here if it was refused.
    QVERIFY(charged.result.approved);
    // The reference only exists once the charge has run, so the data table could not hold it. The
    // amount typed, 40,00, matches the 40 charged above.
    if (key == u"anulacion"_s)
        typed = { { u"doc"_s, *charged.result.reference }, { u"monto"_s, u"40,00"_s } };
    const QString supervisor = supervisorId(f);
    // Both permissions are granted for every row; the checks at the end tell which one the entry
    // really asked for.
    f.supervisor.authorizes(supervisor, { u"pos.void"_s, u"pos.vuelto"_s }, u"1234"_s);

    auto dialog = open(f, false, test::CardTerminalMenuFixture::allServices());
    QVERIFY2(runEntry(dialog.get(), key, typed), qPrintable(key));
    QCOMPARE(dialog->running(), false);
    // Has to come before the next line, which dereferences the result.
    QVERIFY(dialog->lastResult().has_value());
    const AgentResult shown = *dialog->lastResult();
    // Compared with the row's expectation, so the two Consorcio batch rows pass only when the
    // terminal refuses them. The message is printed on a mismatch.
    QVERIFY2(shown.approved == approved, qPrintable(shown.message));
    auto* notice = dialog->findChild<QFrame*>(u"notice"_s);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->property("kind").toString(), approved ? u"success"_s : u"error"_s);
    if (!approved)
        QCOMPARE(f.noticeTexts().first(), shown.message);
    // The label holds the message in escaped form, so the raw text would not be found whenever
    // escaping changes a character.
    QVERIFY(talmir::ui::noticeText(notice)->text().contains(talmir::ui::escaped(shown.message)));
    // Every button is back, and "Cerrar" with them.
    QVERIFY(actionButton(dialog.get(), key)->isEnabled());
    QVERIFY(dialog->findChild<QPushButton*>(u"closeButton"_s)->isEnabled());

    if (key == u"anulacion"_s) {
        // A void must both ask for its own permission and reach the journal: the row of the charge
        // made above changes to "voided".
        QCOMPARE(f.supervisor.asked().last().permission, u"pos.void"_s);
        QCOMPARE(f.card.column(u"terminal_charges"_s, charged.chargeId, u"status"_s).toString(), u"voided"_s);
    }
    if (key == u"vuelto"_s)
        QCOMPARE(f.supervisor.asked().last().permission, u"pos.vuelto"_s);
    // One row is enough for the picture of the menu with a result on it.
    if (key == u"reporte-totales"_s)
        QVERIFY(test::saveDialogShots(dialog.get(), u"menu-punto-de-venta"_s));
}

// Checks the prompts while they are incomplete. Three forms are opened from one dialog, and each
// is left before the next entry is pressed.
void TestPuntoDeVentaDialog::formsHoldBadInputBack()
{
    test::CardTerminalMenuFixture f;
    auto dialog = open(f, false, test::CardTerminalMenuFixture::allServices());

    QTest::keyClick(actionButton(dialog.get(), u"venta"_s), Qt::Key_Space);
    QDialog* form = dialog->openPrompt();
    QVERIFY(form);
    QVERIFY(QTest::qWaitForWindowActive(form));
    auto* amount = form->findChild<QLineEdit*>(u"field-monto"_s);
    auto* go = form->findChild<QPushButton*>(u"continueButton"_s);
    auto* blocking = form->findChild<QLabel*>(u"blockingText"_s);
    // Focus arrives through the event loop, so it is polled for rather than compared once.
    QTRY_COMPARE(QApplication::focusWidget(), amount);
    // The field refuses a third decimal: 9,999 stays at 9,99. That is below the minimum of 10, so
    // the note under the field and the text beside the button both give the reason.
    QTest::keyClicks(amount, u"9,999"_s);
    QCOMPARE(amount->text(), u"9,99"_s);
    QCOMPARE(form->findChild<QLabel*>(u"note-monto"_s)->text(), u"«Monto en Bs» no puede ser menos de Bs 10."_s);
    QCOMPARE(blocking->text(), u"Para continuar: «Monto en Bs» no puede ser menos de Bs 10."_s);
    QVERIFY(!go->isEnabled());
    // Exactly 10 is accepted, since the limit is inclusive; the blocking reason therefore moves on
    // to the next field.
    amount->clear();
    QTest::keyClicks(amount, u"10"_s);
    // The cedula is not typed yet: its hint shows, and the missing field holds "Continuar" back.
    QCOMPARE(form->findChild<QLabel*>(u"note-cedula"_s)->text(),
        u"Sólo los números. El banco la contrasta con el tarjetahabiente."_s);
    QCOMPARE(blocking->text(), u"Para continuar: Falta «Cédula del titular»."_s);
    QTest::keyClick(amount, Qt::Key_Tab);
    auto* cedula = form->findChild<QLineEdit*>(u"field-cedula"_s);
    QTRY_COMPARE(QApplication::focusWidget(), cedula);
    // Four digits are one short of the minimum of five, so the reason changes from missing to
    // badly formed.
    QTest::keyClicks(cedula, u"1234"_s);
    QCOMPARE(blocking->text(), u"Para continuar: «Cédula del titular» son entre 5 y 10 dígitos."_s);
    QVERIFY(!go->isEnabled());
    QVERIFY(test::saveDialogShots(form, u"menu-punto-de-venta-formulario"_s));
    // Esc leaves the form; nothing ran.
    QTest::keyClick(form, Qt::Key_Escape);
    QTRY_VERIFY(!dialog->openPrompt());
    // The two paths are added up, so a sale sent under either of them would fail the check.
    QCOMPARE(f.card.agentRequests(u"/venta"_s) + f.card.agentRequests(u"/sale"_s), 0);
    QVERIFY(!dialog->running());

    QTest::keyClick(actionButton(dialog.get(), u"anulacion"_s), Qt::Key_Space);
    form = dialog->openPrompt();
    QCOMPARE(form->findChild<QLabel*>(u"blockingText"_s)->text(), u"Para continuar: Falta «Nº de operación»."_s);
    QVERIFY(!form->findChild<QPushButton*>(u"continueButton"_s)->isEnabled());
    form->reject();

    QTest::keyClick(actionButton(dialog.get(), u"validar-transferencia"_s), Qt::Key_Space);
    form = dialog->openPrompt();
    auto* document = form->findChild<QLineEdit*>(u"field-documento"_s);
    // The field tidies while typing: the letter becomes upper case, and the hyphen and dots are
    // dropped.
    QTest::keyClicks(document, u"v-12.345.678"_s);
    QCOMPARE(document->text(), u"V12345678"_s);
    // The banks come loaded; nothing is chosen for the cashier.
    QVERIFY(form->findChild<QComboBox*>(u"field-origen"_s)->count() > 10);
    // Empty item data means that no bank is selected, although the list is filled.
    QCOMPARE(form->findChild<QComboBox*>(u"field-origen"_s)->currentData().toString(), QString());
    form->reject();
}

// An entry that takes no input still opens a prompt when it cannot be undone. This test backs out
// of it, so the terminal must receive no request.
void TestPuntoDeVentaDialog::dangerWithoutFieldsIsConfirmed()
{
    test::CardTerminalMenuFixture f;
    auto dialog = open(f, false, { u"pinpad"_s });
    QTest::keyClick(actionButton(dialog.get(), u"cierre-consorcio"_s), Qt::Key_Space);
    QDialog* confirm = dialog->openPrompt();
    QVERIFY(confirm);
    QVERIFY(QTest::qWaitForWindowActive(confirm));
    QCOMPARE(confirm->windowTitle(), u"Cierre de Lote — Consorcio"_s);
    QCOMPARE(confirm->findChild<QLabel*>(u"confirmationText"_s)->text(), u"Esta operación no se puede deshacer."_s);
    // "Volver" has the focus: Enter backs out and nothing is closed.
    QTRY_COMPARE(QApplication::focusWidget(), confirm->findChild<QPushButton*>(u"backButton"_s));
    // The key goes to whichever widget has the focus, as a real Enter would, so this proves what a
    // hasty key press does.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!dialog->openPrompt());
    QVERIFY(!dialog->lastResult());
    QCOMPARE(f.card.agentRequests(u"/cierre"_s) + f.card.agentRequests(u"/close"_s), 0);
}

// Opens the dialog in installation mode and follows a port mismatch from detection to repair: the
// pinpad is on COM7 while SiTef is set to COM3.
void TestPuntoDeVentaDialog::installationDetectsAndRepairsThePort()
{
    test::CardTerminalMenuFixture f;
    auto dialog = open(f, true, { u"pinpad"_s });
    QCOMPARE(dialog->windowTitle(), u"Pinpad del punto de venta"_s);
    QVERIFY(!actionButton(dialog.get(), u"venta"_s));
    QVERIFY(actionButton(dialog.get(), u"comunicacion"_s));

    // Detection runs to its end but is not approved, because it found a mismatch; runEntry()
    // returns true all the same.
    QVERIFY(runEntry(dialog.get(), u"detectar-puerto"_s));
    QCOMPARE(dialog->lastResult()->approved, false);
    QCOMPARE(dialog->lastResult()->message,
        u"El pinpad está en COM7, pero SiTef lo busca en COM3. Use «Corregir el puerto del pinpad»."_s);
    QVERIFY(dialog->findChild<QPlainTextEdit*>(u"voucherText"_s)
                ->toPlainText()
                .contains(u"COM7 — Gertec PPC930  ← pinpad"_s));
    QVERIFY(test::saveDialogShots(dialog.get(), u"pinpad-del-punto-de-venta"_s));

    // The repair is confirmed first, then rewrites the file and starts the agent.
    QTest::keyClick(actionButton(dialog.get(), u"corregir-puerto"_s), Qt::Key_Space);
    QDialog* confirm = dialog->openPrompt();
    QVERIFY(confirm);
    QCOMPARE(confirm->findChild<QLabel*>(u"confirmationText"_s)->text(),
        u"Le pone a SiTef el puerto donde está el pinpad y reinicia el programa de SiTef. No la use con un cobro en "
        "curso."_s);
    // Created before the click that starts the repair, so its finish cannot be missed.
    QSignalSpy finished(dialog.get(), &PuntoDeVentaSettingsDialog::actionFinished);
    QTest::mouseClick(confirm->findChild<QPushButton*>(u"continueButton"_s), Qt::LeftButton);
    // These checks hold only while the repair is under way, so they must come before the wait for
    // actionFinished.
    QVERIFY(dialog->running());
    QVERIFY(!dialog->findChild<QPushButton*>(u"closeButton"_s)->isEnabled());
    // Esc does not walk away from a repair under way.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QVERIFY(dialog->isVisible());
    QVERIFY(finished.wait(30000));
    QVERIFY2(dialog->lastResult()->approved, qPrintable(dialog->lastResult()->message));
    QVERIFY(f.agent.readFile(f.agent.ini).contains("Porta=COM7"));
    // The agent can come up a little after the action has finished, so its process is polled for
    // up to ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(f.agent.runningAgent(), std::optional(f.agent.agent), 10000);
}

// Detection supplies the voucher, which is then printed twice from the same dialog: once normally
// and once with a failing printer.
void TestPuntoDeVentaDialog::printsTheVoucher()
{
    test::CardTerminalMenuFixture f;
    auto dialog = open(f, true, { u"pinpad"_s });
    QVERIFY(runEntry(dialog.get(), u"detectar-puerto"_s));
    auto* print = dialog->findChild<QPushButton*>(u"printButton"_s);
    QVERIFY(print->isVisible());
    QSignalSpy printed(dialog.get(), &PuntoDeVentaSettingsDialog::printed);
    QTest::mouseClick(print, Qt::LeftButton);
    // Printing may finish during the click or later; the size is tested first so that a signal
    // already emitted is not waited for again.
    QVERIFY(printed.size() == 1 || printed.wait(10000));
    QCOMPARE(f.card.printed.size(), 1);
    QCOMPARE(f.card.printed.first().title, u"DETECTAR EL PUERTO DEL PINPAD"_s);
    // The printer must get the voucher text unchanged, under a title taken from the entry.
    QCOMPARE(f.card.printed.first().text, *dialog->lastResult()->voucher);
    QCOMPARE(f.noticeTexts().first(), u"Comprobante enviado a la ticketera."_s);

    f.card.printerFailure = u"la ticketera no responde"_s;
    QTest::mouseClick(print, Qt::LeftButton);
    // The printed signal comes after a failure too, so it means that the attempt is over; the
    // notice carries the outcome.
    QVERIFY(printed.size() == 2 || printed.wait(10000));
    QCOMPARE(f.noticeTexts().first(), u"No se pudo imprimir: la ticketera no responde"_s);
}

// The include below brings in the meta-object code for a Q_OBJECT class defined in a .cpp file;
// without it the test would not link.
QTEST_MAIN(TestPuntoDeVentaDialog)
#include "test_punto_de_venta_dialog.moc"
