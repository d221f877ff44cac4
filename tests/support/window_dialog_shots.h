#pragma once

// Pictures of a dialog as a cashier sees it over the till's window, for the documentation. Header-only:
// only the widget test areas include it.
//
//     saveDialogShots(dialog, u"cobros-sin-respaldo"_s);   // <name>-1280.png and <name>-1440.png
//
// The pictures are always drawn (a dialog that cannot be drawn fails the test); they are written only when
// TALMIR_SHOTS_DIR names a folder, so a test run leaves the sources alone.

#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace talmir::test {

// The bundled faces and the theme, as the program starts with them.
inline const ui::Theme& themedApplication()
{
    static const ui::Theme theme = [] {
        for (const char* name : { "Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf",
                 "IBMPlexMono-Regular.ttf", "IBMPlexMono-Medium.ttf", "IBMPlexMono-SemiBold.ttf" })
            QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + QLatin1String(name));
        const ui::Theme made = ui::createAppTheme(DisplaySettings {});
        ui::applyTheme(*qApp, made);
        return made;
    }();
    return theme;
}

// The dialog centred over a window `width` wide (16:10), the window dimmed behind it.
inline QImage dialogShot(QWidget* dialog, int width)
{
    const int height = width * 10 / 16;
    const QSize wanted = dialog->sizeHint().expandedTo(dialog->minimumSizeHint());
    dialog->resize(std::min(wanted.width(), width - 64), std::min(wanted.height(), height - 48));
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(themedApplication().colors.background);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0, 0, 0, 90));
    const QPixmap drawn = dialog->grab();
    painter.drawPixmap((width - drawn.width()) / 2, (height - drawn.height()) / 2, drawn);
    painter.end();
    return image;
}

// True when both pictures were drawn (and written, when asked for).
inline bool saveDialogShots(QWidget* dialog, const QString& name)
{
    QString folder = qEnvironmentVariable("TALMIR_SHOTS_DIR");
    if (folder.isEmpty() && qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS"))
        folder = QStringLiteral(TALMIR_SOURCE_DIR "/docs");
    for (const int width : { 1280, 1440 }) {
        const QImage image = dialogShot(dialog, width);
        if (image.isNull())
            return false;
        if (!folder.isEmpty() && !image.save(QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name).arg(width))))
            return false;
    }
    return true;
}

} // namespace talmir::test
