#pragma once

#include "platform/secret_protector.h"

namespace talmir {

#ifdef Q_OS_WIN
// Secrets sealed with DPAPI in the current user's scope: only this Windows user on this machine can open
// them; the key is the user's own, kept by Windows.
class DpapiSecretProtector final : public SecretProtector
{
public:
    QByteArray protect(const QByteArray& plain) const override;
    std::optional<QByteArray> unprotect(const QByteArray& protectedBytes) const override;
};
#endif

} // namespace talmir
