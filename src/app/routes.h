#pragma once

#include <QString>

namespace talmir {

// The till's addresses. There is no address bar: the root keeps the current path and moves between
// pages by these rules, so that a session that ends or a guard that sends someone on behaves the same
// way wherever it happens.
namespace paths {
inline const QString root = QStringLiteral("/");
inline const QString auth = QStringLiteral("/auth");
inline const QString signIn = QStringLiteral("/auth/jwt/sign-in");
inline const QString dashboard = QStringLiteral("/dashboard");
} // namespace paths

inline constexpr auto redirectPath = "/dashboard";

enum class RoutePage {
    SignIn,
    Dashboard,
    NotFound,
};

// Where an address leads: a page, or another address to go to instead (replacing this one).
struct RouteDecision
{
    RoutePage page = RoutePage::NotFound;
    QString redirect; // empty: show `page`
    // The guest guard sends a signed-in user on with a whole reload of the front end.
    bool reload = false;

    bool redirects() const { return !redirect.isEmpty(); }
    friend bool operator==(const RouteDecision&, const RouteDecision&) = default;
};

// "/auth/jwt/sign-in?returnTo=%2Fdashboard": the sign-in page that comes back to `current`.
QString signInPathFor(const QString& current);

// The address the sign-in page goes on to: its "returnTo" when that begins with "/", else "/dashboard".
QString guestTarget(const QString& signInAddress);

// The path part of an address ("/auth/jwt/sign-in?returnTo=..." gives "/auth/jwt/sign-in").
QString pathOf(const QString& address);

// The routes, tried in order: "/" goes to "/dashboard"; the sign-in page is for guests only; the
// dashboard for signed-in users only; anything else is not found.
RouteDecision resolveRoute(const QString& address, bool signedIn);

} // namespace talmir
