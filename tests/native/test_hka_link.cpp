/*
 * Checks the host's side of the serial line byte by byte: building and reading frames, probing the
 * printer, and the errors for ports that are missing, held or lost. A bare PseudoTerminal stands
 * for the printer where the test writes the exact bytes, FiscalPrinterSimulator where a real
 * answer or a chosen fault is needed, and EndlessDevice where the device never stops. Fast timings
 * serve the cases that wait for nothing, patient ones those where an answer must not be missed on
 * a slow machine.
 */
#include "endless_device.h"
#include "hka_fixtures.h"
#include "native/hka_error.h"
#include "native/hka_native.h"
#include "serial_port_fixtures.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace talmir::native;
using talmir::sim::FiscalPrinterFaults;
using talmir::sim::FiscalPrinterSimulator;
using talmir::sim::PseudoTerminal;
using talmir::test::EndlessDevice;
using talmir::test::fastHkaTimings;
using talmir::test::kWellPastTheDeadline;
using talmir::test::patientHkaTimings;

namespace {

// Everything the host left unread on the line.
QByteArray drain(SerialLink& link)
{
    QByteArray rest;
    // One deadline for the whole loop, not one for each byte.
    const QDeadlineTimer deadline(100ms);
    while (const auto byte = readPortByte(link, deadline, fastHkaTimings()))
        rest += *byte;
    return rest;
}

QByteArray readExactly(PseudoTerminal& pty, qsizetype size)
{
    QByteArray bytes;
    // Up to 50 reads of 100 ms, about five seconds. After that the bytes come back short, so the
    // caller's comparison fails instead of the test hanging. Surplus bytes are kept as well and
    // fail it too.
    for (int i = 0; i < 50 && bytes.size() < size; ++i)
        bytes += pty.read(100ms);
    return bytes;
}

} // namespace

class TestHkaLink : public QObject
{
    Q_OBJECT

private slots:
    void hostFramesOnTheLine();
    void readFrame_data();
    void readFrame();
    void eotEndsTheWaitAtOnce();
    void answerOnTheLineOutlivesTheDeadline();
    void deviceThatNeverStopsSendingCannotHoldTheRead_data();
    void deviceThatNeverStopsSendingCannotHoldTheRead();
    void probe_data();
    void probe();
    void openErrorsNameThePort();
    void heldPortReadsAsBusy();
    void lostLineGivesReadAndWriteErrors();
};

void TestHkaLink::hostFramesOnTheLine()
{
    PseudoTerminal printer;
    const auto link = openFiscalPort(printer.portPath(), fastHkaTimings());
    writeFrame(*link, "S1");
    writeFrame(*link, "U0X");
    writeFrame(*link, "U0Z");
    // The last byte of a frame is the XOR of what follows STX, with ETX included: for S1, 53 xor
    // 31 xor 03 = 61.
    const QByteArray expected = QByteArray::fromHex("0253310361"
                                                    "02553058033E"
                                                    "0255305A033C");
    QCOMPARE(readExactly(printer, expected.size()), expected);
}

void TestHkaLink::readFrame_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("outcome"); // the check's payload or error, or the read error
    QTest::addColumn<QByteArray>("left");
    const QByteArray none;
    // The noise holds an ACK (06), which is skipped like any other byte before STX.
    QTest::newRow("noise before STX") << QByteArray::fromHex("06ff3102410342") << true
                                      << QByteArray::fromHex("02410342") << "A" << none;
    // EOT ends the read without a frame, and the good frame behind it must stay on the line for
    // the next read.
    QTest::newRow("EOT before STX") << QByteArray::fromHex("0402410342") << false << none << QString()
                                    << QByteArray::fromHex("02410342");
    // The check byte is the same 42 as in a block ending with 03: 41 xor 03. Taking the 17 into
    // the XOR would give 56.
    QTest::newRow("block ending with ETB")
        << QByteArray::fromHex("02411742") << true << QByteArray::fromHex("02411742") << "A" << none;
    // Once the end mark is in, a missing check byte is not a read error: the frame is returned
    // without it and checkFrame turns it down.
    QTest::newRow("check byte never comes")
        << QByteArray::fromHex("024103") << true << QByteArray::fromHex("024103") << "falta LRC" << none;
    QTest::newRow("trailing byte stays on the line")
        << QByteArray::fromHex("0241034299") << true << QByteArray::fromHex("02410342") << "A"
        << QByteArray::fromHex("99");
    // Unlike silence, a frame that was begun and not finished throws. Its bytes are used up, so
    // nothing is left for the next read.
    QTest::newRow("deadline inside the frame")
        << QByteArray::fromHex("0241") << false << none << "Respuesta incompleta de la impresora (timeout)." << none;
    QTest::newRow("silence") << QByteArray() << false << none << QString() << none;
}

