/*
 * Reads and writes the receipt-printer settings as four keys of a JSON store, and holds the tables
 * behind them: the modes on offer and the pairing of header keys with BusinessHeader members.
 * Reading and saving both go through open(), which creates the JsonStore once and reloads it on
 * later calls. read() hands the business header on as raw JSON; overlayStoredHeader() turns such
 * an object into a BusinessHeader and businessToJson() does the reverse.
 */
#include "fiscal/ticket_printer_store.h"

#include "platform/json_store.h"

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

const QString kEnabled = u"enabled"_s;
const QString kMode = u"mode"_s;
const QString kTarget = u"target"_s;
const QString kBusiness = u"business"_s;

// Pairs a JSON key with a pointer to member, so one table serves both directions. A header text
// left out of headerFields() would be neither saved nor read back.
struct HeaderField
{
    QString key;
    QString BusinessHeader::*field;
};

const QList<HeaderField>& headerFields()
{
    static const QList<HeaderField> fields { { u"name"_s, &BusinessHeader::name }, { u"rif"_s, &BusinessHeader::rif },
        { u"address"_s, &BusinessHeader::address }, { u"cityState"_s, &BusinessHeader::cityState },
        { u"phone"_s, &BusinessHeader::phone }, { u"footer"_s, &BusinessHeader::footer } };
    return fields;
}

} // namespace

BusinessHeader defaultBusinessHeader()
{
    BusinessHeader header;
    header.footer = u"Gracias por elegirnos. Te esperamos pronto."_s;
    return header;
}

const QList<TicketPrinterMode>& ticketPrinterModes()
{
    // The order counts: TicketPrinterSetup::modeRow() falls back to the first row.
    // ticketPrinterMode() hands out pointers into this list, which stay valid because it is static
    // and const.
    static const QList<TicketPrinterMode> modes {
        { u"printer"_s, u"Cola de Windows"_s, u"La impresora aparece instalada en Windows. Selecciónela de la lista."_s,
            u"Nombre de la impresora"_s },
        { u"network"_s, u"Red (IP)"_s, u"Impresora con conexión de red. Indique su IP (puerto 9100 por defecto)."_s,
            u"192.168.1.50 o 192.168.1.50:9100"_s },
        { u"serial"_s, u"Puerto serial (COM)"_s, u"Impresora conectada por puerto COM (RS-232 o USB-serial)."_s,
            u"COM4"_s },
    };
    return modes;
}

const TicketPrinterMode* ticketPrinterMode(const QString& value)
{
    for (const TicketPrinterMode& mode : ticketPrinterModes()) {
        if (mode.value == value)
            return &mode;
    }
    return nullptr;
}

BusinessHeader overlayStoredHeader(const QJsonObject& business)
{
    BusinessHeader header = defaultBusinessHeader();
    for (const HeaderField& field : headerFields()) {
        const QJsonValue value = business.value(field.key);
        // An empty string is still a string and replaces the default, so a footer saved as empty
        // stays empty. A missing key or a number keeps the default.
        if (value.isString())
            header.*field.field = value.toString();
    }
    return header;
}

QJsonObject businessToJson(const BusinessHeader& business)
{
    QJsonObject object;
    for (const HeaderField& field : headerFields())
        object.insert(field.key, business.*field.field);
    return object;
}

TicketPrinterStore::TicketPrinterStore(QString filePath)
    : m_filePath(std::move(filePath))
{ }

// Defined here because unique_ptr needs the complete JsonStore to delete it, and the header only
// declares that class.
TicketPrinterStore::~TicketPrinterStore() = default;

JsonStore& TicketPrinterStore::open()
{
    if (!m_store)
        m_store = std::make_unique<JsonStore>(m_filePath);
    else
        m_store->reload();
    return *m_store;
}

StoredTicketPrinter TicketPrinterStore::read()
{
    const JsonStore& store = open();
    StoredTicketPrinter stored;
    // A value of another type counts as false. The keys below are checked for their type in the
    // same spirit: a wrong one leaves the default of StoredTicketPrinter.
    if (const auto enabled = store.get(kEnabled))
        stored.enabled = enabled->toBool(false);
    if (const auto mode = store.get(kMode); mode && mode->isString())
        stored.mode = mode->toString();
    if (const auto target = store.get(kTarget); target && target->isString())
        stored.target = target->toString();
    if (const auto business = store.get(kBusiness); business && business->isObject())
        stored.business = business->toObject();
    return stored;
}

void TicketPrinterStore::saveTicketPrinterConfig(
    bool enabled, const QString& mode, const QString& target, const BusinessHeader& business)
{
    // The mode is written as given, without a look at the table; TicketPrinterSetup checks it in
    // setMode() and again on loading.
    open().set(QJsonObject { { kEnabled, enabled }, { kMode, mode }, { kTarget, target.trimmed() },
        { kBusiness, businessToJson(business) } });
}

} // namespace talmir::fiscal
