#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace talmir::ui {

// The till's own icon set, held inside the program (no network). Keys are "collection:name"; the
// collection "pos" is drawn on a 24 x 24 grid with strokes in the requested colour.
//
//     auto* button = new QToolButton; button->setIcon(appIcon(u"pos:logout"_s));
//     layout->addWidget(new AppIcon(u"pos:printer"_s, 18));
//
// A key that is not in the set still draws (a dashed square) and logs a warning once.
bool hasAppIcon(const QString& key);
QStringList appIconKeys();

// `color` invalid: the application palette's text colour.
QPixmap appIconPixmap(const QString& key, const QSize& size, const QColor& color = {}, qreal devicePixelRatio = 1.0);
// Scales to any size; the disabled state draws in the palette's disabled text colour.
QIcon appIcon(const QString& key, const QColor& color = {});

// An icon as a widget: fixed size (it does not shrink), transparent to the pointer.
class AppIcon : public QWidget
{
    Q_OBJECT
public:
    explicit AppIcon(const QString& key, int width = 20, int height = -1, QWidget* parent = nullptr);

    QString key() const { return m_key; }
    void setKey(const QString& key);
    // Invalid: follows the widget's palette text colour.
    void setColor(const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_key;
    QColor m_color;
};

} // namespace talmir::ui
