/*
 * Drives the fiscal printer's setup panel: it holds what the user typed and what the last runs
 * returned, and emits changed() for the view to read again. Each button starts a coroutine that
 * marks its action busy, calls the companion, the binding or the reports through the station,
 * stores the outcome and clears the mark. Since the object may be destroyed during a wait, every
 * coroutine takes a liveness watch before its first co_await and asks it before touching members
 * again. Settings are saved locally first and then reported to the server, whose failure is only
 * logged.
 */
#include "fiscal/fiscal_printer_setup.h"

#include "core/chained_error.h"
#include "core/formatters.h"
#include "core/money.h"
#include "core/notices.h"
#include "fiscal/fiscal_station.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcFiscalSetup, "talmir.fiscal.setup")

namespace {

constexpr std::chrono::milliseconds kNotice { 5'000 };
constexpr std::chrono::milliseconds kErrorNotice { 8'000 };

// A code or answer of the printer as the panel writes it; a value the companion did not give is a dash.
QString valueText(const QJsonValue& value)
{
    // Numbers are written in their shortest decimal form. Null, a missing key, an array or an
    // object all end in the dash.
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return shortestDecimalText(value.toDouble());
    if (value.isBool())
        return value.toBool() ? u"sí"_s : u"no"_s;
    return u"—"_s;
}

QString percentFigure(double percent)
{
    return formatDecimal(percent, 0, 2);
}

// Malformed text parses to a null document, so it gives none just as valid JSON that is not an
// object does.
std::optional<QJsonObject> objectOf(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

const QString kUnreadableReply = u"La impresora fiscal dio una respuesta que no se pudo leer."_s;

} // namespace

// The title follows printer_connected and the ok flag follows ok, so the two can disagree: a
// printer may answer and still refuse the order. A flag missing from the reply reads as false.
CompanionRunPanel companionRunPanel(const QJsonObject& reply, CompanionRunPanel::Origin origin)
{
    CompanionRunPanel panel;
    panel.origin = origin;
    panel.ok = reply.value(u"ok"_s).toBool(false);
    panel.title
        = reply.value(u"printer_connected"_s).toBool(false) ? u"Impresora conectada"_s : u"Impresora NO responde"_s;
    panel.lines << u"Puerto abierto: "_s + (reply.value(u"port_opened"_s).toBool(false) ? u"sí"_s : u"no"_s);
    panel.lines << u"Código de estado de la impresora: "_s + valueText(reply.value(u"status"_s));
    panel.lines << u"Código de error de la impresora: "_s + valueText(reply.value(u"error"_s));
    // A reply to a plain connection test may carry no answer to an order, so the line is added
    // only when there is a value to show.
    const QJsonValue answer = reply.value(u"send_result"_s);
    if (!answer.isNull() && !answer.isUndefined())
        panel.lines << u"Respuesta de la impresora a la orden: "_s + valueText(answer);
    const QString message = reply.value(u"message"_s).toString();
    if (!message.isEmpty())
        panel.lines << message;
    return panel;
}

FiscalPrinterSetup::FiscalPrinterSetup(FiscalPrinterSetupContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{ }

// Coroutines still waiting outlive this object. Ending the liveness makes their watches report it,
// and they return without using members that are gone.
FiscalPrinterSetup::~FiscalPrinterSetup()
{
    m_liveness.end();
}

// Allows one run per action and tells the caller whether it got the turn. Different actions do not
// exclude each other. A caller that gets true must reach finish() on every path where the object
// still lives, or its button stays busy.
bool FiscalPrinterSetup::start(Action action)
{
    if (m_busy.contains(action))
        return false;
    m_busy.insert(action);
    emit changed();
    return true;
}

// Emits changed(), so results are stored before this is called and the view sees them together
// with the released button.
void FiscalPrinterSetup::finish(Action action)
{
    m_busy.remove(action);
    emit changed();
}

// An unchanged port emits nothing, which keeps a field that writes its value back on changed()
// from looping.
void FiscalPrinterSetup::setPort(const QString& port)
{
    if (port == m_port)
        return;
    m_port = port;
    emit changed();
}

// Keeps the first two digits and drops the rest: "1a234" becomes "12". This filters characters
// only, so 00 or 45 can still be typed; runSave checks the range. Nothing changes while the medium
// is not editable.
void FiscalPrinterSetup::setMediumText(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9' && digits.size() < 2)
            digits.append(c);
    }
    if (digits == m_mediumText || !mediumEditable())
        return;
    m_mediumText = digits;
    emit changed();
}

void FiscalPrinterSetup::setManualCommand(const QString& command)
{
    if (command == m_manualCommand)
        return;
    m_manualCommand = command;
    emit changed();
}

// Empty until a check has returned an outcome; after that it shows either the serial or the reason
// of the refusal.
QString FiscalPrinterSetup::bindingText() const
{
    if (!m_binding)
        return {};
    if (m_binding->ok)
        return u"Impresora vinculada a esta caja · serial "_s + m_binding->serial;
    return m_binding->message;
}

// Read afresh on each call, so the confirmation text and the command list follow the current
// settings. Without a taxRates callback, a default TaxRates goes through the same conversion.
FiscalRates FiscalPrinterSetup::rates() const
{
    return configuredFiscalRates(m_context.taxRates ? m_context.taxRates() : sync::TaxRates {});
}

QString FiscalPrinterSetup::igtfStatusText() const
{
    if (m_igtfEnabled) {
        return u"Máquina configurada: la factura desglosa el IGTF (%1 %) sobre lo pagado en divisa."_s.arg(
            percentFigure(rates().igtf));
    }
    return u"La máquina todavía no está configurada para IGTF. Hasta hacerlo, la factura cierra sin desglosarlo."_s;
}

// The text depends on what is known of the server's medium. Known explains the lock, None gives
// the plain help, and Unknown adds the warning that the server's value wins at the next
// synchronisation.
QString FiscalPrinterSetup::mediumHelpText() const
{
    if (m_serverMedium == ServerMedium::Known) {
        return u"Está fijado en el administrativo y esta caja lo toma al sincronizar: acá no se cambia. Se cambia en "
               u"el administrativo: Tu empresa → Empresa → Estaciones de venta → esta estación, «Medio fiscal del "
               u"IGTF»."_s;
    }
    QString help
        = u"Deja el impuesto en su propio renglón del Reporte X y Z, separado del efectivo. Un medio nacional "
          u"libre (1-19); hoy están tomados 1-7, 13, 14 y 19. Vacío = lo absorbe el efectivo. En el papel, ese "
          u"renglón sale con el nombre de fábrica del medio (el 08 es «Cheque 2»): es sólo el rótulo, el "
          u"monto es el del impuesto. Al guardarlo queda también en el administrativo, y de ahí en adelante "
          u"se cambia allá."_s;
    if (m_serverMedium == ServerMedium::Unknown) {
        help += u" Sin conexión no se sabe si el administrativo ya tiene uno: si lo tiene, al sincronizar manda el de "
                u"allá."_s;
    }
    return help;
}

QString FiscalPrinterSetup::programButtonText() const
{
    return m_igtfEnabled ? u"Re-configurar la máquina para IGTF…"_s : u"Configurar la máquina para IGTF…"_s;
}

QString FiscalPrinterSetup::confirmationPortText() const
{
    return u"Esto PROGRAMA la impresora del puerto "_s + m_port.trimmed();
}

QString FiscalPrinterSetup::confirmationRatesText() const
{
    const FiscalRates r = rates();
    return u"Reprograma las tasas a %1 % / %2 % / %3 % + IGTF %4 % (las de Configuración, tasa excluida) y activa el "
           u"flag 50. Verifique que coincidan con la homologación del equipo. Comandos:"_s.arg(
               percentFigure(r.general), percentFigure(r.reduced), percentFigure(r.additional), percentFigure(r.igtf));
}

QStringList FiscalPrinterSetup::programmingCommands() const
{
    return buildIgtfProgrammingCommands(rates());
}

// A failed read keeps the flag as it was. It emits nothing itself; runBinding's finish() does that
// for it.
void FiscalPrinterSetup::refreshIgtfFlag()
{
    try {
        m_igtfEnabled = m_context.station.store().getFiscalPrinterConfig().igtfEnabled;
    } catch (const std::exception& error) {
        qCInfo(lcFiscalSetup) << "fiscal settings not read:" << error.what();
    }
}

// Opening again drops a pending programming confirmation, so a request left half-way cannot be
// confirmed later by mistake.
void FiscalPrinterSetup::open()
{
    m_confirming = false;
    runOpen();
}

QCoro::Task<> FiscalPrinterSetup::runOpen()
{
    const auto watch = m_liveness.watch();
    try {
        const FiscalPrinterConfig config = m_context.station.store().getFiscalPrinterConfig();
        m_port = config.port;
        m_igtfEnabled = config.igtfEnabled;
        m_mediumText = config.igtfFiscalMedium ? QString::number(*config.igtfFiscalMedium) : QString();
    } catch (const std::exception& error) {
        qCWarning(lcFiscalSetup) << "fiscal settings not read:" << error.what();
    }
    // The stored values are shown before the server is asked, so the panel is usable offline or
    // while the request is slow.
    emit changed();
    if (!m_context.server.fetchMyTerminal)
        co_return;

    // Stays empty when the fetch throws, and is then treated like a fetch that returned no record:
    // the server's medium is unknown, not absent.
    std::optional<MyTerminal> record;
    try {
        record = co_await m_context.server.fetchMyTerminal();
    } catch (const std::exception& error) {
        qCInfo(lcFiscalSetup) << "terminal record not fetched:" << error.what();
    }
    if (watch.ended())
        co_return;
    // Set after a failed fetch too: it marks that the attempt is over, whatever came of it.
    m_serverAnswered = true;
    const auto medium = record ? normalizeIgtfMedium(record->igtfFiscalMedium) : std::nullopt;
    if (!record) {
        m_serverMedium = ServerMedium::Unknown;
    } else if (medium) {
        // The text is assigned directly because setMediumText refuses changes while the medium is
        // not editable. In the other two cases the locally stored medium stays in the field.
        m_serverMedium = ServerMedium::Known;
        m_mediumText = QString::number(*medium);
    } else {
        m_serverMedium = ServerMedium::None;
    }
    emit changed();
}

void FiscalPrinterSetup::detect()
{
    runDetect();
}

// Looks for the printer's port and ends in one of five ways: no readable reply, a refusal, a
// recommended port, several fiscal printers, or a warning listing the ports found. Only the
// recommended port changes the field.
QCoro::Task<> FiscalPrinterSetup::runDetect()
{
    if (!start(Action::Detect))
        co_return;
    const auto watch = m_liveness.watch();
    Notices& notices = m_context.notices;
    std::optional<QString> paired;
    try {
        // A serial that cannot be read is treated as no pairing: the search goes out with a null
        // target instead of being stopped.
        paired = m_context.station.store().getPairedFiscalSerial();
    } catch (const std::exception& error) {
        qCInfo(lcFiscalSetup) << "paired serial not read:" << error.what();
    }
    QJsonObject arguments;
    arguments.insert(u"targetSerial"_s, paired ? QJsonValue(*paired) : QJsonValue(QJsonValue::Null));
    const QString command = u"hka_detect_ports"_s;
    FiscalQueue& queue = m_context.station.queue();
    QString text;
    QString failure;
    try {
        text = co_await queue.call(command, arguments);
    } catch (const std::exception& error) {
        failure = errorMessage(error);
    }
    // Checked before finish(), which changes members and emits a signal.
    if (watch.ended())
        co_return;
    finish(Action::Detect);
    // An empty failure means the call returned. The text is then parsed, and if it is no JSON
    // object the generic unreadable-reply message is shown instead.
    const auto reply = failure.isEmpty() ? objectOf(text) : std::nullopt;
    if (!reply) {
        notices.error(
            u"No se pudo detectar el puerto: "_s + (failure.isEmpty() ? kUnreadableReply : failure), kErrorNotice);
        co_return;
    }
    const QString message = reply->value(u"message"_s).toString();
    if (!reply->value(u"ok"_s).toBool(false)) {
        notices.error(message, kErrorNotice);
        co_return;
    }
    const QJsonArray ports = reply->value(u"ports"_s).toArray();
    const QString recommended = reply->value(u"recommended"_s).toString();
    // A recommendation settles the matter even if several ports are fiscal. It only fills the
    // field; the port is not stored until the user saves.
    if (!recommended.isEmpty()) {
        setPort(recommended);
        QString serial;
        for (const QJsonValue& port : ports) {
            if (port.toObject().value(u"name"_s).toString() == recommended)
                serial = port.toObject().value(u"serial"_s).toString();
        }
        notices.success(
            u"Puerto detectado: "_s + recommended + (serial.isEmpty() ? QString() : u" · serial "_s + serial) + u"."_s,
            kNotice);
        co_return;
    }
    QStringList all;
    QStringList fiscal;
    for (const QJsonValue& port : ports) {
        const QString name = port.toObject().value(u"name"_s).toString();
        all << name;
        if (port.toObject().value(u"is_fiscal"_s).toBool(false))
            fiscal << name;
    }
    // With COM3 and COM4 both fiscal and none recommended, the user has to choose, so the field
    // keeps its value. A single fiscal port without a recommendation goes on to the warning below.
    if (fiscal.size() > 1) {
        notices.info(
            u"Se detectaron varias impresoras fiscales (%1). Escriba el puerto correcto."_s.arg(fiscal.join(u", "_s)),
            kNotice);
        co_return;
    }
    notices.warning(message + u" Puertos disponibles: "_s + (all.isEmpty() ? u"ninguno"_s : all.join(u", "_s)) + u"."_s,
        kErrorNotice);
}

// A null command makes this run a connection check only; the origin travels with the result so the
// view can tell it from a diagnostic run.
void FiscalPrinterSetup::testConnection()
{
    runCompanion(Action::TestConnection, std::nullopt, CompanionRunPanel::Origin::Connection);
}

void FiscalPrinterSetup::testPrint()
{
    runCompanion(Action::TestPrint, u"I0X"_s, CompanionRunPanel::Origin::Diagnostics);
}

void FiscalPrinterSetup::sendManual()
{
    if (canSendManual())
        runCompanion(Action::Manual, m_manualCommand.trimmed(), CompanionRunPanel::Origin::Diagnostics);
}

// Common path of the connection test, the test print and the manual command. It uses the port as
// typed, so a port can be tried before it is saved.
QCoro::Task<> FiscalPrinterSetup::runCompanion(
    Action action, std::optional<QString> command, CompanionRunPanel::Origin origin)
{
    if (!start(action))
        co_return;
    const auto watch = m_liveness.watch();
    m_error.clear();
    m_runPanel.reset();
    QJsonObject arguments;
    arguments.insert(u"port"_s, m_port.trimmed());
    arguments.insert(u"cmd"_s, command ? QJsonValue(*command) : QJsonValue(QJsonValue::Null));
    const QString name = u"hka_run"_s;
    FiscalQueue& queue = m_context.station.queue();
    QString text;
    QString failure;
    try {
        text = co_await queue.call(name, arguments);
    } catch (const std::exception& error) {
        failure = errorMessage(error);
    }
    if (watch.ended())
        co_return;
    // The run leaves either a panel or an error, not both. A refusal by the printer is still a
    // readable reply, so it lands in the panel with ok false.
    const auto reply = failure.isEmpty() ? objectOf(text) : std::nullopt;
    if (reply)
        m_runPanel = companionRunPanel(*reply, origin);
    else
        m_error = failure.isEmpty() ? kUnreadableReply : failure;
    finish(action);
}

// Saves the medium along with the port, since both buttons share runSave; the action only decides
// which one shows as busy.
void FiscalPrinterSetup::savePort()
{
    runSave(Action::SavePort);
}

void FiscalPrinterSetup::saveMedium()
{
    if (mediumEditable())
        runSave(Action::SaveMedium);
}

QCoro::Task<> FiscalPrinterSetup::runSave(Action action)
{
    Notices& notices = m_context.notices;
    const QString typedMedium = m_mediumText.trimmed();
    // The three cases are kept apart: "" means no medium, "8" gives 8, and "25" gives none
    // although something was typed, which is the error below.
    const auto medium = typedMedium.isEmpty() ? std::nullopt : normalizeIgtfMedium(QJsonValue(typedMedium));
    // A medium outside 1 to 19 would be dropped without a word: say so and keep everything as it is.
    if (!typedMedium.isEmpty() && !medium) {
        notices.error(u"El medio fiscal del IGTF va de 1 a 19. Corríjalo o déjelo vacío."_s, kErrorNotice);
        co_return;
    }
    if (!start(action))
        co_return;
    const auto watch = m_liveness.watch();
    const QString typedPort = m_port.trimmed();
    // An empty field falls back to the default port, which is written back to the field once the
    // save succeeds.
    const QString port = typedPort.isEmpty() ? kDefaultFiscalPort : typedPort;
    // JSON null states that there is no medium, unlike the nullopt that runProgram passes to leave
    // the stored one alone.
    const QJsonValue mediumValue = medium ? QJsonValue(*medium) : QJsonValue(QJsonValue::Null);
    try {
        // The local save comes first, and if it throws, nothing is reported to the server. The
        // IGTF flag is passed on unchanged.
        m_context.station.store().saveFiscalPrinterConfig({ true, port, m_igtfEnabled, mediumValue });
    } catch (const std::exception& error) {
        notices.error(u"No se pudo guardar: "_s + QString::fromUtf8(error.what()), kErrorNotice);
        finish(action);
        co_return;
    }
    m_port = port;
    notices.success(
        u"Configuración guardada (puerto %1). Este equipo factura fiscal en cada cobro."_s.arg(port), kNotice);
    // Shows the saved port now, because the report to the server may take a while; the button
    // stays busy until that ends.
    emit changed();

    const QJsonObject report { { u"port"_s, port }, { u"igtfFiscalMedium"_s, mediumValue } };
    try {
        // The report is best effort: without a callback it is skipped, and a failure leaves the
        // local save standing.
        if (m_context.server.reportarEquipo)
            co_await m_context.server.reportarEquipo(report);
    } catch (const std::exception& error) {
        qCInfo(lcFiscalSetup) << "station report not sent:" << error.what();
    }
    if (!watch.ended())
        finish(action);
}

void FiscalPrinterSetup::verifyBinding()
{
    runBinding();
}

// Verifies that this printer belongs to this till. If the call throws, the outcome stays empty and
// the previous binding text remains; a refusal, by contrast, replaces it with its message.
QCoro::Task<> FiscalPrinterSetup::runBinding()
{
    if (!start(Action::Bind))
        co_return;
    const auto watch = m_liveness.watch();
    Notices& notices = m_context.notices;
    const QString port = m_port.trimmed();
    FiscalBinding& binding = m_context.station.binding();
    std::optional<BindingOutcome> outcome;
    try {
        outcome = co_await binding.verifyFiscalPrinterBinding(port, true);
    } catch (const std::exception& error) {
        notices.error(u"No se pudo verificar el emparejamiento: "_s + errorMessage(error), kErrorNotice);
    }
    if (watch.ended())
        co_return;
    if (outcome) {
        m_binding = outcome;
        // The check takes the IGTF flag from the server.
        refreshIgtfFlag();
        if (outcome->ok) {
            // The bound flag only chooses the wording: linked or merely verified.
            notices.success((outcome->bound ? u"Impresora fiscal vinculada (serial %1)."_s
                                            : u"Impresora fiscal verificada (serial %1)."_s)
                                .arg(outcome->serial),
                kNotice);
        } else {
            notices.error(outcome->message, kErrorNotice);
        }
    }
    finish(Action::Bind);
}

// First half of a two-step action: this only opens the confirmation, and program() does nothing
// unless it is open.
void FiscalPrinterSetup::askProgramming()
{
    if (m_confirming)
        return;
    m_confirming = true;
    emit changed();
}

void FiscalPrinterSetup::cancelProgramming()
{
    // Once programming is running the confirmation can no longer be withdrawn, since commands may
    // already be on their way to the printer.
    if (!m_confirming || busy(Action::Program))
        return;
    m_confirming = false;
    emit changed();
}

void FiscalPrinterSetup::program()
{
    if (m_confirming)
        runProgram();
}

QCoro::Task<> FiscalPrinterSetup::runProgram()
{
    if (!start(Action::Program))
        co_return;
    const auto watch = m_liveness.watch();
    Notices& notices = m_context.notices;
    const QString port = m_port.trimmed();
    // One copy of the rates is taken for the whole run and lives in the coroutine across the wait,
    // so a settings change meanwhile does not alter it.
    const FiscalRates programmed = rates();
    FiscalBinding& binding = m_context.station.binding();
    std::optional<QJsonObject> reply;
    try {
        reply = co_await binding.programPrinterForIgtf(port, programmed);
    } catch (const std::exception& error) {
        notices.error(u"No se pudo configurar la máquina: "_s + errorMessage(error), kErrorNotice);
    }
    if (watch.ended())
        co_return;
    // The confirmation closes on every outcome, so a retry after a failure has to be confirmed
    // again.
    m_confirming = false;
    if (!reply) {
        finish(Action::Program);
        co_return;
    }
    if (!reply->value(u"ok"_s).toBool(false)) {
        notices.error(
            u"La impresora rechazó la configuración: "_s + reply->value(u"message"_s).toString(), kErrorNotice);
        finish(Action::Program);
        co_return;
    }
    // The machine has accepted the commands by now, so the flag is set whether or not the save
    // below succeeds. A failed save adds an error notice, and the run still goes on to tell the
    // server.
    m_igtfEnabled = true;
    try {
        // The stored medium stays as it is.
        m_context.station.store().saveFiscalPrinterConfig({ true, port, true, std::nullopt });
    } catch (const std::exception& error) {
        notices.error(u"No se pudo guardar: "_s + QString::fromUtf8(error.what()), kErrorNotice);
    }
    // A reply without a count shows as 0 commands.
    const int sent = reply->value(u"sent"_s).toInt();
    notices.success(
        u"Máquina fiscal configurada para IGTF (%1 comandos). La factura ya desglosa el IGTF."_s.arg(sent), kNotice);
    emit changed();
    try {
        if (m_context.server.setFiscalIgtf)
            co_await m_context.server.setFiscalIgtf(true);
    } catch (const std::exception& error) {
        qCInfo(lcFiscalSetup) << "IGTF flag not sent to the server:" << error.what();
    }
    if (!watch.ended())
        finish(Action::Program);
}

void FiscalPrinterSetup::readX()
{
    runReadX();
}

QCoro::Task<> FiscalPrinterSetup::runReadX()
{
    if (!start(Action::ReadX))
        co_return;
    const auto watch = m_liveness.watch();
    m_error.clear();
    m_report.reset();
    const QString port = m_port.trimmed();
    const QString kind = u"X"_s;
    FiscalReports& reports = m_context.station.reports();
    const FiscalReportResult result = co_await reports.readFiscalReport(port, kind);
    if (watch.ended())
        co_return;
    // A result that says ok but brings no report is handled as a failure and shows its message.
    if (result.ok && result.report)
        m_report = result.report;
    else
        m_error = result.message;
    finish(Action::ReadX);
}

void FiscalPrinterSetup::printVoucher()
{
    // Refused before start(), so the voucher action never becomes busy without a port.
    if (m_port.trimmed().isEmpty()) {
        m_context.notices.error(u"Configure el puerto primero."_s, kErrorNotice);
        return;
    }
    runVoucher();
}

QCoro::Task<> FiscalPrinterSetup::runVoucher()
{
    if (!start(Action::Voucher))
        co_return;
    const auto watch = m_liveness.watch();
    Notices& notices = m_context.notices;
    m_error.clear();
    // Fixed sample data: no customer or sale is read for this test copy.
    NonFiscalVoucher voucher;
    voucher.customerName = u"CLIENTE DE PRUEBA"_s;
    voucher.customerDoc = u"V-00000000"_s;
    voucher.provisional = u"PRUEBA"_s;
    voucher.debtUsd = 12.34;
    const QString port = m_port.trimmed();
    NonFiscalVouchers& vouchers = m_context.station.vouchers();
    const NonFiscalVoucherReply reply = co_await vouchers.printNonFiscalVoucher(port, voucher);
    // Success is announced before the watch is asked, so a copy that was sent is reported even if
    // the panel closed meanwhile. The failure text goes into m_error and therefore waits until
    // after the check.
    if (reply.ok) {
        notices.success(
            u"Copia no fiscal enviada (%1 comando(s)). %2"_s.arg(QString::number(reply.sent), reply.message), kNotice);
    }
    if (watch.ended())
        co_return;
    if (!reply.ok)
        m_error = u"Copia no fiscal: "_s + reply.message;
    finish(Action::Voucher);
}

} // namespace talmir::fiscal
