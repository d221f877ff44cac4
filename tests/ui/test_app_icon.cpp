/*
 * Renders icons to pixmaps and judges them by their pixels, because an icon that failed to draw
 * would still be a valid pixmap. The pixel counter turns each pixmap into an ink count and a
 * colour verdict, which the key tests then check. A last test builds the widget form and checks
 * the size it takes from its arguments.
 */
#include "ui/app_icon.h"

#include <QtTest>

using namespace talmir::ui;

class TestAppIcon : public QObject
{
    Q_OBJECT

    // Pixels drawn, and whether the fully covered ones (edges are blended) are all in `color`.
    static std::pair<int, bool> inked(const QPixmap& pixmap, const QColor& color)
    {
        const QImage image = pixmap.toImage();
        int count = 0;
        bool sameColour = true;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Half opacity is the threshold for ink, so faint edge pixels do not help a nearly
                // blank icon past the count.
                if (c.alpha() >= 128)
                    ++count;
                // The verdict stays true when no pixel is fully opaque, so it means something only
                // beside a sufficient count.
                if (c.alpha() == 255)
                    sameColour = sameColour && c.rgb() == color.rgb();
            }
        }
        return { count, sameColour };
    }

private slots:
    void everyIconDrawsInTheAskedColour()
    {
        const QStringList keys = appIconKeys();
        QVERIFY(keys.size() >= 30);
        const QColor colour("#B71D18");
        for (const QString& key : keys) {
            QVERIFY2(key.startsWith(QLatin1String("pos:")), qPrintable(key));
            const auto [count, sameColour] = inked(appIconPixmap(key, QSize(24, 24), colour), colour);
            QVERIFY2(count > 10, qPrintable(key));
            QVERIFY2(sameColour, qPrintable(key));
            QVERIFY2(!appIcon(key, colour).pixmap(32, 32).isNull(), qPrintable(key));
        }
    }

    void anUnknownKeyStillDrawsAndWarnsOnce()
    {
        const QString key = QStringLiteral("carbon:not-held");
        QVERIFY(!hasAppIcon(key));
        // The order matters: the first draw must produce this warning, and from failOnWarning
        // onwards a second one fails the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("carbon:not-held")));
        QVERIFY(inked(appIconPixmap(key, QSize(24, 24), Qt::black), Qt::black).first > 10);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("carbon:not-held")));
        appIconPixmap(key, QSize(24, 24), Qt::black);
    }

    void theWidgetKeepsItsSizeAndLetsClicksThrough()
    {
        QWidget parent;
        parent.resize(200, 100);
        // A height of -1 makes the icon square: 20 gives 20 by 20, while 24 and 16 are kept as
        // given.
        auto* square = new AppIcon(QStringLiteral("pos:printer"), 20, -1, &parent);
        auto* wide = new AppIcon(QStringLiteral("pos:printer"), 24, 16, &parent);
        wide->move(50, 0);
        QCOMPARE(square->size(), QSize(20, 20));
        QCOMPARE(wide->size(), QSize(24, 16));
        QCOMPARE(square->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(parent.childAt(square->geometry().center()), nullptr);
    }
};

QTEST_MAIN(TestAppIcon)
#include "test_app_icon.moc"
