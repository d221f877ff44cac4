// The Windows sides of the platform interfaces, run for real: under Wine by scripts/windows-build test, or on
// a Windows machine. What Wine lacks is skipped with the reason.
#include "test_paths.h"
#include "wine.h"

#include "native/printer_list.h"
#include "native/serial_link.h"
#include "native/serial_port_lister.h"
#include "native/sitef_process.h"
#include "platform/dpapi_secret_protector.h"
#include "platform/opener.h"
#include "platform/owner_only_file.h"
#include "platform/update_installer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace talmir;
using namespace std::chrono_literals;

// Qt Test runs each private slot as a test of its own, and the class has no members, so every slot
// builds the objects and folders it needs. Where TALMIR_SKIP_UNDER_WINE stands inside a slot
// matters: the checks above it still run under Wine, the ones below it do not.
class TestWindowsServices : public QObject
{
    Q_OBJECT

private slots:
    void secretsAreSealedForThisUser()
    {
        const DpapiSecretProtector protector;
        const QByteArray token("token-de-sesión 0123456789");
        const QByteArray sealed = protector.protect(token);
        QVERIFY(!sealed.isEmpty());
        // A round trip alone would also pass if the token were stored in the clear with something
        // wrapped around it.
        QVERIFY(!sealed.contains(token));
        QCOMPARE(protector.unprotect(sealed), std::optional<QByteArray>(token));

        // Bytes that were never sealed give nullopt, not an exception or a garbled secret.
        QCOMPARE(protector.unprotect(QByteArray("no es DPAPI")), std::nullopt);

        // The stored text form goes through the platform's protector, which is DPAPI here.
        const QString stored = sealSecret(*defaultSecretProtector(), QStringLiteral("clave-api"));
        QVERIFY(isSealedSecret(stored));
        QCOMPARE(openSecret(*defaultSecretProtector(), stored), std::optional<QString>(QStringLiteral("clave-api")));

        TALMIR_SKIP_UNDER_WINE("CryptUnprotectData does not check the blob's HMAC, so altered bytes open");
        // A copy is altered so that sealed stays as it was. XOR with a non-zero mask changes the
        // byte whatever its value, so the blob is sure to differ.
        QByteArray altered = sealed;
        altered[altered.size() / 2] = char(altered[altered.size() / 2] ^ 0x5a);
        QCOMPARE(protector.unprotect(altered), std::nullopt);
    }

