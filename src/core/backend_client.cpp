/*
 * Sends HTTP calls to the server and repairs what it can before a failure reaches the caller. The
 * verb methods build a request and pass it to send, which adds the credentials, runs transmit and
 * hands a BackendError to recover. From there a refused till key is checked with a probe, or the
 * tokens are renewed and the call is repeated once. The retried flag on the request keeps that
 * path from looping. Concurrent renewals share m_renewal and concurrent key checks share
 * m_keyProbe.
 */
#include "core/backend_client.h"

#include "core/backend_messages.h"
#include "core/endpoints.h"
#include "core/json_fields.h"
#include "core/terminal_credentials.h"
#include "platform/awaiters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

constexpr QByteArrayView authorizationHeader = "Authorization";
constexpr QByteArrayView apiKeyHeader = "X-Terminal-Api-Key";
constexpr QByteArrayView tenantHeader = "x-tenant-subdomain";

QByteArray jsonBytes(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // QJsonDocument holds only an object or an array, so a bare value travels inside an array and
    // loses the brackets afterwards: 5 becomes [5] and then 5 again. Compact output adds no line
    // break, so the first and last bytes are exactly those brackets.
    const auto wrapped = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Answers are JSON of any kind; an empty one is null and anything else is kept as text.
QJsonValue parseAnswer(const QByteArray& body)
{
    if (body.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Null);
    QJsonParseError error;
    // The added brackets let a bare value such as true or 5 parse as well. The size check matters
    // because a body like 1,2 would also parse, as two elements; it is kept as text instead of
    // being cut to its first value.
    const auto doc = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1)
        return doc.array().first();
    return QString::fromUtf8(body);
}

QString pathOnly(const QString& path)
{
    const auto question = path.indexOf(u'?');
    return question < 0 ? path : path.left(question);
}

QString answerMessage(const BackendError& error)
{
    if (!error.response())
        return {};
    return stringField(error.response()->data.toObject(), u"message"_s);
}

bool namesTheKey(const QString& lowerMessage)
{
    // Expects text already in lower case. A match is only a hint, since the word "terminal" is
    // enough for it; checkKeyRejection asks the server again before the pairing ends.
    return lowerMessage.contains(u"apikey"_s) || lowerMessage.contains(u"api key"_s)
        || lowerMessage.contains(u"terminal"_s);
}

// A renewal the server turned down, as opposed to one that found no server or a failing one.
bool renewalRefused(const std::exception_ptr& error)
{
    // Whatever is not retryable counts as refused: a 4xx answer, but also the ChainedErrors of
    // renewTokens for a missing refresh token or an answer without a token. A 503 or a lost
    // connection does not.
    return !isRetryableBackendError(error);
}

} // namespace