void TestHkaLink::readFrame()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, answered);
    QFETCH(QByteArray, frame);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, left);

    PseudoTerminal printer;
    const auto link = openFiscalPort(printer.portPath(), fastHkaTimings());
    QVERIFY(printer.write(line));
    const QDeadlineTimer deadline(200ms);
    try {
        // Qualified because inside the class the plain name finds the test slot readFrame, which
        // hides the function.
        const auto got = talmir::native::readFrame(*link, deadline, fastHkaTimings());
        QCOMPARE(got.has_value(), answered);
        if (got) {
            QCOMPARE(*got, frame);
            try {
                // The inner handler takes the refusal of a frame that was read, the outer one a
                // failure of the read itself; a row's outcome holds the message for whichever
                // applies.
                QCOMPARE(QString::fromLatin1(hka::checkFrame(*got)), outcome);
            } catch (const HkaError& e) {
                QCOMPARE(e.message(), outcome);
            }
        }
    } catch (const HkaError& e) {
        QCOMPARE(e.message(), outcome);
    }
    // Runs after frames and errors alike, to show how far the read went on the line.
    QCOMPARE(drain(*link), left);
}

void TestHkaLink::eotEndsTheWaitAtOnce()
{
    PseudoTerminal printer;
    const auto link = openFiscalPort(printer.portPath(), fastHkaTimings());
    QVERIFY(printer.write(QByteArray(1, hka::EOT)));
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!talmir::native::readFrame(*link, QDeadlineTimer(30s), fastHkaTimings()));
    // Far below the 30 seconds of the deadline, yet wide enough for a busy machine.
    QVERIFY(waited.elapsed() < 10000);
}

// A host held up past its deadline still takes an answer that came in time.
void TestHkaLink::answerOnTheLineOutlivesTheDeadline()
{
    PseudoTerminal printer;
    // The port is opened before the write, and the noise byte and the frame go out in one write.
    const auto link = openFiscalPort(printer.portPath(), fastHkaTimings());
    QVERIFY(printer.write(QByteArray::fromHex("ff02410342")));
    // The noise byte tells the answer has reached the host.
    QCOMPARE(readPortByte(*link, QDeadlineTimer(10s), fastHkaTimings()), std::optional<char>(char(0xff)));
    const QDeadlineTimer passed(0);
    QCOMPARE(
        talmir::native::readFrame(*link, passed, fastHkaTimings()), std::optional(QByteArray::fromHex("02410342")));
    // With the frame taken, the same expired deadline gives nothing at once.
    QCOMPARE(readPortByte(*link, passed, fastHkaTimings()), std::nullopt);
}

void TestHkaLink::deviceThatNeverStopsSendingCannotHoldTheRead_data()
{
    QTest::addColumn<QByteArray>("startAfter");
    QTest::addColumn<QByteArray>("lead");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<bool>("report"); // the X report command, else one frame
    QTest::addColumn<QString>("failure");

    const QString tooLong = QStringLiteral("La impresora envió más de 64 KB sin terminar su respuesta; se descartó.");
    QTest::newRow("noise, never a frame") << QByteArray() << QByteArray() << QByteArray("\xff") << false << tooLong;
    // STX opens a frame and the endless A never closes it, so the limit has to work inside a frame
    // as well as on noise before one.
    QTest::newRow("a frame that never ends")
        << QByteArray() << QByteArray(1, hka::STX) << QByteArray("A") << false << tooLong;
    QTest::newRow("a report that never ends")
        << hka::buildFrame("U0X") << QByteArray(1, hka::STX) << QByteArray("A") << true << tooLong;
    // Each unit is a complete block that checks out by itself, so a limit per frame would never
    // trip. The sum must be bounded: at four bytes a block, 64 KB is 16384 blocks.
    QTest::newRow("report blocks without end")
        << hka::buildFrame("U0X") << QByteArray() << QByteArray::fromHex("02411742") << true << tooLong;
}

// The deadline bounds the whole read, and the bytes a read keeps stay few, however long a device talks.
void TestHkaLink::deviceThatNeverStopsSendingCannotHoldTheRead()
{
    QFETCH(QByteArray, startAfter);
    QFETCH(QByteArray, lead);
    QFETCH(QByteArray, unit);
    QFETCH(bool, report);
    QFETCH(QString, failure);

    EndlessDevice::Answers answers;
    // The S1 request gets an ordinary status frame, so the endless bytes meet the read that
    // follows U0X.
    if (report)
        answers.append({ hka::buildFrame("S1"), hka::buildFrame("status") });
    EndlessDevice device(answers, startAfter, lead, unit);
    if (report) {
        // Deadlines far off: the bytes alone must end the read.
        const QJsonObject reply
            = talmir::test::jsonObject(readFiscalReport(device.portPath(), {}, patientHkaTimings()));
        QCOMPARE(reply.value("message").toString(), failure);
        QCOMPARE(reply.value("ok").toBool(), false);
    } else {
        const auto link = openFiscalPort(device.portPath(), fastHkaTimings());
        try {
            talmir::native::readFrame(*link, QDeadlineTimer(10s), patientHkaTimings());
            QFAIL("a frame out of endless bytes");
        } catch (const HkaError& e) {
            QCOMPARE(e.message(), failure);
        }
    }
    // The device may have written more than the 64 KB the host takes before it noticed the end, so
    // the bound is a loose 1 MB.
    QVERIFY2(device.written() < 1024 * 1024, qPrintable(QString::number(device.written())));
}

