/*
 * Draws themed line icons from a table of SVG fragments and hands them out as pixmaps, as QIcon
 * objects or through a widget. Each of these routes settles a colour first and then calls
 * drawIcon, which has two builds: with Qt SVG it renders the fragment itself, and without it a
 * prerendered mask is cut out, scaled and tinted. Both builds draw a dashed square for a key they
 * cannot find. The table, the mask set and the record of warned keys are function-local statics,
 * created on first use and kept until the program ends.
 */
#include "ui/app_icon.h"

#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSet>
#ifdef TALMIR_HAS_SVG
#include <QSvgRenderer>
#else
#include <QFile>
#include <QImage>
#include <QtMath>
#endif
#include <QtDebug>

#include <algorithm>

namespace talmir::ui {

namespace {

// Our own drawings: 24 x 24, stroked in currentColor unless a shape asks to be filled.
const QHash<QString, QString>& iconBodies()
{
    // Fragments hold no colour or stroke width of their own, since drawIcon's svg wrapper supplies
    // them. Segments of length .01, such as "v.01", show as dots because the wrapper asks for
    // round line caps; with flat caps they would all but vanish. A solid shape has to ask for
    // fill="currentColor" as "pos:more" does, because the wrapper sets fill="none".
    static const QHash<QString, QString> bodies {
        { QStringLiteral("pos:document"),
            QStringLiteral(R"(<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/><path d="M9 12h6M9 16h6"/>)") },
        { QStringLiteral("pos:cash-register"),
            QStringLiteral(
                R"(<rect x="3" y="13" width="18" height="8" rx="1.5"/><path d="M6 13V6h8v7"/><path d="M14 9h4l1 4"/><path d="M8 9h4M7 17h10"/>)") },
        { QStringLiteral("pos:receipt"),
            QStringLiteral(
                R"(<path d="M6 3h12v18l-2-1.5-2 1.5-2-1.5-2 1.5-2-1.5L6 21z"/><path d="M9 8h6M9 12h6M9 16h3"/>)") },
        { QStringLiteral("pos:fiscal"), QStringLiteral(R"(<path d="M9 4h6v5l3 3v3H6v-3l3-3z"/><path d="M5 20h14"/>)") },
        { QStringLiteral("pos:bookmark"), QStringLiteral(R"(<path d="M7 3h10v18l-5-4-5 4z"/>)") },
        { QStringLiteral("pos:keyboard"),
            QStringLiteral(
                R"(<rect x="2" y="6" width="20" height="12" rx="2"/><path d="M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10"/>)") },
        { QStringLiteral("pos:more"),
            QStringLiteral(
                R"(<g fill="currentColor" stroke="none"><circle cx="5" cy="12" r="1.6"/><circle cx="12" cy="12" r="1.6"/><circle cx="19" cy="12" r="1.6"/></g>)") },
        { QStringLiteral("pos:store"),
            QStringLiteral(R"(<path d="M4 10v10h16V10"/><path d="M3 10l2-6h14l2 6z"/><path d="M10 20v-5h4v5"/>)") },
        { QStringLiteral("pos:printer"),
            QStringLiteral(
                R"(<path d="M7 8V3h10v5"/><rect x="3" y="8" width="18" height="9" rx="2"/><path d="M7 14h10v7H7z"/>)") },
        { QStringLiteral("pos:clock"), QStringLiteral(R"(<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>)") },
        { QStringLiteral("pos:money"),
            QStringLiteral(
                R"(<rect x="2" y="6" width="20" height="12" rx="2"/><circle cx="12" cy="12" r="3"/><path d="M6 9v.01M18 15v.01"/>)") },
        { QStringLiteral("pos:warning"),
            QStringLiteral(R"(<path d="M12 3l10 18H2z"/><path d="M12 10v5M12 18v.01"/>)") },
        { QStringLiteral("pos:cloud-check"),
            QStringLiteral(
                R"(<path d="M7 18h10a4 4 0 0 0 .5-7.97A6 6 0 0 0 6 9.5 4.25 4.25 0 0 0 7 18z"/><path d="M9.5 13.5l2 2 3.5-3.5"/>)") },
        { QStringLiteral("pos:cloud-off"),
            QStringLiteral(
                R"(<path d="M7 18h10a4 4 0 0 0 .5-7.97A6 6 0 0 0 6 9.5 4.25 4.25 0 0 0 7 18z"/><path d="M3 3l18 18"/>)") },
        { QStringLiteral("pos:sync"),
            QStringLiteral(
                R"(<path d="M4 12a8 8 0 0 1 13.7-5.7L20 8"/><path d="M20 4v4h-4"/><path d="M20 12a8 8 0 0 1-13.7 5.7L4 16"/><path d="M4 20v-4h4"/>)") },
        { QStringLiteral("pos:upload"),
            QStringLiteral(R"(<path d="M12 16V4"/><path d="M7 9l5-5 5 5"/><path d="M4 16v4h16v-4"/>)") },
        { QStringLiteral("pos:logout"),
            QStringLiteral(R"(<path d="M10 4H5v16h5"/><path d="M14 8l4 4-4 4"/><path d="M18 12H9"/>)") },
        { QStringLiteral("pos:user"),
            QStringLiteral(R"(<circle cx="12" cy="8" r="4"/><path d="M4 21c1-4 4.5-6 8-6s7 2 8 6"/>)") },
        { QStringLiteral("pos:close"), QStringLiteral(R"(<path d="M6 6l12 12M18 6L6 18"/>)") },
        { QStringLiteral("pos:check-circle"),
            QStringLiteral(R"(<circle cx="12" cy="12" r="9"/><path d="M8 12l3 3 5-6"/>)") },
        { QStringLiteral("pos:info"),
            QStringLiteral(R"(<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5v.01"/>)") },
        { QStringLiteral("pos:error"),
            QStringLiteral(R"(<circle cx="12" cy="12" r="9"/><path d="M12 7v6M12 16.5v.01"/>)") },
        { QStringLiteral("pos:coffee"),
            QStringLiteral(
                R"(<path d="M4 9h12v6a5 5 0 0 1-5 5H9a5 5 0 0 1-5-5z"/><path d="M16 11h2a2 2 0 0 1 0 4h-2"/><path d="M8 3v3M12 3v3"/>)") },
        { QStringLiteral("pos:search"),
            QStringLiteral(R"(<circle cx="11" cy="11" r="7"/><path d="M16.5 16.5L21 21"/>)") },
        { QStringLiteral("pos:cart"),
            QStringLiteral(
                R"(<path d="M3 4h2l2.5 11h11L21 7H6.2"/><circle cx="9" cy="19" r="1.5"/><circle cx="17" cy="19" r="1.5"/>)") },
        { QStringLiteral("pos:plus"), QStringLiteral(R"(<path d="M12 5v14M5 12h14"/>)") },
        { QStringLiteral("pos:minus"), QStringLiteral(R"(<path d="M5 12h14"/>)") },
        { QStringLiteral("pos:trash"),
            QStringLiteral(R"(<path d="M4 7h16"/><path d="M9 7V4h6v3"/><path d="M6 7l1 13h10l1-13"/>)") },
        { QStringLiteral("pos:refresh"),
            QStringLiteral(R"(<path d="M20 12a8 8 0 1 1-2.3-5.7"/><path d="M20 4v5h-5"/>)") },
        { QStringLiteral("pos:chevron-down"), QStringLiteral(R"(<path d="M6 9l6 6 6-6"/>)") },
        { QStringLiteral("pos:settings"),
            QStringLiteral(
                R"(<circle cx="12" cy="12" r="3.5"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9L7 7M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/>)") },
        { QStringLiteral("pos:lock"),
            QStringLiteral(
                R"(<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>)") },
        { QStringLiteral("pos:card"),
            QStringLiteral(R"(<rect x="2" y="5" width="20" height="14" rx="2"/><path d="M2 10h20M6 15h4"/>)") },
        { QStringLiteral("pos:calendar"),
            QStringLiteral(R"(<rect x="3" y="5" width="18" height="16" rx="2"/><path d="M3 10h18M8 3v4M16 3v4"/>)") },
        { QStringLiteral("pos:wifi-off"),
            QStringLiteral(
                R"(<path d="M2 8.5a15 15 0 0 1 20 0"/><path d="M5 12a10 10 0 0 1 14 0"/><path d="M8.5 15.5a5 5 0 0 1 7 0"/><path d="M12 19v.01"/><path d="M3 3l18 18"/>)") },
        { QStringLiteral("pos:monitor"),
            QStringLiteral(R"(<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/>)") },
        { QStringLiteral("pos:eye"),
            QStringLiteral(
                R"(<path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>)") },
        { QStringLiteral("pos:eye-off"),
            QStringLiteral(
                R"(<path d="M3 3l18 18"/><path d="M10.6 5.1A9.8 9.8 0 0 1 12 5c6.4 0 10 7 10 7a17 17 0 0 1-3.2 4.1M6.6 6.6C3.9 8.4 2 12 2 12s3.6 7 10 7c1.9 0 3.5-.6 4.9-1.4"/><path d="M9.9 9.9a3 3 0 0 0 4.2 4.2"/>)") },
        { QStringLiteral("pos:shield-keyhole"),
            QStringLiteral(
                R"(<path d="M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z"/><circle cx="12" cy="10.5" r="1.8"/><path d="M12 12.3V16"/>)") },
        { QStringLiteral("pos:fullscreen"), QStringLiteral(R"(<path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5"/>)") },
    };
    return bodies;
}

// Must stay in step with drawPlaceholder, which paints the same square by hand for the build
// without Qt SVG: inset 4, side 16, corner radius 3, dashes of 2.
const QString placeholderBody
    = QStringLiteral(R"(<rect x="4" y="4" width="16" height="16" rx="3" stroke-dasharray="2 2"/>)");

// Returns the fragment for the key, or the placeholder when the key is unknown, so callers need no
// failure branch.
QString bodyFor(const QString& key)
{
    const auto& bodies = iconBodies();
    const auto it = bodies.constFind(key);
    if (it != bodies.constEnd())
        return *it;
    // Icons repaint often, so each unknown key is remembered and logged the first time only.
    static QSet<QString> warned;
    if (!warned.contains(key)) {
        warned.insert(key);
        qWarning().noquote()
            << QStringLiteral("[icono] «%1» no está en el juego de íconos incluido; se dibuja un marcador.").arg(key);
    }
    return placeholderBody;
}

// Disabled wins over a requested colour, so a red icon also greys out. The other modes share one
// colour, and an invalid one falls back to the application palette as it stands at the time of the
// call.
QColor resolved(const QColor& color, QIcon::Mode mode = QIcon::Normal)
{
    if (mode == QIcon::Disabled)
        return QGuiApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
    return color.isValid() ? color : QGuiApplication::palette().color(QPalette::WindowText);
}

#ifdef TALMIR_HAS_SVG

// The colour is written into the SVG text, so the document is built and parsed again at each call.
void drawIcon(QPainter* painter, const QRectF& rect, const QString& key, const QColor& color)
{
    QString body = bodyFor(key);
    // Fragments that name currentColor need the real colour put in before parsing. HexRgb gives
    // "#rrggbb" without alpha, so the stroke's opacity travels separately as stroke-opacity: an
    // alpha of 128 out of 255 becomes "0.502".
    body.replace(QLatin1String("currentColor"), color.name(QColor::HexRgb));
    const QString svg = QStringLiteral(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="%1" stroke-opacity="%2" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">%3</svg>)")
                            .arg(color.name(QColor::HexRgb), QString::number(color.alphaF(), 'f', 3), body);
    QSvgRenderer renderer(svg.toUtf8());
    // Keeps the 24 x 24 drawing square inside an oblong rectangle; without it the drawing would
    // stretch to fill.
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(painter, rect);
}

#else

// The build names the masks' folder (src/ui/CMakeLists.txt); the Windows type-check, which has no build, does not.
#ifndef TALMIR_ICON_MASKS
#define TALMIR_ICON_MASKS ""
#endif

// Without Qt SVG the drawings come as white masks rendered at build time by the Linux build
// (talmir-render-icons) into the resources under TALMIR_ICON_MASKS: for each size a strip of square cells,
// one per key, in the order icons.txt lists them.
struct IconMasks
{
    // Holds just the sizes whose strip loaded, so a size taken from here is also a key of strips.
    QList<int> sizes; // ascending
    QHash<QString, int> rows;
    QHash<int, QImage> strips;
};

// Reads the index and strips once, on the first draw. A missing or empty index leaves the set
// empty for the rest of the run, and drawIcon then falls back to placeholders.
const IconMasks& iconMasks()
{
    static const IconMasks masks = [] {
        IconMasks read;
        QFile index(QStringLiteral(TALMIR_ICON_MASKS "/icons.txt"));
        if (!index.open(QIODevice::ReadOnly | QIODevice::Text))
            return read;
        // Skipping empty parts drops the piece after a final newline, which would otherwise be
        // stored as an empty key.
        const QStringList lines = QString::fromUtf8(index.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.isEmpty())
            return read;
        // The first line is one leading word followed by the sizes, and mid(1) steps over that
        // word: "x 16 24 48" gives 16, 24 and 48. A size whose strip does not load is left out, so
        // drawIcon picks among the others.
        for (const QString& size : lines.first().split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(1)) {
            const QImage strip(QStringLiteral(TALMIR_ICON_MASKS "/icons-%1.png").arg(size));
            if (!strip.isNull()) {
                read.sizes.append(size.toInt());
                read.strips.insert(size.toInt(), strip);
            }
        }
        // drawIcon relies on this order: it takes the first size that is large enough and treats
        // the last as the largest.
        std::sort(read.sizes.begin(), read.sizes.end());
        for (int row = 1; row < lines.size(); ++row)
            read.rows.insert(lines.at(row), row - 1);
        return read;
    }();
    return masks;
}

void drawPlaceholder(QPainter* painter, const QRectF& square, const QColor& color)
{
    // One unit is a step of the 24-unit drawing grid: a square 48 wide gives a unit of 2, hence a
    // pen 3.6 wide and a box of side 32 inset by 8.
    const qreal unit = square.width() / 24.0;
    QPen pen(color, 1.8 * unit);
    // Qt measures dashes in pen widths, not in grid units. Dividing by the 1.8 pen width makes
    // each dash and gap 2 units long, as in the SVG placeholder.
    pen.setDashPattern({ 2.0 / 1.8, 2.0 / 1.8 });
    painter->save();
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(
        QRectF(square.topLeft() + QPointF(4, 4) * unit, QSizeF(16, 16) * unit), 3 * unit, 3 * unit);
    painter->restore();
}

// Same contract as the SVG version: the largest centred square that fits is used, so a 40 x 24
// rectangle gets a 24 x 24 icon starting 8 from the left.
void drawIcon(QPainter* painter, const QRectF& rect, const QString& key, const QColor& color)
{
    const qreal side = std::min(rect.width(), rect.height());
    const QRectF square(rect.center() - QPointF(side, side) / 2, QSizeF(side, side));
    const IconMasks& masks = iconMasks();
    const auto row = masks.rows.constFind(key);
    // The test for sizes also protects sizes.last() below, which needs a non-empty list. A known
    // key can arrive here when no strip loaded; it gets the placeholder without a warning, since
    // bodyFor finds it.
    if (row == masks.rows.constEnd() || masks.sizes.isEmpty()) {
        bodyFor(key); // says once that the key is not in the set
        drawPlaceholder(painter, square, color);
        return;
    }
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Works in device pixels so that the icon stays sharp on scaled screens: a side of 20 at ratio
    // 1.25 needs 25. The minimum of 1 keeps an empty rectangle from producing a null image that
    // the tint painter could not open.
    const int pixels = std::max(1, qCeil(side * ratio));
    // Takes the smallest stored size that covers the need, because shrinking looks better than
    // enlarging. With 16, 24 and 48 stored, 25 pixels picks 48; 60 pixels finds none large enough
    // and keeps the largest, 48.
    int size = masks.sizes.last();
    for (int candidate : masks.sizes) {
        if (candidate >= pixels) {
            size = candidate;
            break;
        }
    }
    // Cells are stacked downwards, so row 2 at size 48 starts at y = 96. The conversion gives the
    // painter below an alpha channel to composite with.
    QImage cell = masks.strips.value(size)
                      .copy(0, *row * size, size, size)
                      .scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter tint(&cell);
    // SourceIn keeps the mask's coverage and replaces its white with the colour: a pixel at alpha
    // 128 under opaque red becomes red at alpha 128. A translucent colour lowers the alpha
    // further.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(cell.rect(), color);
    // Painting on the image has to end before it is drawn elsewhere. The pixel ratio is set only
    // afterwards, so the fill above works in plain pixels.
    tint.end();
    cell.setDevicePixelRatio(ratio);
    painter->drawImage(square, cell);
}

#endif

// Paints on demand at whatever size is asked for and caches nothing. The colour is kept
// unresolved, so an icon made without one picks up a changed application palette at its next
// paint.
class AppIconEngine : public QIconEngine
{
public:
    AppIconEngine(QString key, QColor color)
        : m_key(std::move(key))
        , m_color(std::move(color))
    { }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        drawIcon(painter, rect, m_key, resolved(m_color, mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        // A new QPixmap has undefined contents, so it must be cleared before the strokes go on, or
        // the background would show garbage.
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pm;
    }

    QIconEngine* clone() const override { return new AppIconEngine(m_key, m_color); }
    // Names the kind of engine, not the drawing: the answer is the same for each icon, whatever
    // m_key holds.
    QString key() const override { return QStringLiteral("talmir-app-icon"); }

private:
    QString m_key;
    QColor m_color;
};

} // namespace

// Looks in the table of drawings in both builds, so the answer does not depend on which masks were
// loaded.
bool hasAppIcon(const QString& key)
{
    return iconBodies().contains(key);
}

QStringList appIconKeys()
{
    QStringList keys = iconBodies().keys();
    // QHash keeps no stable order, so sorting makes the list the same from run to run.
    keys.sort();
    return keys;
}

// The colour is settled here and baked into the pixels, so unlike appIcon the result does not
// follow a later palette change.
QPixmap appIconPixmap(const QString& key, const QSize& size, const QColor& color, qreal devicePixelRatio)
{
    // Size is in logical units: 18 x 18 at ratio 1.5 allocates 27 x 27 pixels. Once the ratio is
    // set on the pixmap, the painter works in the 18 x 18 space again, which is why drawIcon
    // receives the unscaled size.
    QPixmap pm(size * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    drawIcon(&painter, QRectF(QPointF(), QSizeF(size)), key, resolved(color));
    return pm;
}

QIcon appIcon(const QString& key, const QColor& color)
{
    // QIcon takes ownership of the engine and deletes it.
    return QIcon(new AppIconEngine(key, color));
}

// A negative height, the default, means square. The mouse attribute lets clicks through to the
// widget beneath, so an icon laid over a button does not block it.
AppIcon::AppIcon(const QString& key, int width, int height, QWidget* parent)
    : QWidget(parent)
    , m_key(key)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(width, height < 0 ? width : height);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppIcon::setKey(const QString& key)
{
    m_key = key;
    update();
}

void AppIcon::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QSize AppIcon::sizeHint() const
{
    return size();
}

void AppIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Uses the widget's own palette rather than going through resolved(), which reads the
    // application's, so a palette set on this widget or inherited from its parent takes effect. As
    // in resolved(), being disabled overrides a colour that was set.
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    drawIcon(&painter, rect(), m_key, isEnabled() ? color : palette().color(QPalette::Disabled, QPalette::WindowText));
}

} // namespace talmir::ui