BackendClient::BackendClient(const QUrl& serverUrl, LocalStorage& storage, TerminalCredentials& credentials,
    BackendClientSettings settings, QObject* parent)
    : QObject(parent)
    , m_credentials(credentials)
    , m_tokens(storage)
    , m_settings(settings)
{
    m_apiUrl = serverUrl.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    auto path = m_apiUrl.path();
    // All trailing slashes go, so "/shop//" gives "/shop/api" and a bare "/" gives "/api", with no
    // double slash in between.
    while (path.endsWith(u'/'))
        path.chop(1);
    m_apiUrl.setPath(path + u"/api"_s);
    // Credentials must not follow a redirect to another host.
    m_network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

BackendClient::~BackendClient() = default;

BackendRequest BackendClient::makeRequest(QByteArray method, QString path, QJsonValue body, RequestOptions options)
{
    BackendRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    request.headers = std::move(options.headers);
    request.query = std::move(options.query);
    request.timeout = options.timeout;
    request.rawBody = options.rawBody;
    return request;
}

QCoro::Task<BackendResponse> BackendClient::get(QString path, RequestOptions options)
{
    // The undefined body makes transmit send no payload and no content type. A JSON null would be
    // sent as the text null.
    return send(makeRequest("GET", std::move(path), QJsonValue(QJsonValue::Undefined), std::move(options)));
}

QCoro::Task<BackendResponse> BackendClient::post(QString path, QJsonValue body, RequestOptions options)
{
    return send(makeRequest("POST", std::move(path), std::move(body), std::move(options)));
}

QCoro::Task<BackendResponse> BackendClient::put(QString path, QJsonValue body, RequestOptions options)
{
    return send(makeRequest("PUT", std::move(path), std::move(body), std::move(options)));
}

QCoro::Task<BackendResponse> BackendClient::patch(QString path, QJsonValue body, RequestOptions options)
{
    return send(makeRequest("PATCH", std::move(path), std::move(body), std::move(options)));
}

QCoro::Task<BackendResponse> BackendClient::del(QString path, RequestOptions options)
{
    return send(makeRequest("DELETE", std::move(path), QJsonValue(QJsonValue::Undefined), std::move(options)));
}

void BackendClient::setBearerToken(const std::optional<QString>& accessToken)
{
    if (accessToken)
        m_bearer = u"Bearer "_s + *accessToken;
    else
        m_bearer.reset();
}

void BackendClient::clearStoredTokens()
{
    // Both go together: addCredentials falls back from the bearer value to the stored token, so
    // one left behind would still be sent.
    m_tokens.clear();
    m_bearer.reset();
}

QCoro::Task<BackendResponse> BackendClient::send(BackendRequest request)
{
    addCredentials(request);
    // A coroutine cannot co_await inside a catch handler, so the failure is copied out and handled
    // after it. transmit gets a copy of the request because recover still needs it, with the
    // headers added here.
    std::optional<BackendError> failure;
    try {
        co_return co_await transmit(request);
    } catch (const BackendError& error) {
        failure.emplace(error);
    }
    co_return co_await recover(std::move(request), std::move(*failure));
}

void BackendClient::addCredentials(BackendRequest& request) const
{
    // A header already on the request wins, which lets a caller set its own and lets the repeat in
    // recover keep its renewed token. The bearer value in memory comes before the stored token.
    if (!request.hasHeader(authorizationHeader)) {
        if (m_bearer)
            request.setHeader(authorizationHeader.toByteArray(), m_bearer->toUtf8());
        else if (const auto token = m_tokens.accessToken())
            request.setHeader(authorizationHeader.toByteArray(), "Bearer " + token->toUtf8());
    }
    if (!request.hasHeader(apiKeyHeader)) {
        if (const auto key = m_credentials.apiKey(); key && !key->isEmpty())
            request.setHeader(apiKeyHeader.toByteArray(), key->toUtf8());
    }
    if (!request.hasHeader(tenantHeader)) {
        if (const auto tenant = m_credentials.tenantSubdomain(); tenant && !tenant->isEmpty())
            request.setHeader(tenantHeader.toByteArray(), tenant->toUtf8());
    }
}

QUrl BackendClient::resolve(const BackendRequest& request) const
{
    // Endpoint paths come with their segments encoded already; only the extra parameters are
    // encoded here, "+" and "&" included, so that no value can change what the query says.
    const auto question = request.path.indexOf(u'?');
    const auto path = question < 0 ? request.path : request.path.left(question);
    // A path "/items?x=1" with the extra pair q and "a&b" ends up with the query x=1&q=a%26b: the
    // part written in the path is kept, and the pair is appended to it.
    QByteArray query = question < 0 ? QByteArray() : request.path.mid(question + 1).toUtf8();
    for (const auto& [name, value] : request.query) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    // Joined as encoded text, so a segment holding %2F stays one segment and is not split at a
    // decoded slash.
    auto url = QUrl::fromEncoded(m_apiUrl.toEncoded() + path.toUtf8(), QUrl::TolerantMode);
    if (!query.isEmpty())
        url.setQuery(QString::fromUtf8(query), QUrl::TolerantMode);
    return url;
}

QCoro::Task<BackendResponse> BackendClient::transmit(BackendRequest request)
{
    // Stored on the request too, so that a BackendError thrown below carries the full address.
    request.url = resolve(request);
    QNetworkRequest outgoing(request.url);
    for (const auto& [name, value] : request.headers)
        outgoing.setRawHeader(name, value);
    if (!request.hasHeader("Accept"))
        outgoing.setRawHeader("Accept", "application/json, text/plain, */*");
    QByteArray payload;
    if (!request.body.isUndefined()) {
        payload = jsonBytes(request.body);
        if (!request.hasHeader("Content-Type"))
            outgoing.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }

    QNetworkReply* reply = nullptr;
    // PATCH and DELETE take the last branch, which sends the method name as it stands. The GET
    // branch passes no payload, even if the request has a body.
    if (request.method == "GET")
        reply = m_network.get(outgoing);
    else if (request.method == "POST")
        reply = m_network.post(outgoing, payload);
    else if (request.method == "PUT")
        reply = m_network.put(outgoing, payload);
    else
        reply = m_network.sendCustomRequest(outgoing, request.method, payload);

    // The time-out covers the whole exchange, not only silences on the line.
    const auto timeout = request.timeout.value_or(m_settings.timeout);
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    // Aborting makes the reply finish, which ends the wait below. The flag then tells this
    // time-out from other failures; it and the timer live in the coroutine, so the timer is
    // stopped as soon as the wait is over.
    QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    timer.start(timeout);

    co_await replyFinished(reply);
    timer.stop();
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });

    // Tested before the status, because a reply cut off while its body was arriving can already
    // have one and would pass for a complete answer.
    if (timedOut) {
        throw BackendError(u"timeout of %1ms exceeded"_s.arg(timeout.count()),
            QLatin1String(NetworkCode::clientTimeout), std::move(request), std::nullopt);
    }
    // The status, not the reply's error, says whether the server answered: Qt reports an error for
    // a 404 as well, and that must keep its response.
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const auto code
            = reply->error() == QNetworkReply::TimeoutError ? NetworkCode::socketTimeout : NetworkCode::failed;
        // A connection never made says the request never left: kept as the cause, the code stays the same.
        std::exception_ptr cause;
        if (reply->error() == QNetworkReply::ConnectionRefusedError
            || reply->error() == QNetworkReply::HostNotFoundError) {
            // mayHaveReachedServer looks for this code among the causes. Other failures without a
            // status get no such cause and count as possibly delivered.
            cause = std::make_exception_ptr(
                ChainedError(u"connection not made"_s, nullptr, QLatin1String(NetworkCode::notConnected)));
        }
        throw BackendError(u"Network Error"_s, QLatin1String(code), std::move(request), std::nullopt, cause);
    }

    BackendResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    const bool success = response.status >= 200 && response.status < 300;
    // Raw mode skips the parsing only for a success. A failure is always parsed, since recover
    // reads the server's message from the data.
    response.data = request.rawBody && success ? QJsonValue(QJsonValue::Undefined) : parseAnswer(response.body);
    response.headers = reply->rawHeaderPairs();
    if (response.status >= 200 && response.status < 300)
        co_return response;
    // A 503 gives ERR_BAD_RESPONSE; everything else outside 2xx, such as 404 or 304, gives
    // ERR_BAD_REQUEST.
    const auto code = response.status >= 500 ? u"ERR_BAD_RESPONSE"_s : u"ERR_BAD_REQUEST"_s;
    throw BackendError(
        u"Request failed with status code %1"_s.arg(response.status), code, std::move(request), std::move(response));
}

