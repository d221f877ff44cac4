#pragma once

#include <QString>

#include <chrono>

namespace talmir {

// The notices that pairing, sign-in and the session show (the pairing confirmation, the install
// hint, the warning to a cashier revoked during a sale).
//
// SEAM: the till's notices model (core/notices.h) is being built beside this code; the root hands in
// an adapter over it. Its calls map one to one: info(text, duration, id), success(text),
// warning(text, none, id) and dismiss(id).
class AuthNotices
{
public:
    virtual ~AuthNotices() = default;

    virtual void info(const QString& text, std::chrono::milliseconds duration, const QString& id) = 0;
    virtual void success(const QString& text) = 0;
    // Stays until dismissed.
    virtual void persistentWarning(const QString& text, const QString& id) = 0;
    virtual void dismiss(const QString& id) = 0;
};

} // namespace talmir
