#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace talmir {

class RelaunchError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Starts the program again and ends this process (after an update).
class Relauncher
{
public:
    virtual ~Relauncher() = default;
    // Throws RelaunchError when the new process cannot start; this one then goes on.
    virtual void relaunch() = 0;
};

// The same executable with the same arguments, started detached; then `quit(0)` (QCoreApplication::exit
// by default) lets the event loop end this process normally.
class ProcessRelauncher final : public Relauncher
{
public:
    ProcessRelauncher();
    ProcessRelauncher(QString program, QStringList arguments, std::function<void(int)> quit);

    void relaunch() override;

private:
    QString m_program;
    QStringList m_arguments;
    std::function<void(int)> m_quit;
};

} // namespace talmir
