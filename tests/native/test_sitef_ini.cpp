/*
 * Checks the reading and rewriting of the pinpad port in the ini, and the rules for port names and
 * for the ini's file name. The contents are handled as bytes, and the tables list exact input and
 * output, because everything outside the changed line must survive untouched. The rewriting test
 * also reads its result back, which ties the writer to the reader: both must agree on which
 * section and which key count. No files are involved.
 */
#include "native/sitef_ini.h"

#include <QTest>

using namespace talmir::native;

class TestSitefIni : public QObject
{
    Q_OBJECT

private slots:
    void readsThePort_data();
    void readsThePort();
    void rewritesByteForByte_data();
    void rewritesByteForByte();
    void acceptsSerialPortNames_data();
    void acceptsSerialPortNames();
    void iniFileName();
};

void TestSitefIni::readsThePort_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<QString>>("port");

    using Port = std::optional<QString>;
    // Test data must have exactly the column's type, so the values are wrapped in the optional and
    // not given as bare strings.
    QTest::newRow("plain") << QByteArray("[Geral]\r\nX=1\r\n[PinPad]\r\nPorta=COM3\r\n") << Port("COM3");
    QTest::newRow("any case, blanks around") << QByteArray("[pinpad]\n  porta = COM4 \n") << Port("COM4");
    QTest::newRow("indented header") << QByteArray("  [PINPAD]  \r\nPORTA=/dev/ttyACM0") << Port("/dev/ttyACM0");
    // A key without a value is present with an empty text, which is different from the nullopt of
    // a missing key.
    QTest::newRow("empty value") << QByteArray("[Pinpad]\r\nPorta=\r\n") << Port(QString(""));
    QTest::newRow("first of two") << QByteArray("[Pinpad]\nPorta=COM1\nPorta=COM2\n") << Port("COM1");
    QTest::newRow("outside the section") << QByteArray("Porta=COM1\n[Geral]\nPorta=COM2\n[Pinpad]\nX=1\n") << Port();
    QTest::newRow("section closed by the next header")
        << QByteArray("[Pinpad]\nVelocidade=9600\n[Outra]\nPorta=COM5\n") << Port();
    // A section may occur more than once; the search goes on in the later one when the first has
    // no port.
    QTest::newRow("reopened section") << QByteArray("[Pinpad]\nX=1\n[Outra]\n[pinpad]\nPorta=COM7\n") << Port("COM7");
    // A header line may hold nothing but the bracketed name and blanks around it. With a comment
    // behind it the line opens no section, so the key below belongs to none.
    QTest::newRow("header with a comment") << QByteArray("[Pinpad] ; pinpad\nPorta=COM3\n") << Port();
    QTest::newRow("another key that starts alike") << QByteArray("[Pinpad]\nPortal=COM3\n") << Port();
    // The three bytes stand before the bracket, so the first line isn't recognised as a header and
    // the port isn't found.
    QTest::newRow("byte-order mark is not white space") << QByteArray("\xef\xbb\xbf[Pinpad]\nPorta=COM3\n") << Port();
    QTest::newRow("empty file") << QByteArray() << Port();
}

void TestSitefIni::readsThePort()
{
    QFETCH(QByteArray, content);
    QFETCH(std::optional<QString>, port);
    QCOMPARE(pinpadPortOf(content), port);
}

