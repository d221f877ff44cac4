#include "platform/companion_runner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace talmir;
using namespace std::chrono_literals;

namespace {

// A companion of the test's own: a shell script named like the real one.
void writeCompanion(const QString& folder, const QByteArray& body)
{
    QFile file(folder + QStringLiteral("/hka-sidecar"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

} // namespace

class TestCompanionRunner : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_folder.emplace(); }

    void argumentsTravelAsAVector()
    {
        writeCompanion(m_folder->path(), R"(for a in "$@"; do printf '[%s]' "$a"; done; echo)");
        CompanionRunner runner(m_folder->path());
        const QString marker = m_folder->filePath(QStringLiteral("injected"));
        // On a plain thread without an event loop, as a command handler runs it.
        bool ended = false;
        QString output;
        std::thread worker([&] {
            auto run = runner.start({ QStringLiteral("--port"), QStringLiteral("COM 3"), QStringLiteral("--cmd"),
                QStringLiteral("I0X\"; touch %1; \"").arg(marker), QString() });
            ended = run->waitForEnd(10s);
            output = run->output();
        });
        worker.join();
        QVERIFY(ended);
        QCOMPARE(output, QStringLiteral("[--port][COM 3][--cmd][I0X\"; touch %1; \"][]\n").arg(marker));
        QVERIFY(!QFile::exists(marker));
    }

    void firstLineStopsTheWait_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("stop");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("errorOutput");
        QTest::newRow("line then keeps running") << QByteArray("echo '{\"success\":true}'; exec sleep 30")
                                                 << int(CompanionRun::Stop::LineFeed) << "{\"success\":true}\n"
                                                 << "";
        QTest::newRow("two pieces then ends") << QByteArray("printf '{\"ok\":'; sleep 0.1; printf 'true}'")
                                              << int(CompanionRun::Stop::Ended) << "{\"ok\":true}"
                                              << "";
        QTest::newRow("carriage return alone")
            << QByteArray("printf 'x\\r'; exec sleep 30") << int(CompanionRun::Stop::Deadline) << "x\r"
            << "";
        QTest::newRow("only standard error")
            << QByteArray("echo 'sin puerto' >&2; exit 3") << int(CompanionRun::Stop::Ended) << ""
            << "sin puerto\n";
        QTest::newRow("silent") << QByteArray("exec sleep 30") << int(CompanionRun::Stop::Deadline) << ""
                                << "";
    }

    void firstLineStopsTheWait()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, stop);
        QFETCH(QString, output);
        QFETCH(QString, errorOutput);
        writeCompanion(m_folder->path(), script);
        auto run = CompanionRunner(m_folder->path()).start({});
        if (stop == int(CompanionRun::Stop::Deadline)) {
            // Each wait is short; a busy machine may start the child late, so wait again until its output is in.
            const QDeadlineTimer startedLate(10s);
            do
                QCOMPARE(int(run->waitForFirstLine(300ms)), stop);
            while (run->output() != output && !startedLate.hasExpired());
        } else {
            QCOMPARE(int(run->waitForFirstLine(10s)), stop);
        }
        run->kill();
        QVERIFY(!run->isRunning());
        QCOMPARE(run->output(), output);
        QCOMPARE(run->errorOutput(), errorOutput);
    }

    void onlyTheCompanionBesideTheProgram()
    {
        CompanionRunner runner(m_folder->path());
        // Missing.
        try {
            runner.start({});
            QFAIL("started a missing companion");
        } catch (const CompanionError& e) {
            QCOMPARE(e.kind(), CompanionError::Kind::Launch);
        }
        // A foreign program put in its place through a link.
        QVERIFY(QFile::link(QStringLiteral("/bin/echo"), m_folder->filePath(QStringLiteral("hka-sidecar"))));
        QVERIFY_THROWS_EXCEPTION(CompanionError, runner.start({ QStringLiteral("hola") }));
        // A folder of that name.
        QVERIFY(QFile::remove(m_folder->filePath(QStringLiteral("hka-sidecar"))));
        QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("hka-sidecar")));
        QVERIFY_THROWS_EXCEPTION(CompanionError, runner.start({}));
        // No program folder at all.
        try {
            CompanionRunner(QString()).start({});
            QFAIL("started without a program folder");
        } catch (const CompanionError& e) {
            QCOMPARE(e.kind(), CompanionError::Kind::Locate);
        }
    }

    void privateTempFiles()
    {
        QString firstPath;
        {
            PrivateTempFile first(QStringLiteral("hka_emit_"), QStringLiteral(".json"), R"({"commands":["I0X"]})");
            PrivateTempFile second(QStringLiteral("hka_emit_"), QStringLiteral(".json"), "{}");
            firstPath = first.path();
            QVERIFY(first.path() != second.path());
            QVERIFY(QFileInfo(first.path()).fileName().startsWith(QStringLiteral("hka_emit_")));
            QVERIFY(first.path().endsWith(QStringLiteral(".json")));
            QCOMPARE(QFile::permissions(first.path())
                    & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                        | QFileDevice::WriteOther),
                QFileDevice::Permissions());
            QFile file(first.path());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray(R"({"commands":["I0X"]})"));
        }
        QVERIFY(!QFile::exists(firstPath));
    }

private:
    std::optional<QTemporaryDir> m_folder;
};

QTEST_GUILESS_MAIN(TestCompanionRunner)
#include "test_companion_runner.moc"
