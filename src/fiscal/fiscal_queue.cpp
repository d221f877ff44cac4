/*
 * Runs fiscal commands one after another by chaining turns: each caller becomes the tail and waits
 * for the turn before it. call() picks the time bound from the command name and hands callNative
 * to runExclusive, which ends the turn on success, failure or timeout. Rejections leave callNative
 * with their raw text, and runExclusive puts them through explainPortError.
 */
#include "fiscal/fiscal_queue.h"

#include "native/dispatcher.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

QString explainPortError(const QString& text)
{
    // The dot must match line breaks too, or a detail of several lines would not match and would
    // come back unexplained.
    static const QRegularExpression openError(
        u"^No se pudo abrir el puerto (\\S+): (.*)$"_s, QRegularExpression::DotMatchesEverythingOption);
    const auto match = openError.match(text.trimmed());
    if (!match.hasMatch())
        return text;
    const QString port = match.captured(1);
    const QString detail = match.captured(2);
    static const QStringList busyWords
        = { u"access is denied"_s, u"acceso denegado"_s, u"permission denied"_s, u"resource busy"_s, u"ocupado"_s };
    const bool busy = std::any_of(busyWords.begin(), busyWords.end(),
        [&](const QString& word) { return detail.contains(word, Qt::CaseInsensitive); });
    const QString hint = busy
        ? u"Otro programa está usando la impresora fiscal. Ciérrelo y vuelva a intentarlo."_s
        : u"La impresora fiscal no responde. Revise que esté encendida y que su cable esté conectado a esta "
          u"computadora, y vuelva a intentarlo."_s;
    // The three-argument arg() substitutes in one pass, so a "%1" inside the detail stays as it
    // is.
    return u"%1 (Detalle técnico: %2, %3)"_s.arg(hint, port, detail.trimmed());
}

std::chrono::milliseconds FiscalQueueBounds::of(const QString& command) const
{
    if (command == u"hka_status"_s)
        return status;
    if (command == u"hka_report"_s)
        return report;
    if (command == u"hka_emit"_s)
        return emission;
    if (command == u"hka_config"_s)
        return config;
    if (command == u"hka_detect_ports"_s)
        return detectPorts;
    // A command with no branch above gets this bound, 11 minutes by default, so a new short
    // command needs its own branch.
    return companionRun;
}

FiscalQueue::FiscalQueue(native::Dispatcher& dispatcher, sync::Timers& timers, FiscalQueueBounds bounds)
    : m_dispatcher(dispatcher)
    , m_timers(timers)
    , m_bounds(bounds)
{ }

FiscalQueue::~FiscalQueue() = default;

QCoro::Task<std::shared_ptr<FiscalQueue::Turn>> FiscalQueue::enter()
{
    // The tail is read and replaced before any suspension, so turns follow the order of the calls.
    // The local pointer keeps the previous turn alive while its signal is awaited.
    const std::shared_ptr<Turn> previous = m_tail;
    auto mine = std::make_shared<Turn>();
    m_tail = mine;
    // A turn already over has fired its signal, and waiting for it would never end.
    if (previous && !previous->over)
        co_await qCoro(&previous->settled, &Settled::fired);
    co_return mine;
}

void FiscalQueue::finish(const std::shared_ptr<Turn>& turn)
{
    if (turn->over)
        return;
    // Set before the signal, so that an enter() made during its delivery does not wait on this
    // turn.
    turn->over = true;
    emit turn->settled.fired();
}

QString FiscalQueue::timedOutText(std::chrono::milliseconds bound)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
    // The cast drops fractions of a second, so 400 ms would give 0 and is shown as 1.
    return u"La impresora fiscal no terminó en %1 s y se dejó de esperarla. Revise que esté encendida y conectada, "
           u"y su reporte X, antes de repetir la operación."_s.arg(std::max<qint64>(1, seconds));
}

QCoro::Task<QString> FiscalQueue::callNative(QString command, QJsonObject arguments)
{
    const native::CommandReply reply = co_await m_dispatcher.call(command, arguments);
    if (!reply.ok)
        throw FiscalDriverError(FiscalDriverError::Kind::Rejected, reply.text());
    co_return reply.text();
}

QCoro::Task<QString> FiscalQueue::call(QString command, QJsonObject arguments)
{
    // The bound is applied once the turn has come, so time spent waiting in the queue does not
    // count against it.
    const auto bound = m_bounds.of(command);
    std::function<QCoro::Task<QString>()> task
        = [this, command, arguments]() { return callNative(command, arguments); };
    co_return co_await runExclusive<QString>(std::move(task), bound);
}

} // namespace talmir::fiscal
