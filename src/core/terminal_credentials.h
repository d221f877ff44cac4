#pragma once

#include <QString>

#include <optional>

namespace talmir {

// What the back-end client needs of the till's pairing: the key and tenant it sends with every
// request, and the way to forget the pairing once the server no longer accepts the key. The
// pairing service implements it over its record and caches.
class TerminalCredentials
{
public:
    virtual ~TerminalCredentials() = default;

    // The till's API key, sent as "X-Terminal-Api-Key"; none while unpaired.
    virtual std::optional<QString> apiKey() const = 0;
    // The tenant's subdomain, sent as "x-tenant-subdomain"; none when unknown.
    virtual std::optional<QString> tenantSubdomain() const = 0;
    // Clears the stored pairing and the cached key. May throw; the client carries on regardless.
    virtual void unpair() = 0;
};

} // namespace talmir
