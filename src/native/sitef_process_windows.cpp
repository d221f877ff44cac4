#include "native/sitef_process.h"

#ifdef Q_OS_WIN

#include <QDir>
#include <QProcess>

#include <qt_windows.h>

#include <string>

namespace talmir::native {

namespace {

using namespace std::chrono_literals;

// PowerShell takes a few seconds to start on a slow till; a lookup that takes longer is given up.
constexpr auto kToolTimeout = 20s;

// Runs a tool without a console window and waits for it, within the time limit. Returns its standard
// output, or none when it could not start or did not end in time (it is then killed).
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(int(std::chrono::milliseconds(kToolTimeout).count())))
        return std::nullopt;
    if (!process.waitForFinished(int(std::chrono::milliseconds(kToolTimeout).count()))) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

class WindowsSitefProcessControl final : public SitefProcessControl
{
public:
    std::optional<QString> runningAgentPath() override
    {
        const auto output = runTool(QStringLiteral("powershell"),
            { QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                QStringLiteral("(Get-Process e-sitef -ErrorAction SilentlyContinue | Select-Object -First 1).Path") });
        if (!output)
            return std::nullopt;
        const QString path = QString::fromUtf8(*output).trimmed();
        if (path.isEmpty())
            return std::nullopt;
        return path;
    }

    void stopAgents() override
    {
        runTool(
            QStringLiteral("taskkill"), { QStringLiteral("/IM"), QStringLiteral("e-sitef.exe"), QStringLiteral("/F") });
    }

    std::optional<QString> startAgent(const QString& executable, const QString& folder) override
    {
        const QString nativeExecutable = QDir::toNativeSeparators(executable);
        const QString nativeFolder = QDir::toNativeSeparators(folder);
        // The program is named by lpApplicationName; the command line only repeats it, quoted, as argv[0].
        std::wstring commandLine = L"\"" + nativeExecutable.toStdWString() + L"\"";
        const std::wstring application = nativeExecutable.toStdWString();
        const std::wstring directory = nativeFolder.toStdWString();
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info {};
        if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, directory.c_str(), &startup, &info))
            return qt_error_string(int(::GetLastError()));
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        return std::nullopt;
    }
};

} // namespace

std::unique_ptr<SitefProcessControl> systemSitefProcessControl()
{
    return std::make_unique<WindowsSitefProcessControl>();
}

} // namespace talmir::native

#endif
