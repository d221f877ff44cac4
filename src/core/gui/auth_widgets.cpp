/*
 * Builds the parts of a form page: a centred card, captioned fields, message lines, a main button
 * and icons. centredCard() comes first, since addField() appends to a layout such as the one it
 * returns. The message widgets show or hide themselves according to whether they are given text,
 * so callers clear them with an empty string. Much of the look is left to dynamic properties and
 * tones instead of colours set here.
 */
#include "core/gui/auth_widgets.h"

#include "ui/app_icon.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::authui {

QVBoxLayout* centredCard(QWidget* page, int maxWidth, const QString& surface)
{
    // A QWidget subclass paints a style sheet background only with this attribute. The page must
    // not have a layout yet, because one is installed on it below.
    page->setAttribute(Qt::WA_StyledBackground);
    page->setProperty("surface", surface);

    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* card = new QFrame(page);
    card->setObjectName(u"card"_s);
    card->setProperty("card", true);
    card->setMaximumWidth(maxWidth);
    // Keeps the minimum from exceeding the maximum: a maxWidth of 480 gives 320, and 280 gives
    // 280.
    card->setMinimumWidth(std::min(maxWidth, 320));
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // Against the side stretches of 1, the 100 lets the card take nearly all the width up to its
    // maximum; the sides share the rest.
    row->addWidget(card, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(16);
    return layout;
}

AlertBox::AlertBox(ui::ColorRole role, QWidget* parent)
    : QLabel(parent)
{
    setObjectName(ui::colorRoleName(role) + u"Box"_s);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setProperty("alert", ui::colorRoleName(role));
    // Hidden explicitly, so showing the page does not reveal an empty box.
    setVisible(false);
}

void AlertBox::setMessage(const QString& text)
{
    setText(text);
    setVisible(!text.isEmpty());
}

HelpLine::HelpLine(const ui::Theme& theme, QWidget* parent)
    : QLabel(parent)
{
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setFont(theme.font(ui::TextStyle::Caption));
}

void HelpLine::showHelp(const QString& text)
{
    setText(text);
    // Weight and tone are reset with the text, so nothing remains from an earlier showMessage().
    setBold(false);
    ui::setTone(this, u"help"_s);
    setVisible(!text.isEmpty());
}

void HelpLine::setBold(bool bold)
{
    QFont f = font();
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    setFont(f);
}

void HelpLine::showMessage(const QString& text, ui::ColorRole role, bool bold)
{
    setText(text);
    setBold(bold);
    // The text tones "error" and "warning" share the roles' names.
    ui::setTone(this, ui::colorRoleName(role));
    setVisible(!text.isEmpty());
}

QLabel* fieldLabel(const QString& text, QWidget* buddy, const ui::Theme& theme)
{
    // Created without a parent, so the caller must put it in a layout, which then gives it one.
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    label->setFont(theme.font(ui::TextStyle::Subtitle2));
    return label;
}

void addField(QVBoxLayout* card, const QString& caption, QLineEdit* field, HelpLine* help, const ui::Theme& theme)
{
    card->addWidget(fieldLabel(caption, field, theme));
    card->addWidget(field);
    card->addWidget(help);
}

QPushButton* primaryButton(const QString& text, const QString& objectName)
{
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setProperty("variant", u"contained"_s);
    button->setProperty("color", u"primary"_s);
    button->setMinimumHeight(48);
    // In a dialog, Enter can press an auto-default button while another field has the focus; this
    // turns that off.
    button->setAutoDefault(false);
    return button;
}

QLabel* centredNote(const QString& text, const ui::Theme& theme)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme.font(ui::TextStyle::Caption));
    ui::setTone(label, u"secondary"_s);
    return label;
}

QPixmap screenIconPixmap(const QString& name, int size, const QColor& color)
{
    return ui::appIconPixmap(u"pos:"_s + name, QSize(size, size), color);
}

QIcon screenIcon(const QString& name, const QColor& color)
{
    QIcon icon;
    // Each size is drawn separately, so that QIcon finds a close match and has less scaling to do.
    for (int size : { 16, 20, 24, 32, 48 })
        icon.addPixmap(screenIconPixmap(name, size, color));
    return icon;
}

void markPrivate(QLineEdit* field)
{
    // Replaces the hints set earlier and leaves the echo mode alone, so masking the characters is
    // a separate step.
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
}

} // namespace talmir::authui
