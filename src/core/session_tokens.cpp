/*
 * Passes the session's three entries straight to and from local storage and holds no copy in
 * memory, so each getter reads what is stored at that moment. The expiry is turned into text on
 * its way in and handed back unparsed.
 */
#include "core/session_tokens.h"

#include "platform/local_storage.h"

#include <cmath>

namespace talmir {

SessionTokens::SessionTokens(LocalStorage& storage)
    : m_storage(storage)
{ }

std::optional<QString> SessionTokens::accessToken() const
{
    return m_storage.getItem(QLatin1String(accessTokenKey));
}

std::optional<QString> SessionTokens::refreshToken() const
{
    return m_storage.getItem(QLatin1String(refreshTokenKey));
}

std::optional<QString> SessionTokens::expiresAt() const
{
    return m_storage.getItem(QLatin1String(expiresAtKey));
}

void SessionTokens::store(
    const QString& accessToken, const std::optional<QString>& refreshToken, const QJsonValue& tokenExpires)
{
    m_storage.setItem(QLatin1String(accessTokenKey), accessToken);
    // When no refresh token comes with the call, the stored one stays in place.
    if (refreshToken)
        m_storage.setItem(QLatin1String(refreshTokenKey), *refreshToken);
    if (const auto expiry = expiryText(tokenExpires))
        m_storage.setItem(QLatin1String(expiresAtKey), *expiry);
}

void SessionTokens::clear()
{
    m_storage.removeItem(QLatin1String(accessTokenKey));
    m_storage.removeItem(QLatin1String(refreshTokenKey));
    m_storage.removeItem(QLatin1String(expiresAtKey));
}

std::optional<QString> SessionTokens::expiryText(const QJsonValue& tokenExpires)
{
    if (tokenExpires.isString())
        return tokenExpires.toString();
    if (!tokenExpires.isDouble())
        return std::nullopt;
    // Whole values below 9.0e15 lie under 2^53, so the double holds them exactly and they fit
    // qint64: 1.7e12 becomes "1700000000000". Others, such as 1.5, get up to 17 significant
    // digits, enough to read the same double back.
    const double value = tokenExpires.toDouble();
    // Whole milliseconds are written without a fraction or an exponent.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', 17);
}

} // namespace talmir
