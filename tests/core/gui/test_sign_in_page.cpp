/*
 * Works the sign-in page from the keyboard and reads what a cashier would see: the field checks,
 * the server's refusals, the warnings, the eye and the installation hint. PageFixture pairs the
 * station and open() builds a page on its session, storage and notices, so a test can prepare the
 * storage before the page exists and count requests at the simulated server afterwards. shownText
 * gives an empty string for a hidden label, so one comparison covers both the text and whether it
 * can be seen.
 */
#include "station_fixture.h"

#include "core/gui/caps_lock.h"
#include "core/gui/sign_in_page.h"
#include "ui/theme.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const auto loginPath = u"/api/v1/auth/email/login"_s;

// A system that cannot tell (the till then reads the typed letters), or one that says on or off.
class FixedCapsLock : public CapsLockProbe
{
public:
    // Empty at first, which stands for a system that cannot tell.
    std::optional<bool> state;
    std::optional<bool> capsLockOn() const override { return state; }
};

struct PageFixture : StationFixture
{
    PageFixture()
        : theme(ui::createAppTheme(DisplaySettings {}))
    {
        pair();
    }

    // The page is made on request, not in the constructor, so a test can first write what the page
    // reads when it opens. The caller owns it and declares it after the fixture, so it goes first.
    std::unique_ptr<SignInPage> open()
    {
        auto page = std::make_unique<SignInPage>(session, storage, notices, theme, capsLock);
        page->resize(900, 700);
        page->show();
        return page;
    }

    ui::Theme theme;
    // The fixture and the page share one probe, so a state set by the test reaches a page that is
    // already open.
    std::shared_ptr<FixedCapsLock> capsLock = std::make_shared<FixedCapsLock>();
};

// Also finds the eye's QAction, since it looks for any QObject with that name and type.
template <typename T> T* child(QWidget& parent, const QString& name)
{
    auto* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

// Visibility is asked relative to the page, so it tells whether the page hides the label, whatever
// the state of the window.
QString shownText(QWidget& page, const QString& name)
{
    auto* label = child<QLabel>(page, name);
    return label->isVisibleTo(&page) ? label->text() : QString();
}

} // namespace

class TestSignInPage : public QObject
{
    Q_OBJECT

private slots:
    void signsInWithTheKeyboard()
    {
        PageFixture station;
        auto page = station.open();
        QSignalSpy signedIn(page.get(), &SignInPage::signedIn);
        auto* user = child<QLineEdit>(*page, u"emailField"_s);
        auto* password = child<QLineEdit>(*page, u"passwordField"_s);
        auto* button = child<QPushButton>(*page, u"submitButton"_s);

        // Enter with empty fields: each field's first failing check, and nothing is sent.
        QTest::keyClick(user, Qt::Key_Return);
        QCOMPARE(shownText(*page, u"emailHelp"_s), u"Ingrese su usuario"_s);
        QCOMPARE(shownText(*page, u"passwordHelp"_s), u"La contraseña es obligatoria"_s);
        QTest::keyClicks(user, u"maria.gonzalez"_s);
        // Typing clears the message at once, without another submit.
        QCOMPARE(shownText(*page, u"emailHelp"_s), QString());
        // Five characters, one short of the minimum. The "9" added further down makes "caja19",
        // which is long enough to be sent and is still the wrong password.
        QTest::keyClicks(password, u"caja1"_s);
        QTest::keyClick(password, Qt::Key_Enter);
        QCOMPARE(shownText(*page, u"passwordHelp"_s), u"La contraseña debe tener al menos 6 caracteres"_s);
        QCOMPARE(station.server.http().count("POST", loginPath), 0);

        // A wrong password stays on the page with the server's text; the fields keep their values.
        QTest::keyClicks(password, u"9"_s);
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_COMPARE(shownText(*page, u"errorBox"_s), u"Credenciales inválidas"_s);
        QCOMPARE(user->text(), u"maria.gonzalez"_s);
        QCOMPARE(button->text(), u"Ingresar"_s);

        // The right one, slowly: the button says so while it runs.
        station.server.http().injectFault("POST", loginPath, sim::Fault::delayed(300ms), 1);
        password->clear();
        QTest::keyClicks(password, u"caja1234"_s);
        QTest::keyClick(password, Qt::Key_Return);
        // Read without waiting, so the button must already have changed when the key press
        // returns.
        QCOMPARE(button->text(), u"Verificando…"_s);
        QVERIFY(!button->isEnabled());
        QTRY_COMPARE(signedIn.count(), 1);
        QVERIFY(station.session.authenticated());
        QCOMPARE(station.session.user()->username(), u"maria.gonzalez"_s);
        // The error of the earlier refusal must not outlive the success.
        QCOMPARE(shownText(*page, u"errorBox"_s), QString());
    }

