/*
 * Covers the sign-in form from field checks to a finished login, plus the translation of raw error
 * text into what the cashier reads. Submitting checks the fields first, and only then is a login
 * sent through the session. A reason left in storage by an earlier session shows as a notice until
 * an error replaces it, and a successful login removes it.
 */
#include "station_fixture.h"

#include "station/auth_sign_in.h"

#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

const auto loginPath = u"/api/v1/auth/email/login"_s;

} // namespace

class TestSignInForm : public QObject
{
    Q_OBJECT

private slots:
    void errorText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        const auto connect = u"No se pudo conectar con el servidor. Verifique su conexión."_s;
        const auto sync = u"No se pudo sincronizar con el servidor. Verifique su conexión."_s;
        QTest::newRow("nothing") << QString() << u"Ocurrió un error inesperado. Intente nuevamente."_s;
        QTest::newRow("network error") << u"Network Error"_s << connect;
        QTest::newRow("connection refused code") << u"net::ERR_CONNECTION_REFUSED"_s << connect;
        QTest::newRow("fetch failed") << u"TypeError: Fetch failed"_s << connect;
        // The sync prefix selects the synchronization wording. Letter case, the extra space and
        // the text after "network error" make no difference.
        QTest::newRow("prefixed network error") << u"Sync_Error:  network error at pull"_s << sync;
        // The same words in the middle of a sentence are not taken for a connection failure, so
        // the text passes through unchanged.
        QTest::newRow("network error inside a sentence") << u"hubo un network error"_s << u"hubo un network error"_s;
        QTest::newRow("server text") << u"Credenciales inválidas"_s << u"Credenciales inválidas"_s;
    }

    void errorText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(signInErrorMessage(message), shown);
        // The overload for exceptions must agree with the one for plain text, so each row is run
        // through both.
        QCOMPARE(signInErrorMessage(std::make_exception_ptr(ChainedError(message))), shown);
    }

    void fieldChecksSendNothing_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("userError");
        QTest::addColumn<QString>("passwordError");
        QTest::newRow("empty user") << QString() << u"caja1234"_s << SignInForm::userRequiredMessage << QString();
        // "caja1" has five characters and is reported as too short, while an empty password gets
        // the required message instead.
        QTest::newRow("five characters") << u"maria.gonzalez"_s << u"caja1"_s << QString()
                                         << SignInForm::passwordTooShortMessage;
        QTest::newRow("both empty") << QString() << QString() << SignInForm::userRequiredMessage
                                    << SignInForm::passwordRequiredMessage;
    }

    void fieldChecksSendNothing()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, userError);
        QFETCH(QString, passwordError);
        StationFixture station;
        SignInForm form(station.session, station.storage);
        form.setEmail(user);
        form.setPassword(password);
        QVERIFY(!form.emailError() && !form.passwordError()); // nothing shown before a submit
        await(form.submit());
        // No message and an empty one compare alike here, which is why the rows use an empty
        // string for a field without an error.
        QCOMPARE(form.emailError().value_or(QString()), userError);
        QCOMPARE(form.passwordError().value_or(QString()), passwordError);
        QCOMPARE(station.server.http().count("POST", loginPath), 0);

        // Fixing the field clears its message.
        form.setEmail(u"maria.gonzalez"_s);
        form.setPassword(u"caja1234"_s);
        QVERIFY(!form.emailError() && !form.passwordError());
    }

    void revocationNoticeAndSuccess()
    {
        StationFixture station;
        station.pair();
        // The reason must be in storage before the form is built, since the form shows the notice
        // without further calls.
        station.storage.setItem(QLatin1String(Session::expiredReasonKey), u"revocado"_s);
        SignInForm form(station.session, station.storage);
        QCOMPARE(form.revocationNotice(), REVOKED_USER_MESSAGE);

        form.setEmail(u"maria.gonzalez"_s);
        form.setPassword(u"equivocada"_s);
        await(form.submit());
        QCOMPARE(form.error(), u"Credenciales inválidas"_s);
        QVERIFY(!form.revocationNotice());
        QVERIFY(!form.busy());
        QCOMPARE(form.email(), u"maria.gonzalez"_s); // the fields keep their values

        QSignalSpy signedIn(&form, &SignInForm::signedIn);
        // Once replaced by an error, the warning stays away while the next attempt runs.
        bool warningDuringAttempt = false;
        // The flag stays true once set, so a notice that shows up briefly during the attempt is
        // caught even if it is gone when submit() ends.
        connect(&form, &SignInForm::changed, &form,
            [&] { warningDuringAttempt = warningDuringAttempt || form.revocationNotice().has_value(); });
        // Only the password is set again, because the user name was kept after the failed attempt.
        form.setPassword(u"caja1234"_s);
        await(form.submit());
        QVERIFY(!warningDuringAttempt);
        QVERIFY(!form.revocationNotice());
        QVERIFY(!form.error());
        QCOMPARE(signedIn.count(), 1);
        QVERIFY(station.session.authenticated());
        QVERIFY(!station.storage.getItem(QLatin1String(Session::expiredReasonKey)));
        // A second form on the same storage proves that the notice is gone for good, not just
        // hidden in the first one.
        SignInForm reopened(station.session, station.storage);
        QVERIFY(!reopened.revocationNotice());
    }
};

QTEST_GUILESS_MAIN(TestSignInForm)
#include "test_sign_in_form.moc"
