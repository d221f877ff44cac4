/*
 * Exercises the supervisor PIN dialog from the keyboard, against a temporary database of cached
 * supervisors and a simulated server. A PIN may match a cached supervisor or need the server, and
 * DialogFixture decides which by how many supervisors it caches. The tests call ask(), type
 * through Parts, and then check the signals, the dialog's result and the number of journalled
 * approvals. services() hands out a callback that captures the fixture, so the fixture must be
 * created before the dialog and outlive it. The last test goes through the application's prompt
 * instead, which creates a dialog for each request and answers when it closes.
 */
#include "backend_fixture.h"
#include "screenshots.h"
#include "temp_database.h"

#include "core/notices.h"
#include "data/users_repository.h"
#include "payments/gui/supervisor_pin_dialog.h"
#include "payments/gui/supervisor_pin_prompt.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace talmir;
using namespace talmir::payments;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::await;

namespace {

// The first text completes the sentence on screen, "Ingrese el PIN de supervisor para …", so it
// starts with a verb and has no full stop. The second is the permission being asked for.
const PinRequest kXReport { u"ver el Reporte X (corte parcial)"_s, u"cash.adjust"_s };
// Faults are injected on this path, so it must be the one the client posts PINs to, or the delay
// and the 503 would not take effect.
const QString kVerifyPin = u"/api/v1/auth/verify-pin"_s;

// The dialog's world: pos.db with the server's supervisors cached (all, or only Carlos), the simulator
// with a cashier signed in, the notices and the theme.
struct DialogFixture
{
    // With onlyCarlos the other supervisors are known to the server alone, so a PIN such as 5678
    // cannot be settled from the local cache.
    explicit DialogFixture(bool onlyCarlos = false)
        : notices(clock)
        , theme(ui::createAppTheme(DisplaySettings {}))
    {
        test::loadTillFonts();
        ui::applyTheme(*qApp, theme);
        backend.pair();
        // The cashier's id is taken from the sign-in reply, which needs the till to be paired
        // first.
        cashier
            = backend.signIn(u"maria.gonzalez"_s, u"caja1234"_s).value(u"user"_s).toObject().value(u"id"_s).toString();
        QList<data::LocalSupervisor> supervisors;
        for (const auto& user : backend.server.tenant().data.users) {
            // Users without a PIN hash are left out, as there would be nothing to compare a typed
            // PIN with.
            if (!user.pinHash.isEmpty() && (!onlyCarlos || user.username == u"carlos.rodriguez"_s))
                supervisors.append({ user.id, user.fullName, user.pinHash, user.permissions });
        }
        data::upsertLocalSupervisors(temp.db(), clock, supervisors);
    }

    SupervisorPinServices services()
    {
        // The cashier is passed as a callback, so it is read when needed rather than copied here.
        // The callback holds this fixture's address.
        return { temp.db(), backend.client, clock, notices, [this] { return cashier; }, {} };
    }

    // The tests read this as the number of approvals recorded: one after a PIN is accepted, none
    // after a cancel.
    qsizetype journalled() { return data::autorizacionesPorSubir(temp.db(), clock, 200, false).size(); }

    test::TempDatabase temp;
    test::BackendFixture backend;
    // Members are initialised in the order declared, so the clock has to stay above the notices,
    // whose constructor takes it.
    ManualClock clock;
    Notices notices;
    ui::Theme theme;
    QString cashier;
};

// Finds the dialog's widgets by object name. The pointers are not owned and are good only while
// the dialog lives; they stay valid when the same dialog is asked again.
struct Parts
{
    explicit Parts(QDialog* dialog)
        : prompt(dialog->findChild<QLabel*>(u"pinPrompt"_s))
        , pin(dialog->findChild<QLineEdit*>(u"pinField"_s))
        , error(dialog->findChild<QLabel*>(u"pinError"_s))
        , cancel(dialog->findChild<QPushButton*>(u"cancelButton"_s))
        , authorize(dialog->findChild<QPushButton*>(u"authorizeButton"_s))
        , footer(dialog->findChild<QLabel*>(u"pinFooter"_s))
    { }

    QLabel* prompt;
    QLineEdit* pin;
    QLabel* error;
    QPushButton* cancel;
    QPushButton* authorize;
    QLabel* footer;
};

} // namespace

