/*
 * Checks the protocol functions in memory, with no port or simulator: framing, splitting a payload
 * into lines, reading numbers, amounts and dates from them, and writing the JSON replies. They
 * form a chain: checkFrame yields a payload, the parsers take its fields by line index, and the
 * reply writers print them. Framing errors throw HkaError, while the field readers are lenient and
 * give 0 or empty text for what is missing or unreadable.
 */
#include "native/hka_error.h"
#include "native/hka_json.h"
#include "native/hka_protocol.h"
#include "native/hka_replies.h"

#include <QTest>

using namespace talmir::native;
using namespace talmir::native::hka;

// QTest pairs a slot named x_data with the slot x: the first fills the table and the second runs
// once per row, so the two must be renamed together.
class TestHkaProtocol : public QObject
{
    Q_OBJECT

private slots:
    void hostFramesAreByteExact_data();
    void hostFramesAreByteExact();
    void frameChecks_data();
    void frameChecks();
    void lineNumberKeepsOnlyAsciiDigits_data();
    void lineNumberKeepsOnlyAsciiDigits();
    void payloadLinesAreDecodedAndTrimmed();
    void statusPayloadTakesItsLines();
    void amounts_data();
    void amounts();
    void printerDatetime_data();
    void printerDatetime();
    void reportKind_data();
    void reportKind();
    void statusReplyKeepsEveryDigitInByteOrder();
    void failureReplies();
    void reportReplyZNumberAndInvoiceFallback_data();
    void reportReplyZNumberAndInvoiceFallback();
    void jsonStringEscapes();
};

// A frame is STX (02), the payload, ETX (03) and a check byte that XORs the payload and the ETX
// but not the STX. For S1, 53 ^ 31 = 62 and 62 ^ 03 = 61. An empty payload leaves just 03.
void TestHkaProtocol::hostFramesAreByteExact_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("status") << QByteArray("S1") << QByteArray::fromHex("0253310361");
    QTest::newRow("X report") << QByteArray("U0X") << QByteArray::fromHex("02553058033E");
    QTest::newRow("Z report") << QByteArray("U0Z") << QByteArray::fromHex("0255305A033C");
    QTest::newRow("empty") << QByteArray() << QByteArray::fromHex("020303");
}

void TestHkaProtocol::hostFramesAreByteExact()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    QCOMPARE(buildFrame(payload), frame);
    QCOMPARE(checkFrame(frame), payload);
}

// An empty error means the frame must be accepted. The refusals also fix the order of the checks:
// 0203 is too short before it lacks a check byte, and 414243, with neither STX nor end byte, is
// refused for the STX.
void TestHkaProtocol::frameChecks_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty payload") << QByteArray::fromHex("020303") << QByteArray() << QString();
    // A block that ends in ETB (17) still has its check byte computed with 03: 41 ^ 03 = 42. Using
    // 17 would give 56, which a row below expects to be refused.
    QTest::newRow("ETB block checked with 0x03") << QByteArray::fromHex("02411742") << QByteArray("A") << QString();
    QTest::newRow("bytes after the check byte") << QByteArray::fromHex("0241034299") << QByteArray("A") << QString();
    QTest::newRow("wrong check byte") << QByteArray::fromHex("020304") << QByteArray()
                                      << QStringLiteral("LRC inválido: calculado 0x03, recibido 0x04");
    QTest::newRow("ETB block, wrong check byte") << QByteArray::fromHex("02411756") << QByteArray()
                                                 << QStringLiteral("LRC inválido: calculado 0x42, recibido 0x56");
    // 09 ^ 03 = 0a, written with its leading zero.
    QTest::newRow("check values in two lower-case digits") << QByteArray::fromHex(
        "020903ff") << QByteArray() << QStringLiteral("LRC inválido: calculado 0x0a, recibido 0xff");
    QTest::newRow("two bytes") << QByteArray::fromHex("0203") << QByteArray()
                               << QStringLiteral("trama demasiado corta");
    QTest::newRow("nothing") << QByteArray() << QByteArray() << QStringLiteral("trama demasiado corta");
    QTest::newRow("no STX") << QByteArray::fromHex("414243") << QByteArray() << QStringLiteral("falta STX");
    QTest::newRow("no end byte") << QByteArray::fromHex("024142") << QByteArray() << QStringLiteral("falta ETX/ETB");
    QTest::newRow("no check byte") << QByteArray::fromHex("024103") << QByteArray() << QStringLiteral("falta LRC");
}

