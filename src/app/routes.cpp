/*
 * Decides which page an address leads to, using QUrl to take addresses apart. The sign-in address
 * carries the page to come back to in its "returnTo" value, which signInPathFor() writes and
 * guestTarget() reads. resolveRoute() answers one step at a time, so a redirect has to be resolved
 * again: signed out, "/" leads to "/dashboard" and that in turn to the sign-in page.
 */
#include "app/routes.h"

#include <QUrl>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

QUrl addressUrl(const QString& address)
{
    return QUrl(u"http://till"_s + (address.startsWith(u'/') ? address : u'/' + address));
}

} // namespace

QString signInPathFor(const QString& current)
{
    // A "?" or "&" inside the address is encoded too, so it stays part of this one value.
    return paths::signIn + u"?returnTo="_s + QString::fromLatin1(QUrl::toPercentEncoding(current));
}

QString guestTarget(const QString& signInAddress)
{
    const QUrlQuery query(addressUrl(signInAddress));
    const QString target = query.queryItemValue(u"returnTo"_s, QUrl::FullyDecoded);
    return target.startsWith(u'/') ? target : QString::fromLatin1(redirectPath);
}

QString pathOf(const QString& address)
{
    const QString path = addressUrl(address).path();
    return path.isEmpty() ? paths::root : path;
}

RouteDecision resolveRoute(const QString& address, bool signedIn)
{
    const QString path = pathOf(address);
    if (path == paths::root)
        return { RoutePage::Dashboard, paths::dashboard, false };
    if (path == paths::signIn) {
        if (signedIn)
            return { RoutePage::Dashboard, guestTarget(address), true };
        return { RoutePage::SignIn, {}, false };
    }
    if (path == paths::dashboard) {
        if (!signedIn)
            return { RoutePage::SignIn, signInPathFor(path), false };
        return { RoutePage::Dashboard, {}, false };
    }
    return { RoutePage::NotFound, {}, false };
}

} // namespace talmir
