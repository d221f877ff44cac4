/*
 * Checks how the till starts and, above all, how it refuses to start. The first test calls the
 * configuration builder in this process and reads what it reports to a stream. The others run the
 * built program or the demo script as child processes and judge them by exit code, error output
 * and the files left in a temporary data folder. Each child gets an edited copy of the
 * environment, so settings on the developer's machine do not leak in.
 */
#include "app/gui/startup.h"

#include "test_paths.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What the start-up wrote on its error stream.
QByteArray reportOf(const std::function<talmir::ApplicationConfig()>& builder, unsigned stackSize,
    std::optional<talmir::ApplicationConfig>& config)
{
    // A temporary file stands in for the error stream, since the function under test writes to a
    // FILE pointer. The configuration goes back through the reference parameter and the text
    // through the return value.
    std::FILE* err = std::tmpfile();
    config = talmir::buildConfigurationOrReport(builder, err, stackSize);
    // Writing leaves the position at the end, and C requires a repositioning between writing and
    // reading the same stream.
    std::rewind(err);
    QByteArray text;
    char buffer[512];
    // fread returns zero at the end of the file, which ends the loop. A last block shorter than
    // the buffer is appended with its real length.
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, err))
        text.append(buffer, qsizetype(n));
    // Closing also deletes the file that tmpfile made.
    std::fclose(err);
    return text;
}

} // namespace