void TestHkaProtocol::frameChecks()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);
    // Both mistakes are caught: a frame wrongly accepted fails on the non-empty error, and one
    // wrongly refused fails because its message is not empty.
    try {
        const QByteArray got = hka::checkFrame(frame);
        QVERIFY2(error.isEmpty(), "the frame should have been refused");
        QCOMPARE(got, payload);
    } catch (const HkaError& e) {
        QCOMPARE(e.message(), error);
    }
}

// Characters other than 0 to 9 are dropped before reading, so "1.520" is 1520 and not a fraction.
void TestHkaProtocol::lineNumberKeepsOnlyAsciiDigits_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<quint64>("value");
    QTest::newRow("leading zeros") << "00001520" << quint64(1520);
    QTest::newRow("thousands point") << "1.520" << quint64(1520);
    QTest::newRow("minus sign dropped") << "-15" << quint64(15);
    QTest::newRow("no digits") << "N/A" << quint64(0);
    QTest::newRow("empty") << "" << quint64(0);
    QTest::newRow("largest") << "18446744073709551615" << quint64(18446744073709551615ULL);
    // A value beyond 64 bits gives 0; it is neither wrapped nor clamped to the largest.
    QTest::newRow("one above the largest") << "18446744073709551616" << quint64(0);
    QTest::newRow("21 digits") << "123456789012345678901" << quint64(0);
    // Overflow is judged by value, not by length: this text is longer than the largest number and
    // still reads as 42.
    QTest::newRow("many leading zeros") << "0000000000000000000000042" << quint64(42);
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("١٢3") << quint64(3);
}

void TestHkaProtocol::lineNumberKeepsOnlyAsciiDigits()
{
    QFETCH(QString, line);
    QFETCH(quint64, value);
    QCOMPARE(lineNumber(QStringList { line }, 0), value);
}

void TestHkaProtocol::payloadLinesAreDecodedAndTrimmed()
{
    // Trimming removes the CR along with the spaces. The bytes ff and fe are not valid UTF-8 and
    // become one replacement character each, and the final newline leaves an empty last line.
    const QStringList lines = payloadLines(QByteArray("  a \r\nb\r\n\xff\xfe x\n"));
    QCOMPARE(lines, (QStringList { "a", "b", QString(2, QChar(0xFFFD)) + " x", "" }));
    QCOMPARE(lineText(lines, 1), QStringLiteral("b"));
    // An index past the end gives empty text or 0 instead of failing.
    QCOMPARE(lineText(lines, 9), QString());
    QCOMPARE(lineNumber(lines, 9), quint64(0));
}

void TestHkaProtocol::statusPayloadTakesItsLines()
{
    const S1Status shortStatus = parseStatusPayload("x\ny\n00001520");
    QCOMPARE(shortStatus.lastInvoice, quint64(1520));
    QCOMPARE(shortStatus.zCounter, quint64(0));
    QCOMPARE(shortStatus.rif, QString());
    QCOMPARE(shortStatus.serial, QString());

    QByteArrayList lines;
    for (int i = 0; i < 16; ++i)
        lines << QByteArray::number(100 + i);
    lines[12] = "  J-31234567-8 \r";
    lines[13] = "\tZ1B8000001 ";
    const S1Status status = parseStatusPayload(lines.join("\r\n"));
    QCOMPARE(status.rif, QStringLiteral("J-31234567-8"));
    QCOMPARE(status.serial, QStringLiteral("Z1B8000001"));
    QCOMPARE(status.timeText, QStringLiteral("114"));
    QCOMPARE(status.dateText, QStringLiteral("115"));
    QCOMPARE(status.lastInvoice, quint64(102));
    QCOMPARE(status.invoicesToday, quint64(103));
    QCOMPARE(status.lastDebitNote, quint64(104));
    QCOMPARE(status.lastCreditNote, quint64(106));
    QCOMPARE(status.lastNonFiscal, quint64(108));
    QCOMPARE(status.zCounter, quint64(110));

    lines.resize(13);
    QCOMPARE(parseStatusPayload(lines.join('\n')).serial, QString());
}

