#pragma once

// Pictures of screens for docs/, drawn offscreen with the till's theme and fonts. Header-only: only
// widget tests include it.

#include "core/display_settings.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QWidget>

namespace talmir::test {

// The bundled fonts and the light theme, once per process.
inline void useTillLook()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (const char* name : { "Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf",
             "IBMPlexMono-Regular.ttf", "IBMPlexMono-Medium.ttf", "IBMPlexMono-SemiBold.ttf" })
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + QLatin1String(name));
    ui::applyTheme(*qApp, ui::createAppTheme(DisplaySettings {}));
}

// Saves the window at `width` (its height as laid out, at least `minHeight`) as <name>-<width>.png in the
// build's shots folder, and into docs/ too when TALMIR_DOCS_SHOTS is set, so that an ordinary test run
// leaves the sources alone. Returns the build copy's path; empty when it could not be written.
inline QString saveScreenshot(QWidget& window, const QString& name, int width, int minHeight = 0)
{
    window.resize(width,
        qMax(minHeight, window.heightForWidth(width) > 0 ? window.heightForWidth(width) : window.sizeHint().height()));
    window.show();
    // Word-wrapped labels settle their heights over more than one layout pass.
    for (int pass = 0; pass < 3; ++pass) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    const QImage image = window.grab().toImage();
    const QString file = QStringLiteral("%1-%2.png").arg(name).arg(width);
    if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS")) {
        const QString docs = QStringLiteral(TALMIR_SOURCE_DIR "/docs");
        QDir().mkpath(docs);
        if (!image.save(docs + QLatin1Char('/') + file))
            return QString();
    }
    const QString dir = QStringLiteral(TALMIR_BIN_DIR "/../shots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + file;
    return image.save(path) ? path : QString();
}

} // namespace talmir::test
