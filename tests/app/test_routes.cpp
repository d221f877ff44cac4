/*
 * Checks how an address and the sign-in state together decide the page to show, the address to
 * redirect to and whether to reload. resolveRoute is called as a plain function, with no window or
 * session behind it. The last test checks the helpers that carry the wanted address through the
 * sign-in page and back.
 */
#include "app/routes.h"

#include <QtTest>

using namespace talmir;

class TestRoutes : public QObject
{
    Q_OBJECT
private slots:
    void resolve_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("page");
        // Empty means that the address stays as it is.
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<bool>("reload");

        const int signIn = int(RoutePage::SignIn);
        const int dashboard = int(RoutePage::Dashboard);
        const int notFound = int(RoutePage::NotFound);
        // The root answers with the dashboard even for a guest. The session matters at the next
        // step: resolving "/dashboard" as a guest gives the sign-in redirect of the row below.
        QTest::newRow("root goes to the dashboard") << "/" << false << dashboard << "/dashboard" << false;
        QTest::newRow("dashboard without a session")
            << "/dashboard" << false << signIn << "/auth/jwt/sign-in?returnTo=%2Fdashboard" << false;
        QTest::newRow("dashboard signed in") << "/dashboard" << true << dashboard << "" << false;
        QTest::newRow("sign-in as a guest")
            << "/auth/jwt/sign-in?returnTo=%2Fdashboard" << false << signIn << "" << false;
        // A signed-in user has no business on the sign-in page, so the result is the returnTo
        // target, with the reload flag set as in no other kind of row here.
        QTest::newRow("signed in leaves the sign-in page by a reload")
            << "/auth/jwt/sign-in?returnTo=%2Fdashboard" << true << dashboard << "/dashboard" << true;
        // The decoded returnTo names another site, so it is dropped in favour of the dashboard.
        // Only the program's own paths may be followed after signing in.
        QTest::newRow("a full address is not a place to return to")
            << "/auth/jwt/sign-in?returnTo=https%3A%2F%2Fevil.example%2Fx" << true << dashboard << "/dashboard" << true;
        QTest::newRow("no returnTo") << "/auth/jwt/sign-in" << true << dashboard << "/dashboard" << true;
        // Unknown addresses give the not-found page without a redirect, signed in or not. A guest
        // is not sent to sign in for a page that does not exist.
        QTest::newRow("the auth root is unknown") << "/auth" << true << notFound << "" << false;
        QTest::newRow("anything else is unknown") << "/ventas" << false << notFound << "" << false;
    }

    void resolve()
    {
        QFETCH(QString, address);
        QFETCH(bool, signedIn);
        QFETCH(int, page);
        QFETCH(QString, redirect);
        QFETCH(bool, reload);
        const RouteDecision decision = resolveRoute(address, signedIn);
        QCOMPARE(int(decision.page), page);
        QCOMPARE(decision.redirect, redirect);
        QCOMPARE(decision.reload, reload);
    }

    void returnToRoundTrip()
    {
        // The path holds a question mark, an ampersand and a space. Unless they are encoded inside
        // returnTo, "&y=a b" would be read as a second parameter and the path would come back cut
        // short.
        const QString path = u"/dashboard?x=1&y=a b"_qs;
        QCOMPARE(guestTarget(signInPathFor(path)), path);
        // The query has to be stripped for the sign-in route to be recognised, whatever returnTo
        // holds.
        QCOMPARE(pathOf(signInPathFor(path)), paths::signIn);
    }
};

QTEST_GUILESS_MAIN(TestRoutes)
#include "test_routes.moc"
