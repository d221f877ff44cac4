/*
 * Takes a command name with JSON arguments and turns it into one reply, produced by a registered
 * handler on a thread pool. call() goes through invokeHandler(), which finds the table row and the
 * handler, decodes the arguments on the calling thread and passes a job to submit(); that picks
 * the lane, and PortLanes gives the job to the pool when its turn comes. The job reports through a
 * shared QPromise, and a job dropped before it ran shows as a future without a result. Handlers
 * must be registered before their commands are called.
 */
#include "native/dispatcher.h"

#include <QJsonArray>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <stdexcept>

namespace talmir::native {

namespace {

const QString genericFailure = QStringLiteral("Fallo interno: ");
const QString cancelledTask = QStringLiteral("la tarea fue cancelada");

} // namespace

CommandReply CommandReply::resolved(const CommandValue& value)
{
    if (const auto* text = std::get_if<QString>(&value))
        return { true, QJsonValue(*text) };
    return { true, QJsonArray::fromStringList(std::get<QStringList>(value)) };
}

CommandReply CommandReply::rejected(const QString& text)
{
    return { false, QJsonValue(text) };
}

QStringList CommandReply::texts() const
{
    // A reply that holds a single text is no array, so it gives an empty list.
    QStringList out;
    for (const QJsonValue& element : value.toArray())
        out.append(element.toString());
    return out;
}

// Built once and never changed, so the row pointers that findCommand() hands out stay valid while
// the program runs.
const std::vector<CommandEntry>& Dispatcher::commandTable()
{
    using enum ArgType;
    // The commands that ran their work inline had no failure text of their own; they share the plain
    // prefix so that a failing handler still answers its caller.
    static const std::vector<CommandEntry> table {
        { QStringLiteral("hka_run"), { { "port", Text }, { "cmd", OptionalText } }, genericFailure,
            CommandLane::PortArgument },
        { QStringLiteral("hka_emit"), { { "port", Text }, { "commands", TextList } }, genericFailure,
            CommandLane::PortArgument },
        { QStringLiteral("raw_print"), { { "mode", Text }, { "target", Text }, { "data", ByteList } }, genericFailure,
            CommandLane::RawPrintTarget },
        { QStringLiteral("hka_config"), { { "port", Text }, { "commands", TextList } }, genericFailure,
            CommandLane::PortArgument },
        { QStringLiteral("hka_report"), { { "port", Text }, { "kind", OptionalText } }, genericFailure,
            CommandLane::PortArgument },
        { QStringLiteral("hka_status"), { { "port", Text } }, genericFailure, CommandLane::PortArgument },
        { QStringLiteral("hka_close_z"), { { "port", Text } }, genericFailure, CommandLane::PortArgument },
        { QStringLiteral("hka_print_x"), { { "port", Text } }, genericFailure, CommandLane::PortArgument },
        { QStringLiteral("sitef_agente"), { { "conocido", OptionalText } },
            QStringLiteral("Fallo interno al buscar el agente de SiTef: "), CommandLane::Free },
        { QStringLiteral("list_printers"), {}, genericFailure, CommandLane::Free },
        { QStringLiteral("pinpad_puertos"), {}, QStringLiteral("Fallo interno al listar los puertos: "),
            CommandLane::Free },
        { QStringLiteral("hka_detect_ports"), { { "targetSerial", OptionalText } },
            QStringLiteral("Fallo interno al detectar puertos: "), CommandLane::AllPorts },
        { QStringLiteral("sitef_corregir_puerto"), { { "ini", Text }, { "ejecutable", Text }, { "puerto", Text } },
            QStringLiteral("Fallo interno al corregir el puerto: "), CommandLane::Free },
    };
    return table;
}

const CommandEntry* Dispatcher::findCommand(const QString& name)
{
    // The names run from 7 to 21 characters; anything else is not compared at all.
    if (name.size() < 7 || name.size() > 21)
        return nullptr;
    for (const CommandEntry& entry : commandTable()) {
        if (entry.name.size() == name.size() && entry.name == name)
            return &entry;
    }
    return nullptr;
}

QString Dispatcher::notFoundText(const QString& name)
{
    return QStringLiteral("Command %1 not found").arg(name);
}

Dispatcher::Dispatcher(int maxThreads)
    : m_lanes([this](PortLanes::Job job) { m_pool.start(std::move(job)); })
{
    m_pool.setMaxThreadCount(maxThreads);
    m_pool.setObjectName(QStringLiteral("talmir-native"));
}

Dispatcher::~Dispatcher()
{
    // The order matters. Closing the lanes first keeps a finishing job from putting its successor
    // into the pool; clear() then drops what the pool had not begun, and waitForDone() lets
    // running jobs leave before the members they use are destroyed. With two calls on COM3, the
    // first ends normally and the second, still queued, is answered as cancelled.
    m_lanes.close();
    m_pool.clear();
    m_pool.waitForDone();
}

void Dispatcher::registerCommand(const QString& name, CommandHandler handler)
{
    if (!findCommand(name))
        throw std::invalid_argument("not a native command: " + name.toStdString());
    // One write lock covers both the check and the insertion, so two threads cannot both register
    // the same name.
    QWriteLocker lock(&m_lock);
    if (m_handlers.contains(name))
        throw std::invalid_argument("native command registered twice: " + name.toStdString());
    m_handlers.insert(name, std::move(handler));
}

bool Dispatcher::hasHandler(const QString& name) const
{
    QReadLocker lock(&m_lock);
    return m_handlers.contains(name);
}

void Dispatcher::submit(const CommandEntry& entry, const CommandArgs& args, PortLanes::Job job)
{
    switch (entry.lane) {
    case CommandLane::Free:
        m_lanes.submit(QString(), std::move(job));
        return;
    case CommandLane::PortArgument:
        m_lanes.submit(args.text(QStringLiteral("port")), std::move(job));
        return;
    case CommandLane::RawPrintTarget:
        // A serial target shares its lane with the port commands: mode "serial" with target "com3"
        // takes turns with an hka_run on "COM3". With another mode the empty port lets the job
        // start at once.
        m_lanes.submit(args.text(QStringLiteral("mode")) == QLatin1String("serial")
                ? args.text(QStringLiteral("target"))
                : QString(),
            std::move(job));
        return;
    case CommandLane::AllPorts:
        m_lanes.submitExclusive(std::move(job));
        return;
    }
}

std::optional<QFuture<CommandReply>> Dispatcher::invokeHandler(const QString& name, const QJsonObject& arguments)
{
    const CommandEntry* entry = findCommand(name);
    if (!entry)
        return std::nullopt;
    CommandHandler handler;
    {
        // The handler is copied so that the lock is not held while it runs. A name without a
        // handler yields an empty function, tested below.
        QReadLocker lock(&m_lock);
        handler = m_handlers.value(name);
    }
    if (!handler)
        return std::nullopt;

    // Shared because QPromise can only be moved, while a job is a std::function and must be
    // copyable. When the last copy goes without finish(), the promise cancels its future, which is
    // how dropped jobs still reach their caller.
    auto promise = std::make_shared<QPromise<CommandReply>>();
    QFuture<CommandReply> future = promise->future();
    promise->start();

    CommandArgs args;
    try {
        args = decodeArguments(entry->name, entry->arguments, arguments);
    } catch (const CommandError& e) {
        promise->addResult(CommandReply::rejected(e.text()));
        promise->finish();
        return future;
    }

    // Every exception is turned into a reply here: one that escaped would skip the lane's
    // finished() call, which runs after the job, and leave the promise without an answer. A
    // CommandError goes out as it is, others behind the command's prefix.
    submit(*entry, args, [promise, handler = std::move(handler), args, prefix = entry->failurePrefix] {
        CommandReply reply;
        try {
            reply = CommandReply::resolved(handler(args));
        } catch (const CommandError& e) {
            reply = CommandReply::rejected(e.text());
        } catch (const std::exception& e) {
            reply = CommandReply::rejected(prefix + QString::fromUtf8(e.what()));
        } catch (...) {
            reply = CommandReply::rejected(prefix + QStringLiteral("excepción desconocida"));
        }
        promise->addResult(reply);
        promise->finish();
    });
    return future;
}

QCoro::Task<CommandReply> Dispatcher::call(QString name, QJsonObject arguments)
{
    auto future = invokeHandler(name, arguments);
    if (!future)
        co_return CommandReply::rejected(notFoundText(name));
    // The row exists, since invokeHandler() returned a future. The prefix is copied before the
    // wait, and nothing after it uses this object, whose destructor may be what ended the wait.
    const QString prefix = findCommand(name)->failurePrefix;
    // Waiting on a QFuture<void> fetches no result, so a cancelled call can be recognised by its
    // result count before result() is read.
    co_await qCoro(QFuture<void>(*future)).waitForFinished();
    if (future->resultCount() == 0)
        co_return CommandReply::rejected(prefix + cancelledTask);
    co_return future->result();
}

} // namespace talmir::native
