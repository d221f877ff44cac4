/*
 * Seals and opens byte strings with Windows DPAPI. Both directions pass the same entropy and
 * forbid prompts, so a call that would need one fails instead; protect() reports failure by
 * throwing, unprotect() by an empty optional.
 */
#include "platform/dpapi_secret_protector.h"

#ifdef Q_OS_WIN

#include <windows.h>

#include <dpapi.h>

namespace talmir {

namespace {

// Ties the sealed values to this program: another program of the same user needs this text as well.
const QByteArray& entropyBytes()
{
    // Values already sealed can no longer be opened if this text changes.
    static const QByteArray bytes("com.orvane.talmir");
    return bytes;
}

DATA_BLOB blobOf(const QByteArray& bytes)
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    // The blob points into the array without copying, so the array must outlive it. The cast only
    // satisfies the API's type; input blobs are not written to.
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData()));
    return blob;
}

} // namespace

QByteArray DpapiSecretProtector::protect(const QByteArray& plain) const
{
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB entropy = blobOf(entropyBytes());
    DATA_BLOB out {};
    if (!CryptProtectData(&in, L"TALMIR POS", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw SecretError("Windows no pudo proteger el valor (error " + std::to_string(GetLastError()) + ")");
    // Windows allocated this buffer: copy first, then release it with LocalFree.
    QByteArray result(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    LocalFree(out.pbData);
    return result;
}

std::optional<QByteArray> DpapiSecretProtector::unprotect(const QByteArray& protectedBytes) const
{
    DATA_BLOB in = blobOf(protectedBytes);
    DATA_BLOB entropy = blobOf(entropyBytes());
    DATA_BLOB out {};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    QByteArray result(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    // Wipes the clear text from Windows' buffer before the memory is released.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

} // namespace talmir

#endif
