#pragma once

#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>

namespace talmir {

namespace fiscal {
class FiscalPrinterStore;
}

// The fiscal printer as the frame and the boot see it: whether the till prints on one (the settings
// can be read), and the serial of the printer bound to this till.
struct FiscalPrinterStatus
{
    bool enabled = false;
    std::optional<QString> pairedSerial;

    friend bool operator==(const FiscalPrinterStatus&, const FiscalPrinterStatus&) = default;
};

// The frame's reading of the till's fiscal-printer store, and the IGTF medium the server gives the till
// at boot.
class FiscalPrinterSettings
{
public:
    explicit FiscalPrinterSettings(fiscal::FiscalPrinterStore& store);

    // Unreadable settings count as no printer.
    FiscalPrinterStatus status() const;
    // Stores the medium when it differs from the stored one; a medium outside 1..19 is ignored.
    // Throws StoreError when the file cannot be read or written.
    void setIgtfFiscalMedium(const QJsonValue& medium);
    // Called whenever the paired serial changes, whoever wrote it.
    void onChanged(QObject* owner, std::function<void()> listener);

private:
    fiscal::FiscalPrinterStore& m_store;
};

} // namespace talmir
