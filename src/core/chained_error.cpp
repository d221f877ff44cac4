/*
 * Keeps an error's text both as QString and as the UTF-8 bytes what() returns, and reads message,
 * code and causes from any exception by testing whether it is a ChainedError.
 */
#include "core/chained_error.h"

namespace talmir {

// The bytes are made from the member, since the parameter has been moved from by then; this relies
// on m_message being declared before m_utf8.
ChainedError::ChainedError(QString message, std::exception_ptr cause, QString code)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
    , m_code(std::move(code))
    , m_cause(std::move(cause))
{ }

// Pointers obtained from what() before this call must not be used after it: the bytes they point
// to are replaced.
void ChainedError::setMessage(QString message)
{
    m_message = std::move(message);
    m_utf8 = m_message.toUtf8();
}

void walkErrorChain(const std::exception& error, int levels, const std::function<bool(const std::exception&)>& visit)
{
    // The level count is tested before the visit, so 1 visits the error alone and 0 visits
    // nothing.
    if (levels <= 0 || !visit(error))
        return;
    const auto* chained = dynamic_cast<const ChainedError*>(&error);
    if (!chained || !chained->cause())
        return;
    // The cause is reachable only by rethrowing it; the reference stays valid inside the handler.
    try {
        std::rethrow_exception(chained->cause());
    } catch (const std::exception& inner) {
        walkErrorChain(inner, levels - 1, visit);
    } catch (...) { }
}

QString errorMessage(const std::exception& error)
{
    if (const auto* chained = dynamic_cast<const ChainedError*>(&error))
        return chained->message();
    return QString::fromUtf8(error.what());
}

QString errorMessage(const std::exception_ptr& error, const QString& fallback)
{
    if (!error)
        return fallback;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const QString message = errorMessage(e);
        return message.isEmpty() ? fallback : message;
    } catch (...) {
        return fallback;
    }
}

QString errorCode(const std::exception& error)
{
    if (const auto* chained = dynamic_cast<const ChainedError*>(&error))
        return chained->code();
    return {};
}

} // namespace talmir
