/*
 * Checks how document numbers and dates are read from loosely typed values and turned into text.
 * Each slot ending in _data fills the table for the slot it is named after, which then runs once
 * per row. The time zone set in initTestCase() holds for the date rows, so it has to be in place
 * before the first conversion.
 */
#include "fiscal/document_numbers.h"

#include <QtTest>

#include <ctime>

using namespace talmir::fiscal;

class TestDocumentNumbers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The station's local time for the instants below.
        qputenv("TZ", "America/Caracas");
        // Makes the C library read TZ again; Caracas is four hours behind UTC, which the date rows
        // count on.
        tzset();
    }

    void parseDocumentNumber_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<qlonglong>("expected"); // 0: none
        QTest::newRow("integer") << QVariant(345) << 345LL;
        QTest::newRow("whole double") << QVariant(345.0) << 345LL;
        QTest::newRow("digits with white space") << QVariant(QStringLiteral("  00345 \n")) << 345LL;
        QTest::newRow("largest safe integer") << QVariant(9007199254740991LL) << 9007199254740991LL;
        // 2^53, one past the largest integer that a double still tells apart from its neighbours.
        QTest::newRow("past the safe integers") << QVariant(QStringLiteral("9007199254740992")) << 0LL;
        QTest::newRow("fraction") << QVariant(1.5) << 0LL;
        QTest::newRow("zero") << QVariant(0) << 0LL;
        QTest::newRow("negative") << QVariant(-5) << 0LL;
        QTest::newRow("signed text") << QVariant(QStringLiteral("+12")) << 0LL;
        QTest::newRow("letters") << QVariant(QStringLiteral("12a")) << 0LL;
        QTest::newRow("other digits") << QVariant(QStringLiteral("١٢")) << 0LL;
        QTest::newRow("empty text") << QVariant(QString()) << 0LL;
        QTest::newRow("null") << QVariant() << 0LL;
        // QVariant would convert true to 1, so a boolean has to be turned away by its type.
        QTest::newRow("boolean") << QVariant(true) << 0LL;
    }
    void parseDocumentNumber()
    {
        QFETCH(QVariant, value);
        QFETCH(qlonglong, expected);
        // Qualified because this slot hides the free function of the same name.
        const std::optional<qint64> number = talmir::fiscal::parseDocumentNumber(value);
        QCOMPARE(number.value_or(0), expected);
        // Tells a rejected value from an accepted zero, which value_or(0) cannot: the text must be
        // empty, not "0".
        QCOMPARE(toDigitsString(value), expected ? QString::number(expected) : QString());
    }

    void formatDate_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected");
        const QString dmy = QStringLiteral("DD/MM/YYYY");
        // A bare day is not an instant: taken as midnight UTC it would print 04/01/2024 in
        // Caracas.
        QTest::newRow("calendar day") << QVariant(QStringLiteral("2024-01-05")) << dmy << "05/01/2024";
        QTest::newRow("other pattern") << QVariant(QStringLiteral("2024-01-05")) << "YYYY-MM-DD"
                                       << "2024-01-05";
        // 03:30 UTC is still the evening before in Caracas.
        QTest::newRow("UTC instant") << QVariant(QStringLiteral("2024-03-10T03:30:00Z")) << dmy << "09/03/2024";
        QTest::newRow("SQLite local form") << QVariant(QStringLiteral("2024-03-10 23:15:07")) << "DD/MM/YYYY HH:mm:ss"
                                           << "10/03/2024 23:15:07";
        QTest::newRow("date") << QVariant(QDate(2023, 12, 31)) << dmy << "31/12/2023";
        // 02:00 UTC on 1 June is 22:00 on 31 May in Caracas.
        QTest::newRow("date-time") << QVariant(QDateTime(QDate(2024, 6, 1), QTime(2, 0), Qt::UTC)) << dmy
                                   << "31/05/2024";
        QTest::newRow("empty") << QVariant(QString()) << dmy << "";
        QTest::newRow("null") << QVariant() << dmy << "";
        QTest::newRow("does not parse") << QVariant(QStringLiteral("ayer")) << dmy << "";
        QTest::newRow("invalid date") << QVariant(QDate()) << dmy << "";
    }
    void formatDate()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, pattern);
        QFETCH(QString, expected);
        QCOMPARE(talmir::fiscal::formatDate(value, pattern), expected);
    }
};

QTEST_GUILESS_MAIN(TestDocumentNumbers)
#include "test_document_numbers.moc"
