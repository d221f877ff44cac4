/*
 * Tells whether caps lock is on and signals when that changes. A platform probe reads the system's
 * state; CapsLockWatch, an event filter on the application, asks it at key presses and releases in
 * its window and falls back on the typed letter when the probe has no answer. The watch lets those
 * events pass on, so the widgets still receive them.
 */
#include "core/gui/caps_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

#ifdef Q_OS_WIN
class WindowsCapsLockProbe : public CapsLockProbe
{
public:
    // The low bit of GetKeyState is the toggle state; the high bit would say that the key is held
    // down.
    std::optional<bool> capsLockOn() const override { return (GetKeyState(VK_CAPITAL) & 0x0001) != 0; }
};
#else
// The caps lock LEDs the kernel exposes, one per keyboard ("input3::capslock"). Any lit LED means on.
class LedCapsLockProbe : public CapsLockProbe
{
public:
    std::optional<bool> capsLockOn() const override
    {
        const QDir leds(u"/sys/class/leds"_s);
        const auto names = leds.entryList({ u"*::capslock"_s }, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
        std::optional<bool> on;
        for (const auto& name : names) {
            QFile brightness(leds.filePath(name + u"/brightness"_s));
            if (!brightness.open(QIODevice::ReadOnly))
                continue;
            const bool lit = brightness.readAll().trimmed().toInt() > 0;
            // An LED that cannot be opened is skipped, so the result stays empty unless at least
            // one was read. Two keyboards reading 0 and 1 give false, then true.
            on = on.value_or(false) || lit;
        }
        return on;
    }
};
#endif

// What a typed letter says about caps lock; nothing for keys that are not letters.
std::optional<bool> inferredFrom(const QKeyEvent& event)
{
    const auto text = event.text();
    if (text.size() != 1 || !text[0].isLetter() || text[0].toUpper() == text[0].toLower())
        return std::nullopt;
    const bool shift = event.modifiers().testFlag(Qt::ShiftModifier);
    // "A" without Shift gives true != false, so on; "A" with Shift gives true != true, so off.
    return text[0].isUpper() != shift;
}

} // namespace

std::shared_ptr<CapsLockProbe> systemCapsLockProbe()
{
#ifdef Q_OS_WIN
    return std::make_shared<WindowsCapsLockProbe>();
#else
    return std::make_shared<LedCapsLockProbe>();
#endif
}

CapsLockWatch::CapsLockWatch(QWidget* window, std::shared_ptr<CapsLockProbe> probe, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_probe(std::move(probe))
{
    QCoreApplication::instance()->installEventFilter(this);
}

CapsLockWatch::~CapsLockWatch()
{
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool CapsLockWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !m_window || widget->window() != m_window->window())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    std::optional<bool> on = m_probe ? m_probe->capsLockOn() : std::nullopt;
    // Only a press is judged by its letter: by the time of the release Shift may already be up,
    // and an "A" would pass for caps lock.
    if (!on && event->type() == QEvent::KeyPress)
        on = inferredFrom(*key);
    if (on)
        set(*on);
    return false;
}

void CapsLockWatch::set(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    emit changed(on);
}

} // namespace talmir
