/*
 * Checks the functions that decide whether an argument from outside may be used as a port name, a
 * raw print target, a fiscal command or an agent program. Most tests are tables: a _data method
 * fills the rows and the test method of the same name runs once for each, comparing the verdict
 * with the expected one. The checks on text need no device, while the one on executables looks at
 * real files in a temporary folder.
 */
#include "native/native_args_checks.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir::native;

class TestNativeArgsChecks : public QObject
{
    Q_OBJECT
private slots:
    // The columns device and repair are separate verdicts, and neither includes the other:
    // "/dev/pts/7" is a device name but not a repair name, while " com3 " is a repair name but not
    // a device name.
    void portNames_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("device");
        QTest::addColumn<bool>("repair");
        QTest::newRow("COM3") << "COM3" << true << true;
        QTest::newRow("com12") << "com12" << true << true;
        QTest::newRow("COM255") << "COM255" << true << true;
        QTest::newRow("usb tty") << "/dev/ttyUSB0" << true << true;
        QTest::newRow("pseudo-terminal") << "/dev/pts/7" << true << false;
        QTest::newRow("blanks around") << " com3 " << false << true;
        // In a regular expression, $ also matches just before a final line break, so a pattern
        // ending in $ would let this name through as a device.
        QTest::newRow("line break after") << "COM3\n" << false << true;
        QTest::newRow("tty, line break after") << "/dev/ttyUSB0\n" << false << true;
        // One to three digits are accepted after COM, as in COM3, com12 and COM255; four are
        // refused.
        QTest::newRow("COM1234") << "COM1234" << false << false;
        QTest::newRow("COM alone") << "COM" << false << false;
        QTest::newRow("tty alone") << "/dev/tty" << false << false;
        QTest::newRow("tty dash") << "/dev/tty-USB0" << false << false;
        // The last character is an Arabic-Indic three, a digit to Unicode but not to ASCII. Port
        // numbers must use ASCII digits.
        QTest::newRow("non-ascii") << "COM\u0663" << false << false;
        QTest::newRow("option-like") << "--close-z" << false << false;
        QTest::newRow("other path") << "/etc/passwd" << false << false;
        // Starts like a valid pseudo-terminal but leads out of /dev, so a test of the prefix alone
        // is not enough.
        QTest::newRow("climbs out") << "/dev/pts/../../etc/shadow" << false << false;
        QTest::newRow("device namespace") << "\\\\.\\COM3" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }

    void portNames()
    {
        QFETCH(QString, port);
        QFETCH(bool, device);
        QFETCH(bool, repair);
        QCOMPARE(isValidPortName(port), device);
        QCOMPARE(isAgentRepairPortName(port), repair);
    }

    void rawPrintTargets_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("serial port") << "serial"
                                     << "COM4" << true;
        QTest::newRow("serial file") << "serial"
                                     << "/tmp/out.bin" << false;
        QTest::newRow("network ip") << "network"
                                    << "192.168.1.50" << true;
        QTest::newRow("network ip and port") << "network"
                                             << "192.168.1.50:9101" << true;
        QTest::newRow("network name") << "network"
                                      << "ticketera-caja1.local" << true;
        QTest::newRow("network ipv6") << "network"
                                      << "[fe80::1]:9100" << true;
        // Port numbers have to lie between 1 and 65535, so 0 here and 70000 in the next row are
        // both refused.
        QTest::newRow("network port zero") << "network"
                                           << "10.0.0.5:0" << false;
        QTest::newRow("network port too big") << "network"
                                              << "10.0.0.5:70000" << false;
        QTest::newRow("network url") << "network"
                                     << "http://10.0.0.5/" << false;
        QTest::newRow("network user") << "network"
                                      << "root@10.0.0.5" << false;
        QTest::newRow("network blank") << "network"
                                       << "10.0.0.5 9100" << false;
        QTest::newRow("printer name") << "printer"
                                      << "EPSON TM-T20II Receipt" << true;
        QTest::newRow("printer share") << "printer"
                                       << "\\\\CAJA2\\Ticketera" << true;
        QTest::newRow("printer control") << "printer"
                                         << "EPSON\n"
                                         << false;
        QTest::newRow("printer empty") << "printer"
                                       << "" << false;
        // Modes are case-sensitive, so "Serial" is not a known one. The target check reports no
        // problem for it, even with this path, and raw_print itself then fails with its own text
        // about the mode.
        QTest::newRow("unknown mode left to the command") << "Serial"
                                                          << "/etc/passwd" << true;
    }

    void rawPrintTargets()
    {
        QFETCH(QString, mode);
        QFETCH(QString, target);
        QFETCH(bool, accepted);
        // The function returns the problem's text, or nothing for a good target, hence the
        // negation.
        QCOMPARE(!rawPrintTargetProblem(mode, target).has_value(), accepted);
        QCOMPARE(isRawPrintMode(mode),
            mode == QLatin1String("serial") || mode == QLatin1String("network") || mode == QLatin1String("printer"));
    }

    void serialTargetProblemNamesThePort()
    {
        QCOMPARE(rawPrintTargetProblem(QStringLiteral("serial"), QStringLiteral("COM 3")),
            QStringLiteral("«COM 3» no es un puerto serie."));
    }

    void fiscalCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("test print") << "I0X" << true;
        QTest::newRow("reprint") << "RS00000120000012" << true;
        QTest::newRow("text with accents") << "@Gracias por su compra, vuelva pronto ñ" << true;
        // An empty command counts as valid here; a caller that needs one with content has to check
        // that itself.
        QTest::newRow("empty") << "" << true;
        // A leading dash is refused, so a command cannot be taken for an option such as --close-z
        // when it is passed to a program.
        QTest::newRow("option") << "--close-z" << false;
        QTest::newRow("dash") << "-x" << false;
        QTest::newRow("line feed") << "I0X\nI0Z" << false;
        // QChar(0) is appended separately because a NUL inside a plain literal would end the
        // string when it is converted to QString.
        QTest::newRow("nul") << QStringLiteral("I0X") + QChar(0) << false;
        QTest::newRow("too long") << QString(513, QLatin1Char('A')) << false;
    }

    void fiscalCommands()
    {
        QFETCH(QString, command);
        QFETCH(bool, accepted);
        QCOMPARE(isValidFiscalCommand(command), accepted);
    }

    void agentExecutable()
    {
        QTemporaryDir dir;
        // A failed QVERIFY returns from the lambda only, not from the test. The file is closed
        // when the lambda ends, leaving an empty file under that name.
        const auto touch = [&](const QString& name) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        };
        touch(QStringLiteral("E-SiTef.EXE"));
        touch(QStringLiteral("e-sitef-helper.exe"));
        // The link exists and leads to a real program, yet must be refused: being able to run it
        // is not enough.
        QVERIFY(QFile::link(QStringLiteral("/bin/sh"), dir.filePath(QStringLiteral("e-sitef"))));
        QVERIFY(isAgentExecutablePath(dir.filePath(QStringLiteral("E-SiTef.EXE"))));
        QVERIFY(!isAgentExecutablePath(dir.filePath(QStringLiteral("e-sitef-helper.exe"))));
        QVERIFY(!isAgentExecutablePath(dir.filePath(QStringLiteral("e-sitef"))));
        QVERIFY(!isAgentExecutablePath(dir.filePath(QStringLiteral("e-sitef.exe.missing"))));
        // The right name without its folder is refused, although the same name was accepted above
        // with its full path.
        QVERIFY(!isAgentExecutablePath(QStringLiteral("E-SiTef.EXE")));
    }
};

QTEST_GUILESS_MAIN(TestNativeArgsChecks)
#include "test_native_args_checks.moc"
