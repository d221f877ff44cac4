/*
 * Runs the simulated receipt printer as a separate process and prints to it once over TCP and once
 * over its serial link. The program announces its addresses on standard output, the test sends
 * jobs with rawPrint(), and the jobs are read back from the output folder as files. At the end the
 * program is asked to stop and must exit cleanly.
 */
#include "native/printer_list.h"
#include "native/raw_print.h"
#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace talmir::native;

// The demo's receipt printer: a program that keeps every job it gets until it is told to stop.
class TestPrintSinkProgram : public QObject
{
    Q_OBJECT

private slots:
    void keepsJobsUntilStopped();
};

void TestPrintSinkProgram::keepsJobsUntilStopped()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ticketera"));
    const QString out = dir.filePath(QStringLiteral("trabajos"));
    // Declared after the folder, so on an early return the process is killed before its folder is
    // removed.
    QProcess program;
    // Port 0 lets the system choose a free port, which is why the address has to be read from the
    // output.
    program.start(talmir::test::builtProgram(QStringLiteral("talmir-sim-print-sink")),
        { "--port", "0", "--link", link, "--out", out });
    QVERIFY(program.waitForStarted());
    QString tcp;
    QString serial;
    while (tcp.isEmpty() || serial.isEmpty()) {
        // Buffered lines are tried first: if both came in one chunk, waiting for more output would
        // time out.
        QVERIFY(program.canReadLine() || program.waitForReadyRead(10000));
        const QString line = QString::fromLocal8Bit(program.readLine()).trimmed();
        if (line.startsWith(QLatin1String("tcp ")))
            tcp = line.mid(4);
        else if (line.startsWith(QLatin1String("serial ")))
            serial = line.mid(7);
    }
    QVERIFY2(serial.startsWith(QLatin1String("/dev/pts/")), qPrintable(serial));

    // Numbers are padded to four digits, so job 1 is job-0001.bin. A missing file reads as empty,
    // which lets the caller keep polling.
    const auto job = [&](int number) {
        QFile file(QDir(out).filePath(QStringLiteral("job-%1.bin").arg(number, 4, 10, QLatin1Char('0'))));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto spooler = systemSpooler();
    QCOMPARE(rawPrint({ QStringLiteral("network"), tcp, QByteArrayLiteral("uno\n") }, *spooler), QStringLiteral("ok"));
    // "ok" means the bytes were sent, not that the other process has stored them. Waiting here
    // also ensures that the next job gets number 2.
    QTRY_COMPARE_WITH_TIMEOUT(job(1), QByteArrayLiteral("uno\n"), 10000);
    QCOMPARE(rawPrint({ QStringLiteral("serial"), link, QByteArrayLiteral("dos\n") }, *spooler), QStringLiteral("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(job(2), QByteArrayLiteral("dos\n"), 10000);

    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    // An unhandled terminate signal would count as a crash, so the program has to catch it and
    // leave with code 0.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(link));
}

QTEST_GUILESS_MAIN(TestPrintSinkProgram)
#include "test_print_sink_program.moc"
