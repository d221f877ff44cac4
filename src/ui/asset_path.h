#pragma once

#include <QString>

namespace talmir::ui {

// The resource that serves an image named by its path among the front end's assets ("/logo-sitef.png",
// as a card-terminal provider names its logo): ":/images/logo-sitef.png". Empty for a path that is not
// one plain file name after "/".
QString assetResource(const QString& assetPath);

} // namespace talmir::ui
