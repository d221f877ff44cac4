#pragma once

// Opening the working day: the float counted bill by bill (the bills the last closing left, answered one
// by one, plus what the cashier adds), the bolívares by amount, the shift opened online or offline, the
// opening bills recorded under the new shift, and the first download when the till never had one.
//
//     const auto plan = planOpening(form, target, nowIso);        // the request, or why not
//     const auto result = co_await abrirJornada(context, form, target);

#include "cash/cash_counting.h"
#include "cash/cash_session.h"
#include "cash/pending_float.h"
#include "core/session_user.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class Notices;
}

namespace talmir::cash {

class CashSessionService;

inline const QString CASH_OPEN_PERMISSION = QStringLiteral("cash.open");
inline const QString SIN_PERMISO_PARA_ABRIR
    = QStringLiteral("Su rol no puede abrir la caja («Abrir sesión de caja»). Pídale a un cajero o al encargado que la "
                     "abra; después puede atender en ella.");
inline const QString SIN_CAJERO_AUTENTICADO = QStringLiteral("No hay cajero autenticado. Vuelva a iniciar sesión.");
inline const QString BS_NEGATIVO = QStringLiteral("El monto en bolívares no puede ser negativo");
inline const QString SESION_ABIERTA = QStringLiteral("Sesión de caja abierta");

// The administrator, or a user whose permission list holds "cash.open". A user whose record carries no
// permission list at all may not: a missing list grants nothing.
bool mayOpenCashSession(const std::optional<SessionUser>& user);

// What the opening screen holds.
struct OpeningForm
{
    CountMap usd; // bills added to the float
    CountMap eur;
    SerialMap usdSerials;
    SerialMap eurSerials;
    QString bolivares = QStringLiteral("0");
    QString notes;
    QList<PendingFloatBill> fondo; // left by the last closing
    FloatAnswers answers;
    QString missingNote; // what happened to the missing float bills
};

struct OpeningTarget
{
    QString terminalId;
    QString branchId;
    std::optional<SessionUser> user;
};

struct OpeningPlan
{
    QString refusal; // empty: the request can go
    CashOpenRequest request;
};

// The request the form makes, checked in the order the screen checks it: the float's answers, the
// bolívares, the signed-in cashier.
OpeningPlan planOpening(const OpeningForm& form, const OpeningTarget& target, const QString& nowIso);

struct CashOpeningContext
{
    CashSessionService& cash;
    Notices& notices;
    // Starts the upload of the drawer's journals (not awaited); none: nothing starts.
    std::function<void()> startCashUploads {};
    // When the till last completed a download; none: never (or unreadable).
    std::function<std::optional<QString>()> lastBootstrapAt {};
    // The first-download dialog for the branch and terminal; its closing brings up the sales screen.
    std::function<void(const QString& branchId, const QString& terminalId)> openFirstDownload {};
    // A download in the background (force false); its failure is only logged.
    std::function<QCoro::Task<>(QString branchId, QString terminalId)> backgroundDownload {};
};

struct OpeningResult
{
    bool opened = false;
    bool online = false;
    QString sessionId; // the server's id, or the client id of a shift opened offline
    bool firstDownload = false; // the first-download dialog was opened
    QString error; // shown as an error notice
};

// Opens the shift the form describes, records its opening bills and says so. A refusal or a failure is
// shown as an error notice and answered; nothing is recorded then.
QCoro::Task<OpeningResult> abrirJornada(CashOpeningContext context, OpeningForm form, OpeningTarget target);

} // namespace talmir::cash
