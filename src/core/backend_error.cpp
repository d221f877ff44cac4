/*
 * Describes failed server calls and sorts them for callers that must choose between retrying,
 * waiting and giving up. BackendError carries the request and, if one came, the response. The
 * status tests look only at the error itself, while the network and slowness tests walk its causes
 * as well. Each test also has a form for an exception_ptr, which goes through onCaught to the same
 * logic.
 */
#include "core/backend_error.h"

namespace talmir {

namespace {

constexpr int causeLevels = 8; // the error itself and seven causes

bool sameName(const QByteArray& a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first match wins if a name occurs twice. An absent header and an empty one both give an
// empty value; hasHeader tells them apart.
QByteArray findHeader(const HttpHeaders& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

// A null pointer, or a thrown object not derived from std::exception, gives the default of the
// test's result: false, or no status.
template <typename Test>
auto onCaught(const std::exception_ptr& error, Test test) -> decltype(test(std::declval<const std::exception&>()))
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return test(e);
    } catch (...) { }
    return {};
}

} // namespace

const QString OFFLINE_MESSAGE
    = QStringLiteral("Sin conexión con el servidor. Esta acción necesita internet: reinténtelo cuando vuelva.");

bool BackendRequest::hasHeader(QByteArrayView name) const
{
    for (const auto& header : headers) {
        if (sameName(header.first, name))
            return true;
    }
    return false;
}

QByteArray BackendRequest::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

void BackendRequest::setHeader(const QByteArray& name, const QByteArray& value)
{
    // Replaces the value in place, keeping the spelling of the existing name, so that a header is
    // not added a second time in another case.
    for (auto& header : headers) {
        if (sameName(header.first, name)) {
            header.second = value;
            return;
        }
    }
    headers.append({ name, value });
}

QByteArray BackendResponse::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

BackendError::BackendError(QString message, QString code, BackendRequest request,
    std::optional<BackendResponse> response, std::exception_ptr cause)
    : ChainedError(std::move(message), std::move(cause), std::move(code))
    , m_request(std::move(request))
    , m_response(std::move(response))
{ }

std::optional<int> getHttpStatus(const std::exception& error)
{
    // Causes are not searched: a 503 that has a 401 as its cause reports 503.
    const auto* backend = dynamic_cast<const BackendError*>(&error);
    if (!backend || !backend->response())
        return std::nullopt;
    return backend->response()->status;
}

bool isNetworkError(const std::exception& error)
{
    bool found = false;
    walkErrorChain(error, causeLevels, [&](const std::exception& level) {
        const auto code = errorCode(level);
        const auto message = errorMessage(level);
        const auto* backend = dynamic_cast<const BackendError*>(&level);
        // A BackendError without a response counts whatever its code, so time-outs are network
        // errors too. The offline message is matched because it may have replaced the original
        // text.
        found = code == QLatin1String(NetworkCode::failed) || message == QLatin1String("Network Error")
            || message == OFFLINE_MESSAGE || (backend && !backend->response());
        return !found;
    });
    return found;
}

bool isServerSlow(const std::exception& error)
{
    bool slow = false;
    walkErrorChain(error, causeLevels, [&](const std::exception& level) {
        const auto code = errorCode(level);
        // The outermost level that matches decides: a plain network failure met before any
        // time-out ends the walk with false.
        if (code == QLatin1String(NetworkCode::failed) || errorMessage(level) == QLatin1String("Network Error"))
            return false;
        if (code == QLatin1String(NetworkCode::clientTimeout) || code == QLatin1String(NetworkCode::socketTimeout)) {
            const auto* backend = dynamic_cast<const BackendError*>(&level);
            // A time-out code on an error that does have a response is not slowness.
            slow = !(backend && backend->response());
            return false;
        }
        return true;
    });
    return slow;
}

bool isServerUnavailable(const std::exception& error)
{
    const auto status = getHttpStatus(error);
    // A plain 500 is not among these, though isRetryableBackendError accepts it. A missing status
    // equals none of them.
    return status == 502 || status == 503 || status == 504;
}

bool isServerTardando(const std::exception& error)
{
    return isServerSlow(error) || isServerUnavailable(error);
}

bool isRetryableBackendError(const std::exception& error)
{
    // No status counts as 0, so a 404 or an unrelated exception is not retryable, while a 500 or a
    // lost connection is.
    return isNetworkError(error) || getHttpStatus(error).value_or(0) >= 500;
}

std::optional<int> getHttpStatus(const std::exception_ptr& error)
{
    return onCaught(error, [](const std::exception& e) { return getHttpStatus(e); });
}

bool isNetworkError(const std::exception_ptr& error)
{
    return onCaught(error, [](const std::exception& e) { return isNetworkError(e); });
}

bool isServerSlow(const std::exception_ptr& error)
{
    return onCaught(error, [](const std::exception& e) { return isServerSlow(e); });
}

bool isServerUnavailable(const std::exception_ptr& error)
{
    return onCaught(error, [](const std::exception& e) { return isServerUnavailable(e); });
}

bool isServerTardando(const std::exception_ptr& error)
{
    return onCaught(error, [](const std::exception& e) { return isServerTardando(e); });
}

bool isRetryableBackendError(const std::exception_ptr& error)
{
    return onCaught(error, [](const std::exception& e) { return isRetryableBackendError(e); });
}

bool mayHaveReachedServer(const std::exception_ptr& error)
{
    // An answer of 500 or above proves that the request arrived, though not whether it took
    // effect.
    if (getHttpStatus(error).value_or(0) >= 500)
        return true;
    return onCaught(error, [](const std::exception& e) {
        if (!isNetworkError(e))
            return false;
        bool notConnected = false;
        walkErrorChain(e, 8, [&notConnected](const std::exception& level) {
            // The walk stops at the first match, as the next level would overwrite the result. A
            // time-out has no such cause and gives true; a refused connection has one and gives
            // false.
            notConnected = errorCode(level) == QLatin1String(NetworkCode::notConnected);
            return !notConnected;
        });
        return !notConnected;
    });
}

} // namespace talmir
