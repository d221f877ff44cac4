/*
 * Types into the pairing screen as a cashier would and checks what its fields keep, when its
 * button can be pressed and how it is drawn. Each test builds its own StationFixture and gives the
 * screen its terminals and notices, so results can be read on both sides: in the labels and
 * fields, and in the server's request count, the notices and the stored pairing. The screen is
 * declared after the fixture and the theme, and so is destroyed before them.
 */
#include "station_fixture.h"

#include "core/gui/pairing_screen.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Counted at the simulated server, which shows whether a refusal was made on the screen alone.
const auto pairPath = u"/api/v1/terminals/pair"_s;

// A wrong name stops the run here instead of leaving a null pointer for the test to use.
template <typename T> T* child(QWidget& parent, const QString& name)
{
    auto* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

} // namespace

class TestPairingScreen : public QObject
{
    Q_OBJECT

private slots:
    void pairsWithTheKeyboard()
    {
        StationFixture station;
        const auto theme = ui::createAppTheme(DisplaySettings {});
        PairingScreen screen(station.terminals, station.notices, theme);
        screen.resize(900, 800);
        screen.show();
        QSignalSpy paired(&screen, &PairingScreen::paired);
        auto* subdomain = child<QLineEdit>(screen, u"subdomainField"_s);
        auto* code = child<QLineEdit>(screen, u"codeField"_s);
        auto* button = child<QPushButton>(screen, u"pairButton"_s);
        auto* help = child<QLabel>(screen, u"codeHelp"_s);

        // The fields keep only what they may hold, as it is typed.
        QTest::keyClicks(subdomain, u"Farmacia Demo!"_s);
        QCOMPARE(subdomain->text(), u"farmaciademo"_s);
        subdomain->clear();
        QTest::keyClicks(subdomain, u"Farmacia-Demo"_s);
        QCOMPARE(subdomain->text(), u"farmacia-demo"_s);
        QVERIFY(!button->isEnabled());
        // The subdomain is filled in by now, so it is the code alone that keeps the button off:
        // three spaces count as no code.
        QTest::keyClicks(code, u"   "_s);
        QVERIFY(!button->isEnabled());

        // A code that cannot be one is refused here, without the server.
        code->clear();
        // Eleven characters are enough to enable the button. The form of the code is judged only
        // when Return is pressed.
        QTest::keyClicks(code, u"52p-wck-mf0"_s);
        QCOMPARE(code->text(), u"52P-WCK-MF0"_s);
        QVERIFY(button->isEnabled());
        QTest::keyClick(code, Qt::Key_Return);
        QCOMPARE(help->text(), PairingForm::codeFormMessage);
        QCOMPARE(station.server.http().count("POST", pairPath), 0);

        code->clear();
        // The code is typed in small letters with three letters too many. Eleven characters stay
        // and the pairing succeeds, so the surplus was cut from the end and the capitals were
        // restored.
        QTest::keyClicks(code, station.tenant().terminalByCode(u"CAJA-01"_s)->pairingCode.toLower() + u"XYZ"_s);
        QCOMPARE(code->text().size(), 11);
        QTest::keyClick(code, Qt::Key_Enter);
        QTRY_COMPARE(paired.count(), 1);
        // The message of the refused code above must be gone after a success.
        QVERIFY(help->text().isEmpty());
        QCOMPARE(station.notices.visible().first().text, u"Equipo emparejado a terminal CAJA-01"_s);
        QVERIFY(station.pairing.getTerminalPairing());
    }

    // Eleven characters are kept, never half of one: an emoji stays whole or goes whole.
    void codeKeepsWholeCharacters_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("kept");
        // "ABC-DEF-GH" is ten characters, so the emoji is the eleventh and the x goes. The kept
        // text is twelve UTF-16 units long, since an emoji takes two, so the limit cannot be a
        // plain QString::size().
        QTest::newRow("emoji as the eleventh") << u"abc-def-gh\U0001F600x"_s << u"ABC-DEF-GH\U0001F600"_s;
        // Eleven characters come before the emoji. A cut at twelve units would keep the first half
        // of its surrogate pair.
        QTest::newRow("emoji as the twelfth") << u"abc-def-ghi\U0001F600"_s << u"ABC-DEF-GHI"_s;
        QTest::newRow("emoji first") << u"\U0001F600bc-def-ghiz"_s << u"\U0001F600BC-DEF-GHI"_s;
    }

    void codeKeepsWholeCharacters()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, kept);
        StationFixture station;
        const auto theme = ui::createAppTheme(DisplaySettings {});
        PairingScreen screen(station.terminals, station.notices, theme);
        screen.show();
        auto* code = child<QLineEdit>(screen, u"codeField"_s);
        code->setFocus();
        // A paste brings the whole text in one edit, where typing would bring it key by key.
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(code, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(code->text(), kept);
    }

    // A cashier must see that "Vincular estación" cannot be pressed yet.
    void disabledButtonLooksDisabled()
    {
        StationFixture station;
        const auto theme = ui::createAppTheme(DisplaySettings {});
        // The style sheet belongs to the application, not to the screen, so it is taken off again
        // at the end for the tests that follow.
        ui::applyTheme(*qApp, theme);
        PairingScreen screen(station.terminals, station.notices, theme);
        screen.resize(900, 800);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        auto* button = child<QPushButton>(screen, u"pairButton"_s);
        // The button's face beside its text, clear of the rounded corners.
        const auto face = [button] {
            const QImage picture = button->grab().toImage();
            return picture.pixelColor(8, picture.height() / 2);
        };
        QVERIFY(!button->isEnabled());
        const QColor disabled = face();
        // The code is the only thing typed, and it is enough to enable the button.
        QTest::keyClicks(child<QLineEdit>(screen, u"codeField"_s), u"ABC-DEF-GHI"_s);
        QVERIFY(button->isEnabled());
        const QColor enabled = face();
        QCOMPARE(enabled, theme.colors.primary.main);
        QVERIFY2(disabled != enabled, qPrintable(disabled.name()));
        qApp->setStyleSheet(QString());
    }

    void installHint()
    {
        StationFixture station;
        const auto theme = ui::createAppTheme(DisplaySettings {});
        PairingScreen screen(station.terminals, station.notices, theme);
        screen.show();
        auto* code = child<QLineEdit>(screen, u"codeField"_s);
        // The keys are sent to the field, and the field stays empty: the screen takes the
        // combination before it can become text.
        QTest::keyClick(code, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(station.notices.visible().size(), 1);
        QCOMPARE(station.notices.visible().first().text, PairingForm::installHintText);
        QCOMPARE(code->text(), QString());
    }
};

QTEST_MAIN(TestPairingScreen)
#include "test_pairing_screen.moc"
