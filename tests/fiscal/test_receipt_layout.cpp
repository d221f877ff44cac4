/*
 * Checks how text becomes the bytes of a receipt printer, from the smallest step up. Text is first
 * cleaned to ASCII, then rows and wrapped lines are measured on the cleaned form against a width
 * of 44 columns, and last whole papers are framed with printer commands. The lower steps are
 * compared with short literals and the complete papers with golden bytes, so a change in cleaning
 * can also show up in the layout tests.
 */
#include "fiscal/receipt_layout.h"
#include "receipt_golden.h"

#include <QTest>

using namespace talmir::fiscal;
using namespace talmir::fiscal::escpos;

class TestReceiptLayout : public QObject
{
    Q_OBJECT

private slots:
    void cleansText_data();
    void cleansText();
    void rowsFillTheWidth_data();
    void rowsFillTheWidth();
    void wrapsWords();
    void plainTextLines();
    void documentWithOnlyAName();
    void documentWithoutOptionalParts();
    void goldenPapers();
};

void TestReceiptLayout::cleansText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cleaned");
    // A capital N before the sign makes "Nro."; with a small n, or with no n at all, the sign
    // becomes a plain "o", as in the rows below.
    QTest::newRow("degree sign") << QStringLiteral("N° 4521") << QStringLiteral("Nro. 4521");
    QTest::newRow("ordinal sign") << QStringLiteral("Nº 4521") << QStringLiteral("Nro. 4521");
    QTest::newRow("lower-case n") << QStringLiteral("n° 7") << QStringLiteral("no 7");
    QTest::newRow("lone degree") << QStringLiteral("25°C") << QStringLiteral("25oC");
    QTest::newRow("accents") << QStringLiteral("Canción Año ÜÑ") << QStringLiteral("Cancion Ano UN");
    QTest::newRow("quotes and dashes") << QStringLiteral("«Hola» — “sí” – ‘no’")
                                       << QStringLiteral("\"Hola\" - \"si\" - 'no'");
    QTest::newRow("separator and euro") << QStringLiteral("Reporte X · €5") << QStringLiteral("Reporte X - EUR5");
    QTest::newRow("inverted marks") << QStringLiteral("¿Qué? ¡Listo!") << QStringLiteral("Que? Listo!");
    QTest::newRow("ellipsis and times") << QStringLiteral("2×1…") << QStringLiteral("2x1...");
    QTest::newRow("other spaces") << QStringLiteral("a\u00A0b\u202Fc") << QStringLiteral("a b c");
    QTest::newRow("every blank") << QStringLiteral("a\u2003b\u3000c\u2028d\u1680e") << QStringLiteral("a b c d e");
    // Each control character turns into a blank while the letters after it stay as text, so data
    // cannot start a command. The literal keeps its inner NUL because QStringLiteral takes the
    // length from the array.
    QTest::newRow("printer commands") << QStringLiteral("a\x1b\x70\x00z\x1d\x56") << QStringLiteral("a p z V");
    // The emoji takes two UTF-16 units but gives one question mark, so a surrogate pair must be
    // replaced as a whole.
    QTest::newRow("outside any table") << QStringLiteral("ok 😀 ♥") << QStringLiteral("ok ? ?");
}

void TestReceiptLayout::cleansText()
{
    QFETCH(QString, text);
    QFETCH(QString, cleaned);
    QCOMPARE(cleanTicketText(text), cleaned);
    // What goes to the printer is plain ASCII whatever came in.
    for (const char byte : encodeTicketText(text))
        QVERIFY(byte >= 0x20 && byte < 0x7F);
}

void TestReceiptLayout::rowsFillTheWidth_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("blanks");
    // 18 + 17 + 9 = 44 columns.
    QTest::newRow("test product") << QStringLiteral("Producto de prueba") << QStringLiteral("Bs 200,00") << 17;
    QTest::newRow("other product") << QStringLiteral("Otro producto") << QStringLiteral("Bs 232,00") << 22;
    // The label cleans to "Panales Nro.3", 13 characters instead of 11, and the value to "EUR 5",
    // 5 instead of 3. Padding counted on the raw text would push the row past the paper's width.
    QTest::newRow("counted cleaned") << QStringLiteral("Pañales N°3") << QStringLiteral("€ 5") << 44 - 13 - 5;
    // 60 + 10 characters cannot fit. Nothing is cut: one blank still parts label from value and
    // the row runs over the width.
    QTest::newRow("too long") << QString(60, QLatin1Char('x')) << QString(10, QLatin1Char('y')) << 1;
}

void TestReceiptLayout::rowsFillTheWidth()
{
    QFETCH(QString, label);
    QFETCH(QString, value);
    QFETCH(int, blanks);
    const QByteArray line = ticketRow(label, value);
    const QByteArray left = encodeTicketText(label);
    const QByteArray right = encodeTicketText(value);
    QCOMPARE(line, left + QByteArray(blanks, ' ') + right + '\n');
    // The extra one is the line feed. The overlong row has a single blank and is exempt from the
    // width check.
    if (blanks > 1)
        QCOMPARE(line.size(), TICKET_WIDTH + 1);
}

