/*
 * Runs the five HkaRuns commands against small shell scripts instead of the real companion
 * program. Each test function or data row gets a new program folder; companion() writes the script
 * there, call() or a direct method runs it, and seen() reads back the notes the script left beside
 * itself. A test therefore has to write the script before the run and read the notes after it.
 * Replies are compared as text, and failures arrive as HkaError, which failureOf() turns into text
 * as well. Process and file checks then show that no child and no commands file outlives a run.
 */
#include "native/hka_error.h"
#include "native/hka_runs.h"
#include "platform/companion_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace talmir::native;
using namespace std::chrono_literals;

namespace {

// Every fake companion first notes what it was given: its process id, its arguments (NUL-separated) and,
// for the file commands, the commands file's text, permissions and path.
const QByteArray kRecorder = R"(#!/bin/sh
here=$(dirname "$0")
printf '%s' "$$" > "$here/pid"
: > "$here/args"
for a in "$@"; do printf '%s\0' "$a" >> "$here/args"; done
prev=
for a in "$@"; do
    case "$prev" in --emit-file|--config-file)
        cp "$a" "$here/file"; stat -c %a "$a" > "$here/mode"; printf '%s' "$a" > "$here/path";;
    esac
    prev=$a
done
)";

const QString kEmitTimeout = QStringLiteral(
    "Tiempo de espera agotado con la impresora fiscal. La venta continúa; la factura queda pendiente de emisión.");
// The 15 s are part of a fixed text. deadlines() sets the config limit to 300 ms and still expects
// these same words.
const QString kConfigTimeout = QStringLiteral(
    "La impresora no respondió al comando de programación (15 s). Suele ser que lo rechazó en su estado actual: "
    "revise que tenga papel, la tapa cerrada y que no haya un documento fiscal abierto.");

enum class Command { Run, Emit, Config, CloseZ, PrintX };

// Lets one test body serve several commands picked by a data row. Only Run looks at cmd, and only
// Emit and Config look at commands; the other cases ignore both. Leaving cmd out means no value,
// which is not the same as an empty text.
QString call(const HkaRuns& runs, Command command, const QString& port, const std::optional<QString>& cmd = {},
    const QStringList& commands = { "3", "101" })
{
    switch (command) {
    case Command::Run:
        return runs.hkaRun(port, cmd);
    case Command::Emit:
        return runs.hkaEmit(port, commands);
    case Command::Config:
        return runs.hkaConfig(port, commands);
    case Command::CloseZ:
        return runs.hkaCloseZ(port);
    case Command::PrintX:
        return runs.hkaPrintX(port);
    }
    // Reached only by a value outside the enum. With no default case, a compiler that checks
    // switches can point out a new command that is missing here.
    return {};
}

// Only HkaError is caught; another kind of exception goes on to the test framework. Work that
// succeeds gives the marker text below, so a failure that did not happen shows up as a mismatch in
// the caller's comparison.
QString failureOf(const std::function<QString()>& work)
{
    try {
        work();
    } catch (const HkaError& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

// A process that still runs (a zombie waiting to be reaped does not).
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter stands two places after the closing parenthesis of the program name. In
    // "1234 (sleep) S 1" the parenthesis is at 11 and the S at 13. The search runs from the end
    // because the name itself may hold blanks or parentheses.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Commands files of this process left in the temporary folder.
QStringList leftoverFiles()
{
    // The process id keeps the files of another test process out of the list. The underscore after
    // it matters too: the pattern for 12 does not match a file of process 123.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    return QDir(QDir::tempPath())
        .entryList(
            { QStringLiteral("hka_emit_%1_*").arg(pid), QStringLiteral("hka_config_%1_*").arg(pid) }, QDir::Files);
}

} // namespace

// Needed so that the enum can travel through the QTest data columns. The macro has to stand at
// global scope, so it comes after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Command)

class TestHkaRuns : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void argumentVectors_data();
    void argumentVectors();
    void libraryWithoutResourceFolder();
    void commandsFileIsPrivateAndRemoved_data();
    void commandsFileIsPrivateAndRemoved();
    void firstLineEndsTheChild();
    void piecesJoinUntilTheEnd();
    void deadlines_data();
    void deadlines();
    void emptyReplies_data();
    void emptyReplies();
    void plainCommandsReturnAllOutput();
    void plainWaitIsBounded();
    void missingCompanion();
    void unknownProgramFolder();
    void unwritableCommandsFile();

private:
    void companion(const QByteArray& behaviour);
    QStringList seenArguments() const;
    QByteArray seen(const QString& name) const;
    HkaRuns runs(HkaRunTimings timings = {}) const;

    std::unique_ptr<QTemporaryDir> m_bin;
    std::unique_ptr<talmir::CompanionRunner> m_runner;
    // The blank in the folder name shows that the path reaches the companion as one argument.
    // Nothing has to exist there, because the scripts only note the argument.
    const QString m_resources = QStringLiteral("/opt/talmir pos/recursos");
};

