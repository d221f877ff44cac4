#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace talmir {

class ShiftLock;

// Reports the cashier's activity in a window to the idle lock: key presses, mouse presses, wheel
// turns and touches anywhere in it.
class ShiftLockActivity : public QObject
{
    Q_OBJECT

public:
    ShiftLockActivity(ShiftLock& lock, QWidget* window);
    ~ShiftLockActivity() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShiftLock& m_lock;
    QPointer<QWidget> m_window;
};

} // namespace talmir
