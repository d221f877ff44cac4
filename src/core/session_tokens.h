#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace talmir {

class LocalStorage;

// The signed-in session's tokens in the till's local storage, under the keys the session and the
// back-end client share.
class SessionTokens
{
public:
    static constexpr auto accessTokenKey = "pos-jwt-access-token";
    static constexpr auto refreshTokenKey = "pos-jwt-refresh-token";
    static constexpr auto expiresAtKey = "pos-jwt-expires-at";

    explicit SessionTokens(LocalStorage& storage);

    std::optional<QString> accessToken() const;
    std::optional<QString> refreshToken() const;
    // The stored expiry, decimal text of milliseconds since the epoch, as stored.
    std::optional<QString> expiresAt() const;

    // Stores the access token, and the refresh token and the server's `tokenExpires` when present.
    void store(const QString& accessToken, const std::optional<QString>& refreshToken, const QJsonValue& tokenExpires);
    // Removes the three keys.
    void clear();

    // `tokenExpires` as decimal text; none when it is neither a number nor a text.
    static std::optional<QString> expiryText(const QJsonValue& tokenExpires);

private:
    LocalStorage& m_storage;
};

} // namespace talmir
