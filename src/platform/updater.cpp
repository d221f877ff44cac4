/*
 * Finds out whether a release manifest offers something newer and, when asked, downloads and
 * installs that package. check() and downloadAndInstall() both go through fetch(), which holds the
 * rules on HTTPS, size and status; the caller carries the ReleaseInfo from the first to the
 * second. The package reaches the installer only after its minisign signature has been verified. A
 * nullopt from check() means there is nothing newer, while the problems detected here are thrown
 * as UpdateError.
 */
#include "platform/updater.h"

#include "platform/awaiters.h"
#include "platform/minisign.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>
#include <QVersionNumber>

#include <algorithm>

namespace talmir {

namespace {

// Byte limits passed to fetch(): 1 MiB for the manifest and 1 GiB for the package. The body is
// held in memory, so they also bound what a download may use.
constexpr qint64 manifestLimit = 1 << 20;
constexpr qint64 packageLimit = qint64(1) << 30;

bool isHttps(const QUrl& url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

struct Version
{
    QVersionNumber number;
    QString preRelease;
};

std::optional<Version> parseVersion(QString text)
{
    text = text.trimmed();
    if (text.startsWith(QLatin1Char('v')))
        text.remove(0, 1);
    // Three numbers are required. The pre-release is captured; build metadata after "+" is
    // accepted but dropped. "v1.4.0-beta.2+77" gives 1.4.0 with "beta.2", and "1.4" gives nullopt.
    static const QRegularExpression form(
        QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)(?:-([0-9A-Za-z.-]+))?(?:\\+[0-9A-Za-z.-]+)?$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return Version { QVersionNumber(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()),
        match.captured(4) };
}

bool isNumeric(const QString& identifier)
{
    // all_of is true for an empty range, so the gap in "beta..1" needs its own test to not count
    // as a number.
    return !identifier.isEmpty()
        && std::all_of(identifier.begin(), identifier.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Order of two pre-releases: dot-separated identifiers in turn, numbers by value and below words, words
// in ASCII order; the one that runs out first is the earlier ("beta" < "beta.1" < "beta.2" < "beta.10").
int comparePreRelease(const QString& a, const QString& b)
{
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    for (qsizetype i = 0; i < std::min(left.size(), right.size()); ++i) {
        const QString& x = left.at(i);
        const QString& y = right.at(i);
        const bool xNumber = isNumeric(x);
        const bool yNumber = isNumeric(y);
        if (xNumber && yNumber) {
            // As digit strings (no leading zeros in a version): the longer is the larger, at any size.
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            // Digit strings of equal length sort as their values do: "19" comes before "20".
            if (const int order = x.compare(y); order != 0)
                return order;
        } else if (xNumber != yNumber) {
            return xNumber ? -1 : 1;
        } else if (const int order = x.compare(y); order != 0) {
            return order;
        }
    }
    return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}

} // namespace

QString defaultUpdateTarget()
{
#ifdef Q_OS_WIN
    const QString os = QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    const QString os = QStringLiteral("darwin");
#else
    const QString os = QStringLiteral("linux");
#endif
    // Qt's "arm64" becomes "aarch64", so such a Linux machine looks for "linux-aarch64". Names not
    // listed here pass through as Qt gives them.
    QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == QLatin1String("x86_64") || arch == QLatin1String("amd64"))
        arch = QStringLiteral("x86_64");
    else if (arch == QLatin1String("arm64"))
        arch = QStringLiteral("aarch64");
    return os + QLatin1Char('-') + arch;
}

Updater::Updater(UpdaterSettings settings, UpdateInstaller& installer)
    : m_settings(std::move(settings))
    , m_installer(installer)
{
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

bool Updater::isNewer(const QString& candidate, const QString& current)
{
    const auto a = parseVersion(candidate);
    const auto b = parseVersion(current);
    // When either version cannot be read there is no order between them, and no update is offered.
    if (!a || !b)
        return false;
    // Compared number by number, not as text: 1.10.0 is later than 1.9.0.
    const int order = QVersionNumber::compare(a->number, b->number);
    if (order != 0)
        return order > 0;
    // Same numbers: a release is later than its pre-releases.
    if (a->preRelease.isEmpty() || b->preRelease.isEmpty())
        return a->preRelease.isEmpty() && !b->preRelease.isEmpty();
    return comparePreRelease(a->preRelease, b->preRelease) > 0;
}

// The URL is taken by value because the coroutine goes on using it after the wait, when the
// caller's own object may be gone.
QCoro::Task<QByteArray> Updater::fetch(QUrl url, qint64 limit)
{
    if (!isHttps(url))
        throw UpdateError("Las actualizaciones sólo se descargan por HTTPS.");
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The reply can be destroyed while the coroutine is suspended, for example together with its
    // network manager. The QPointer then turns null, which is why it is tested after the wait and
    // in the guard.
    QPointer<QNetworkReply> reply = m_network.get(request);
    const auto release = qScopeGuard([&reply] {
        if (reply)
            reply->deleteLater();
    });
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
        [&tooLarge, limit, r = reply.data()](qint64 received, qint64 total) {
            // The announced total stops an oversized download early. It is -1 when the server
            // gives no size, so the bytes received are checked as well.
            if (received > limit || total > limit) {
                tooLarge = true;
                r->abort();
            }
        });
    co_await replyFinished(reply.data());
    if (!reply)
        throw UpdateError("La descarga se interrumpió.");
    // Comes before the general error test, because abort() also sets an error on the reply and
    // would hide the real reason.
    if (tooLarge)
        throw UpdateError("La descarga de la actualización es demasiado grande.");
    // User info and query are left out of the message, since they may carry credentials.
    if (reply->error() != QNetworkReply::NoError)
        throw UpdateError("No se pudo descargar " + url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString()
            + ": " + reply->errorString().toStdString());
    // A redirect that was not followed (to plain http) leaves a 3xx answer.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        throw UpdateError("El servidor de actualizaciones respondió " + std::to_string(status) + ".");
    co_return reply->readAll();
}

QCoro::Task<std::optional<ReleaseInfo>> Updater::check()
{
    const QByteArray body = co_await fetch(m_settings.endpoint, manifestLimit);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Text that does not parse gives a null document, so this catches bad JSON as well as an
    // array.
    if (!doc.isObject())
        throw UpdateError("El manifiesto de actualizaciones no es JSON válido.");
    const QJsonObject manifest = doc.object();

    ReleaseInfo release;
    release.version = manifest.value(QStringLiteral("version")).toString();
    release.notes = manifest.value(QStringLiteral("notes")).toString();
    release.pubDate = manifest.value(QStringLiteral("pub_date")).toString();
    if (!parseVersion(release.version))
        throw UpdateError("El manifiesto de actualizaciones no trae una versión válida.");
    // Decided before the package entry is read, so a manifest without a package for this platform
    // is an error only when it has something newer.
    if (!isNewer(release.version, m_settings.currentVersion))
        co_return std::nullopt;

    QJsonObject entry = manifest;
    // Once "platforms" is present only the entry for the target counts; a top-level "url" or
    // "signature" is no fallback.
    if (manifest.contains(QStringLiteral("platforms"))) {
        entry = manifest.value(QStringLiteral("platforms")).toObject().value(m_settings.target).toObject();
        if (entry.isEmpty())
            throw UpdateError("La actualización " + release.version.toStdString() + " no trae paquete para "
                + m_settings.target.toStdString() + ".");
    }
    release.url = QUrl(entry.value(QStringLiteral("url")).toString());
    release.signature = entry.value(QStringLiteral("signature")).toString().toLatin1();
    // Refused here so that a release that could not be installed is not offered; fetch() tests the
    // URL again before downloading.
    if (!isHttps(release.url))
        throw UpdateError("El paquete de la actualización no se ofrece por HTTPS.");
    if (release.signature.isEmpty())
        throw UpdateError("El paquete de la actualización no trae firma.");
    co_return release;
}

QCoro::Task<void> Updater::downloadAndInstall(ReleaseInfo release)
{
    // Parsed before the download, so a bad key setting fails at once and not after a large
    // transfer.
    const auto key = parseMinisignPublicKey(m_settings.publicKey);
    if (!key)
        throw UpdateError("No hay una clave pública válida para verificar las actualizaciones.");
    const QByteArray package = co_await fetch(release.url, packageLimit);
    try {
        // Must stay between the download and the install: it throws on a bad signature, and that
        // is what keeps the package from the installer. The SignatureError is rethrown as
        // UpdateError, the type callers are told to expect.
        verifyMinisign(package, release.signature, *key);
    } catch (const SignatureError& e) {
        throw UpdateError(e.what());
    }
    m_installer.install(package, release);
}

} // namespace talmir
