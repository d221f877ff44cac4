#pragma once

#include "core/terminal_credentials.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace talmir {

// The till's pairing with the server, kept in the store file ".pairing.dat".
struct PairingRecord
{
    QString apiKey;
    QString terminalId;
    QString branchId;
    QString terminalCode;
    QString pairedAt; // ISO-8601, UTC, from the till's clock
    QString tenantSubdomain; // trimmed, lower case

    QJsonObject toJson() const;
    // The reading rule: no `apiKey`, or an empty `terminalId` or `branchId`, is no pairing; missing
    // fields read as empty texts.
    static std::optional<PairingRecord> fromJson(const QJsonObject& stored);

    friend bool operator==(const PairingRecord&, const PairingRecord&) = default;
};

// The file behind the record: one JSON object whose "apiKey" is protected at rest by whoever stands
// behind this interface. Each change is one atomic write; failures throw.
class PairingFile
{
public:
    virtual ~PairingFile() = default;

    // Every readable entry, secrets opened.
    virtual QJsonObject read() const = 0;
    // These keys, in one write.
    virtual void write(const QJsonObject& values) = 0;
    // These keys removed, in one write.
    virtual void remove(const QStringList& keys) = 0;
};

class SecretProtector;

// ".pairing.dat" of the data folder, through the till's JSON store, "apiKey" sealed at rest.
std::unique_ptr<PairingFile> openPairingFileInDataFolder();
// The same for a file elsewhere (tests, a second till on one desk), sealed with `protector`.
std::unique_ptr<PairingFile> openPairingFile(const QString& filePath, std::shared_ptr<SecretProtector> protector);

// The pairing record and the caches of the key and tenant that every request reads. The file is
// opened on first use and kept; an open that fails is tried again at the next use.
class PairingStore : public TerminalCredentials
{
public:
    static constexpr auto fileName = ".pairing.dat";
    using Opener = std::function<std::unique_ptr<PairingFile>()>;

    explicit PairingStore(Opener opener = openPairingFileInDataFolder);
    ~PairingStore() override;

    // Throws when the file cannot be read.
    std::optional<PairingRecord> getTerminalPairing();
    // The six fields in one atomic write. Throws when it cannot be saved (the old record stays).
    void setTerminalPairing(const PairingRecord& record);
    void clearTerminalPairing();

    // Caches the stored key and tenant (none when unpaired or unreadable). The boot calls it first.
    void hydrateApiKeyCache();

    std::optional<QString> getCachedApiKey() const { return m_apiKey; }
    void setCachedApiKey(const std::optional<QString>& key) { m_apiKey = key; }
    std::optional<QString> getCachedTenantSubdomain() const { return m_tenant; }
    void setCachedTenantSubdomain(const std::optional<QString>& tenant) { m_tenant = tenant; }

    // TerminalCredentials
    std::optional<QString> apiKey() const override { return m_apiKey; }
    std::optional<QString> tenantSubdomain() const override { return m_tenant; }
    void unpair() override;

private:
    PairingFile& file();

    Opener m_opener;
    std::unique_ptr<PairingFile> m_file;
    std::optional<QString> m_apiKey;
    std::optional<QString> m_tenant;
};

} // namespace talmir
