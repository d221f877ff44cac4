/*
 * Takes the contingency invoice dialog from its loading state to the data it hands back, mostly by
 * keyboard. Each dialog test supplies a coroutine as the machine state source: it waits on a
 * signal, answers at once with a range, or answers with nothing or an empty state. Asking opens
 * the dialog and starts the load, and the proposed values, note and reasons are compared once that
 * load has ended. Keys go to whichever widget has the focus, so the order of the steps follows the
 * dialog's tab order. The last test opens no dialog and checks the helpers that pick a fiscal
 * document number out of a sale.
 */
#include "screenshots.h"

#include "core/display_settings.h"
#include "platform/clock.h"
#include "pos/gui/contingency_invoice_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorosignal.h>

using namespace talmir;
using namespace talmir::pos;
using namespace Qt::StringLiterals;

namespace {

// Holds the server's answer until the test lets it through, so the loading state can be seen.
class Gate : public QObject
{
    Q_OBJECT
signals:
    // A signal keeps no memory, so it has to be emitted after the source has begun to await it.
    void opened();
};

fiscal::FiscalMachineState stateWithRange()
{
    fiscal::FiscalMachineState state;
    state.registrationNumber = u"Z1B7654321"_s;
    state.lotes = { { u"B"_s, u"B-00000150"_s, 101, 5001, u"00"_s } };
    // Two reasons, against the seven offered when the state brings none, so a count of 2 proves
    // that the list came from here.
    state.causales = { { u"maquina_inoperante"_s, u"La máquina fiscal está inoperante o averiada"_s },
        { u"exportacion"_s, u"Operación de exportación"_s } };
    return state;
}

// Name and type must both match, and findChild returns null otherwise, so an object renamed in the
// dialog has to be renamed here too.
template <typename T> T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

// isVisibleTo() asks whether the widget would show along with the dialog, so the answer does not
// hang on the dialog being on screen. A widget that does not exist counts as not shown.
bool shown(QWidget* parent, const char* name)
{
    auto* widget = child<QWidget>(parent, name);
    return widget && widget->isVisibleTo(parent);
}

// A hidden note reads as empty, so text left in a hidden label is not taken for a note on screen.
QString noteOf(QWidget* dialog)
{
    return shown(dialog, "contingencyNote") ? child<QLabel>(dialog, "contingencyNote")->text() : QString();
}

// The prompt does not hand out its dialog, so it is looked up among the top-level windows. Closed
// dialogs that still exist are skipped, which matters when the prompt is asked several times. Null
// means none is open yet, so callers poll it.
ContingencyInvoiceDialog* openDialog()
{
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<ContingencyInvoiceDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Types into the focused field as a cashier would, replacing what it holds.
void typeOver(const QString& text)
{
    // The field is emptied with key events, not with setText(), so it goes through the same input
    // handling as the typing. Some field must already hold the focus.
    auto* field = QApplication::focusWidget();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

} // namespace

class TestContingencyInvoiceDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once before the first test, so the look holds for the dialogs that
    // follow.
    void initTestCase()
    {
        test::loadTillFonts();
        ui::applyTheme(*qApp, m_theme);
    }

    // The next form of the branch is proposed; the cashier corrects the number and registers with Enter.
    void proposesTheNextFormAndRegistersByKeyboard()
    {
        // Declared before the dialog and so destroyed after it: the suspended coroutine refers to
        // this object, not to a copy.
        Gate gate;
        const MachineStateSource source = [&gate]() -> QCoro::Task<std::optional<fiscal::FiscalMachineState>> {
            co_await qCoro(&gate, &Gate::opened);
            co_return stateWithRange();
        };
        ContingencyInvoiceDialog dialog(source, m_clock, m_theme);
        // Connected before ask(), because a source that answers at once could finish loading
        // before a later spy is listening.
        QSignalSpy loaded(&dialog, &ContingencyInvoiceDialog::loaded);
        dialog.ask(u"435000017"_s);
        // QApplication::focusWidget() is null while no window is active, so the focus checks and
        // key clicks depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));

        QVERIFY(dialog.isLoading());
        QVERIFY(shown(&dialog, "contingencyLoading"));
        QVERIFY(!child<QPushButton>(&dialog, "registerButton")->isEnabled());
        QVERIFY(!child<QLineEdit>(&dialog, "seriesField")->isEnabled());
        // A disabled widget takes no key events, so the focus must rest on an enabled one even
        // during the load.
        QVERIFY(QApplication::focusWidget()->isEnabled());
        QCOMPARE(child<QLabel>(&dialog, "contingencyIntro")->text(),
            u"La impresora fiscal no emitió la factura de la venta 435000017. Llene un formato de contingencia de la "
            "imprenta autorizada y escriba sus números."_s);

        emit gate.opened();
        QTRY_COMPARE(loaded.size(), 1);
        QVERIFY(!shown(&dialog, "contingencyLoading"));
        QVERIFY(noteOf(&dialog).isEmpty());
        QCOMPARE(child<QLineEdit>(&dialog, "seriesField")->text(), u"B"_s);
        // The field holds the bare number: B-00000150 shows as 150, without series or padding.
        QCOMPARE(child<QLineEdit>(&dialog, "numberField")->text(), u"150"_s);
        // The control number keeps step with the form number: 150 is 49 past 101, and 5001 + 49
        // gives 5050.
        QCOMPARE(child<QLineEdit>(&dialog, "controlField")->text(), u"5050"_s);
        auto* reasons = child<QComboBox>(&dialog, "reasonBox");
        QCOMPARE(reasons->count(), 2);
        QCOMPARE(reasons->currentData().toString(), u"maquina_inoperante"_s);
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(&dialog, "seriesField"));

        test::shootDialog(&dialog, m_theme, u"contingency-invoice"_s, 1280, 800);
        test::shootDialog(&dialog, m_theme, u"contingency-invoice"_s, 1440, 900);

        // Tab walks the form in order and on to the buttons.
        for (const char* next : { "numberField", "controlField", "reasonBox", "laterButton", "registerButton" }) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), child<QWidget>(&dialog, next));
        }
        // The walk ended on the last button, so two more Tabs wrap round past the series to the
        // number.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(&dialog, "numberField"));
        // The field drops the letter, so 15a1 leaves 151.
        typeOver(u"15a1"_s);
        QCOMPARE(child<QLineEdit>(&dialog, "numberField")->text(), u"151"_s);
        // Two Tabs pass over the control number, left as proposed, and reach the reasons.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down); // the second reason
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const auto form = dialog.formData();
        QVERIFY(form);
        QCOMPARE(form->series, u"B"_s);
        QCOMPARE(form->number, 151);
        // Correcting the number from 150 to 151 does not move the control number, which stays as
        // the field held it.
        QCOMPARE(form->control, 5050);
        // The prefix is not among the fields walked above; it comes from the range, as the
        // registration comes from the state.
        QCOMPARE(form->controlPrefix, u"00"_s);
        QCOMPARE(form->reason, u"exportacion"_s);
        // The time is that of the manual clock, which no test moves, so an exact string can be
        // compared.
        QCOMPARE(form->emittedAt, u"2026-01-15T14:00:00.000Z"_s);
        QCOMPARE(form->machineRegistration, std::optional(u"Z1B7654321"_s));
    }

    // Offline: empty numbers, the built-in reasons and the note; the checks speak inside the dialog.
    void offlineFormTypedByHand()
    {
        // No value at all stands for a server out of reach. A state without ranges is a different
        // answer and brings a different note.
        const MachineStateSource offline
            = []() -> QCoro::Task<std::optional<fiscal::FiscalMachineState>> { co_return std::nullopt; };
        ContingencyInvoiceDialog dialog(offline, m_clock, m_theme);
        QSignalSpy loaded(&dialog, &ContingencyInvoiceDialog::loaded);
        dialog.ask({});
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(noteOf(&dialog), kContingencyOfflineNote);
        QVERIFY(child<QLabel>(&dialog, "contingencyIntro")->text().contains(u"de la venta actual."_s));
        QCOMPARE(child<QComboBox>(&dialog, "reasonBox")->count(), 7);
        QCOMPARE(child<QComboBox>(&dialog, "reasonBox")->currentData().toString(), fiscal::MOTIVO_POR_DEFECTO);
        QVERIFY(child<QLineEdit>(&dialog, "numberField")->text().isEmpty());

        // Expects Enter to be refused with the given message. The QVERIFY and QCOMPARE macros
        // return from the lambda only, so after a failure the test is marked as failed but its
        // body runs on.
        const auto press = [&dialog](const char* expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QVERIFY(dialog.isVisible());
            QCOMPARE(child<QLabel>(&dialog, "formError")->text(), QString::fromUtf8(expected));
            QVERIFY(shown(&dialog, "formError"));
        };
        press("Escriba la «Serie» que trae impresa el formato.");
        // A refusal moves the focus to the field that caused it, and the next keystrokes rely on
        // that.
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(&dialog, "seriesField"));
        QTest::keyClicks(QApplication::focusWidget(), u" x1 "_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), u"0"_s);
        // The control number is still empty too, but the number is reported first: the checks
        // follow the order of the form.
        press("El «Número» del formato debe ser un entero mayor que cero.");
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(&dialog, "numberField"));
        typeOver(u"7"_s);
        press("El «Número de control» del formato debe ser un entero mayor que cero.");
        QCOMPARE(QApplication::focusWidget(), child<QWidget>(&dialog, "controlField"));
        QTest::keyClicks(QApplication::focusWidget(), u"1-2"_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const auto form = *dialog.formData();
        // Typed as " x1 ": the blanks are gone and the letter is a capital.
        QCOMPARE(form.series, u"X1"_s);
        // The hyphen of 1-2 is dropped and the digits join into 12.
        QCOMPARE(form.control, 12);
        QVERIFY(form.controlPrefix.isEmpty());
        QVERIFY(!form.machineRegistration);
        // The number is padded to eight digits behind the series, so X1 and 7 give X1-00000007.
        QCOMPARE(fiscal::contingencyEmittedDocument(form).value(u"documentNumber"_s).toString(), u"X1-00000007"_s);
    }

    // The server answers, but with neither ranges nor reasons: the note is the one for a missing
    // range, while the reasons fall back to the built-in seven as they do offline.
    void branchWithoutForms()
    {
        const MachineStateSource noRange = []() -> QCoro::Task<std::optional<fiscal::FiscalMachineState>> {
            co_return fiscal::FiscalMachineState {};
        };
        ContingencyInvoiceDialog dialog(noRange, m_clock, m_theme);
        QSignalSpy loaded(&dialog, &ContingencyInvoiceDialog::loaded);
        dialog.ask(u"1"_s);
        // No wait for an active window is needed, as no keys are sent and the focus is not read.
        QTRY_COMPARE(loaded.size(), 1);
        QCOMPARE(noteOf(&dialog), kContingencyNoRangeNote);
        QCOMPARE(child<QComboBox>(&dialog, "reasonBox")->count(), 7);
    }

    // The checkout awaits the prompt: a registered form, or none for Escape and "Facturar después".
    void promptAnswersTheCheckout()
    {
        const MachineStateSource source
            = []() -> QCoro::Task<std::optional<fiscal::FiscalMachineState>> { co_return stateWithRange(); };
        QWidget window;
        window.show();
        const auto prompt = contingencyInvoiceDialogPrompt(source, m_clock, m_theme, &window);

        for (const auto key : { Qt::Key_Escape, Qt::Key_Space }) {
            // The outer optional tells whether the prompt has answered, the inner one whether it
            // brought a form. A cancel must end as a filled outer around an empty inner.
            std::optional<std::optional<fiscal::ContingencyFormData>> answer;
            // The coroutine reaches its captures through the lambda object, so the lambda is kept
            // in a variable that outlives the task.
            auto asking = [&]() -> QCoro::Task<> {
                // Lives in the coroutine's frame, so it lasts until the prompt has answered.
                const QString sale = u"9"_s;
                answer = co_await prompt(sale);
            };
            auto task = asking();
            QTRY_VERIFY(openDialog() && !openDialog()->isLoading());
            QVERIFY(QTest::qWaitForWindowActive(openDialog()));
            // Space presses the button that has the focus, whereas Escape works from any field.
            if (key == Qt::Key_Space) // on "Facturar después"
                child<QWidget>(openDialog(), "laterButton")->setFocus();
            QTest::keyClick(openDialog()->focusWidget(), key);
            QTRY_VERIFY(answer.has_value());
            QVERIFY(!answer->has_value());
        }

        std::optional<std::optional<fiscal::ContingencyFormData>> answer;
        auto asking = [&]() -> QCoro::Task<> {
            const QString sale = u"9"_s;
            answer = co_await prompt(sale);
        };
        auto task = asking();
        QTRY_VERIFY(openDialog() && !openDialog()->isLoading());
        QVERIFY(QTest::qWaitForWindowActive(openDialog()));
        // Enter on the untouched proposal registers it, hence the 150 below.
        QTest::keyClick(openDialog()->focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(answer.has_value());
        QCOMPARE((*answer)->number, 150);
    }

    void fiscalDocumentsOfASale()
    {
        QVERIFY(isFiscalDocumentType(u"hka_fiscal"_s));
        QVERIFY(isFiscalDocumentType(u"factura_contingencia"_s));
        QVERIFY(!isFiscalDocumentType(u"nota_credito"_s));
        // The document of another type comes first, so the lookup has to choose by type and not by
        // position.
        const QJsonArray documents { QJsonObject { { u"documentType"_s, u"otro"_s }, { u"documentNumber"_s, u"1"_s } },
            QJsonObject {
                { u"documentType"_s, u"factura_contingencia"_s }, { u"documentNumber"_s, u"B-00000150"_s } } };
        QCOMPARE(fiscalDocumentNumber(documents), std::optional(u"B-00000150"_s));
        QVERIFY(!fiscalDocumentNumber(QJsonArray {}));
        fiscal::EmittedDocument printed;
        printed.documentType = u"hka_fiscal"_s;
        printed.documentNumber = u"00000077"_s;
        QCOMPARE(fiscalDocumentNumber(QList<fiscal::EmittedDocument> { printed }), std::optional(u"00000077"_s));
        // A fiscal document without a number yields no number, just like an empty list.
        printed.documentNumber.reset();
        QVERIFY(!fiscalDocumentNumber(QList<fiscal::EmittedDocument> { printed }));
    }

private:
    const ui::Theme m_theme = ui::createAppTheme(DisplaySettings {});
    ManualClock m_clock;
};

// Gate and the test class declare Q_OBJECT in a source file, so their meta-object code comes in
// through the .moc include below.
QTEST_MAIN(TestContingencyInvoiceDialog)
#include "test_contingency_invoice_dialog.moc"
