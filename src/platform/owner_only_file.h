#pragma once

#include <QString>

namespace talmir {

// pos.db holds PIN hashes and clinical data: like the store files, it is for the till's own user alone.
//
// Creates `path` empty with access for its owner only when it does not exist; an existing file is
// narrowed to its owner. False when neither could be done (the caller's own open then says why).
bool ensureOwnerOnlyFile(const QString& path);

// Narrows an existing file to its owner; a missing file is left missing (true).
bool restrictToOwner(const QString& path);

} // namespace talmir
