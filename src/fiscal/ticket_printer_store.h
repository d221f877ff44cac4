#pragma once

// The station's receipt-printer settings, kept in the store file ".thermal.dat" of the data folder.

#include "fiscal/receipt_layout.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace talmir {
class JsonStore;
}

namespace talmir::fiscal {

// The header and footer of a station that knows nothing of its branch yet.
BusinessHeader defaultBusinessHeader();

// One way of reaching the receipt printer, as the settings offer it.
struct TicketPrinterMode
{
    QString value; // the `mode` of `raw_print`
    QString label;
    QString hint;
    QString placeholder;
};

// "printer" (the system's print queue), "network" and "serial", in the order the settings list them.
const QList<TicketPrinterMode>& ticketPrinterModes();
// The mode of that value; none for a value that is not one of the three.
const TicketPrinterMode* ticketPrinterMode(const QString& value);

inline const QString kDefaultTicketPrinterMode = QStringLiteral("printer");

// What ".thermal.dat" holds. `enabled` is written by the settings but printing does not look at it: a
// station prints exactly when it has a target.
struct StoredTicketPrinter
{
    bool enabled = false;
    QString mode = kDefaultTicketPrinterMode;
    QString target;
    QJsonObject business; // the header as last saved: name, rif, address, cityState, phone, footer
};

// ".thermal.dat": opened on first use and kept open; read again before every call so a save from the
// settings is seen by the next paper. Throws StoreError when the file cannot be read or written.
class TicketPrinterStore
{
public:
    explicit TicketPrinterStore(QString filePath);
    ~TicketPrinterStore();

    TicketPrinterStore(const TicketPrinterStore&) = delete;
    TicketPrinterStore& operator=(const TicketPrinterStore&) = delete;

    const QString& filePath() const { return m_filePath; }

    StoredTicketPrinter read();
    // Writes the four keys in one write, the target trimmed.
    void saveTicketPrinterConfig(
        bool enabled, const QString& mode, const QString& target, const BusinessHeader& business);

private:
    JsonStore& open();

    QString m_filePath;
    std::unique_ptr<JsonStore> m_store;
};

// The default header overlaid, key by key, with the texts of a saved one (other values are ignored).
BusinessHeader overlayStoredHeader(const QJsonObject& business);
QJsonObject businessToJson(const BusinessHeader& business);

} // namespace talmir::fiscal
