#pragma once

#include "core/pairing_store.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {

class BackendClient;
class Clock;
namespace db {
class Database;
}

// Three groups of three capital letters or digits 2 to 9, joined by dashes: "52P-WCK-MFM".
inline const QString PAIRING_CODE_PATTERN = QStringLiteral("^[A-Z2-9]{3}-[A-Z2-9]{3}-[A-Z2-9]{3}$");
bool isPairingCode(const QString& code);

// The server's answer to a redeemed code.
struct PairingAnswer
{
    QString apiKey;
    QString terminalId;
    QString branchId;
    QString terminalCode;
    QJsonValue series; // the till's series for provisional numbers

    static PairingAnswer fromJson(const QJsonObject& answer);
};

// The terminal as the server knows it.
struct MyTerminal
{
    QString id;
    QString code;
    QString name;
    QString branchId;
    bool isActive = false; // absent: false
    QJsonValue series;
    QJsonValue igtfFiscalMedium;
    QJsonValue fiscalPrinterSerial;
    QJsonValue fiscalPairingArmedAt;
    bool fiscalIgtfEnabled = false;
    std::optional<QJsonObject> sucursal; // id, name, rif, address, ..., isActive, isWithholdingAgent
    QJsonObject record; // the whole answer

    static MyTerminal fromJson(const QJsonObject& answer);
};

// Pairing the till with a one-time code, and the calls about this terminal that other parts make.
class PairingService
{
public:
    // When the local database cannot tell whether pairing would mix two tenants' data.
    static const QString localCheckFailedMessage;
    // When the server's answer lacks the till's identity.
    static const QString incompleteAnswerMessage;
    // When the record cannot be written to ".pairing.dat".
    static const QString storeFailedMessage;

    using UuidMaker = std::function<QString()>;

    PairingService(
        BackendClient& client, PairingStore& store, db::Database& db, const Clock& clock, UuidMaker newUuid = {});

    // Redeems the code for the tenant. The request carries an "Idempotency-Key" that stays the same
    // while the same code is tried again for the same tenant, so an answer lost on the way is given
    // again instead of the code being spent for nothing. Local refusals (another tenant's unsent work, a database that
    // cannot be read) come before the code is spent. On any failure the tenant cache goes back to
    // what it was and ".pairing.dat" is unchanged; the failure's message is the user's text.
    QCoro::Task<PairingAnswer> redeemPairingCode(const QString& code, const QString& subdomain);

    QCoro::Task<MyTerminal> fetchMyTerminal();
    QCoro::Task<QJsonValue> setFiscalIgtf(bool enabled);
    // The report goes unchanged: {port, igtfFiscalMedium} or {thermalPrinterName}.
    QCoro::Task<> reportarEquipo(const QJsonObject& report);
    // {lastNumber}: the last provisional number the server registered for this terminal.
    QCoro::Task<QJsonValue> fetchLastProvisional();
    // The answer's `serial` is the serial now bound.
    QCoro::Task<QJsonValue> bindFiscalPrinter(const QString& serial);

private:
    QCoro::Task<PairingAnswer> redeem(QString code, QString subdomain);
    QCoro::Task<PairingAnswer> completePairing(
        QString code, QString tenant, std::optional<QString> previousTenant, bool changesTenant);
    QCoro::Task<QJsonValue> postForAnswer(QString path, QJsonObject body);
    QCoro::Task<> postIgnoringAnswer(QString path, QJsonObject body);

    QString idempotencyKeyFor(const QString& code, const QString& tenant);

    BackendClient& m_client;
    PairingStore& m_store;
    db::Database& m_db;
    const Clock& m_clock;
    UuidMaker m_newUuid;
    QString m_lastAttempt; // code and tenant of the last redemption
    QString m_lastKey;
};

} // namespace talmir