class TestSupervisorPinDialog : public QObject
{
    Q_OBJECT

private slots:
    void opensAskingWhoForWhat()
    {
        DialogFixture f;
        SupervisorPinDialog dialog(f.services(), f.theme);
        dialog.ask(kXReport);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Parts parts(&dialog);
        QCOMPARE(dialog.windowTitle(), u"Autorización requerida"_s);
        QCOMPARE(parts.prompt->text(), u"Ingrese el PIN de supervisor para ver el Reporte X (corte parcial)."_s);
        QCOMPARE(parts.pin->placeholderText(), u"****"_s);
        QCOMPARE(parts.pin->echoMode(), QLineEdit::Password);
        QCOMPARE(parts.footer->text(), SupervisorPinDialog::footer);
        QTRY_COMPARE(QApplication::focusWidget(), parts.pin);

        // Digits only, six at most.
        QTest::keyClicks(parts.pin, u"12a3456789"_s);
        // The letter is dropped, and 7, 8 and 9 fall beyond the sixth digit.
        QCOMPARE(parts.pin->text(), u"123456"_s);

        // Asked again, it starts clean.
        dialog.reject();
        // The same dialog object is reused, so a PIN or an error left from the last request would
        // show up here.
        dialog.ask(kXReport);
        QVERIFY(parts.pin->text().isEmpty());
        QVERIFY(!parts.error->isVisible());
    }

    void enterAuthorisesOnceAndJournalsOnce()
    {
        DialogFixture f;
        SupervisorPinDialog dialog(f.services(), f.theme);
        QSignalSpy authorized(&dialog, &SupervisorPinDialog::authorized);
        dialog.ask(kXReport);
        Parts parts(&dialog);
        QTest::keyClicks(parts.pin, u"1234"_s);
        QTest::keyClick(parts.pin, Qt::Key_Return);
        // The answer comes through the event loop, so the signal is polled for. It carries the
        // supervisor's id first and the PIN second.
        QTRY_COMPARE(authorized.size(), 1);
        QCOMPARE(authorized.first().at(1).toString(), u"1234"_s);
        QCOMPARE(authorized.first().at(0).toString(), f.backend.server.tenant().userByName(u"carlos.rodriguez"_s)->id);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(f.journalled(), 1);

        // Enter again on the closed dialog does nothing more.
        QTest::keyClick(parts.pin, Qt::Key_Return);
        // A second signal or journal entry here would mean that one approval had been counted
        // twice.
        QCOMPARE(authorized.size(), 1);
        QCOMPARE(f.journalled(), 1);
    }

    void refusalStaysOpenWithTheErrorAndAFreshField()
    {
        // Only Carlos is cached, so the PIN 5678 further down has to be approved by the server.
        DialogFixture f(true);
        SupervisorPinDialog dialog(f.services(), f.theme);
        dialog.ask(kXReport);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Parts parts(&dialog);

        // Three digits are refused for their form, with a different message from a well-formed PIN
        // that matches nobody.
        QTest::keyClicks(parts.pin, u"123"_s);
        QTest::keyClick(parts.pin, Qt::Key_Return);
        QTRY_COMPARE(parts.error->text(), PIN_FORMA_INVALIDA);

        // The short PIN is removed first, so that the zeros are not added to 123.
        parts.pin->clear();
        QTest::keyClicks(parts.pin, u"0000"_s);
        QTest::mouseClick(parts.authorize, Qt::LeftButton);
        QTRY_COMPARE(parts.error->text(), PIN_INCORRECTO_O_NO_CONFIGURADO);
        QVERIFY(parts.error->isVisible());
        // A refused PIN is wiped and the focus returns to the field, which is why 5678 can be
        // typed below without clearing or clicking.
        QVERIFY(parts.pin->text().isEmpty());
        QCOMPARE(QApplication::focusWidget(), parts.pin);
        QVERIFY(dialog.isVisible());

        for (const auto& shotWidth : { 1280, 1440 }) {
            const QImage shot(test::shootDialog(
                &dialog, f.theme, u"supervisor-pin-dialog"_s, shotWidth, 800, test::DialogBackdrop::inkDimmed()));
            QCOMPARE(shot.width(), shotWidth);
        }

        // The server's own PIN, not cached here, authorises next.
        QTest::keyClicks(parts.pin, u"5678"_s);
        // Key_Enter is the numeric keypad's key and the other tests send Key_Return, so both are
        // covered.
        QTest::keyClick(parts.pin, Qt::Key_Enter);
        QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
        // One entry in total: neither of the two refusals was journalled.
        QCOMPARE(f.journalled(), 1);
    }

