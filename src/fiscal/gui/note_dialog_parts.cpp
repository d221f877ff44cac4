/*
 * Small factories that build and style the common pieces of a dialog and leave placing them to the
 * caller. Widgets are owned by the parent passed in, while the heading is a bare layout that gets
 * its owner when it is added to another one.
 */
#include "fiscal/gui/note_dialog_parts.h"

#include "ui/app_icon.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace talmir::fiscal {

QHBoxLayout* dialogHeading(const QString& title, const QString& icon, const ui::Theme& theme, QWidget* parent)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new ui::AppIcon(icon, 24, -1, parent));
    auto* heading = ui::plainLabel(title, parent);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setFont(theme.font(ui::TextStyle::H6, 1440));
    row->addWidget(heading, 1);
    return row;
}

// The input moves into the returned box, so the box is what the caller places, and hiding it hides
// the caption too.
QWidget* labelledField(const QString& caption, QWidget* input, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* label = ui::plainLabel(caption, box);
    label->setBuddy(input);
    column->addWidget(label);
    column->addWidget(input);
    return box;
}

// Takes inner away from its previous parent, so it is deleted with the holder. Callers should show
// and hide the holder, not inner.
QWidget* namedHolder(const QString& name, QWidget* inner, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    holder->setObjectName(name);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    inner->setParent(holder);
    column->addWidget(inner);
    return holder;
}

QLabel* stepTitle(const QString& text, const ui::Theme& theme, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setFont(theme.font(ui::TextStyle::Subtitle2));
    ui::setTone(label, QStringLiteral("secondary"));
    return label;
}

// Starts empty and hidden, so it takes no room until the caller sets a text and shows it.
QLabel* errorLine(QWidget* parent, const QString& name)
{
    auto* label = ui::plainLabel(QString(), parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    ui::setTone(label, QStringLiteral("error"));
    label->hide();
    return label;
}

QLabel* captionLine(const QString& text, const ui::Theme& theme, QWidget* parent, const QString& name)
{
    auto* label = ui::plainLabel(text, parent);
    // Without a name the label's object name is left untouched.
    if (!name.isEmpty())
        label->setObjectName(name);
    label->setWordWrap(true);
    label->setFont(theme.font(ui::TextStyle::Caption));
    ui::setTone(label, QStringLiteral("secondary"));
    return label;
}

} // namespace talmir::fiscal