// The digits of the line are a count of hundredths: "5" is 0.05, and "-250" loses its sign and
// becomes 2.50.
void TestHkaProtocol::amounts_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("amount");
    QTest::newRow("hundredths") << "1234567"
                                << "12345.67";
    QTest::newRow("cents only") << "5"
                                << "0.05";
    // The point is dropped rather than read, which gives the right amount because two decimals
    // follow it.
    QTest::newRow("written with a point") << "1234.56"
                                          << "1234.56";
    QTest::newRow("same without it") << "123456"
                                     << "1234.56";
    QTest::newRow("padded") << "0000000000100"
                            << "1.00";
    QTest::newRow("sign dropped") << "-250"
                                  << "2.50";
    QTest::newRow("unreadable") << "--"
                                << "0.00";
}

void TestHkaProtocol::amounts()
{
    QFETCH(QString, line);
    QFETCH(QString, amount);
    QCOMPARE(parseAmountField(QStringList { line }, 0), amount);
    // Index 1 is past the end of the one-line list; a missing amount counts as zero.
    QCOMPARE(parseAmountField(QStringList { line }, 1), QStringLiteral("0.00"));
}

// Dates are day, month and two-digit year, with 20 put before the year. Characters other than
// digits are dropped. A time with fewer than six digits is left out, while a short date empties
// the whole text.
void TestHkaProtocol::printerDatetime_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("text");
    QTest::newRow("date and time") << "140326"
                                   << "153045"
                                   << "14/03/2026 15:30:45";
    QTest::newRow("short time") << "140326"
                                << "1530"
                                << "14/03/2026";
    QTest::newRow("digits among others") << "14-03-26"
                                         << "15:30:45"
                                         << "14/03/2026 15:30:45";
    QTest::newRow("short date") << "1403"
                                << "153045"
                                << "";
    // The first six digits count: 14032026 is cut to 140320, which reads as the year 2020, and
    // 15304599 to 153045.
    QTest::newRow("longer texts") << "14032026"
                                  << "15304599"
                                  << "14/03/2020 15:30:45";
}

void TestHkaProtocol::printerDatetime()
{
    QFETCH(QString, date);
    QFETCH(QString, time);
    QFETCH(QString, text);
    QCOMPARE(formatPrinterDatetime(date, time), text);
}

// A single Z in either case chooses the Z report. The other inputs fall to X, including ZZ and an
// absent kind.
void TestHkaProtocol::reportKind_data()
{
    QTest::addColumn<std::optional<QString>>("kind");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("letter");
    QTest::newRow("Z") << std::optional<QString>("Z") << QByteArray("U0Z") << "Z";
    QTest::newRow("z") << std::optional<QString>("z") << QByteArray("U0Z") << "Z";
    QTest::newRow("X") << std::optional<QString>("X") << QByteArray("U0X") << "X";
    QTest::newRow("x") << std::optional<QString>("x") << QByteArray("U0X") << "X";
    QTest::newRow("empty") << std::optional<QString>("") << QByteArray("U0X") << "X";
    QTest::newRow("ZZ") << std::optional<QString>("ZZ") << QByteArray("U0X") << "X";
    QTest::newRow("A") << std::optional<QString>("A") << QByteArray("U0X") << "X";
    QTest::newRow("absent") << std::optional<QString>() << QByteArray("U0X") << "X";
}

void TestHkaProtocol::reportKind()
{
    QFETCH(std::optional<QString>, kind);
    QFETCH(QByteArray, command);
    QFETCH(QString, letter);
    const ReportKind chosen = reportKindFor(kind);
    QCOMPARE(chosen.command, command);
    QCOMPARE(chosen.letter, letter);
}

