/*
 * Takes Updater from the manifest to the installer: check() fetches /latest.json and answers a
 * release or nothing, and downloadAndInstall() fetches the package and hands it over only if its
 * signature holds. init() gives each test a fresh server, key pair and recording installer.
 * publish() has to run before check(), as it puts the manifest on the server, and settings()
 * carries the public half of the same signer. Version order, replacing the program file and
 * relaunching are tested without any request to the server.
 */
#include "platform/relauncher.h"
#include "platform/updater.h"

#include "core_await.h"
#include "platform_http_stub.h"
#include "platform_minisign.h"
#include "test_paths.h"
#include "wine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir;
using talmir::test::await;
using talmir::test::HttpStub;
using talmir::test::MinisignTestKey;

namespace {

// Keeps what it is given and installs nothing. An empty list afterwards shows that Updater stopped
// before reaching the installer.
class RecordingInstaller final : public UpdateInstaller
{
public:
    void install(const QByteArray& package, const ReleaseInfo& release) override
    {
        installed.append(package);
        versions.append(release.version);
    }
    QList<QByteArray> installed;
    QStringList versions;
};

// At 100021 bytes it cannot fit in one TLS record, which holds at most 16384, so a download has to
// be put together from at least seven.
const QByteArray package = QByteArray("MSI package of 1.0.1 ") + QByteArray(100000, 'p');

} // namespace

