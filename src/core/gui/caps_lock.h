#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace talmir {

// Asks the system whether caps lock is on: the key state on Windows, the keyboard's LED on Linux.
// Nothing when the system cannot tell (no keyboard LED, a remote session).
class CapsLockProbe
{
public:
    virtual ~CapsLockProbe() = default;
    virtual std::optional<bool> capsLockOn() const = 0;
};

std::shared_ptr<CapsLockProbe> systemCapsLockProbe();

// Whether caps lock is on, renewed at every key press and release in the window: from the probe
// when it can tell, else from the letter typed (an upper-case letter without Shift, or a lower-case
// one with it, means caps lock). False at start.
class CapsLockWatch : public QObject
{
    Q_OBJECT

public:
    CapsLockWatch(QWidget* window, std::shared_ptr<CapsLockProbe> probe, QObject* parent = nullptr);
    ~CapsLockWatch() override;

    bool isOn() const { return m_on; }

signals:
    void changed(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set(bool on);

    QPointer<QWidget> m_window;
    std::shared_ptr<CapsLockProbe> m_probe;
    bool m_on = false;
};

} // namespace talmir
