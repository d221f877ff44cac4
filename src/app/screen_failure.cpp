/*
 * Turns a caught exception into a type name and message, and those into the error page's texts or
 * a log entry. describeFailure() rethrows the pointer to see what it holds; a thrown value not
 * derived from std::exception is marked unknown, which makes failureHeading() and failureLine()
 * give no details, while the log entry still names the type.
 */
#include "app/screen_failure.h"

#include <QJsonObject>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

QString typeName(const std::type_info& type)
{
    // The demangler allocates with malloc, so free() releases the result; when it fails, the raw
    // name is used.
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
}

} // namespace

ScreenFailure describeFailure(const std::exception_ptr& error)
{
    ScreenFailure failure;
    try {
        if (error)
            std::rethrow_exception(error);
        failure.name = u"Error"_s;
        failure.unknown = true;
    } catch (const std::exception& e) {
        failure.name = typeName(typeid(e));
        failure.message = QString::fromUtf8(e.what());
    } catch (...) {
        // Works just inside a handler: after "throw 42" the name is "int" and the message stays
        // empty.
        const std::type_info* type = abi::__cxa_current_exception_type();
        failure.name = type ? typeName(*type) : u"Error"_s;
        failure.unknown = true;
    }
    return failure;
}

QString failureHeading(const ScreenFailure& failure)
{
    return failure.unknown ? UNKNOWN_FAILURE_TITLE : APP_FAILED_TITLE;
}

QString failureLine(const ScreenFailure& failure)
{
    if (failure.unknown)
        return {};
    return failure.name + u": "_s + failure.message;
}

sync::ErrorLogEntry screenFailureEntry(const QString& zone, const ScreenFailure& failure, const QString& terminalId)
{
    sync::ErrorLogEntry entry;
    entry.source = u"frontend"_s;
    entry.level = u"fatal"_s;
    entry.message = u"La pantalla se cayó ("_s + zone + u"): "_s + failure.name + u": "_s + failure.message;
    entry.context
        = QJsonObject { { u"zona"_s, zone }, { u"componentStack"_s, failure.stack.left(kComponentStackLimit) } };
    entry.terminalId = terminalId;
    return entry;
}

} // namespace talmir