// Qt Test calls this before each test function and each data row, so notes such as args or path
// cannot be left over from an earlier one. The folder starts without a companion, which
// missingCompanion() relies on.
void TestHkaRuns::init()
{
    m_bin = std::make_unique<QTemporaryDir>();
    m_runner = std::make_unique<talmir::CompanionRunner>(m_bin->path());
}

void TestHkaRuns::companion(const QByteArray& behaviour)
{
    QFile script(m_bin->filePath(QStringLiteral("hka-sidecar")));
    // A failed check leaves only this helper: the failure is recorded, but the calling test goes
    // on.
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The recorder comes first, so its notes are complete before the behaviour replies or starts
    // to sleep. Behaviours that use "exec sleep" keep the process id already noted, so running()
    // looks at the sleeping process itself.
    script.write(kRecorder + behaviour + '\n');
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QByteArray TestHkaRuns::seen(const QString& name) const
{
    // A file that is missing reads as empty.
    QFile file(m_bin->filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList TestHkaRuns::seenArguments() const
{
    QStringList arguments;
    const QByteArray raw = seen(QStringLiteral("args"));
    // NUL as the separator keeps blanks, quotes and empty arguments apart. "--cmd" followed by an
    // empty argument is noted as "--cmd", NUL, NUL; it splits into "--cmd" and two empty pieces,
    // and dropping the last leaves the true empty argument in place.
    for (const QByteArray& piece : raw.split('\0'))
        arguments << QString::fromUtf8(piece);
    arguments.removeLast(); // after the last NUL
    return arguments;
}

HkaRuns TestHkaRuns::runs(HkaRunTimings timings) const
{
    return HkaRuns(*m_runner, m_resources, timings);
}

void TestHkaRuns::argumentVectors_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("port");
    QTest::addColumn<std::optional<QString>>("cmd");
    QTest::addColumn<QStringList>("expected"); // "F" stands for the commands file
    const QString dll = QStringLiteral("/opt/talmir pos/recursos/TfhkaNet.dll");
    QTest::newRow("connection test") << Command::Run << "COM3" << std::optional<QString>()
                                     << QStringList { "--port", "COM3", "--dll", dll };
    QTest::newRow("test print") << Command::Run << "COM3" << std::optional<QString>("I0X")
                                << QStringList { "--port", "COM3", "--dll", dll, "--cmd", "I0X" };
    // An empty command is still a command: --cmd goes out with an empty value, while the
    // connection test above, which has no value, sends no --cmd at all.
    QTest::newRow("empty command") << Command::Run << "COM3" << std::optional<QString>("")
                                   << QStringList { "--port", "COM3", "--dll", dll, "--cmd", "" };
    QTest::newRow("blanks and quotes") << Command::Run << " COM 3 \"a\" 'b' " << std::optional<QString>("RS \"1\" $x;")
                                       << QStringList { "--port", " COM 3 \"a\" 'b' ", "--dll", dll, "--cmd",
                                              "RS \"1\" $x;" };
    QTest::newRow("emit") << Command::Emit << "/dev/ttyS0" << std::optional<QString>()
                          << QStringList { "--port", "/dev/ttyS0", "--emit", "--emit-file", "F", "--dll", dll };
    QTest::newRow("config") << Command::Config << "COM3" << std::optional<QString>()
                            << QStringList { "--port", "COM3", "--config", "--config-file", "F", "--dll", dll };
    QTest::newRow("close z") << Command::CloseZ << "COM3" << std::optional<QString>()
                             << QStringList { "--port", "COM3", "--dll", dll, "--close-z" };
    QTest::newRow("print x") << Command::PrintX << "COM3" << std::optional<QString>()
                             << QStringList { "--port", "COM3", "--dll", dll, "--print-x" };
}

void TestHkaRuns::argumentVectors()
{
    QFETCH(Command, command);
    QFETCH(QString, port);
    QFETCH(std::optional<QString>, cmd);
    QFETCH(QStringList, expected);
    companion(R"(echo '{"ok":true}')");
    QCOMPARE(call(runs(), command, port, cmd), QStringLiteral("{\"ok\":true}"));
    // The file name has a random part, so the expected list gets the path the script noted during
    // the run just made. indexOf compares whole entries, so an F inside another argument is not
    // taken for the marker.
    const qsizetype file = expected.indexOf(QStringLiteral("F"));
    if (file >= 0)
        expected[file] = QString::fromUtf8(seen(QStringLiteral("path")));
    QCOMPARE(seenArguments(), expected);
}

void TestHkaRuns::libraryWithoutResourceFolder()
{
    companion(R"(echo '{"ok":true}')");
    // Without a resource folder the library goes out as its bare name, with no folder or separator
    // before it.
    HkaRuns bare(*m_runner, std::nullopt);
    bare.hkaRun(QStringLiteral("COM3"), std::nullopt);
    QCOMPARE(seenArguments(), QStringList({ "--port", "COM3", "--dll", "TfhkaNet.dll" }));
}

void TestHkaRuns::commandsFileIsPrivateAndRemoved_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("emit") << Command::Emit << QStringLiteral("hka_emit_");
    QTest::newRow("config") << Command::Config << QStringLiteral("hka_config_");
}

void TestHkaRuns::commandsFileIsPrivateAndRemoved()
{
    QFETCH(Command, command);
    QFETCH(QString, prefix);
    companion(R"(echo '{"success":true}')");
    // Quotes, a backslash, a slash, letters beyond ASCII and an empty entry each take their own
    // path through the JSON writer. The slash has to stay unescaped.
    const QStringList commands = { "iS*JOSE \"PEPE\"", "@a\\b/c", "ñ€", "", "3" };
    call(runs(), command, QStringLiteral("COM3"), {}, commands);

    // Compact JSON, the texts as sent, standard escapes, UTF-8 without a final line end.
    QCOMPARE(seen(QStringLiteral("file")),
        QByteArray("{\"commands\":[\"iS*JOSE \\\"PEPE\\\"\",\"@a\\\\b/c\",\"\xc3\xb1\xe2\x82\xac\",\"\",\"3\"]}"));
    QCOMPARE(seen(QStringLiteral("mode")).trimmed(), QByteArray("600"));
    const QString path = QString::fromUtf8(seen(QStringLiteral("path")));
    const QRegularExpression name(
        QStringLiteral("^%1%2_[A-Za-z0-9]{6}\\.json$").arg(prefix).arg(QCoreApplication::applicationPid()));
    QVERIFY2(name.match(QFileInfo(path).fileName()).hasMatch(), qPrintable(path));
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // The file is gone once the call returns. The content compared above is the copy the script
    // took while it ran.
    QVERIFY(!QFileInfo::exists(path));

    // Another run gets a file of its own, never the same one rewritten or appended to.
    call(runs(), command, QStringLiteral("COM3"), {}, { "101" });
    QVERIFY(QString::fromUtf8(seen(QStringLiteral("path"))) != path);
    QCOMPARE(seen(QStringLiteral("file")), QByteArray("{\"commands\":[\"101\"]}"));
    QCOMPARE(leftoverFiles(), QStringList());
}

void TestHkaRuns::firstLineEndsTheChild()
{
    // The reply is in at once; the child goes on and is ended, the file is already gone.
    companion(R"(printf '{"success":true,"invoice_number":1521}\n'; exec sleep 30)");
    HkaRunTimings timings;
    // Shorter than the 30 s sleep, so a run that waited for the child to end would fail with the
    // timeout text instead of returning the reply.
    timings.emitDeadline = 20s;
    QCOMPARE(runs(timings).hkaEmit(QStringLiteral("COM3"), { "101" }),
        QStringLiteral("{\"success\":true,\"invoice_number\":1521}"));
    // Checked right after the return: the run has to end and reap its child before it hands over
    // the reply, or the process would still show up here.
    QVERIFY(!running(seen(QStringLiteral("pid")).toLongLong()));
    QVERIFY(!QFileInfo::exists(QString::fromUtf8(seen(QStringLiteral("path")))));
}

void TestHkaRuns::piecesJoinUntilTheEnd()
{
    // Two pieces without a line feed, then the end: the joined text, trimmed. A carriage return alone
    // does not end the wait. The exit status does not matter.
    companion(R"(printf '  {"success":\r'; sleep 0.2; printf 'true}  '; exit 3)");
    QCOMPARE(runs().hkaEmit(QStringLiteral("COM3"), { "101" }), QStringLiteral("{\"success\":\rtrue}"));
}

void TestHkaRuns::deadlines_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<QString>("failure");
    QTest::newRow("emit, silent") << Command::Emit << QByteArray("exec sleep 30") << kEmitTimeout;
    QTest::newRow("config, silent") << Command::Config << QByteArray("exec sleep 30") << kConfigTimeout;
    // A piece of text without a line feed is not yet a reply, so the deadline still counts and the
    // piece is not returned.
    QTest::newRow("emit, half a line") << Command::Emit << QByteArray(R"(printf '{"succ'; exec sleep 30)")
                                       << kEmitTimeout;
}

void TestHkaRuns::deadlines()
{
    QFETCH(Command, command);
    QFETCH(QByteArray, behaviour);
    QFETCH(QString, failure);
    companion(behaviour);
    HkaRunTimings timings;
    // The two limits are set apart, and both are far below the 30 s sleep, so a run can end in
    // time only through its deadline.
    timings.emitDeadline = 400ms;
    timings.configDeadline = 300ms;
    QCOMPARE(failureOf([&] { return call(runs(timings), command, QStringLiteral("COM3")); }), failure);
    QVERIFY(!running(seen(QStringLiteral("pid")).toLongLong()));
    QVERIFY(!QFileInfo::exists(QString::fromUtf8(seen(QStringLiteral("path")))));
    QCOMPARE(leftoverFiles(), QStringList());
}

void TestHkaRuns::emptyReplies_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<QString>("failure");
    const QString prefix = QStringLiteral("El sidecar no devolvió respuesta. stderr: ");
    // The companion's error output is passed on as written, with its blanks and final line feed,
    // while the reply itself is trimmed before it counts as empty. With no error output the
    // message simply ends after the prefix.
    QTest::newRow("emit, stderr only") << Command::Emit << QByteArray("echo 'no se abrió COM3' >&2")
                                       << prefix + QStringLiteral("no se abrió COM3\n");
    QTest::newRow("config, blanks") << Command::Config
                                    << QByteArray("echo ' x ' >&2; sleep 0.2; printf '  \\t\\n'; exit 0")
                                    << prefix + QStringLiteral(" x \n");
    QTest::newRow("close z, nothing") << Command::CloseZ << QByteArray("exit 0") << prefix;
    QTest::newRow("run, blanks") << Command::Run << QByteArray("echo '   '") << prefix;
}

