/*
 * Drives the command queue with coroutines and stub commands while the event loop runs. Work
 * enters through runExclusive, which takes a function returning a task, or through call, which
 * names a dispatcher command; keep() awaits the task of either and records the outcome in the
 * test's own variables. Failures arrive as FiscalDriverError, with port errors reworded by
 * explainPortError. The recorded variables and the log must outlive the tasks, so the queue tests
 * wait for done flags before checking.
 */
#include "core_await.h"
#include "fiscal/fiscal_queue.h"
#include "native/dispatcher.h"

#include <QJsonArray>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

using namespace talmir;
using namespace talmir::fiscal;
using namespace std::chrono_literals;

namespace {

const QString kBusyHint
    = QStringLiteral("Otro programa está usando la impresora fiscal. Ciérrelo y vuelva a intentarlo.");
const QString kSilentHint = QStringLiteral("La impresora fiscal no responde. Revise que esté encendida y que su cable "
                                           "esté conectado a esta computadora, y vuelva a intentarlo.");

// Plays a slow command: the 50 ms wait between the two log entries is where a second task could
// slip in if the queue let it. The texts are taken by value because the coroutine goes on after
// its caller has returned; the log is shared by pointer and must stay alive.
QCoro::Task<QString> afterAWhile(QString result, std::optional<QString> failure, QStringList* log)
{
    log->append(QStringLiteral("start ") + result);
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(50);
    // The timeout is delivered by the event loop, so it cannot fire between start() and this
    // await.
    co_await qCoro(&timer, &QTimer::timeout);
    log->append(QStringLiteral("end ") + result);
    if (failure)
        throw FiscalDriverError(FiscalDriverError::Kind::Rejected, *failure);
    co_return result;
}

// Turns a task into something a plain test function can poll. The done flag is set after a result
// or a FiscalDriverError; another exception type would leave it false and the test would time out.
template <typename T> QCoro::Task<> keep(QCoro::Task<T> task, std::optional<T>* result, QString* failure, bool* done)
{
    try {
        result->emplace(co_await task);
    } catch (const FiscalDriverError& error) {
        *failure = error.message();
    }
    *done = true;
}

} // namespace