// The program itself, run as a process: a broken configuration must end it with 101 and one line.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void failuresOfTheConfigurationThreadAreOneLine()
    {
        // Reused by the three calls below; reportOf overwrites it each time.
        std::optional<talmir::ApplicationConfig> config;

        // A reason that spans lines still gives one line.
        QByteArray err
            = reportOf([]() -> talmir::ApplicationConfig { throw talmir::ConfigError("primera\nsegunda\r\ntercera"); },
                talmir::startupStackSize, config);
        QVERIFY(!config);
        // The single newline is the one that ends the report, so none of those inside the reason
        // got through.
        QCOMPARE(err.count('\n'), 1);
        // Each line-break character becomes one space. The "\r\n" pair therefore leaves two spaces
        // before the last word, while the lone "\n" leaves one.
        QVERIFY2(err.contains("primera segunda  tercera"), err.constData());

        // A thread that cannot be made: the builder never runs.
        bool built = false;
        // Must be registered before the call. Qt logs the failed thread start itself, and Qt Test
        // would also fail this test if the message did not come.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("QThread::start")));
        err = reportOf(
            [&built] {
                built = true;
                return talmir::ApplicationConfig {};
            },
            1, config);
        QVERIFY(!config);
        QVERIFY(!built);
        // The text says 8MiB although this call asked for a stack of 1, so the size in the message
        // does not follow the argument.
        QCOMPARE(err, QByteArray("talmir-pos: unable to create thread with 8MiB stack\n"));

        config.reset();
        err = reportOf([] { return talmir::ApplicationConfig {}; }, talmir::startupStackSize, config);
        QVERIFY(config);
        // A successful start writes nothing to the error stream.
        QVERIFY(err.isEmpty());
    }

    void configurationFailureExits101WithOneLine_data()
    {
        // Written as it stands to talmir.json in the child's data folder.
        QTest::addColumn<QByteArray>("settings");
        // An empty value removes the server variable from the child's environment, so the row
        // tests the settings file alone.
        QTest::addColumn<QString>("serverEnv");
        QTest::newRow("malformed talmir.json") << QByteArray("{ not json") << QString();
        QTest::newRow("server over plain http") << QByteArray("{}") << QStringLiteral("http://example.com");
        QTest::newRow("server not a url") << QByteArray("{\"serverUrl\": \"::::\"}") << QString();
        // The bad value has a line break of its own, and the report that follows must still be one
        // line.
        QTest::newRow("server address with a line break")
            << QByteArray("{}") << QStringLiteral("https://example.com\nsecond line");
        // Three slashes leave the host empty, although the text still parses as an address.
        QTest::newRow("update address without host")
            << QByteArray("{\"updateEndpoint\": \"https:///latest.json\"}") << QString();
        QTest::newRow("update key not a minisign key")
            << QByteArray("{\"updatePublicKey\": \"not-a-key\"}") << QString();
    }

    void configurationFailureExits101WithOneLine()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, serverEnv);
        // A new folder for each row, deleted with its contents when the slot returns.
        QTemporaryDir data;
        QFile file(data.filePath(QStringLiteral("talmir.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
        // Closing flushes the settings to disk before the child process reads them.
        file.close();

        QProcess process;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALMIR_DATA_DIR"), data.path());
        // The child is a GUI program; the offscreen platform lets it run where there is no
        // display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The update variables are removed so that values inherited from the machine cannot change
        // the outcome of a row.
        env.remove(QStringLiteral("TALMIR_UPDATE_ENDPOINT"));
        env.remove(QStringLiteral("TALMIR_UPDATE_PUBKEY"));
        if (serverEnv.isEmpty())
            env.remove(QStringLiteral("TALMIR_SERVER_URL"));
        else
            env.insert(QStringLiteral("TALMIR_SERVER_URL"), serverEnv);
        process.setProcessEnvironment(env);
        process.start(talmir::test::builtProgram(QStringLiteral("talmir-pos")), {});
        // Also false when the program could not be started, so a missing executable fails here.
        QVERIFY(process.waitForFinished(30000));
        // Checked before the code because an exit code means nothing after a crash.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 101);
        const QByteArray err = process.readAllStandardError();
        QCOMPARE(err.count('\n'), 1);
        QVERIFY(err.endsWith('\n'));
        // The accented word is compared as UTF-8 bytes, the encoding expected on the error stream.
        QVERIFY2(err.contains("configuración"), err.constData());
        // No database is touched on the way.
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("pos.db"))));
    }

    // Two tills on one data folder would overwrite each other's work: the second is refused.
    void secondTillOnTheSameDataIsRefused()
    {
        QTemporaryDir data;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALMIR_DATA_DIR"), data.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A server that answers nothing: the first till stays on its pairing screen.
        env.insert(QStringLiteral("TALMIR_SERVER_URL"), QStringLiteral("http://127.0.0.1:9"));
        env.remove(QStringLiteral("TALMIR_UPDATE_ENDPOINT"));
        env.remove(QStringLiteral("TALMIR_UPDATE_PUBKEY"));

        QProcess first;
        first.setProcessEnvironment(env);
        first.start(talmir::test::builtProgram(QStringLiteral("talmir-pos")), {});
        QVERIFY(first.waitForStarted());
        // Runs on any way out, including a failed check. It is declared after the folder and the
        // process, so the first till is stopped before either of them is destroyed.
        const auto stop = qScopeGuard([&first] {
            first.kill();
            first.waitForFinished(10000);
        });
        // The database file shows that the first till has reached its data. Without this wait the
        // two processes would race, and either one could be the one refused.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(data.filePath(QStringLiteral("pos.db"))), 30000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(talmir::test::builtProgram(QStringLiteral("talmir-pos")), {});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 101);
        const QString err = QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("TALMIR POS ya está abierto en este equipo")), qPrintable(err));
        // The refusal must not disturb the till that was already open.
        QCOMPARE(first.state(), QProcess::Running);
    }

    // The demo on a machine without a display says what to do, before building anything.
    void demoWithoutADisplaySaysWhatToDo()
    {
        QProcess demo;
        auto env = QProcessEnvironment::systemEnvironment();
        // With the display variables gone, the script sees a machine without a screen even when
        // the test runs on a desktop.
        for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
            env.remove(QString::fromLatin1(name));
        // A folder this test does not create, so the script finds no finished build there to run.
        env.insert(QStringLiteral("TALMIR_BUILD"), QDir::temp().filePath(QStringLiteral("talmir-no-build")));
        demo.setProcessEnvironment(env);
        demo.start(QStringLiteral("bash"), { talmir::test::sourceFile(QStringLiteral("scripts/demo")) });
        QVERIFY(demo.waitForFinished(30000));
        // The script's own code, distinct from the 101 that the program uses when it refuses to
        // start.
        QCOMPARE(demo.exitCode(), 2);
        const QString err = QString::fromUtf8(demo.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("xvfb-run -a scripts/demo")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("no display")), qPrintable(err));
    }
};

// No application with a GUI is needed here: the windows belong to the child processes.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
