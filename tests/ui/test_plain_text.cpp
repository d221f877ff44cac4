/*
 * Checks that text from outside reaches the screen letter for letter in tooltips, labels and
 * button captions. Each sample goes through the tooltip and label helpers, and the result is
 * compared with the original.
 */
#include "ui/plain_text.h"

#include <QKeySequence>
#include <QLabel>
#include <QTextDocument>
#include <QtTest>

using namespace talmir::ui;

class TestPlainText : public QObject
{
    Q_OBJECT
private slots:
    void markupFromOutsideIsShownAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("bold") << QStringLiteral("<b>x</b>");
        QTest::newRow("image and link") << QStringLiteral("<img src=x><a href='http://e'>clic</a>");
        QTest::newRow("entities and lines") << QStringLiteral("Pérez & Hijos &amp; <C.A.>\nsegunda línea");
    }

    void markupFromOutsideIsShownAsWritten()
    {
        QFETCH(QString, text);
        QWidget chip;
        setPlainToolTip(&chip, text);
        QTextDocument shown;
        shown.setHtml(chip.toolTip()); // how Qt draws a tooltip that looks like markup
        // HTML treats line breaks and runs of spaces differently from plain text, so both sides
        // are reduced to single spaces before comparing.
        QCOMPARE(shown.toPlainText().simplified(), text.simplified());

        QLabel* label = plainLabel(text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), text);
        // The label was made without a parent, so the test has to delete it.
        delete label;
    }

    void ampersandsStayInButtonTexts()
    {
        // Shows first that the raw text does carry a shortcut, Alt+S; otherwise the check on the
        // escaped text would prove nothing.
        QCOMPARE(QKeySequence::mnemonic(QStringLiteral("Farmacia &Salud")).isEmpty(), false);
        QVERIFY(QKeySequence::mnemonic(escapeMnemonic(QStringLiteral("Farmacia &Salud"))).isEmpty());
    }
};

QTEST_MAIN(TestPlainText)
#include "test_plain_text.moc"
