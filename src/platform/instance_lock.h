#pragma once

#include <QString>

#include <memory>
#include <optional>

class QLockFile;

namespace talmir {

// One till per data folder: two programs on the same pos.db and store files would overwrite each other's
// work. The lock is a file in the data folder ("talmir-pos.lock") held for the life of the program; the
// system lets it go when the program ends in any way, and a lock left by a program that is gone is taken
// over. QLockFile does the platform's part: an open file that others may not share on Windows, a file
// with the owner's process id elsewhere.
class InstanceLock
{
public:
    static constexpr auto fileName = "talmir-pos.lock";

    // Takes the folder's lock, or answers why not (Spanish, for the cashier).
    static std::unique_ptr<InstanceLock> acquire(const QString& dataFolder, QString* refusal);
    ~InstanceLock();

    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(std::unique_ptr<QLockFile> file);
    std::unique_ptr<QLockFile> m_file;
};

} // namespace talmir
