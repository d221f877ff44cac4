#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

// What the companion runs need to start the companion fiscal program and follow it.
namespace talmir::native {

class CompanionLaunchError : public std::runtime_error
{
public:
    enum class Kind {
        Locate, // the program's own folder is unknown
        Launch, // the companion is missing or did not start
    };
    CompanionLaunchError(Kind kind, const QString& detail)
        : std::runtime_error(detail.toStdString())
        , m_kind(kind)
        , m_detail(detail)
    { }
    Kind kind() const { return m_kind; }
    const QString& detail() const { return m_detail; }

private:
    Kind m_kind;
    QString m_detail;
};

// One started companion. Blocking; used from the thread that started it.
class CompanionProcess
{
public:
    enum class Stop { LineFeed, Ended, Deadline };

    virtual ~CompanionProcess() = default;
    // Waits for a line feed anywhere in the output so far, the end of the child, or the deadline.
    virtual Stop waitForFirstLine(std::chrono::milliseconds deadline) = 0;
    // Waits for the end of the child; false when the deadline (if any) passed first.
    virtual bool waitForEnd(std::optional<std::chrono::milliseconds> deadline) = 0;
    // Ends the child at once; a child that already ended is not an error.
    virtual void kill() = 0;
    // What arrived so far on standard output and standard error, decoded as UTF-8.
    virtual QString output() const = 0;
    virtual QString errorOutput() const = 0;
};

class CompanionLauncher
{
public:
    virtual ~CompanionLauncher() = default;
    // Starts "hka-sidecar" with these arguments, as a vector (no shell). Throws CompanionLaunchError.
    virtual std::unique_ptr<CompanionProcess> start(const QStringList& arguments) const = 0;
};

// The companion "hka-sidecar" in the program's own folder (or in the folder given, for tests), run with
// QProcess.
class ProcessCompanionLauncher final : public CompanionLauncher
{
public:
    explicit ProcessCompanionLauncher(std::optional<QString> folder = std::nullopt);
    std::unique_ptr<CompanionProcess> start(const QStringList& arguments) const override;

private:
    std::optional<QString> m_folder;
};

} // namespace talmir::native
