#pragma once

// The single queue through which every fiscal-printer command of the till passes, one at a time, in the
// order queued, whichever screen issued it.

#include "fiscal/settling.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace talmir::native {
class Dispatcher;
}

namespace talmir::fiscal {

// A fiscal command that failed, with the text for the cashier (port errors already explained).
class FiscalDriverError : public std::runtime_error
{
public:
    enum class Kind {
        Rejected, // the native command rejected the call
        TimedOut, // the call outlived its bound: whether the printer did the work is not known
    };
    FiscalDriverError(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_kind(kind)
        , m_message(message)
    { }
    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }

private:
    Kind m_kind;
    QString m_message;
};

// The open error of a busy or silent port ("No se pudo abrir el puerto COM3: ...") as a hint for the
// cashier followed by the technical detail; any other text comes back unchanged.
QString explainPortError(const QString& text);

// How long each fiscal command may hold the queue. The native commands bound their own waits (the
// companion's 30 s and 15 s, the status and report deadlines, the companion's plain runs); these bounds
// lie beyond them, so that a call whose native side never ends still frees the queue.
struct FiscalQueueBounds
{
    std::chrono::milliseconds status { 15'000 };
    std::chrono::milliseconds report { 45'000 };
    std::chrono::milliseconds emission { 45'000 };
    std::chrono::milliseconds config { 30'000 };
    std::chrono::milliseconds companionRun { 11 * 60'000 }; // hka_run, hka_print_x, hka_close_z
    std::chrono::milliseconds detectPorts { 5 * 60'000 };

    std::chrono::milliseconds of(const QString& command) const;
};

class FiscalQueue
{
public:
    FiscalQueue(native::Dispatcher& dispatcher, sync::Timers& timers, FiscalQueueBounds bounds = {});
    ~FiscalQueue();

    FiscalQueue(const FiscalQueue&) = delete;
    FiscalQueue& operator=(const FiscalQueue&) = delete;

    // Runs one native fiscal command in its turn and answers its reply text. A rejection throws
    // FiscalDriverError (Rejected) with explainPortError of its text; a call that outlives its bound
    // throws FiscalDriverError (TimedOut) and lets the next command start.
    QCoro::Task<QString> call(QString command, QJsonObject arguments);

    // Runs `task` in its turn (it starts once every earlier task has finished, failed or run out of time)
    // and answers its own result. A FiscalDriverError it throws reaches the caller with its message put
    // through explainPortError; a failure never holds up the next task.
    template <typename T>
    QCoro::Task<T> runExclusive(std::function<QCoro::Task<T>()> task, std::chrono::milliseconds bound);

    const FiscalQueueBounds& bounds() const { return m_bounds; }

private:
    struct Turn
    {
        bool over = false;
        Settled settled;
    };
    // Waits for the turn before this one; the caller ends its own turn with finish().
    QCoro::Task<std::shared_ptr<Turn>> enter();
    static void finish(const std::shared_ptr<Turn>& turn);
    QCoro::Task<QString> callNative(QString command, QJsonObject arguments);
    static QString timedOutText(std::chrono::milliseconds bound);

    native::Dispatcher& m_dispatcher;
    sync::Timers& m_timers;
    FiscalQueueBounds m_bounds;
    std::shared_ptr<Turn> m_tail;
};

template <typename T>
QCoro::Task<T> FiscalQueue::runExclusive(std::function<QCoro::Task<T>()> task, std::chrono::milliseconds bound)
{
    const std::shared_ptr<Turn> turn = co_await enter();
    std::optional<T> result;
    try {
        result = co_await within(m_timers, bound, task());
    } catch (const FiscalDriverError& error) {
        finish(turn);
        throw FiscalDriverError(error.kind(), explainPortError(error.message()));
    } catch (...) {
        finish(turn);
        throw;
    }
    finish(turn);
    if (!result)
        throw FiscalDriverError(FiscalDriverError::Kind::TimedOut, timedOutText(bound));
    co_return std::move(*result);
}

} // namespace talmir::fiscal