void TestSitefIni::rewritesByteForByte_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("replaced in place") << QByteArray("[Geral]\r\nX=1\r\n[PinPad]\r\nPorta=COM3\r\nVelocidade=9600\r\n")
                                       << "COM4"
                                       << QByteArray("[Geral]\r\nX=1\r\n[PinPad]\r\nPorta=COM4\r\nVelocidade=9600\r\n");
    // The whole line is written anew as "Porta=" and the port, so its spelling, indentation and
    // comment go; the line end is the part that is kept.
    QTest::newRow("key case, indentation and comment are not kept")
        << QByteArray("[pinpad]\r\n  porta = COM4 ; usb\r\n") << "com9" << QByteArray("[pinpad]\r\nPorta=com9\r\n");
    QTest::newRow("LF line keeps its LF")
        << QByteArray("[Pinpad]\nPorta=COM1\nX=2\n") << "COM3" << QByteArray("[Pinpad]\nPorta=COM3\nX=2\n");
    QTest::newRow("last line without a line end")
        << QByteArray("[Pinpad]\r\nPorta=COM1") << "COM3" << QByteArray("[Pinpad]\r\nPorta=COM3");
    QTest::newRow("only the first of two") << QByteArray("[Pinpad]\nPorta=COM1\nporta=COM2\n") << "COM3"
                                           << QByteArray("[Pinpad]\nPorta=COM3\nporta=COM2\n");
    // Once a port has been replaced, later sections are left alone, as the reader stops at the
    // first one too.
    QTest::newRow("second section left alone") << QByteArray("[Pinpad]\nPorta=1\n[Pinpad]\nPorta=2\n") << "COM3"
                                               << QByteArray("[Pinpad]\nPorta=COM3\n[Pinpad]\nPorta=2\n");
    // The new line goes to the end of the section, just before the next header. It gets CRLF even
    // in a file that uses LF, because there is no old line whose ending could be kept.
    QTest::newRow("inserted before the next header")
        << QByteArray("[Pinpad]\nVelocidade=9600\n[Geral]\nX=1\n") << "COM3"
        << QByteArray("[Pinpad]\nVelocidade=9600\nPorta=COM3\r\n[Geral]\nX=1\n");
    QTest::newRow("inserted at the end of the last section")
        << QByteArray("[Pinpad]\nX=1\n") << "COM3" << QByteArray("[Pinpad]\nX=1\nPorta=COM3\r\n");
    // The header needs a line end of its own first, or the key would be glued to the bracket.
    QTest::newRow("header without a line end")
        << QByteArray("[Geral]\nX=1\n[PINPAD]") << "COM3" << QByteArray("[Geral]\nX=1\n[PINPAD]\r\nPorta=COM3\r\n");
    // A new section is always preceded by CRLF. After a finished line this gives a blank line;
    // after an unfinished one, as in the next row, it merely ends that line; an empty file starts
    // with a blank line.
    QTest::newRow("section added") << QByteArray("[Geral]\r\nX=1\r\n") << "COM3"
                                   << QByteArray("[Geral]\r\nX=1\r\n\r\n[Pinpad]\r\nPorta=COM3\r\n");
    QTest::newRow("section added after a line without end")
        << QByteArray("Porta=COM1") << "COM3" << QByteArray("Porta=COM1\r\n[Pinpad]\r\nPorta=COM3\r\n");
    QTest::newRow("empty file") << QByteArray() << "/dev/ttyUSB0"
                                << QByteArray("\r\n[Pinpad]\r\nPorta=/dev/ttyUSB0\r\n");
    // The old key stays where it is, since it lies in no recognised section, and a proper section
    // is added at the end.
    QTest::newRow("header with a comment opens nothing") << QByteArray(
        "[Pinpad] ;x\nPorta=COM1\n") << "COM3" << QByteArray("[Pinpad] ;x\nPorta=COM1\n\r\n[Pinpad]\r\nPorta=COM3\r\n");
    // These bytes are not valid UTF-8. Decoding the file to text and encoding it again would
    // replace them, so the rewrite has to work on bytes.
    QTest::newRow("other bytes copied as they are")
        << QByteArray("[Geral]\r\nNome=Jos\xe9 \xff\r\n[Pinpad]\r\nPorta=COM1\r\n\xc3\x28=\x80\r\n") << "COM3"
        << QByteArray("[Geral]\r\nNome=Jos\xe9 \xff\r\n[Pinpad]\r\nPorta=COM3\r\n\xc3\x28=\x80\r\n");
    QTest::newRow("same port, same bytes")
        << QByteArray("[Pinpad]\r\nPorta=COM3\r\n") << "COM3" << QByteArray("[Pinpad]\r\nPorta=COM3\r\n");
}

void TestSitefIni::rewritesByteForByte()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, port);
    QFETCH(QByteArray, after);
    QCOMPARE(withPinpadPort(before, port), after);
    // Holds in the rows with two keys or two sections as well, because the line that was changed
    // is the first one, which is the one read.
    QCOMPARE(pinpadPortOf(withPinpadPort(before, port)), port);
}

void TestSitefIni::acceptsSerialPortNames_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<std::optional<QString>>("accepted");

    using Name = std::optional<QString>;
    // Accepted are COM in any case with one to three digits, or /dev/tty in lower case followed by
    // at least one ASCII letter or digit. The result is the trimmed name in its given case.
    QTest::newRow("COM3") << "COM3" << Name("COM3");
    QTest::newRow("blanks trimmed, case kept") << " com3 " << Name("com3");
    QTest::newRow("COM255") << "COM255" << Name("COM255");
    QTest::newRow("ttyUSB0") << "/dev/ttyUSB0" << Name("/dev/ttyUSB0");
    QTest::newRow("ttyS1") << "/dev/ttyS1" << Name("/dev/ttyS1");
    QTest::newRow("four digits") << "COM1234" << Name();
    QTest::newRow("COM alone") << "COM" << Name();
    QTest::newRow("tty alone") << "/dev/tty" << Name();
    QTest::newRow("tty with a dash") << "/dev/tty-USB0" << Name();
    QTest::newRow("tty in capitals") << "/DEV/TTYS0" << Name();
    QTest::newRow("non-ASCII letter") << "CÓM3" << Name();
    // U+0663 is a digit to Unicode-aware tests such as QChar::isDigit(), so the check has to be
    // limited to 0 to 9.
    QTest::newRow("non-ASCII digit") << QStringLiteral("COM\u0663") << Name();
    // The name is written as it stands into one line of the ini; a break inside would start a
    // second line there.
    QTest::newRow("line break inside") << "COM3\nX=1" << Name();
    QTest::newRow("empty") << "" << Name();
}

void TestSitefIni::acceptsSerialPortNames()
{
    QFETCH(QString, port);
    QFETCH(std::optional<QString>, accepted);
    QCOMPARE(acceptedPortName(port), accepted);
}

void TestSitefIni::iniFileName()
{
    QVERIFY(isCliSitefIniName("CliSitef.ini"));
    QVERIFY(isCliSitefIniName("CLISITEF.INI"));
    QVERIFY(!isCliSitefIniName("CliSitef.ini.bak"));
    QVERIFY(!isCliSitefIniName("CliSitef.in"));
    // A dotless i is no ASCII i.
    QVERIFY(!isCliSitefIniName(QStringLiteral("CliSitef.\u0131ni")));
}

QTEST_GUILESS_MAIN(TestSitefIni)
#include "test_sitef_ini.moc"