    void ownerOnlyFilesAreMadeAndNarrowed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("pos.db"));
        // The folder is new and empty, so this call has to create the file as well as narrow it.
        QVERIFY(ensureOwnerOnlyFile(path));
        QVERIFY(QFile::exists(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write("datos"), qint64(5));
        // Closing writes out what QFile still buffers, and the same object can only be opened
        // again once it is closed.
        file.close();
        QVERIFY(restrictToOwner(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("datos"));
        // A missing file counts as success, so callers need not check that it exists first.
        QVERIFY(restrictToOwner(dir.filePath(QStringLiteral("no-existe"))));
    }

    void theSpoolerIsAskedAndRefusesUnknownPrinters()
    {
        const auto spooler = native::systemSpooler();
        const QStringList printers = spooler->printers();
        // Both ways of asking must give the same names in the same order. The check also holds on
        // a machine with no printers, where both lists are empty.
        QCOMPARE(native::listPrinters(*spooler), printers);
        try {
            // The hex escape ends at @, which is no hex digit, so the job starts with the bytes 1b
            // 40. QFAIL is reached only if printRaw returns normally.
            spooler->printRaw(QStringLiteral("Impresora que no existe 4711"), QByteArray("\x1b@hola\n"));
            QFAIL("a job for a printer that does not exist was taken");
        } catch (const native::SpoolerError& error) {
            QVERIFY(!error.detail().isEmpty());
        }
    }

    void serialPortsAreListedAndOnlyComPortsOpened()
    {
        const auto ports = native::SystemSerialPortLister().availablePorts();
        // With no ports at all the loop checks nothing and the test goes on.
        for (const auto& port : ports)
            QVERIFY2(port.name.startsWith(QLatin1String("COM")), qPrintable(port.name));
        // Turns an attempt to open into text: the error's detail when refused, an empty string
        // when the port opened.
        const auto refused = [](const QString& name) {
            try {
                native::openSerialLink(name, native::kFiscalLine, 200ms);
            } catch (const native::SerialLinkError& error) {
                return error.detail();
            }
            return QString();
        };
        // The exact message shows that the name itself was turned down, before any question of
        // whether such a device exists.
        QCOMPARE(refused(QStringLiteral("LPT1")), QStringLiteral("nombre de puerto no válido"));
        QCOMPARE(refused(QStringLiteral("\\\\.\\PhysicalDrive0")), QStringLiteral("nombre de puerto no válido"));
        // This name has the right form, so a refusal comes from opening it. Only some detail is
        // asked for, not a fixed text.
        QVERIFY(!refused(QStringLiteral("COM197")).isEmpty());
    }

    // scripts/windows-build maps a COM port to a Linux pseudo-terminal served by the Linux build's printer
    // simulator, and names it here.
    void aFiscalPrinterAnswersOnAComPort()
    {
        const QString port = qEnvironmentVariable("TALMIR_WINE_FISCAL_PORT");
        if (port.isEmpty())
            QSKIP("no COM port bridged to a printer simulator (TALMIR_WINE_FISCAL_PORT)");
        auto link = native::openSerialLink(port, native::kFiscalLine, 2s);
        // ENQ: the printer answers with its status frame.
        link->write(QByteArray(1, '\x05'));
        // Checked before reading, so that a failed send shows up here and not as an empty answer.
        QVERIFY(link->flush());
        QByteArray answer;
        // The first byte may take 3 s while the printer reacts, later ones only 300 ms. The
        // frame's length is not parsed: the first read without a byte ends it, and 64 bytes is the
        // upper limit.
        for (int i = 0; i < 64; ++i) {
            const auto read = link->readByte(i == 0 ? 3s : 300ms);
            if (read.outcome != native::SerialLink::Read::Outcome::Byte)
                break;
            answer.append(read.byte);
        }
        // An empty answer fails here too. ETX is looked for anywhere, not at the end, because
        // further bytes may follow it.
        QVERIFY2(answer.startsWith('\x02'), answer.toHex(' ').constData());
        QVERIFY(answer.contains('\x03'));
        // Nothing more waits on the line: a read times out.
        QCOMPARE(link->readByte(100ms).outcome, native::SerialLink::Read::Outcome::TimedOut);
    }

    void theCardAgentIsStartedFoundAndStopped()
    {
        // Declared before the scope guard, so it is destroyed after it: the agent is told to stop
        // before its folder is removed, and Windows does not delete a running executable.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString agent = dir.filePath(QStringLiteral("e-sitef.exe"));
        QVERIFY(QFile::copy(test::builtProgram(QStringLiteral("e-sitef")), agent));
        // Has to come before startAgent, since a new process can inherit only what the environment
        // holds when it is created.
        qputenv("TALMIR_CARD_AGENT_PORT", "0");
        const auto control = native::systemSitefProcessControl();
        // The result is an optional error, so nullopt means started.
        QCOMPARE(control->startAgent(agent, dir.path()), std::nullopt);
        // Stopped however the test ends: a stray agent would hold the test run's output open.
        const auto stop = qScopeGuard([&] { control->stopAgents(); });
        TALMIR_SKIP_UNDER_WINE("its powershell.exe is a stub that runs no command, so the running agent cannot be "
                               "looked up (taskkill stops it)");
        // Each look starts PowerShell, which takes seconds: the waits are counted in time, not in looks.
        const auto lookUntil = [&](bool running) {
            // The deadline is checked only between looks, so one begun just before 60 s may end
            // after it.
            QDeadlineTimer deadline(60s);
            while (!deadline.hasExpired()) {
                if (control->runningAgentPath().has_value() == running)
                    return true;
                QTest::qWait(250);
            }
            return false;
        };
        QVERIFY(lookUntil(true));
        // Only the file name is compared, in lower case, so another spelling of the folder or of
        // the letters' case does not matter.
        QCOMPARE(QFileInfo(*control->runningAgentPath()).fileName().toLower(), QStringLiteral("e-sitef.exe"));
        // The guard calls stopAgents again on the way out, when no agent is left to stop.
        control->stopAgents();
        QVERIFY(lookUntil(false));
    }

    void explorerIsAskedToShowAFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("cotizacion.pdf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
        file.close();
        TALMIR_SKIP_UNDER_WINE("a program started detached keeps the test's output open, and its explorer.exe "
                               "/select never ends, so the test run would wait for it");
        // Checks the reported success only, not that a window appeared.
        QVERIFY(DesktopOpener().revealInFolder(path));
    }

    void theInstallerIsHandedThePackageInPassiveMode()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile stub(test::builtProgram(QStringLiteral("talmir-installer-stub")));
        QVERIFY(stub.open(QIODevice::ReadOnly));
        // The package is the stub program's own bytes, so what install() runs is the stub, which
        // records its arguments.
        const QByteArray package = stub.readAll();
        const QString out = dir.filePath(QStringLiteral("argumentos.txt"));
        qputenv("TALMIR_INSTALLER_STUB_OUT", QDir::toNativeSeparators(out).toLocal8Bit());
        ReleaseInfo release;
        release.version = QStringLiteral("1.0.1");
        release.url = QUrl(QStringLiteral("https://actualizaciones.example/talmir-pos-1.0.1-setup.exe"));
        WindowsPassiveInstaller().install(package, release);
        // The stub is a process of its own, so its file is polled for up to 20 s. Size is tested,
        // not existence, because a file can exist before its text is written, and a fresh
        // QFileInfo each time avoids a cached size.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(out).size() > 0, 20000);
        QFile arguments(out);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        QCOMPARE(arguments.readAll().trimmed(), QByteArray("/P"));
    }
};

// A QCoreApplication is enough: no widgets are made, yet the waits above need an event loop.
QTEST_GUILESS_MAIN(TestWindowsServices)
#include "test_windows_services.moc"