// Returns normally only when the repeated call succeeds; every other way out throws. The order
// matters: a refused till key is handled first, because a new access token would not cure it.
QCoro::Task<BackendResponse> BackendClient::recover(BackendRequest request, BackendError error)
{
    const auto status = getHttpStatus(error);
    // The query is cut off so that the endsWith tests below also recognise the login and refresh
    // paths when parameters follow them.
    const auto path = pathOnly(request.path);

    // A key the server no longer takes, or a till switched off in the back office.
    if (status == 401 && request.hasHeader(apiKeyHeader) && !request.retried) {
        const auto message = answerMessage(error).toLower();
        if (message.contains(u"desactivada"_s))
            throw error;
        if (namesTheKey(message)) {
            // The key this request carried is passed on, not the current one, which may have
            // changed meanwhile. The call fails only after the check has ended.
            co_await checkKeyRejection(request.header(apiKeyHeader));
            throw error;
        }
    }

    // An expired access token: one renewal for every call waiting on it, then one repeat each.
    if (status == 401 && !request.retried && !path.endsWith(endpoints.auth.refresh)
        && !path.endsWith(endpoints.auth.login) && m_tokens.refreshToken()) {
        // Set before the repeat, which goes through send again: a second 401 then skips both the
        // key check and the renewal in the inner recover and comes straight back as a failure.
        request.retried = true;
        std::optional<QString> token;
        std::exception_ptr renewalFailure;
        try {
            token = co_await refreshAccessToken();
        } catch (...) {
            renewalFailure = std::current_exception();
        }

        if (token) {
            // Has to be replaced here, since the request still carries the old token and
            // addCredentials leaves an existing header alone.
            request.setHeader(authorizationHeader.toByteArray(), "Bearer " + token->toUtf8());
            std::optional<BackendError> repeatFailure;
            try {
                co_return co_await send(request);
            } catch (const BackendError& repeated) {
                repeatFailure.emplace(repeated);
            }
            // Refused again: the session is over. Any other failure of the repeat is the call's
            // real outcome (a lost connection stays retryable) and the new tokens stay.
            if (getHttpStatus(*repeatFailure) != 401)
                throw *repeatFailure;
        } else if (!renewalRefused(renewalFailure)) {
            // No server, or a failing one, during the renewal: the tokens may still be good, so they
            // stay, and the caller sees a failure it keeps for later. The 401 stays as its cause.
            std::optional<BackendError> renewal;
            // Rethrowing is the way to get the concrete type out of an exception_ptr. If the
            // failure is no BackendError, the original 401 is thrown, still without clearing the
            // tokens.
            try {
                std::rethrow_exception(renewalFailure);
            } catch (const BackendError& failure) {
                renewal.emplace(failure);
            } catch (...) { }
            if (!renewal) {
                finishMessage(error);
                throw error;
            }
            // The new error takes its code and response from the renewal. A call refused with 401
            // whose renewal met a 503 therefore reports 503, which isRetryableBackendError
            // accepts, where the 401 would have been final.
            BackendError failure(renewal->message(), renewal->code(), renewal->request(), renewal->response(),
                std::make_exception_ptr(error));
            finishMessage(failure);
            throw failure;
        }
        clearStoredTokens();
    }

    // Also reached by a 401 from the login or refresh path, one without a stored refresh token,
    // and one on a request already retried. Failures with another status leave the tokens alone.
    if (status == 401)
        clearStoredTokens();
    finishMessage(error);
    throw error;
}