// The one queue of the fiscal printer's commands: one at a time, in order, a failure never blocking the
// next, a call that never ends bounded, and the busy or silent port explained to the cashier.
class TestFiscalQueue : public QObject
{
    Q_OBJECT

private slots:
    void explainsPortErrors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("explained");
        // A refused access or a busy device gives the busy hint, in any letter case; the port name
        // and the system's own words are kept in brackets.
        QTest::newRow("busy, Spanish access denied")
            << QStringLiteral("No se pudo abrir el puerto COM3: ACCESO DENEGADO.")
            << kBusyHint + QStringLiteral(" (Detalle técnico: COM3, ACCESO DENEGADO.)");
        QTest::newRow("busy, resource busy")
            << QStringLiteral("  No se pudo abrir el puerto /dev/ttyUSB0: Device or Resource busy \n")
            << kBusyHint + QStringLiteral(" (Detalle técnico: /dev/ttyUSB0, Device or Resource busy)");
        QTest::newRow("silent") << QStringLiteral(
            "No se pudo abrir el puerto COM7: El sistema no puede encontrar el archivo especificado.")
                                << kSilentHint
                + QStringLiteral(" (Detalle técnico: COM7, El sistema no puede encontrar el archivo especificado.)");
        QTest::newRow("detail over lines")
            << QStringLiteral("No se pudo abrir el puerto COM7: línea 1\nlínea 2")
            << kSilentHint + QStringLiteral(" (Detalle técnico: COM7, línea 1\nlínea 2)");
        // Rewording needs the opening failure at the start of the message, blanks aside; this one
        // has it later and comes back untouched, outer blanks included.
        QTest::newRow("another failure") << QStringLiteral("  Fallo interno: No se pudo abrir el puerto COM3: x ")
                                         << QStringLiteral("  Fallo interno: No se pudo abrir el puerto COM3: x ");
        // The port is read as one word, so a name with a blank does not match.
        QTest::newRow("port with a blank") << QStringLiteral("No se pudo abrir el puerto COM 3: x")
                                           << QStringLiteral("No se pudo abrir el puerto COM 3: x");
    }

    void explainsPortErrors()
    {
        QFETCH(QString, text);
        QFETCH(QString, explained);
        QCOMPARE(explainPortError(text), explained);
    }

    void oneAtATimeAndAFailureDoesNotBlock()
    {
        native::Dispatcher dispatcher(2);
        sync::QtTimers timers;
        FiscalQueue queue(dispatcher, timers);
        QStringList log;
        std::optional<QString> first, second;
        QString firstFailure, secondFailure;
        bool firstDone = false, secondDone = false;
        keep(queue.runExclusive<QString>(
                 [&] {
                     return afterAWhile(QStringLiteral("A"),
                         QStringLiteral("No se pudo abrir el puerto COM3: Acceso denegado."), &log);
                 },
                 5s),
            &first, &firstFailure, &firstDone);
        keep(queue.runExclusive<QString>([&] { return afterAWhile(QStringLiteral("B"), std::nullopt, &log); }, 5s),
            &second, &secondFailure, &secondDone);
        QTRY_VERIFY_WITH_TIMEOUT(firstDone && secondDone, 10000);
        // B starts only after A has ended, although both were queued at once and A failed.
        QCOMPARE(log, QStringList({ "start A", "end A", "start B", "end B" }));
        QVERIFY(!first);
        QCOMPARE(firstFailure, kBusyHint + QStringLiteral(" (Detalle técnico: COM3, Acceso denegado.)"));
        QCOMPARE(second, QStringLiteral("B"));
    }

    void aCallThatNeverEndsFreesTheQueue()
    {
        native::Dispatcher dispatcher(2);
        QSemaphore release;
        // Blocks its thread until the test releases it at the end, so hka_status has to run on
        // another thread for the later calls to finish.
        dispatcher.registerCommand(QStringLiteral("hka_emit"), [&](const native::CommandArgs&) -> native::CommandValue {
            release.acquire(); // a companion that hangs
            return QStringLiteral("{}");
        });
        dispatcher.registerCommand(
            QStringLiteral("hka_status"), [](const native::CommandArgs& args) -> native::CommandValue {
                // The queue must pass this CommandError on as a FiscalDriverError with the
                // reworded text, since keep() catches nothing else.
                if (args.text(QStringLiteral("port")) == QStringLiteral("COM8"))
                    throw native::CommandError(QStringLiteral("No se pudo abrir el puerto COM8: Permission denied"));
                return QStringLiteral("{\"ok\":true}");
            });
        sync::QtTimers timers;
        FiscalQueueBounds bounds;
        bounds.emission = 300ms;
        FiscalQueue queue(dispatcher, timers, bounds);

        std::optional<QString> hung, next, explained;
        QString hungFailure, nextFailure, explainedFailure;
        bool hungDone = false, nextDone = false, explainedDone = false;
        keep(queue.call(QStringLiteral("hka_emit"), { { "port", "COM3" }, { "commands", QJsonArray { "3" } } }), &hung,
            &hungFailure, &hungDone);
        keep(queue.call(QStringLiteral("hka_status"), { { "port", "COM4" } }), &next, &nextFailure, &nextDone);
        keep(queue.call(QStringLiteral("hka_status"), { { "port", "COM8" } }), &explained, &explainedFailure,
            &explainedDone);
        QTRY_VERIFY_WITH_TIMEOUT(nextDone && explainedDone, 10000);
        // Calls run in order, so the hung one must have been given up before the next could
        // finish.
        QVERIFY(hungDone);
        QVERIFY(!hung);
        // The 300 ms bound is reported as 1 s, not as 0 s.
        QVERIFY2(
            hungFailure.startsWith(QStringLiteral("La impresora fiscal no terminó en 1 s")), qPrintable(hungFailure));
        QCOMPARE(next, QStringLiteral("{\"ok\":true}"));
        QCOMPARE(explainedFailure, kBusyHint + QStringLiteral(" (Detalle técnico: COM8, Permission denied)"));
        // Lets the blocked handler return; otherwise its thread would still be waiting when the
        // test ends.
        release.release();
    }
};

// This main creates a QCoreApplication without a GUI, which gives the timers and coroutines above
// their event loop.
QTEST_GUILESS_MAIN(TestFiscalQueue)
#include "test_fiscal_queue.moc"
