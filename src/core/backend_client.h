#pragma once

#include "core/backend_error.h"
#include "core/session_tokens.h"
#include "core/single_flight.h"

#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace talmir {

class LocalStorage;
class TerminalCredentials;

struct BackendClientSettings
{
    std::chrono::milliseconds timeout { 12'000 }; // per request, unless the call sets its own
    std::chrono::milliseconds renewalTimeout { 12'000 }; // the token renewal, which bypasses the client
    std::chrono::milliseconds keyProbeDelay { 2'500 }; // wait before asking again whether the key is rejected
};

// What a call may add to its request.
struct RequestOptions
{
    HttpHeaders headers; // sent unchanged, "Idempotency-Key" among them
    QList<QPair<QString, QString>> query; // decoded names and values; the client encodes them
    std::optional<std::chrono::milliseconds> timeout;
    // A successful answer keeps only its body: the caller parses it (off the GUI thread, for a large one).
    bool rawBody = false;
};

// The one client of the back-end server. Every call goes to the server's address + "/api" + an
// endpoint path, carries the till's credentials, renews an expired access token once for every
// call waiting on it, un-pairs the till when the server keeps rejecting its key, and fails with a
// BackendError whose message can be shown to the user as it is.
class BackendClient : public QObject
{
    Q_OBJECT

public:
    BackendClient(const QUrl& serverUrl, LocalStorage& storage, TerminalCredentials& credentials,
        BackendClientSettings settings = {}, QObject* parent = nullptr);
    ~BackendClient() override;

    // The server's address with the path "/api".
    QUrl apiUrl() const { return m_apiUrl; }
    const BackendClientSettings& settings() const { return m_settings; }

    QCoro::Task<BackendResponse> get(QString path, RequestOptions options = {});
    QCoro::Task<BackendResponse> post(
        QString path, QJsonValue body = QJsonValue(QJsonValue::Undefined), RequestOptions options = {});
    QCoro::Task<BackendResponse> put(QString path, QJsonValue body, RequestOptions options = {});
    QCoro::Task<BackendResponse> patch(QString path, QJsonValue body, RequestOptions options = {});
    QCoro::Task<BackendResponse> del(QString path, RequestOptions options = {});
    QCoro::Task<BackendResponse> send(BackendRequest request);

    // The current bearer value: "Bearer " + the token, or none.
    std::optional<QString> bearer() const { return m_bearer; }
    void setBearerToken(const std::optional<QString>& accessToken);

    // Removes the stored tokens and the current bearer value; the cached user stays.
    void clearStoredTokens();
    // Renews the tokens with the stored refresh token and yields the new access token. Callers
    // that come while a renewal runs share it. Fails with "Sin refresh token" or "Refresh sin token"
    // (ChainedError), or with the renewal's BackendError.
    QCoro::Task<QString> refreshAccessToken();

    SessionTokens& tokens() { return m_tokens; }

signals:
    // The server rejected the till's key twice and the pairing is gone: the front end restarts
    // on the pairing screen.
    void terminalUnpaired();

private:
    static BackendRequest makeRequest(QByteArray method, QString path, QJsonValue body, RequestOptions options);
    QUrl resolve(const BackendRequest& request) const;
    void addCredentials(BackendRequest& request) const;
    QCoro::Task<BackendResponse> transmit(BackendRequest request);
    QCoro::Task<BackendResponse> recover(BackendRequest request, BackendError error);
    QCoro::Task<QString> renewTokens();
    QCoro::Task<> checkKeyRejection(QByteArray rejectedKey);
    QCoro::Task<bool> isApiKeyRejected();
    void finishMessage(BackendError& error) const;

    QUrl m_apiUrl;
    TerminalCredentials& m_credentials;
    SessionTokens m_tokens;
    BackendClientSettings m_settings;
    QNetworkAccessManager m_network;
    std::optional<QString> m_bearer;
    SingleFlight<QString> m_renewal;
    SingleFlight<bool> m_keyProbe;
};

} // namespace talmir
