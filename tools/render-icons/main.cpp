// talmir-render-icons --sizes 16,24,... <output folder> <svg file>...
// Writes <output>/icons/icons-<size>.png (a strip of white masks, one square cell per icon key, in the order
// of <output>/icons/icons.txt, whose first line lists the sizes) and <output>/<svg file>.png for each SVG
// picture, its longest side 512 pixels.
#include "ui/app_icon.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>

namespace {

// Hands back 1 so that main() can report and leave in one return statement.
int fail(const QString& message)
{
    std::fprintf(stderr, "talmir-render-icons: %s\n", qPrintable(message));
    return 1;
}

// QSaveFile writes to a temporary file and puts it in place only on commit(), so a failure at any
// step leaves an earlier picture as it was. The result of mkpath() is not needed: without the
// folder, open() fails.
bool save(const QImage& image, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QGuiApplication, which loads its platform plugin while being constructed.
    // "offscreen" needs no display; a platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    // Three arguments are the least: the flag, the sizes and the output folder. Without SVG files
    // only the icons are written.
    if (arguments.size() < 3 || arguments.first() != QLatin1String("--sizes"))
        return fail(QStringLiteral("usage: --sizes 16,24,... <output folder> <svg file>..."));
    QList<int> sizes;
    for (const QString& size : arguments.at(1).split(QLatin1Char(','))) {
        bool ok = false;
        sizes.append(size.toInt(&ok));
        // An empty item, as in "16,,24", fails toInt() and is refused here too.
        if (!ok || sizes.last() < 8 || sizes.last() > 512)
            return fail(QStringLiteral("not a size: %1").arg(size));
    }
    const QDir output(arguments.at(2));
    const QStringList pictures = arguments.mid(3);

    const QStringList keys = talmir::ui::appIconKeys();
    QString index = QStringLiteral("sizes");
    for (int size : sizes) {
        index += QLatin1Char(' ') + QString::number(size);
        // With 10 keys and size 24 the strip is 24 by 240, and row 3 starts at y = 72.
        QImage strip(size, size * int(keys.size()), QImage::Format_ARGB32_Premultiplied);
        strip.fill(Qt::transparent);
        QPainter painter(&strip);
        for (int row = 0; row < keys.size(); ++row)
            painter.drawPixmap(0, row * size, talmir::ui::appIconPixmap(keys.at(row), QSize(size, size), Qt::white));
        painter.end();
        if (!save(strip, output.filePath(QStringLiteral("icons/icons-%1.png").arg(size))))
            return fail(QStringLiteral("cannot write the icons of size %1").arg(size));
    }
    // Written after the strips, so a strip that fails leaves the earlier list in place. save() has
    // already made the icons folder, which QSaveFile would not do.
    QSaveFile list(output.filePath(QStringLiteral("icons/icons.txt")));
    if (!list.open(QIODevice::WriteOnly)
        || list.write((index + QLatin1Char('\n') + keys.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0
        || !list.commit())
        return fail(QStringLiteral("cannot write icons.txt"));

    for (const QString& picture : pictures) {
        QSvgRenderer renderer(picture);
        if (!renderer.isValid())
            return fail(QStringLiteral("not an SVG picture: %1").arg(picture));
        // Scales up as well as down: 200 by 100 becomes 512 by 256.
        const QSize size = renderer.defaultSize().scaled(512, 512, Qt::KeepAspectRatio);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        // A relative path keeps its folders below the output folder: "img/a.svg" gives
        // "img/a.svg.png".
        if (!save(image, output.filePath(picture + QStringLiteral(".png"))))
            return fail(QStringLiteral("cannot write %1.png").arg(picture));
    }
    return 0;
}
