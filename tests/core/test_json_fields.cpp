/*
 * Compares three readers on the same member. stringField and optionalStringField accept text alone
 * and differ in whether an absent value can be told from an empty one, while textField also turns
 * numbers into text.
 */
#include "core/json_fields.h"

#include <QJsonArray>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace talmir;

// Lets the optional travel through the QVariant-based test table.
Q_DECLARE_METATYPE(std::optional<QString>)

// The member readers every answer of the server goes through: what each makes of a member that is
// missing, null, of another type, or a number where a text was expected.
class TestJsonFields : public QObject
{
    Q_OBJECT

private slots:
    void readers_data()
    {
        QTest::addColumn<QJsonValue>("member");
        QTest::addColumn<QString>("string");
        QTest::addColumn<std::optional<QString>>("optional");
        QTest::addColumn<QString>("text");

        const std::optional<QString> none;
        QTest::newRow("text") << QJsonValue(u"V-123"_s) << u"V-123"_s << std::optional(u"V-123"_s) << u"V-123"_s;
        // Empty text is still a value: the optional holds an empty string, unlike the rows for
        // missing and null.
        QTest::newRow("empty text") << QJsonValue(u""_s) << u""_s << std::optional(u""_s) << u""_s;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QString() << none << QString();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QString() << none << QString();
        QTest::newRow("whole number") << QJsonValue(1520) << QString() << none << u"1520"_s;
        QTest::newRow("fraction") << QJsonValue(0.1) << QString() << none << u"0.1"_s;
        // This is 2^53 - 1, the end of the range in which a double holds each whole number
        // exactly. It must be written out in full, without an exponent.
        QTest::newRow("large id") << QJsonValue(9007199254740991.0) << QString() << none << u"9007199254740991"_s;
        QTest::newRow("boolean") << QJsonValue(true) << QString() << none << QString();
        QTest::newRow("object") << QJsonValue(QJsonObject { { u"a"_s, 1 } }) << QString() << none << QString();
        QTest::newRow("list") << QJsonValue(QJsonArray { u"a"_s }) << QString() << none << QString();
    }

    void readers()
    {
        QFETCH(QJsonValue, member);
        QFETCH(QString, string);
        QFETCH(std::optional<QString>, optional);
        QFETCH(QString, text);
        QJsonObject object { { u"other"_s, u"x"_s } };
        // The undefined value marks a missing member, so the key is left out. The unrelated member
        // keeps the object from being empty in that case.
        if (!member.isUndefined())
            object.insert(u"field"_s, member);
        QCOMPARE(stringField(object, u"field"_s), string);
        QCOMPARE(optionalStringField(object, u"field"_s), optional);
        QCOMPARE(textField(object, u"field"_s), text);
    }
};

QTEST_MAIN(TestJsonFields)
#include "test_json_fields.moc"
