/*
 * Checks that the connected fiscal printer is the one tied to this till, ties it while a pairing
 * window is open, and programs tax rates into it. ensurePairedFiscalSerial is the light check,
 * made from the local store and the server's record alone; verifyFiscalPrinterBinding also reads
 * the serial from the printer and compares. The server's record decides when it can be fetched,
 * with the stored serial as its fallback. A confirmed serial is remembered in m_verified, which
 * spares later calls the whole exchange until one is forced.
 */
#include "fiscal/fiscal_binding.h"

#include "fiscal/fiscal_printer_store.h"
#include "fiscal/fiscal_queue.h"
#include "fiscal/fiscal_reports.h"
#include "fiscal/settling.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcFiscalBinding, "talmir.fiscal.binding")

namespace {

// Gives the record's serial the same trimming and upper case as readPrinterSerial gives the
// printer's, so the two can be compared with ==. A blank or non-text value means that no printer
// is bound.
std::optional<QString> serialOf(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString serial = value.toString().trimmed().toUpper();
    if (serial.isEmpty())
        return std::nullopt;
    return serial;
}

// Turns a fraction into a percent rounded to two decimals: 0.16 gives 16.
double percentOf(double fraction)
{
    return std::floor(fraction * 10'000 + 0.5) / 100;
}

const QString kHowToBind
    = u"(Empresa → Estaciones de venta → esta estación, «Impresora fiscal») y después «Verificar y "
      u"vincular» acá, con Ctrl+Alt+I → «Impresora fiscal»."_s;

} // namespace

FiscalRates configuredFiscalRates(const sync::TaxRates& rates)
{
    FiscalRates out;
    out.general = percentOf(rates.general);
    out.reduced = percentOf(rates.reduced);
    out.igtf = percentOf(rates.igtf);
    // The additional rate does not come from the server's rates; it is fixed here.
    out.additional = 31;
    return out;
}

// Writes a percent as "1" and four digits of hundredths: 16 gives "11600" and 8 gives "10800".
// Zero, negative and non-finite rates give "10000". Only four digits fit, so the percent must stay
// below 100.
QString rateField(double percent)
{
    const double hundredths = std::floor(percent * 100 + 0.5);
    const qint64 n = std::isfinite(hundredths) && hundredths > 0 ? static_cast<qint64>(hundredths) : 0;
    return u"1"_s + QString::number(n).rightJustified(4, u'0').right(4);
}

// The rates are told apart only by their position: general, reduced, additional, IGTF. With 16, 8,
// 31 and 3 the third command is "PT11600108001310010300".
QStringList buildIgtfProgrammingCommands(const FiscalRates& rates)
{
    return { u"PJ5001"_s, u"PJ6316"_s,
        u"PT"_s + rateField(rates.general) + rateField(rates.reduced) + rateField(rates.additional)
            + rateField(rates.igtf),
        u"Pt"_s };
}

FiscalBinding::FiscalBinding(FiscalBindingContext context)
    : m_context(std::move(context))
{ }

// The armed time may come as ISO text or as milliseconds since the epoch; anything else counts as
// a closed window.
bool FiscalBinding::windowOpen(const QJsonValue& armedAt) const
{
    QDateTime armed;
    if (armedAt.isString())
        armed = QDateTime::fromString(armedAt.toString().trimmed(), Qt::ISODateWithMs);
    else if (armedAt.isDouble() && std::isfinite(armedAt.toDouble()))
        armed = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(armedAt.toDouble()), Qt::UTC);
    if (!armed.isValid())
        return false;
    // The distance has no sign, so a server clock somewhat ahead of this till's does not close the
    // window. The limit itself still counts as open.
    const qint64 apart = std::llabs(armed.msecsTo(m_context.clock.now()));
    return apart <= PAIRING_WINDOW_MS.count();
}

QCoro::Task<PrinterSerialRead> FiscalBinding::readPrinterSerial(QString port)
{
    const FiscalReportResult read = co_await m_context.reports.readFiscalReport(port, u"X"_s);
    if (!read.ok || !read.report)
        co_return PrinterSerialRead { false, {}, read.message };
    const QString serial = read.report->machineSerial.trimmed().toUpper();
    // A report that succeeds without a serial is a failed read, so an empty serial is neither
    // compared nor bound.
    if (serial.isEmpty())
        co_return PrinterSerialRead { false, {}, u"La impresora no devolvió su número de serie."_s };
    co_return PrinterSerialRead { true, serial, {} };
}

QCoro::Task<bool> FiscalBinding::ensurePairedFiscalSerial()
{
    try {
        // Any stored serial is enough here, and the printer is not asked. A store that cannot be
        // read falls through to the server.
        if (m_context.store.getPairedFiscalSerial())
            co_return true;
    } catch (const std::exception& error) {
        qCInfo(lcFiscalBinding) << "paired serial not read:" << error.what();
    }
    try {
        // The lookup is not cancelled when the timer wins; its late answer changes nothing.
        const auto record
            = co_await within(m_context.timers, TERMINAL_LOOKUP_TIMEOUT_MS, m_context.server.fetchMyTerminal());
        if (!record) {
            qCInfo(lcFiscalBinding) << "El servidor no contestó.";
            co_return false;
        }
        if (const auto serial = serialOf(record->fiscalPrinterSerial)) {
            m_context.store.setPairedFiscalSerial(*serial);
            co_return true;
        }
        // With no serial on record, an open window still answers yes, because
        // verifyFiscalPrinterBinding can then bind the printer.
        co_return windowOpen(record->fiscalPairingArmedAt);
    } catch (const std::exception& error) {
        qCInfo(lcFiscalBinding) << "binding not confirmed:" << error.what();
    }
    co_return false;
}

