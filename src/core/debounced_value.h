#pragma once

#include <QObject>
#include <QTimer>
#include <QVariant>

#include <chrono>

namespace talmir {

// A value that follows its input only once the input has stayed unchanged for the whole delay;
// each change restarts the delay (the sales screen's search waits 250 ms this way).
class DebouncedValue : public QObject
{
    Q_OBJECT

public:
    explicit DebouncedValue(const QVariant& initial = {},
        std::chrono::milliseconds delay = std::chrono::milliseconds(1000), QObject* parent = nullptr);

    void setInput(const QVariant& input);
    QVariant input() const { return m_input; }
    QVariant value() const { return m_value; }

signals:
    void valueChanged(const QVariant& value);

private:
    QVariant m_input;
    QVariant m_value;
    QTimer m_timer;
};

} // namespace talmir
