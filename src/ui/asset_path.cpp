/*
 * Checks the path against one plain-name pattern, refuses any "..", then prefixes ":/images",
 * keeping the path's own slash.
 */
#include "ui/asset_path.h"

#include <QRegularExpression>

namespace talmir::ui {

QString assetResource(const QString& assetPath)
{
    static const QRegularExpression plainName(QStringLiteral("\\A/[A-Za-z0-9][A-Za-z0-9._-]*\\z"));
    if (!plainName.match(assetPath).hasMatch() || assetPath.contains(QStringLiteral("..")))
        return {};
    return QStringLiteral(":/images") + assetPath;
}

} // namespace talmir::ui
