/*
 * Lays out a dialog as one column of title, body and button row, which the caller then fills
 * through the accessors.
 */
#include "ui/dialog_frame.h"

#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace talmir::ui {

QLabel* dialogTitle(const QString& text, const Theme& theme, QWidget* parent)
{
    auto* label = plainLabel(text, parent);
    label->setObjectName(u"dialogTitle"_s);
    label->setFont(theme.font(TextStyle::H6));
    return label;
}

DialogFrame::DialogFrame(QDialog* dialog, const QString& title, const Theme& theme)
{
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 16, 24, 20);
    column->setSpacing(12);
    m_title = dialogTitle(title, theme, dialog);
    column->addWidget(m_title);
    m_body = new QVBoxLayout;
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(12);
    // Stretch 1 gives the spare height to the body; the title and the buttons keep their own.
    column->addLayout(m_body, 1);
    m_buttons = new QHBoxLayout;
    m_buttons->addStretch(1);
    // Must stay the last item of the column: fitToScreen() moves all the others into its scroll
    // area.
    column->addLayout(m_buttons);
}

} // namespace talmir::ui
