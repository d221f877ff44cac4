#pragma once

#include <QByteArray>
#include <QString>

namespace talmir::sim {

// bcrypt ("$2b$") hashes as the back end stores them, through libcrypt. `salt` gives the 16 bytes
// of the salt (deterministic demo data); empty: random ones.
QString bcryptHash(const QString& secret, int cost, const QByteArray& salt = {});
bool bcryptCheck(const QString& secret, const QString& hash);

} // namespace talmir::sim
