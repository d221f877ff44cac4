#include "core/crash_point.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace talmir::core {

namespace {

const std::string& armedPoint()
{
    static const std::string armed = [] { return qgetenv("TALMIR_CRASH_AT").toStdString(); }();
    return armed;
}

} // namespace

void crashPoint(const char* name)
{
    const std::string& armed = armedPoint();
    if (armed.empty() || name == nullptr || armed != name)
        return;
    // One line on stderr so the test knows where the process stopped; stderr is unbuffered.
    std::fputs("crash point reached: ", stderr);
    std::fputs(name, stderr);
    std::fputs("\n", stderr);
    std::_Exit(kCrashPointExitCode);
}

} // namespace talmir::core