void TestHkaProtocol::statusReplyKeepsEveryDigitInByteOrder()
{
    S1Status status;
    status.rif = QStringLiteral("J-31234567-8");
    status.serial = QStringLiteral("Z1B\"8\"");
    status.lastInvoice = 18446744073709551615ULL;
    status.invoicesToday = 9007199254740993ULL; // 2^53 + 1: a double would write ...992
    status.lastDebitNote = 3;
    status.lastCreditNote = 4;
    status.lastNonFiscal = 5;
    status.zCounter = 6;
    // Counters are bare integers, the largest 64-bit one included, and the quotes inside the
    // serial are escaped.
    QCOMPARE(statusReply(status),
        QStringLiteral("{\"invoices_today\":9007199254740993,\"last_credit_note\":4,\"last_debit_note\":3,"
                       "\"last_invoice\":18446744073709551615,\"last_non_fiscal\":5,\"message\":\"\",\"ok\":true,"
                       "\"rif\":\"J-31234567-8\",\"serial\":\"Z1B\\\"8\\\"\",\"z_counter\":6}"));
}

// A failed report echoes the kind as the caller wrote it, so "z" stays lower case; an absent kind
// is written as "X".
void TestHkaProtocol::failureReplies()
{
    QCOMPARE(statusFailureReply(QStringLiteral("La impresora no respondió al status S1.")),
        QStringLiteral("{\"message\":\"La impresora no respondió al status S1.\",\"ok\":false}"));
    QCOMPARE(reportFailureReply(QStringLiteral("falta LRC"), QStringLiteral("z")),
        QStringLiteral("{\"error\":0,\"message\":\"falta LRC\",\"ok\":false,\"report\":\"z\"}"));
    QCOMPARE(reportFailureReply(QStringLiteral("falta LRC"), std::nullopt),
        QStringLiteral("{\"error\":0,\"message\":\"falta LRC\",\"ok\":false,\"report\":\"X\"}"));
}

void TestHkaProtocol::reportReplyZNumberAndInvoiceFallback_data()
{
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("lastZ");
    QTest::addColumn<QString>("lastInvoice");
    QTest::newRow("X after Z 87") << "X" << QByteArray("88\n\n\n1521") << "87"
                                  << "1521";
    QTest::newRow("Z 88") << "Z" << QByteArray("88\n\n\n1521") << "88"
                          << "1521";
    QTest::newRow("X, line 0 is 0") << "X" << QByteArray("0") << "0"
                                    << "1520";
    QTest::newRow("Z, line 0 is 0") << "Z" << QByteArray("0\n\n\n0") << "0"
                                    << "1520";
}

void TestHkaProtocol::reportReplyZNumberAndInvoiceFallback()
{
    QFETCH(QString, letter);
    QFETCH(QByteArray, payload);
    QFETCH(QString, lastZ);
    QFETCH(QString, lastInvoice);
    S1Status status;
    status.lastInvoice = 1520;
    const QString reply = reportReply(letter, status, parseReportPayload(payload), QString());
    // The closing quote is part of the searched text, so 87 cannot match 870.
    QVERIFY2(reply.contains(QStringLiteral("\"last_z_number\":\"%1\"").arg(lastZ)), qPrintable(reply));
    QVERIFY2(reply.contains(QStringLiteral("\"last_invoice_number\":\"%1\"").arg(lastInvoice)), qPrintable(reply));
    QVERIFY(reply.contains(QStringLiteral("\"report\":\"%1\"").arg(letter)));
}

void TestHkaProtocol::jsonStringEscapes()
{
    QCOMPARE(jsonString(QStringLiteral("a\"b\\c/d\n\t\r\b\f") + QChar(0x1f) + QChar(0x7f) + QStringLiteral("ñ·")),
        QByteArray("\"a\\\"b\\\\c/d\\n\\t\\r\\b\\f\\u001f\x7f") + QStringLiteral("ñ·\"").toUtf8());
}

QTEST_GUILESS_MAIN(TestHkaProtocol)
#include "test_hka_protocol.moc"
