#include "platform/agent_http_client.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

namespace talmir {

AgentHttpClient::AgentHttpClient(quint16 port)
    : m_port(port)
{
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_network.setCookieJar(nullptr);
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

bool AgentHttpClient::isAllowed(const QUrl& url) const
{
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty())
        return false;
    const QString host = url.host();
    if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost"))
        return false;
    return url.port() == int(m_port);
}

QUrl AgentHttpClient::urlFor(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QCoro::Task<AgentHttpResponse> AgentHttpClient::request(
    QByteArray method, QUrl url, std::optional<QByteArray> jsonBody, std::chrono::milliseconds timeout)
{
    if (!isAllowed(url))
        throw AgentTransportError(AgentFailureKind::NotAllowed,
            QStringLiteral("dirección no permitida para el agente: %1").arg(url.toString(QUrl::RemoveUserInfo)));

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (jsonBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    // The manager owns the reply; it is let go once read, or with the manager if the client goes first.
    QPointer<QNetworkReply> reply = jsonBody ? m_network.sendCustomRequest(request, method, *jsonBody)
                                             : m_network.sendCustomRequest(request, method);
    const auto release = qScopeGuard([&reply] {
        if (reply)
            reply->deleteLater();
    });
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, r = reply.data()] {
        timedOut = true;
        r->abort();
    });
    timer.start(timeout);
    co_await reply.data();
    timer.stop();
    if (!reply)
        throw AgentTransportError(AgentFailureKind::Other, QStringLiteral("el cliente se cerró"));

    if (timedOut)
        throw AgentTransportError(AgentFailureKind::TimedOut, QStringLiteral("tiempo de espera agotado"));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() > 0)
        co_return AgentHttpResponse { status.toInt(), reply->readAll() };

    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        throw AgentTransportError(AgentFailureKind::Refused, reply->errorString());
    case QNetworkReply::RemoteHostClosedError:
        throw AgentTransportError(AgentFailureKind::Closed, reply->errorString());
    default:
        throw AgentTransportError(AgentFailureKind::Other, reply->errorString());
    }
}

} // namespace talmir
