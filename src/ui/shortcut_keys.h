#pragma once

#include "core/shortcuts.h"

#include <QList>
#include <QObject>

namespace talmir::ui {

// Takes some of the window shortcuts (F1, F9, F11, Ctrl+Alt+I) from every widget of the application,
// whatever has the focus, and reports them. The key press goes no further (an input does not see
// it); a held key that repeats does not report again. Several owners may each take their own keys
// (when two take the same key, the one made last gets it); the catcher goes away with its parent.
//
//     auto* keys = new ShortcutKeys({ WindowShortcut::ShortcutHelp, WindowShortcut::DebitNote }, frame);
//     connect(keys, &ShortcutKeys::activated, frame, &MainFrame::onWindowShortcut);
class ShortcutKeys : public QObject
{
    Q_OBJECT
public:
    ShortcutKeys(QList<WindowShortcut> taken, QObject* parent);
    ~ShortcutKeys() override;

    const QList<WindowShortcut>& taken() const { return m_taken; }

    // While disabled the keys pass through untouched.
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

signals:
    void activated(talmir::WindowShortcut shortcut);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<WindowShortcut> m_taken;
    bool m_enabled = true;
};

} // namespace talmir::ui
