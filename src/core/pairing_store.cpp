#include "core/pairing_store.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

const QStringList kFields {
    u"apiKey"_s,
    u"terminalId"_s,
    u"branchId"_s,
    u"terminalCode"_s,
    u"pairedAt"_s,
    u"tenantSubdomain"_s,
};

QString textOf(const QJsonObject& stored, const QString& key)
{
    const auto value = stored.value(key);
    return value.isString() ? value.toString() : QString();
}

std::optional<QString> nonEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

} // namespace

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
    if (!stored.contains(u"apiKey"_s))
        return std::nullopt;
    PairingRecord record;
    record.apiKey = textOf(stored, u"apiKey"_s);
    record.terminalId = textOf(stored, u"terminalId"_s);
    record.branchId = textOf(stored, u"branchId"_s);
    record.terminalCode = textOf(stored, u"terminalCode"_s);
    record.pairedAt = textOf(stored, u"pairedAt"_s);
    record.tenantSubdomain = textOf(stored, u"tenantSubdomain"_s);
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
    m_apiKey.reset();
    clearTerminalPairing();
}

} // namespace talmir
