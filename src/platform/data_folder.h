#pragma once

#include <QString>

namespace talmir {

// The per-user folder named after the application identifier, where pos.db, the store files and
// the local storage live. TALMIR_DATA_DIR overrides it (tests, the demo, a second till on one desk).
class DataFolder
{
public:
    static constexpr auto identifier = "com.orvane.talmir";

    // The folder, created when missing. Throws std::runtime_error when it cannot be created.
    static QString path();
    static QString filePath(const QString& name);
};

} // namespace talmir
