#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>

namespace talmir {

// An error that may wrap the error that caused it. Layers that turn a lower failure into their
// own keep the lower one as the cause, so that the back-end error tests can still find it.
class ChainedError : public std::exception
{
public:
    explicit ChainedError(QString message, std::exception_ptr cause = nullptr, QString code = {});

    const QString& message() const noexcept { return m_message; }
    void setMessage(QString message);
    // A short machine-readable code ("ERR_NETWORK", ...); empty when none.
    const QString& code() const noexcept { return m_code; }
    const std::exception_ptr& cause() const noexcept { return m_cause; }

    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
    QString m_code;
    std::exception_ptr m_cause;
};

// Visits the error, then its cause, that cause's cause and so on, at most `levels` in all. The walk
// ends at the first level without a cause, at a cause that is not a std::exception, or when the
// visitor returns false.
void walkErrorChain(const std::exception& error, int levels, const std::function<bool(const std::exception&)>& visit);

// The message of any error: ChainedError's own, else what().
QString errorMessage(const std::exception& error);
// The message of a caught error; `fallback` when it tells none: no error, one that is no std::exception, or
// an empty message.
QString errorMessage(const std::exception_ptr& error, const QString& fallback = {});
// The code of a ChainedError; empty for any other error.
QString errorCode(const std::exception& error);

} // namespace talmir
