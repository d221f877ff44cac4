/*
 * Checks that Qt's built-in texts turn Spanish when its translation is found and that the program
 * carries on in English when it is not. The right-click menu of a line edit serves as the sample.
 * The order of the tests matters: Qt Test runs them as declared, and the English check must come
 * before a translator is installed on the shared application.
 */
#include "ui/qt_translation.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace talmir;

namespace {

QStringList contextMenuTexts()
{
    QLineEdit field(QStringLiteral("texto"));
    // The caller owns the menu Qt creates here, so it is held by a unique_ptr.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        // Leaves the bare words: "&Paste\tCtrl+V" loses its ampersand and everything from the tab
        // on, giving "Paste".
        if (!action->isSeparator())
            texts << action->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
    }
    return texts;
}

// One folder holding the file is enough.
bool spanishTextsInstalled()
{
    for (const QString& folder : ui::qtTranslationFolders()) {
        if (QFileInfo::exists(folder + QStringLiteral("/qtbase_es.qm")))
            return true;
    }
    return false;
}

} // namespace

// Qt's own texts, such as the right-click menu of every field, in the till's Spanish.
class TestQtTranslation : public QObject
{
    Q_OBJECT

private slots:
    void withoutTheTranslationsTheProgramGoesOn()
    {
        QTemporaryDir empty;
        // Covers both ways of finding nothing: a folder without translations and a folder that
        // does not exist.
        QVERIFY(!ui::installQtSpanishTranslation(*qApp, { empty.path(), empty.filePath(QStringLiteral("nada")) }));
        QVERIFY(contextMenuTexts().contains(QStringLiteral("Paste")));
    }

    void fieldMenusSpeakSpanish()
    {
        if (!spanishTextsInstalled())
            QSKIP("Qt's Spanish translations are not installed here (scripts/setup installs them)");
        QVERIFY(ui::installQtSpanishTranslation(*qApp));
        const QStringList texts = contextMenuTexts();
        QVERIFY2(texts.contains(QStringLiteral("Deshacer")), qPrintable(texts.join(u", ")));
        QVERIFY2(texts.contains(QStringLiteral("Pegar")), qPrintable(texts.join(u", ")));
        QVERIFY(!texts.contains(QStringLiteral("Paste")));
    }
};

QTEST_MAIN(TestQtTranslation)
#include "test_qt_translation.moc"