    void checkInProgressCannotBeCancelled()
    {
        DialogFixture f(true);
        // Holds back the server's answer long enough to examine the dialog in mid-check. It must
        // be set before the PIN is sent, and 0000 matches no cached supervisor, so the server is
        // asked.
        f.backend.server.http().injectFault("POST", kVerifyPin, sim::Fault::delayed(700ms));
        SupervisorPinDialog dialog(f.services(), f.theme);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.ask(kXReport);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Parts parts(&dialog);
        QTest::keyClicks(parts.pin, u"0000"_s);
        QTest::keyClick(parts.pin, Qt::Key_Return);

        QVERIFY(dialog.isChecking());
        QCOMPARE(parts.authorize->text(), SupervisorPinDialog::checkingText);
        QVERIFY(!parts.authorize->isEnabled());
        QVERIFY(!parts.cancel->isEnabled());
        QCOMPARE(QApplication::focusWidget(), parts.pin);
        // Both ways out are tried, the key and the window's close, and neither may end the dialog
        // while an answer is pending.
        QTest::keyClick(parts.pin, Qt::Key_Escape);
        dialog.close();
        QVERIFY(dialog.isVisible());
        QCOMPARE(finished.size(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isChecking(), 10'000);
        QCOMPARE(parts.error->text(), PIN_INCORRECTO_O_NO_CONFIGURADO);
        QVERIFY(parts.cancel->isEnabled());
        QCOMPARE(parts.authorize->text(), u"Autorizar"_s);

        // Now Escape cancels, and nothing is journalled.
        QTest::keyClick(parts.pin, Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(f.journalled(), 0);
    }

    void serverFailureIsANoticeAndThePinStays()
    {
        DialogFixture f(true);
        // A failing server says nothing about the PIN, so this must not look like a refusal: the
        // error goes to the notices, and the PIN stays in the field for another try.
        f.backend.server.http().injectFault(
            "POST", kVerifyPin, sim::Fault::withStatus(503, QJsonObject { { u"message"_s, u"En mantenimiento"_s } }));
        SupervisorPinDialog dialog(f.services(), f.theme);
        dialog.ask(kXReport);
        Parts parts(&dialog);
        QTest::keyClicks(parts.pin, u"5678"_s);
        QTest::keyClick(parts.pin, Qt::Key_Return);
        QTRY_COMPARE(f.notices.visible().size(), 1);
        QCOMPARE(f.notices.visible().first().kind, NoticeKind::Error);
        QCOMPARE(parts.pin->text(), u"5678"_s);
        QVERIFY(!parts.error->isVisible());
        QVERIFY(dialog.isVisible());
    }

    void applicationPromptAnswersWhenTheDialogCloses()
    {
        DialogFixture f;
        QWidget window;
        window.resize(1280, 800);
        window.show();
        // The prompt can be called repeatedly; each call opens its own dialog under the window,
        // where findChild() picks it up.
        const SupervisorPinPrompt prompt = supervisorPinDialogPrompt(f.services(), f.theme, &window);

        // Authorised with the keyboard.
        const PinRequest request = kXReport;
        auto asking = prompt(request);
        SupervisorPinDialog* dialog = nullptr;
        // The dialog appears once the event loop runs. The pointer is assigned inside the polled
        // condition, so it is set when the loop ends.
        QTRY_VERIFY((dialog = window.findChild<SupervisorPinDialog*>()) && dialog->isVisible());
        auto* field = dialog->findChild<QLineEdit*>(u"pinField"_s);
        QTest::keyClicks(field, u"1234"_s);
        QTest::keyClick(field, Qt::Key_Return);
        const auto answer = await(std::move(asking));
        QVERIFY(answer && answer->valid);
        QCOMPARE(answer->userId, f.backend.server.tenant().userByName(u"carlos.rodriguez"_s)->id);
        QCOMPARE(f.journalled(), 1);
        // The old dialog must be gone before the next request, or findChild() could return it in
        // place of the new one.
        QTRY_VERIFY(!window.findChild<SupervisorPinDialog*>());

        // Cancelled with Escape.
        auto cancelling = prompt(request);
        QTRY_VERIFY((dialog = window.findChild<SupervisorPinDialog*>()) && dialog->isVisible());
        QTest::keyClick(dialog->findChild<QLineEdit*>(u"pinField"_s), Qt::Key_Escape);
        QVERIFY(!await(std::move(cancelling)));

        // The window going away answers none as well.
        auto orphaned = prompt(request);
        QTRY_VERIFY((dialog = window.findChild<SupervisorPinDialog*>()) && dialog->isVisible());
        // Deletes the dialog directly, as a closing window would do to its child. The request must
        // still end with an empty answer, or its caller would wait for ever.
        delete dialog;
        QVERIFY(!await(std::move(orphaned)));
        // Still the single entry from the first request; the cancelled and the orphaned one added
        // nothing.
        QCOMPARE(f.journalled(), 1);
    }
};

QTEST_MAIN(TestSupervisorPinDialog)
#include "test_supervisor_pin_dialog.moc"