    void revocationWarningGivesWayToTheError()
    {
        PageFixture station;
        // Written before the page opens, so the warning is there from the start.
        station.storage.setItem(QLatin1String(Session::expiredReasonKey), u"revocado"_s);
        auto page = station.open();
        QCOMPARE(shownText(*page, u"revocationBox"_s), REVOKED_USER_MESSAGE);

        // An unknown user gets the same text as a wrong password.
        QTest::keyClicks(child<QLineEdit>(*page, u"emailField"_s), u"nadie"_s);
        auto* password = child<QLineEdit>(*page, u"passwordField"_s);
        QTest::keyClicks(password, u"secreto1"_s);
        QTest::keyClick(password, Qt::Key_Return);
        QTRY_COMPARE(shownText(*page, u"errorBox"_s), u"Credenciales inválidas"_s);
        // The two boxes are not shown together; the newer message replaces the warning.
        QCOMPARE(shownText(*page, u"revocationBox"_s), QString());
    }

    void capsLockWarning()
    {
        PageFixture station;
        auto page = station.open();
        auto* password = child<QLineEdit>(*page, u"passwordField"_s);

        // The system cannot tell: a capital typed without Shift says caps lock is on.
        QTest::keyClicks(password, u"c"_s);
        QVERIFY(!page->capsLockWarningShown());
        QTest::keyClicks(password, u"A"_s);
        QVERIFY(page->capsLockWarningShown());
        QCOMPARE(shownText(*page, u"passwordHelp"_s), u"Bloq Mayús está activado."_s);
        // The same label also carries the field's errors, so its tone is what marks this text as a
        // warning.
        QCOMPARE(child<QLabel>(*page, u"passwordHelp"_s)->property("tone").toString(), u"warning"_s);

        // The system's answer wins over the letters.
        station.capsLock->state = false;
        // By the letter alone this would be caps lock again, but the probe now says off.
        QTest::keyClicks(password, u"B"_s);
        QVERIFY(!page->capsLockWarningShown());
    }

    void eyeShowsThePassword()
    {
        PageFixture station;
        auto page = station.open();
        auto* password = child<QLineEdit>(*page, u"passwordField"_s);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // Triggered twice, to show that the second time hides the password again.
        child<QAction>(*page, u"togglePassword"_s)->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        child<QAction>(*page, u"togglePassword"_s)->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
    }

    void installHint()
    {
        PageFixture station;
        auto page = station.open();
        auto* user = child<QLineEdit>(*page, u"emailField"_s);
        QTest::keyClick(user, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(user, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        const auto notices = station.notices.visible();
        // Two presses, one without Shift and one with it, must leave a single notice and not a
        // pile.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().id, u"aviso-instalacion"_s);
        QCOMPARE(notices.first().text, SignInPage::installHintText);
        QCOMPARE(notices.first().kind, NoticeKind::Info);
        QCOMPARE(notices.first().duration, std::optional(8000ms));
        QCOMPARE(user->text(), QString()); // taken from the page

        // Only while the page is shown.
        page->hide();
        // The earlier notice is cleared first, so a count of 0 means that the hidden page added
        // none.
        station.notices.dismissAll();
        QTest::keyClick(user, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(station.notices.visible().size(), 0);
    }
};

QTEST_MAIN(TestSignInPage)
#include "test_sign_in_page.moc"
