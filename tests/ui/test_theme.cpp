/*
 * Checks the theme built from display settings at three levels: the colours, the fonts, and real
 * widgets painted with the result. The bundled fonts are loaded first, since the family checks
 * need them registered in the application. The colour and size tests are driven by tables: each
 * _data slot fills the rows, and the slot of the same name runs once per row. The last test
 * applies a theme to the whole application and reads pixels back from rendered widgets.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace talmir;
using namespace talmir::ui;

class TestTheme : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // addApplicationFont returns -1 when a file is absent or unreadable, so zero is already a
        // valid id. Without this check a lost font would show up later as a puzzling family
        // mismatch.
        for (const char* name : { "Inter-Regular.otf", "Inter-SemiBold.otf", "Inter-Bold.otf",
                 "IBMPlexMono-Regular.ttf", "IBMPlexMono-SemiBold.ttf" })
            QVERIFY(QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + QLatin1String(name)) >= 0);
    }

    void schemes_data()
    {
        QTest::addColumn<QString>("contrast");
        QTest::addColumn<ThemeMode>("mode");
        QTest::addColumn<QColor>("page");
        QTest::addColumn<QColor>("paper");
        QTest::addColumn<QColor>("text");
        // In high contrast the page is tinted and the paper stays white, so cards stand out; the
        // default contrast row makes both white. The dark row swaps roles: its paper is the colour
        // the light rows use for text.
        QTest::newRow("defaults: high contrast, light") << QStringLiteral("high") << ThemeMode::Light
                                                        << QColor("#F4F6F8") << QColor("#FFFFFF") << QColor("#1C252E");
        QTest::newRow("default contrast") << QStringLiteral("default") << ThemeMode::Light << QColor("#FFFFFF")
                                          << QColor("#FFFFFF") << QColor("#1C252E");
        QTest::newRow("dark") << QStringLiteral("high") << ThemeMode::Dark << QColor("#141A21") << QColor("#1C252E")
                              << QColor("#FFFFFF");
    }

    void schemes()
    {
        QFETCH(QString, contrast);
        QFETCH(ThemeMode, mode);
        QFETCH(QColor, page);
        QFETCH(QColor, paper);
        QFETCH(QColor, text);
        DisplaySettings settings;
        settings.contrast = contrast;
        const Theme theme = createAppTheme(settings, mode);
        const QPalette palette = toPalette(theme);
        QCOMPARE(palette.color(QPalette::Window), page);
        QCOMPARE(palette.color(QPalette::Base), paper);
        QCOMPARE(palette.color(QPalette::WindowText), text);
        // From here on the expected values are constants, not columns: they must hold for each
        // row, whatever the contrast or mode.
        QCOMPARE(palette.color(QPalette::Highlight), QColor("#2B2F36"));
        QCOMPARE(theme.colors.secondary.main, QColor("#E10600"));
        QCOMPARE(theme.colors.warning.contrastText, QColor("#1C252E"));
        QCOMPARE(theme.colors.grey(500), QColor("#919EAB"));
        // The divider is grey 500 at 20% opacity: 0.2 * 255 gives an alpha of 51.
        QCOMPARE(theme.colors.divider, QColor(0x91, 0x9E, 0xAB, qRound(0.2 * 255)));
    }

    void sizesFollowTheRootFontSize_data()
    {
        QTest::addColumn<int>("root");
        QTest::addColumn<TextStyle>("style");
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("pixels");
        QTest::newRow("body1 at 16") << 16 << TextStyle::Body1 << 0 << 16;
        QTest::newRow("body1 at 18") << 18 << TextStyle::Body1 << 0 << 18;
        // Caption is 0.75 of the root size, and pixel sizes are whole numbers, so the half rounds
        // up.
        QTest::newRow("caption at 18") << 18 << TextStyle::Caption << 0 << 14; // 13.5
        // Headings also depend on the window width: H1 is 2.5 times the root at 599 (40) and 4
        // times at 1280 (64, or 72 with a root of 18).
        QTest::newRow("h1 narrow") << 16 << TextStyle::H1 << 599 << 40;
        QTest::newRow("h1 at 1280") << 16 << TextStyle::H1 << 1280 << 64;
        QTest::newRow("h1 at 1280, root 18") << 18 << TextStyle::H1 << 1280 << 72;
        QTest::newRow("h4 medium") << 16 << TextStyle::H4 << 900 << 24;
        QTest::newRow("h5 small") << 16 << TextStyle::H5 << 600 << 19;
    }

    void sizesFollowTheRootFontSize()
    {
        QFETCH(int, root);
        QFETCH(TextStyle, style);
        QFETCH(int, windowWidth);
        QFETCH(int, pixels);
        DisplaySettings settings;
        settings.fontSize = root;
        QCOMPARE(createAppTheme(settings).font(style, windowWidth).pixelSize(), pixels);
    }

    void textInInterAmountsInPlexMono()
    {
        const Theme theme = createAppTheme(DisplaySettings {});
        // QFontInfo gives the font that was really matched, while QFont would only repeat the
        // family asked for.
        QCOMPARE(QFontInfo(theme.font(TextStyle::Body1)).family(), QStringLiteral("Inter"));
        QCOMPARE(QFontInfo(theme.font(TextStyle::H3)).family(), QStringLiteral("Inter")); // heading face not bundled
        QCOMPARE(theme.font(TextStyle::Button).weight(), QFont::DemiBold);
        const QFont mono = theme.monoFont(14, QFont::DemiBold);
        QCOMPARE(QFontInfo(mono).family(), QStringLiteral("IBM Plex Mono"));
        QVERIFY(QFontInfo(mono).fixedPitch());
        // The default letter spacing is 0, so a negative value proves the theme tightens the
        // digits.
        QVERIFY(mono.letterSpacing() < 0);

        QLabel amount(QStringLiteral("1.234,50"));
        useMonoFont(&amount, theme, 16);
        QCOMPARE(QFontInfo(amount.font()).family(), QStringLiteral("IBM Plex Mono"));
        QCOMPARE(amount.font().pixelSize(), 16);
    }

    // The style sheet parses, and its property selectors colour what they name.
    void theAppliedThemeColoursWidgets()
    {
        // Qt reports a style sheet it cannot parse as a warning and carries on, so this must be
        // set before applyTheme. The pattern accepts both "stylesheet" and "style sheet".
        QTest::failOnWarning(
            QRegularExpression(QStringLiteral("style ?sheet"), QRegularExpression::CaseInsensitiveOption));
        const Theme theme = createAppTheme(DisplaySettings {});
        applyTheme(*qApp, theme);
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#F4F6F8"));
        QCOMPARE(QApplication::font().pixelSize(), 14);

        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        auto* danger = new QPushButton(QStringLiteral("Anular"));
        // The selectors match on these dynamic properties. They are set before the page is shown,
        // because a later change would not restyle the widget until it is polished again.
        danger->setProperty("variant", QStringLiteral("contained"));
        danger->setProperty("color", QStringLiteral("error"));
        auto* chip = new QLabel(QStringLiteral("Actualizado"));
        chip->setProperty("chip", QStringLiteral("filled"));
        chip->setProperty("color", QStringLiteral("success"));
        auto* card = new QFrame;
        card->setProperty("card", true);
        card->setFixedSize(120, 60);
        // The layout makes the widgets children of page, which destroys them when it leaves scope.
        layout->addWidget(danger);
        layout->addWidget(chip);
        layout->addWidget(card);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        // Samples near the left edge at mid height, clear of the centred text and the rounded
        // corners.
        auto backgroundOf = [](QWidget* w) { return w->grab().toImage().pixelColor(3, w->height() / 2); };
        QCOMPARE(backgroundOf(danger), QColor("#FF5630"));
        QCOMPARE(backgroundOf(chip), QColor("#22C55E"));
        QCOMPARE(card->grab().toImage().pixelColor(60, 30), QColor("#FFFFFF"));
        QCOMPARE(chip->height(), 24);

        // The style sheet belongs to the application and would otherwise outlive this test.
        qApp->setStyleSheet(QString());
    }
};

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
