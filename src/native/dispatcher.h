#pragma once

#include "native/dispatcher_port_lanes.h"
#include "native/native_args.h"

#include <QFuture>
#include <QJsonObject>
#include <QJsonValue>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace talmir::native {

// What a command answers on success: a text (a JSON string) or a list of texts (a JSON array of strings).
using CommandValue = std::variant<QString, QStringList>;

// A command's work: a blocking function of its decoded arguments, run on the dispatcher's thread pool.
// It returns the value, or throws CommandError with the text the caller receives. Any other exception
// is a failure without a result: the caller receives the command's "Fallo interno" prefix followed by
// the exception's text.
using CommandHandler = std::function<CommandValue(const CommandArgs&)>;

// How calls of a command share the devices.
enum class CommandLane {
    Free, // runs at once, beside anything else
    PortArgument, // one conversation at a time on the port named by the "port" argument
    RawPrintTarget, // like PortArgument on "target" when "mode" is "serial"; free otherwise
    AllPorts, // a scan of every port: waits for the conversations under way, holds back new ones
};

// One row of the command table.
struct CommandEntry
{
    QString name;
    std::vector<ArgDecl> arguments; // decoded in this order; empty: arguments sent are ignored
    QString failurePrefix; // "Fallo interno: " and the like
    CommandLane lane;
};

// The answer to one call: resolved with a value, or rejected with a text.
struct CommandReply
{
    bool ok = false;
    QJsonValue value; // ok: a JSON string or array of strings; rejected: the text as a JSON string

    static CommandReply resolved(const CommandValue& value);
    static CommandReply rejected(const QString& text);

    // The text answered (ok) or the rejection text.
    QString text() const { return value.toString(); }
    QStringList texts() const;
};

// The single entry point of the 13 native commands.
//
// Names are matched exactly, case included. A known name whose handler has not been registered is
// rejected like an unknown name ("Command {} not found"). Arguments are decoded before any work, with
// the rejection texts of decodeArguments. Each accepted call runs as its own task on the dispatcher's
// thread pool; calls on the same port run one after another (see CommandLane), everything else in
// parallel. A call is answered exactly once.
//
// Registration and calls may come from any thread; `call` resumes on the thread that awaits it (which
// must run an event loop, as the GUI thread does).
class Dispatcher
{
public:
    explicit Dispatcher(int maxThreads = 8);
    // Waits for the handlers under way; calls still waiting for their turn are answered with their
    // command's failure prefix followed by "la tarea fue cancelada".
    ~Dispatcher();

    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // The 13 commands, with their arguments, failure prefixes and lanes.
    static const std::vector<CommandEntry>& commandTable();
    // The row of a name, matched exactly; nullptr when the name is not one of the 13.
    static const CommandEntry* findCommand(const QString& name);
    static QString notFoundText(const QString& name);

    // Plugs in the handler of one of the 13 commands. Throws std::invalid_argument for a name outside
    // the table or a name registered twice.
    void registerCommand(const QString& name, CommandHandler handler);
    bool hasHandler(const QString& name) const;

    // Starts a call and returns its future reply at once; nullopt when the name has no handler (the
    // caller then rejects the call with notFoundText). A call with bad arguments gives a reply that is
    // ready at once.
    std::optional<QFuture<CommandReply>> invokeHandler(const QString& name, const QJsonObject& arguments);

    // The whole call, as the front end makes it: the reply, rejections included. Never throws.
    QCoro::Task<CommandReply> call(QString name, QJsonObject arguments);

private:
    void submit(const CommandEntry& entry, const CommandArgs& args, PortLanes::Job job);

    mutable QReadWriteLock m_lock;
    QHash<QString, CommandHandler> m_handlers;
    QThreadPool m_pool;
    PortLanes m_lanes;
};

} // namespace talmir::native