void TestHkaRuns::emptyReplies()
{
    QFETCH(Command, command);
    QFETCH(QByteArray, behaviour);
    QFETCH(QString, failure);
    companion(behaviour);
    QCOMPARE(failureOf([&] { return call(runs(), command, QStringLiteral("COM3")); }), failure);
}

void TestHkaRuns::plainCommandsReturnAllOutput()
{
    // No cut at the first line: the plain commands wait for the end and take everything.
    companion(R"(echo '{"ok":true,'; sleep 0.2; echo '"report":"Z"}'; echo 'diagnostico' >&2; exit 1)");
    QCOMPARE(runs().hkaCloseZ(QStringLiteral("COM3")), QStringLiteral("{\"ok\":true,\n\"report\":\"Z\"}"));
}

void TestHkaRuns::plainWaitIsBounded()
{
    companion(R"(echo 'imprimiendo'; exec sleep 30)");
    HkaRunTimings timings;
    timings.plainBound = 300ms;
    // The output printed before the limit does not count as a reply. The limit appears in whole
    // minutes, and 300 ms still gives 1, not 0.
    QCOMPARE(failureOf([&] { return runs(timings).hkaPrintX(QStringLiteral("COM3")); }),
        QStringLiteral("El sidecar fiscal no terminó en 1 minutos y se detuvo. Revise la impresora fiscal y su "
                       "reporte X antes de repetir la operación."));
    QVERIFY(!running(seen(QStringLiteral("pid")).toLongLong()));
}

