/*
 * Checks how the native dispatcher turns a command name and a JSON object into a decoded call, a
 * reply or an error text, and which calls may run side by side. Tests register handlers, often
 * ones that echo their decoded arguments, and then go through call, which gives a task, or through
 * invokeHandler, which gives a future or nothing when the command has no handler. Names, arguments
 * and failures are compared with exact texts. The port and shutdown tests use semaphores to hold
 * one handler open while further calls arrive.
 */
#include "native/dispatcher.h"

#include "platform/json_text.h"

#include <QAtomicInt>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QtTest>

#include <QCoro/QCoroTask>

#include <memory>
#include <thread>

using namespace talmir::native;

namespace {

// Text that does not parse gives an empty object without any complaint, so a mistyped literal in a
// row behaves like a call with no arguments.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// Answers what it decoded, so a test sees exactly what the handler was given.
CommandValue echo(const CommandEntry& entry, const CommandArgs& args)
{
    // QJsonObject keeps its keys sorted, so the echo is stable whatever order the table declares:
    // a port and a kind come back as {"kind":...,"port":...}. The expected answers below are
    // written in that order.
    QJsonObject seen;
    for (const ArgDecl& arg : entry.arguments) {
        const QString key = QLatin1String(arg.key);
        switch (arg.type) {
        case ArgType::Text:
            seen.insert(key, args.text(key));
            break;
        case ArgType::OptionalText: {
            const auto value = args.optionalText(key);
            // No value is echoed as JSON null and an empty text as "", which lets the rows tell
            // the two apart.
            seen.insert(key, value ? QJsonValue(*value) : QJsonValue());
            break;
        }
        case ArgType::TextList:
            seen.insert(key, QJsonArray::fromStringList(args.textList(key)));
            break;
        case ArgType::ByteList: {
            QJsonArray bytes;
            // Plain char may be signed. Going through unsigned char makes byte 255 come back as
            // 255 and not as -1.
            for (const char b : args.bytes(key))
                bytes.append(int(static_cast<unsigned char>(b)));
            seen.insert(key, bytes);
            break;
        }
        }
    }
    // Gives one command a list answer, so that replies holding an array are covered as well; what
    // was collected in `seen` is dropped here.
    if (entry.name == QLatin1String("list_printers"))
        return QStringList { QStringLiteral("EPSON"), QStringLiteral("Caja 2") };
    // The answer is a string that contains JSON, not a JSON object, which is why the tests compare
    // it as text.
    return QString::fromUtf8(talmir::compactJson(seen));
}

// Each handler keeps a reference to its table entry, so the entries must live at least as long as
// the dispatcher.
void registerEchoes(Dispatcher& dispatcher)
{
    for (const CommandEntry& entry : Dispatcher::commandTable())
        dispatcher.registerCommand(entry.name, [&entry](const CommandArgs& args) { return echo(entry, args); });
}

// Blocks the caller until the task is done, running an event loop meanwhile, so it needs the
// application object made by the test's main function.
CommandReply callNow(Dispatcher& dispatcher, const QString& name, const QJsonObject& args)
{
    return QCoro::waitFor(dispatcher.call(name, args));
}

} // namespace