void TestHkaLink::probe_data()
{
    QTest::addColumn<FiscalPrinterFaults>("faults");
    QTest::addColumn<bool>("answered");
    FiscalPrinterFaults faults;
    QTest::newRow("printer") << faults << true;
    // A stray byte and an ACK ahead of the answer must not spoil the probe.
    faults.enq.before = QByteArray::fromHex("ff06");
    QTest::newRow("noise first") << faults << true;
    // The row above keeps its own copy; clearing here leaves each later row with a single fault.
    faults = {};
    faults.enq.silent = true;
    QTest::newRow("silent") << faults << false;
    faults = {};
    faults.enq.badLrc = true;
    QTest::newRow("wrong check byte") << faults << false;
    faults = {};
    faults.enq.eot = true;
    QTest::newRow("EOT") << faults << false;
    faults = {};
    faults.enq.truncated = true;
    QTest::newRow("cut frame") << faults << false;
    faults = {};
    // The answer is sound but comes well after the fast probe's deadline, so it counts as none.
    faults.enq.delay = fastHkaTimings().enqProbe + kWellPastTheDeadline;
    QTest::newRow("too late") << faults << false;
}

void TestHkaLink::probe()
{
    QFETCH(FiscalPrinterFaults, faults);
    QFETCH(bool, answered);
    FiscalPrinterSimulator printer;
    printer.setFaults(faults);
    const auto link = openFiscalPort(printer.portPath(), fastHkaTimings());
    // A printer that answers gets all the time it needs; a wait for one that does not is short.
    QCOMPARE(probeEnq(*link, answered ? patientHkaTimings() : fastHkaTimings()), answered);
    // One ENQ in every case: the probe does not try again after silence or a bad answer.
    QCOMPARE(printer.received(), QByteArray(1, hka::ENQ));
}

void TestHkaLink::openErrorsNameThePort()
{
    const QString missing = talmir::test::missingSerialPort();
    try {
        // QFAIL returns from the test, so a port that opens without an error cannot pass
        // unnoticed.
        openFiscalPort(missing, fastHkaTimings());
        QFAIL("a port that does not exist opened");
    } catch (const HkaError& e) {
        QCOMPARE(e.message(), QStringLiteral("No se pudo abrir el puerto %1: No such file or directory").arg(missing));
    }
}

void TestHkaLink::heldPortReadsAsBusy()
{
    FiscalPrinterSimulator printer;
    {
        // Held for the whole block, so that the second open meets a port in use; the end of the
        // block closes it.
        const auto first = openFiscalPort(printer.portPath(), fastHkaTimings());
        try {
            openFiscalPort(printer.portPath(), fastHkaTimings());
            QFAIL("the port opened twice");
        } catch (const HkaError& e) {
            const QString prefix = QStringLiteral("No se pudo abrir el puerto %1: ").arg(printer.portPath());
            QVERIFY2(e.message().startsWith(prefix), qPrintable(e.message()));
            // The words the fiscal settings look for to tell a busy port from a silent printer.
            QVERIFY(e.message().contains(QLatin1String("resource busy"), Qt::CaseInsensitive));
            QVERIFY(e.message().contains(QLatin1String("ocupado"), Qt::CaseInsensitive));
        }
    }
    // Released when the command's port goes out of scope.
    QVERIFY(openFiscalPort(printer.portPath(), fastHkaTimings()));
}

void TestHkaLink::lostLineGivesReadAndWriteErrors()
{
    // On the heap so that the printer's end can be dropped in mid-test, while the host's port is
    // still open.
    auto printer = std::make_unique<PseudoTerminal>();
    // Kept open until the port is closed. Once the last end of a line closes, the system hands its number to
    // the next pseudo-terminal, while the serial layer drops its lock file (named after that number) a moment
    // later: a test creating a line beside this one would find it busy.
    const int keepNumber = ::open(qPrintable(printer->portPath()), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(keepNumber >= 0);
    // Declared before the link and so destroyed after it: the number is let go only once the port
    // is closed, also when a check leaves the test early.
    const auto releaseNumber = qScopeGuard([keepNumber] { ::close(keepNumber); });
    const auto link = openFiscalPort(printer->portPath(), fastHkaTimings());
    // The printer's end goes away here, and both the read and the write that follow must throw
    // with their own prefix.
    printer.reset();
    try {
        readPortByte(*link, QDeadlineTimer(500ms), fastHkaTimings());
        QFAIL("read from a line that is gone");
    } catch (const HkaError& e) {
        QVERIFY2(e.message().startsWith(QLatin1String("Error de lectura del puerto: ")), qPrintable(e.message()));
    }
    try {
        writeFrame(*link, "S1");
        QFAIL("wrote to a line that is gone");
    } catch (const HkaError& e) {
        QVERIFY2(e.message().startsWith(QLatin1String("Error al escribir en el puerto: ")), qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestHkaLink)
#include "test_hka_link.moc"
