#pragma once

#include "app/screen_failure.h"

#include <QApplication>

#include <exception>
#include <functional>

namespace talmir {

// Where a failure thrown while an event was being handled goes: the nearest zone around the object
// that was handling it; outside every zone, the fallback (the root's error page). True when someone
// took it.
bool routeFailure(QObject* receiver, const std::exception_ptr& error);

// The handler of failures outside every zone; empty: they are only logged.
void setFallbackFailureHandler(std::function<void(const ScreenFailure&)> handler);

// "SalesPage#salesPage < ZoneBoundary < MainFrame": the widgets an event went through, innermost first.
QString objectTrail(QObject* object);

// The application object of the till: a failure thrown by an event handler does not end the program;
// it goes to routeFailure().
class GuardedApplication : public QApplication
{
    Q_OBJECT

public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace talmir
