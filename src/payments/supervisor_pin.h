#pragma once

// The check behind every supervisor PIN: the supervisors cached at the till first, the server second,
// the permissions the operation needs, and the journal of what was authorised.

#include "payments/supervisor_prompt.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>

namespace talmir {
class BackendClient;
class Clock;
class Notices;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::payments {

inline const QString PIN_SESION_INVALIDA = QStringLiteral("Sesión inválida.");
inline const QString PIN_FORMA_INVALIDA = QStringLiteral("El PIN debe tener entre 4 y 6 dígitos numéricos.");
inline const QString PIN_INCORRECTO_O_NO_CONFIGURADO = QStringLiteral("PIN incorrecto o no configurado.");
inline const QString PIN_INCORRECTO = QStringLiteral("PIN incorrecto.");
inline const QString PIN_SIN_SUPERVISORES_NI_CONEXION
    = QStringLiteral("Este equipo todavía no tiene los PIN de los supervisores y no hay conexión. Vuelva a intentarlo "
                     "cuando haya internet.");
inline const QString PIN_RESPUESTA_ILEGIBLE
    = QStringLiteral("La respuesta del servidor al verificar el PIN no se entiende. Intente de nuevo.");
inline const QString AUTORIZACION_SIN_ANOTAR
    = QStringLiteral("La autorización se dio, pero no quedó anotada en el registro de la caja. Avise a soporte.");

// 4 to 6 digits, the whole text.
bool isPinForm(const QString& pin);

// The permissions one PIN must hold: those of `autorizaciones`, else the request's own, else none.
QStringList requiredPermissions(const PinRequest& request);
// The permission the texts name: the controlled drugs' when asked, else the first.
QString namedPermission(const QStringList& required);
// Every required permission is held (any list holds an empty requirement).
bool holdsAll(const QStringList& held, const QStringList& required);

// Who may authorise, as the request names them ("supervisor") and as the refusal does ("a un supervisor").
QString whoInRequest(const QString& permission);
QString whoInRefusal(const QString& permission);

// "Ingrese el PIN de {who} para {reason}."
QString pinRequestText(const PinRequest& request);
// "Este PIN no tiene autoridad para esta operación. Pida el PIN {who}."
QString noAuthorityText(const QStringList& required);

// What the check needs of the till. Everything referred to outlives every check made with it.
struct SupervisorPinServices
{
    db::Database& db;
    BackendClient& client;
    const Clock& clock;
    Notices& notices;
    // The signed-in user's id; empty while nobody is signed in.
    std::function<QString()> signedInUserId;
    // Starts the upload of the journal; never awaited (a failed upload leaves the rows for the next).
    std::function<void()> uploadJournal {};
};

struct PinCheckOutcome
{
    enum class Kind {
        Authorized, // the authorisation is journalled
        Refused, // `message` goes under the field
        Failed, // the server answered with a failure: `message` as an error notice, the PIN stays
    };

    Kind kind = Kind::Refused;
    QString message;
    bool clearPin = false; // the PIN is cleared and the field takes the focus again
    data::SupervisorAuthorization authorization; // when authorised: valid, with the authoriser's id

    bool authorized() const { return kind == Kind::Authorized; }
};

// Checks one PIN for one request and, when it authorises, journals each authorisation once and starts
// the journal's upload. A journal row that cannot be written leaves the authorisation standing, and is
// told: a warning notice and an entry of the server's error log. Never throws.
class SupervisorPinCheck
{
public:
    explicit SupervisorPinCheck(SupervisorPinServices services);

    QCoro::Task<PinCheckOutcome> check(const PinRequest& request, const QString& pin);

    // The rows one authorisation writes; the count of those that could not be written.
    int journal(const PinRequest& request, const QString& authorizedBy);

private:
    QCoro::Task<PinCheckOutcome> run(PinRequest request, QString pin);
    QCoro::Task<PinCheckOutcome> askServer(QString cashierId, QString pin, QStringList required);
    PinCheckOutcome authorize(const PinRequest& request, const data::SupervisorAuthorization& authorization);

    SupervisorPinServices m_services;
};

} // namespace talmir::payments
