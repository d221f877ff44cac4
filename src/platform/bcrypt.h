#pragma once

#include <QByteArrayView>
#include <QString>

#include <qcoro/qcorotask.h>

namespace talmir {

// Checks of passwords and supervisor PINs against the bcrypt hashes the server sends ("$2a$", "$2b$" or
// "$2y$", 60 characters, costs 4..31; only the first 72 bytes of a secret count). Our own implementation,
// the same on Linux and Windows. A comparison costs the hash's work factor (tens of milliseconds at cost
// 10), so flows on the GUI thread use the awaitable form.

// True when the hash is a well-formed bcrypt hash of a kind we accept.
bool isBcryptHash(const QString& hash);

// True when `secret` matches `hash`. False for a malformed hash or a secret with a NUL character.
// Blocking: call it from a worker thread, or use bcryptMatchesAsync.
bool bcryptMatches(const QString& secret, const QString& hash);

// The same comparison run on the thread pool and awaited.
QCoro::Task<bool> bcryptMatchesAsync(const QString& secret, const QString& hash);

// A new bcrypt hash of `secret` with a random salt; `prefix` is "$2a$", "$2b$" or "$2y$" and `cost`
// 4..31. Empty on failure. Used by tests, the simulators and nowhere on the till's own roads.
QString bcryptHash(const QString& secret, int cost = 10, const QString& prefix = QStringLiteral("$2b$"));

// The same with the salt's 16 bytes given (the simulators' fixed demo data). Empty when `salt` is not 16
// bytes long.
QString bcryptHashWithSalt(const QString& secret, int cost, const QString& prefix, QByteArrayView salt);

} // namespace talmir
