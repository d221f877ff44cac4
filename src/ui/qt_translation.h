#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace talmir::ui {

// Where Qt's own translations may be: beside the program ("translations", as a Windows install lays them
// out) and Qt's installed folder.
QStringList qtTranslationFolders();

// Qt's own texts (the fields' right-click menu, the standard buttons) in Spanish, from the first folder
// that has them. Without them the program goes on in Qt's English; false then.
bool installQtSpanishTranslation(QCoreApplication& app, const QStringList& folders = qtTranslationFolders());

} // namespace talmir::ui