// The update road over a real TLS server on 127.0.0.1 with a test certificate and a test key pair.
class TestUpdater : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before all tests, since the client must trust the test certificate before its
    // first connection.
    void initTestCase() { talmir::test::trustPlatformTlsCertificate(); }

    void init()
    {
        m_server = std::make_unique<HttpStub>();
        // If listening fails here, Qt Test does not run the test function at all.
        QVERIFY(m_server->listenTls(talmir::test::platformTlsServerConfiguration()));
        m_signer = std::make_unique<MinisignTestKey>();
        // Assigning an empty one clears what the previous test or row recorded.
        m_installer = RecordingInstaller();
    }

    void versions_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        QTest::newRow("patch") << "1.0.1"
                               << "1.0.0" << true;
        QTest::newRow("same") << "1.0.0"
                              << "1.0.0" << false;
        QTest::newRow("older") << "0.9.9"
                               << "1.0.0" << false;
        QTest::newRow("minor beats patch") << "1.1.0"
                                           << "1.0.9" << true;
        // Compared as text, "1.10.0" would sort below "1.9.0"; as numbers, 10 is above 9.
        QTest::newRow("numeric not text") << "1.10.0"
                                          << "1.9.0" << true;
        QTest::newRow("leading v") << "v1.0.1"
                                   << "1.0.0" << true;
        QTest::newRow("release beats its pre-release") << "1.0.1"
                                                       << "1.0.1-beta.1" << true;
        QTest::newRow("pre-release below release") << "1.0.1-rc.1"
                                                   << "1.0.1" << false;
        // Numbers inside a pre-release follow the same rule: beta.10 comes after beta.9.
        QTest::newRow("pre-release numbers by value") << "1.0.1-beta.10"
                                                      << "1.0.1-beta.9" << true;
        // In semantic versioning a word ranks above a plain number, so beta.1 is newer than 1.
        QTest::newRow("pre-release number below word") << "1.0.1-beta.1"
                                                       << "1.0.1-1" << true;
        // When all shared parts are equal, the longer pre-release is the later one.
        QTest::newRow("longer pre-release later") << "1.0.1-rc.1"
                                                  << "1.0.1-rc" << true;
        // A text that cannot be read as a version is not newer, so it is not offered as an update.
        QTest::newRow("not a version") << "latest"
                                       << "1.0.0" << false;
    }

    void versions()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        QCOMPARE(Updater::isNewer(candidate, current), newer);
    }

    void installsOnlyAfterTheSignatureChecks_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<bool>("signedByUs");
        QTest::addColumn<bool>("installed");
        QByteArray tampered = package;
        // Changes one byte and keeps the length, so a comparison of sizes would not notice.
        tampered[5000] = 'X';
        QTest::newRow("signed package") << package << true << true;
        QTest::newRow("tampered package") << tampered << true << false;
        QTest::newRow("signed with another key") << package << false << false;
    }

    void installsOnlyAfterTheSignatureChecks()
    {
        QFETCH(QByteArray, served);
        QFETCH(bool, signedByUs);
        QFETCH(bool, installed);
        TALMIR_SKIP_UNDER_WINE(wineHasNoTlsServer);
        const MinisignTestKey stranger;
        // The signature is made over the untouched package in each row, whatever is served. In the
        // tampered row it is therefore valid, but for other bytes.
        publish(QStringLiteral("1.0.1"), m_server->url(QStringLiteral("/pkg/talmir_1.0.1_x64.msi")),
            signedByUs ? m_signer->manifestSignature(package) : stranger.manifestSignature(package));
        m_server->setResponse("/pkg/talmir_1.0.1_x64.msi", { 200, served, {} });

        Updater updater(settings(), m_installer);
        const auto release = await(updater.check());
        // check() succeeds in all three rows, because it reads only the manifest; a bad package
        // shows itself during the download.
        QVERIFY(release);
        QCOMPARE(release->version, QStringLiteral("1.0.1"));
        if (installed) {
            await(updater.downloadAndInstall(*release));
            QCOMPARE(m_installer.installed, QList<QByteArray>({ package }));
        } else {
            QVERIFY_THROWS_EXCEPTION(UpdateError, await(updater.downloadAndInstall(*release)));
            QVERIFY(m_installer.installed.isEmpty());
        }
    }

    void nothingNewerNothingToDo()
    {
        TALMIR_SKIP_UNDER_WINE(wineHasNoTlsServer);
        // The same version as the current one in settings(), so there is nothing to offer even
        // though the manifest is well formed.
        publish(
            QStringLiteral("1.0.0"), m_server->url(QStringLiteral("/pkg.msi")), m_signer->manifestSignature(package));
        Updater updater(settings(), m_installer);
        QVERIFY(!await(updater.check()));
    }

    void plainHttpIsRefused()
    {
        // A manifest address over http is refused before any connection.
        UpdaterSettings plain = settings();
        // Host and port stay those of the running server, so a connection attempt would be
        // counted. This part needs no TLS exchange and therefore comes before the skip.
        plain.endpoint.setScheme(QStringLiteral("http"));
        Updater refused(plain, m_installer);
        QVERIFY_THROWS_EXCEPTION(UpdateError, await(refused.check()));
        QCOMPARE(m_server->connections(), 0);

        // A package offered over http is refused too.
        TALMIR_SKIP_UNDER_WINE(wineHasNoTlsServer);
        QUrl packageUrl = m_server->url(QStringLiteral("/pkg.msi"));
        packageUrl.setScheme(QStringLiteral("http"));
        // The manifest itself arrives over https. It is the package address inside it that makes
        // check() throw, before any download is asked for.
        publish(QStringLiteral("1.0.1"), packageUrl, m_signer->manifestSignature(package));
        Updater updater(settings(), m_installer);
        QVERIFY_THROWS_EXCEPTION(UpdateError, await(updater.check()));

        // And a redirect from https to http is not followed.
        HttpStub downgrade;
        QVERIFY(downgrade.listen());
        // Replaces the manifest from the step above with one whose package address is https, so
        // check() passes and the redirect is met only during the download.
        publish(
            QStringLiteral("1.0.1"), m_server->url(QStringLiteral("/pkg.msi")), m_signer->manifestSignature(package));
        m_server->setResponse(
            "/pkg.msi", { 302, {}, { { "Location", downgrade.url(QStringLiteral("/pkg.msi")).toEncoded() } } });
        const auto release = await(updater.check());
        QVERIFY_THROWS_EXCEPTION(UpdateError, await(updater.downloadAndInstall(*release)));
        // No connection at all: the redirect is refused on its address, not after its answer has
        // been read.
        QCOMPARE(downgrade.connections(), 0);
        QVERIFY(m_installer.installed.isEmpty());
    }

    void replaceProgramInstaller()
    {
        QTemporaryDir dir;
#ifdef Q_OS_WIN
        const QString program = dir.filePath(QStringLiteral("talmir-pos.exe"));
#else
        const QString program = dir.filePath(QStringLiteral("talmir-pos"));
#endif
        QFile old(program);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old program");
        // Closed before the installer runs, so the old bytes are on disk and no open handle stands
        // in the way of replacing the file on Windows.
        old.close();
        ReplaceProgramInstaller(program).install("#!/bin/sh\necho new\n", {});
        // QFile opens by name, so this reads whatever file now stands at the path, even if the old
        // one was swapped for another.
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("#!/bin/sh\necho new\n"));
        // The old file was created without an execute bit, so on Unix the installer has to set it.
        // Windows goes by the file's extension, hence the .exe name above.
        QVERIFY(QFileInfo(program).isExecutable());
    }

    void relaunchStartsTheProgramThenQuits()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("started"));