void TestReceiptLayout::wrapsWords()
{
    QString note;
    while (note.size() < 100)
        note += QStringLiteral("abcd efg ");
    // Eleven groups of nine characters and one "a" make 100, which wrap to lines of 44, 44 and 10;
    // with the two blanks at the breaks that is 100 again.
    note = note.left(100);
    const QStringList lines = wrapTicketText(note);
    QVERIFY(lines.size() >= 3);
    for (const QString& line : lines) {
        QVERIFY(line.size() <= TICKET_WIDTH);
        QVERIFY(!line.startsWith(QLatin1Char(' ')) && !line.endsWith(QLatin1Char(' ')));
    }
    // Joining with single blanks must give the text back, so no word is lost, repeated or split.
    QCOMPARE(lines.join(QLatin1Char(' ')), note.simplified());
    // Greedy: no line could have taken the next line's first word.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        QVERIFY(lines[i].size() + 1 + lines[i + 1].section(QLatin1Char(' '), 0, 0).size() > TICKET_WIDTH);

    // A word wider than the paper gets a line to itself and is not split, so wrapped lines can
    // exceed the width.
    const QString longWord(50, QLatin1Char('W'));
    QCOMPARE(
        wrapTicketText(QStringLiteral("  ") + longWord + QStringLiteral(" fin")), QStringList({ longWord, "fin" }));
    // Blank text gives no lines at all, rather than one empty line.
    QCOMPARE(wrapTicketText(QStringLiteral(" \t \n ")), QStringList());
    QCOMPARE(wrapTicketText(QString(44, QLatin1Char('a'))).size(), 1);
}

void TestReceiptLayout::plainTextLines()
{
    const QString fifty(50, QLatin1Char('x'));
    // CR LF, a lone CR and a lone LF each count as one break. The final break leaves an empty last
    // line, hence the second line feed after "tres".
    QCOMPARE(layoutPlainText(QStringLiteral("uno\r\ndos\rtres\n")),
        ESC_INIT + "uno\ndos\ntres\n\n" + escFeedLines(3) + GS_CUT);
    // Plain text is cut at 44 columns, not wrapped: the last six characters are dropped.
    QCOMPARE(layoutPlainText(fifty), ESC_INIT + QByteArray(44, 'x') + '\n' + escFeedLines(3) + GS_CUT);
    // Signs that widen on the way to ASCII still leave a line of 44 columns.
    const QString widening = QString(20, QChar(0x2026)) + QString(10, QChar(0x20AC));
    // The 30 signs fit when counted raw, but each becomes three characters, 90 in all. The cut
    // comes after cleaning and falls within the 60 dots.
    QCOMPARE(layoutPlainText(widening), ESC_INIT + QByteArray(44, '.') + '\n' + escFeedLines(3) + GS_CUT);
    const QString accented = QStringLiteral("Señal ") + QString(40, QLatin1Char('x')) + QStringLiteral(" …");
    // "Senal " takes 6 columns, which leaves 38 of the 40 x's and drops the ending.
    QCOMPARE(layoutPlainText(accented), ESC_INIT + "Senal " + QByteArray(38, 'x') + '\n' + escFeedLines(3) + GS_CUT);

    PlainTextOptions options;
    // The title, unlike the body, is not cut: all 50 characters are expected back.
    options.title = fifty;
    options.feed = 5;
    const QByteArray withTitle = layoutPlainText(QStringLiteral("Aprobada"), options);
    QCOMPARE(withTitle,
        ESC_INIT + ESC_ALIGN_CENTER + ESC_BOLD_ON + fifty.toLatin1() + '\n' + ESC_BOLD_OFF + ESC_ALIGN_LEFT
            + QByteArray(44, '-') + '\n' + "Aprobada\n" + escFeedLines(5) + GS_CUT);
    // Spells out the tail in raw bytes, with 5 as the feed count, so a wrong command constant
    // cannot hide behind its own use in the expected value. QByteArrayLiteral is needed to keep
    // the closing NUL.
    QVERIFY(withTitle.endsWith(QByteArrayLiteral("\x1b\x64\x05\x1d\x56\x42\x00")));
}

void TestReceiptLayout::documentWithOnlyAName()
{
    BusinessHeader header;
    header.name = QStringLiteral("Bodega");
    TicketDocument document;
    document.title = QStringLiteral("ETIQUETA");
    // Header fields left empty add no lines: one blank line follows the name, then the title. Just
    // the start is compared, so the rest of the paper is left to the other tests.
    QVERIFY(layoutTicketDocument(document, header)
                .startsWith(ESC_INIT + ESC_ALIGN_CENTER + ESC_BOLD_ON + "Bodega\n" + ESC_BOLD_OFF + "\n" + ESC_BOLD_ON
                    + "ETIQUETA\n"));
}

void TestReceiptLayout::documentWithoutOptionalParts()
{
    BusinessHeader header;
    header.footer = QStringLiteral("Gracias");
    TicketDocument document;
    document.title = QStringLiteral("CIERRE");
    // With no name there is no bold pair for it, but the blank line before the title remains. With
    // no rows, the rule is followed straight away by the blank line and the centred footer.
    QCOMPARE(layoutTicketDocument(document, header),
        ESC_INIT + ESC_ALIGN_CENTER + "\n" + ESC_BOLD_ON + "CIERRE\n" + ESC_BOLD_OFF + ESC_ALIGN_LEFT
            + QByteArray(44, '-') + "\n" + "\n" + ESC_ALIGN_CENTER + "Gracias\n" + ESC_ALIGN_LEFT + escFeedLines(3)
            + GS_CUT);
}

void TestReceiptLayout::goldenPapers()
{
    QCOMPARE(buildTestReceipt(talmir::test::goldenHeader()), talmir::test::goldenTestReceipt());
    QCOMPARE(layoutTicketDocument(talmir::test::goldenVoucher(), talmir::test::goldenVoucherHeader()),
        talmir::test::goldenVoucherBytes());
}

QTEST_GUILESS_MAIN(TestReceiptLayout)
#include "test_receipt_layout.moc"
