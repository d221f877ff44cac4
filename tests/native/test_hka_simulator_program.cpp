/*
 * Runs the simulator as a child process, takes the port name from its first line of output and
 * asks that port for its status through hkaStatus. The query is made twice, on the port itself and
 * on the link requested with --link, and both must give the values passed on the command line. The
 * program is then asked to stop and has to end by itself.
 */
#include "hka_fixtures.h"
#include "native/hka_native.h"
#include "test_paths.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace talmir::native;
using talmir::test::jsonObject;
using talmir::test::patientHkaTimings;

// The demo's printer: a program that serves a pseudo-terminal until it is told to stop.
class TestHkaSimulatorProgram : public QObject
{
    Q_OBJECT

private slots:
    void servesAPrinterUntilStopped();
};

void TestHkaSimulatorProgram::servesAPrinterUntilStopped()
{
    // Declared before the process, so it is destroyed after it: the folder holding the link
    // outlives the program even when a check returns early.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("impresora-fiscal"));
    QProcess program;
    program.start(talmir::test::builtProgram(QStringLiteral("talmir-sim-fiscal-printer")),
        { "--serial", "Z1B8000777", "--rif", "J-29876543-0", "--last-invoice", "41", "--last-z", "9", "--link", link });
    QVERIFY(program.waitForStarted());
    QVERIFY(program.waitForReadyRead(10000));
    const QString port = QString::fromLocal8Bit(program.readLine()).trimmed();
    QVERIFY2(port.startsWith(QLatin1String("/dev/pts/")), qPrintable(port));

    for (const QString& name : { port, link }) {
        const QJsonObject status = jsonObject(hkaStatus(name, patientHkaTimings()));
        QCOMPARE(status.value("ok").toBool(), true);
        QCOMPARE(status.value("serial").toString(), QStringLiteral("Z1B8000777"));
        QCOMPARE(status.value("rif").toString(), QStringLiteral("J-29876543-0"));
        QCOMPARE(status.value("last_invoice").toInt(), 41);
        QCOMPARE(status.value("z_counter").toInt(), 9);
    }

    // On Unix this sends SIGTERM. A process killed by the signal reports CrashExit, so NormalExit
    // with code 0 means the program handled the request itself.
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(link));
}

QTEST_GUILESS_MAIN(TestHkaSimulatorProgram)
#include "test_hka_simulator_program.moc"
