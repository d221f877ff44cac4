#pragma once

// Cash that enters the drawer outside a sale (a deposit, "Carga") or leaves it (a payout, "Retiro"):
// bolívares by amount, dollars bill by bill. The rules that decide whether it can be registered, the
// request it sends, the bills it records and the voucher it prints.
//
//     const auto check = checkMovement(form, shift);     // what the dialog shows and allows
//     const auto result = co_await registrarMovimiento(context, form, shift);

#include "cash/cash_counting.h"
#include "cash/cash_session.h"
#include "data/banknotes_repository.h"
#include "fiscal/ticket_printer.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class Notices;
}

namespace talmir::cash {

class CashSessionService;

namespace MovementMethod {
inline const QString bolivares = QStringLiteral("EFECTIVO_BS");
inline const QString dolares = QStringLiteral("EFECTIVO_USD");
} // namespace MovementMethod

inline const QString MOTIVO_CORTO = QStringLiteral("Indique un motivo (mínimo 3 caracteres).");
inline const QString SIN_TASA_VIVA = QStringLiteral("No hay tasa USD/Bs viva; espere a que cargue.");
inline const QString MOVIMIENTO_SIN_CONEXION = QStringLiteral("No se pudo registrar el movimiento. ¿Hay conexión?");
inline constexpr qsizetype kMinReason = 3;

struct MovementForm
{
    QString type = MovementType::deposit;
    QString method = MovementMethod::bolivares;
    QString bolivares; // digits and "." only
    CountMap counts; // dollar bills
    SerialMap serials; // of the bills that enter
    CountMap stock; // the drawer's dollar bills by face value
    QList<data::DrawerBill> drawer; // the dollar bills in the drawer, in its order
    QStringList picked; // drawer bills the cashier chose to go out
    QString reason;
};

// The shift the movement belongs to, as the frame hands it over.
struct MovementShift
{
    QString sessionId; // empty: no shift
    double openingBs = 0;
    double openingUsd = 0;
    std::optional<double> rate; // bolívares per dollar
    QString cashierUserId;
    std::optional<XReport> report; // the shift's X report, when at hand
};

struct MovementCheck
{
    double rate = 0; // 0 without a rate above 0
    double amount = 0; // in the movement's currency, unsigned
    double available = 0; // the drawer's expected cash in that currency
    bool overWithdrawal = false;
    QString overText; // why, when over
    QStringList serialProblems; // bills that enter with a serial written twice or already in the drawer
    QList<double> outgoing; // the dollar bills that leave, largest first
    bool canRegister = false; // shift, amount, reason, rate, nothing over
    QString hint; // bolívares: "≈ $100,00" or "Sin tasa"; dollars: "Total: $52,00 · ≈ Bs 1.898,00"
    QString stockLine; // dollar payout: "En la gaveta: 2×$20 · 1×$5" or "... ningún billete"
    QString availableLine; // bolívar payout: "Disponible en la pila: Bs 999,99"
};

MovementCheck checkMovement(const MovementForm& form, const MovementShift& shift);

// The request as sent: signed amounts (negative for a payout), bolívares converted at the rate with four
// decimals, the rate omitted when there is none.
CashMovementRequest movementRequest(const MovementForm& form, const MovementShift& shift);

// The journal rows of a dollar movement: incoming bills with their serials (deposit) or the drawer bills
// that leave, as chosen or in the drawer's order (payout). Bolívares record none.
QList<data::NewCashBill> movementBills(const MovementForm& form, const QString& sessionId);

// "CARGA DE EFECTIVO" / "RETIRO DE EFECTIVO" with the date, the method, the reason, the amount and the
// lines to sign.
fiscal::TicketDocument movementVoucher(
    const MovementForm& form, double amount, const QDateTime& now, const QTimeZone& zone = QTimeZone::systemTimeZone());

struct MovementContext
{
    CashSessionService& cash;
    Notices& notices;
    // Starts the upload of the drawer's journals (not awaited); none: nothing starts.
    std::function<void()> startCashUploads {};
    // The receipt printer; none: no voucher.
    fiscal::DocumentPrinter printTicket {};
    QTimeZone zone = QTimeZone::systemTimeZone();
};

struct MovementResult
{
    bool registered = false;
    bool online = false;
    QString error; // shown in the dialog, which stays open
};

// Registers the movement (online or queued), records its bills, prints the voucher (not awaited) and
// says so. Refused or failed: the error, and nothing recorded or printed.
QCoro::Task<MovementResult> registrarMovimiento(MovementContext context, MovementForm form, MovementShift shift);

} // namespace talmir::cash
