#pragma once

// The query keys of the cash-session family. Invalidating `all` refreshes every one of them: sales,
// returns, voids, payments on account and the drawer's screens do so after each change of the drawer.

#include "core/query_cache.h"

namespace talmir::cash::cashSessionKeys {

inline QueryKey all()
{
    return { QStringLiteral("cash-session") };
}
inline QueryKey current(const QString& terminalId)
{
    return { QStringLiteral("cash-session"), QStringLiteral("current"), terminalId };
}
inline QueryKey detail(const QString& id)
{
    return { QStringLiteral("cash-session"), QStringLiteral("detail"), id };
}
inline QueryKey xReport(const QString& id)
{
    return { QStringLiteral("cash-session"), QStringLiteral("x-report"), id };
}
inline QueryKey gaveta(const QString& id)
{
    return { QStringLiteral("cash-session"), QStringLiteral("gaveta"), id };
}

} // namespace talmir::cash::cashSessionKeys
