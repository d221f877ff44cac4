/*
 * Drives a date field through its editor as a cashier would, and checks both the text shown and
 * the values reported. Dates go in and come out as year-month-day but are shown and typed as
 * day/month/year. A spy on the change signal separates what the user did, which is reported, from
 * what the form set, which is not.
 */
#include "ui/date_field.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace talmir::ui;
using namespace Qt::StringLiterals;

namespace {

struct FieldFixture
{
    FieldFixture()
    {
        field.show();
        QApplication::setActiveWindow(&field);
        field.editor()->setFocus();
    }

    void type(const QString& text)
    {
        // Typing over the selection replaces it; an empty text is the cashier's Backspace.
        field.editor()->selectAll();
        // keyClicks with an empty string sends no key at all, so the selected text would stay; one
        // Backspace deletes it.
        if (text.isEmpty())
            QTest::keyClick(field.editor(), Qt::Key_Backspace);
        else
            QTest::keyClicks(field.editor(), text);
    }

    DateField field;
    // Declared after the field because it is initialised from it; members are built in declaration
    // order.
    QSignalSpy changes { &field, &DateField::changed };
};

} // namespace

class TestDateField : public QObject
{
    Q_OBJECT

private slots:
    void showsAndTakesDayMonthYear()
    {
        FieldFixture f;
        // The time part is dropped: the value reads back as 2026-01-05 and the editor shows
        // 05/01/2026.
        f.field.setValue(u"2026-01-05T10:00:00Z"_s);
        QCOMPARE(f.field.editor()->text(), u"05/01/2026"_s);
        QCOMPARE(f.field.value(), u"2026-01-05"_s);
        QVERIFY(f.changes.isEmpty()); // the form's own value is not reported back

        // Only digits are typed, as the separators are already in place. Eight keys give a single
        // report, since the partial dates along the way are not reported.
        f.type(u"15032026"_s);
        QCOMPARE(f.changes.size(), 1);
        QCOMPARE(f.changes.last().first().toString(), u"2026-03-15"_s);

        f.type(u"1503"_s); // incomplete: nothing
        f.type(u"31022026"_s); // no such day: nothing
        QCOMPARE(f.changes.size(), 1);

        // Day-first text is not the form setValue takes, so the field ends up without a date and
        // only the two separators remain.
        f.field.setValue(u"05-01-2026"_s);
        QCOMPARE(f.field.editor()->text(), u"//"_s);
        QCOMPARE(DateField::displayOf(u"2026-12-31"_s), u"31/12/2026"_s);
    }

    void clearingDependsOnRequired()
    {
        FieldFixture f;
        f.field.setValue(u"2026-01-05"_s);
        f.type(QString());
        QCOMPARE(f.changes.size(), 1);
        QCOMPARE(f.changes.last().first().toString(), QString());

        f.field.setRequired(true);
        QVERIFY(!f.field.findChild<QToolButton*>(u"dateFieldClear"_s)->isVisible());
        // Setting a value adds no report, and neither does emptying a required field, so the count
        // stays at the one from before.
        f.field.setValue(u"2026-01-05"_s);
        f.type(QString());
        QCOMPARE(f.changes.size(), 1);
    }

    void limitsAndCalendar()
    {
        FieldFixture f;
        // Both limits are near enough to test the edges: 09/01 is one day too early and is
        // refused, while 10/02 equals the maximum and is accepted.
        f.field.setMinimum(u"2026-01-10"_s);
        f.field.setMaximum(u"2026-02-10"_s);
        f.type(u"09012026"_s);
        QVERIFY(f.changes.isEmpty());
        f.type(u"10022026"_s);
        QCOMPARE(f.changes.last().first().toString(), u"2026-02-10"_s);

        QTest::keyClick(f.field.editor(), Qt::Key_F4);
        auto* calendar = f.field.findChild<QCalendarWidget*>(u"dateFieldCalendarPopup"_s);
        QVERIFY(calendar->isVisible());
        QCOMPARE(calendar->maximumDate(), QDate(2026, 2, 10));
        QCOMPARE(calendar->selectedDate(), QDate(2026, 2, 10));
        // Emitting the calendar's own signal stands in for a double click or Enter on a day. The
        // pick must close the popup, fill the editor and be reported like typing.
        emit calendar->activated(QDate(2026, 1, 20));
        QVERIFY(!calendar->isVisible());
        QCOMPARE(f.field.editor()->text(), u"20/01/2026"_s);
        QCOMPARE(f.changes.last().first().toString(), u"2026-01-20"_s);
    }
};

QTEST_MAIN(TestDateField)
#include "test_date_field.moc"
