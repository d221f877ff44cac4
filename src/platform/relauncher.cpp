/*
 * Starts a second, detached copy of a program and then ends this one through m_quit.
 */
#include "platform/relauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace talmir {

// arguments() begins with the program name, which setProgram already supplies, so mid(1) drops it.
ProcessRelauncher::ProcessRelauncher()
    : ProcessRelauncher(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1),
        [](int code) { QCoreApplication::exit(code); })
{ }

ProcessRelauncher::ProcessRelauncher(QString program, QStringList arguments, std::function<void(int)> quit)
    : m_program(std::move(program))
    , m_arguments(std::move(arguments))
    , m_quit(std::move(quit))
{ }

void ProcessRelauncher::relaunch()
{
    QProcess process;
    process.setProgram(m_program);
    process.setArguments(m_arguments);
    process.setWorkingDirectory(QDir::currentPath());
    // Started before quitting: when the start fails, the throw skips m_quit.
    if (!process.startDetached())
        throw RelaunchError("No se pudo reiniciar el POS: " + process.errorString().toStdString());
    m_quit(0);
}

} // namespace talmir
