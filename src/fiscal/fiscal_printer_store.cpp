/*
 * Reads and writes the station's fiscal-printer keys in a JSON file through one JsonStore. Each
 * read or write of a key first passes through open(), which creates the store on first use and
 * reloads it afterwards, so it starts from the file's present content. Medium values are
 * normalized both when saved and when the configuration is read, so an unusable stored medium
 * reads as none. A change of paired serial is found by comparing reads before and after the write,
 * and only then are the listeners called, synchronously.
 */
#include "fiscal/fiscal_printer_store.h"

#include "platform/json_store.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

const QString kEnabled = u"enabled"_s;
const QString kPort = u"port"_s;
const QString kIgtfEnabled = u"igtfEnabled"_s;
const QString kPairedSerial = u"pairedFiscalSerial"_s;
const QString kIgtfMedium = u"igtfFiscalMedium"_s;

} // namespace

// Null, arrays and objects match no branch and stay at 0, which the range check turns into none.
// For example 18.5 gives 19, 19.4 gives 19, 19.5 gives 20 and so none, and true gives 1.
std::optional<int> normalizeIgtfMedium(const QJsonValue& value)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            number = 0;
    } else if (value.isBool()) {
        number = value.toBool() ? 1 : 0;
    }
    // NaN would pass the range check below, since both comparisons are false for it, and its cast
    // to int is undefined.
    if (!std::isfinite(number))
        return std::nullopt;
    const double rounded = std::floor(number + 0.5);
    if (rounded < 1 || rounded > 19)
        return std::nullopt;
    return static_cast<int>(rounded);
}

FiscalPrinterStore::FiscalPrinterStore(QString filePath)
    : m_filePath(std::move(filePath))
{ }

FiscalPrinterStore::~FiscalPrinterStore() = default;

JsonStore& FiscalPrinterStore::open()
{
    if (!m_store)
        m_store = std::make_unique<JsonStore>(m_filePath);
    else
        m_store->reload();
    return *m_store;
}

FiscalPrinterConfig FiscalPrinterStore::getFiscalPrinterConfig()
{
    const JsonStore& store = open();
    FiscalPrinterConfig config;
    const auto port = store.get(kPort);
    // A value that is not a string leaves the default port in place.
    if (port && port->isString())
        config.port = port->toString();
    const auto igtf = store.get(kIgtfEnabled);
    config.igtfEnabled = igtf && igtf->toBool(false);
    if (const auto medium = store.get(kIgtfMedium))
        config.igtfFiscalMedium = normalizeIgtfMedium(*medium);
    return config;
}

std::optional<QString> FiscalPrinterStore::getFiscalPort()
{
    const auto port = open().get(kPort);
    if (!port || !port->isString())
        return std::nullopt;
    return port->toString();
}

void FiscalPrinterStore::saveFiscalPrinterConfig(const FiscalPrinterSettingsInput& settings)
{
    JsonStore& store = open();
    const QString port = settings.port.trimmed();
    QJsonObject values { { kEnabled, settings.enabled }, { kPort, port.isEmpty() ? kDefaultFiscalPort : port },
        { kIgtfEnabled, settings.igtfEnabled } };
    // Kept outside the block so that the step after the write can tell a refused value from an
    // accepted one.
    std::optional<int> medium;
    if (settings.igtfFiscalMedium) {
        medium = normalizeIgtfMedium(*settings.igtfFiscalMedium);
        if (medium)
            values.insert(kIgtfMedium, *medium);
    }
    store.set(values);
    if (settings.igtfFiscalMedium && !medium && store.has(kIgtfMedium))
        store.remove(kIgtfMedium);
}

void FiscalPrinterStore::setIgtfFiscalMedium(const QJsonValue& value)
{
    const auto medium = normalizeIgtfMedium(value);
    if (!medium)
        return;
    JsonStore& store = open();
    const auto stored = store.get(kIgtfMedium);
    // A medium stored as the text "7" is not a number here, so it is rewritten as 7.
    if (stored && stored->isDouble() && stored->toDouble() == *medium)
        return;
    store.set(kIgtfMedium, *medium);
}

std::optional<QString> FiscalPrinterStore::getPairedFiscalSerial()
{
    const auto serial = open().get(kPairedSerial);
    if (!serial || !serial->isString() || serial->toString().isEmpty())
        return std::nullopt;
    return serial->toString();
}

void FiscalPrinterStore::setPairedFiscalSerial(const std::optional<QString>& serial)
{
    const std::optional<QString> before = getPairedFiscalSerial();
    JsonStore& store = open();
    if (serial && !serial->isEmpty())
        store.set(kPairedSerial, *serial);
    else if (store.has(kPairedSerial))
        store.remove(kPairedSerial);
    // Missing, non-string and empty serials all read as none, so replacing one by another notifies
    // nobody.
    if (getPairedFiscalSerial() == before)
        return;
    forgetGoneListeners();
    // A copy: a listener may add another while it is called.
    const auto listeners = m_serialListeners;
    for (const auto& listener : listeners) {
        // Checked again for each entry, because an earlier listener may have destroyed this one's
        // owner.
        if (listener.owner)
            listener.call();
    }
}

void FiscalPrinterStore::onPairedSerialChanged(QObject* owner, std::function<void()> listener)
{
    // Purging here too keeps the list from growing while the serial never changes.
    forgetGoneListeners();
    m_serialListeners.push_back({ QPointer<QObject>(owner), std::move(listener) });
}

void FiscalPrinterStore::forgetGoneListeners()
{
    std::erase_if(m_serialListeners, [](const SerialListener& listener) { return !listener.owner; });
}

} // namespace talmir::fiscal
