#pragma once

#include <QString>

#include <stdexcept>

namespace talmir::native {

// A failure of the fiscal driver, carrying the exact Spanish text the front end receives.
class HkaError : public std::runtime_error
{
public:
    explicit HkaError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }

    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

} // namespace talmir::native
