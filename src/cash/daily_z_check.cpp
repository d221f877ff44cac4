/*
 * Works out whether the fiscal printer still holds sales of an earlier day, and words the result
 * for the opening screen. checkDailyZ wraps runCheck, which gathers the facts through the
 * callbacks of the context and hands them to classifyDailyZ, a decision with no I/O of its own. A
 * missing printer or a machine registered as broken ends the check before the printer is read.
 * dailyZNotice then turns the resulting state into text, so a new state needs a branch there as
 * well.
 */
#include "cash/daily_z_check.h"

#include "cash/moment_text.h"
#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/json_fields.h"

#include <QLocale>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcDailyZ, "talmir.cash.z")

namespace talmir::cash {

namespace {

constexpr qint64 kDayMs = 86'400'000;

// Turns an empty field into none, which lets callers fall back with a plain test, as the failure
// date of a broken machine does.
std::optional<QString> optionalText(const QJsonObject& object, const QString& key)
{
    const QString text = stringField(object, key);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString unreadPrinterReason(const QString& message)
{
    const QString said = message.trimmed();
    if (said.isEmpty())
        return u"La impresora fiscal no contestó, así que no se pudo verificar si quedó un día sin cerrar."_s;
    QString reason
        = u"No se pudo leer la impresora fiscal, así que no se pudo verificar si quedó un día sin cerrar. "_s;
    // A message that already names its subject stands alone; another gets an introduction. "Sin
    // papel" becomes "La impresora dijo: Sin papel", while one starting with "La impresora fiscal"
    // is added as it is.
    if (said.startsWith(u"La impresora fiscal"_s) || said.startsWith(u"Otro programa"_s))
        reason += said;
    else
        reason += u"La impresora dijo: "_s + said;
    return reason;
}

DailyZState sinConfirmar(const QString& motivo)
{
    DailyZState state;
    state.estado = DailyZEstado::sinConfirmar;
    state.motivo = motivo;
    return state;
}

// Each source is read in its own try, so one that fails only removes its fact and the check goes
// on with the rest.
QCoro::Task<DailyZState> runCheck(DailyZContext context, QDateTime now)
{
    std::optional<FiscalPrinterTarget> target;
    try {
        if (context.settings)
            target = context.settings();
    } catch (const std::exception&) {
        target.reset();
    }
    // A port of blanks counts as no printer, because there would be nothing to read the X report
    // from.
    if (!target || !target->enabled || target->port.trimmed().isEmpty()) {
        DailyZState none;
        none.estado = DailyZEstado::sinMaquina;
        co_return none;
    }
    const QString port = target->port;

    // Asked before the printer, since a machine registered as broken ends the check without an X
    // reading. No answer leaves this empty and the printer alone decides.
    std::optional<FiscalMachineRecord> machine;
    if (context.machineState) {
        try {
            const auto answer = co_await context.machineState();
            if (answer)
                machine = fiscalMachineRecordFrom(*answer);
        } catch (const std::exception&) {
            machine.reset();
        }
    }
    if (machine && machine->status == u"averiada"_s) {
        DailyZState broken;
        broken.estado = DailyZEstado::pendientePorAveria;
        // The failure date kept with the pending Z wins over the machine's general one; both may
        // be missing, and the notice then leaves the date out.
        broken.fallaEl = machine->zPendienteFallaEl ? machine->zPendienteFallaEl : machine->failedAt;
        co_return broken;
    }

    XReading reading;
    try {
        reading = co_await context.readX(port);
    } catch (const std::exception& error) {
        // Starts from a blank reading so that ok is false and no totals are left over; the
        // exception text becomes the reason shown.
        reading = XReading {};
        reading.message = QString::fromUtf8(error.what());
    }
    // Stays empty when the reading failed, which is different from zero: empty means undecided,
    // zero means nothing to close. Returns are added to the sales, so 0 in sales and 50 in returns
    // gives 50 and still counts as pending.
    std::optional<double> acumulado;
    if (reading.ok)
        acumulado = reading.totalSalesGross + reading.totalDevolution;
    else
        qCWarning(lcDailyZ).noquote() << "[z-diario] no se pudo leer el Reporte X:" << port << reading.message;

    data::MachineFilter filter;
    // The serial the printer itself reports has priority. The paired serial stands in only after a
    // failed reading; a good reading without a serial leaves this part of the filter empty.
    filter.serial = reading.ok ? reading.machineSerial : QString();
    if (filter.serial.isEmpty() && !reading.ok && context.pairedSerial) {
        try {
            filter.serial = context.pairedSerial().value_or(QString());
        } catch (const std::exception&) { }
    }
    if (context.terminalId) {
        try {
            filter.terminalId = context.terminalId().value_or(QString());
        } catch (const std::exception&) { }
    }
    std::optional<LastDocument> last;
    if (context.lastDocument) {
        try {
            last = context.lastDocument(filter);
        } catch (const std::exception&) {
            last.reset();
        }
    }

    DailyZState state
        = classifyDailyZ({ acumulado, reading.ok ? QString() : reading.message, last, now, context.zone });
    // The repair refines an overdue result and nothing else: if the printer holds no earlier day,
    // the server's record of a pending Z does not raise a warning.
    if (state.estado == DailyZEstado::vencido && machine && machine->zPendienteEstado == u"reparada"_s)
        state.porAveria = PorAveria { machine->zPendienteFallaEl };
    co_return state;
}

} // namespace

// The order of the tests matters: an unreadable printer is undecided whatever the documents say,
// and an empty one is up to date without needing a document. The dates are compared only once
// there are sales waiting.
DailyZState classifyDailyZ(const ClassifyDailyZInput& input)
{
    if (!input.acumuladoBs)
        return sinConfirmar(unreadPrinterReason(input.motivoLectura));
    if (*input.acumuladoBs <= 0) {
        DailyZState state;
        state.estado = DailyZEstado::alDia;
        return state;
    }
    if (!input.ultimoDocumento) {
        return sinConfirmar(u"La impresora tiene ventas acumuladas sin cerrar, pero este equipo no tiene registro de "
                            "cuándo se emitieron. Revise si corresponde hacer el cierre Z."_s);
    }
    const auto moment = readMoment(input.ultimoDocumento->iso);
    if (!moment)
        return sinConfirmar(u"La fecha del último documento fiscal registrado no se pudo leer."_s);

    // Calendar days in the machine's zone decide, not elapsed hours. A document of 23:50 checked
    // at 00:10 is already one day old. At UTC-4, one stamped 02:00 UTC on the 15th belongs to the
    // 14th.
    const QDate documentDay = moment->toTimeZone(input.zone).date();
    const QDate today = input.ahora.toTimeZone(input.zone).date();
    DailyZState state;
    // A document dated after today, as with a clock that was set back, counts as today's and
    // raises no warning.
    if (documentDay >= today) {
        state.estado = DailyZEstado::alDia;
        return state;
    }
    state.estado = DailyZEstado::vencido;
    state.dia = documentDay.toString(Qt::ISODate);
    // Noon to noon with rounding keeps the count whole across a clock change: a day of 23 hours
    // gives 82,800,000 / 86,400,000 = 0.96, which rounds to 1. Noon also keeps clear of changes
    // made at midnight, where that hour may not exist.
    const QDateTime from(documentDay, QTime(12, 0), input.zone);
    const QDateTime to(today, QTime(12, 0), input.zone);
    state.dias = from.isValid() && to.isValid() ? int(std::llround(double(from.msecsTo(to)) / kDayMs)) : 0;
    if (!input.ultimoDocumento->numero.isEmpty())
        state.documento = input.ultimoDocumento->numero;
    return state;
}

std::optional<FiscalMachineRecord> fiscalMachineRecordFrom(const QJsonValue& answer)
{
    // An answer that is not an object reads as an empty one here, so it ends in none just like a
    // missing key.
    const auto machine = answer.toObject().value(u"maquina"_s);
    if (!machine.isObject())
        return std::nullopt;
    const auto object = machine.toObject();
    FiscalMachineRecord record;
    record.status = stringField(object, u"status"_s);
    record.failedAt = optionalText(object, u"failedAt"_s);
    // A missing or null zPendiente becomes an empty object, which leaves the state empty and the
    // date none.
    const auto pending = object.value(u"zPendiente"_s).toObject();
    record.zPendienteEstado = stringField(pending, u"estado"_s);
    record.zPendienteFallaEl = optionalText(pending, u"fallaEl"_s);
    return record;
}

QCoro::Task<DailyZState> checkDailyZ(DailyZContext context, QDateTime now)
{
    try {
        // The co_await has to stay inside the try: a task's exception surfaces where it is
        // awaited, so handing the task on unawaited would let it pass this handler.
        co_return co_await runCheck(std::move(context), now);
    } catch (const std::exception& error) {
        qCWarning(lcDailyZ) << "[z-diario] la revisión falló:" << error.what();
    }
    co_return sinConfirmar(Z_NO_SE_PUDO_CONSULTAR);
}

QCoro::Task<std::optional<QJsonObject>> fetchEstadoMaquinaFiscal(BackendClient& client)
{
    try {
        const QString path = endpoints.maquinaFiscal.contingencia;
        RequestOptions options;
        options.timeout = std::chrono::milliseconds(5'000);
        const auto answer = co_await client.get(path, options);
        // Another kind of JSON falls through to the none at the end, without a log line.
        if (answer.data.isObject())
            co_return answer.data.toObject();
    } catch (const std::exception& error) {
        qCInfo(lcDailyZ) << "fiscal machine state not read:" << error.what();
    }
    co_return std::nullopt;
}

std::optional<LastDocument> lastRecordedDocument(db::Database& db, const data::MachineFilter& machine)
{
    try {
        const auto found = data::findUltimoDocumentoFiscal(db, machine);
        if (!found)
            return std::nullopt;
        return LastDocument { found->iso, found->numero };
    } catch (const std::exception& error) {
        qCInfo(lcDailyZ) << "last fiscal document not read:" << error.what();
        return std::nullopt;
    }
}

QString dailyZMoment(const QString& iso, const QTimeZone& zone)
{
    return momentText(iso, zone);
}

// States without a branch here, up to date and no printer, return the blank notice, whose empty
// kind shows nothing.
DailyZNotice dailyZNotice(const DailyZState& state, const QTimeZone& zone)
{
    DailyZNotice notice;
    if (state.estado == DailyZEstado::vencido) {
        notice.kind = u"warning"_s;
        notice.offersZ = true;
        // Returns before the day count is used: the printer's memory may cover several days, so
        // the text speaks of the failure instead of one date.
        if (state.porAveria) {
            notice.title = u"Z pendiente por avería: la máquina ya se reparó"_s;
            notice.body = u"La impresora guardó en su memoria lo que facturó hasta la falla"_s;
            if (state.porAveria->fallaEl)
                notice.body += u" del "_s + dailyZMoment(*state.porAveria->fallaEl, zone);
            notice.body += u". Emita ahora el cierre Z: cubre todos esos días. Si se factura antes, lo nuevo entra en "
                           "el mismo Z."_s;
            return notice;
        }
        const QDate day = QDate::fromString(state.dia, Qt::ISODate);
        // Fixed to Spanish so that day and month names do not follow the system's language.
        static const QLocale venezuela(QLocale::Spanish, QLocale::Venezuela);
        // 2026-03-14 gives "sábado 14 de marzo". The quotes around "de" keep its d from being read
        // as the day number.
        notice.title = day.isValid() ? u"Quedó sin cerrar el "_s + venezuela.toString(day, u"dddd d 'de' MMMM"_s)
                                     : u"Quedó sin cerrar el día anterior"_s;
        notice.body = u"La ley pide un cierre Z por cada día con ventas por la máquina fiscal, y la impresora todavía "
                      "tiene lo que se facturó"_s;
        notice.body += state.dias == 1 ? u" ayer"_s : u" hace %1 días"_s.arg(state.dias);
        if (state.documento)
            notice.body += u" (la última, Nº %1)"_s.arg(*state.documento);
        notice.body += u". Si se factura hoy sin cerrarlo, los dos días entran en el mismo Z y el Libro de Ventas ya "
                       "no puede separarlos."_s;
        return notice;
    }
    if (state.estado == DailyZEstado::sinConfirmar) {
        notice.kind = u"warning"_s;
        notice.body = state.motivo + u" La caja se puede abrir igual."_s;
        return notice;
    }
    // No Z is offered here because the machine is registered as broken; the kind is "info" since
    // the cashier has nothing to do before opening.
    if (state.estado == DailyZEstado::pendientePorAveria) {
        notice.kind = u"info"_s;
        notice.body = u"Z pendiente por avería"_s;
        if (state.fallaEl)
            notice.body += u" desde el "_s + dailyZMoment(*state.fallaEl, zone);
        notice.body += u". La máquina fiscal está registrada como averiada: el Z de lo que emitió lo cubre el primer Z "
                       "cuando se repare. Mientras tanto se factura en contingencia, o la venta queda para facturarla "
                       "después. La jornada se abre igual."_s;
        return notice;
    }
    return notice;
}

} // namespace talmir::cash
