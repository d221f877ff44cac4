#include "core/gui/auth_widgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::authui {

namespace {

QString iconBody(const QString& name)
{
    if (name == u"monitor"_s)
        return u"<rect x=\"3\" y=\"4\" width=\"18\" height=\"12\" rx=\"2\"/><path d=\"M8 20h8M12 16v4\"/>"_s;
    if (name == u"eye"_s)
        return u"<path d=\"M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z\"/><circle cx=\"12\" cy=\"12\" r=\"3\"/>"_s;
    if (name == u"eye-off"_s)
        return u"<path d=\"M3 3l18 18\"/><path d=\"M10.6 5.1A9.8 9.8 0 0 1 12 5c6.4 0 10 7 10 7a17 17 0 0 1-3.2 "
               u"4.1M6.6 6.6C3.9 8.4 2 12 2 12s3.6 7 10 7c1.9 0 3.5-.6 4.9-1.4\"/><path d=\"M9.9 9.9a3 3 0 0 0 4.2 "
               u"4.2\"/>"_s;
    if (name == u"shield-keyhole"_s)
        return u"<path d=\"M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z\"/><circle cx=\"12\" cy=\"10.5\" r=\"1.8\"/>"
               u"<path d=\"M12 12.3V16\"/>"_s;
    return u"<rect x=\"4\" y=\"4\" width=\"16\" height=\"16\" stroke-dasharray=\"2 2\"/>"_s;
}

} // namespace

QVBoxLayout* centredCard(QWidget* page, int maxWidth, const QColor& background, const ui::Theme& theme)
{
    page->setAutoFillBackground(true);
    auto palette = page->palette();
    palette.setColor(QPalette::Window, background);
    page->setPalette(palette);

    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* card = new QFrame(page);
    card->setObjectName(u"card"_s);
    card->setProperty("card", true);
    card->setMaximumWidth(maxWidth);
    card->setMinimumWidth(std::min(maxWidth, 320));
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    card->setAutoFillBackground(true);
    auto cardPalette = card->palette();
    cardPalette.setColor(QPalette::Window, theme.colors.paper);
    card->setPalette(cardPalette);
    row->addWidget(card, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(16);
    return layout;
}

AlertBox::AlertBox(ui::ColorRole role, const ui::Theme& theme, QWidget* parent)
    : QLabel(parent)
{
    const auto& tones = theme.colors.tones(role);
    setObjectName(ui::colorRoleName(role) + u"Box"_s);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setStyleSheet(u"QLabel { background-color: %1; color: %2; border-radius: 8px; padding: 10px 12px; }"_s.arg(
        ui::cssColor(tones.lighter), ui::cssColor(tones.darker)));
    setVisible(false);
}

void AlertBox::setMessage(const QString& text)
{
    setText(text);
    setVisible(!text.isEmpty());
}

HelpLine::HelpLine(const ui::Theme& theme, QWidget* parent)
    : QLabel(parent)
    , m_theme(theme)
{
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setFont(theme.font(ui::TextStyle::Caption));
}

void HelpLine::showHelp(const QString& text)
{
    setText(text);
    setProperty("tone", u"help"_s);
    setStyleSheet(u"QLabel { color: %1; }"_s.arg(ui::cssColor(m_theme.colors.textSecondary)));
    setVisible(!text.isEmpty());
}

void HelpLine::showMessage(const QString& text, ui::ColorRole role, bool bold)
{
    const auto& tones = m_theme.colors.tones(role);
    setText(text);
    setProperty("tone", ui::colorRoleName(role));
    setStyleSheet(u"QLabel { color: %1; font-weight: %2; }"_s.arg(
        ui::cssColor(role == ui::ColorRole::Warning ? tones.dark : tones.main), bold ? u"700"_s : u"400"_s));
    setVisible(!text.isEmpty());
}

QLabel* fieldLabel(const QString& text, QWidget* buddy, const ui::Theme& theme)
{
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
    label->setStyleSheet(u"QLabel { color: %1; }"_s.arg(ui::cssColor(theme.colors.textSecondary)));
    return label;
}

QPixmap screenIconPixmap(const QString& name, int size, const QColor& color)
{
    const auto svg = u"<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"%1\" "
                     u"stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\">%2</svg>"_s.arg(
                         color.name(), iconBody(name));
    QSvgRenderer renderer(svg.toUtf8());
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QIcon screenIcon(const QString& name, const QColor& color)
{
    QIcon icon;
    for (int size : { 16, 20, 24, 32, 48 })
        icon.addPixmap(screenIconPixmap(name, size, color));
    return icon;
}

void markPrivate(QLineEdit* field)
{
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
}

} // namespace talmir::authui
