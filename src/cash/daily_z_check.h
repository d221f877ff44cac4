#pragma once

// Before the working day starts: does the fiscal printer still hold sales of an earlier day without
// their daily Z? The check reads the printer's X report, the till's last recorded fiscal document and
// the server's record of the machine. It warns and offers the Z; it never stops the opening.

#include "cash/fiscal_x_print.h"
#include "data/offline_ticket_view.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QTimeZone>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class BackendClient;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::cash {

namespace DailyZEstado {
inline const QString sinMaquina = QStringLiteral("sin-maquina");
inline const QString alDia = QStringLiteral("al-dia");
inline const QString vencido = QStringLiteral("vencido");
inline const QString sinConfirmar = QStringLiteral("sin-confirmar");
inline const QString pendientePorAveria = QStringLiteral("pendiente-por-averia");
} // namespace DailyZEstado

// The machine's pending Z waited for a repair that has come.
struct PorAveria
{
    std::optional<QString> fallaEl;

    friend bool operator==(const PorAveria&, const PorAveria&) = default;
};

struct DailyZState
{
    QString estado = DailyZEstado::sinConfirmar;
    // "vencido": the last document's local date ("YYYY-MM-DD"), whole days since, its number.
    QString dia;
    int dias = 0;
    std::optional<QString> documento;
    std::optional<PorAveria> porAveria;
    // "sin-confirmar": why the check could not decide.
    QString motivo;
    // "pendiente-por-averia": when the machine failed.
    std::optional<QString> fallaEl;

    friend bool operator==(const DailyZState&, const DailyZState&) = default;
};

inline const QString Z_NO_SE_PUDO_CONSULTAR = QStringLiteral("No se pudo consultar la impresora fiscal.");

struct LastDocument
{
    QString iso;
    QString numero; // empty: unknown
};

struct ClassifyDailyZInput
{
    std::optional<double> acumuladoBs; // none: the printer could not be read
    QString motivoLectura; // the printer's message when it could not be read
    std::optional<LastDocument> ultimoDocumento;
    QDateTime ahora;
    QTimeZone zone = QTimeZone::systemTimeZone(); // the machine's local time
};

DailyZState classifyDailyZ(const ClassifyDailyZInput& input);

// What the check reads of the server's record of the fiscal machine.
struct FiscalMachineRecord
{
    QString status; // "averiada" while registered broken
    std::optional<QString> failedAt;
    QString zPendienteEstado; // "reparada" once it works again with its pending Z not made
    std::optional<QString> zPendienteFallaEl;
};
// The `maquina` of the server's answer; none when the answer holds no machine object.
std::optional<FiscalMachineRecord> fiscalMachineRecordFrom(const QJsonValue& answer);

// The printer's X report as the check needs it.
struct XReading
{
    bool ok = false;
    double totalSalesGross = 0;
    double totalDevolution = 0;
    QString machineSerial;
    QString message; // when not ok
};

struct DailyZContext
{
    // The fiscal-printer settings; none (or a throw) counts as no printer.
    std::function<std::optional<FiscalPrinterTarget>()> settings {};
    // The server's answer about the fiscal machine; none: no answer.
    std::function<QCoro::Task<std::optional<QJsonObject>>()> machineState {};
    // Reads the printer's X report at the port (through the fiscal queue).
    std::function<QCoro::Task<XReading>(QString port)> readX {};
    // The serial this till is bound to; none when unknown.
    std::function<std::optional<QString>()> pairedSerial {};
    // The paired terminal's id; none while unpaired.
    std::function<std::optional<QString>()> terminalId {};
    // The till's last fiscal document of that machine; none: no record.
    std::function<std::optional<LastDocument>(const data::MachineFilter& machine)> lastDocument {};
    QTimeZone zone = QTimeZone::systemTimeZone();
};

// The whole check. It never fails: a failure of its own is "sin-confirmar".
QCoro::Task<DailyZState> checkDailyZ(DailyZContext context, QDateTime now);

// GET of the fiscal machine's state and form ranges, 5 s at most; any failure, or an answer that is not an
// object, gives none.
QCoro::Task<std::optional<QJsonObject>> fetchEstadoMaquinaFiscal(BackendClient& client);

// The last fiscal document the till recorded for the machine; a failing read gives none.
std::optional<LastDocument> lastRecordedDocument(db::Database& db, const data::MachineFilter& machine);

// What the opening screen shows for a state: nothing, a warning card (with the Z button for "vencido")
// or an information note.
struct DailyZNotice
{
    QString kind; // "" (nothing), "warning" or "info"
    QString title;
    QString body;
    bool offersZ = false;
};
DailyZNotice dailyZNotice(const DailyZState& state, const QTimeZone& zone = QTimeZone::systemTimeZone());

// "14/03/2026, 03:30 p. m." for an ISO time; an unreadable text comes back unchanged.
QString dailyZMoment(const QString& iso, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace talmir::cash