// Each test function builds its own Dispatcher, because a command can be registered only once per
// dispatcher and a leftover handler would disturb the next row.
class TestDispatcher : public QObject
{
    Q_OBJECT
private slots:
    // The known rows come from the table itself, so a command added there is covered at once. The
    // others are near misses that show names match exactly: hka_detect_port has 15 characters
    // where the real name has 16, and sitef_corregir_puert and sitef_corregir_puertos lie one
    // below and one above the 21 of the real one.
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("known");
        for (const CommandEntry& entry : Dispatcher::commandTable())
            QTest::newRow(qPrintable(entry.name)) << entry.name << true;
        QTest::newRow("upper case") << QStringLiteral("HKA_RUN") << false;
        QTest::newRow("trailing blank") << QStringLiteral("hka_run ") << false;
        QTest::newRow("leading blank") << QStringLiteral(" hka_run") << false;
        QTest::newRow("too short") << QStringLiteral("hka_ru") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("length 15") << QStringLiteral("hka_detect_port") << false;
        QTest::newRow("length 20") << QStringLiteral("sitef_corregir_puert") << false;
        QTest::newRow("length 22") << QStringLiteral("sitef_corregir_puertos") << false;
        QTest::newRow("shell service") << QStringLiteral("plugin:sql|select") << false;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, known);
        Dispatcher dispatcher(2);
        registerEchoes(dispatcher);
        // One object carries the required keys of all the commands together. Keys a command does
        // not declare are ignored, so the name alone decides whether a row succeeds.
        const CommandReply reply = callNow(dispatcher, name, object(R"({"port":"COM3","commands":[],"mode":"serial",
            "target":"COM4","data":[],"ini":"a","ejecutable":"b","puerto":"c"})"));
        QCOMPARE(reply.ok, known);
        // The name is quoted exactly as it was sent, blanks included; the empty name therefore
        // gives two blanks in a row between "Command" and "not found".
        if (!known)
            QCOMPARE(reply.text(), QStringLiteral("Command %1 not found").arg(name));
    }

    // A name in the table that has no handler looks the same to a caller as an unknown name.
    // invokeHandler returns nothing for it, and call turns that into the "not found" text.
    void knownNameWithoutHandlerIsNotFound()
    {
        Dispatcher dispatcher(1);
        dispatcher.registerCommand(
            QStringLiteral("hka_status"), [](const CommandArgs&) { return QStringLiteral("{}"); });
        QVERIFY(!dispatcher.invokeHandler(QStringLiteral("hka_report"), object(R"({"port":"COM3"})")));
        const CommandReply reply = callNow(dispatcher, QStringLiteral("hka_report"), object(R"({"port":"COM3"})"));
        QCOMPARE(reply.text(), QStringLiteral("Command hka_report not found"));
        // Registration throws in two cases: for a name that is not in the table, here because of
        // the capital S, and for a second handler under a name that already has one.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
            dispatcher.registerCommand(QStringLiteral("hka_Status"), [](const CommandArgs&) { return QString(); }));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
            dispatcher.registerCommand(QStringLiteral("hka_status"), [](const CommandArgs&) { return QString(); }));
    }

    // For an accepted call `answer` is the echo of the decoded arguments, for a rejected one the
    // full error text, so a change in wording shows up here.
    void arguments_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("answer");

        // A missing optional key and an explicit null decode alike, to no value. An empty text is
        // a value of its own, as the hka_run row shows.
        QTest::newRow("report kind missing")
            << "hka_report" << QByteArray(R"({"port":"COM3"})") << true << R"({"kind":null,"port":"COM3"})";
        QTest::newRow("report kind null")
            << "hka_report" << QByteArray(R"({"port":"COM3","kind":null})") << true << R"({"kind":null,"port":"COM3"})";
        QTest::newRow("report kind text")
            << "hka_report" << QByteArray(R"({"port":"COM3","kind":"Z"})") << true << R"({"kind":"Z","port":"COM3"})";
        QTest::newRow("run cmd empty is a value")
            << "hka_run" << QByteArray(R"({"port":"COM3","cmd":""})") << true << R"({"cmd":"","port":"COM3"})";
        QTest::newRow("other keys ignored")
            << "hka_status" << QByteArray(R"({"port":"COM3","x":[1,{}]})") << true << R"({"port":"COM3"})";
        QTest::newRow("emit without commands") << "hka_emit" << QByteArray(R"({"port":"COM3"})") << false
                                               << "command hka_emit missing required key commands";
        QTest::newRow("status without port")
            << "hka_status" << QByteArray("{}") << false << "command hka_status missing required key port";
        QTest::newRow("first missing key in order")
            << "sitef_corregir_puerto" << QByteArray(R"({"puerto":"COM3"})") << false
            << "command sitef_corregir_puerto missing required key ini";
        QTest::newRow("data as text")
            << "raw_print" << QByteArray(R"({"mode":"serial","target":"COM4","data":"abc"})") << false
            << R"(invalid args `data` for command `raw_print`: invalid type: string "abc", expected a sequence)";
        // 27 fits a byte and 256 is one past the top, so the message quotes only 256. A whole
        // number out of range is an invalid value, while 1.5 or a text is an invalid type.
        QTest::newRow("byte out of range")
            << "raw_print" << QByteArray(R"({"mode":"network","target":"10.0.0.5","data":[27,256]})") << false
            << "invalid args `data` for command `raw_print`: invalid value: integer `256`, expected u8";
        QTest::newRow("byte not whole")
            << "raw_print" << QByteArray(R"({"mode":"network","target":"10.0.0.5","data":[1.5]})") << false
            << "invalid args `data` for command `raw_print`: invalid type: floating point `1.5`, expected u8";
        // Covers both ends of the byte range, 0 and 255, which must pass unchanged.
        QTest::newRow("bytes decoded") << "raw_print"
                                       << QByteArray(R"({"mode":"printer","target":"EPSON","data":[0,27,255]})") << true
                                       << R"({"data":[0,27,255],"mode":"printer","target":"EPSON"})";
        QTest::newRow("port as number")
            << "hka_run" << QByteArray(R"({"port":5})") << false
            << "invalid args `port` for command `hka_run`: invalid type: integer `5`, expected a string";
        // For a required key, null counts as present with the wrong type, so the message differs
        // from the one for a missing key.
        QTest::newRow("required text null")
            << "hka_status" << QByteArray(R"({"port":null})") << false
            << "invalid args `port` for command `hka_status`: invalid type: null, expected a string";
        // The message names the list's key and quotes the bad element, here `true`, but gives no
        // position.
        QTest::newRow("command list element")
            << "hka_config" << QByteArray(R"({"port":"COM3","commands":["PJ",true]})") << false
            << "invalid args `commands` for command `hka_config`: invalid type: boolean `true`, expected a string";
        QTest::newRow("optional text wrong type")
            << "sitef_agente" << QByteArray(R"({"conocido":{}})") << false
            << "invalid args `conocido` for command `sitef_agente`: invalid type: map, expected a string";
        // A command that declares no arguments does not look at what it is sent: the number under
        // port would be refused by hka_run. The answer is left empty because the test compares
        // this command's list instead.
        QTest::newRow("list_printers ignores arguments")
            << "list_printers" << QByteArray(R"({"port":7})") << true << "";
        QTest::newRow("pinpad_puertos ignores arguments")
            << "pinpad_puertos" << QByteArray(R"({"a":null})") << true << "{}";
    }

    // Sends each row through the full path of decoding, handler and reply, with a counter that
    // shows whether the handler was reached.
    void arguments()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, args);
        QFETCH(bool, ok);
        QFETCH(QString, answer);
        Dispatcher dispatcher(2);
        // Atomic because handlers run on other threads than the test's own.
        QAtomicInt ran = 0;
        for (const CommandEntry& entry : Dispatcher::commandTable())
            dispatcher.registerCommand(entry.name, [&entry, &ran](const CommandArgs& a) {
                ran.ref();
                return echo(entry, a);
            });
        const CommandReply reply = callNow(dispatcher, command, object(args.constData()));
        QCOMPARE(reply.ok, ok);
        QCOMPARE(ran.loadRelaxed(), ok ? 1 : 0); // a rejected call does no work
        if (command == QLatin1String("list_printers")) {
            QVERIFY(reply.value.isArray());
            QCOMPARE(reply.texts(), QStringList({ QStringLiteral("EPSON"), QStringLiteral("Caja 2") }));
        } else {
            QVERIFY(reply.value.isString());
            QCOMPARE(reply.text(), answer);
        }
    }

    // The text before the cause depends on the command: four of these rows share "Fallo interno: "
    // and the other four say what was being attempted.
    void failuresWithoutResult_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("hka_report") << "hka_report"
                                    << "Fallo interno: ";
        QTest::newRow("hka_status") << "hka_status"
                                    << "Fallo interno: ";
        QTest::newRow("pinpad_puertos") << "pinpad_puertos"
                                        << "Fallo interno al listar los puertos: ";
        QTest::newRow("sitef_corregir_puerto") << "sitef_corregir_puerto"
                                               << "Fallo interno al corregir el puerto: ";
        QTest::newRow("hka_detect_ports") << "hka_detect_ports"
                                          << "Fallo interno al detectar puertos: ";
        QTest::newRow("sitef_agente") << "sitef_agente"
                                      << "Fallo interno al buscar el agente de SiTef: ";
        QTest::newRow("hka_emit") << "hka_emit"
                                  << "Fallo interno: ";
        QTest::newRow("list_printers") << "list_printers"
                                       << "Fallo interno: ";
    }

    // An exception other than CommandError must not escape from the dispatcher. It becomes a
    // failed reply made of the command's prefix and the exception's own text, whose accented
    // letters have to survive the conversion to QString.
    void failuresWithoutResult()
    {
        QFETCH(QString, command);
        QFETCH(QString, prefix);
        Dispatcher dispatcher(2);
        dispatcher.registerCommand(
            command, [](const CommandArgs&) -> CommandValue { throw std::runtime_error("se acabó la memoria"); });
        // Supplies the required keys of all the commands in the rows, so the failure comes from
        // the handler and not from decoding.
        const auto args = object(R"({"port":"COM3","commands":[],"ini":"a","ejecutable":"b","puerto":"c"})");
        const CommandReply reply = callNow(dispatcher, command, args);
        QVERIFY(!reply.ok);
        QCOMPARE(reply.text(), prefix + QStringLiteral("se acabó la memoria"));
    }

    // A CommandError already carries the text meant for the caller and gets no prefix. Decoding
    // does not judge the mode either: "Serial" with a capital S reaches the handler as it was
    // sent, and the handler refuses it.
    void commandErrorTextIsAnsweredUnchanged()
    {
        Dispatcher dispatcher(1);
        dispatcher.registerCommand(QStringLiteral("raw_print"), [](const CommandArgs& args) -> CommandValue {
            throw CommandError(QStringLiteral("Modo de salida desconocido: %1").arg(args.text(QStringLiteral("mode"))));
        });
        const CommandReply reply
            = callNow(dispatcher, QStringLiteral("raw_print"), object(R"({"mode":"Serial","target":"x","data":[]})"));
        QVERIFY(!reply.ok);
        QCOMPARE(reply.value, QJsonValue(QStringLiteral("Modo de salida desconocido: Serial")));
    }

    // Two conversations on one port never overlap; on different ports they do.
    void portsSerialiseConversations_data()
    {
        QTest::addColumn<QString>("firstCommand");
        QTest::addColumn<QByteArray>("firstArgs");
        QTest::addColumn<QString>("secondCommand");
        QTest::addColumn<QByteArray>("secondArgs");
        QTest::addColumn<bool>("overlap");
        QTest::newRow("same port") << "hka_status" << QByteArray(R"({"port":"COM3"})") << "hka_emit"
                                   << QByteArray(R"({"port":"COM3","commands":[]})") << false;
        // Port names are compared without regard to case, so com3 and COM3 are one port.
        QTest::newRow("same port other case") << "hka_status" << QByteArray(R"({"port":"com3"})") << "hka_report"
                                              << QByteArray(R"({"port":"COM3"})") << false;
        // In serial mode the target of raw_print is a port like any other and shares its turn with
        // the fiscal commands.
        QTest::newRow("raw serial on the fiscal port")
            << "hka_status" << QByteArray(R"({"port":"/dev/ttyUSB0"})") << "raw_print"
            << QByteArray(R"({"mode":"serial","target":"/dev/ttyUSB0","data":[]})") << false;
        // The scan names no port, yet it excludes a conversation on a port. This row and the next
        // try both orders, since the scan has to wait for a port and also hold one back.
        QTest::newRow("scan waits for the port")
            << "hka_status" << QByteArray(R"({"port":"COM3"})") << "hka_detect_ports" << QByteArray("{}") << false;
        QTest::newRow("port waits for the scan")
            << "hka_detect_ports" << QByteArray("{}") << "hka_status" << QByteArray(R"({"port":"COM5"})") << false;
        // The same command on two ports overlaps, so the limit belongs to the port and not to the
        // command.
        QTest::newRow("different ports") << "hka_status" << QByteArray(R"({"port":"COM3"})") << "hka_status"
                                         << QByteArray(R"({"port":"COM4"})") << true;
        // The target is spelled like the busy port on purpose: in network mode it is not a port,
        // so nothing has to wait.
        QTest::newRow("network print beside a port")
            << "hka_status" << QByteArray(R"({"port":"COM3"})") << "raw_print"
            << QByteArray(R"({"mode":"network","target":"COM3","data":[]})") << true;
        QTest::newRow("pinpad listing beside a port")
            << "hka_report" << QByteArray(R"({"port":"COM3"})") << "pinpad_puertos" << QByteArray("{}") << true;
    }

    // The first call waits inside its handler for the second one to enter. If both may run
    // together, the second releases secondEntered, the first wakes and records the overlap. If
    // they share a port, the second cannot enter, the first gives up after 300 ms with overlapSeen
    // still 0, and only then does the second run.
    void portsSerialiseConversations()
    {
        QFETCH(QString, firstCommand);
        QFETCH(QByteArray, firstArgs);
        QFETCH(QString, secondCommand);
        QFETCH(QByteArray, secondArgs);
        QFETCH(bool, overlap);

        QSemaphore firstEntered;
        QSemaphore secondEntered;
        QAtomicInt calls = 0;
        QAtomicInt overlapSeen = 0;
        // Comes after the semaphores and counters so that it is destroyed before them; the
        // handlers use them by reference.
        Dispatcher dispatcher(4);
        // The first call holds its conversation open until the second shows up, or for a short while.
        const auto handler = [&](const CommandArgs&) -> CommandValue {
            // fetchAndAddOrdered returns the value before the addition, so 0 marks the first call
            // to arrive. Order of entry, not the command's name, decides the role, because both
            // commands share this handler.
            if (calls.fetchAndAddOrdered(1) > 0) {
                secondEntered.release();
                return QStringLiteral("second");
            }
            firstEntered.release();
            // A row without overlap always spends its 300 ms, so that limit is short. The ten
            // seconds are used up only when an expected overlap fails to happen.
            if (secondEntered.tryAcquire(1, overlap ? 10000 : 300)) {
                overlapSeen.storeRelaxed(1);
                secondEntered.release();
            }
            return QStringLiteral("first");
        };
        dispatcher.registerCommand(firstCommand, handler);
        // Registering a name twice throws, and the "different ports" row uses hka_status for both
        // calls.
        if (secondCommand != firstCommand)
            dispatcher.registerCommand(secondCommand, handler);

        auto first = dispatcher.invokeHandler(firstCommand, object(firstArgs.constData()));
        // The second call is made only after the first has entered its handler, which fixes who
        // holds the port.
        QVERIFY(firstEntered.tryAcquire(1, 10000));
        auto second = dispatcher.invokeHandler(secondCommand, object(secondArgs.constData()));
        QVERIFY(first && second);
        first->waitForFinished();
        second->waitForFinished();
        QCOMPARE(first->result().text(), QStringLiteral("first"));
        QCOMPARE(second->result().text(), QStringLiteral("second"));
        QCOMPARE(bool(overlapSeen.loadRelaxed()), overlap);
    }

    // Puts three calls on one port and then destroys the dispatcher. The running one must still
    // finish with "done", the two behind it must never run, and each must be answered in its own
    // way: the task with a failed reply, the bare future by ending without a result.
    void callsStillWaitingAreAnsweredWhenTheDispatcherCloses()
    {
        QSemaphore entered;
        QSemaphore release;
        QAtomicInt calls = 0;
        auto dispatcher = std::make_unique<Dispatcher>(2);
        dispatcher->registerCommand(QStringLiteral("hka_status"), [&](const CommandArgs&) -> CommandValue {
            // Reached only if a waiting call is run after all; its text would then fail the checks
            // at the end.
            if (calls.fetchAndAddOrdered(1) > 0)
                return QStringLiteral("ran after closing");
            entered.release();
            release.acquire();
            return QStringLiteral("done");
        });
        auto running = dispatcher->call(QStringLiteral("hka_status"), object(R"({"port":"COM3"})"));
        // Makes sure the first call is inside its handler and holds the port before the others
        // line up behind it.
        QVERIFY(entered.tryAcquire(1, 10000));
        auto waiting = dispatcher->call(QStringLiteral("hka_status"), object(R"({"port":"COM3"})"));
        // The conversation under way ends only once the dispatcher is closing, which a third call in line
        // tells: it is answered when the dispatcher drops it.
        auto closing = dispatcher->invokeHandler(QStringLiteral("hka_status"), object(R"({"port":"COM3"})"));
        QVERIFY(closing);
        // This has to be another thread: the test's own goes into reset() below while the first
        // handler is still waiting for `release`.
        std::thread releaser([&] {
            const QDeadlineTimer bound(10000); // a dispatcher that never drops it fails the test, not hangs it
            while (!closing->isFinished() && !bound.hasExpired())
                QThread::msleep(1);
            release.release();
        });
        dispatcher.reset();
        releaser.join();
        // A dropped call finishes its future without storing anything, so there is no result to
        // read from it.
        QCOMPARE(closing->resultCount(), 0);
        // Both tasks are awaited after the dispatcher is gone, so they have to be able to complete
        // without it. The missing result of the second is turned into a cancellation text under
        // the usual prefix.
        QCOMPARE(QCoro::waitFor(std::move(running)).text(), QStringLiteral("done"));
        const CommandReply dropped = QCoro::waitFor(std::move(waiting));
        QVERIFY(!dropped.ok);
        QCOMPARE(dropped.text(), QStringLiteral("Fallo interno: la tarea fue cancelada"));
    }
};

// The guiless main creates a QCoreApplication, which is enough for the event loop in
// QCoro::waitFor and needs no display. The moc file is included because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestDispatcher)
#include "test_dispatcher.moc"
