#pragma once

// Keyboard moves of the note dialogs' tests. Header-only, for the widget test areas.

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace talmir::test {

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

} // namespace talmir::test
