/*
 * Keeps the receipt-printer form in memory and moves it between the screen, the stored settings
 * and the printer. open() starts two loads that run side by side; the setters change the form and
 * mark it edited, so that settings arriving late do not overwrite it; saving and test printing
 * both take their values from formConfig(). The coroutines hold a watch on m_liveness, which the
 * destructor ends, and check it after an await before they touch members again. changed() tells
 * the view to read the getters anew.
 */
#include "fiscal/ticket_printer_setup.h"

#include "core/notices.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcTicketSetup, "talmir.fiscal.ticket.setup")

namespace {

// Failures stay long enough to be read.
constexpr std::chrono::milliseconds kErrorNotice { 6'000 };

} // namespace

TicketPrinterSetup::TicketPrinterSetup(TicketPrinterSetupContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{ }

TicketPrinterSetup::~TicketPrinterSetup()
{
    // Coroutines still waiting at this point resume later; the ended watch is what makes them
    // return without using the destroyed object.
    m_liveness.end();
}

void TicketPrinterSetup::open()
{
    m_edited = false;
    // A QCoro task starts at once and runs on when its Task is dropped, so the printer list does
    // not wait for the settings.
    runLoadConfig();
    runLoadPrinters();
}

const TicketPrinterMode& TicketPrinterSetup::modeRow() const
{
    const TicketPrinterMode* row = ticketPrinterMode(m_mode);
    // The first row stands in for an unknown mode, so callers can use the reference without a
    // check.
    return row ? *row : ticketPrinterModes().front();
}

QStringList TicketPrinterSetup::headerLines() const
{
    QStringList lines;
    for (const QString& value :
        { m_business.rif, m_business.name, m_business.address, m_business.cityState, m_business.phone }) {
        if (!value.isEmpty())
            lines << value;
    }
    return lines;
}

QString TicketPrinterSetup::headerSourceText() const
{
    // m_encabezadoDe starts as HEADER_FROM_STATION, so the second text shows until a load reports
    // the branch.
    if (m_encabezadoDe == HEADER_FROM_BRANCH) {
        return u"Sale de la ficha de la sucursal de esta caja. Se cambia en el administrativo: Empresa → Tiendas → "
               u"la tienda, pestaña Datos."_s;
    }
    return u"Esta caja todavía no tiene los datos de su sucursal: aparecen al sincronizar. Se cargan en el "
           u"administrativo, en la ficha de la sucursal."_s;
}

void TicketPrinterSetup::setMode(const QString& mode)
{
    // The early return for an unchanged mode matters: going on would clear a target that still
    // fits it.
    if (!ticketPrinterMode(mode) || mode == m_mode)
        return;
    m_mode = mode;
    m_target.clear();
    m_edited = true;
    emit changed();
}

void TicketPrinterSetup::setTarget(const QString& target)
{
    // Setting the same text again, as a view may do while it handles changed(), neither marks the
    // form as edited nor emits once more.
    if (target == m_target)
        return;
    m_target = target;
    m_edited = true;
    emit changed();
}

void TicketPrinterSetup::setFooter(const QString& footer)
{
    if (footer == m_business.footer)
        return;
    m_business.footer = footer;
    m_edited = true;
    emit changed();
}

TicketPrinterConfig TicketPrinterSetup::formConfig() const
{
    TicketPrinterConfig config;
    config.business = m_business;
    config.mode = m_mode;
    config.target = m_target.trimmed();
    // Derived, not chosen by the user: "  COM4 " gives target "COM4" and enabled, while three
    // blanks give an empty target and disabled.
    config.enabled = !config.target.isEmpty();
    config.encabezadoDe = m_encabezadoDe;
    return config;
}

QCoro::Task<> TicketPrinterSetup::runLoadConfig()
{
    const auto watch = m_liveness.watch();
    m_loadingConfig = true;
    emit changed();
    std::optional<TicketPrinterConfig> config;
    try {
        config = co_await m_context.printer.getTicketPrinterConfig();
    } catch (const std::exception& error) {
        qCWarning(lcTicketSetup) << "receipt-printer settings not read:" << error.what();
    }
    // Must come before the first use of a member, since the object may be gone after the await. A
    // failed read also gets here, with config empty: the form then stays as it was and only the
    // loading flag drops.
    if (watch.ended())
        co_return;
    m_loadingConfig = false;
    if (config) {
        // What was typed while the settings came in is kept; the header is the branch's in any case.
        const QString footer = m_business.footer;
        m_business = config->business;
        m_encabezadoDe = config->encabezadoDe;
        if (m_edited) {
            m_business.footer = footer;
        } else {
            // A stored mode that is not in the table is replaced by the default, so m_mode keeps
            // naming a known row.
            m_mode = ticketPrinterMode(config->mode) ? config->mode : kDefaultTicketPrinterMode;
            m_target = config->target;
        }
    }
    emit changed();
}

QCoro::Task<> TicketPrinterSetup::runLoadPrinters()
{
    const auto watch = m_liveness.watch();
    const QStringList printers = co_await m_context.printer.listSystemPrinters();
    if (watch.ended())
        co_return;
    m_printers = printers;
    emit changed();
}

void TicketPrinterSetup::save()
{
    // runSave() raises m_saving before its first await, so a second click returns here until the
    // station report has ended too.
    if (!m_saving)
        runSave();
}

QCoro::Task<> TicketPrinterSetup::runSave()
{
    const auto watch = m_liveness.watch();
    // Taken once, so that what is written, announced and reported is the same even if the form is
    // edited during the await below.
    const TicketPrinterConfig config = formConfig();
    m_saving = true;
    emit changed();
    try {
        m_context.printer.store().saveTicketPrinterConfig(config.enabled, config.mode, config.target, config.business);
    } catch (const std::exception& error) {
        m_context.notices.error(u"No se pudo guardar: "_s + QString::fromUtf8(error.what()), kErrorNotice);
        // Lowered on this path as well; otherwise save() would ignore later attempts.
        m_saving = false;
        emit changed();
        co_return;
    }
    // Puts the trimmed target back into the form, so it shows what was stored.
    m_target = config.target;
    if (config.enabled)
        m_context.notices.success(u"Ticketera guardada en este equipo."_s);
    else
        m_context.notices.info(u"Este equipo queda sin ticketera."_s);
    emit changed();

    const QString name = config.enabled ? modeRow().label + u": "_s + config.target : u"Desactivada"_s;
    const QJsonObject report { { u"thermalPrinterName"_s, name } };
    try {
        if (m_context.reportarEquipo)
            co_await m_context.reportarEquipo(report);
    } catch (const std::exception& error) {
        qCInfo(lcTicketSetup) << "station report not sent:" << error.what();
    }
    if (watch.ended())
        co_return;
    m_saving = false;
    emit changed();
}

void TicketPrinterSetup::printTest()
{
    if (canPrintTest())
        runPrintTest();
}

QCoro::Task<> TicketPrinterSetup::runPrintTest()
{
    const auto watch = m_liveness.watch();
    Notices& notices = m_context.notices; // the answer is told even when the dialog has closed meanwhile
    // The test uses the form as it stands, saved or not, so a target can be tried before it is
    // stored.
    const TicketPrinterConfig config = formConfig();
    m_printingTest = true;
    emit changed();
    const TicketPrintResult result = co_await m_context.printer.printTestReceipt(config);
    if (result.success)
        notices.success(u"Recibo de prueba enviado."_s);
    else
        notices.error(result.message, kErrorNotice);
    if (watch.ended())
        co_return;
    m_printingTest = false;
    emit changed();
}

} // namespace talmir::fiscal
