#pragma once

#include "core/chained_error.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <optional>

namespace talmir {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request of the back-end client, as it is (or was) sent.
struct BackendRequest
{
    QByteArray method;
    QString path; // an endpoint path, "/v1/...", possibly with its own query
    QList<QPair<QString, QString>> query; // further query parameters, decoded
    HttpHeaders headers;
    QJsonValue body { QJsonValue::Undefined }; // Undefined: no body
    std::optional<std::chrono::milliseconds> timeout; // none: the client's default
    bool retried = false; // set once the client repeats it, or for calls it must not repeat
    bool rawBody = false; // a successful answer is not parsed: its data stays Undefined
    QUrl url; // filled in when sent

    bool hasHeader(QByteArrayView name) const;
    QByteArray header(QByteArrayView name) const;
    void setHeader(const QByteArray& name, const QByteArray& value);
};

// The server's answer.
struct BackendResponse
{
    int status = 0;
    QJsonValue data; // the parsed body; Null when empty, the text itself when it is not JSON
    QByteArray body; // the body as received
    HttpHeaders headers;

    QByteArray header(QByteArrayView name) const;
};

// The failure of a back-end request. `response` is present only when the server answered.
// Its message is meant for the user once the client has finished with it; the request's headers
// hold credentials and are never part of what() or of any log line.
class BackendError : public ChainedError
{
public:
    BackendError(QString message, QString code, BackendRequest request, std::optional<BackendResponse> response,
        std::exception_ptr cause = nullptr);

    const std::optional<BackendResponse>& response() const noexcept { return m_response; }
    const BackendRequest& request() const noexcept { return m_request; }

private:
    BackendRequest m_request;
    std::optional<BackendResponse> m_response;
};

// The codes of failures without an answer, which our client produces and other layers read.
namespace NetworkCode {
inline constexpr auto failed = "ERR_NETWORK"; // no connection, or it broke before an answer
inline constexpr auto clientTimeout = "ECONNABORTED"; // the client's own time-out ran out
inline constexpr auto socketTimeout = "ETIMEDOUT"; // the connection itself timed out
inline constexpr auto notConnected = "ECONNREFUSED"; // the cause of a failure whose connection was never made
} // namespace NetworkCode

extern const QString OFFLINE_MESSAGE;

// The error tests. Each takes any error and never throws. Those that look through causes look at
// the error and at most seven nested causes.
std::optional<int> getHttpStatus(const std::exception& error);
bool isNetworkError(const std::exception& error);
bool isServerSlow(const std::exception& error);
bool isServerUnavailable(const std::exception& error);
bool isServerTardando(const std::exception& error);
bool isRetryableBackendError(const std::exception& error);

// The same for a caught exception of any kind (a non-standard one is no back-end failure).
std::optional<int> getHttpStatus(const std::exception_ptr& error);
bool isNetworkError(const std::exception_ptr& error);
bool isServerSlow(const std::exception_ptr& error);
bool isServerUnavailable(const std::exception_ptr& error);
bool isServerTardando(const std::exception_ptr& error);
bool isRetryableBackendError(const std::exception_ptr& error);

// The server may hold what the request asked: it answered 500 or above, or no answer came although a
// connection was made (a time-out, a connection cut after the request left). A refused connection or an
// unknown host never reached it; nor did any failure that is not a back-end one.
bool mayHaveReachedServer(const std::exception_ptr& error);

} // namespace talmir