QCoro::Task<BindingOutcome> FiscalBinding::verifyFiscalPrinterBinding(QString port, bool force)
{
    // m_verified is set only after a match or a successful binding. This shortcut does not look at
    // the port, so a check of another port must be forced.
    if (force)
        m_verified.reset();
    else if (m_verified)
        co_return BindingOutcome { true, *m_verified, false, {}, {} };

    std::optional<QString> bound;
    bool open = false;
    std::optional<MyTerminal> record;
    try {
        record = co_await m_context.server.fetchMyTerminal();
    } catch (const std::exception& error) {
        qCInfo(lcFiscalBinding) << "terminal record not fetched:" << error.what();
    }
    if (record) {
        bound = serialOf(record->fiscalPrinterSerial);
        open = windowOpen(record->fiscalPairingArmedAt);
        try {
            // None is handed over too, so that a serial removed on the server does not live on in
            // the local copy.
            m_context.store.setPairedFiscalSerial(bound);
        } catch (const std::exception& error) {
            qCWarning(lcFiscalBinding) << "paired serial not stored:" << error.what();
        }
        try {
            const FiscalPrinterConfig config = m_context.store.getFiscalPrinterConfig();
            // Written only when the flag differs; the other settings go back as they were just
            // read.
            if (config.igtfEnabled != record->fiscalIgtfEnabled) {
                m_context.store.saveFiscalPrinterConfig(
                    { config.enabled, config.port, record->fiscalIgtfEnabled, std::nullopt });
            }
        } catch (const std::exception& error) {
            qCWarning(lcFiscalBinding) << "IGTF flag not stored:" << error.what();
        }
    } else {
        // Without the server's record the stored serial decides and `open` stays false, so a known
        // printer can be confirmed offline but a new one cannot be bound.
        try {
            if (const auto stored = m_context.store.getPairedFiscalSerial())
                bound = serialOf(*stored);
        } catch (const std::exception& error) {
            qCWarning(lcFiscalBinding) << "paired serial not read:" << error.what();
        }
    }

    const PrinterSerialRead read = co_await readPrinterSerial(port);
    if (!read.ok)
        co_return BindingOutcome { false, {}, false, u"read-failed"_s, read.message };
    const QString connected = read.serial;

    // Compared before the window is considered, so a printer already bound is not bound again
    // while the window is open.
    if (bound && connected == *bound) {
        m_verified = connected;
        co_return BindingOutcome { true, connected, false, {}, {} };
    }

    // Also reached when a different serial is bound: an open window is what lets a replacement
    // printer take its place.
    if (open) {
        QString failure;
        std::optional<QJsonValue> answer;
        try {
            answer = co_await m_context.server.bindFiscalPrinter(connected);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (answer) {
            // The serial the server confirms wins over the one read; the latter is used when the
            // answer carries none.
            const QString serial = serialOf(answer->toObject().value(u"serial"_s)).value_or(connected);
            // The server has already accepted the binding, so a failed local write is logged and
            // the outcome is still a success.
            try {
                m_context.store.setPairedFiscalSerial(serial);
            } catch (const std::exception& error) {
                qCWarning(lcFiscalBinding) << "paired serial not stored:" << error.what();
            }
            m_verified = serial;
            co_return BindingOutcome { true, serial, true, {}, {} };
        }
        // The code depends on whether another serial was bound, while the message prefers the
        // server's own error.
        co_return BindingOutcome { false, connected, false, bound ? u"mismatch"_s : u"no-pairing"_s,
            failure.isEmpty() ? u"No se pudo vincular la impresora fiscal."_s : failure };
    }

    if (bound) {
        co_return BindingOutcome { false, connected, false, u"mismatch"_s,
            u"La impresora conectada (serial %1) no es la vinculada a esta caja (%2). Si se reemplazó la impresora, "
            u"pida al administrador que pulse «Re-emparejar» en el administrativo "_s.arg(connected, *bound)
                + kHowToBind };
    }
    co_return BindingOutcome { false, connected, false, u"no-pairing"_s,
        u"Esta caja no tiene impresora fiscal vinculada. Pida al administrador que pulse «Habilitar "
        u"emparejamiento» en el administrativo "_s
            + kHowToBind };
}

QCoro::Task<QJsonObject> FiscalBinding::programPrinterForIgtf(QString port, FiscalRates rates)
{
    QJsonObject arguments;
    arguments.insert(u"port"_s, port);
    arguments.insert(u"commands"_s, QJsonArray::fromStringList(buildIgtfProgrammingCommands(rates)));
    const QString text = co_await m_context.queue.call(u"hka_config"_s, arguments);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // The answer must be a JSON object. Otherwise the error quotes at most its first 200
    // characters, and the caller has to handle the throw, as it does for errors from the queue
    // call itself.
    if (!document.isObject()) {
        throw FiscalDriverError(FiscalDriverError::Kind::Rejected,
            u"La impresora fiscal dio una respuesta ilegible a la programación: %1"_s.arg(text.left(200)));
    }
    co_return document.object();
}

} // namespace talmir::fiscal
