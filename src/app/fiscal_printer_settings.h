#pragma once

#include <QJsonValue>
#include <QString>

#include <memory>
#include <optional>

namespace talmir {

class JsonStore;

// The fiscal printer as the frame and the boot see it: whether the till prints on one (the settings
// can be read), and the serial of the printer bound to this till.
struct FiscalPrinterStatus
{
    bool enabled = false;
    std::optional<QString> pairedSerial;

    friend bool operator==(const FiscalPrinterStatus&, const FiscalPrinterStatus&) = default;
};

// A medium number of the printer kept only when it rounds (halves up) to 1..19; anything else is none.
std::optional<int> normalizeIgtfMedium(const QJsonValue& value);

// The fiscal-printer store ".fiscal.dat" of the data folder, read for the frame's chip and menus and
// written only for the IGTF medium the server gives the till at boot. The file is read afresh at
// every call, so that the printer's own set-up (another part of the till) is seen at once.
class FiscalPrinterSettings
{
public:
    explicit FiscalPrinterSettings(QString filePath);

    const QString& filePath() const { return m_filePath; }

    // Unreadable settings count as no printer.
    FiscalPrinterStatus status() const;
    // Stores the medium when it differs from the stored one; a medium outside 1..19 is ignored.
    // Throws StoreError when the file cannot be read or written.
    void setIgtfFiscalMedium(const QJsonValue& medium);

private:
    QString m_filePath;
};

} // namespace talmir
