/*
 * Holds an input and a published value: each real change of the input restarts one single-shot
 * timer, whose expiry copies the input over and emits valueChanged.
 */
#include "core/debounced_value.h"

namespace talmir {

DebouncedValue::DebouncedValue(const QVariant& initial, std::chrono::milliseconds delay, QObject* parent)
    : QObject(parent)
    , m_input(initial)
    , m_value(initial)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(delay);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // An input that changed and came back within the delay, "a" to "b" to "a", ends here
        // without a signal.
        if (m_value == m_input)
            return;
        m_value = m_input;
        emit valueChanged(m_value);
    });
}

void DebouncedValue::setInput(const QVariant& input)
{
    if (input == m_input)
        return;
    m_input = input;
    m_timer.start();
}

} // namespace talmir
