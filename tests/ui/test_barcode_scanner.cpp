#include "ui/barcode_scanner.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace talmir::ui;
using namespace Qt::StringLiterals;

namespace {

// A window with a search field, and the injected clock every scanner of the test reads.
struct ScannerFixture
{
    ScannerFixture()
    {
        auto* layout = new QVBoxLayout(&window);
        search = new QLineEdit(&window);
        other = new QLineEdit(&window);
        layout->addWidget(search);
        layout->addWidget(other);
        search->setText(u"abc"_s);
        window.show();
        QApplication::setActiveWindow(&window);
        search->setFocus();
        QObject::connect(search, &QLineEdit::returnPressed, [this] { ++enters; });
    }

    BarcodeScannerOptions options(bool exclusive = false)
    {
        BarcodeScannerOptions o;
        o.exclusive = exclusive;
        o.nowMs = [this] { return now; };
        return o;
    }

    // Each key `gapMs` after the previous one, to whatever has the focus; Enter last when asked.
    void type(const QString& text, qint64 gapMs, bool enter = true, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        for (const QChar c : text) {
            now += gapMs;
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1(), modifiers);
        }
        if (enter) {
            now += gapMs;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        }
    }

    QWidget window;
    QLineEdit* search = nullptr;
    QLineEdit* other = nullptr;
    qint64 now = 1'000;
    int enters = 0;
};

} // namespace

class TestBarcodeScanner : public QObject
{
    Q_OBJECT

private slots:
    void aBurstIsOneScanAndLeavesTheFieldAsItWas()
    {
        ScannerFixture f;
        QCOMPARE(QApplication::focusWidget(), f.search);
        QStringList scans;
        BarcodeScanner scanner([&scans](const QString& code) { scans << code; }, f.options());
        QVERIFY(scanner.isActive());

        f.type(u"7591234567890"_s, 10);
        QCOMPARE(scans, QStringList { u"7591234567890"_s });
        QCOMPARE(f.search->text(), u"abc"_s);
        QCOMPARE(f.enters, 0); // the Enter of a scan never reaches the page

        // A scan with no field to snapshot: the window itself has the focus.
        f.window.setFocus();
        f.type(u"1234"_s, 5);
        QCOMPARE(scans.size(), 2);
    }

    void typingIsNotAScan()
    {
        ScannerFixture f;
        QStringList codes;
        BarcodeScanner scanner([&codes](const QString& code) { codes << code; }, f.options());

        f.type(u"hola"_s, 200);
        QCOMPARE(f.search->text(), u"abchola"_s);
        QCOMPARE(f.enters, 1);

        // Three quick characters are below the minimum: the Enter goes through.
        f.search->clear();
        f.type(u"123"_s, 10);
        QCOMPARE(f.enters, 2);
        QVERIFY(codes.isEmpty());

        // Keys with Ctrl are the cashier's shortcuts, never part of a code.
        f.search->clear();
        f.now += 500;
        f.type(u"abcd"_s, 5, false, Qt::ControlModifier);
        f.type(u""_s, 5);
        QVERIFY(codes.isEmpty());
    }

    void aPauseStartsANewBurst()
    {
        ScannerFixture f;
        QStringList codes;
        BarcodeScanner scanner([&codes](const QString& code) { codes << code; }, f.options());
        f.type(u"12"_s, 10, false);
        f.now += 150;
        f.type(u"3456"_s, 10);
        QCOMPARE(codes, QStringList { u"3456"_s });
        // The first burst never got its Enter: both its keys stayed in the field. The second burst put the
        // field back as it was when it began.
        QCOMPARE(f.search->text(), u"abc12"_s);
    }

