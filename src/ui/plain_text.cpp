/*
 * Makes labels, tooltips and button texts show a text's exact characters, where Qt might otherwise
 * read it as rich text or take "&" as a shortcut mark.
 */
#include "ui/plain_text.h"

#include <QLabel>
#include <QTextDocument>

namespace talmir::ui {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    setPlainText(label, text);
    return label;
}

void setPlainText(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QString plainToolTip(const QString& text)
{
    // An empty tooltip text is what turns the tooltip off, so it must not be wrapped in a
    // paragraph.
    if (text.isEmpty())
        return {};
    // Escaped into a paragraph of rich text that says exactly the original characters.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setPlainToolTip(QWidget* widget, const QString& text)
{
    widget->setToolTip(plainToolTip(text));
}

QString escapeMnemonic(const QString& text)
{
    QString escaped = text;
    // "A & B" becomes "A && B", drawn as "A & B".
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

} // namespace talmir::ui
