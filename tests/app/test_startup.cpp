#include "test_paths.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The program itself, run as a process: a broken configuration must end it with 101 and one line.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void configurationFailureExits101WithOneLine_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("serverEnv");
        QTest::newRow("malformed talmir.json") << QByteArray("{ not json") << QString();
        QTest::newRow("server over plain http") << QByteArray("{}") << QStringLiteral("http://example.com");
        QTest::newRow("server not a url") << QByteArray("{\"serverUrl\": \"::::\"}") << QString();
    }

    void configurationFailureExits101WithOneLine()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, serverEnv);
        QTemporaryDir data;
        QFile file(data.filePath(QStringLiteral("talmir.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
        file.close();

        QProcess process;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TALMIR_DATA_DIR"), data.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (serverEnv.isEmpty())
            env.remove(QStringLiteral("TALMIR_SERVER_URL"));
        else
            env.insert(QStringLiteral("TALMIR_SERVER_URL"), serverEnv);
        process.setProcessEnvironment(env);
        process.start(talmir::test::builtProgram(QStringLiteral("talmir-pos")), {});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 101);
        const QByteArray err = process.readAllStandardError();
        QCOMPARE(err.count('\n'), 1);
        QVERIFY(err.endsWith('\n'));
        QVERIFY2(err.contains("configuración"), err.constData());
        // No database is touched on the way.
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("pos.db"))));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
