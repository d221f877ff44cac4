#pragma once

#include "platform/companion_runner.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// The five commands that run the companion fiscal program: `hka_run`, `hka_emit`, `hka_config`,
// `hka_close_z` and `hka_print_x`. Each builds the program's argument vector, hands the printer commands
// over in a private temporary file when there are any, and answers what the program printed, trimmed.
// The reply is never interpreted here. Blocking: the dispatcher runs them on its pool.
namespace talmir::native {

using talmir::CompanionRunner;

struct HkaRunTimings
{
    // The file commands wait this long for the first line, then end the child.
    std::chrono::milliseconds emitDeadline { 30000 };
    std::chrono::milliseconds configDeadline { 15000 };
    // The other commands wait for the program to end by itself; past this bound it is ended so that it
    // cannot hold up the fiscal queue for good. None: wait without limit.
    std::optional<std::chrono::milliseconds> plainBound { std::chrono::minutes(10) };
};

class HkaRuns
{
public:
    // `resourceFolder`: where the printer maker's library is looked for; none when it cannot be told.
    HkaRuns(const CompanionRunner& runner, std::optional<QString> resourceFolder, HkaRunTimings timings = {});

    // The folder of the running program, where the maker's library would be installed.
    static std::optional<QString> programResourceFolder();

    // Each answers the companion's reply, or throws HkaError with the command's Spanish text.
    QString hkaRun(const QString& port, const std::optional<QString>& cmd) const;
    QString hkaEmit(const QString& port, const QStringList& commands) const;
    QString hkaConfig(const QString& port, const QStringList& commands) const;
    QString hkaCloseZ(const QString& port) const;
    QString hkaPrintX(const QString& port) const;

    // The argument after "--dll".
    QString libraryPath() const;

private:
    struct FileCommand;
    QString runPlain(const QStringList& arguments) const;
    QString runWithFile(const FileCommand& kind, const QString& port, const QStringList& commands) const;

    const CompanionRunner& m_runner;
    std::optional<QString> m_resourceFolder;
    HkaRunTimings m_timings;
};

// The commands file's text: {"commands":[...]} in compact JSON, UTF-8, no final line end.
QByteArray commandsFileContent(const QStringList& commands);

} // namespace talmir::native