    // Keys typed by a person reach a window that is busy and handles them all at once: their own time
    // stamps say they are a person's, and none is lost. A real scan in the same busy window is still one.
    void aBusyWindowLosesNoTyping_data()
    {
        QTest::addColumn<QList<int>>("gapsMs"); // before each key after the first, then before Enter (-1: none)
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enter");
        QTest::newRow("40 to 60 ms per key")
            << QList<int> { 40, 55, 60, 45, 50, 58, 41, 60, 52, -1 } << u"ibuprofeno"_s << false;
        // Two keys rolled over: held as a scan's, given back when the next key comes at a person's pace.
        QTest::newRow("a fast pair in the word")
            << QList<int> { 60, 12, 70, 55, 50, 60, 45, 60, 50, 200 } << u"ibuprofeno"_s << true;
        // The word ends on a fast pair and nothing follows: given back once the burst is over.
        QTest::newRow("a fast pair at the end") << QList<int> { 60, 55, 8, -1 } << u"hola"_s << false;
    }

    void aBusyWindowLosesNoTyping()
    {
        QFETCH(QList<int>, gapsMs);
        QFETCH(QString, typed);
        QFETCH(bool, enter);
        ScannerFixture f;
        f.search->clear();
        QStringList codes;
        BarcodeScannerOptions options; // the real clock: the keys are handled within the same millisecond
        BarcodeScanner scanner([&codes](const QString& code) { codes << code; }, options);
        quint64 stamp = 5'000'000;
        for (qsizetype i = 0; i < typed.size(); ++i) {
            if (i > 0)
                stamp += gapsMs.at(i - 1);
            auto* key
                = new QKeyEvent(QEvent::KeyPress, typed.at(i).toUpper().unicode(), Qt::NoModifier, typed.mid(i, 1));
            key->setTimestamp(stamp);
            QCoreApplication::postEvent(f.search, key);
        }
        if (enter) {
            auto* key = new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            key->setTimestamp(stamp + gapsMs.last());
            QCoreApplication::postEvent(f.search, key);
        }
        QTest::qWait(30); // the window was busy meanwhile
        QCoreApplication::sendPostedEvents();
        QTRY_COMPARE(f.search->text(), typed);
        QVERIFY(codes.isEmpty());
        QCOMPARE(f.enters, enter ? 1 : 0);

        // A scanner's burst, just as late to be handled, is one scan and leaves the field as it was.
        for (const QChar c : u"7591234567890"_s) {
            stamp += 6;
            auto* key = new QKeyEvent(QEvent::KeyPress, c.unicode(), Qt::NoModifier, QString(c));
            key->setTimestamp(stamp + 500);
            QCoreApplication::postEvent(f.search, key);
        }
        auto* key = new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        key->setTimestamp(stamp + 506);
        QCoreApplication::postEvent(f.search, key);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(codes, QStringList { u"7591234567890"_s });
        QCOMPARE(f.search->text(), typed);
        QCOMPARE(f.enters, enter ? 1 : 0);
    }

    void anExclusiveOwnerTakesEveryScan()
    {
        ScannerFixture f;
        QStringList sales;
        QStringList editor;
        BarcodeScanner screen([&sales](const QString& code) { sales << code; }, f.options());
        {
            BarcodeScanner quote([&editor](const QString& code) { editor << code; }, f.options(true));
            QVERIFY(!screen.isActive());
            QVERIFY(quote.isActive());
            f.type(u"11112222"_s, 8);
            QCOMPARE(editor, QStringList { u"11112222"_s });
            QVERIFY(sales.isEmpty());

            quote.setEnabled(false); // the editor closes its scanner without going away
            QVERIFY(screen.isActive());
            f.type(u"33334444"_s, 8);
            QCOMPARE(sales, QStringList { u"33334444"_s });
            quote.setEnabled(true);
            QVERIFY(!screen.isActive());
        }
        QVERIFY(screen.isActive()); // the owner released the scanner when it went
    }

    void aDialogOfTheScreenKeepsItsKeys()
    {
        ScannerFixture f;
        QStringList codes;
        BarcodeScanner scanner([&codes](const QString& code) { codes << code; }, f.options());
        QDialog dialog(&f.window);
        auto* field = new QLineEdit(&dialog);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        field->setFocus();
        QCOMPARE(QApplication::focusWidget(), field);
        f.type(u"55556666"_s, 8, false);
        QCOMPARE(field->text(), u"55556666"_s);
        QVERIFY(codes.isEmpty());
    }
};

QTEST_MAIN(TestBarcodeScanner)
#include "test_barcode_scanner.moc"