void BackendClient::finishMessage(BackendError& error) const
{
    // With an answer the text comes from its body and status. Without one, time-outs included, it
    // becomes the offline message; isNetworkError knows that text too, so replacing it does not
    // change the verdict.
    if (const auto& response = error.response())
        error.setMessage(backendErrorMessage(response->body, response->status));
    else if (isNetworkError(error))
        error.setMessage(OFFLINE_MESSAGE);
}

QCoro::Task<QString> BackendClient::refreshAccessToken()
{
    return m_renewal.run([this] { return renewTokens(); });
}

QCoro::Task<QString> BackendClient::renewTokens()
{
    const auto refreshToken = m_tokens.refreshToken();
    if (!refreshToken)
        throw ChainedError(u"Sin refresh token"_s);

    // Sent past the client's own conventions: no till key, no tenant, no renewal of its own.
    BackendRequest request;
    request.method = "POST";
    request.path = endpoints.auth.refresh;
    request.body = QJsonObject {};
    request.headers = { { authorizationHeader.toByteArray(), "Bearer " + refreshToken->toUtf8() } };
    request.timeout = m_settings.renewalTimeout;
    request.retried = true;
    // transmit neither adds credentials nor recovers, so a 401 here goes straight to whoever waits
    // for the renewal and is read there as a refusal.
    const auto response = co_await transmit(std::move(request));

    const auto answer = response.data.toObject();
    const auto token = answer.value(u"token"_s).toString();
    // toString yields an empty text for a missing or non-string value, so such an answer fails
    // before anything is stored.
    if (token.isEmpty())
        throw ChainedError(u"Refresh sin token"_s);
    const auto newRefresh = answer.value(u"refreshToken"_s);
    m_tokens.store(token, newRefresh.isString() ? std::optional(newRefresh.toString()) : std::nullopt,
        answer.value(u"tokenExpires"_s));
    // Needed besides the store, because addCredentials prefers the value in memory and would go on
    // sending the expired token.
    setBearerToken(token);
    co_return token;
}

QCoro::Task<> BackendClient::checkKeyRejection(QByteArray rejectedKey)
{
    // One probe at a time: every call refused meanwhile waits for the same answer.
    const bool rejected = co_await m_keyProbe.run([this] { return isApiKeyRejected(); });
    if (!rejected)
        co_return;
    // Only the pairing whose key was rejected ends; a till paired again meanwhile keeps its new one.
    const auto current = m_credentials.apiKey();
    if (!current || current->toUtf8() != rejectedKey)
        co_return;
    try {
        m_credentials.unpair();
    } catch (...) { }
    emit terminalUnpaired();
}

QCoro::Task<bool> BackendClient::isApiKeyRejected()
{
    // The wait comes first, so the server is asked again 2.5 seconds after the refusal by default.
    // The refused calls wait along with it.
    co_await sleepFor(m_settings.keyProbeDelay);
    auto probe = makeRequest("GET", endpoints.terminals.me, QJsonValue(QJsonValue::Undefined), {});
    probe.retried = true; // its own 401 must not start another probe or a renewal
    std::optional<BackendError> failure;
    try {
        // Goes through send and so carries the key stored now, which may differ from the refused
        // one; checkKeyRejection compares the two afterwards.
        co_await send(std::move(probe));
        co_return false;
    } catch (const BackendError& error) {
        failure.emplace(error);
    } catch (...) {
        co_return false;
    }
    // Only a second 401 that names the key confirms the rejection; an outage or a 503 keeps the
    // pairing. The text is read from the answer's data, because recover has already replaced the
    // error's own message.
    co_return getHttpStatus(*failure) == 401 && namesTheKey(answerMessage(*failure).toLower());
}

} // namespace talmir
