/*
 * Catches what an event handler throws and finds someone to show it. Qt delivers events through
 * notify(), which passes an exception to routeFailure(); that describes it, adds the trail of
 * parents and tries the zone around the receiver, then the fallback handler, then the log. The
 * process holds one fallback, empty until it is set, and setting another replaces it.
 */
#include "app/gui/guarded_application.h"

#include "app/gui/zone_boundary.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir {

Q_LOGGING_CATEGORY(lcFailures, "talmir.failures")

namespace {

std::function<void(const ScreenFailure&)>& fallback()
{
    static std::function<void(const ScreenFailure&)> handler;
    return handler;
}

} // namespace

void setFallbackFailureHandler(std::function<void(const ScreenFailure&)> handler)
{
    fallback() = std::move(handler);
}

QString objectTrail(QObject* object)
{
    QStringList trail;
    for (QObject* o = object; o; o = o->parent()) {
        QString entry = QString::fromLatin1(o->metaObject()->className());
        if (!o->objectName().isEmpty())
            entry += u'#' + o->objectName();
        trail << entry;
    }
    return trail.join(u" < "_s);
}

bool routeFailure(QObject* receiver, const std::exception_ptr& error)
{
    ScreenFailure failure = describeFailure(error);
    // Set before the choice of taker, so that the zone, the fallback and the log all get the
    // trail.
    failure.stack = objectTrail(receiver);
    if (auto* zone = ZoneBoundary::around(receiver)) {
        zone->fail(failure);
        return true;
    }
    if (fallback()) {
        fallback()(failure);
        return true;
    }
    qCCritical(lcFailures).noquote() << "failure outside every zone:" << failure.name << failure.message
                                     << failure.stack;
    return false;
}

GuardedApplication::GuardedApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{ }

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        routeFailure(receiver, std::current_exception());
        // The event counts as handled even when routeFailure() found no taker and only logged the
        // failure.
        return true;
    }
}

} // namespace talmir
