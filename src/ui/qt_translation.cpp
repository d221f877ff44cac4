/*
 * Tries the given folders in order and installs the first Spanish catalogue of Qt's own texts that
 * loads, leaving it to the application; when none does, it logs the folders and reports false.
 */
#include "ui/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

namespace talmir::ui {

namespace {
Q_LOGGING_CATEGORY(lcTranslation, "talmir.ui.translation")
}

QStringList qtTranslationFolders()
{
    return { QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
        QLibraryInfo::path(QLibraryInfo::TranslationsPath) };
}

bool installQtSpanishTranslation(QCoreApplication& app, const QStringList& folders)
{
    const QLocale spanish(QLocale::Spanish, QLocale::Venezuela);
    for (const QString& folder : folders) {
        // The unique_ptr deletes a translator that failed to load or install, so failed tries do
        // not pile up as children of the application. Once installed it must stay alive, so
        // release() leaves it to its parent, `app`.
        auto translator = std::make_unique<QTranslator>(&app);
        // "qtbase_es" serves es_VE as well: the loader drops the country when it finds no file for it.
        if (translator->load(spanish, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator.get())) {
            translator.release();
            return true;
        }
    }
    qCInfo(lcTranslation) << "Qt's Spanish texts not found in" << folders << "; Qt's own texts stay in English";
    return false;
}

} // namespace talmir::ui
