/*
 * Lets a label and a button become narrower than their text. Both keep the full text apart from
 * the one shown: the size hints measure the full text, while fit() hands the base class what the
 * current width allows. fit() runs after a change of text, base tooltip or size, and refreshes the
 * tooltip as well.
 */
#include "ui/elided_text.h"

#include "ui/plain_text.h"

#include <QStyleOptionButton>

namespace talmir::ui {

namespace {

// The fewest letters a name keeps before its "…".
constexpr int kShortest = 3;

// The narrowest form, behind both minimum sizes: with kShortest at 3, "Ana" stays whole and
// "Mariana" becomes "Mar…".
QString shortest(const QString& text)
{
    return text.size() <= kShortest ? text : text.left(kShortest) + QStringLiteral("…");
}

QString tipFor(const QString& base, const QString& full, bool cut)
{
    // The base tip stands alone while the text is whole, or when it already contains the full
    // text.
    if (!cut || base.contains(full))
        return base;
    return base.isEmpty() ? full : full + QLatin1Char('\n') + base;
}

} // namespace

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text)
{
    // The text of a label never filled is null, so a first call goes through even when `text`
    // equals the still empty m_full.
    if (text == m_full && !this->text().isNull())
        return;
    m_full = text;
    // The hints follow m_full, which the base class does not know, so the layout has to be told
    // here.
    updateGeometry();
    fit();
}

void ElidedLabel::setBaseToolTip(const QString& tip)
{
    m_baseTip = tip;
    fit();
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    // Measured on m_full and not on the shown text: a cut label would otherwise ask for its cut
    // width and not grow back when room returns.
    return QSize(
        fontMetrics().horizontalAdvance(m_full) + margins.left() + margins.right() + 1, QLabel::sizeHint().height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(shortest(m_full)) + margins.left() + margins.right() + 1,
        QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void ElidedLabel::fit()
{
    const int room = contentsRect().width();
    const QString shown = fontMetrics().horizontalAdvance(m_full) <= room
        ? m_full
        : fontMetrics().elidedText(m_full, Qt::ElideRight, room);
    // QLabel::setText() asks for a new layout, which may resize the label and call fit() again;
    // skipping an equal text ends that round.
    if (shown != text())
        QLabel::setText(shown);
    setPlainToolTip(this, tipFor(m_baseTip, m_full, shown != m_full));
}

ElidedButton::ElidedButton(QWidget* parent)
    : QPushButton(parent)
{ }

void ElidedButton::setFullText(const QString& text)
{
    if (text == m_full && !this->text().isNull())
        return;
    m_full = text;
    updateGeometry();
    fit();
}

void ElidedButton::setBaseToolTip(const QString& tip)
{
    m_baseTip = tip;
    fit();
}

// What the button asks for to show `text` whole: the style's own measure, as QPushButton takes it.
QSize ElidedButton::hintFor(const QString& text) const
{
    // A style sheet's font and padding count only once the widget is polished, so this comes
    // before any measuring.
    ensurePolished();
    QStyleOptionButton option;
    initStyleOption(&option);
    int width = 0;
    int height = 0;
    if (!icon().isNull()) {
        width += option.iconSize.width() + 4;
        height = option.iconSize.height();
    }
    // The mnemonic flag measures "&&" as the single "&" that is drawn, so the text is escaped as
    // fit() escapes it.
    const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, escapeMnemonic(text));
    width += textSize.width();
    height = std::max(height, textSize.height());
    option.rect.setSize(QSize(width, height));
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(width, height), this);
}

QSize ElidedButton::sizeHint() const
{
    return hintFor(m_full);
}

QSize ElidedButton::minimumSizeHint() const
{
    return hintFor(shortest(m_full));
}

void ElidedButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    fit();
}

void ElidedButton::fit()
{
    // The width the style and the icon add around the text. With a hint of 120 and a text of 90 it
    // is 30, so a button 100 wide has 70 left for the elided text.
    const int chrome
        = hintFor(m_full).width() - fontMetrics().size(Qt::TextShowMnemonic, escapeMnemonic(m_full)).width();
    const int room = width() - chrome;
    const bool fits = width() >= hintFor(m_full).width();
    const QString shown = fits ? m_full : fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, room));
    m_cut = shown != m_full;
    // text() holds the escaped form, so only escaped texts compare rightly with it; this is also
    // why the cut is kept in m_cut.
    if (escapeMnemonic(shown) != text())
        QPushButton::setText(escapeMnemonic(shown));
    setPlainToolTip(this, tipFor(m_baseTip, m_full, m_cut));
}

} // namespace talmir::ui
