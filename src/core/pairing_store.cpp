/*
 * Keeps the till's pairing as six text fields in one JSON object and holds the key and tenant in
 * memory. PairingStore converts between PairingRecord and JSON and reaches the file through
 * file(), which opens it on demand. Reading or writing the record leaves the cached values alone:
 * they change through hydrateApiKeyCache(), unpair() or the setters. After setTerminalPairing(), a
 * caller therefore has to refresh the cache before apiKey() returns the new key.
 */
#include "core/pairing_store.h"

#include "core/json_fields.h"
#include "platform/json_store.h"

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

// Has to list the same keys as toJson(). A field written there but absent here would survive
// clearTerminalPairing().
const QStringList kFields {
    u"apiKey"_s,
    u"terminalId"_s,
    u"branchId"_s,
    u"terminalCode"_s,
    u"pairedAt"_s,
    u"tenantSubdomain"_s,
};

// An empty text counts as no value, so readers of the caches need only test the optional.
std::optional<QString> nonEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

// The record in the till's JSON store: written in one atomic step, the key sealed.
class JsonStorePairingFile : public PairingFile
{
public:
    explicit JsonStorePairingFile(std::unique_ptr<JsonStore> store)
        : m_store(std::move(store))
    { }

    QJsonObject read() const override { return m_store->entries(); }
    void write(const QJsonObject& values) override { m_store->set(values); }
    void remove(const QStringList& keys) override
    {
        // An empty store also passes this test, since all_of is true for no elements. One key
        // outside the record is enough to take the key-by-key path, which leaves that entry in
        // place.
        const auto stored = m_store->keys();
        const bool onlyTheRecord
            = std::all_of(stored.cbegin(), stored.cend(), [&keys](const QString& key) { return keys.contains(key); });
        // The file holds only the record: one write empties it, a sealed key that no longer opens too.
        if (onlyTheRecord) {
            m_store->clear();
            return;
        }
        for (const auto& key : keys)
            m_store->remove(key);
    }

private:
    std::unique_ptr<JsonStore> m_store;
};

} // namespace

std::unique_ptr<PairingFile> openPairingFileInDataFolder()
{
    return std::make_unique<JsonStorePairingFile>(JsonStore::inDataFolder(QLatin1String(JsonStore::pairingFile)));
}

std::unique_ptr<PairingFile> openPairingFile(const QString& filePath, std::shared_ptr<SecretProtector> protector)
{
    JsonStore::Options options;
    // Only the key is named as secret; the other five fields are not.
    options.secretKeys = { u"apiKey"_s };
    options.protector = std::move(protector);
    return std::make_unique<JsonStorePairingFile>(std::make_unique<JsonStore>(filePath, std::move(options)));
}

QJsonObject PairingRecord::toJson() const
{
    return QJsonObject {
        { u"apiKey"_s, apiKey },
        { u"terminalId"_s, terminalId },
        { u"branchId"_s, branchId },
        { u"terminalCode"_s, terminalCode },
        { u"pairedAt"_s, pairedAt },
        { u"tenantSubdomain"_s, tenantSubdomain },
    };
}

std::optional<PairingRecord> PairingRecord::fromJson(const QJsonObject& stored)
{
    // Presence is tested, not content: an empty apiKey with terminalId "t1" and branchId "b1"
    // still gives a record, and hydrateApiKeyCache() then caches no key.
    if (!stored.contains(u"apiKey"_s))
        return std::nullopt;
    PairingRecord record;
    record.apiKey = stringField(stored, u"apiKey"_s);
    record.terminalId = stringField(stored, u"terminalId"_s);
    record.branchId = stringField(stored, u"branchId"_s);
    record.terminalCode = stringField(stored, u"terminalCode"_s);
    record.pairedAt = stringField(stored, u"pairedAt"_s);
    record.tenantSubdomain = stringField(stored, u"tenantSubdomain"_s);
    if (record.terminalId.isEmpty() || record.branchId.isEmpty())
        return std::nullopt;
    return record;
}

PairingStore::PairingStore(Opener opener)
    : m_opener(std::move(opener))
{ }

PairingStore::~PairingStore() = default;

PairingFile& PairingStore::file()
{
    // m_file stays null when the opener throws or returns null, which is what lets the next call
    // try again.
    if (!m_file) {
        m_file = m_opener();
        if (!m_file)
            throw std::runtime_error("no pairing file");
    }
    return *m_file;
}

std::optional<PairingRecord> PairingStore::getTerminalPairing()
{
    return PairingRecord::fromJson(file().read());
}

void PairingStore::setTerminalPairing(const PairingRecord& record)
{
    file().write(record.toJson());
}

void PairingStore::clearTerminalPairing()
{
    file().remove(kFields);
}

// Replaces both cached values whatever happens. A read that throws is treated like a missing
// record, so values from an earlier pairing don't outlive it and the caller sees no exception.
void PairingStore::hydrateApiKeyCache()
{
    std::optional<PairingRecord> record;
    try {
        record = getTerminalPairing();
    } catch (...) {
        record.reset();
    }
    m_apiKey = record ? nonEmpty(record->apiKey) : std::nullopt;
    m_tenant = record ? nonEmpty(record->tenantSubdomain) : std::nullopt;
}

void PairingStore::unpair()
{
    // The cached key goes first: if clearing the file throws, requests already find no key.
    m_apiKey.reset();
    clearTerminalPairing();
}

} // namespace talmir
