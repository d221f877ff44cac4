#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace talmir {

class CompanionError : public std::runtime_error
{
public:
    enum class Kind {
        Locate, // the program's own folder is unknown
        Launch, // the companion is missing, is not the companion, or did not start
        File, // a temporary file could not be written
    };
    CompanionError(Kind kind, const QString& detail)
        : std::runtime_error(detail.toStdString())
        , m_kind(kind)
    { }
    Kind kind() const { return m_kind; }
    // The description alone, for the command's own message ("No se pudo lanzar el sidecar fiscal: {}").
    QString detail() const { return QString::fromStdString(what()); }

private:
    Kind m_kind;
};

// A private temporary file for the companion: a unique name in the system's temporary folder
// ("<prefix><process id>_XXXXXX<suffix>"), created new (never through an existing file or link), readable
// and writable by the owner only, and removed when this object goes, whatever happened in between.
class PrivateTempFile
{
public:
    // Throws CompanionError (Kind::File) with the system's description.
    PrivateTempFile(const QString& prefix, const QString& suffix, const QByteArray& content);
    ~PrivateTempFile();

    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    const QString& path() const { return m_path; }
    // Removes the file now; a file already gone is not an error.
    void remove();

private:
    QString m_path;
};

// One run of the companion program. Blocking; use it on the thread that started it (a command's pool
// thread). Standard output and standard error are collected as they arrive; nothing is written to the
// child's input. The child is ended when the run is destroyed while it still runs.
class CompanionRun
{
public:
    enum class Stop {
        LineFeed, // a line feed is in the output
        Ended, // the child ended (its exit status is not looked at)
        Deadline, // the time ran out first
    };

    explicit CompanionRun(std::unique_ptr<QProcess> process);
    ~CompanionRun();

    CompanionRun(const CompanionRun&) = delete;
    CompanionRun& operator=(const CompanionRun&) = delete;

    // Waits for a line feed anywhere in the output so far, the end of the child, or the deadline.
    Stop waitForFirstLine(std::chrono::milliseconds deadline);
    // Waits for the end of the child; false when the deadline (if any) passed first.
    bool waitForEnd(std::optional<std::chrono::milliseconds> deadline = std::nullopt);
    // Ends the child at once; a child that already ended is not an error.
    void kill();
    bool isRunning() const;

    // What arrived so far, decoded as UTF-8 (invalid sequences become U+FFFD).
    QString output() const;
    QString errorOutput() const;

private:
    void collect();

    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    QByteArray m_errorOutput;
};

// Starts the companion fiscal program "hka-sidecar", and no other program: it must be a regular file
// (not a link) of that name in the program's own folder. Arguments go as a vector, never through a
// shell, so a blank or a quote in an argument stays inside it. On Windows the child gets no console.
class CompanionRunner
{
public:
    static constexpr auto programName = "hka-sidecar";

    // The folder of the running program by default; tests hand in a folder with a companion of their own.
    explicit CompanionRunner(std::optional<QString> programFolder = std::nullopt);

    // Throws CompanionError (Kind::Locate) when the folder is unknown.
    QString programPath() const;

    // Throws CompanionError: Kind::Locate or Kind::Launch (missing, not the companion, failed to start).
    std::unique_ptr<CompanionRun> start(const QStringList& arguments) const;

private:
    QString m_folder;
};

} // namespace talmir