void TestHkaRuns::missingCompanion()
{
    for (const Command command : { Command::Run, Command::Emit, Command::Config, Command::CloseZ, Command::PrintX }) {
        const QString failure = failureOf([&] { return call(runs(), command, QStringLiteral("COM3")); });
        QVERIFY2(failure.startsWith(QStringLiteral("No se pudo lanzar el sidecar fiscal: ")), qPrintable(failure));
        // The prefix has 37 characters, so a size above 38 means that at least two characters of
        // the actual reason follow it.
        QVERIFY(failure.size() > 38);
    }
    QCOMPARE(leftoverFiles(), QStringList());
}

void TestHkaRuns::unknownProgramFolder()
{
    // An empty program folder is a failure of its own: the message speaks of locating the
    // companion, not of starting it as in missingCompanion().
    const talmir::CompanionRunner nowhere(QString {});
    HkaRuns lost(nowhere, m_resources);
    QVERIFY(failureOf([&] {
        return lost.hkaEmit(QStringLiteral("COM3"), { "101" });
    }).startsWith(QStringLiteral("No se pudo localizar el sidecar fiscal: ")));
    QCOMPARE(leftoverFiles(), QStringList());
}

void TestHkaRuns::unwritableCommandsFile()
{
    companion(R"(echo '{"ok":true}')");
    const QByteArray saved = qgetenv("TMPDIR");
    // On Unix, Qt takes the temporary folder from TMPDIR at each call, so this makes creating the
    // commands file fail. The folder with the script was made before and is not affected.
    qputenv("TMPDIR", m_bin->filePath(QStringLiteral("no-existe")).toUtf8());
    const QString emitFailure = failureOf([&] { return runs().hkaEmit(QStringLiteral("COM3"), { "101" }); });
    const QString configFailure = failureOf([&] { return runs().hkaConfig(QStringLiteral("COM3"), { "Pt" }); });
    // TMPDIR goes back before the first check, because a failed check leaves the function at once
    // and later tests would keep the missing folder. A null value means the variable was not set,
    // so it is removed again, not set to empty.
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
    QVERIFY2(
        emitFailure.startsWith(QStringLiteral("No se pudo escribir la factura temporal: ")), qPrintable(emitFailure));
    QVERIFY2(configFailure.startsWith(QStringLiteral("No se pudo escribir la config temporal: ")),
        qPrintable(configFailure));
    // The prefix has 41 characters, so at least one character of the system's reason has to
    // follow.
    QVERIFY(emitFailure.size() > 41);
    QVERIFY(!QFileInfo::exists(m_bin->filePath(QStringLiteral("args")))); // the companion never started
}

QTEST_GUILESS_MAIN(TestHkaRuns)
#include "test_hka_runs.moc"
