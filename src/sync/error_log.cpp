/*
 * Builds an entry's JSON body and posts it to the server's log, dropping whatever goes wrong on
 * the way. The public report functions are plain functions that return a task: the body is built
 * before they return, so the entry need not outlive the call. The client is kept by pointer and
 * must live until the task ends.
 */
#include "sync/error_log.h"

#include "core/backend_client.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "data/till_values.h"
#include "sync/backoff.h"

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

constexpr int kMessageLimit = 4'000;

QCoro::Task<> postEntry(BackendClient* client, QJsonObject body)
{
    try {
        co_await client->post(endpoints.errorLogs, body);
    } catch (...) {
        // The error log never fails its caller.
    }
}

// A finished task, so callers can await the result whether or not there was something to send.
QCoro::Task<> nothingToReport()
{
    co_return;
}

} // namespace

QJsonObject errorLogBody(const ErrorLogEntry& entry)
{
    QJsonObject body {
        { u"source"_s, entry.source },
        { u"level"_s, entry.level.isEmpty() ? u"error"_s : entry.level },
        { u"message"_s, data::cutText(entry.message, kMessageLimit) },
    };
    if (!entry.code.isEmpty())
        body.insert(u"code"_s, entry.code);
    // An empty but present context is still sent as {}.
    if (entry.context)
        body.insert(u"context"_s, *entry.context);
    if (!entry.terminalId.isEmpty())
        body.insert(u"terminalId"_s, entry.terminalId);
    return body;
}

QCoro::Task<> reportError(BackendClient& client, const ErrorLogEntry& entry)
{
    QJsonObject body = errorLogBody(entry);
    return postEntry(&client, body);
}

QCoro::Task<> reportFirstRejection(BackendClient& client, const QString& label, const std::exception_ptr& error,
    const QString& previousError, const QJsonObject& context, const QString& terminalId)
{
    if (!previousError.isEmpty() || !isServerRejection(error))
        return nothingToReport();
    auto message = errorMessage(error);
    if (message.isEmpty())
        message = u"sin detalle"_s;
    ErrorLogEntry entry;
    entry.source = u"sync"_s;
    // This prefix counts towards the 4,000 characters, so a long server message loses its tail.
    entry.message = u"El servidor no aceptó "_s + label + u": "_s + message;
    entry.context = context;
    entry.terminalId = terminalId;
    return reportError(client, entry);
}

} // namespace talmir::sync
