#pragma once

// The station's fiscal-printer settings, kept in the store file ".fiscal.dat" of the data folder.

#include <QJsonValue>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talmir {
class JsonStore;
}

namespace talmir::fiscal {

// The port assumed when none is stored.
inline const QString kDefaultFiscalPort = QStringLiteral("COM3");

// The printer's payment medium under which IGTF is recorded: the value as a number (anything not numeric
// counts as 0), rounded half up, kept only within 1..19 (19 media, not the printer's 24).
std::optional<int> normalizeIgtfMedium(const QJsonValue& value);

// The settings as the rest of the till sees them. `enabled` is always true: the stored key is written by
// the setup dialog but never read back.
struct FiscalPrinterConfig
{
    bool enabled = true;
    QString port = kDefaultFiscalPort;
    bool igtfEnabled = false;
    std::optional<int> igtfFiscalMedium;

    friend bool operator==(const FiscalPrinterConfig&, const FiscalPrinterConfig&) = default;
};

// What the setup dialog saves. `igtfFiscalMedium` present (whatever its value) means the key is written:
// a value outside the medium rule, or null, deletes the stored medium; absent leaves it alone.
struct FiscalPrinterSettingsInput
{
    bool enabled = true;
    QString port;
    bool igtfEnabled = false;
    std::optional<QJsonValue> igtfFiscalMedium;
};

// ".fiscal.dat": opened on first use and kept open for the life of the till. The file is read again
// before every call, so a write by another part of the till (the setup dialog) is never lost or undone.
// Every accessor throws StoreError when the file cannot be read or written; callers decide what a failed
// read means.
class FiscalPrinterStore
{
public:
    explicit FiscalPrinterStore(QString filePath);
    ~FiscalPrinterStore();

    FiscalPrinterStore(const FiscalPrinterStore&) = delete;
    FiscalPrinterStore& operator=(const FiscalPrinterStore&) = delete;

    const QString& filePath() const { return m_filePath; }

    FiscalPrinterConfig getFiscalPrinterConfig();
    // The stored port, or none (no default here).
    std::optional<QString> getFiscalPort();
    void saveFiscalPrinterConfig(const FiscalPrinterSettingsInput& settings);
    // None under the medium rule does nothing (a stored medium is kept); an equal one writes nothing.
    void setIgtfFiscalMedium(const QJsonValue& value);

    std::optional<QString> getPairedFiscalSerial();
    // A non-empty serial is written; none or an empty one deletes the key.
    void setPairedFiscalSerial(const std::optional<QString>& serial);
    // Called after a write that changed the paired serial (a sale's emission binds the printer, not only
    // the set-up dialog), for what shows it; forgotten once its owner is gone.
    void onPairedSerialChanged(QObject* owner, std::function<void()> listener);
    int serialListenerCount() const { return int(m_serialListeners.size()); }

private:
    JsonStore& open();

    QString m_filePath;
    std::unique_ptr<JsonStore> m_store;
    struct SerialListener
    {
        QPointer<QObject> owner;
        std::function<void()> call;
    };
    void forgetGoneListeners();

    std::vector<SerialListener> m_serialListeners;
};

} // namespace talmir::fiscal