#ifdef Q_OS_WIN
        // The installer's stand-in writes down its arguments, as the script does on Linux.
        const QString program = dir.filePath(QStringLiteral("talmir-pos.exe"));
        QVERIFY(QFile::copy(test::builtProgram(QStringLiteral("talmir-installer-stub")), program));
        // The started program inherits this variable and learns from it where to write.
        qputenv("TALMIR_INSTALLER_STUB_OUT", QDir::toNativeSeparators(marker).toLocal8Bit());
#else
        const QString program = dir.filePath(QStringLiteral("talmir-pos"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The arguments go to a temporary file that is then renamed, so the marker appears
        // complete and the wait below never meets a half-written one.
        script.write("#!/bin/sh\necho \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"" + marker.toUtf8() + "\"\n");
        // Linux refuses to run a file that is still open for writing, so it must be closed before
        // the relaunch.
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif

        // -1 means that the quit callback has not been called.
        int quitCode = -1;
        ProcessRelauncher(program, { QStringLiteral("--demo") }, [&](int code) { quitCode = code; }).relaunch();
        // Read straight after relaunch() returns, so the callback must have run within the call
        // and not later from the event loop.
        QCOMPARE(quitCode, 0);
        // The program runs on its own, so its output has to be waited for. "--demo" and a line
        // break make 7 bytes, and a missing file counts as size 0.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() >= 7, 10000);
        QFile started(marker);
        QVERIFY(started.open(QIODevice::ReadOnly));
        // Windows ends the line with a carriage return as well; it is dropped so that one
        // expectation serves both systems.
        QCOMPARE(started.readAll().replace('\r', ""), QByteArray("--demo\n"));

        quitCode = -1;
        // If the new program cannot be started, the running one must not quit, or the user would
        // be left with neither.
        ProcessRelauncher missing(dir.filePath(QStringLiteral("gone")), {}, [&](int code) { quitCode = code; });
        QVERIFY_THROWS_EXCEPTION(RelaunchError, missing.relaunch());
        QCOMPARE(quitCode, -1);
    }

private:
    // The platform name has to match the one publish() writes, and the current version is the base
    // for the versions the tests publish: 1.0.1 is newer, 1.0.0 is not.
    UpdaterSettings settings() const
    {
        return { m_server->url(QStringLiteral("/latest.json")), m_signer->publicKeySetting(), QStringLiteral("1.0.0"),
            QStringLiteral("windows-x86_64") };
    }

    void publish(const QString& version, const QUrl& url, const QByteArray& signature)
    {
        const QJsonObject manifest { { QStringLiteral("version"), version },
            { QStringLiteral("notes"), QStringLiteral("Mejoras") },
            { QStringLiteral("pub_date"), QStringLiteral("2026-01-15T12:00:00Z") },
            { QStringLiteral("platforms"),
                QJsonObject { { QStringLiteral("windows-x86_64"),
                    QJsonObject { { QStringLiteral("url"), url.toString() },
                        { QStringLiteral("signature"), QString::fromLatin1(signature) } } } } } };
        // Sets the answer for the same path each time, so a later call replaces the manifest for
        // an Updater that already exists.
        m_server->setResponse("/latest.json", { 200, QJsonDocument(manifest).toJson(), {} });
    }

    std::unique_ptr<HttpStub> m_server;
    std::unique_ptr<MinisignTestKey> m_signer;
    // Handed to each Updater and read by the test afterwards, so both have to work on this one
    // object.
    RecordingInstaller m_installer;
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "test_updater.moc"
