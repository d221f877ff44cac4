#include "sync/bisecting_upload.h"

namespace talmir::sync::detail {

QString refusalText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const auto message = errorMessage(e);
        return message.isEmpty() ? QStringLiteral("El servidor no lo aceptó.") : message;
    } catch (...) {
        return QStringLiteral("El servidor no lo aceptó.");
    }
}

} // namespace talmir::sync::detail
