#pragma once

// The frame dialogs are built in: the title on top, the body, and the buttons' row last, its buttons pushed
// to the right. A dialog taller than its screen scrolls everything above the buttons (dialog_fit.h), so the
// row stays in sight.
//
//     ui::DialogFrame frame(this, u"Lotes a entregar"_s, theme);
//     frame.body()->addWidget(table, 1);
//     frame.buttons()->addWidget(close);

#include <QString>

class QDialog;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace talmir::ui {

class Theme;

// The title of a dialog: plain text named "dialogTitle", in the theme's heading font.
QLabel* dialogTitle(const QString& text, const Theme& theme, QWidget* parent = nullptr);

class DialogFrame
{
public:
    // Lays the dialog out (it must have no layout yet); the layouts belong to the dialog.
    DialogFrame(QDialog* dialog, const QString& title, const Theme& theme);

    QLabel* title() const { return m_title; }
    QVBoxLayout* body() const { return m_body; }
    QHBoxLayout* buttons() const { return m_buttons; }

private:
    QLabel* m_title = nullptr;
    QVBoxLayout* m_body = nullptr;
    QHBoxLayout* m_buttons = nullptr;
};

} // namespace talmir::ui
