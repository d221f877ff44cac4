#pragma once

// Pictures of screens and dialogs for docs/, drawn offscreen with the till's fonts and theme. Every picture is
// written as <name>-<width>.png into the build's "shots" folder; into docs/ too when TALMIR_DOCS_SHOTS is set
// (or into TALMIR_SHOTS_DIR when that names a folder), so that an ordinary test run leaves the sources alone.
// Header-only: only widget tests include it.
//
//     saveScreenshot(window, u"pos-screen-sale"_s, 1280, 800);      // a whole window
//     shootDialog(&dialog, theme, u"return-reason"_s, 1280, 800);   // a dialog over the dimmed window
//     saveDialogShots(&dialog, u"cobros-sin-respaldo"_s);           // the same at 1280 and 1440, 16:10

#include "core/display_settings.h"
#include "test_paths.h"
#include "ui/theme.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

namespace talmir::test {

// The faces the program bundles, once per process, so that pictures look as the till does.
inline void loadTillFonts()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    for (const char* name : { "Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf",
             "IBMPlexMono-Regular.ttf", "IBMPlexMono-Medium.ttf", "IBMPlexMono-SemiBold.ttf" })
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + QLatin1String(name));
}

// The bundled faces and the light theme on the application, as the program starts with them; once per process.
inline const ui::Theme& useTillLook()
{
    static const ui::Theme theme = [] {
        loadTillFonts();
        const ui::Theme made = ui::createAppTheme(DisplaySettings {});
        ui::applyTheme(*qApp, made);
        return made;
    }();
    return theme;
}

// Writes `image` as <name>-<width>.png where the pictures go. A file in the sources is rewritten only when the
// picture changed. Returns the build copy's path; empty when a copy could not be written.
inline QString saveShot(const QImage& image, const QString& name, int width)
{
    const QString file = QStringLiteral("%1-%2.png").arg(name).arg(width);
    QString published = qEnvironmentVariable("TALMIR_SHOTS_DIR");
    if (published.isEmpty() && qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS"))
        published = sourceFile(QStringLiteral("docs"));
    if (!published.isEmpty()) {
        QDir().mkpath(published);
        const QString path = QDir(published).filePath(file);
        const QImage previous(path);
        if (previous.isNull()
            || previous.convertToFormat(QImage::Format_ARGB32) != image.convertToFormat(QImage::Format_ARGB32)) {
            if (!image.save(path, "PNG"))
                return QString();
        }
    }
    const QDir shots(QStringLiteral(TALMIR_BIN_DIR "/../shots"));
    shots.mkpath(QStringLiteral("."));
    const QString path = shots.filePath(file);
    return image.save(path, "PNG") ? path : QString();
}

// Runs the posted layout requests, a few passes: word-wrapped labels settle their heights over more than one.
inline void settleLayouts()
{
    for (int pass = 0; pass < 3; ++pass)
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// A window's new size reaches its layouts through the window system's events: they are let in, then the
// layouts settle.
inline void resizeWindow(QWidget* window, int width, int height)
{
    window->resize(width, height);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    settleLayouts();
}

// Saves the window at `width` (its height as laid out, at least `minHeight`). Returns the build copy's path;
// empty when it could not be written.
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
    return saveShot(window.grab().toImage(), name, width);
}

// How a dialog sits over the window behind it in a picture.
struct DialogBackdrop
{
    enum class Fit {
        AsShown, // the size the test gave it
        Adjusted, // adjustSize()
        SizeHint, // its size hint, within the window
    };
    QColor dim; // laid over the theme's background; invalid: the background darkened instead
    Fit fit = Fit::AsShown;
    QImage::Format format = QImage::Format_RGB32;

    // Dimmed in the ink's shade, the dialog at the size it asks for.
    static DialogBackdrop inkDimmed() { return { QColor(22, 28, 36, 120), Fit::Adjusted }; }
    // Dimmed to black, the dialog at its size hint.
    static DialogBackdrop fitted() { return { QColor(0, 0, 0, 90), Fit::SizeHint, QImage::Format_ARGB32 }; }
};

// `dialog` (shown, laid out) drawn centred over a window `width` × `height`. Returns the build copy's path;
// empty when it could not be written.
inline QString shootDialog(
    QWidget* dialog, const ui::Theme& theme, const QString& name, int width, int height, DialogBackdrop backdrop = {})
{
    // Sizes are read once the body filled in and the layouts took it in, never from a stale hint.
    settleLayouts();
    const int cappedHeight = dialog->maximumHeight();
    if (backdrop.fit == DialogBackdrop::Fit::Adjusted) {
        dialog->adjustSize();
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        settleLayouts();
    } else if (backdrop.fit == DialogBackdrop::Fit::SizeHint) {
        const int tallest = height - 48;
        // The window pictured is taller than the offscreen screen the dialog capped itself to.
        dialog->setMaximumHeight(QWIDGETSIZE_MAX);
        const QSize wanted = dialog->sizeHint().expandedTo(dialog->minimumSizeHint());
        resizeWindow(dialog, std::min(wanted.width(), width - 64), std::min(wanted.height(), tallest));
        // A scrolling body's hint is bounded: the dialog grows by what its body still hides, up to the window.
        if (auto* body = dialog->findChild<QScrollArea*>(QStringLiteral("dialogBody"), Qt::FindDirectChildrenOnly)) {
            for (int pass = 0; pass < 4 && body->verticalScrollBar()->maximum() > 0 && dialog->height() < tallest;
                 ++pass)
                resizeWindow(dialog, dialog->width(),
                    std::min(tallest, dialog->height() + body->verticalScrollBar()->maximum()));
        }
    }
    QImage image(width, height, backdrop.format);
    QPainter painter(&image);
    if (backdrop.dim.isValid()) {
        painter.fillRect(image.rect(), theme.colors.background);
        painter.fillRect(image.rect(), backdrop.dim);
    } else {
        painter.fillRect(image.rect(), theme.colors.background.darker(140));
    }
    const QPixmap drawn = dialog->grab();
    dialog->setMaximumHeight(cappedHeight);
    painter.drawPixmap((width - drawn.width()) / 2, (height - drawn.height()) / 2, drawn);
    painter.end();
    return saveShot(image, name, width);
}

// The dialog over a 16:10 window at 1280 and 1440 wide. True when both pictures were drawn and written.
inline bool saveDialogShots(QWidget* dialog, const QString& name)
{
    for (const int width : { 1280, 1440 }) {
        if (shootDialog(dialog, useTillLook(), name, width, width * 10 / 16, DialogBackdrop::fitted()).isEmpty())
            return false;
    }
    return true;
}

} // namespace talmir::test
