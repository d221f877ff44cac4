/*
 * Checks the stack of notice cards laid over the main window: which are shown, in what order and
 * where, how their text is drawn and how they go away. Notices are posted to a store driven by a
 * manual clock; the overlay follows the store, and the tests find the resulting cards in the
 * window by object name. Time passes only when a test moves the clock, so no card expires by
 * surprise.
 */
#include "ui/notices_overlay.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace talmir;
using namespace talmir::ui;
using namespace std::chrono_literals;

namespace {

// findChildren also returns hidden cards and follows the order of the object tree, not of the
// screen. Hidden ones are therefore dropped and the rest sorted by their global height, so first()
// is the top card.
QList<QFrame*> cards(const QWidget& window)
{
    QList<QFrame*> shown;
    const auto all = window.findChildren<QFrame*>(QStringLiteral("notice"));
    for (QFrame* card : all) {
        if (card->isVisible())
            shown.append(card);
    }
    // Top to bottom, as the cashier reads them.
    std::sort(shown.begin(), shown.end(),
        [](QFrame* a, QFrame* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
    return shown;
}

// Expects a real card: the title label is used without a null check.
QString titleOf(QFrame* card)
{
    return card->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text();
}

} // namespace

class TestNoticesOverlay : public QObject
{
    Q_OBJECT
private slots:
    void sitsTopRightAndShowsTheNewestFour()
    {
        ManualClock clock;
        Notices notices(clock);
        QWidget window;
        window.resize(1280, 800);
        auto* page = new QWidget(&window); // the route's page, made before the notices arrive
        page->resize(window.size());
        // The overlay is a child of the window but lives on the stack, so it must be declared
        // after it. It is then destroyed first and leaves the window's child list; in the other
        // order the window would delete it.
        NoticesOverlay overlay(notices, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Without notices the overlay hides itself, so it cannot cover the page.
        QVERIFY(!overlay.isVisible());

        for (const char* text : { "uno", "dos", "tres", "cuatro", "cinco", "seis" })
            notices.info(QString::fromUtf8(text));
        const auto shown = cards(window);
        // Six notices are posted and four cards show: "uno" and "dos", the oldest, are left out
        // and "seis" is on top.
        QCOMPARE(shown.size(), 4);
        QStringList titles;
        for (QFrame* card : shown)
            titles << titleOf(card);
        QCOMPARE(titles, (QStringList { "seis", "cinco", "cuatro", "tres" }));
        QCOMPARE(shown.first()->property("kind").toString(), QStringLiteral("info"));

        // Top right, over the page, covering only the cards.
        QVERIFY(overlay.isVisible());
        // QRect::right() is left + width - 1, so one is added to get the true edge.
        QCOMPARE(overlay.geometry().right() + 1, 1280 - NoticesOverlay::margin);
        QCOMPARE(overlay.y(), NoticesOverlay::margin);
        QCOMPARE(overlay.width(), NoticesOverlay::cardWidth);
        // The hit may be a card or something inside it, so the test only rules out the page.
        QCOMPARE(window.childAt(overlay.geometry().center()) == page, false);
        QCOMPARE(window.childAt(QPoint(10, 10)), page);

        window.resize(1440, 900);
        // The overlay has to follow the window's new width; the retry allows for the move coming
        // after the resize.
        QTRY_COMPARE(overlay.geometry().right() + 1, 1440 - NoticesOverlay::margin);

        // When the time runs out the older ones come back into view, then all go.
        clock.advance(2500ms);
        // Moving the clock removes nothing here by itself; expire() compares the notices with the
        // new time, which spares the test a real wait.
        notices.expire();
        QTRY_VERIFY(!overlay.isVisible());
    }

    void anIdReplacesTheCardAndTextsArePlain()
    {
        ManualClock clock;
        Notices notices(clock);
        QWidget window;
        window.resize(1280, 800);
        NoticesOverlay overlay(notices, &window);
        window.show();

        // Both calls carry the same id, so the second changes the existing card instead of adding
        // one.
        notices.info(QStringLiteral("El servidor está tardando"), 8s, QStringLiteral("servidor-lento"));
        notices.info(QStringLiteral("El servidor sigue tardando"), 8s, QStringLiteral("servidor-lento"));
        QCOMPARE(cards(window).size(), 1);
        QCOMPARE(titleOf(cards(window).first()), QStringLiteral("El servidor sigue tardando"));

        // A customer's name or a server message that looks like markup is shown as written.
        Notice fromServer;
        fromServer.kind = NoticeKind::Error;
        fromServer.text = QStringLiteral("<b>x</b>");
        fromServer.description = QStringLiteral("<img src=x> & <a href='y'>z</a>");
        fromServer.icon = QStringLiteral("<i>!</i>");
        notices.show(fromServer);
        // The newest card is on top, so this is the error and not the slow-server notice beneath
        // it.
        QFrame* card = cards(window).first();
        const auto labels = card->findChildren<QLabel*>();
        // Title, description and icon each get a label, and each was given markup. The count makes
        // sure the loop below covers all three.
        QCOMPARE(labels.size(), 3);
        for (QLabel* label : labels)
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QLabel* title = card->findChild<QLabel*>(QStringLiteral("noticeTitle"));
        // text() returns the string as set even when a label draws it as rich text, so this check
        // needs the format and width checks beside it.
        QCOMPARE(title->text(), QStringLiteral("<b>x</b>"));
        // Drawn with its angle brackets: as wide as the whole text, not as a bold "x".
        QVERIFY(title->sizeHint().width() >= title->fontMetrics().horizontalAdvance(QStringLiteral("<b>x</b>")));
        QCOMPARE(card->findChild<QLabel*>(QStringLiteral("noticeDescription"))->text(), fromServer.description);
    }

    void closeAndActionButtons()
    {
        ManualClock clock;
        Notices notices(clock);
        QWidget window;
        window.resize(1280, 800);
        NoticesOverlay overlay(notices, &window);
        window.show();

        int restarts = 0;
        Notice update;
        update.kind = NoticeKind::Success;
        update.text = QStringLiteral("Actualización 1.0.1 lista");
        update.description = QStringLiteral("Reinicie el POS para aplicar los cambios.");
        update.duration = std::nullopt;
        update.action = NoticeAction { QStringLiteral("Reiniciar ahora"), [&restarts] { ++restarts; } };
        notices.show(update);
        // Posted last, so the warning lies above the update and is the first card.
        notices.warning(QStringLiteral("Sin impresora"));

        QFrame* warning = cards(window).first();
        QTest::mouseClick(warning->findChild<QToolButton*>(QStringLiteral("noticeClose")), Qt::LeftButton);
        // Closing one card leaves the other: the next lines find the update's action button on the
        // card that remains.
        QTRY_COMPARE(cards(window).size(), 1);

        auto* action = cards(window).first()->findChild<QPushButton*>(QStringLiteral("noticeAction"));
        QCOMPARE(action->text(), QStringLiteral("Reiniciar ahora"));
        // One click does two things: it runs the callback, already counted when mouseClick
        // returns, and it dismisses the card.
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(restarts, 1);
        QTRY_VERIFY(cards(window).isEmpty());
    }
};

QTEST_MAIN(TestNoticesOverlay)
#include "test_notices_overlay.moc"
