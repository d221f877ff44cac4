#pragma once

// Keyboard moves and lookups of the fiscal dialogs' tests. Header-only, for the widget test areas.

#include "core/notices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace talmir::test {

// The child of `parent` named `name`; null when there is none.
template <typename T = QWidget> T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

// Whether the child named `name` is there and shown.
inline bool shown(QWidget* parent, const char* name)
{
    auto* widget = child<QWidget>(parent, name);
    return widget && widget->isVisible();
}

// The text a child shows: a label's, a field's or a button's.
inline QString childText(QWidget* parent, const char* name)
{
    if (auto* label = child<QLabel>(parent, name))
        return label->text();
    if (auto* field = child<QLineEdit>(parent, name))
        return field->text();
    return child<QAbstractButton>(parent, name)->text();
}

// The texts of the notices on screen.
inline QStringList noticeTexts(const Notices& notices)
{
    QStringList texts;
    for (const Notice& notice : notices.visible())
        texts << notice.text;
    return texts;
}

// Shown and active, as a dialog over the till is: the keys go to it.
inline bool showActive(QWidget* dialog)
{
    dialog->show();
    dialog->activateWindow();
    return QTest::qWaitForWindowActive(dialog);
}

// Tab from the focused control until the control named `name` has the focus (at most `limit` presses).
inline bool tabTo(const QString& name, int limit = 25)
{
    for (int i = 0; i < limit; ++i) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused)
            return false;
        if (focused->objectName() == name)
            return true;
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == name;
}

// Tab from wherever the focus is until `name`, a child of `dialog`, has it (at most `limit` presses): it must be
// reachable by the keyboard.
inline bool tabTo(QWidget* dialog, const char* name, int limit = 40)
{
    QWidget* target = child(dialog, name);
    for (int i = 0; i < limit && !target->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return target->hasFocus();
}

} // namespace talmir::test
