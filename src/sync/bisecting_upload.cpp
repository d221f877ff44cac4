/*
 * Supplies the refusal message for alRechazar, with a fixed Spanish fallback.
 */
#include "sync/bisecting_upload.h"

namespace talmir::sync::detail {

QString refusalText(const std::exception_ptr& error)
{
    return errorMessage(error, QStringLiteral("El servidor no lo aceptó."));
}

} // namespace talmir::sync::detail
